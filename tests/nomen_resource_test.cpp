/*
 * Checks the shipped nomen.json and the tax mapping as data, with no database involved. One parsed
 * document is shared by the tests, which go from the shape of each key to the codes that must be
 * present and then to the rules that tie fields together. The mapping test joins rows() to the tax
 * codes by code, so the two sources have to change in step. The chart rule is worked out here in
 * plan_ok, not by calling the application.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_saft/fiscal/mapping.h"
#include "velmora_saft/resources.h"

using nlohmann::json;

namespace {

// Parsed on the first call and kept for the whole run. An absent or malformed file makes
// json::parse throw, which fails the calling test and leaves the static unset, so the next test
// tries again.
const json& nomen() {
    static const json doc = [] {
        std::ifstream in(velmora_saft::resources::path("nomen.json"), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return json::parse(text);
    }();
    return doc;
}

// Tests the form and the ranges of month and day, not the calendar: 2025-02-31 passes, 2025-13-01
// does not.
bool is_iso_date(const std::string& s) {
    static const std::regex re(R"(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]))");
    return std::regex_match(s, re);
}

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The rows of the D300 form in force from 1 August 2025; the earlier form lacks NEW_ONLY.
const std::set<std::string> FORM_ROWS = {
    "1", "2", "3", "3.1", "4", "5", "5.1", "6", "7", "7.1", "8", "9", "9.1", "10", "10.1", "11.1",
    "12.1", "12.2", "12.3", "12.4", "12.5", "13", "14", "14.1", "15", "16", "17", "18", "20", "20.1",
    "21", "22", "22.1", "23", "24", "24.1", "25", "25.1", "26", "27.1", "27.2", "27.3", "27.4", "27.5",
    "30", "30.1", "34", "11", "14.2", "27", "28", "29", "33", "35"};
const std::set<std::string> NEW_ONLY = {"9.1", "10.1", "11.1", "12.4", "12.5", "24.1", "25.1", "27.4", "27.5"};

// Splits at each slash and keeps empty parts: "3/3.1" gives 3 and 3.1, "9/" gives 9 and an empty
// part, and "" gives one empty part.
std::vector<std::string> split_rows(const std::string& v) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= v.size()) {
        const std::size_t slash = v.find('/', start);
        out.push_back(v.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

// The chart check of the catalogue: an account of the plan, or one that extends an account of
// the plan that has no sub-account there.
bool plan_ok(const std::string& v, const std::vector<std::string>& plan) {
    if (!all_digits(v)) return false;
    if (std::find(plan.begin(), plan.end(), v) != plan.end()) return true;
    for (const auto& p : plan) {
        if (!v.starts_with(p)) continue;
        // A prefix that has longer accounts under it cannot be extended, but the search goes on to
        // other prefixes. With 442 and 4426 in the plan, 4420 fails because 442 is divided, while
        // 44261 passes through 4426.
        const bool has_sub = std::any_of(plan.begin(), plan.end(),
                                         [&](const std::string& q) { return q.size() > p.size() && q.starts_with(p); });
        if (!has_sub) return true;
    }
    return false;
}

}  // namespace

TEST(NomenResource, RequiredKeysHaveTheirShapes) {
    const json& d = nomen();
    ASSERT_TRUE(d.is_object());
    ASSERT_TRUE(d.at("version").is_string());
    EXPECT_TRUE(is_iso_date(d["version"])) << "the catalogue shows the version as a date";
    EXPECT_TRUE(d.at("source").is_string());
    EXPECT_TRUE(d.at("tax_codes").is_array());
    EXPECT_TRUE(d.at("plan_by_basis").is_object());
    EXPECT_TRUE(d.at("account_plans").is_object());
    ASSERT_TRUE(d.at("nc8").is_array());
    for (const auto& c : d["nc8"]) EXPECT_TRUE(c.is_string() && c.get<std::string>().size() == 8 && all_digits(c)) << c;

    for (const char* key : {"uom", "currencies", "countries", "invoice_types", "payment_mechanisms",
                            "asset_movements", "stock_movements"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(d.at(key).is_array());
        EXPECT_FALSE(d[key].empty());
        std::set<std::string> codes;
        for (const auto& o : d[key]) {
            // On a const json, operator[] with an absent key is undefined behaviour, so contains
            // has to come before it and a failure has to leave the test.
            ASSERT_TRUE(o.is_object() && o.contains("code") && o["code"].is_string()) << o;
            EXPECT_FALSE(o["code"].get<std::string>().empty());
            EXPECT_TRUE(codes.insert(o["code"]).second) << "repeated code " << o["code"];
        }
    }
}

TEST(NomenResource, CodeListsHoldTheCodesDeclarationsUse) {
    const json& d = nomen();
    auto codes = [&](const char* key) {
        std::set<std::string> out;
        for (const auto& o : d[key]) out.insert(o["code"].get<std::string>());
        return out;
    };
    const auto currencies = codes("currencies"), countries = codes("countries");
    for (const char* c : {"RON", "EUR", "USD", "GBP", "CHF", "HUF", "MDL"}) EXPECT_TRUE(currencies.count(c)) << c;
    for (const char* c : {"RO", "DE", "GR", "MD", "GB", "US"}) EXPECT_TRUE(countries.count(c)) << c;
    EXPECT_EQ(countries.size(), 249u);
    // Declarations are compared upper-cased against these lists.
    for (const auto& c : currencies) EXPECT_EQ(c.size(), 3u) << c;
    for (const auto& c : countries) EXPECT_TRUE(c.size() == 2 && std::isupper(c[0]) && std::isupper(c[1])) << c;
    for (const char* t : {"380", "381", "384", "389", "751"}) EXPECT_TRUE(codes("invoice_types").count(t)) << t;
    for (const char* u : {"H87", "C62", "KGM", "MTR", "LTR", "KWH", "HUR"}) EXPECT_TRUE(codes("uom").count(u)) << u;
    EXPECT_TRUE(std::count(d["nc8"].begin(), d["nc8"].end(), "00000000")) << "the code of services";

    std::set<std::string> methods;
    for (const auto& t : d.at("payment_methods_duk")) {
        const std::string s = t.get<std::string>();
        const auto first = s.find('|');
        ASSERT_NE(first, std::string::npos) << s;
        // Takes the text between the first and second bar: for "x|b|c", first is 1 and the length
        // 3 - 1 - 1 = 1, giving b. With one bar the second find returns npos, the length becomes
        // huge and substr stops at the end of the text.
        methods.insert(s.substr(first + 1, s.find('|', first + 1) - first - 1));
    }
    EXPECT_EQ(methods, (std::set<std::string>{"01", "02", "03", "99"}));
}

TEST(NomenResource, TaxCodeRecords) {
    const json& tax = nomen()["tax_codes"];
    ASSERT_FALSE(tax.empty());
    std::set<std::pair<std::string, std::string>> keys;
    for (const auto& t : tax) {
        SCOPED_TRACE(t.dump());
        ASSERT_TRUE(t.is_object());
        // Seven is the count of the keys read below, so an extra key of whatever name fails here.
        EXPECT_EQ(t.size(), 7u);
        const std::string code = t.at("code");
        EXPECT_TRUE(code.size() == 6 && all_digits(code));
        EXPECT_NE(code, "000000") << "VAT payments coded 000000 are no nomenclature code";
        EXPECT_TRUE(t.at("sheet").is_string());
        EXPECT_TRUE(t.at("kind") == "L" || t.at("kind") == "A");
        EXPECT_TRUE(t.at("rate").is_null() || t.at("rate").is_number());
        EXPECT_TRUE(t.at("description").is_string() && !t["description"].get<std::string>().empty());
        for (const char* f : {"start", "end"}) {
            const std::string v = t.at(f);
            EXPECT_TRUE(v.empty() || is_iso_date(v)) << f;
        }
        EXPECT_FALSE(t.contains("d300") || t.contains("d300_old")) << "the mapping lives in nomen.bin";
        EXPECT_TRUE(keys.emplace(code, t["sheet"]).second);
        const bool new_rate = t["rate"] == 21 || t["rate"] == 11;
        // Compares two truth values, so it holds both ways: a 21 % code with another start fails,
        // and so does a 19 % code that starts on that day.
        EXPECT_EQ(t["start"] == "2025-08-01", new_rate) << "the 21 % and 11 % codes start on 01.08.2025";
        EXPECT_EQ(t["kind"] == "L", code.starts_with("31"));
    }
}

TEST(NomenResource, MappingNamesRowsOfEachForm) {
    std::map<std::string, std::pair<std::string, json>> kind_rate;
    // Keyed by code alone: where several sheets share a code, the last record read supplies kind
    // and rate.
    for (const auto& t : nomen()["tax_codes"]) kind_rate[t["code"]] = {t["kind"], t["rate"]};
    // Both patterns are searched in the whole d300 text, not in its split rows. This one is closed
    // by ^ and $, so 3/3.1 fits but 3/9 does not.
    const std::regex exempt_sales(R"(^(1|2|3|3/3\.1|3\.1|4|13|14|14\.\d|15)$)");
    // Needs a dot or slash after the number: 12.1/27.1 and 5/20 match, a lone 5 does not.
    const std::regex reverse_charge(R"(^(5|6|7|8|12)[./])");
    int exempt = 0, reverse = 0;
    for (const auto& [code, sheet, d300, d300_old] : velmora_saft::fiscal::mapping::rows()) {
        SCOPED_TRACE(code + " " + d300 + " | " + d300_old);
        ASSERT_TRUE(kind_rate.count(code));
        const auto& [kind, rate] = kind_rate[code];
        ASSERT_FALSE(d300.empty());
        for (const auto& r : split_rows(d300)) {
            EXPECT_TRUE(FORM_ROWS.count(r)) << r;
        }
        // An empty old form means no row there; split_rows would hand back one empty part, which
        // FORM_ROWS lacks.
        if (!d300_old.empty()) {
            for (const auto& r : split_rows(d300_old)) {
                EXPECT_TRUE(FORM_ROWS.count(r) && !NEW_ONLY.count(r)) << r;
            }
        }
        // A rate that did not exist before 1 August 2025 has no rate-bound row on the old form.
        static const std::set<std::string> rate_bound = {"9", "10", "24", "25", "12.1", "12.2", "27.1", "27.2"};
        if (rate == 21 || rate == 11) {
            for (const auto& r : split_rows(d300_old)) {
                EXPECT_FALSE(rate_bound.count(r)) << r;
            }
        }
        // Supplies land on the collected side only.
        if (kind == "L") {
            for (const auto& r : split_rows(d300)) {
                EXPECT_LT(std::stod(r), 20.0) << r;
            }
        }
        // Each mapping row adds 0 or 1. The sums only have to be above zero, so that a pattern
        // which no longer fits the mapping is noticed.
        exempt += kind == "L" && std::regex_search(d300, exempt_sales);
        reverse += kind == "A" && std::regex_search(d300, reverse_charge);
    }
    EXPECT_GT(exempt, 0) << "the catalogue's exempt-sales codes must exist";
    EXPECT_GT(reverse, 0) << "the catalogue's reverse-charge codes must exist";
}

TEST(NomenResource, ChartOfAccountsFollowsTheValidatorRule) {
    const json& d = nomen();
    for (const auto& [basis, plan_name] : d["plan_by_basis"].items()) {
        SCOPED_TRACE(basis);
        ASSERT_TRUE(d["account_plans"].contains(plan_name.get<std::string>()));
        const auto plan = d["account_plans"][plan_name.get<std::string>()].get<std::vector<std::string>>();
        for (const auto& a : plan) EXPECT_TRUE(all_digits(a)) << a;
        for (const char* ok : {"6250001", "4019", "4111001", "4426", "5121", "371", "7070001"})
            EXPECT_TRUE(plan_ok(ok, plan)) << ok;
        // 4429, 4420, 4110 and 999 are all digits, so only the plan can refuse them. Each basis
        // runs the same lists, so an edit of one plan must keep them all true.
        for (const char* bad : {"4429", "4420", "4110", "411.1", "999", ""}) EXPECT_FALSE(plan_ok(bad, plan)) << bad;
    }
    // Also fails when plan_by_basis is empty and the loop above has made no pass.
    EXPECT_TRUE(d["plan_by_basis"].contains("A"));
}
