// The schema model: field types, lookup by parent, child order with choice branches, the shared
// model; small synthetic schemas of several layouts and our own XSD.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "d406_fixture.h"
#include "velmora_saft/editor/xsd.h"

namespace {

using namespace velmora_saft::editor::xsd;
using Groups = std::vector<std::pair<int, int>>;

// The root declares no prefix, so every schema built with this relies on Schema adding the xs and
// nsSAFT declarations itself.
std::string xsd(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xs:schema targetNamespace=\"urn:t\">\n" + body + "\n</xs:schema>";
}

// Fraction digits come first and total digits second, the reverse of the usual way of speaking.
// nullopt means the facet is absent, which is not the same as 0.
FieldType decimal(std::optional<std::int64_t> frac, std::optional<std::int64_t> total) {
    FieldType t;
    t.base = "decimal";
    t.fraction_digits = frac;
    t.total_digits = total;
    return t;
}

TEST(FieldTypes, Check) {
    // A reason of nullopt means the value is accepted. Otherwise it is the exact sentence
    // expected.
    struct Case { FieldType type; const char* value; std::optional<std::string> reason; };
    const std::string num = "Trebuie să fie un număr, cu punct zecimal (ex. 1234.56).";
    const std::string date_form = "Data se scrie AAAA-LL-ZZ (ex. 2025-09-30).";
    // "text" stays default-constructed and accepts everything, the empty string included.
    FieldType integer, nonneg, date, cd, ml9, ml6, len2, text, time, int_digits, listed_decimal;
    integer.base = "integer";
    nonneg.base = "nonNegativeInteger";
    date.base = "date";
    cd.length = 1;
    cd.enumeration = {"C", "D"};
    ml9.max_length = 9;
    ml6.max_length = 6;
    len2.length = 2;
    // Bases without a check of their own accept any value, so "25:99" passes as a time.
    time.base = "time";
    // Total digits are applied to decimals only: with a limit of 2 on an integer, "12345" still
    // passes.
    int_digits.base = "integer";
    int_digits.total_digits = 2;
    // A list of values is tested before the number's form, so "abc" gets the list's message and
    // not the one about decimal points.
    listed_decimal = decimal(2, 18);
    listed_decimal.enumeration = {"1.5"};
    const auto money = decimal(2, 18);
    // Leading zeros don't count towards the total digits but trailing ones do: "000.5" fits a
    // limit of 1, while "1.50" counts three and breaks a limit of 2. Decimals are tested first, so
    // a value that breaks both limits gets the message about decimals. A total limit of 0 means no
    // limit, while 0 decimals is a real one and refuses "5.0". Lengths count characters, not
    // bytes: "mașină" is 6 characters in 8 bytes. A date is tested for its form first, then
    // against the calendar.
    const std::vector<Case> cases = {
        {money, "1234.56", std::nullopt}, {money, "-0.50", std::nullopt}, {money, "007", std::nullopt},
        {money, "1.234", "Maximum 2 zecimale."}, {money, "1,5", num}, {money, "+5", num}, {money, ".5", num},
        {money, "5.", num}, {money, " 12", num}, {money, "", num}, {money, "\xD9\xA1", num},
        {money, "1234567890123456789", "Maximum 18 cifre."},
        {money, "0.000000000000000000000001", "Maximum 2 zecimale."},
        {decimal(std::nullopt, 3), "0.05", std::nullopt}, {decimal(std::nullopt, 3), "1.50", std::nullopt},
        {decimal(std::nullopt, 2), "1.50", "Maximum 2 cifre."}, {decimal(std::nullopt, 1), "-0", std::nullopt},
        {decimal(std::nullopt, 1), "0.00", std::nullopt}, {decimal(std::nullopt, 1), "000.5", std::nullopt},
        {decimal(0, std::nullopt), "5", std::nullopt}, {decimal(0, std::nullopt), "5.0", "Maximum 0 zecimale."},
        {decimal(std::nullopt, 0), "123456789012345678901234", std::nullopt},
        {integer, "12", std::nullopt}, {integer, "-3", std::nullopt},
        {integer, "3.0", "Trebuie să fie un număr întreg."}, {integer, "", "Trebuie să fie un număr întreg."},
        {int_digits, "12345", std::nullopt},
        {nonneg, "0", std::nullopt}, {nonneg, "-3", "Nu poate fi negativ."}, {nonneg, "-0", "Nu poate fi negativ."},
        {date, "2025-09-30", std::nullopt}, {date, "2024-02-29", std::nullopt},
        {date, "2025-02-29", "Dată inexistentă."}, {date, "2025-13-01", "Dată inexistentă."},
        {date, "2025-04-31", "Dată inexistentă."}, {date, "0000-01-01", "Dată inexistentă."},
        {date, "30.09.2025", date_form}, {date, "2025-9-30", date_form}, {date, "2025-09-30T10:00:00", date_form},
        {cd, "c", "Valoarea trebuie să fie una dintre: C, D"}, {cd, "", "Valoarea trebuie să fie una dintre: C, D"},
        {cd, "D", std::nullopt}, {listed_decimal, "abc", "Valoarea trebuie să fie una dintre: 1.5"},
        {ml9, "1234567890", "Maximum 9 caractere (are 10)."}, {ml6, "mașină", std::nullopt},
        {len2, "RO", std::nullopt}, {len2, "R", "Trebuie să aibă exact 2 caractere."},
        {len2, "", "Trebuie să aibă exact 2 caractere."}, {text, "", std::nullopt}, {text, "orice", std::nullopt},
        {time, "25:99", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.type.check(c.value), c.reason) << c.type.base << " [" << c.value << "]";
}

// The parts come in a fixed order: kind, length, decimals, permitted values. The total digits of
// "money" are not mentioned. A maximum length of 0 is left out, yet 0 decimals is printed. A base
// without a Romanian word appears under its own name.
TEST(FieldTypes, Describe) {
    FieldType t70, money = decimal(2, 18), cd, frac0 = decimal(0, std::nullopt), ml0, other;
    t70.max_length = 70;
    cd.length = 1;
    cd.enumeration = {"C", "D"};
    ml0.max_length = 0;
    other.base = "gYear";
    EXPECT_EQ(t70.describe(), "text, maximum 70 caractere");
    EXPECT_EQ(money.describe(), "număr, maximum 2 zecimale");
    EXPECT_EQ(cd.describe(), "text, exact 1 caractere, valori permise: C, D");
    EXPECT_EQ(frac0.describe(), "număr, maximum 0 zecimale");
    EXPECT_EQ(ml0.describe(), "text");
    EXPECT_EQ(other.describe(), "gYear");
}

TEST(FieldTypes, ExcludesAndLocal) {
    // Each pair is a choice id and the branch taken in it. Two children exclude each other when
    // they share a choice but sit in different branches.
    auto slot = [](Groups g) { return ChildSpec{"x", true, false, std::move(g)}; };
    EXPECT_TRUE(slot({{1, 0}}).excludes(slot({{1, 1}})));
    EXPECT_FALSE(slot({{1, 0}}).excludes(slot({{1, 0}})));
    // Both agree on choice 1 and part only in choice 2, so every shared choice has to be compared,
    // not just the outermost.
    EXPECT_TRUE(slot({{1, 0}, {2, 1}}).excludes(slot({{1, 0}, {2, 0}})));
    // A child outside any choice goes together with everything, whichever side asks.
    EXPECT_FALSE(slot({{1, 0}}).excludes(slot({})));
    EXPECT_FALSE(slot({}).excludes(slot({{1, 0}})));
    EXPECT_FALSE(slot({{1, 0}}).excludes(slot({{2, 1}})));
    EXPECT_EQ(_local("xs:string"), "string");
    EXPECT_EQ(_local("Amount"), "Amount");
    EXPECT_EQ(_local(""), "");
    EXPECT_EQ(_local(std::nullopt), "");
}

// Dup is declared in two elements, and Inner both in the named type Holder and directly under
// Other, so that lookups can find more than one candidate. The facet value " +2 " has spaces and a
// sign on purpose for the number parsing.
const char* TYPES = R"(
  <xs:simpleType name="Base"><xs:annotation><xs:documentation>base</xs:documentation></xs:annotation>
    <xs:restriction base="xs:decimal"><xs:maxLength value="70"/><xs:fractionDigits value=" +2 "/></xs:restriction>
  </xs:simpleType>
  <xs:simpleType name="Derived"><xs:restriction base="Base"><xs:maxLength value="35"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="Three"><xs:restriction><xs:enumeration value="A"/><!-- c --><xs:enumeration value="B"/>
    <xs:pattern value="x"/><xs:enumeration value="C"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="Listed"><xs:list itemType="xs:string"/></xs:simpleType>
  <xs:complexType name="Holder"><xs:sequence>
    <xs:element name="Inner" type="Derived"/>
  </xs:sequence></xs:complexType>
  <xs:element name="Top"><xs:complexType><xs:sequence>
    <xs:element name="Dec" type="xs:decimal"/>
    <xs:element name="D" type="Derived"><xs:annotation><xs:documentation>
        Prima linie,
        a doua	linie.
      </xs:documentation></xs:annotation></xs:element>
    <xs:element name="E" type="Three"><xs:annotation><xs:appinfo>x</xs:appinfo></xs:annotation></xs:element>
    <xs:element name="L" type="Listed"/>
    <xs:element name="Complex" type="Holder"/>
    <xs:element name="Inline"><xs:simpleType><xs:restriction base="xs:string"><xs:length value="2"/></xs:restriction></xs:simpleType></xs:element>
    <xs:element name="Untyped"><xs:annotation><xs:documentation>liber</xs:documentation></xs:annotation></xs:element>
    <xs:element name="Unknown" type="Nope"/>
    <xs:element name="Dup" type="xs:date"/>
  </xs:sequence></xs:complexType></xs:element>
  <xs:element name="Other"><xs:complexType><xs:sequence><xs:element name="Dup" type="xs:string"/>
    <xs:element name="Inner" type="xs:integer"/></xs:sequence></xs:complexType></xs:element>
  <xs:element name="UsesHolder" type="Holder"/>
)";

TEST(SchemaModel, FieldTypeDerivation) {
    const Schema s(xsd(TYPES));
    // Expects a single candidate and reads through its pointer only if there is one. Otherwise it
    // returns an empty type, so the test goes on and fails with readable values.
    auto one = [&](const char* name) {
        const auto l = s.lookup(name);
        EXPECT_EQ(l.size(), 1u) << name;
        return l.empty() ? FieldType{} : *l[0];
    };
    // D goes through Derived and Base down to xs:decimal. The nearest facet wins, so the maximum
    // length is 35 and not 70, while the 2 decimals are inherited from Base. The type name stays
    // that of the type D itself names.
    const FieldType d = one("D");
    EXPECT_EQ(d.base, "decimal");
    EXPECT_EQ(d.max_length, 35);
    EXPECT_EQ(d.fraction_digits, 2);
    EXPECT_EQ(d.type_name, "Derived");
    // Line breaks, tabs and indentation in the documentation collapse to single spaces.
    EXPECT_EQ(d.doc, "Prima linie, a doua linie.");
    EXPECT_EQ(one("Dec"), (FieldType{.base = "decimal", .type_name = "decimal"}));
    // The values keep their schema order, with the comment and the pattern between them skipped.
    EXPECT_EQ(one("E").enumeration, (std::vector<std::string>{"A", "B", "C"}));
    // The restriction names no base, so the default "string" remains.
    EXPECT_EQ(one("E").base, "string");
    // An appinfo annotation is not documentation and leaves the text empty.
    EXPECT_EQ(one("E").doc, "");
    // A list type is not analysed further: only its name is kept and everything else stays at its
    // default.
    EXPECT_EQ(one("L"), (FieldType{.type_name = "Listed"}));
    EXPECT_EQ(one("Inline").length, 2);
    EXPECT_EQ(one("Inline").type_name, "");
    EXPECT_EQ(one("Untyped"), (FieldType{.doc = "liber"}));
    // Names that are undeclared, have children of their own or refer to an unresolvable type yield
    // no field type.
    for (const char* none : {"Complex", "Unknown", "Top", "Missing"}) EXPECT_TRUE(s.lookup(none).empty()) << none;
    // With no candidate there is nothing to refuse, so any value is accepted and the description
    // is a pair of empty strings.
    EXPECT_EQ(s.check("Complex", "anything"), std::nullopt);
    EXPECT_EQ(s.describe("Missing"), (std::pair<std::string, std::string>{}));
    EXPECT_EQ(s.describe("D"), (std::pair<std::string, std::string>{"număr, maximum 35 caractere, maximum 2 zecimale",
                                                                   "Prima linie, a doua linie."}));
}

TEST(SchemaModel, LookupByParent) {
    const Schema s(xsd(TYPES));
    // Dup: a date under Top, a text under Other.
    EXPECT_EQ(s.lookup("Dup").size(), 2u);
    EXPECT_EQ(s.lookup("Dup", "Top").at(0)->base, "date");
    EXPECT_EQ(s.lookup("Dup", "Other").at(0)->base, "string");
    // A parent that matches no declaration doesn't narrow the search: all candidates come back.
    EXPECT_EQ(s.lookup("Dup", "Nobody").size(), 2u);
    // Either candidate may accept; the first one's reason when both refuse.
    EXPECT_EQ(s.check("Dup", "abc"), std::nullopt);
    // Naming the parent leaves only the date, so the text that passed without a parent is now
    // refused.
    EXPECT_EQ(s.check("Dup", "abc", "Top"), "Data se scrie AAAA-LL-ZZ (ex. 2025-09-30).");
    // Inner lies in the named type Holder: parents that name it as their type match.
    EXPECT_EQ(s.lookup("Inner", "Complex").at(0)->base, "decimal");
    // UsesHolder reaches Inner through its type attribute, with no declaration of Inner inside it.
    EXPECT_EQ(s.lookup("Inner", "UsesHolder").size(), 1u);
    EXPECT_EQ(s.lookup("Inner", "Other").at(0)->base, "integer");
    EXPECT_EQ(s.check("Inner", "1.5"), std::nullopt);        // decimal accepts
    // Both the decimal and the integer refuse "x". Holder stands before Other in the schema, so
    // the decimal's reason is given.
    EXPECT_EQ(s.check("Inner", "x"), "Trebuie să fie un număr, cu punct zecimal (ex. 1234.56).");
}

TEST(SchemaModel, BadSchemas) {
    EXPECT_THROW(Schema("<xs:schema "), std::runtime_error);
    // The xs prefix left undeclared: no tag gets the declarations, or a comment seems to hold them.
    for (const std::string text : {"<xs:schema><xs:element name=\"E\" type=\"xs:string\"/></xs:schema>",
                                   "<!-- xmlns:xs=\"\" --><xs:schema elementFormDefault=\"qualified\">"
                                   "<xs:element name=\"E\" type=\"xs:string\"/></xs:schema>"}) {
        try {
            Schema{text};
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            // Only the start of the message is compared, leaving the rest of the parser's wording
            // free.
            EXPECT_TRUE(std::string(e.what()).starts_with("XSD: Namespace prefix xs")) << e.what();
        }
    }
    // A facet that should be a number and isn't stops construction instead of being ignored.
    EXPECT_THROW(Schema(xsd("<xs:simpleType name=\"B\"><xs:restriction base=\"xs:string\"><xs:maxLength value=\"x\"/>"
                            "</xs:restriction></xs:simpleType><xs:element name=\"E\" type=\"B\"/>")),
                 std::runtime_error);
    // A and B restrict each other, so following the bases never reaches a built-in type. It must
    // end in an exception, not in endless recursion.
    EXPECT_THROW(Schema(xsd("<xs:simpleType name=\"A\"><xs:restriction base=\"B\"/></xs:simpleType>"
                            "<xs:simpleType name=\"B\"><xs:restriction base=\"A\"/></xs:simpleType>"
                            "<xs:element name=\"E\" type=\"A\"/>")),
                 std::runtime_error);
}

std::vector<std::string> names(const std::vector<ChildSpec>& l) {
    std::vector<std::string> out;
    for (const auto& c : l) out.push_back(c.name);
    return out;
}

TEST(ChildOrder, ChoicesAndOccurrences) {
    const Schema s(xsd(R"(
      <xs:element name="Ref" type="xs:string"/>
      <xs:complexType name="BaseT"><xs:sequence><xs:element name="B1"/></xs:sequence></xs:complexType>
      <xs:element name="P"><xs:complexType><xs:sequence>
        <xs:element name="Req"/>
        <xs:element name="Opt" minOccurs="0" maxOccurs="1"/>
        <xs:element name="Two" minOccurs="2" maxOccurs="2"/>
        <xs:element name="Many" maxOccurs="unbounded"/>
        <xs:element name="Zero" maxOccurs="0"/>
        <xs:element ref="nsSAFT:Ref" minOccurs="0" maxOccurs="5"/>
        <xs:choice minOccurs="0">
          <xs:element name="C0"/><xs:element name="C1"/><xs:element name="C2"/>
        </xs:choice>
        <xs:choice>
          <xs:annotation><xs:documentation>x</xs:documentation></xs:annotation>
          <xs:sequence><xs:element name="S1"/><xs:element name="S2"/>
            <xs:choice><xs:element name="N0"/><xs:element name="N1"/></xs:choice>
          </xs:sequence>
          <xs:element name="Alt"/>
          <xs:choice><xs:element name="Flat0"/><xs:element name="Flat1"/></xs:choice>
        </xs:choice>
        <xs:any/>
        <xs:group ref="NoSuchGroup"/>
      </xs:sequence><xs:attribute name="a"/></xs:complexType></xs:element>
      <xs:element name="Derived"><xs:complexType><xs:complexContent><xs:extension base="BaseT">
        <xs:sequence><xs:element name="E1"/></xs:sequence></xs:extension></xs:complexContent></xs:complexType></xs:element>
      <xs:element name="Restricted"><xs:complexType><xs:complexContent><xs:restriction base="BaseT">
        <xs:sequence><xs:element name="B1"/></xs:sequence></xs:restriction></xs:complexContent></xs:complexType></xs:element>
      <xs:element name="Simple"><xs:complexType><xs:simpleContent><xs:extension base="xs:string">
        <xs:attribute name="a"/></xs:extension></xs:simpleContent></xs:complexType></xs:element>
      <xs:element name="Leaf" type="xs:string"/>
    )"));
    // children() returns an optional, and it is dereferenced without a check here because P is
    // declared above with a complex type.
    const auto l = *s.children("P");
    // Branches of a choice are flattened in schema order. The wildcard, the unresolved group and
    // the attribute add nothing, and the reference appears under its local name.
    EXPECT_EQ(names(l), (std::vector<std::string>{"Req", "Opt", "Two", "Many", "Zero", "Ref", "C0", "C1", "C2", "S1",
                                                  "S2", "N0", "N1", "Alt", "Flat0", "Flat1"}));
    // Pairs of required and repeat for the first six children. Required follows minOccurs, which
    // defaults to 1, and repeat means a maxOccurs above 1. So Zero, with a maximum of 0, still
    // reads as required and not repeated.
    const std::vector<std::pair<bool, bool>> occurs = {{true, false}, {false, false}, {true, true}, {true, true},
                                                       {true, false}, {false, true}};
    for (std::size_t i = 0; i < occurs.size(); ++i) {
        EXPECT_EQ(l[i].required, occurs[i].first) << l[i].name;
        EXPECT_EQ(l[i].repeat, occurs[i].second) << l[i].name;
        EXPECT_TRUE(l[i].groups.empty());
    }
    // The id is taken from the result instead of being written as a number, because only its
    // equality and order within a walk matter.
    const int k = l[6].groups.at(0).first;
    EXPECT_EQ(l[6].groups, (Groups{{k, 0}}));
    EXPECT_EQ(l[7].groups, (Groups{{k, 1}}));
    EXPECT_EQ(l[8].groups, (Groups{{k, 2}}));
    EXPECT_TRUE(l[6].excludes(l[8]));
    // Second choice: the annotation is branch 0; a sequence branch with a nested choice; a choice as
    // a branch has no id of its own.
    const int m = l[9].groups.at(0).first;
    EXPECT_GT(m, k);
    // S1 and S2 belong to the same sequence and hence the same branch, so they don't exclude each
    // other.
    EXPECT_EQ(l[9].groups, (Groups{{m, 1}}));
    EXPECT_EQ(l[10].groups, (Groups{{m, 1}}));
    EXPECT_FALSE(l[9].excludes(l[10]));
    const int n = l[11].groups.at(1).first;
    EXPECT_GT(n, m);
    // A child in a nested choice carries one pair per level, outermost first: branch 1 of the
    // outer choice, then its own branch in the inner one.
    EXPECT_EQ(l[11].groups, (Groups{{m, 1}, {n, 0}}));
    EXPECT_EQ(l[12].groups, (Groups{{m, 1}, {n, 1}}));
    EXPECT_EQ(l[13].groups, (Groups{{m, 2}}));
    EXPECT_TRUE(l[13].excludes(l[9]));
    EXPECT_TRUE(l[9].excludes(l[13]));
    EXPECT_EQ(l[14].groups, (Groups{{m, 3}}));
    // Flat0 and Flat1 both carry only branch 3 of the outer choice, so nothing tells them apart as
    // alternatives.
    EXPECT_FALSE(l[14].excludes(l[15]));

    // An extension lists the children of its base type before its own.
    EXPECT_EQ(names(*s.children("Derived")), (std::vector<std::string>{"B1", "E1"}));
    // An empty list means a complex type for which no children were collected, while nullopt means
    // there is no definition with children to offer. Callers must keep the two apart.
    EXPECT_TRUE(s.children("Restricted")->empty());
    EXPECT_TRUE(s.children("Simple")->empty());
    EXPECT_FALSE(s.children("Leaf"));
    EXPECT_FALSE(s.children("Nobody"));
    EXPECT_FALSE(s.children("P", {}, "Nope"));

    // Every walk numbers its choices anew.
    const auto again = *s.children("P");
    EXPECT_EQ(names(again), names(l));
    // Ids continue from the previous walk, so entries from two calls never share a choice.
    // excludes() is therefore only meaningful between entries of one returned list.
    EXPECT_GT(again[6].groups[0].first, l[11].groups[1].first);
}

TEST(ChildOrder, ChoiceOfDefinition) {
    const Schema s(xsd(R"(
      <xs:element name="Q"><xs:complexType><xs:sequence><xs:element name="A"/><xs:element name="B"/></xs:sequence></xs:complexType></xs:element>
      <xs:element name="W"><xs:complexType><xs:sequence>
        <xs:element name="Q"><xs:complexType><xs:sequence><xs:element name="A"/><xs:element name="B"/><xs:element name="C"/></xs:sequence></xs:complexType></xs:element>
        <xs:element name="Q" type="xs:string"/>
        <xs:element name="Q"><xs:complexType><xs:sequence><xs:element name="A"/><xs:element name="B"/><xs:element name="D"/></xs:sequence></xs:complexType></xs:element>
      </xs:sequence></xs:complexType></xs:element>
      <xs:element name="Bad"><xs:complexType><xs:sequence><xs:element name="X" maxOccurs="many"/></xs:sequence></xs:complexType></xs:element>
    )"));
    // The second argument holds the children already present. Global Q lacks C, and so does the
    // last local Q, so the definition with A, B and C wins.
    EXPECT_EQ(names(*s.children("Q", {"A", "C"})), (std::vector<std::string>{"A", "B", "C"}));
    // The third argument is a child the definition must contain, and it selects even when no
    // children are present.
    EXPECT_EQ(names(*s.children("Q", {}, "C")), (std::vector<std::string>{"A", "B", "C"}));
    // With nothing to compare all definitions score the same, and the earliest in the schema is
    // used.
    EXPECT_EQ(names(*s.children("Q")), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(names(*s.children("Q", {"A", "B"})), (std::vector<std::string>{"A", "B"}));  // equal scores: earlier
    EXPECT_EQ(names(*s.children("Q", {"D"})), (std::vector<std::string>{"A", "B", "D"}));
    EXPECT_FALSE(s.children("Q", {"C", "D"}));  // every definition lacks one: -9 at best
    // The bad maxOccurs is only read when Bad's children are requested. The constructor above
    // accepted the same schema.
    EXPECT_THROW(s.children("Bad"), std::invalid_argument);
}

TEST(ChildOrder, ConcurrentWalksNeverShareChoiceIds) {
    const Schema s(xsd("<xs:element name=\"P\"><xs:complexType><xs:sequence>"
                       "<xs:choice><xs:element name=\"A\"/><xs:element name=\"B\"/></xs:choice>"
                       "<xs:choice><xs:element name=\"C\"/><xs:element name=\"D\"/></xs:choice>"
                       "</xs:sequence></xs:complexType></xs:element>"));
    // Each thread writes to its own set, so the sets need no lock. Only the shared Schema is used
    // concurrently.
    std::vector<std::set<int>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const auto list = s.children("P");
                for (const auto& c : *list) seen[t].insert(c.groups.at(0).first);
            }
        });
    // The sets may be read only after every thread has finished.
    for (auto& th : threads) th.join();
    std::set<int> all;
    std::size_t total = 0;
    for (const auto& ids : seen) {
        total += ids.size();
        all.insert(ids.begin(), ids.end());
    }
    // 4 threads, 500 walks and 2 choices make 4000 ids. This sum shows that no thread saw an id
    // twice, and the size of the union shows that no two threads got the same one.
    EXPECT_EQ(total, 4000u);
    EXPECT_EQ(all.size(), 4000u);
    // Equality also shows that building the schema uses up no ids.
    EXPECT_EQ(s.choice_ids_used(), 4000);
}

// The same schema written the way the authority's own file may be: a prefix other than "xs"
// declared by the file itself, named groups, named types referenced with their own prefix.
TEST(SchemaModel, AnotherLayout) {
    const std::string other =
        "<?xml version=\"1.0\"?>\n<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:t=\"urn:t\" "
        "targetNamespace=\"urn:t\">"
        "<xsd:simpleType name=\"Money\"><xsd:restriction base=\"xsd:decimal\"><xsd:totalDigits value=\"18\"/>"
        "<xsd:fractionDigits value=\"2\"/></xsd:restriction></xsd:simpleType>"
        "<xsd:group name=\"Amounts\"><xsd:choice><xsd:element name=\"DebitAmount\" type=\"t:Amt\"/>"
        "<xsd:element name=\"CreditAmount\" type=\"t:Amt\"/></xsd:choice></xsd:group>"
        "<xsd:complexType name=\"Amt\"><xsd:sequence><xsd:element name=\"Amount\" type=\"t:Money\"/>"
        "<xsd:element name=\"CurrencyCode\" type=\"xsd:string\" minOccurs=\"0\"/></xsd:sequence></xsd:complexType>"
        "<xsd:element name=\"TransactionLine\"><xsd:complexType><xsd:sequence>"
        "<xsd:element name=\"AccountID\" type=\"xsd:string\"/><xsd:group ref=\"t:Amounts\"/>"
        "</xsd:sequence></xsd:complexType></xsd:element></xsd:schema>";
    const Schema s(other);
    // Amount lies in the named type Amt and DebitAmount only refers to it as t:Amt, so the lookup
    // must match the type without regard to its prefix.
    EXPECT_EQ(s.check("Amount", "1.234", "DebitAmount"), "Maximum 2 zecimale.");
    EXPECT_EQ(s.lookup("AccountID").at(0)->base, "string");
    // The group reference is replaced by the group's content in place, after AccountID.
    const auto l = *s.children("TransactionLine", {"AccountID", "CreditAmount"}, "DebitAmount");
    EXPECT_EQ(names(l), (std::vector<std::string>{"AccountID", "DebitAmount", "CreditAmount"}));
    // The choice inside the group keeps its branches after expansion.
    EXPECT_TRUE(l[1].excludes(l[2]));

    // No prefix at all: the XML Schema namespace as the default one.
    const std::string plain =
        "<schema xmlns=\"http://www.w3.org/2001/XMLSchema\" xmlns:t=\"urn:t\" targetNamespace=\"urn:t\">"
        "<simpleType name=\"Code\"><restriction base=\"string\"><length value=\"2\"/></restriction></simpleType>"
        "<element name=\"Address\"><complexType><sequence><element name=\"Country\" type=\"t:Code\"/>"
        "<element name=\"City\" type=\"string\"/></sequence></complexType></element></schema>";
    const Schema p(plain);
    EXPECT_EQ(p.check("Country", "ROU", "Address"), "Trebuie să aibă exact 2 caractere.");
    // An unprefixed "string" resolves to the built-in type, since the default namespace here is
    // that of XML Schema.
    EXPECT_EQ(p.describe("City"), (std::pair<std::string, std::string>{"text", ""}));
    EXPECT_EQ(names(*p.children("Address")), (std::vector<std::string>{"Country", "City"}));
}

TEST(SchemaModel, DeclarationsAddedOnlyWhenMissing) {
    // Without "xmlns:xs=" near the start the prefixes are declared on the first root tag only.
    const Schema s("<xs:schema targetNamespace=\"urn:t\"><xs:element name=\"E\" type=\"nsSAFT:T\"/>"
                   "<xs:simpleType name=\"T\"><xs:restriction base=\"xs:string\"><xs:maxLength value=\"3\"/>"
                   "</xs:restriction></xs:simpleType><xs:annotation><xs:documentation>&lt;xs:schema x</xs:documentation>"
                   "</xs:annotation></xs:schema>");
    // nsSAFT:T can be resolved only if the added declarations include that prefix. "abcd" then
    // breaks T's limit of 3.
    EXPECT_EQ(s.check("E", "abcd"), "Maximum 3 caractere (are 4).");
    // With its own declaration the bytes are parsed as delivered: "ys" is then not the schema prefix.
    EXPECT_THROW(Schema("<xs:schema xmlns:xs=\"urn:other\"><xs:element name=\"E\"/></xs:schema>").lookup("E").at(0),
                 std::out_of_range);
}

TEST(SchemaModel, OurSchemaOnRealNames) {
    const Schema& s = schema();
    // Repeated calls must return the same object, not a freshly parsed copy.
    EXPECT_EQ(&s, &schema());
    EXPECT_EQ(s.check("Amount", "1.234", "DebitAmount"), "Maximum 2 zecimale.");
    EXPECT_EQ(s.check("Amount", "1234.56", "DebitAmount"), std::nullopt);
    // Only the beginning is compared, so the schema's list of codes can change without touching
    // this test. An accepted value would become "" and fail.
    EXPECT_EQ(s.check("TaxAccountingBasis", "X").value_or("").rfind("Valoarea trebuie să fie una dintre: ", 0), 0u);
    EXPECT_EQ(s.check("Country", "ROU", "Address"), "Trebuie să aibă exact 2 caractere.");
    EXPECT_EQ(s.check("SelectionStartDate", "2025-02-30"), "Dată inexistentă.");
    EXPECT_EQ(s.describe("Amount", "DebitAmount").first, "număr, maximum 2 zecimale");
    const auto line = *s.children("TransactionLine", {"AccountID", "CreditAmount"}, "DebitAmount");
    // If DebitAmount were not found, debit would stay 0 and the order check below could not hold.
    std::size_t debit = 0, credit = 0, account = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i].name == "DebitAmount") debit = i;
        if (line[i].name == "CreditAmount") credit = i;
        if (line[i].name == "AccountID") account = i;
    }
    EXPECT_LT(account, debit);
    // Debit and credit are alternatives even though the query listed CreditAmount as present and
    // asked for DebitAmount.
    EXPECT_TRUE(line[debit].excludes(line[credit]));
    const auto amount = *s.children("DebitAmount", {"Amount"}, "CurrencyCode");
    EXPECT_EQ(amount.at(0).name, "Amount");
    // No definition of TransactionLine contains that child, so there is no list at all, rather
    // than one without it.
    EXPECT_FALSE(s.children("TransactionLine", {}, "NoSuchChild"));
}

TEST(SchemaModel, CacheRetriesAfterFailure) {
    const auto dir = saft_test::fresh_dir("xsd-cache");
    SchemaCache cache(dir / "s.xsd");
    // The constructor doesn't read the file, so its absence shows only at the first get().
    EXPECT_THROW(cache.get(), std::system_error);
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the next get().
    std::ofstream(dir / "s.xsd") << "<xs:schema ";
    EXPECT_THROW(cache.get(), std::runtime_error);
    std::ofstream(dir / "s.xsd") << xsd("<xs:element name=\"E\" type=\"xs:date\"/>");
    // Neither failure was remembered: the same cache object now loads the corrected file, and from
    // here on it returns the one schema it holds.
    const Schema& first = cache.get();
    EXPECT_EQ(&first, &cache.get());
    EXPECT_EQ(first.lookup("E").at(0)->base, "date");
    std::filesystem::remove_all(dir);
}

}  // namespace
