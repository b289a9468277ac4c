// The XML line viewer: the line reader on every line-end style and at block edges, the dialog's
// title, gutter and highlight, and the grid action's boxes.
#include <fstream>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <QDialogButtonBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <gtest/gtest.h>

#include "d406_fixture.h"
#include "ui_support.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/ui/fragment.h"
#include "velmora_saft/ui/xml_viewer.h"

namespace {

using namespace velmora_saft;
using core::Value;
namespace P = ui::pages;
namespace fs = std::filesystem;

// Lines "<l n="1">…</l>" with the given line end; n lines.
std::string numbered(int n, const std::string& eol) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "<l n=\"" + std::to_string(i) + "\"/>" + eol;
    return s;
}
std::string l(int i) { return "<l n=\"" + std::to_string(i) + "\"/>"; }

class XmlLines : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& content) {
        const fs::path p = dir_.path / name;
        saft_test::write_text(p, content);
        return p;
    }
    saft_test::TempDir dir_{"xml-lines"};
};

TEST_F(XmlLines, WindowsAroundTheLine) {
    const fs::path f200 = write("200.xml", numbered(200, "\r\n"));
    const fs::path f50 = write("50.xml", numbered(50, "\n"));
    const fs::path f10 = write("10.xml", numbered(10, "\n"));
    const struct {
        fs::path file;
        std::int64_t line;
        std::int64_t start;
        std::size_t count;
    } cases[] = {
        {f200, 1, 1, 41}, {f200, 7, 1, 47}, {f200, 100, 94, 47}, {f200, 200, 194, 7},
        {f50, 45, 39, 12}, {f10, 30, 24, 0}, {f10, 10, 4, 7},
    };
    for (const auto& c : cases) {
        const auto w = P::read_xml_lines(c.file, c.line);
        EXPECT_EQ(w.start, c.start) << c.file << ' ' << c.line;
        ASSERT_EQ(w.lines.size(), c.count) << c.file << ' ' << c.line;
        for (std::size_t i = 0; i < w.lines.size(); ++i)
            EXPECT_EQ(w.lines[i], l(static_cast<int>(c.start + static_cast<std::int64_t>(i))));
    }
}

TEST_F(XmlLines, LineEndsTabsAndBadBytes) {
    // LF, CR LF, a lone CR (no line end for the reader: shown as a blank), an empty line, a tab, a
    // byte that is not UTF-8, no end on the last line.
    const fs::path f = write("mixed.xml", "a\nb\r\nc\rd\r\n\r\n\tx\ty\n\xC3\xA9\xFF\xC3z\nlast");
    const auto w = P::read_xml_lines(f, 1, 0, 100);
    const std::vector<std::string> want = {"a", "b", "c d", "", "  x  y", "é\xEF\xBF\xBD\xEF\xBF\xBDz", "last"};
    EXPECT_EQ(w.lines, want);
    // A file ending with a line end has no empty line after it; a CR at the very end is one end.
    EXPECT_EQ(P::read_xml_lines(write("e1.xml", "a\r\n"), 1, 0, 9).lines, std::vector<std::string>{"a"});
    EXPECT_EQ(P::read_xml_lines(write("e2.xml", "a\r"), 1, 0, 9).lines, std::vector<std::string>{"a"});
    EXPECT_TRUE(P::read_xml_lines(write("e3.xml", ""), 1).lines.empty());
}

TEST_F(XmlLines, CountsAcrossBlockEdges) {
    // Line ends placed on both sides of the 1 MiB block edge: a CR LF split by it counts once.
    const std::size_t B = P::READ_BLOCK;
    for (const std::size_t cr_at : {B - 1, B - 2, B, B + 1}) {
        std::string s(2 * B + 100, 'x');
        s[100] = '\n';          // line 1 ends
        s[cr_at] = '\r';        // line 2 ends (CR LF)
        s[cr_at + 1] = '\n';
        s[2 * B] = '\r';        // a lone CR: no line end, as for the reader
        s += "\nshort\n";       // line 3 ends, line 4 "short"
        const fs::path f = write("edge.xml", s);
        const auto w = P::read_xml_lines(f, 4, 0, 0);
        EXPECT_EQ(w.start, 4);
        EXPECT_EQ(w.lines, std::vector<std::string>{"short"}) << cr_at;
        EXPECT_TRUE(P::read_xml_lines(f, 5, 0, 0).lines.empty()) << cr_at;
    }
    // Many short lines over several blocks: whole blocks are counted, not scanned line by line.
    const fs::path many = write("many.xml", numbered(300000, "\r\n"));
    const auto w = P::read_xml_lines(many, 299990, 6, 40);
    EXPECT_EQ(w.start, 299984);
    ASSERT_EQ(w.lines.size(), 17u);
    EXPECT_EQ(w.lines.front(), l(299984));
    EXPECT_EQ(w.lines.back(), l(300000));
}

// Random line ends over several blocks against a plain splitter: whole blocks are only counted,
// so every way a CR LF can fall across a counting step or a block edge must count once.
TEST_F(XmlLines, RandomLineEndsAgreeWithAPlainSplitter) {
    std::mt19937 rng(7);
    const char alphabet[] = {'a', 'b', '\r', '\n', '\r', '\n', 'c', 'd', 'e', 'f', 'g', 'h'};
    for (int round = 0; round < 3; ++round) {
        std::string s(P::READ_BLOCK * 2 + 777 * static_cast<std::size_t>(round), 'x');
        // Dense line ends in places, long runs elsewhere.
        for (std::size_t i = 0; i < s.size(); ++i)
            if ((i / 4096) % 3 != 2) s[i] = alphabet[rng() % (round == 0 ? 6 : 12)];
        // Only LF ends a line; the CR of a CR LF goes with it, any other CR shows as a blank.
        std::vector<std::string> want;
        std::string cur;
        auto done = [&] {
            if (!cur.empty() && cur.back() == '\r') cur.pop_back();
            std::replace(cur.begin(), cur.end(), '\r', ' ');
            want.push_back(cur);
            cur.clear();
        };
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\n') done();
            else cur += s[i];
        }
        if (!cur.empty()) done();
        const fs::path f = write("random.xml", s);
        for (const std::int64_t line : {std::int64_t{1}, std::int64_t{1000}, static_cast<std::int64_t>(want.size()) / 2,
                                        static_cast<std::int64_t>(want.size()) - 3, static_cast<std::int64_t>(want.size())}) {
            const auto w = P::read_xml_lines(f, line, 2, 2);
            ASSERT_EQ(w.start, std::max<std::int64_t>(1, line - 2));
            for (std::size_t i = 0; i < w.lines.size(); ++i)
                ASSERT_EQ(w.lines[i], want.at(static_cast<std::size_t>(w.start - 1) + i)) << round << ' ' << line;
            EXPECT_EQ(w.lines.size(), static_cast<std::size_t>(std::min<std::int64_t>(line + 2, want.size()) - w.start + 1));
        }
    }
}

TEST_F(XmlLines, AnOverlongLineIsCutWhileTheNextLinesStillCount) {
    std::string big;
    for (int i = 0; i < 600000; ++i) big += "ă\t";  // 1.2 M characters, 1.8 MB: spans blocks
    const fs::path f = write("long.xml", "first\n" + big + "\nthird\n");
    const auto w = P::read_xml_lines(f, 2, 1, 1);
    ASSERT_EQ(w.lines.size(), 3u);
    EXPECT_EQ(w.lines[0], "first");
    EXPECT_EQ(core::text::length(w.lines[1]), 15001u) << "10 000 characters, tabs as two blanks, then …";
    EXPECT_EQ(w.lines[1].substr(0, 6), "ă  ă");
    EXPECT_EQ(w.lines[1].substr(w.lines[1].size() - 3), "…");
    EXPECT_EQ(w.lines[2], "third");
    // Exactly 10 000 characters is not cut.
    const fs::path g = write("exact.xml", std::string(P::MAX_LINE_CHARS, 'y'));
    EXPECT_EQ(P::read_xml_lines(g, 1).lines.at(0), std::string(P::MAX_LINE_CHARS, 'y'));
}

// A file written on one line: the target line is shown from a little before the record's start
// tag, with "…" on both sides; without a tag, or with the tag near the start, as before.
TEST_F(XmlLines, AOneLineFileShowsWhereTheRecordStarts) {
    std::string one = "<?xml version=\"1.0\"?><AuditFile>";
    while (one.size() < 3'000'000) one += "<Customer><Name>Client ăâ</Name></Customer>";
    const std::size_t at = one.size();
    one += "<n1:Line><n1:RecordID>R-777</n1:RecordID></n1:Line>";
    for (int i = 0; i < 20000; ++i) one += "<Customer><Name>Altul</Name></Customer>";
    one += "</AuditFile>";
    const fs::path f = write("one.xml", one);

    const auto w = P::read_xml_lines(f, 1, 6, 40, "Line");
    ASSERT_EQ(w.lines.size(), 1u);
    const std::string& shown = w.lines[0];
    EXPECT_TRUE(shown.starts_with("…")) << shown.substr(0, 80);
    EXPECT_TRUE(shown.ends_with("…"));
    const std::size_t tag = shown.find("<n1:Line><n1:RecordID>R-777");
    ASSERT_NE(tag, std::string::npos);
    EXPECT_EQ(core::text::length(std::string_view(shown).substr(0, tag)), 1 + P::RECORD_CONTEXT_CHARS);
    EXPECT_EQ(core::text::length(shown), P::MAX_LINE_CHARS + 2);
    (void)at;

    EXPECT_TRUE(P::read_xml_lines(f, 1).lines.at(0).starts_with("<?xml")) << "no tag: the line's start";
    EXPECT_TRUE(P::read_xml_lines(f, 1, 6, 40, "Customer").lines.at(0).starts_with("<?xml")) << "near the start";
    EXPECT_TRUE(P::read_xml_lines(f, 1, 6, 40, "Nowhere").lines.at(0).starts_with("<?xml")) << "not on the line";

    P::XmlDialog d(f, 1, nullptr, "Line");
    saft_test::save_shot(d, "XmlDialog_oneline", 980, 620);
}

// "<Customer>" written inside a comment, a CDATA section, a processing instruction or the doctype
// is no start tag for the reader, so the viewer must not count it either: the row's own record is
// shown, never the one before it or the decoy. Decoys stand before customer 10 and the flagged one.
TEST_F(XmlLines, TheRecordCountSkipsCommentsCdataAndInstructions) {
    const struct {
        const char* what;
        std::string head;   // after the XML declaration
        std::string decoy;  // before customers 10 and `flag`
        int flag;
        std::size_t edge;   // where in the decoy before `flag` a block ends (npos: anywhere)
    } cases[] = {
        {"comment", "", "<!-- <Customer><CustomerID>X</CustomerID></Customer> -->", 250, std::string::npos},
        {"comment with -> and -", "", "<!-- a->b - <Customer>-->", 250, std::string::npos},
        {"CDATA", "", "<Note><![CDATA[<Customer> ]] > ]]></Note>", 250, std::string::npos},
        {"processing instruction", "", "<?nota a?b > <Customer> ?>", 250, std::string::npos},
        {"doctype", "<!DOCTYPE AuditFile [<!ENTITY e \"<Customer>\"><!-- <Customer> --><?p <Customer>?>]>", "", 250,
         std::string::npos},
        {"all of them", "<!DOCTYPE AuditFile [<!-- <Customer> -->]>",
         "<!-- <Customer> --><Note><![CDATA[<Customer>]]></Note><?p <Customer>?>", 250, std::string::npos},
        // Blocks of 1 MiB: the scan's state goes over the block's end with the decoy.
        {"comment over a block end", "", "<!-- <Customer> -->", 19000, 3},
        {"CDATA over a block end", "", "<Note><![CDATA[<Customer>]]></Note>", 19000, 14},
        {"instruction over a block end", "", "<?p <Customer>?>", 19000, 15},
        {"a name over a block end", "", "<!-- x -->", 19000, 15},
    };
    auto customer = [](int i) { return "<Customer><CustomerID>K" + std::to_string(i) + "</CustomerID></Customer>"; };
    for (const auto& c : cases) {
        std::string one = "<?xml version=\"1.0\"?>" + c.head + "<AuditFile><MasterFiles><Customers>";
        for (int i = 1; i <= c.flag + 100; ++i) {
            if (i == 10) one += c.decoy;
            if (i == c.flag) {
                if (c.edge != std::string::npos) {
                    ASSERT_LT(one.size() + c.edge, P::READ_BLOCK) << c.what;
                    one.append(P::READ_BLOCK - c.edge - one.size(), ' ');
                }
                one += c.decoy;
            }
            one += customer(i);
        }
        one += "</Customers></MasterFiles></AuditFile>";
        const fs::path f = write("decoys.xml", one);
        const auto w = P::read_xml_lines(f, 1, 6, 40, "Customer", c.flag);
        EXPECT_FALSE(w.record_missing) << c.what;
        ASSERT_EQ(w.lines.size(), 1u) << c.what;
        const std::string& shown = w.lines[0];
        const std::string_view record = std::string_view(shown).substr(core::text::cut(shown, 1 + P::RECORD_CONTEXT_CHARS).size());
        EXPECT_TRUE(record.starts_with(customer(c.flag))) << c.what << ": " << record.substr(0, 60);
    }
}

TEST_F(XmlLines, AFileThatCannotBeReadRaises) {
    EXPECT_THROW(P::read_xml_lines(dir_.path / "nu-exista.xml", 1), std::system_error);
    fs::create_directories(dir_.path / "folder.xml");
    EXPECT_THROW(P::read_xml_lines(dir_.path / "folder.xml", 1), std::system_error);
}

// ---- dialog ---------------------------------------------------------------------------------

QPlainTextEdit* view_of(QDialog& d) { return d.findChild<QPlainTextEdit*>(); }

TEST_F(XmlLines, DialogShowsTheGutterAndMarksTheTargetLine) {
    const fs::path f = write("decl, 2025.xml", numbered(200, "\r\n"));
    P::XmlDialog d(f, 100);
    EXPECT_EQ(d.windowTitle(), "decl, 2025.xml — linia 100");
    EXPECT_EQ(d.size(), QSize(980, 620));
    auto* info = d.findChild<QLabel*>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->text(), QString::fromStdString("Fișier: " + f.string()));
    EXPECT_EQ(info->objectName(), "muted");

    QPlainTextEdit* v = view_of(d);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isReadOnly());
    EXPECT_EQ(v->lineWrapMode(), QPlainTextEdit::NoWrap);
    const QStringList lines = v->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 47);
    EXPECT_EQ(lines.front(), " 94  " + QString::fromStdString(l(94)));
    EXPECT_EQ(lines.back(), "140  " + QString::fromStdString(l(140)));
    EXPECT_FALSE(v->toPlainText().contains('\r'));

    const auto marks = v->extraSelections();
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].cursor.blockNumber(), 6);
    EXPECT_FALSE(marks[0].cursor.hasSelection());
    EXPECT_EQ(saft_test::hex(marks[0].format.background().color()), "#FFF1C9");
    EXPECT_TRUE(marks[0].format.property(QTextFormat::FullWidthSelection).toBool());
    EXPECT_EQ(v->textCursor().blockNumber(), 6);

    auto* box = d.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons()[0]->text(), "Închide");

    // Pixel check: the marked line is pale yellow at the far edge of the view. Shown and laid out
    // first, as exec would, so the scroll bars match the text.
    d.resize(980, 620);
    d.show();
    QCoreApplication::processEvents();
    const QImage shot = saft_test::save_shot(d, "XmlDialog", 980, 620);
    const QRect r = v->cursorRect(v->textCursor());
    const QPoint at = v->viewport()->mapTo(&d, QPoint(v->viewport()->width() - 4, r.center().y()));
    EXPECT_EQ(saft_test::hex(shot.pixelColor(at)), "#FFF1C9");
}

TEST_F(XmlLines, DialogGutterWidthAndTitleGrouping) {
    const fs::path nine = write("nine.xml", numbered(9, "\n"));
    P::XmlDialog d(nine, 1);
    EXPECT_EQ(view_of(d)->toPlainText().split('\n').front(), " 1  " + QString::fromStdString(l(1)));
    EXPECT_EQ(view_of(d)->extraSelections().size(), 1);

    const fs::path ten = write("ten.xml", numbered(10, "\n"));
    P::XmlDialog past(ten, 30);
    EXPECT_TRUE(view_of(past)->toPlainText().isEmpty());
    EXPECT_TRUE(view_of(past)->extraSelections().isEmpty());
    EXPECT_EQ(P::_xml_text(P::LineWindow{{}, 24}), "");

    EXPECT_EQ(P::_xml_title("/a/decl.xml", 1234567), "decl.xml — linia 1.234.567");
    EXPECT_EQ(P::_xml_title("/a/decl.xml", 12345), "decl.xml — linia 12.345");
    EXPECT_EQ(P::_xml_title("/a/decl.xml", 999), "decl.xml — linia 999");
}

// ---- the grid action ------------------------------------------------------------------------

struct Box {
    P::BoxKind kind;
    QString title;
    QString text;
};

class OpenXmlAt : public XmlLines {
protected:
    void SetUp() override {
        a_ = write("a.xml", numbered(60, "\n"));
        b_ = write("b.xml", numbered(60, "\r\n"));
        p_ = std::make_unique<core::store::Project>(dir_.path / "p.duckdb");
        p_->meta().files = {a_.string(), b_.string()};
        p_->con.execute("INSERT INTO gl_entries (_row, _file, _line) VALUES (1, 0, 10), (2, 1, 20), (3, 5, 30)");
        P::seams().box = [this](P::BoxKind k, QWidget*, const QString& t, const QString& x) {
            boxes_.push_back({k, t, x});
            return QMessageBox::Ok;
        };
        P::seams().exec = [this](QDialog& d) {
            titles_.push_back(d.windowTitle());
            cursor_during_exec_ = waiting();
            return 0;
        };
    }
    void TearDown() override { P::seams() = {}; }

    bool waiting() const { return parent_.cursor().shape() == Qt::WaitCursor; }
    void open(const P::Record& rec) { P::open_xml_at(&parent_, *p_, rec); }

    fs::path a_, b_;
    std::unique_ptr<core::store::Project> p_;
    QWidget parent_;
    std::vector<Box> boxes_;
    QStringList titles_;
    bool cursor_during_exec_ = true;
};

TEST_F(OpenXmlAt, OpensTheRowsFileAtItsLine) {
    open({{"_table", Value("gl_entries")}, {"_row", Value(2)}, {"_line", Value(20)}});
    open({{"_table", Value("gl_entries")}, {"_row", Value(core::Decimal{20, 1})}, {"_line", Value(20.0)}});
    open({{"_row", Value(2)}, {"_line", Value(7)}});                                   // no table: first file
    open({{"_table", Value("_xml_checks")}, {"_row", Value(2)}, {"_line", Value(8)}});  // not a data table
    open({{"_table", Value("gl_entries")}, {"_row", Value(99)}, {"_line", Value(9)}});  // no such row
    open({{"_table", Value("gl_entries")}, {"_line", Value(11)}});                      // no row id
    EXPECT_EQ(titles_, (QStringList{"b.xml — linia 20", "b.xml — linia 20", "a.xml — linia 7", "a.xml — linia 8",
                                    "a.xml — linia 9", "a.xml — linia 11"}));
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(cursor_during_exec_) << "the wait cursor is only for reading";
    EXPECT_FALSE(waiting());
}

TEST_F(OpenXmlAt, BoxesInsteadOfADialog) {
    open({{"_table", Value("gl_entries")}, {"_row", Value(1)}});
    open({{"_table", Value("gl_entries")}, {"_row", Value(1)}, {"_line", Value(0)}});
    // A file index past the list: the file is gone, another file must not be shown instead.
    open({{"_table", Value("gl_entries")}, {"_row", Value(3)}, {"_line", Value(30)}});
    fs::remove(b_);
    open({{"_table", Value("gl_entries")}, {"_row", Value(2)}, {"_line", Value(20)}});
    EXPECT_TRUE(titles_.isEmpty());
    ASSERT_EQ(boxes_.size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_EQ(boxes_[i].kind, P::BoxKind::Information);
        EXPECT_EQ(boxes_[i].title, "Linia din XML");
        EXPECT_EQ(boxes_[i].text, "Această constatare este un total pe tot fișierul și nu are o linie anume.");
    }
    EXPECT_EQ(boxes_[2].kind, P::BoxKind::Warning);
    EXPECT_TRUE(boxes_[2].text.startsWith("Fișierul original nu mai există:\n"));
    EXPECT_EQ(boxes_[3].kind, P::BoxKind::Warning);
    EXPECT_EQ(boxes_[3].title, "Linia din XML");
    EXPECT_EQ(boxes_[3].text, QString::fromStdString("Fișierul original nu mai există:\n" + b_.string()));
}

TEST_F(OpenXmlAt, NoFilesNothingAndAReadErrorRestoresTheCursor) {
    p_->meta().files.clear();
    open({{"_line", Value(3)}});
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(titles_.isEmpty());

    fs::create_directories(dir_.path / "dir.xml");
    p_->meta().files = {(dir_.path / "dir.xml").string()};
    EXPECT_THROW(open({{"_line", Value(3)}}), std::system_error);
    EXPECT_FALSE(waiting());
    EXPECT_TRUE(titles_.isEmpty());
}

// The viewer and the record excerpt count lines as the reader does (libxml2: only LF ends a line),
// so a lone CR in an earlier value, or CR LF line ends, never move them to another record.
TEST_F(XmlLines, LinesAreTheReadersWhateverTheLineEnds) {
    const struct {
        const char* what;
        std::string (*make)(std::string);
    } cases[] = {
        {"a lone CR in an earlier value",
         [](std::string x) { return x.replace(x.find("Factura 1"), 9, "Factura\r1"); }},
        {"a lone CR between elements",
         [](std::string x) { return x.replace(x.find("</Transaction>\n") + 14, 1, "\r"); }},
        {"CR LF line ends and a lone CR in a value",
         [](std::string x) {
             std::string out;
             for (const char c : x) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return out.replace(out.find("Factura 2"), 9, "Factura\r2");
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string xml = c.make(saft_test::d406_xml({.gl_transactions = 3}));
        const fs::path f = write("cr" + std::to_string(n) + ".xml", xml);
        core::store::BuildOptions o;
        o.db_path = dir_.path / ("cr" + std::to_string(n++) + ".duckdb");
        o.reuse = false;
        auto p = core::store::Project::build({f}, o);
        const std::int64_t line = p->scalar("SELECT min(_line) FROM gl_entries WHERE TransactionID = 'T3'").as_int();
        // The reader's line: the LFs before the record, plus one.
        const std::string_view before = std::string_view(xml).substr(0, xml.find("<TransactionID>T3<"));
        ASSERT_EQ(line, 1 + std::count(before.begin(), before.end(), '\n'));
        ASSERT_EQ(p->scalar("SELECT min(_note_line) FROM gl_entries WHERE TransactionID = 'T3'").as_int(), line);

        const auto w = P::read_xml_lines(f, line, 0, 0);
        ASSERT_EQ(w.lines.size(), 1u);
        EXPECT_NE(w.lines[0].find("<TransactionID>T3<"), std::string::npos) << w.lines[0];
        EXPECT_EQ(w.lines[0].find('\r'), std::string::npos);
        const auto record = velmora_saft::ui::fragment::read_fragment(f, line, "Transaction");
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->starts_with("<Transaction><TransactionID>T3<")) << *record;
    }
}

// A project stored before rows carried their count: on a long line holding several records of the
// name, which one is the row's is unknown, and the viewer says so instead of showing the first; a
// long line with one such record still shows it.
TEST_F(XmlLines, WithoutTheCountASharedLineIsRefusedNeverShownAsTheFirst) {
    std::string shared = saft_test::d406_xml({});
    {
        std::string customers;
        for (int i = 1; i <= 300; ++i)
            customers += "<Customer><CompanyStructure><RegistrationNumber>RO" + std::to_string(1000 + i) +
                         "</RegistrationNumber><Name>Client " + std::to_string(i) + "</Name></CompanyStructure><CustomerID>K" +
                         std::to_string(i) + "</CustomerID><AccountID>4111</AccountID></Customer>";
        shared.insert(shared.find("<Customer>"), customers);
        std::erase(shared, '\n');
    }
    std::string alone = saft_test::d406_xml({});
    alone.replace(alone.find("<Name>Client "), 13, "<Name>Client " + std::string(12000, 'x'));
    const struct {
        const char* what;
        std::string xml;
        std::string id;
        bool shown;
    } cases[] = {{"several on the line", shared, "K250", false}, {"alone on a long line", alone, "C1", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path f = write("old" + std::to_string(n) + ".xml", c.xml);
        core::store::BuildOptions o;
        o.db_path = dir_.path / ("old" + std::to_string(n++) + ".duckdb");
        o.reuse = false;
        auto p = core::store::Project::build({f}, o);
        p->con.execute("ALTER TABLE customers DROP COLUMN _nth");  // the earlier layout
        const std::int64_t row = p->scalar("SELECT _row FROM customers WHERE CustomerID = ?", {Value(c.id)}).as_int();
        const std::int64_t line = p->scalar("SELECT _line FROM customers WHERE _row = ?", {Value(row)}).as_int();
        std::vector<QString> marked, boxes;
        P::seams().exec = [&](QDialog& d) {
            QPlainTextEdit* v = d.findChild<QPlainTextEdit*>();
            marked.push_back(v && !v->extraSelections().isEmpty() ? v->extraSelections()[0].cursor.block().text() : QString());
            return 0;
        };
        P::seams().box = [&](P::BoxKind, QWidget*, const QString&, const QString& x) {
            boxes.push_back(x);
            return QMessageBox::Ok;
        };
        QWidget parent;
        P::open_xml_at(&parent, *p, {{"_table", Value("customers")}, {"_row", Value(row)}, {"_line", Value(line)}});
        P::seams() = {};
        if (c.shown) {
            ASSERT_EQ(marked.size(), 1u);
            EXPECT_TRUE(boxes.empty());
            const int at = marked[0].indexOf("<Customer>");
            ASSERT_GE(at, 0);
            EXPECT_TRUE(marked[0].mid(at).startsWith("<Customer><CompanyStructure><RegistrationNumber>RO123<"));
        } else {
            EXPECT_TRUE(marked.empty());
            EXPECT_EQ(boxes, std::vector<QString>{QString::fromUtf8(P::RECORD_NOT_SHOWN)});
        }
    }
}

// A declaration written on one line with many customers: "Vezi în XML" on a customer's row shows
// that customer, found by its start tag's count on the line, never the first one.
TEST_F(XmlLines, TheGridActionShowsTheRowsOwnRecordOnAOneLineFile) {
    std::string xml = saft_test::d406_xml({});
    std::string customers;
    for (int i = 1; i <= 300; ++i)
        customers += "<Customer><CompanyStructure><RegistrationNumber>RO" + std::to_string(1000 + i) +
                     "</RegistrationNumber><Name>Client " + std::to_string(i) + "</Name></CompanyStructure><CustomerID>K" +
                     std::to_string(i) + "</CustomerID><AccountID>4111</AccountID></Customer>";
    xml.insert(xml.find("<Customer>"), customers);
    std::erase(xml, '\n');
    const fs::path f = write("one.xml", xml);
    core::store::BuildOptions o;
    o.db_path = dir_.path / "one.duckdb";
    o.reuse = false;
    auto p = core::store::Project::build({f}, o);
    ASSERT_EQ(p->scalar("SELECT _nth FROM customers WHERE CustomerID = 'K250'").as_int(), 250);

    std::vector<QString> shown, marked, boxes;
    P::seams().exec = [&](QDialog& d) {
        QPlainTextEdit* v = d.findChild<QPlainTextEdit*>();
        shown.push_back(v ? v->toPlainText() : QString());
        marked.push_back(v && !v->extraSelections().isEmpty() ? v->extraSelections()[0].cursor.block().text() : QString());
        if (shown.size() == 1) saft_test::save_shot(d, "XmlDialog_onelineRecord", 980, 620);
        return 0;
    };
    P::seams().box = [&](P::BoxKind, QWidget*, const QString&, const QString& x) {
        boxes.push_back(x);
        return QMessageBox::Ok;
    };
    QWidget parent;
    const std::int64_t row = p->scalar("SELECT _row FROM customers WHERE CustomerID = 'K250'").as_int();
    P::open_xml_at(&parent, *p, {{"_table", Value("customers")}, {"_row", Value(row)}, {"_line", Value(1)}});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(boxes.empty());
    const int first = marked[0].indexOf("<Customer>");
    ASSERT_GE(first, 0) << marked[0].left(200).toStdString();
    EXPECT_TRUE(marked[0].mid(first).startsWith("<Customer><CompanyStructure><RegistrationNumber>RO1250<"))
        << marked[0].mid(first, 120).toStdString();

    // The line no longer holds that many customers (the file was rewritten): said, never another.
    p->con.execute("UPDATE customers SET _nth = 400 WHERE _row = ?", {Value(row)});
    P::open_xml_at(&parent, *p, {{"_table", Value("customers")}, {"_row", Value(row)}, {"_line", Value(1)}});
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(boxes, std::vector<QString>{QString::fromUtf8(P::RECORD_NOT_SHOWN)});
    P::seams() = {};
}

// The same on a declaration the reader analyses: comments, a CDATA section, instructions and a
// doctype holding "<Customer>" before the flagged customer change neither the reader's count nor
// the record the window shows.
TEST_F(XmlLines, TheGridActionShowsTheFlaggedRecordPastCommentsCdataAndInstructions) {
    std::string xml = saft_test::d406_xml({});
    std::string customers;
    for (int i = 1; i <= 300; ++i) {
        const std::string name = i == 100 ? "<![CDATA[Client <Customer> " + std::to_string(i) + "]]>" : "Client " + std::to_string(i);
        if (i == 120) customers += "<!-- <Customer><CompanyStructure><RegistrationNumber>RO0</RegistrationNumber> -->";
        if (i == 249) customers += "<?nota <Customer> ?>";
        if (i == 250) customers += "<!-- <Customer> --><?nota <Customer>?>";
        customers += "<Customer><CompanyStructure><RegistrationNumber>RO" + std::to_string(1000 + i) +
                     "</RegistrationNumber><Name>" + name + "</Name></CompanyStructure><CustomerID>K" +
                     std::to_string(i) + "</CustomerID><AccountID>4111</AccountID></Customer>";
    }
    xml.insert(xml.find("<Customer>"), customers);
    xml.insert(xml.find("<AuditFile"), "<!DOCTYPE AuditFile [<!ENTITY e \"<Customer>\"><!-- <Customer> -->]>");
    std::erase(xml, '\n');
    const fs::path f = write("decoys.xml", xml);
    core::store::BuildOptions o;
    o.db_path = dir_.path / "decoys.duckdb";
    o.reuse = false;
    auto p = core::store::Project::build({f}, o);
    ASSERT_EQ(p->scalar("SELECT _nth FROM customers WHERE CustomerID = 'K250'").as_int(), 250);
    ASSERT_EQ(p->scalar("SELECT Name FROM customers WHERE CustomerID = 'K100'").as_text(), "Client <Customer> 100");

    std::vector<std::string> marked;
    std::vector<QString> boxes;
    P::seams().exec = [&](QDialog& d) {
        QPlainTextEdit* v = d.findChild<QPlainTextEdit*>();
        marked.push_back(v && !v->extraSelections().isEmpty() ? v->extraSelections()[0].cursor.block().text().toStdString()
                                                                : std::string());
        saft_test::save_shot(d, "XmlDialog_onelineDecoys", 980, 620);
        return 0;
    };
    P::seams().box = [&](P::BoxKind, QWidget*, const QString&, const QString& x) {
        boxes.push_back(x);
        return QMessageBox::Ok;
    };
    QWidget parent;
    const std::int64_t row = p->scalar("SELECT _row FROM customers WHERE CustomerID = 'K250'").as_int();
    P::open_xml_at(&parent, *p, {{"_table", Value("customers")}, {"_row", Value(row)}, {"_line", Value(1)}});
    P::seams() = {};
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(marked[0].starts_with("1  …")) << marked[0].substr(0, 120);  // the gutter, then the excerpt
    const std::string shown = marked[0].substr(3);
    const std::string_view record = std::string_view(shown).substr(core::text::cut(shown, 1 + P::RECORD_CONTEXT_CHARS).size());
    EXPECT_TRUE(record.starts_with("<Customer><CompanyStructure><RegistrationNumber>RO1250<")) << record.substr(0, 120);
}

}  // namespace
