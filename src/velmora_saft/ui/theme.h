#pragma once
// The one look of the window application: brand colours, severity and score colours, and the
// application-wide style (Fusion, a light palette, the font and one style sheet).
#include <map>
#include <string_view>

#include <QFont>
#include <QString>

class QApplication;

namespace velmora_saft::ui::theme {

// Colour texts "#RRGGBB", usable both as QColor and inside style-sheet text.
struct Brand {
    Brand() = delete;
    static constexpr const char* PRIMARY = "#0C2F57";
    static constexpr const char* PRIMARY_DARK = "#081F3B";
    static constexpr const char* PRIMARY_LIGHT = "#164B85";
    static constexpr const char* ACCENT = "#C99D53";
    static constexpr const char* ALERT = "#D42024";
    static constexpr const char* WARN = "#B26A00";
    static constexpr const char* OK = "#1B7F3B";
    static constexpr const char* INFO = "#4A6280";
    static constexpr const char* SURFACE = "#F6F8FB";
    static constexpr const char* CARD = "#FFFFFF";
    static constexpr const char* BORDER = "#DCE3EC";
    static constexpr const char* INK = "#14202C";
    static constexpr const char* MUTED = "#5B6B7D";
};

// Colour of a test severity, looked up by the severity's text ("eroare", "avertisment", "info").
extern const std::map<std::string_view, const char*> SEVERITY_COLOR;

// Colour of a conformity score: OK from 85, WARN from 60, ALERT below; not clamped.
const char* score_color(int score) noexcept;

// The application style sheet; starts and ends with a line break.
extern const QString QSS;

// The interface font family; where it is not installed the substitutes below stand in for it.
inline constexpr const char* FONT_FAMILY = "Segoe UI";

// A font of FONT_FAMILY (with its substitutes registered) at `points` and `weight`.
QFont font(int points, QFont::Weight weight = QFont::Normal);

// Installs the Fusion style, the palette, the 10-point font and QSS on the application. Called once
// on the GUI thread, after the application object exists and before any window.
void apply(QApplication& app);

}  // namespace velmora_saft::ui::theme
