// The tag scanner shared by the XML viewer and the row dialog's fragment reader: it must see the
// start and end tags an XML parser sees, whatever way the text is cut into pieces.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmora_saft/ui/fragment.h"

namespace {

namespace F = velmora_saft::ui::fragment;
using Kind = F::TagScanner::Kind;

// Each tag as the text it covers: "O:" the start tag up to its first ">", "S:" a whole
// self-closing start tag, "C:" an end tag.
std::vector<std::string> render(const std::string& text, const std::vector<F::TagScanner::Tag>& tags) {
    std::vector<std::string> out;
    for (const auto& t : tags) {
        const auto at = static_cast<std::size_t>(t.at);
        switch (t.kind) {
            case Kind::Open: out.push_back("O:" + text.substr(at, text.find('>', at) + 1 - at)); break;
            case Kind::SelfClose: out.push_back("S:" + text.substr(at, static_cast<std::size_t>(t.end) - at)); break;
            case Kind::Close: out.push_back("C:" + text.substr(at, static_cast<std::size_t>(t.end) - at)); break;
        }
    }
    return out;
}

// The tags found when the text is fed in the given pieces (sizes; the last one takes the rest).
std::vector<F::TagScanner::Tag> scan(const std::string& text, const std::vector<std::size_t>& sizes) {
    F::TagScanner s("Customer");
    std::vector<F::TagScanner::Tag> out;
    std::size_t at = 0;
    for (std::size_t i = 0; at < text.size() || i == 0; ++i) {
        const std::size_t n = i < sizes.size() ? std::min(sizes[i], text.size() - at) : text.size() - at;
        s.feed(std::string_view(text).substr(at, n));
        at += n;
        while (const auto t = s.next()) out.push_back(*t);
        if (i >= sizes.size()) break;
    }
    return out;
}

struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> tags;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"plain, prefixed, self-closing, a quoted >",
         "<a><Customer x=\"1/\"><b/></Customer><Customer/><n:Customer a='>'/></a>",
         {"O:<Customer x=\"1/\">", "C:</Customer>", "O:<Customer/>", "S:<Customer/>", "O:<n:Customer a='>",
          "S:<n:Customer a='>'/>"}},
        {"names that only begin or end with it", "<CustomerID>1</CustomerID><MyCustomer/><Customers><x:CustomerX/></Customers>", {}},
        {"blanks in tags", "<Customer\n a=\"1\" ></Customer \t>", {"O:<Customer\n a=\"1\" >", "C:</Customer \t>"}},
        {"comment", "<!-- <Customer> </Customer> --><Customer>", {"O:<Customer>"}},
        {"comment ends only at -->", "<!-- a->b -> <Customer>--><!----><Customer>", {"O:<Customer>"}},
        {"CDATA", "<x><![CDATA[<Customer> ]]x ]> </Customer>]]]></x><Customer>", {"O:<Customer>"}},
        {"processing instructions", "<?xml version=\"1.0\"?><?p a?b > <Customer>?" "?><Customer>", {"O:<Customer>"}},
        {"doctype with its subset",
         "<!DOCTYPE a [<!ENTITY e \"<Customer>]>\"><!-- ]> <Customer> --><?p ]><Customer>?>"
         "<!ATTLIST Customer a CDATA '>'>]><Customer/>",
         {"O:<Customer/>", "S:<Customer/>"}},
        {"doctype without a subset", "<!DOCTYPE a SYSTEM \"x>.dtd\"><Customer>", {"O:<Customer>"}},
        {"an escaped <", "&lt;Customer>&lt;/Customer>", {}},
        {"white space past ASCII ends the name", "<Customer\xC2\xA0/><Customer\xE2\x80\x83>",
         {"O:<Customer\xC2\xA0/>", "S:<Customer\xC2\xA0/>", "O:<Customer\xE2\x80\x83>"}},
        {"other letters and broken bytes do not", "<Customer\xC3\xA9><Customer\xC2><Customer\xFF>", {}},
        {"a prefix past ASCII", "<\xC8\x99:Customer>", {"O:<\xC8\x99:Customer>"}},
    };
    return all;
}

TEST(TagScanner, FindsTheTagsAParserSees) {
    for (const Case& c : cases()) EXPECT_EQ(render(c.text, scan(c.text, {})), c.tags) << c.what;
}

// Pieces of every small size and every cut into two give the same tags as the whole text.
TEST(TagScanner, EveryCutIntoPiecesGivesTheSameTags) {
    for (const Case& c : cases()) {
        const auto whole = scan(c.text, {});
        for (std::size_t size = 1; size <= 7; ++size)
            EXPECT_EQ(scan(c.text, std::vector<std::size_t>(c.text.size(), size)), whole) << c.what << " by " << size;
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut)
            EXPECT_EQ(scan(c.text, {cut}), whole) << c.what << " cut at " << cut;
    }
}

}  // namespace
