// The whole-file search: counts per section, the texts of the list and the status line, the pick,
// and a section whose count fails (left out, and logged).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data_fixture.h"
#include "ui_support.h"
#include "velmora_saft/core/db.h"
#include "velmora_saft/core/errors.h"
#include "velmora_saft/ui/busy.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/search_dialog.h"

namespace {

using namespace velmora_saft;
using ui::pages::count_hits;
using ui::pages::SearchDialog;

QString u(const char* s) { return QString::fromUtf8(s); }

using Hits = std::vector<std::pair<std::string, std::int64_t>>;

class SearchTest : public saft_test::DataProjectTest {
protected:
    Hits hits(const std::string& term) {
        auto cursor = p_->con.cursor();
        return count_hits(cursor, term);
    }
    QStringList items(const SearchDialog& d) {
        QStringList out;
        for (int i = 0; i < d.hits->count(); ++i) out << d.hits->item(i)->text();
        return out;
    }
};

TEST_F(SearchTest, CountsPerSectionWithTheTermBoundAsTyped) {
    const struct {
        const char* term;
        Hits expected;
    } cases[] = {
        {"1250,00", {{"gl_entries", 1}}},                       // a comma searches for a point
        {"1.250,00", {{"gl_entries", 1}}},                      // an amount as the window shows it
        {"1.250", {{"gl_entries", 1}}},                         // grouped, without decimals
        {"O'Brien", {{"customers", 1}, {"gl_entries", 1}}},     // an apostrophe as typed
        {"\\", {{"gl_entries", 1}}},                            // a backslash is no escape
        {"FV_1", {{"gl_entries", 1}}},                          // "_" matches any one character
        {"linia 99", {{"gl_entries", 11}}},                     // case-insensitive: 99, 990..999
        {"ZZTAXONLY", {}},                                      // VAT blocks are not searched here
        {"4111", {{"customers", 3}, {"gl_entries", 500}}},
        {"qqzz", {}},
        {"'; DROP TABLE customers; --", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(hits(c.term), c.expected) << c.term;
    EXPECT_EQ(p_->count("customers"), 3);
}

TEST_F(SearchTest, ASectionWhoseCountFailsIsLeftOutAndLogged) {
    exec("DROP TABLE customers; CREATE TABLE customers (x INTEGER)");
    EXPECT_EQ(hits("4111"), (Hits{{"gl_entries", 500}}));
    std::ifstream log(ui::safety::log_path());
    std::stringstream all;
    all << log.rdbuf();
    EXPECT_NE(all.str().find("căutare în customers"), std::string::npos);
}

// Bytes in the error log (shared by the tests of this process).
std::uintmax_t logged() {
    std::error_code ec;
    const auto n = std::filesystem::file_size(ui::safety::log_path(), ec);
    return ec ? 0 : n;
}

TEST_F(SearchTest, AStoppedCountEndsAtOnceAndLogsNothing) {
    const auto before = logged();
    auto cursor = p_->con.cursor();
    std::atomic<bool> stop{true};
    EXPECT_THROW(count_hits(cursor, "4111", &stop), core::InterruptedError);
    EXPECT_EQ(logged(), before);
}

TEST_F(SearchTest, EscOrTheCloseButtonStopsALongSearchAtOnce) {
    const auto before = logged();
    // One section as large as a big file's journal would be: its count runs for hours.
    exec("SET threads TO 2; CREATE TABLE customers_few AS SELECT * FROM customers; DROP TABLE customers; "
         "CREATE VIEW customers AS SELECT c.* FROM customers_few c, range(1000000000000)");
    const struct {
        const char* how;
        std::function<void(QWidget*)> stop;
    } cases[] = {
        {"Esc",
         [](QWidget* busy) {
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(busy, &esc);
         }},
        {"the close button", [](QWidget* busy) { busy->close(); }},
    };
    for (const auto& c : cases) {
        SearchDialog d(*p_);
        d.term->setText(u("4111"));
        bool asked = false, forced = false;
        const auto begin = std::chrono::steady_clock::now();
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            auto* busy = qobject_cast<ui::widgets::BusyDialog*>(QApplication::activeModalWidget());
            if (busy != nullptr && !asked) {
                asked = true;
                c.stop(busy);
            } else if (!forced && std::chrono::steady_clock::now() - begin > std::chrono::seconds(30)) {
                forced = true;  // the search did not stop: end it so that the test can fail
                core::db::interrupt_all(p_->db_path);
            }
        });
        probe.start(20);
        d.run();
        probe.stop();
        EXPECT_TRUE(asked) << c.how;
        EXPECT_FALSE(forced) << c.how << ": the search went on after it was stopped";
        EXPECT_EQ(d.status->text(), u("Căutarea a fost oprită.")) << c.how;
        EXPECT_EQ(d.hits->count(), 0) << c.how;
        EXPECT_EQ(d.choice, std::nullopt) << c.how;
    }
    EXPECT_EQ(logged(), before) << "a stop is no error";
}

TEST_F(SearchTest, DialogTextsAndPick) {
    SearchDialog d(*p_);
    EXPECT_EQ(d.windowTitle(), u("Caută în tot fișierul"));
    EXPECT_TRUE(d.status->text().isEmpty());

    d.term->setText(u(" q "));
    d.run();
    EXPECT_EQ(d.status->text(), u("Scrieți cel puțin două caractere."));
    EXPECT_EQ(d.hits->count(), 0);

    d.term->setText(u("  qqzz "));
    d.run();
    EXPECT_EQ(d.status->text(), u("„qqzz” nu apare în fișier."));
    EXPECT_EQ(d.hits->count(), 0);

    d.term->setText(u("1250,00"));
    d.run();
    EXPECT_EQ(d.status->text(), u("„1250.00” apare în 1 rând."));

    d.term->setText(u("1.250,00"));  // the display form, shown as typed
    d.run();
    EXPECT_EQ(d.status->text(), u("„1.250,00” apare în 1 rând."));
    EXPECT_EQ(items(d), QStringList{u("Registru jurnal (GeneralLedgerEntries)  —  1 rând")});

    d.term->setText(u("<b>qqzz</b>"));  // the user's text, never markup
    d.run();
    EXPECT_EQ(d.status->textFormat(), Qt::PlainText);
    EXPECT_EQ(d.status->text(), u("„<b>qqzz</b>” nu apare în fișier."));

    d.term->setText(u("ab"));  // two characters search
    d.run();
    EXPECT_EQ(d.status->text(), u("„ab” apare în 1 rând."));

    d.term->setText(u("Linia"));
    d.run();
    EXPECT_EQ(items(d), QStringList{u("Registru jurnal (GeneralLedgerEntries)  —  995 de rânduri")});

    d.term->setText(u("4111"));
    d.run();
    EXPECT_EQ(items(d), (QStringList{u("Clienți (Customers)  —  3 rânduri"),
                                     u("Registru jurnal (GeneralLedgerEntries)  —  500 de rânduri")}));
    EXPECT_EQ(d.status->text(), u("„4111” apare în 503 rânduri."));
    EXPECT_EQ(d.hits->currentRow(), 0);
    EXPECT_EQ(d.hits->item(1)->data(Qt::UserRole).toString(), u("gl_entries"));

    // The pick carries the field's text as it is now; twice is as once.
    d.term->setText(u("  4111 x "));
    d._pick(d.hits->item(1));
    d._pick(d.hits->item(1));
    ASSERT_TRUE(d.choice.has_value());
    EXPECT_EQ(d.choice->first, "gl_entries");
    EXPECT_EQ(d.choice->second, u("4111 x"));
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

// After a search the keys still belong to the query: a new text and Enter search again; only the
// arrows lead into the results, where Enter opens the section.
TEST_F(SearchTest, TypingAfterASearchGoesToTheQueryAndEnterSearchesIt) {
    SearchDialog d(*p_);
    d.resize(620, 460);
    d.show();
    QApplication::setActiveWindow(&d);
    d.term->setFocus();
    QTest::keyClicks(QApplication::focusWidget(), "4111");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(d.hits->count(), 2);
    EXPECT_EQ(QApplication::focusWidget(), d.term);

    // A new query typed where the focus is, then Enter: a new search, nothing picked.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), "Linia");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(d.choice.has_value());
    EXPECT_EQ(d.term->text(), u("Linia"));
    EXPECT_EQ(items(d), QStringList{u("Registru jurnal (GeneralLedgerEntries)  —  995 de rânduri")});

    // Text typed while the results have the focus still goes to the query.
    d.hits->setFocus();
    QTest::keyClicks(QApplication::focusWidget(), " 999");
    EXPECT_EQ(QApplication::focusWidget(), d.term);
    EXPECT_EQ(d.term->text(), u("Linia 999"));
    d.hits->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(d.term->text(), u("Linia 99"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(d.choice.has_value());
    EXPECT_EQ(d.status->text(), u("„Linia 99” apare în 11 rânduri."));

    // The arrows lead into the results; Enter there opens the section.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), d.hits);
    EXPECT_EQ(d.hits->currentRow(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(d.choice.has_value());
    EXPECT_EQ(d.choice->first, "gl_entries");
    EXPECT_EQ(d.choice->second, u("Linia 99"));
}

TEST_F(SearchTest, ThousandsInCountsAndOpenedWithATerm) {
    exec("INSERT INTO customers (_row, _file, _line, \"CustomerID\", \"Name\") "
         "SELECT 10 + r, 0, 20 + r, 'X' || r, 'Linia client' FROM range(0, 1234) t(r)");
    SearchDialog waiting(*p_);
    QApplication::processEvents();
    EXPECT_TRUE(waiting.status->text().isEmpty());  // no term: waits for Enter

    SearchDialog d(*p_, nullptr, u("linia"));
    EXPECT_EQ(d.hits->count(), 0);
    QApplication::processEvents();
    EXPECT_EQ(items(d), (QStringList{u("Clienți (Customers)  —  1.234 de rânduri"),
                                     u("Registru jurnal (GeneralLedgerEntries)  —  995 de rânduri")}));
    EXPECT_EQ(d.status->text(), u("„linia” apare în 2.229 de rânduri."));
    d.resize(620, 460);
    saft_test::save_shot(d, "SearchDialog", 620, 460);
}

}  // namespace
