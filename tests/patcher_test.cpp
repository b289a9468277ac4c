// The writer's first pass and byte tools: encodings, the streaming locator, value spans, the block
// copy, same-line identification and the change log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "d406_fixture.h"
#include "velmora_saft/core/parser.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/editor/encoding.h"
#include "velmora_saft/editor/patcher.h"

namespace {

namespace P = velmora_saft::editor::patcher;
namespace Enc = velmora_saft::editor::encoding;
using P::Located;
using P::Probe;
using velmora_saft::editor::model::Edit;

// Reads in binary so that byte order marks, "\r\n" and code page bytes come back unchanged for
// exact comparison. A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes xml to a file of its own and locates the probes in it.
struct Located_ {
    std::string bytes;
    P::LocateResult r;
    // The bytes of the place found for probe i at k: from its "<" to its reported end.
    std::string at(std::size_t i, std::size_t k = 0) const {
        // Both at() calls are checked, so a probe that found nothing ends the test with an
        // exception instead of reading past the list.
        const Located& l = r.found.at(i).at(k);
        return bytes.substr(static_cast<std::size_t>(l.start), static_cast<std::size_t>(l.end - l.start));
    }
};

// The result carries the text itself, so at() can cut places out of it by offset once the file and
// its folder are no longer needed. The probe at index i answers in r.found[i], and ident uses the
// same index as its key.
Located_ run(const std::string& xml, const std::vector<Probe>& probes, const P::Signatures& ident = {}) {
    saft_test::TempDir dir("locate");
    const auto path = dir.path / "f.xml";
    saft_test::write_text(path, xml);
    const P::SourceFile f(path);
    return {xml, P::_locate(f, probes, {}, ident)};
}

// Takes the path before the number of levels to climb, unlike the field order of Probe, so that
// the usual probe can leave out the last two arguments.
Probe at_line(std::int64_t line, std::string tag, std::string path, int up = 0, bool inserts = false) {
    return {line, std::move(tag), up, std::move(path), inserts};
}

// ---------------------------------------------------------------- encodings

TEST(PatcherEncoding, EscapesOnlyMarkupAndWritesReferencesForWhatTheCodePageLacks) {
    EXPECT_EQ(Enc::escape("a & b < c > d \"e\" 'f'"), "a &amp; b &lt; c &gt; d \"e\" 'f'");
    // ă is in windows-1250 (0xE3); ș (U+0219) is not, its cedilla twin ş (U+015F) is (0xBA).
    EXPECT_EQ(Enc::encode("ăș ş", "windows-1250"), "\xE3&#537; \xBA");
    // ă has the same byte, 0xE3, in ISO-8859-2 as in windows-1250. ș is U+0219, which is 537 in
    // decimal, hence the reference.
    EXPECT_EQ(Enc::encode("ăș", "ISO-8859-2"), "\xE3&#537;");
    EXPECT_EQ(Enc::encode("ăș", "UTF-8"), "ăș");
    // The euro sign is U+20AC, decimal 8364; the reference itself is plain ASCII, so it fits a
    // target as narrow as this one.
    EXPECT_EQ(Enc::encode("€", "US-ASCII"), "&#8364;");
    // An unknown encoding name is refused even for text that is pure ASCII; there is no fallback
    // to another encoding.
    EXPECT_THROW(Enc::encode("x", "no-such-encoding"), std::runtime_error);
}

TEST(PatcherEncoding, TellsWideEncodingsByNameAndByTheirFirstBytes) {
    for (const char* n : {"UTF-16", "utf-16le", "UTF-32BE", "UCS-2", "ucs4"}) EXPECT_TRUE(Enc::is_wide(n)) << n;
    for (const char* n : {"UTF-8", "windows-1250", "ISO-8859-2"}) EXPECT_FALSE(Enc::is_wide(n)) << n;
    EXPECT_TRUE(Enc::is_utf8("utf8"));
    // The length is passed explicitly because the literal holds a zero byte, at which the plain
    // string constructor would stop. The first two bytes are the little-endian byte order mark.
    EXPECT_EQ(Enc::sniff_wide(std::string("\xFF\xFE<\0", 4)), "UTF-16");
    // There is no byte order mark here: the zero after each of "<" and "?" is enough to tell
    // two-byte units.
    EXPECT_EQ(Enc::sniff_wide(std::string("<\0?\0", 4)), "UTF-16");
    EXPECT_EQ(Enc::sniff_wide(std::string("\0\0\xFE\xFF", 4)), "UTF-32");
    // The UTF-8 byte order mark does not make a file wide, so the answer is empty, just as for a
    // file without a mark.
    EXPECT_EQ(Enc::sniff_wide("\xEF\xBB\xBF<?xml"), "");
    EXPECT_EQ(Enc::sniff_wide("<?xml"), "");
    // EBCDIC by its "<?xm", named as its declaration names it.
    for (const char* n : {"IBM037", "IBM500", "ebcdic-cp-us"}) {
        // The declaration breaks the line and uses single quotes, both legal XML, so the sniffer
        // has to cope with them. The body's ț is not in the code page and goes out as a reference.
        const std::string decl = std::string("<?xml version=\"1.0\"\n encoding='") + n + "'?>\n<a>ț</a>";
        // All three texts are encoded with IBM500 and differ only in the name they declare, so the
        // expected name can come only from the decoded declaration, not from the byte pattern.
        EXPECT_EQ(Enc::sniff_ebcdic(Enc::encode(decl, "IBM500")), n);
    }
    // Without a declared encoding only the family is known, and the general name is returned.
    EXPECT_EQ(Enc::sniff_ebcdic(Enc::encode("<?xml version=\"1.0\"?><a/>", "IBM037")), "EBCDIC");
    // The name says IBM037 but the bytes are ASCII. The first bytes decide, so this is not taken
    // for EBCDIC.
    EXPECT_EQ(Enc::sniff_ebcdic("<?xml version=\"1.0\" encoding=\"IBM037\"?>"), "");
}

// A code page counts as single-byte only when every byte alone gives one character: windows-1255
// holds a letter back to join it with a following point, TSCII gives several characters for a byte.
TEST(PatcherEncoding, OnlyCodePagesWhoseBytesStandAloneAreWritable) {
    const std::pair<const char*, bool> cases[] = {
        {"windows-1250", true}, {"ISO-8859-2", true}, {"windows-1252", true}, {"ISO-8859-1", true},
        {"windows-1255", false}, {"TSCII", false}, {"CP1258", false}, {"Shift_JIS", false},
    };
    for (const auto& [name, writable] : cases) EXPECT_EQ(Enc::writable(name), writable) << name;
}

TEST(PatcherLocate, ReadsASingleByteCodePageAndReportsItsTextDecoded) {
    // "Vânzări" in windows-1250, which Expat does not know by itself.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"Windows-1250\"?>\n<R>\n<Line><D>V\xE2nz\xE3ri</D></Line>\n</R>\n";
    const auto l = run(xml, {at_line(3, "Line", "D")});
    // The name is reported in the spelling of the declaration, capital W included.
    EXPECT_EQ(l.r.encoding, "Windows-1250");
    ASSERT_EQ(l.r.found[0].size(), 1u);
    EXPECT_EQ(l.r.found[0][0].text, "Vânzări");
    // Offsets count bytes of the file, not of the decoded text: the word takes 7 bytes here but 9
    // in UTF-8. Offsets measured on the decoded value would cut in the wrong place.
    EXPECT_EQ(l.at(0), "<D>V\xE2nz\xE3ri");
}

// ---------------------------------------------------------------- locator

const std::string ONE_PER_LINE =
    "<?xml version=\"1.0\"?>\n"                                                                           // 1
    "<J>\n"                                                                                               // 2
    "<Transaction><TransactionID>T1</TransactionID>\n"                                                    // 3
    "<TransactionLine><AccountID>4111</AccountID><DebitAmount><Amount>10.00</Amount></DebitAmount></TransactionLine>\n"  // 4
    "<TransactionLine><AccountID>707</AccountID><CreditAmount><Amount>10.00</Amount></CreditAmount><Description/></TransactionLine>\n"  // 5
    "</Transaction>\n"
    "</J>\n";

TEST(PatcherLocate, FindsEachFieldOfAFormattedFileAtItsLeaf) {
    const auto l = run(ONE_PER_LINE, {at_line(4, "TransactionLine", "DebitAmount/Amount"),
                                      at_line(5, "TransactionLine", "AccountID"),
                                      at_line(5, "TransactionLine", "TransactionID", 1),
                                      at_line(5, "TransactionLine", "Description"),
                                      at_line(5, "TransactionLine", "DebitAmount/Amount", 0, true),
                                      at_line(9, "TransactionLine", "AccountID")});
    EXPECT_EQ(l.r.encoding, "utf-8");
    // The place starts at the "<" of the leaf, not of DebitAmount around it, and ends just before
    // the end tag, so start and value can both be worked out from it.
    EXPECT_EQ(l.at(0), "<Amount>10.00");
    EXPECT_EQ(l.r.found[0][0].text, "10.00");
    EXPECT_EQ(l.r.found[0][0].line, 4);
    EXPECT_EQ(l.at(1), "<AccountID>707");
    // A field of the transaction around the line, collected before the line began.
    EXPECT_EQ(l.at(2), "<TransactionID>T1");
    // A self-closing leaf ends just past its "/>", with no text.
    EXPECT_EQ(l.at(3), "<Description/>");
    EXPECT_EQ(l.r.found[3][0].text, "");
    // A missing field: the record itself, as the container.
    ASSERT_EQ(l.r.found[4].size(), 1u);
    EXPECT_TRUE(l.r.found[4][0].container);
    EXPECT_TRUE(l.at(4).starts_with("<TransactionLine><AccountID>707"));
    EXPECT_TRUE(l.r.found[5].empty());
}

TEST(PatcherLocate, KeysNameFirstLeavesPlainAndEveryLeafByIndex) {
    const std::string xml =
        "<R>\n<Rec><X><Amount>1</Amount><Amount>2</Amount></X><X><Amount>3</Amount></X>"
        "<p:Amount xmlns:p=\"u\">4</p:Amount></Rec>\n</R>";
    // The direct child p:Amount is found as Amount, so the prefix does not count. Indexes start at
    // 1 and are counted within each parent: X[2]/Amount is the 3 in the second X, and Amount[1] is
    // the 4 although three Amount elements come before it inside X.
    const auto l = run(xml, {at_line(2, "Rec", "X/Amount"), at_line(2, "Rec", "X[1]/Amount[1]"),
                             at_line(2, "Rec", "X[1]/Amount[2]"), at_line(2, "Rec", "X[2]/Amount"),
                             at_line(2, "Rec", "X/Amount[2]"), at_line(2, "Rec", "Amount"),
                             at_line(2, "Rec", "Amount[1]"), at_line(2, "Rec", "X[1]/Amount")});
    const std::vector<std::string> texts{"1", "1", "2", "3", "", "4", "4", "1"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].empty()) {
            EXPECT_TRUE(l.r.found[i].empty()) << i;  // never a plain step before an indexed one
        } else {
            ASSERT_EQ(l.r.found[i].size(), 1u) << i;
            EXPECT_EQ(l.r.found[i][0].text, texts[i]) << i;
        }
    }
}

// An inner record's leaves are needed twice: for probes on the inner record and, under a longer
// path, for probes on the record around it. Both must lead to the same bytes, so closing the inner
// record must not use its leaves up.
TEST(PatcherLocate, FieldsOfNestedRecordsAreReachedFromBothRecords) {
    const std::string xml =
        "<R>\n<TransactionLine><AccountID>1</AccountID>"
        "<Analysis><AnalysisID>A</AnalysisID></Analysis><TaxInformation/></TransactionLine>\n</R>";
    const auto l = run(xml, {at_line(2, "TransactionLine", "Analysis/AnalysisID"),
                             at_line(2, "Analysis", "AnalysisID"),
                             at_line(2, "TransactionLine", "TaxInformation")});
    EXPECT_EQ(l.at(0), "<AnalysisID>A");
    EXPECT_EQ(l.at(1), "<AnalysisID>A");
    // A record-named element without children is an ordinary leaf.
    EXPECT_EQ(l.at(2), "<TaxInformation/>");
}

TEST(PatcherLocate, SeveralRecordsOnALineGiveOnePlaceEachWithoutASignature) {
    const std::string xml = "<R><L><A>1</A></L><L><A>1</A></L><M><L><A>2</A></L></M></R>";
    const auto l = run(xml, {at_line(1, "L", "A"), at_line(1, "M", "L", 0, false), at_line(1, "L", "A", 5)});
    // The L inside M counts like the two before it, because the line and the tag match at whatever
    // depth. Without a signature the ambiguity is left to the caller, who sees three places.
    EXPECT_EQ(l.r.found[0].size(), 3u);
    EXPECT_TRUE(l.r.found[1].empty());  // L inside M is a container, not a leaf
    EXPECT_TRUE(l.r.found[2].empty());  // climbs beyond the root
}

TEST(PatcherLocate, ASignaturePicksTheRecordByItsFieldsAndOrdinal) {
    // Three identical records and one that differs, all on one line.
    const std::string xml =
        "<R><T><ID>t</ID><L><A>7</A><V>1.5</V></L><L><A>7</A><V>1.50</V></L><L><A>8</A><V>1.5</V></L>"
        "<L><A>7</A><V>1.5</V></L></T></R>";
    // All probes start alike and point to the same line and tag, so any difference in the results
    // comes from the signatures alone.
    const std::vector<Probe> probes(5, at_line(1, "L", "V"));
    std::vector<Probe> ps = probes;
    ps[3] = at_line(1, "L", "ID", 1);
    // The kind decides how values compare: as NUM, 1.5 equals 1.50, so the second record matches
    // too. Records 1, 2 and 4 match, and record 3 fails on its A.
    const P::SigField a{"A", "7", "TEXT"}, v{"V", "1.5", "NUM"};
    // The key is the index of the probe; the value holds the fields to match and which of the
    // matching records to take, counted from 1 in file order.
    const P::Signatures ident{{0, {{a, v}, 2}}, {1, {{a, v}, 4}}, {2, {{}, 3}}, {3, {{a}, 3}}, {4, {{a, v}, 1}}};
    const auto l = run(xml, ps, ident);
    ASSERT_EQ(l.r.found[0].size(), 1u);
    EXPECT_EQ(l.r.found[0][0].text, "1.50");  // the second of the matching three
    EXPECT_TRUE(l.r.found[1].empty());        // only three match
    ASSERT_EQ(l.r.found[2].size(), 1u);       // no fields: the ordinal alone, the third record
    // "<A>8</A>" is 8 bytes long, so the sum is the start of the V that follows it in the third
    // record.
    EXPECT_EQ(l.r.found[2][0].start, static_cast<std::int64_t>(xml.find("<A>8</A>") + 8));
    ASSERT_EQ(l.r.found[3].size(), 1u);  // decided when the record closes, looked up in its parent
    EXPECT_EQ(l.r.found[3][0].text, "t");
    // Ordinal 1 takes the first match, whose V is also the first "<V>1.5</V>" in the text.
    EXPECT_EQ(l.r.found[4][0].start, static_cast<std::int64_t>(xml.find("<V>1.5</V>")));
}

TEST(PatcherLocate, AnAbsentSignatureFieldMatchesOnlyARecordWithoutIt) {
    // The analysis holds no Description for the second record: the first, which has one, must not
    // take its correction although every other field is equal.
    const std::string xml =
        "<R><L><A>1</A><D>x</D></L><L><A>1</A></L><L><A>1</A><D></D></L><L><A>1</A><N>abc</N></L></R>";
    // A field without a value demands that the record hold nothing there. It is part of the match
    // and not a field to skip; skipping it would let the first record through.
    const P::SigField a{"A", "1", "TEXT"}, d{"D", std::nullopt, "TEXT"}, n{"N", std::nullopt, "MONEY"};
    const auto l = run(xml, {at_line(1, "L", "A"), at_line(1, "L", "A"), at_line(1, "L", "A")},
                       {{0, {{a, d}, 1}}, {1, {{a, d}, 2}}, {2, {{a, n}, 4}}});
    ASSERT_EQ(l.r.found[0].size(), 1u);
    // For ordinal 1 the first record is passed over because its D holds x, so the second is taken.
    // The longer search text is needed since "<A>1</A>" alone would hit the first record.
    EXPECT_EQ(l.r.found[0][0].start, static_cast<std::int64_t>(xml.find("<A>1</A></L><L><A>1</A><D></D>")));
    // Ordinal 2 is the third record: an empty D counts the same as no D.
    EXPECT_EQ(l.r.found[1][0].start, static_cast<std::int64_t>(xml.find("<A>1</A><D></D>")));
    // A money text the database could not read counts as nothing held.
    EXPECT_EQ(l.r.found[2][0].start, static_cast<std::int64_t>(xml.find("<A>1</A><N>")));
}

TEST(PatcherLocate, AnchorsOnTheLineTheReaderRecords) {
    // Records far past line 65535, and a start tag written over three lines.
    std::string xml = "<?xml version=\"1.0\"?>\n<AuditFile>\n";
    for (int i = 3; i < 70000; ++i) xml += "\n";
    xml += "<TransactionLine\n  a=\"1\"\n  b=\"2\"><AccountID>1</AccountID></TransactionLine>\n";  // 70000-70002
    xml += "<Account><AccountID>2</AccountID>\n</Account>\n";                                     // 70003
    xml += "</AuditFile>\n";
    // The record counts as being on the line where its start tag closes, 70002, not on the line of
    // its "<", 70000. The second probe therefore finds nothing.
    const auto l = run(xml, {at_line(70002, "TransactionLine", "AccountID"), at_line(70000, "TransactionLine", "AccountID"),
                             at_line(70003, "Account", "AccountID")});
    EXPECT_EQ(l.r.found[0].size(), 1u);
    EXPECT_TRUE(l.r.found[1].empty());
    EXPECT_EQ(l.r.found[2].size(), 1u);

    // The reader sees the same lines.
    saft_test::TempDir dir("lines");
    const std::string d406 = saft_test::d406_xml({});
    const auto at = d406.find("<TransactionLine>");
    // The first line record is pushed down by 70000 line ends and its start tag split over two
    // lines. The 17 skipped further on is the length of "<TransactionLine>", which the new tag
    // replaces.
    std::string padded = d406.substr(0, at) + std::string(70000, '\n') + "<TransactionLine\n x=\"1\">" +
                         d406.substr(at + 17);
    saft_test::write_text(dir.path / "d.xml", padded);
    velmora_saft::core::store::BuildOptions o;
    o.db_path = dir.path / "p.duckdb";
    o.reuse = false;
    auto p = velmora_saft::core::store::Project::build({dir.path / "d.xml"}, o);
    const std::int64_t line = p->scalar("SELECT min(_line) FROM gl_entries").as_int();
    const P::SourceFile f(dir.path / "d.xml");
    // Counts the line ends before the "<" of the split tag, which the padding has moved to at +
    // 70000, and adds 1 because lines start at 1.
    const auto lt_line = 1 + std::count(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(at + 70000), '\n');
    EXPECT_EQ(line, lt_line + 1);  // the line of the start tag's ">"
    // The locator must agree with the line number the database stored; if the two counted
    // differently, a correction would miss its record or hit another one.
    const auto r = P::_locate(f, {at_line(line, "TransactionLine", "AccountID"), at_line(lt_line, "TransactionLine", "AccountID")});
    ASSERT_EQ(r.found[0].size(), 2u);  // the second line of the transaction follows on that line
    EXPECT_EQ(r.found[0][0].text, "4111");
    EXPECT_TRUE(r.found[1].empty());
    p.reset();
}

TEST(PatcherLocate, ByTagAloneWatchesEveryElementOfThatName) {
    const std::string xml = "<R><G><TotalDebit>5</TotalDebit></G><X/><G><TotalDebit>6</TotalDebit></G></R>";
    const auto l = run(xml, {Probe{0, "G", 3, "TotalDebit", false}});
    ASSERT_EQ(l.r.found[0].size(), 2u);
    EXPECT_EQ(l.r.found[0][1].text, "6");
}

TEST(PatcherLocate, InsertionsFindTheirContainer) {
    const std::string xml = "<R>\n<L a=\"x\"/>\n<L>text</L>\n<L><A>1</A></L>\n</R>";
    // An inserting probe gives the container only when the field is really missing. The third asks
    // for an A that exists and gets the leaf; the fourth looks for a missing B without inserting
    // and gets nothing.
    const auto l = run(xml, {at_line(2, "L", "B", 0, true), at_line(3, "L", "B", 0, true),
                             at_line(4, "L", "A", 0, true), at_line(4, "L", "B", 0, false)});
    ASSERT_EQ(l.r.found[0].size(), 1u);
    EXPECT_TRUE(l.r.found[0][0].container);
    EXPECT_EQ(l.at(0), "<L a=\"x\"/>");
    EXPECT_TRUE(l.r.found[1][0].container);
    // A container reports no text even when it holds some, so its content cannot be taken for an
    // old value.
    EXPECT_EQ(l.r.found[1][0].text, "");
    // A container with an end tag ends just before that tag, whereas the self-closing one above
    // ends past its "/>".
    EXPECT_EQ(l.at(1), "<L>text");
    EXPECT_FALSE(l.r.found[2][0].container);  // present after all: an ordinary leaf
    EXPECT_TRUE(l.r.found[3].empty());
}

TEST(PatcherLocate, AFullParentTakesNoMoreKeys) {
    // Each distinct leaf adds two keys, a repeated name one: 4999 or 5000 keys before C closes.
    for (const int keys : {4999, 5000}) {
        std::string xml = "<R>\n<P>";
        // For 4999 this gives 2499 distinct names with 4998 keys, and the repeated K0 adds the odd
        // one; for 5000 it gives 2500 names and no repeat.
        const int pairs = keys / 2;
        for (int i = 0; i < pairs; ++i) xml += "<K" + std::to_string(i) + "/>";
        if (keys % 2) xml += "<K0/>";
        xml += "<C><X>1</X><Y>2</Y></C></P>\n</R>";
        const auto l = run(xml, {at_line(2, "P", "C/Y"), at_line(2, "P", "C[1]/X")});
        // With 4999 keys both leaves of C are still taken, although they carry the count past
        // 5000. The limit is thus tested before a child's leaves are taken over, not between them;
        // at 5000 neither gets in.
        EXPECT_EQ(l.r.found[0].size(), keys < 5000 ? 1u : 0u) << keys;
        EXPECT_EQ(l.r.found[1].size(), keys < 5000 ? 1u : 0u) << keys;
    }
}

TEST(PatcherLocate, ReportsTheDeclaredEncodingAndRefusesBrokenXml) {
    EXPECT_EQ(run("<?xml version=\"1.0\" encoding=\"iso-8859-2\"?><R/>", {}).r.encoding, "iso-8859-2");
    // Without a declared encoding the name is the lower-case default, which is also what the
    // formatted file above gives.
    EXPECT_EQ(run("<?xml version=\"1.0\"?><R/>", {}).r.encoding, "utf-8");
    EXPECT_TRUE(run("<R><A>1</A></R>", {}).r.found.empty());
    // A mismatched end tag fails the whole call, so no places from the part already read are
    // handed out.
    EXPECT_THROW(run("<R><A>1</R>", {at_line(1, "R", "A")}), velmora_saft::core::SaftError);
}

TEST(PatcherLocate, AnExceptionOfTheProgressHandlerStopsTheParseAndReachesTheCaller) {
    saft_test::TempDir dir("progress");
    saft_test::write_text(dir.path / "f.xml", ONE_PER_LINE);
    const P::SourceFile f(dir.path / "f.xml");
    std::vector<std::int64_t> seen;
    P::_locate(f, {}, [&](std::int64_t off, std::int64_t) { seen.push_back(off); });
    ASSERT_FALSE(seen.empty());
    // Progress never runs backwards; equal offsets in a row are allowed.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    int calls = 0;
    EXPECT_THROW(P::_locate(f, {}, [&](std::int64_t, std::int64_t) {
                     ++calls;
                     throw std::runtime_error("stop");
                 }),
                 std::runtime_error);
    // One call only: after the first exception the handler is not called again, and the exception
    // arrives with its own type instead of being turned into a parse error.
    EXPECT_EQ(calls, 1);
}

// Needs about 4.1 GiB in the temporary folder and a minute: run with SAFT_LARGE_TESTS=1.
TEST(PatcherLocate, OffsetsPastFourGibAreExact) {
    if (!std::getenv("SAFT_LARGE_TESTS")) GTEST_SKIP() << "SAFT_LARGE_TESTS not set";
    saft_test::TempDir dir("big");
    const auto path = dir.path / "big.xml";
    // 2^32 + 12345 = 4294979641 bytes of blanks, so an offset kept in 32 bits anywhere would wrap
    // and come out far too small.
    const std::int64_t pad = (std::int64_t{1} << 32) + 12345;
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        P::_write_all(fd, "<R>\n<L><A>1</A></L>\n");
        const std::string blanks(1 << 20, ' ');
        // Writes the blanks in pieces of 1 MiB to keep memory low: 4096 full pieces, then one of
        // 12345 bytes. The last step takes left below zero, which ends the loop.
        for (std::int64_t left = pad; left > 0; left -= static_cast<std::int64_t>(blanks.size()))
            P::_write_all(fd, std::string_view(blanks).substr(0, static_cast<std::size_t>(std::min<std::int64_t>(left, blanks.size()))));
        P::_write_all(fd, "\n<L><A>2</A></L>\n</R>\n");
        ::close(fd);
    }
    const P::SourceFile f(path);
    const auto r = P::_locate(f, {at_line(2, "L", "A"), at_line(4, "L", "A")});
    const std::int64_t expect = 3 + 1 + 16 + pad + 1 + 3;  // "<R>\n" "<L><A>1</A></L>\n" blanks "\n" "<L>"
    ASSERT_EQ(r.found[1].size(), 1u);
    EXPECT_EQ(r.found[1][0].start, expect);
    EXPECT_EQ(r.found[1][0].end, expect + 4);
    EXPECT_EQ(P::_content_span(f, r.found[1][0]).start, expect + 3);
    // The record before the blanks keeps its small offset: 4 bytes for "<R>" and its line end,
    // then 3 for "<L>".
    EXPECT_EQ(r.found[0][0].start, 7);
}

// ---------------------------------------------------------------- bytes

TEST(PatcherBytes, ContentSpansCoverExactlyTheValue) {
    // For an element with an end tag the span is only the text between the tags, and tag and open
    // stay unset. A self-closing element has no such place, so its span covers the whole element,
    // while tag and open give what is needed to write it as a pair.
    struct Case {
        const char* name;
        const char* path;
        std::string xml;  // the element alone, at offset 10 of the file
        std::int64_t start, end;
        std::optional<std::string> tag;
        std::string open;
    };
    const std::vector<Case> cases{
        {"value", "Amount", "<Amount>12.50</Amount>", 18, 23, std::nullopt, ""},
        {"empty pair", "Amount", "<Amount></Amount>", 18, 18, std::nullopt, ""},
        {"self-closing", "Amount", "<Amount/>", 10, 19, "Amount", "<Amount>"},
        {"attributes and a blank", "Amount", "<p:Amount c=\"RON\" />", 10, 30, "p:Amount", "<p:Amount c=\"RON\" >"},
        {"quoted >", "A", "<A x='>\"'>v</A>", 20, 21, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        saft_test::TempDir dir("span");
        const std::string xml = "<R>       " + c.xml + "</R>";
        saft_test::write_text(dir.path / "f.xml", xml);
        const P::SourceFile f(dir.path / "f.xml");
        // One case uses a p: prefix that is never declared and is still found, so the prefix is
        // cut off by name and not resolved as a namespace.
        const auto r = P::_locate(f, {Probe{0, "R", 0, c.path, false}});
        ASSERT_EQ(r.found[0].size(), 1u) << c.name;
        const P::Span s = P::_content_span(f, r.found[0][0]);
        EXPECT_EQ(s.start, c.start) << c.name;
        EXPECT_EQ(s.end, c.end) << c.name;
        EXPECT_EQ(s.tag, c.tag) << c.name;
        // The opening tag is the original without its slash, so attributes and even the blank
        // before the slash survive.
        EXPECT_EQ(s.open, c.open) << c.name;
    }
}

TEST(PatcherBytes, AStartTagIsReadToItsEndHoweverLongAndOnlyAStartTagIsLocated) {
    saft_test::TempDir dir("long");
    const std::string ok = "<A x=\"" + std::string(4080, 'v') + "\"/>";  // 4089 bytes
    // The start tag is 6 + 10000 + 2 = 10008 bytes long, so the value "1" lies at s + 10008 and
    // ends at s + 10009.
    const std::string longer = "<A x=\"" + std::string(10000, 'v') + "\">1</A>";
    // Two elements side by side are not a valid document, which does no harm here: the places are
    // made by hand and the file is never parsed.
    saft_test::write_text(dir.path / "f.xml", ok + longer);
    const P::SourceFile f(dir.path / "f.xml");
    EXPECT_EQ(P::_content_span(f, {0, static_cast<std::int64_t>(ok.size()), "", 1, false}).end,
              static_cast<std::int64_t>(ok.size()));
    const auto s = static_cast<std::int64_t>(ok.size());
    const P::Span span = P::_content_span(f, {s, s + 10009, "1", 1, false});
    EXPECT_EQ(span.start, s + 10008);
    EXPECT_EQ(span.end, s + 10009);
    try {
        // The offset falls among the v characters and not on a "<". A place that does not begin
        // with a start tag must be refused, otherwise a replacement could be written into the
        // middle of a value.
        P::_content_span(f, {s + 10, s + 10009, "1", 1, false});  // inside the attribute
        FAIL();
    } catch (const velmora_saft::core::SaftError& e) {
        EXPECT_STREQ(e.what(), "Element de nelocalizat");
    }
}

TEST(PatcherBytes, TheCopyIsExactAndAShortSourceIsAnError) {
    saft_test::TempDir dir("copy");
    std::string data;  // more than two blocks
    // The 26-letter cycle makes a shifted or repeated stretch visible, unless the shift is a
    // multiple of 26.
    for (std::size_t i = 0; i < P::CHUNK * 2 + 300007; ++i) data += static_cast<char>('a' + i % 26);
    saft_test::write_text(dir.path / "in", data);
    const P::SourceFile in(dir.path / "in");
    // The range is half open: from a up to but not including b, and without b up to the end of the
    // file. So (5, 5) copies nothing and (3, 1000) copies 997 bytes.
    auto copy = [&](std::int64_t a, std::optional<std::int64_t> b) {
        const auto out = dir.path / "out";
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        P::_copy(in, fd, a, b);
        ::close(fd);
        return slurp(out);
    };
    EXPECT_EQ(copy(5, 5), "");
    EXPECT_EQ(copy(0, std::nullopt), data);
    EXPECT_EQ(copy(3, 1000), data.substr(3, 997));
    // Asking for a single byte past the end must throw; a silently shorter copy would pass for a
    // complete one.
    EXPECT_THROW(copy(0, static_cast<std::int64_t>(data.size()) + 1), velmora_saft::core::SaftError);
}

TEST(PatcherBytes, ATemporaryFileIsCreatedAfreshAndRemovedUnlessCommitted) {
    namespace T = velmora_saft::core::temp_file;
    saft_test::TempDir dir("tmp");
    const auto dst = dir.path / "copy.xml";
    const auto victim = dir.path / "victim.txt";
    saft_test::write_text(victim, "keep");
    std::filesystem::path first;
    {
        P::TempFile t(dst);
        // The path is kept outside the block because the object is gone when its removal is
        // checked.
        first = t.path();
        EXPECT_TRUE(T::is_temp_of(t.path(), dst)) << t.path();
        EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(t.path())));
        P::_write_all(t.fd(), "new");
    }
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_FALSE(std::filesystem::exists(first));
    // The destination does not appear until commit, so an abandoned write leaves no half-finished
    // file under the final name.
    EXPECT_FALSE(std::filesystem::exists(dst));
    P::TempFile t(dst);
    P::TempFile other(dst);
    EXPECT_NE(t.path(), other.path());  // two writers never share a temporary file
    P::_write_all(t.fd(), "done");
    t.commit();
    EXPECT_EQ(slurp(dst), "done");
    // After commit the content is found only under the final name; the temporary one is gone, even
    // though t is still alive.
    EXPECT_FALSE(std::filesystem::exists(t.path()));
}

// ---------------------------------------------------------------- same-line records

// A declaration written on one single line, analysed into a project of its own.
struct OneLine {
    // Declared first and therefore destroyed last: the project closes its database before the
    // folder holding it goes away.
    saft_test::TempDir dir{"identify"};
    std::filesystem::path file;
    std::string xml;
    std::unique_ptr<velmora_saft::core::store::Project> p;
    explicit OneLine(std::string text, bool one_line = true) : xml(std::move(text)) {
        if (one_line) std::erase(xml, '\n');
        file = dir.path / "d.xml";
        saft_test::write_text(file, xml);
        velmora_saft::core::store::BuildOptions o;
        o.db_path = dir.path / "p.duckdb";
        o.reuse = false;
        p = velmora_saft::core::store::Project::build({file}, o);
    }
    // Builds an edit with the line the database stored for that row and the tag that belongs to
    // its table. The table must be one that record_tag knows, as its result is used unchecked;
    // section totals are therefore built by hand.
    Edit edit(const std::string& table, std::int64_t row, const std::string& path, std::optional<std::string> old = {}) {
        const auto line = p->scalar("SELECT _line FROM " + table + " WHERE _row = ?", {row}).as_int();
        Edit e{table, row, path, std::move(old), "X"};
        e.anchor_line = line;
        e.anchor_tag = std::string(*velmora_saft::editor::model::record_tag(table));
        e.path = path;
        return e;
    }
};

TEST(PatcherIdentify, RecordsAloneOnTheirLineNeedNoSignature) {
    OneLine d(saft_test::d406_xml({}), false);
    Edit none{"section_totals", 0, "GeneralLedgerEntries/TotalDebit", "0.00", "1.00"};
    EXPECT_TRUE(P::_identify(*d.p, 0, {}).empty());
    // Neither edit needs a signature: the total has no record line to share, and the customer is
    // alone on its line in the formatted file.
    EXPECT_TRUE(P::_identify(*d.p, 0, {none, d.edit("customers", 1, "CustomerID")}).empty());
    // The two lines of a transaction share their line and differ: each is the first of its kind.
    const auto sig = P::_identify(*d.p, 0, {d.edit("gl_entries", 2, "AccountID")});
    ASSERT_EQ(sig.size(), 1u);
    EXPECT_EQ(sig.at(0).ordinal, 1);
}

TEST(PatcherIdentify, IdenticalRecordsOnOneLineAreToldApartByOrdinal) {
    saft_test::D406Spec spec;
    spec.gl_transactions = 3;
    OneLine d(saft_test::d406_xml(spec));
    // Rows 5, 1 and 3 are the debit lines of the third, first and second transaction, with two
    // lines each. The mixed order shows that ordinals follow the file while the keys 0, 1, 2
    // follow the list of edits.
    const std::vector<Edit> edits{d.edit("gl_entries", 5, "DebitAmount/Amount", "119.00"),
                                  d.edit("gl_entries", 1, "DebitAmount/Amount", "119.00"),
                                  d.edit("gl_entries", 3, "DebitAmount/Amount", "119.00")};
    const auto sig = P::_identify(*d.p, 0, edits);
    ASSERT_EQ(sig.size(), 3u);
    EXPECT_EQ(sig.at(0).ordinal, 3);
    EXPECT_EQ(sig.at(1).ordinal, 1);
    EXPECT_EQ(sig.at(2).ordinal, 2);
    // The records are equal in their fields, RecordID included since it starts at 1 again in each
    // transaction, so the ordinal is all that separates them.
    EXPECT_EQ(sig.at(0).fields, sig.at(1).fields);
    const std::vector<P::SigField> head{{"RecordID", "1", "TEXT"}, {"AccountID", "4111", "TEXT"}};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), sig.at(0).fields.begin()));
    const auto amount = std::find_if(sig.at(0).fields.begin(), sig.at(0).fields.end(),
                                     [](const P::SigField& f) { return f.path == "DebitAmount/Amount"; });
    ASSERT_NE(amount, sig.at(0).fields.end());
    EXPECT_EQ(amount->value, "119.00");
    EXPECT_EQ(amount->kind, "MONEY");

    // The locator then finds each in its own transaction.
    std::vector<Probe> probes;
    // The probes must stay in the order of the edits, because each signature is looked up by that
    // index.
    for (const Edit& e : edits) probes.push_back(P::probe_of(e));
    const P::SourceFile f(d.file);
    const auto r = P::_locate(f, probes, {}, sig);
    std::vector<std::int64_t> amounts;
    // Collects the offsets in file order, so amounts[0] belongs to the first transaction and
    // amounts[2] to the third, the one meant by the first edit.
    for (std::size_t at = d.xml.find("<Amount>119.00"); at != std::string::npos; at = d.xml.find("<Amount>119.00", at + 1))
        amounts.push_back(static_cast<std::int64_t>(at));
    ASSERT_EQ(amounts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(r.found[i].size(), 1u) << i;
    EXPECT_EQ(r.found[0][0].start, amounts[2]);
    EXPECT_EQ(r.found[1][0].start, amounts[0]);
    EXPECT_EQ(r.found[2][0].start, amounts[1]);
}

TEST(PatcherIdentify, IssuedInvoicesComeBeforeReceivedOnes) {
    std::string xml = saft_test::d406_xml({});
    // 16 is the length of "</SalesInvoices>", so the purchases go directly behind the closed sales
    // section.
    xml.insert(xml.find("</SalesInvoices>") + 16, saft_test::purchases_like_sales(xml));
    OneLine d(xml);
    // The purchase is asked for first, yet gets ordinal 2: the count runs on across both tables in
    // file order, and the equal sales line comes before it.
    const auto sig = P::_identify(*d.p, 0, {d.edit("purchase_invoices", 1, "Quantity"), d.edit("sales_invoices", 1, "Quantity")});
    ASSERT_EQ(sig.size(), 2u);
    EXPECT_EQ(sig.at(0).ordinal, 2);
    EXPECT_EQ(sig.at(1).ordinal, 1);
    EXPECT_EQ(sig.at(0).fields, sig.at(1).fields);
}

TEST(PatcherIdentify, ARecordWithoutAFieldIsNotMistakenForOneThatHasIt) {
    // Two first lines alike but for the CustomerID that only the first holds.
    saft_test::D406Spec spec;
    spec.gl_transactions = 2;
    std::string xml = saft_test::d406_xml(spec);
    const auto at = xml.find("<Description>D</Description>");
    xml.insert(at, "<CustomerID>C1</CustomerID>");
    OneLine d(xml);
    // Row 3 is the first line of the second transaction, the one without the CustomerID.
    const std::vector<Edit> edits{d.edit("gl_entries", 3, "AccountID", "4111")};
    const auto sig = P::_identify(*d.p, 0, edits);
    ASSERT_EQ(sig.size(), 1u);
    EXPECT_EQ(sig.at(0).ordinal, 1);
    const auto cust = std::find_if(sig.at(0).fields.begin(), sig.at(0).fields.end(),
                                   [](const P::SigField& f) { return f.path == "CustomerID"; });
    ASSERT_NE(cust, sig.at(0).fields.end());
    // The absence is written into the signature as a field without a value. If it were left out,
    // the first line would match as well, and ordinal 1 would put the correction there.
    EXPECT_EQ(cust->value, std::nullopt);
    const P::SourceFile f(d.file);
    const auto r = P::_locate(f, {P::probe_of(edits[0])}, {}, sig);
    ASSERT_EQ(r.found[0].size(), 1u);
    // The search begins at the first TransactionLine, so an equal AccountID earlier in the file is
    // not counted, and then steps past the first hit to the second.
    const auto second = d.xml.find("<AccountID>4111", d.xml.find("<AccountID>4111", d.xml.find("<TransactionLine>")) + 1);
    EXPECT_EQ(r.found[0][0].start, static_cast<std::int64_t>(second));
}

// ---------------------------------------------------------------- change log

TEST(PatcherLog, TheLogBytesAreExactlyTheAgreedFormat) {
    Edit line{"gl_entries", 3, "DebitAmount", "100.00", "150.00"};
    line.anchor_line = 42;
    // A separator, quotes and a line end in one note: the field is quoted, inner quotes are
    // doubled, and the line end stays a bare "\n" while records end in "\r\n".
    line.note = "a;b \"c\"\nd";
    // No old value means the field was not in the file; the log says so in words, to keep it apart
    // from a value that was empty.
    Edit added{"customers", 1, "City", std::nullopt, "Brașov"};
    added.anchor_line = 7;
    // No anchor line is set, so the line column of the total stays empty instead of showing a
    // zero.
    Edit total{"section_totals", 0, "GeneralLedgerEntries/TotalDebit", "1000.00", "1050.00"};
    total.source = "totals";
    total.note = std::string(P::TOTALS_NOTE);
    // Only the file name of the source goes into the log, not its folder. The time is passed in,
    // which keeps the bytes repeatable.
    const std::string got = P::_log_bytes({line, added, total}, "/x/y/D406 ian.xml", "2025-02-03 04:05");
    const std::string want =
        "\xEF\xBB\xBF"
        "Data;Fișier original;Secțiune;Linia în XML;Câmp;Valoare veche;Valoare nouă;Sursa;Observații\r\n"
        "2025-02-03 04:05;D406 ian.xml;gl_entries;42;DebitAmount;100.00;150.00;manual;\"a;b \"\"c\"\"\nd\"\r\n"
        "2025-02-03 04:05;D406 ian.xml;customers;7;City;(lipsea — adăugat);Brașov;manual;\r\n"
        "2025-02-03 04:05;D406 ian.xml;section_totals;;GeneralLedgerEntries/TotalDebit;1000.00;1050.00;totals;"
        "Recalculat din liniile registrului jurnal\r\n";
    EXPECT_EQ(got, want);
}

// Values from the file that a spreadsheet would run as formulas are written as text; numbers stay
// numbers. The separators and quoting stay as they are.
TEST(PatcherLog, FormulasAreWrittenAsText) {
    struct Case {
        std::string value, written;
    } cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"+40 721 000 000", "'+40 721 000 000"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"=1;2", "\"'=1;2\""},
        {"\tx", "'\tx"},
        {"-5.00", "-5.00"},
        {"+12,5", "+12,5"},
        {"-", "'-"},
        {"5-3", "5-3"},
        {"a=b", "a=b"},
    };
    for (const auto& c : cases) {
        // The value is used as old value, new value and note at once, because each of these three
        // columns can carry such text.
        Edit e{"gl_entries", 1, "Description", c.value, c.value};
        e.note = c.value;
        const std::string got = P::_log_bytes({e}, "/x/s.xml", "2025-02-03 04:05");
        // Cuts the header at the first "\r\n". The comparison then runs to the end of the output,
        // so a surplus record would fail as well.
        const std::string record = got.substr(got.find("\r\n") + 2);
        EXPECT_EQ(record, "2025-02-03 04:05;s.xml;gl_entries;;Description;" + c.written + ";" + c.written +
                              ";manual;" + c.written + "\r\n")
            << c.value;
    }
}

TEST(PatcherLog, TheLogLiesBesideTheCopyAndReplacesAnOldOne) {
    EXPECT_EQ(P::log_path("/a/b/c.xml"), std::filesystem::path("/a/b/c_jurnal_corecturi.csv"));
    // Only the last extension is dropped, so c.d.xml and c.xml get logs of different names.
    EXPECT_EQ(P::log_path("/a/b/c.d.xml"), std::filesystem::path("/a/b/c.d_jurnal_corecturi.csv"));
    saft_test::TempDir dir("log");
    saft_test::write_text(dir.path / "c_jurnal_corecturi.csv", "old content that is longer");
    const auto p = P::write_log(dir.path / "c.xml", {}, "/src/s.xml");
    EXPECT_EQ(p, dir.path / "c_jurnal_corecturi.csv");
    const std::string bytes = slurp(p);
    // The literal is split on purpose: D and a are hex digits, and written in one piece they would
    // be read as part of the last escape.
    EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF" "Data;"));
    // With no edits the log is the header line alone. One line end also shows that nothing of the
    // longer old file is left behind it.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1);
}

}  // namespace
