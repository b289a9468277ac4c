// The XML line viewer's dialog and the grid action that opens it.
#include "velmora_saft/ui/xml_viewer.h"

#include <cmath>
#include <exception>

#include <QColor>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/ui/busy.h"
#include "velmora_saft/ui/widgets.h"

namespace velmora_saft::ui::pages {

namespace {

int digits(std::int64_t n) { return static_cast<int>(core::num::integer(n).size()); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

Value get(const Record& rec, const char* key) {
    const auto it = rec.find(key);
    return it == rec.end() ? Value() : it->second;
}

// The widget's own wait cursor for the life of the object, also when the work throws.
class WaitCursor {
public:
    explicit WaitCursor(QWidget* w) : w_(w) {
        if (w_) w_->setCursor(Qt::WaitCursor);
    }
    ~WaitCursor() {
        if (w_) w_->unsetCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    QWidget* w_;
};

}  // namespace

QString _xml_title(const std::filesystem::path& path, std::int64_t line) {
    return qs(core::paths::to_utf8(path.filename())) + QStringLiteral(" — linia ") + qs(thousands(line));
}

QString _xml_text(const LineWindow& w) {
    const int width = digits(w.start + static_cast<std::int64_t>(w.lines.size()));
    std::string out;
    for (std::size_t i = 0; i < w.lines.size(); ++i) {
        if (i) out += '\n';
        const std::string no = core::num::integer(w.start + static_cast<std::int64_t>(i));
        out.append(static_cast<std::size_t>(width) - std::min<std::size_t>(width, no.size()), ' ');
        out += no;
        out += "  ";
        out += w.lines[i];
    }
    return qs(out);
}

XmlDialog::XmlDialog(const std::filesystem::path& path, std::int64_t line, QWidget* parent, std::string_view tag,
                     std::int64_t nth)
    : QDialog(parent) {
    setWindowTitle(_xml_title(path, line));
    widgets::fit_to_screen(this, {980, 620});
    auto* lay = new QVBoxLayout(this);
    QLabel* file = widgets::label(QStringLiteral("Fișier: ") + qs(core::paths::to_utf8(path)), QStringLiteral("muted"), true);
    file->setTextFormat(Qt::PlainText);  // a file name is never markup
    lay->addWidget(file);

    auto* view = view_ = new QPlainTextEdit(this);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setStyleSheet(QString::fromUtf8(VIEW_STYLE));

    // Reaching a line far into a large file takes a while: never on the GUI thread.
    const LineWindow w = widgets::run_busy(parent, QStringLiteral("Citesc fișierul…"),
                                           [&] { return read_xml_lines(path, line, 6, 40, tag, nth); });
    record_missing_ = w.record_missing;
    view->setPlainText(_xml_text(w));
    const std::int64_t target = line - w.start;
    if (!record_missing_ && target >= 0 && target < static_cast<std::int64_t>(w.lines.size())) {
        QTextCursor cursor(view->document()->findBlockByNumber(static_cast<int>(target)));
        QTextEdit::ExtraSelection mark;
        mark.format.setBackground(QColor(QString::fromUtf8(TARGET_BG)));
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.cursor = cursor;
        view->setExtraSelections({mark});
        view->setTextCursor(cursor);
        view->centerCursor();
        marked_ = true;
    }
    lay->addWidget(view, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Închide"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
}

void XmlDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (marked_ && !centred_) {
        centred_ = true;
        view_->centerCursor();
    }
}

void open_xml_at(QWidget* parent, core::store::Project& project, const Record& rec) {
    const auto line = _as_int(get(rec, "_line"));
    if (!line || *line == 0) {
        _box(BoxKind::Information, parent, QString::fromUtf8(T_XML), QString::fromUtf8(NO_LINE));
        return;
    }
    std::int64_t index = 0;
    std::int64_t nth = 1;
    const Value t = get(rec, "_table");
    const Value r = get(rec, "_row");
    if (t.type() == core::ValueType::Text && core::schema::BY_NAME.count(t.as_text()) && !r.is_null()) {
        // Only a registry name enters the text; the row id is bound.
        try {
            const auto row = _as_int(r);
            if (row) {
                const Value f = project.scalar("SELECT _file FROM " + core::db::quote_ident(t.as_text()) + " WHERE _row = ?",
                                               {Value(*row)});
                index = _as_int(f).value_or(0);
                // Which of the records of its name on that line (a file written on one line).
                try {
                    const Value n = project.scalar(
                        "SELECT _nth FROM " + core::db::quote_ident(t.as_text()) + " WHERE _row = ?", {Value(*row)});
                    nth = std::max<std::int64_t>(_as_int(n).value_or(1), 1);
                } catch (const std::exception&) {
                    // A project stored before rows carried the count: which record of its name on
                    // a shared line is meant is unknown, and the viewer says so rather than guess.
                    nth = 0;
                }
            }
        } catch (const std::exception&) {
            index = 0;
        }
    }
    const auto& files = project.meta().files;
    if (files.empty()) return;
    if (index < 0 || index >= static_cast<std::int64_t>(files.size())) {
        // The row names a file this project no longer lists: showing another file's line would
        // point the user at the wrong place.
        _box(BoxKind::Warning, parent, QString::fromUtf8(T_XML),
             QString::fromUtf8(FILE_GONE) + QStringLiteral("\nfișierul nr. ") + qs(thousands(index + 1)) +
                 QStringLiteral(" din analiză"));
        return;
    }
    const std::filesystem::path path = core::paths::from_utf8(files[static_cast<std::size_t>(index)]);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        _box(BoxKind::Warning, parent, QString::fromUtf8(T_XML),
             QString::fromUtf8(FILE_GONE) + QStringLiteral("\n") + qs(files[static_cast<std::size_t>(index)]));
        return;
    }
    // The record's element, to find it on a line too long to show whole.
    std::string tag;
    if (t.type() == core::ValueType::Text)
        if (const auto rt = editor::model::record_tag(t.as_text())) tag = std::string(*rt);
    std::unique_ptr<XmlDialog> dialog;
    {
        WaitCursor wait(parent);
        dialog = std::make_unique<XmlDialog>(path, *line, parent, tag, nth);
    }
    if (dialog->record_missing()) {
        // Another record of the line must never be shown as this one.
        _box(BoxKind::Information, parent, QString::fromUtf8(T_XML), QString::fromUtf8(RECORD_NOT_SHOWN));
        return;
    }
    _exec(*dialog);
}

}  // namespace velmora_saft::ui::pages
