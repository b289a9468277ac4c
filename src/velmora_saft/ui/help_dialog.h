#pragma once
// The manual window: the resource "manual.html" in a text browser, with a close button.
#include <string>
#include <string_view>

#include <QDialog>

namespace velmora_saft::ui::help_dialog {

// The support address: VELMORA_SUPPORT_EMAIL when set and not empty, else the first line of
// "suport.txt" in the data root when it holds one, else DEFAULT_SUPPORT_EMAIL. Read afresh each call.
inline constexpr std::string_view SUPPORT_ENV_VAR = "VELMORA_SUPPORT_EMAIL";
inline constexpr std::string_view SUPPORT_FILE = "suport.txt";
inline constexpr std::string_view DEFAULT_SUPPORT_EMAIL = "suport@velmora.ro";
std::string support_email();

// The text shown when the manual cannot be read.
QString missing_manual_text();

class HelpDialog : public QDialog {
    Q_OBJECT
public:
    // Reads the manual now, on every opening; never cached.
    explicit HelpDialog(QWidget* parent = nullptr);
};

}  // namespace velmora_saft::ui::help_dialog
