// The progress page.
#include "velmora_saft/ui/progress_page.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/widgets.h"

namespace velmora_saft::ui::pages {

namespace {

// One line: a long file name loses its middle to "…" (its start and extension stay), never a cut
// through a word at the card's edge. Elided only once laid out at its real width.
class ElidedLine : public QLabel {
public:
    explicit ElidedLine(const QString& text) : QLabel(text), whole_(text) {}
    void set_whole(const QString& text) {
        // The full text is kept apart from the label's own, which may hold the shortened form.
        // Without it a line once cut could not grow back.
        whole_ = text;
        _elide();
    }

protected:
    // The base class goes first; the line is then elided afresh from whole_, so a wider label
    // regains its middle.
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        _elide();
    }
    // Text set while the label was hidden is still whole, and showing it need not bring a resize,
    // so the cut is made here too.
    void showEvent(QShowEvent* e) override {
        QLabel::showEvent(e);
        _elide();
    }

private:
    void _elide() {
        // A hidden label may not have its final width yet, so it keeps the whole text until shown.
        const QString shown =
            isVisible() ? fontMetrics().elidedText(whole_, Qt::ElideMiddle, contentsRect().width()) : whole_;
        // setText can start a new layout and with it another resizeEvent; skipping an equal text
        // ends that round.
        if (text() != shown) setText(shown);
    }
    QString whole_;
};

// The step names the file being read: elided as the title, whole in its tooltip.
void set_line(QLabel* label, const QString& text) {
    // The cast is unchecked: the label must have been created as an ElidedLine, as title and step
    // are. detail is not one and gets its text through setText.
    static_cast<ElidedLine*>(label)->set_whole(text);
    label->setToolTip(text);
}

}  // namespace

ProgressPage::ProgressPage() {
    setObjectName(QStringLiteral("page"));
    auto* lay = new QVBoxLayout(this);
    lay->setAlignment(Qt::AlignCenter);
    auto* box = widgets::card();
    box->setFixedWidth(PROGRESS_CARD_WIDTH);
    auto* cl = new QVBoxLayout(box);
    // With the card's fixed width of 560, the side margins of 28 leave about 504 pixels for a
    // line, which bounds what the elided labels can show.
    cl->setContentsMargins(28, 24, 28, 24);
    cl->setSpacing(12);
    title = new ElidedLine(QString::fromUtf8(PROGRESS_TITLE));
    title->setObjectName(QStringLiteral("h2"));
    bar = new QProgressBar();
    bar->setTextVisible(false);
    step = new ElidedLine({});
    detail = widgets::label({}, QStringLiteral("muted"), true);
    // They show file names: never markup.
    for (QLabel* l : {title, step, detail}) l->setTextFormat(Qt::PlainText);
    cancel_button = new QPushButton(QString::fromUtf8(PROGRESS_CANCEL));
    cl->addWidget(title);
    cl->addWidget(bar);
    cl->addWidget(step);
    cl->addWidget(detail);
    cl->addLayout(widgets::hbox({nullptr, cancel_button}));
    lay->addWidget(box);
    // The click only emits the signal. The card changes when cancelling() is called from outside,
    // so whoever handles the signal has to call it.
    connect(cancel_button, &QPushButton::clicked, this, safety::guarded([this] { emit cancel(); }, "pagina de progres"));
}

void ProgressPage::start(const std::vector<std::filesystem::path>& files) {
    // One file is named, any other number is counted: three files give "3 fișiere", an empty list
    // "0 fișiere". Grouping is off, so 1234 files read "1234 de fișiere".
    const std::string what = files.size() == 1 ? core::paths::to_utf8(files.front().filename())
                                               : counted(static_cast<std::int64_t>(files.size()), "fișier", "fișiere", false);
    static_cast<ElidedLine*>(title)->set_whole(QStringLiteral("Analizez ") + QString::fromStdString(what));
    // The whole name, however the title shows it.
    title->setToolTip(files.size() == 1 ? QString::fromStdString(what) : QString());
    // Lets update_progress through again after a cancelled run.
    _cancelling = false;
    bar->setValue(0);
    set_line(step, QString::fromUtf8(PROGRESS_READY));
    detail->setText(QString());
}

void ProgressPage::start(const QStringList& files) {
    std::vector<std::filesystem::path> paths;
    // Turned into paths and passed to the other overload, so both set up the page alike.
    for (const QString& f : files) paths.push_back(core::paths::from_utf8(f.toStdString()));
    start(paths);
}

void ProgressPage::update_progress(int pct, const QString& text, const QString& more) {
    if (_cancelling) return;
    bar->setValue(pct);
    set_line(step, text);
    detail->setText(more);
}

void ProgressPage::cancelling() {
    set_line(step, QString::fromUtf8(PROGRESS_CANCELLING));
    detail->setText(QString::fromUtf8(PROGRESS_CANCELLING_DETAIL));
    // From here update_progress returns at once, so the bar stays at its last value and the two
    // texts above are not overwritten.
    _cancelling = true;
}

}  // namespace velmora_saft::ui::pages
