/*
 * Checks the manual window and the support address it falls back on. Each test runs against an
 * empty temporary data root, and environment variables steer where the manual and the address are
 * found. A test writes its files or sets its variables first and only then creates the dialog,
 * because the text is checked right after construction. Without a manual the window shows one
 * plain sentence with the address, which comes from the environment, then from a file in the data
 * root, then from a built-in default.
 */
#include <fstream>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include "duk_kit.h"
#include "ui_support.h"
#include "velmora_saft/ui/help_dialog.h"

namespace H = velmora_saft::ui::help_dialog;
using saft_test::ScopedEnv;

namespace {

class HelpDialogTest : public ::testing::Test {
protected:
    // An empty data root and no address in the environment, unless a test sets one.
    saft_test::TempDir dir_{"help"};
    // dir_ has to stay declared above this member, whose initialiser reads its path.
    ScopedEnv home_{"VELMORA_SAFT_HOME", dir_.path.string()};
    ScopedEnv email_{"VELMORA_SUPPORT_EMAIL", std::nullopt};

    // The tests set the extract directory to "pkg"; the manual is looked up below it under this
    // relative path.
    std::filesystem::path resources() const { return dir_.path / "pkg" / "velmora_saft" / "resources"; }
    void write_manual(const std::string& html) {
        std::filesystem::create_directories(resources());
        // Binary mode writes the bytes unchanged. The temporary stream closes at the end of the
        // statement, so the file is complete before a dialog reads it.
        std::ofstream(resources() / "manual.html", std::ios::binary) << html;
    }
    static QTextBrowser* browser(H::HelpDialog& d) { return d.findChild<QTextBrowser*>(); }
};

}  // namespace

TEST_F(HelpDialogTest, ShowsTheDeliveredManual) {
    H::HelpDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Manual de utilizare — SAF-T Lumeris");
    EXPECT_EQ(dialog.size(), QSize(860, 760));
    ASSERT_NE(browser(dialog), nullptr);
    EXPECT_TRUE(browser(dialog)->openExternalLinks());
    EXPECT_TRUE(browser(dialog)->toPlainText().contains("SAF-T Lumeris"));
    EXPECT_FALSE(browser(dialog)->toPlainText().contains("Manualul nu a fost găsit"));
}

TEST_F(HelpDialogTest, CloseButtonReadsInchideAndClosesTheWindow) {
    H::HelpDialog dialog;
    // The window must be visible first, or the later check for invisibility would pass without the
    // click.
    dialog.show();
    auto* close = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Închide");
    close->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(HelpDialogTest, MissingManualShowsThePlainFallbackWithTheSupportAddress) {
    ScopedEnv extract("VELMORA_SAFT_EXTRACT_DIR", (dir_.path / "pkg").string());  // no manual.html there
    H::HelpDialog dialog;
    EXPECT_EQ(browser(dialog)->toPlainText(), "Manualul nu a fost găsit. Scrieți la suport@velmora.ro.");
}

TEST_F(HelpDialogTest, SupportAddressComesFromEnvironmentThenDataRootFile) {
    EXPECT_EQ(H::support_email(), "suport@velmora.ro");
    // Only the first line counts, and it is trimmed. An ofstream creates no directories, so the
    // folder must exist by now.
    std::ofstream(dir_.path / "Velmora SAF-T" / "suport.txt") << "  ajutor@firma.ro \nalt rând\n";
    EXPECT_EQ(H::support_email(), "ajutor@firma.ro");
    {
        // The environment wins although the file still names another address; the dialog's
        // fallback sentence uses the same result.
        ScopedEnv env("VELMORA_SUPPORT_EMAIL", "contabil@birou.ro");
        EXPECT_EQ(H::support_email(), "contabil@birou.ro");
        ScopedEnv extract("VELMORA_SAFT_EXTRACT_DIR", (dir_.path / "pkg").string());
        H::HelpDialog dialog;
        EXPECT_EQ(browser(dialog)->toPlainText(), "Manualul nu a fost găsit. Scrieți la contabil@birou.ro.");
    }
    // Opening the file again truncates it. A blank first line counts as no address, and the
    // variable set in the block above is no longer in force.
    std::ofstream(dir_.path / "Velmora SAF-T" / "suport.txt") << "\n";
    EXPECT_EQ(H::support_email(), "suport@velmora.ro");
}

TEST_F(HelpDialogTest, ManualIsReadAgainAtEveryOpening) {
    ScopedEnv extract("VELMORA_SAFT_EXTRACT_DIR", (dir_.path / "pkg").string());
    write_manual("<h1>Prima ediție</h1>");
    {
        H::HelpDialog dialog;
        EXPECT_EQ(browser(dialog)->toPlainText().trimmed(), "Prima ediție");
    }
    write_manual("<h1>A doua ediție</h1>");
    H::HelpDialog dialog;
    EXPECT_EQ(browser(dialog)->toPlainText().trimmed(), "A doua ediție");
}

TEST_F(HelpDialogTest, ManualWithABadByteStillOpens) {
    ScopedEnv extract("VELMORA_SAFT_EXTRACT_DIR", (dir_.path / "pkg").string());
    // The byte 0xFF cannot occur in UTF-8, so it is shown as U+FFFD while the text around it
    // survives.
    write_manual("<p>Pornire \xff rapidă</p>");
    H::HelpDialog dialog;
    EXPECT_EQ(browser(dialog)->toPlainText(), "Pornire \uFFFD rapidă");
}

TEST_F(HelpDialogTest, Picture) {
    H::HelpDialog dialog;
    saft_test::save_shot(dialog, "HelpDialog", 860, 760);
    // Further down: the tables of the manual.
    dialog.show();
    browser(dialog)->scrollToAnchor("rezultate");
    saft_test::save_shot(dialog, "HelpDialog_rezultate", 860, 760);
    browser(dialog)->scrollToAnchor("setari");
    saft_test::save_shot(dialog, "HelpDialog_setari", 860, 760);
}
