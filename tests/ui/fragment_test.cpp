// A record's XML text read by its line, and its leaves.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "d406_fixture.h"
#include "velmora_saft/ui/fragment.h"

namespace {

namespace F = velmora_saft::ui::fragment;
using F::Leaf;

// Each test gets a fresh fixture, so its own temporary directory and a file counter that starts
// again at 0. The usual path is numbered() to lay out text by line, file() to put it on disk, then
// read_fragment on the returned path with the same line number.
class Fragment : public ::testing::Test {
protected:
    saft_test::TempDir dir{"fragment"};
    // Goes into the next file name (f0.xml, f1.xml), so a test that writes several files, as the
    // case loops do, keeps them apart.
    int n_ = 0;

    // Writes the bytes to a new file and returns its path.
    std::string file(const std::string& bytes) {
        // The counter moves on at each call, so a path returned earlier keeps its content.
        const auto p = dir.path / ("f" + std::to_string(n_++) + ".xml");
        saft_test::write_text(p, bytes);
        return p.string();
    }

    // `count` lines "<Filler/>" with `lines` put at their 1-based numbers.
    std::string numbered(int count, const std::vector<std::pair<int, std::string>>& lines, const char* eol = "\n") {
        // Lines are looked up by number, so the pairs may come in any order. With a number given
        // twice the later pair wins, and a number outside 1 to count is dropped. The line end
        // follows the last line too: numbered(3, {{2, "<X/>"}}) gives
        // "<Filler/>\n<X/>\n<Filler/>\n".
        std::string s;
        for (int i = 1; i <= count; ++i) {
            std::string text = "<Filler/>";
            for (const auto& [n, t] : lines)
                if (n == i) text = t;
            s += text + eol;
        }
        return s;
    }
};

TEST_F(Fragment, CutsFromTheStartTagToTheEndTag) {
    std::vector<std::pair<int, std::string>> lines{
        {120, "  <Journal><TransactionLine id=\"1\">"},
        {121, "<RecordID>1</RecordID>"},
        {131, "<Amount>5</Amount></TransactionLine><Other/>"},
    };
    // These come after the pair for 131 in the vector, which does no harm because numbered() goes
    // by the number and not by position.
    for (int i = 122; i <= 130; ++i) lines.emplace_back(i, "<X>" + std::to_string(i) + "</X>");
    const auto path = file(numbered(140, lines));
    const auto got = F::read_fragment(path, 120, "TransactionLine");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->rfind("<TransactionLine id=\"1\">\n<RecordID>1</RecordID>\n<X>122</X>\n", 0), 0u) << *got;
    EXPECT_TRUE(got->ends_with("<X>130</X>\n<Amount>5</Amount></TransactionLine>")) << *got;
    EXPECT_EQ(F::read_fragment(path, 121, "TransactionLine"), std::nullopt);
}

TEST_F(Fragment, StartTagWhoseAttributesFollowOnNextLines) {
    const auto path = file(numbered(10, {{3, "<Customer"}, {4, "  a=\"1\">"}, {5, "<Name>Ion</Name></Customer>"}}));
    const auto got = F::read_fragment(path, 3, "Customer");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "<Customer\n  a=\"1\">\n<Name>Ion</Name></Customer>");
    EXPECT_EQ(F::read_fragment(path, 4, "Customer"), std::nullopt);  // only attributes there
}

// Past the 16-bit line limit the line itself is searched first, then the one before it.
TEST_F(Fragment, LinesPastTheSixteenBitLimit) {
    const std::string a = "<Account><AccountID>A</AccountID></Account>";
    const std::string b = "<Account><AccountID>B</AccountID></Account>";
    struct Case {
        std::vector<std::pair<int, std::string>> lines;
        int asked;
        std::optional<std::string> expected;
    };
    // The step back is exactly one line and starts at 65536. Asked for 70000, a record on 69999 is
    // found but one on 69998 is not; asked for 65535, a record on 65534 is not taken, while 65536
    // does reach back to 65535.
    const std::vector<Case> cases{
        {{{69999, a}}, 70000, a},
        {{{70000, a}}, 70000, a},
        {{{69998, a}}, 70000, std::nullopt},
        {{{69999, a}, {70000, b}}, 70000, b},  // its own record, not the previous one
        {{{65534, a}}, 65535, std::nullopt},   // 65535 keeps its own line
        {{{65535, a}}, 65535, a},
        {{{65536, b}}, 65536, b},
        {{{65535, a}}, 65536, a},
    };
    for (const auto& c : cases) {
        // 70005 lines put the highest line asked for, 70000, inside the file, with filler after
        // it.
        const auto path = file(numbered(70005, c.lines));
        EXPECT_EQ(F::read_fragment(path, c.asked, "Account"), c.expected) << c.asked;
    }
}

TEST_F(Fragment, OneRecordPerLinePastTheLimitGivesItsOwnRecord) {
    std::string s;
    for (int i = 1; i <= 70010; ++i)
        s += "<TransactionLine><RecordID>" + std::to_string(i) + "</RecordID></TransactionLine>\n";
    const auto path = file(s);
    // The lines stand on both sides of the 16-bit limit. Since the neighbouring lines hold whole
    // records too, looking at the previous line first would still return something at 65536, but
    // with RecordID 65535, which the comparison below catches.
    for (const int line : {1, 65535, 65536, 69999, 70010}) {
        const auto got = F::read_fragment(path, line, "TransactionLine");
        ASSERT_TRUE(got) << line;
        EXPECT_EQ(F::fragment_leaves(*got, ""), (std::vector<Leaf>{{"RecordID", std::to_string(line), "TransactionLine"}}));
    }
}

// A line number shared by several records of the tag names none of them for sure.
TEST_F(Fragment, SeveralRecordsOfTheTagOnOneLineAreNotGuessed) {
    const std::string a = "<A><X>1</X></A>", b = "<A><X>2</X></A>";
    const struct {
        std::vector<std::pair<int, std::string>> lines;
        std::optional<std::string> expected;
    } cases[] = {
        {{{2, a + b}}, std::nullopt},
        {{{2, "<File>" + a + "<B/>" + b + "</File>"}}, std::nullopt},
        {{{2, a + "<A>"}, {3, "<X>2</X></A>"}}, std::nullopt},  // the next one goes on below
        {{{2, a + "<B><A2/></B>"}}, a},                            // other elements only
        {{{1, "<A>"}, {2, "<X>1</X></A>" + b}}, b},               // the line's own record is whole
        {{{2, a}}, a},
    };
    for (const auto& c : cases) {
        const auto path = file(numbered(4, c.lines));
        EXPECT_EQ(F::read_fragment(path, 2, "A"), c.expected) << c.lines.back().second;
    }
}

// Lines are the reader's: only "\n" ends one, so a file whose lines end in a lone "\r" is one line.
TEST_F(Fragment, LineEndsOfEveryKind) {
    const struct {
        const char* eol;
        std::int64_t line;
        const char* expected;
    } cases[] = {
        {"\n", 4, "<Supplier>\n<Name>S</Name>\n</Supplier>"},
        {"\r\n", 4, "<Supplier>\n<Name>S</Name>\n</Supplier>"},
        {"\r", 1, "<Supplier>\r<Name>S</Name>\r</Supplier>"},
    };
    for (const auto& c : cases) {
        const auto path = file(numbered(9, {{4, "<Supplier>"}, {5, "<Name>S</Name>"}, {6, "</Supplier>"}}, c.eol));
        EXPECT_EQ(F::read_fragment(path, c.line, "Supplier"), c.expected) << (c.eol[0] == '\r') << c.line;
    }
    const auto lone = file(numbered(9, {{4, "<Supplier>"}, {5, "<Name>S</Name>"}, {6, "</Supplier>"}}, "\r"));
    EXPECT_EQ(F::read_fragment(lone, 4, "Supplier"), std::nullopt);
}

// A "\r\n" split by the scanner's block boundary is one line end, not two.
TEST_F(Fragment, CrLfAcrossTheBlockBoundary) {
    const std::string s = std::string(F::BLOCK - 1, 'x') + "\r\n<Owner><Name>O</Name></Owner>\r\n";
    ASSERT_EQ(s[F::BLOCK - 1], '\r');
    ASSERT_EQ(s[F::BLOCK], '\n');
    const auto path = file(s);
    EXPECT_EQ(F::read_fragment(path, 2, "Owner"), "<Owner><Name>O</Name></Owner>");
}

TEST_F(Fragment, NamesThatOnlyBeginWithTheTagNeitherOpenNorClose) {
    const auto path = file(numbered(6, {{2, "<Header>"}, {3, "<HeaderComment/>"}, {4, "<HeaderComment></HeaderComment>"},
                                        {5, "<X>1</X></Header>"}}));
    const auto got = F::read_fragment(path, 2, "Header");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ends_with("<X>1</X></Header>")) << *got;

    // ProductNumberCode stands on the asked line itself; taken for a second Product, it would make
    // the line ambiguous and the result empty.
    const auto p2 = file("<Product><ProductNumberCode/>\n<ProductCode>P</ProductCode>\n</Product>\n");
    EXPECT_EQ(F::read_fragment(p2, 1, "Product"), "<Product><ProductNumberCode/>\n<ProductCode>P</ProductCode>\n</Product>");
}

TEST_F(Fragment, OneLineDocumentsSelfClosingAndBackToBackRecords) {
    const auto whole = file("<a><UOMTableEntry><U>1</U></UOMTableEntry><UOMTableEntry><U>2</U></UOMTableEntry></a>\n");
    EXPECT_EQ(F::read_fragment(whole, 1, "UOMTableEntry"), std::nullopt) << "two records share the line";

    // For a self-closing record the result runs on to the end of its line, " tail" and line break
    // included. fragment_leaves accepts that trailing text and, as the element has no children,
    // returns no leaves.
    const auto self = file("x\n  <Owner a=\"1\"/> tail\n");
    const auto got = F::read_fragment(self, 2, "Owner");
    EXPECT_EQ(got, "<Owner a=\"1\"/> tail\n");
    EXPECT_TRUE(F::fragment_leaves(*got, "").empty());

    const auto back = file("<Asset>\n<A>1</A>\n</Asset><Asset>\n<A>2</A>\n</Asset>\n");
    EXPECT_EQ(F::read_fragment(back, 1, "Asset"), "<Asset>\n<A>1</A>\n</Asset>");
}

TEST_F(Fragment, LineLimitAndEndOfFile) {
    // record(n) spans n + 2 lines: the start tag, n values and the end tag.
    auto record = [](int inner) {
        std::string s = "<Valuation>\n";
        for (int i = 0; i < inner; ++i) s += "<V>1</V>\n";
        return s + "</Valuation>\n";
    };
    EXPECT_TRUE(F::read_fragment(file(record(4999)), 1, "Valuation"));  // closes on line 5001
    EXPECT_EQ(F::read_fragment(file(record(5000)), 1, "Valuation"), std::nullopt);
    EXPECT_TRUE(F::read_fragment(file(record(10)), 1, "Valuation", 11));

    // A record still open when the file ends gives no result instead of a partial text.
    const auto cut = file("<Valuation>\n<V>1</V>\n");
    EXPECT_EQ(F::read_fragment(cut, 1, "Valuation"), std::nullopt);
    const auto small = file("<Valuation><V>1</V></Valuation>\n");
    EXPECT_EQ(F::read_fragment(small, 5, "Valuation"), std::nullopt);
    EXPECT_EQ(F::read_fragment(small, 0, "Valuation"), "<Valuation><V>1</V></Valuation>");
    EXPECT_EQ(F::read_fragment(small, -3, "Valuation"), "<Valuation><V>1</V></Valuation>");
    // A missing file is an exception, so an empty result keeps the meaning "no record found at
    // this line".
    EXPECT_THROW(F::read_fragment(dir.path / "missing.xml", 1, "Valuation"), std::system_error);
}

// The literal is split after \xA0 because a hex escape takes in as many hex digits as follow, and
// the "A" of "Ana" is one.
TEST_F(Fragment, UnicodePrefixesBadBytesAndLiteralTags) {
    // A prefix with a non-ASCII letter; a no-break space after the tag name.
    const auto path = file("<ș:Customer xmlns:ș=\"u\"><ș:Name>\xC2\xA0" "Ana\xFF" "\xC2\xA0</ș:Name></ș:Customer>\n"
                           "<Customer\xC2\xA0/>\n");
    const auto got = F::read_fragment(path, 1, "Customer");
    ASSERT_TRUE(got);
    // The byte 0xFF is not valid UTF-8 and comes back as U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_NE(got->find("Ana\xEF\xBF\xBD"), std::string::npos);
    // The no-break spaces around the text are trimmed from the value, and the prefix is dropped
    // from both names.
    EXPECT_EQ(F::fragment_leaves(*got, "ns"), (std::vector<Leaf>{{"Name", "Ana\xEF\xBF\xBD", "Customer"}}));
    EXPECT_EQ(F::read_fragment(path, 2, "Customer"), "<Customer\xC2\xA0/>\n");
    // The tag is literal text, not a pattern.
    const auto dots = file("<AxB><V>1</V></AxB>\n<A.B><V>2</V></A.B>\n");
    EXPECT_EQ(F::read_fragment(dots, 1, "A.B"), std::nullopt);
    EXPECT_EQ(F::read_fragment(dots, 2, "A.B"), "<A.B><V>2</V></A.B>");
}

// Tags inside comments, CDATA sections and processing instructions are text to a parser: they
// neither start, end nor share the record's line, also when a comment runs over lines.
TEST_F(Fragment, CommentsCdataAndInstructionsHoldNoTags) {
    const std::string rec = "<Customer><Name>A</Name></Customer>";
    const struct {
        const char* what;
        std::vector<std::pair<int, std::string>> lines;
        std::optional<std::string> expected;
    } cases[] = {
        {"comment before", {{2, "<!-- <Customer> -->" + rec}}, rec},
        {"instruction before", {{2, "<?p <Customer>?>" + rec}}, rec},
        {"instruction after", {{2, rec + "<?p <Customer>?>"}}, rec},
        {"comment after", {{2, rec + "<!-- <Customer><Name>B</Name></Customer> -->"}}, rec},
        {"end tag in CDATA", {{2, "<Customer><Name><![CDATA[</Customer>]]></Name></Customer>"}},
         "<Customer><Name><![CDATA[</Customer>]]></Name></Customer>"},
        {"end tag in a comment", {{2, "<Customer><Name>A</Name><!-- </Customer> --></Customer>"}},
         "<Customer><Name>A</Name><!-- </Customer> --></Customer>"},
        {"comment over lines", {{2, "<Customer><!--"}, {3, "</Customer> <Customer>"}, {4, "--><Name>A</Name></Customer>"}},
         "<Customer><!--\n</Customer> <Customer>\n--><Name>A</Name></Customer>"},
        {"another record after the comment", {{2, "<!-- <Customer> -->" + rec + rec}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto path = file(numbered(6, c.lines));
        EXPECT_EQ(F::read_fragment(path, 2, "Customer"), c.expected) << c.what;
    }
}

// ---- leaves ----

TEST(FragmentLeaves, RepeatedChildrenAreNumbered) {
    const std::string two =
        "<InvoiceLine><LineNumber>1</LineNumber><ProductCode>P</ProductCode>"
        "<InvoiceLineAmount><Amount>10.00</Amount><CurrencyCode>RON</CurrencyCode></InvoiceLineAmount>"
        "<TaxInformation><TaxType>300</TaxType><TaxCode>310309</TaxCode></TaxInformation>"
        "<TaxInformation><TaxType>300</TaxType><TaxCode>310301</TaxCode></TaxInformation></InvoiceLine>";
    // A leaf holds its path below the root, its text and the name of its direct parent. The parent
    // name carries no index even where the path does, as in TaxInformation[2]/TaxType.
    EXPECT_EQ(F::fragment_leaves(two, "mfp:anaf:dgti:d406:declaratie:v1"),
              (std::vector<Leaf>{{"LineNumber", "1", "InvoiceLine"},
                                 {"ProductCode", "P", "InvoiceLine"},
                                 {"InvoiceLineAmount/Amount", "10.00", "InvoiceLineAmount"},
                                 {"InvoiceLineAmount/CurrencyCode", "RON", "InvoiceLineAmount"},
                                 {"TaxInformation[1]/TaxType", "300", "TaxInformation"},
                                 {"TaxInformation[1]/TaxCode", "310309", "TaxInformation"},
                                 {"TaxInformation[2]/TaxType", "300", "TaxInformation"},
                                 {"TaxInformation[2]/TaxCode", "310301", "TaxInformation"}}));
    // A child that occurs once gets no index.
    EXPECT_EQ(F::fragment_leaves("<L><TaxInformation><TaxType>300</TaxType><TaxCode>1</TaxCode></TaxInformation></L>", ""),
              (std::vector<Leaf>{{"TaxInformation/TaxType", "300", "TaxInformation"},
                                 {"TaxInformation/TaxCode", "1", "TaxInformation"}}));
    // Numbers run per name and the leaves stay in document order, so the B between the two A
    // elements neither resets nor advances their count.
    EXPECT_EQ(F::fragment_leaves("<R><A>1</A><B>2</B><A>3</A></R>", ""),
              (std::vector<Leaf>{{"A[1]", "1", "R"}, {"B", "2", "R"}, {"A[2]", "3", "R"}}));
}

TEST(FragmentLeaves, EmptyLeavesAttributesCommentsAndPrefixes) {
    // Text that is only white space becomes an empty value, attributes give no leaves, and a
    // comment or instruction inside a text does not split it: "x" and "y" join to "xy". Plain text
    // after the root is ignored.
    EXPECT_EQ(F::fragment_leaves("<R a=\"1\"><A> \n\t</A><B/><C k=\"v\">x<!-- no -->y<?pi z?></C><!-- c --></R>\n tail", ""),
              (std::vector<Leaf>{{"A", "", "R"}, {"B", "", "R"}, {"C", "xy", "R"}}));
    // Neither n1 nor n2 is declared in the fragment, as happens when a record is cut out of a
    // document that declares them further up. It must still parse, with or without a namespace
    // given.
    const std::string prefixed = "<n1:Supplier><n1:Name>S</n1:Name><n2:X><n1:Y>y</n1:Y></n2:X></n1:Supplier>";
    const std::vector<Leaf> expected{{"Name", "S", "Supplier"}, {"X/Y", "y", "X"}};
    EXPECT_EQ(F::fragment_leaves(prefixed, "mfp:anaf:dgti:d406:declaratie:v1"), expected);
    EXPECT_EQ(F::fragment_leaves(prefixed, ""), expected);
    // The namespace is attribute text: its "&" is escaped, its quote cannot end the attribute.
    EXPECT_EQ(F::fragment_leaves("<R><A>1</A></R>", "urn:x?a=1&b=2"), (std::vector<Leaf>{{"A", "1", "R"}}));
    // A namespace holding a quote and markup ends in an error and does not add an element to the
    // parsed text.
    EXPECT_THROW(F::fragment_leaves("<R><A>1</A></R>", "u\"><evil/><x a=\""), F::FragmentError);
}

TEST(FragmentLeaves, StrictParse) {
    // The inputs are, in order: an unclosed root, a wrong end tag, an unknown entity, a DOCTYPE
    // inside an element, and two with unfinished markup after the root. The last two mark the
    // limit of the tolerance for trailing text: plain characters pass, a started tag does not.
    for (const char* bad : {"<R><A>1</A>", "<R><A>1</B></R>", "<R>&undefined;</R>", "<R><!DOCTYPE x></R>",
                            "<R><A>1</A></R><", "<p:R></p:R><q:"}) {
        try {
            F::fragment_leaves(bad, "ns");
            // Reached only when the parse did not throw.
            ADD_FAILURE() << bad;
        } catch (const F::FragmentError& e) {
            EXPECT_NE(std::string(e.what()), "") << bad;
        }
    }
    try {
        F::fragment_leaves("<R><A>1</B></R>", "");
    } catch (const F::FragmentError& e) {
        EXPECT_NE(std::string(e.what()).find("mismatch"), std::string::npos) << e.what();
    }
}

}  // namespace
