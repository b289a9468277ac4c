#pragma once
// The read-only view of a source XML file's lines around one line: the line reader (no Qt, so
// saft-bench can time it), the dialog, and the grid action that opens it for a row.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <QDialog>

#include "velmora_saft/ui/pages.h"

class QPlainTextEdit;
class QWidget;

namespace velmora_saft::ui::pages {

// The reader's block size.
inline constexpr std::size_t READ_BLOCK = std::size_t{1} << 20;
// A shown line keeps at most this many characters (code points), then "…": a file written on one
// line must not be read whole into memory.
inline constexpr std::size_t MAX_LINE_CHARS = 10000;

struct LineWindow {
    std::vector<std::string> lines;  // UTF-8, without line ends, tabs as two blanks
    std::int64_t start = 1;          // file line of lines[0]
    // A target line too long to show whole that lacks the record's start tag: what is shown of
    // it is not the record.
    bool record_missing = false;
};

// Characters shown before a record's start tag when a long line is shown from there.
inline constexpr std::size_t RECORD_CONTEXT_CHARS = 80;

// File lines max(1, line - before) .. line + after (fewer at the end of the file). Reads from the
// start up to the window's last line only; lines are numbered as the reader numbers them: only
// "\n" ends a line ("\r\n" once, without its "\r"; a lone "\r" is shown as a blank); bytes that are not
// UTF-8 read as U+FFFD. With a record `tag`, a target line longer than the cut whose nth start
// tag of `tag` (fragment::TagScanner's: every one of that local name counted, none inside a
// comment, a CDATA section or a processing instruction, as the reader counts a row's _nth) lies
// past its first characters is shown from a little before that tag, with "…" on both sides.
// `nth` 0 (unknown): the first one, only when no other start tag of `tag` is on the line, else
// record_missing. std::system_error when the file cannot be opened or read.
LineWindow read_xml_lines(const std::filesystem::path& path, std::int64_t line, std::int64_t before = 6,
                          std::int64_t after = 40, std::string_view tag = {}, std::int64_t nth = 1);

// Said instead of showing a line that does not hold the row's record.
inline constexpr const char* RECORD_NOT_SHOWN =
    "Înregistrarea nu poate fi arătată: linia din fișier nu o mai conține în locul citit la analiză.";

// Background of the target line.
inline constexpr const char* TARGET_BG = "#FFF1C9";
inline constexpr const char* VIEW_STYLE = "font-family: Consolas, 'Courier New'; font-size: 12px;";

// Modal viewer: the window of lines with a right-aligned line-number gutter, the target line
// painted across the whole width and centred.
class XmlDialog : public QDialog {
    Q_OBJECT
public:
    // `tag`: the record element on `line`, to find on a line too long to show whole; `nth`: which
    // start tag of that name on the line it is.
    XmlDialog(const std::filesystem::path& path, std::int64_t line, QWidget* parent = nullptr,
              std::string_view tag = {}, std::int64_t nth = 1);
    // The line is too long to show whole and does not hold the record: nothing of it is marked.
    bool record_missing() const noexcept { return record_missing_; }

protected:
    // Centring needs the view's real height, known only once the dialog is laid out.
    void showEvent(QShowEvent* event) override;

private:
    QPlainTextEdit* view_ = nullptr;
    bool marked_ = false;
    bool centred_ = false;
    bool record_missing_ = false;
};

// "name — linia 1.234.567".
QString _xml_title(const std::filesystem::path& path, std::int64_t line);
// The gutter text of a window: numbers right-aligned to the digits of start + count, two blanks.
QString _xml_text(const LineWindow& w);

// Shows the XML lines of a grid row (its _line in the file of its _table/_row): a box for a row
// without a line and for a source file that is gone; the wait cursor on `parent` while reading.
void open_xml_at(QWidget* parent, core::store::Project& project, const Record& rec);

}  // namespace velmora_saft::ui::pages
