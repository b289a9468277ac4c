#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_saft/core/json.h"

namespace json = velmora_saft::core::json;
using nlohmann::ordered_json;

// Every byte string survives dumps then loads, as a value and as a key; what is valid UTF-8 is
// written as before.
TEST(Json, BytesThatAreNotUtf8SurviveTheRoundTrip) {
    struct Case {
        std::string text;
        std::string stored;  // the string's JSON form
    };
    const std::vector<Case> cases = {
        {"/date/ianuarie ș.xml", "\"/date/ianuarie \\u0219.xml\""},
        {"/date/f\xFF.xml", "\"/date/f\\udcff.xml\""},                          // a Latin-1 name
        {"a\x80", "\"a\\udc80\""},                                              // a lone continuation byte
        {"\xC3", "\"\\udcc3\""},                                                // a cut sequence at the end
        {"\xC0\xAF", "\"\\udcc0\\udcaf\""},                                     // an overlong form
        {"\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},                           // an encoded surrogate
        {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},                              // above the basic plane
        {"\xEF\xB7\x90\xC3\xBF", "\"\\ufdd0\\u00ff\""},                          // looks like the inner marking
        {"\xEF\xB7\x90\xFF", "\"\\ufdd0\\udcff\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ordered_json doc = ordered_json::object();
        doc["files"] = std::vector<std::string>{c.text};
        doc[c.text] = 1;
        const std::string out = json::dumps(doc);
        EXPECT_EQ(out, "{\"files\": [" + c.stored + "], " + c.stored + ": 1}");
        const ordered_json back = json::loads(out);
        EXPECT_EQ(back.at("files").at(0).get<std::string>(), c.text);
        EXPECT_EQ(back.begin().key(), "files");
        EXPECT_EQ(std::next(back.begin()).key(), c.text);
    }
    // Upper-case hex as another writer may use; plain JSON is parsed as nlohmann does.
    EXPECT_EQ(json::loads("[\"x\\uDCFF\"]").at(0).get<std::string>(), "x\xFF");
    EXPECT_EQ(json::loads("{\"a\": [1, 2.5, null, \"\\\"\\\\\"]}").dump(), "{\"a\":[1,2.5,null,\"\\\"\\\\\"]}");
    EXPECT_THROW(json::loads("{not json"), nlohmann::json::parse_error);
    EXPECT_THROW(json::loads("[\"\\ud800\"]"), nlohmann::json::parse_error);  // a lone high surrogate
}
