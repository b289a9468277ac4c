/*
 * Finds the support address and builds the manual window around it. The address comes from the
 * first source with a non-blank value: environment, then file, then built-in constant. The
 * window's constructor loads the manual as HTML, and when that read gives nothing it shows a plain
 * text that names the address.
 */
#include "velmora_saft/ui/help_dialog.h"
#include "velmora_saft/ui/widgets.h"

#include <fstream>
#include <iterator>
#include <optional>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/resources.h"

namespace velmora_saft::ui::help_dialog {

namespace {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> _read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

}  // namespace

std::string support_email() {
    // data() carries no length; this works because the view covers a whole literal, which ends in
    // a zero byte.
    if (auto env = core::platform::env(SUPPORT_ENV_VAR.data())) {
        const auto value = core::text::strip(*env);
        if (!value.empty()) return std::string(value);
    }
    try {
        if (auto data = _read(core::paths::data_root() / SUPPORT_FILE)) {
            std::string_view first(*data);
            // Without a line break find gives npos and substr keeps everything; "a\nb" gives "a".
            // A blank first line falls through to the default, even if later lines hold text.
            first = first.substr(0, first.find('\n'));
            const auto value = core::text::strip(first);
            if (!value.empty()) return std::string(value);
        }
    } catch (const std::exception&) {
        // No data root: the built-in address still lets the user reach us.
    }
    return std::string(DEFAULT_SUPPORT_EMAIL);
}

QString missing_manual_text() {
    return QStringLiteral("Manualul nu a fost găsit. Scrieți la ") +
           QString::fromStdString(support_email()) + QStringLiteral(".");
}

HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Manual de utilizare — SAF-T Lumeris"));
    widgets::fit_to_screen(this, {860, 760});
    auto* layout = new QVBoxLayout(this);

    // Created without a parent; addWidget below hands it to the dialog, which then deletes it.
    auto* browser = new QTextBrowser();
    // Web addresses go to the system's browser; other links are followed here.
    browser->setOpenExternalLinks(true);
    // Tests presence, not size: an empty manual shows a blank page, not the missing text.
    if (auto html = _read(resources::path("manual.html")))
        browser->setHtml(QString::fromUtf8(html->data(), static_cast<qsizetype>(html->size())));
    else
        browser->setPlainText(missing_manual_text());
    layout->addWidget(browser);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The standard Close button has the reject role, so clicking it emits rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Închide"));
    layout->addWidget(buttons);
}

}  // namespace velmora_saft::ui::help_dialog
