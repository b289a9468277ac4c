/*
 * Builds the window's frame (side bar, page stack, scroll area) and moves between the pages. The
 * constructor builds the side bar, then the pages, then connects the pages' signals, because each
 * step uses widgets that an earlier one made. A click on a navigation button ends in go(), which
 * shows the page and has PageScroll size it to the viewport. Slots are wrapped in guarded() with a
 * short name of the action. Message boxes go through _box() and _choose(), which a test can answer
 * through the seams.
 */
#include "velmora_saft/ui/main_window.h"

#include <algorithm>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSizePolicy>
#include <QStackedWidget>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/recent.h"
#include "velmora_saft/resources.h"
#include "velmora_saft/ui/file_names.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/widgets.h"
#include "velmora_saft/ui/workers.h"
#include "velmora_saft/version.h"

namespace velmora_saft::ui::main_window {

using safety::guarded;
using widgets::glyph_icon;
using widgets::label;

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

QPushButton* iconed(const char* text, const char* icon) {
    auto* b = new QPushButton(u8(text));
    b->setIcon(glyph_icon(icon));
    b->setIconSize(QSize(18, 18));
    return b;
}

// The page area. A page that wraps texts has a height for its width, and a resizable scroll area
// always gives such a page its preferred height, so a laptop screen scrolled every page. Here the
// shown page gets the viewport, or the least height its contents need at that width where that
// is more; it is never wider than the viewport unless its own minimum is.
class PageScroll : public QScrollArea {
public:
    PageScroll() {
        // With Qt's own resizing off, fit() is what gives the stack its size.
        setWidgetResizable(false);
        setFocusPolicy(Qt::NoFocus);  // no Tab stop of its own: its page's controls are
    }

    // Sizes the stack in two passes. With room 1210×870, a bar 17 wide and contents that need 1000
    // in height, the first pass finds 1000 > 870. The second pass then measures again at width
    // 1193, where wrapped texts may need more lines and so more height.
    void fit() {
        auto* stack = qobject_cast<QStackedWidget*>(widget());
        if (!stack || fitting_) return;
        // The resize below sends a Resize event that eventFilter() answers with fit() again; the
        // flag ends that recursion at once.
        fitting_ = true;
        // The viewport's size as if no scroll bar were shown, so a bar now in view does not affect
        // the first pass.
        const QSize room = maximumViewportSize();
        const QSize min = stack->minimumSizeHint().expandedTo(stack->minimumSize());
        int w = std::max(room.width(), min.width());
        int h = std::max(room.height(), _min_height(stack, w, min.height()));
        if (h > room.height()) {  // a vertical bar takes its width
            w = std::max(room.width() - verticalScrollBar()->sizeHint().width(), min.width());
            h = std::max(room.height(), _min_height(stack, w, min.height()));
        }
        stack->resize(w, h);
        fitting_ = false;
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QScrollArea::resizeEvent(e);
        fit();
    }
    // QScrollArea filters the events of the widget it holds. A LayoutRequest means the contents
    // changed their needs, for instance a longer text, so the height is worked out anew after the
    // base class has done its part.
    bool eventFilter(QObject* o, QEvent* e) override {
        const bool done = QScrollArea::eventFilter(o, e);
        if (o == widget() && (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Resize)) fit();
        return done;
    }

private:
    // Looks at the current page alone, so a tall hidden page does not lengthen a short one.
    // Without a page, a layout or wrapped content, the height does not depend on the width and
    // `floor` stands.
    static int _min_height(QStackedWidget* stack, int width, int floor) {
        QWidget* page = stack->currentWidget();
        QLayout* lay = page ? page->layout() : nullptr;
        if (!lay || !lay->hasHeightForWidth()) return floor;
        return std::max(floor, lay->minimumHeightForWidth(width));
    }
    bool fitting_ = false;
};

}  // namespace

std::vector<fs::path> _paths(const QStringList& list) {
    return file_names::from_qstrings(list);
}

MainWindow::MainWindow() {
    setWindowTitle(u8(TITLE));
    resize(WIDTH, HEIGHT);
    // Without this Qt would not deliver drags to dragEnterEvent() and dropEvent().
    setAcceptDrops(true);

    auto* central = new QWidget;
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Both builders add to central's layout, so `row` must exist first, and their order puts the
    // side bar on the left.
    _build_sidebar(central);
    _build_pages(central);
    setCentralWidget(central);
    // Made at once, so its room is kept from the start: a message must not take height from the
    // page under the user's eyes.
    statusBar();
    _wire_pages();

    // A change of the recent list that another window's lock put off: said, and made once it frees.
    auto* retry = new QTimer(this);
    // Set up but not started: the busy notice below starts it. Each tick tries once, and a failed
    // try leaves it running for the next.
    retry->setInterval(RECENT_RETRY_MS);
    connect(retry, &QTimer::timeout, this, guarded([this, retry] {
        if (!core::recent::retry_pending()) return;
        retry->stop();
        // Clears the text only when it is still the busy notice, so a newer message from another
        // flow stays.
        if (statusBar()->currentMessage() == u8(core::recent::BUSY_TEXT)) statusBar()->clearMessage();
        home->refresh();
    }, "lista analizelor recente"));
    // The callback is handed outside the window and could be called after it is gone; the
    // QPointers then read null and it does nothing.
    core::recent::set_busy_notice([window = QPointer<MainWindow>(this), timer = QPointer<QTimer>(retry)] {
        if (!window || !timer) return;
        window->statusBar()->showMessage(u8(core::recent::BUSY_TEXT));
        timer->start();
    });

    _set_project_nav(false);
    // Before refresh(), which reads the list's file, so that the start page shows the list as
    // repaired.
    core::recent::repair();
    home->refresh();
    go("home");
    _tell_list_set_aside();
}

MainWindow::~MainWindow() {
    // Whatever the close did not settle: a worker still running is never destroyed.
    if (worker && worker->isRunning()) {
        // Destroying a running QThread ends the process, so ownership is given up here. The
        // disconnect keeps its signals from reaching a window that is being torn down. `worker` is
        // null afterwards, so the wait below is skipped.
        worker->disconnect(this);
        abandoned_ = worker.release();
    }
    if (worker) worker->wait();  // ended: its thread may still be unwinding
    // Waits without a time limit, since the list destroys its workers together with the window.
    for (auto& e : _exports) {
        e->disconnect(this);
        e->wait();
    }
    if (project) _close_project();
    // A change of the recent list still put off is made now, if the lock frees in time.
    try {
        // An exception leaving a destructor would terminate the program, so any is caught and
        // logged.
        core::recent::retry_pending(core::recent::LOCK_WAIT);
    } catch (...) {
        safety::_thread_hook(std::current_exception(), "lista analizelor recente");  // logged: no box is left
    }
}

void MainWindow::_build_sidebar(QWidget* central) {
    auto* side = new QFrame;
    side->setObjectName(QStringLiteral("sidebar"));
    side->setFixedWidth(SIDEBAR_WIDTH);
    auto* lay = new QVBoxLayout(side);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    const QImage logo(QString::fromStdString(core::paths::to_utf8(resources::path(LOGO))));
    // An image that is missing or cannot be read gives a null QImage; the brand's name takes its
    // place.
    if (!logo.isNull()) {
        auto* l = new QLabel;
        l->setPixmap(QPixmap::fromImage(logo.scaledToWidth(LOGO_WIDTH, Qt::SmoothTransformation)));
        l->setContentsMargins(12, 14, 12, 4);
        lay->addWidget(l);
    } else {
        lay->addWidget(label(u8(BRAND), QStringLiteral("brand")));
    }
    lay->addWidget(label(u8(BRAND_SUB), QStringLiteral("brandSub")));

    nav = new QButtonGroup(this);
    // Checking one button unchecks the others, so go() only has to check the new one.
    nav->setExclusive(true);
    for (const NavButton& n : NAV) {
        QPushButton* b = iconed(n.text, n.icon);
        b->setCheckable(true);
        const std::string key = n.key;
        connect(b, &QPushButton::clicked, this, guarded([this, key] { go(key); }, "navigare"));
        nav->addButton(b);
        btn[key] = b;
        lay->addWidget(b);
    }

    btn_search = iconed(SEARCH_TEXT, "search");
    btn_search->setToolTip(u8(SEARCH_TIP));
    connect(btn_search, &QPushButton::clicked, this, guarded([this] { global_search(); }, "căutare"));
    lay->addWidget(btn_search);
    lay->addStretch(1);

    btn_duk = iconed(DUK_TEXT, "shield");
    btn_duk->setToolTip(u8(DUK_TIP));
    connect(btn_duk, &QPushButton::clicked, this, guarded([this] { choose_duk(); }, "validator DUK"));
    lay->addWidget(btn_duk);

    btn_help = iconed(HELP_TEXT, "help");
    btn_help->setToolTip(u8(HELP_TIP));
    connect(btn_help, &QPushButton::clicked, this, guarded([this] { show_help(); }, "manual"));
    lay->addWidget(btn_help);

    // A QShortcut on the window works whichever of its widgets has the focus.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, guarded([this] { show_help(); }, "manual"));
    auto* ctrl_k = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
    connect(ctrl_k, &QShortcut::activated, this, guarded([this] { global_search(); }, "căutare"));

    // VERSION is passed with its length, so it need not end in a null character.
    foot = label(u8("versiunea ") + QString::fromUtf8(VERSION.data(), static_cast<qsizetype>(VERSION.size())),
                 QStringLiteral("sideFoot"), true);
    lay->addWidget(foot);

    central->layout()->addWidget(side);
}

void MainWindow::_build_pages(QWidget* central) {
    stack = new QStackedWidget;
    home = new HomePage;
    progress = new ProgressPage;
    results = new ResultsPage;
    data = new DataPage;
    d300 = new D300Page;
    corrections = new CorrectionsPage;
    // This order becomes the stack order, and the keys are those that go() and current() use; keep
    // it in step with PAGE_KEYS.
    pages = {{"home", home},     {"progress", progress}, {"results", results},
             {"data", data},     {"d300", d300},         {"corrections", corrections}};
    for (auto& [key, page] : pages) stack->addWidget(page);

    // go() casts `scroll` back to PageScroll without a check, so no other type may be stored here.
    scroll = new PageScroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(stack);
    scroll->setStyleSheet(u8(SCROLL_SHEET));
    scroll->viewport()->setAutoFillBackground(false);
    // The cast reaches the addWidget() that takes a stretch. With stretch 1 the page area gets all
    // the width beside the fixed side bar: 1440 − 230 = 1210 at the design size.
    static_cast<QHBoxLayout*>(central->layout())->addWidget(scroll, 1);
}

void MainWindow::_wire_pages() {
    connect(home, &HomePage::open_files, this,
            guarded([this](const QStringList& files) { analyze(_paths(files), false); }, "analiză"));
    connect(home, &HomePage::open_recent, this,
            guarded([this](const RecentItem& item) { open_recent(item); }, "deschidere"));
    connect(progress, &ProgressPage::cancel, this, guarded([this] { cancel(); }, "anulare"));
    connect(results, &ResultsPage::export_report, this, guarded([this] { export_("report"); }, "export"));
    connect(results, &ResultsPage::export_data, this, guarded([this] { export_("data"); }, "export"));
    connect(results, &ResultsPage::rerun, this, guarded([this] { rerun(); }, "analiză"));
    connect(results, &ResultsPage::edits_changed, this, guarded([this] { _edits_changed(); }, "corecturi"));
    // A review changes the count on the button and the entry in the recent list, so both are
    // updated.
    connect(results, &ResultsPage::reviews_changed, this, guarded([this] {
        _update_results_count();
        _update_recent();
    }, "revizuire"));
    connect(data, &DataPage::edits_changed, this, guarded([this] { _edits_changed(); }, "corecturi"));
    connect(corrections, &CorrectionsPage::changed, this, guarded([this] { _update_edit_count(); }, "corecturi"));
    connect(corrections, &CorrectionsPage::generated, this,
            guarded([this](const QString& out, const QStringList& files) { _corrected(out, files); }, "corecturi"));
}

void MainWindow::go(std::string_view key) {
    QWidget* shown = nullptr;
    for (auto& [k, page] : pages) {
        // Ignored takes a hidden page out of the stack's size hint and minimum, so only the page
        // shown decides how large the stack must be.
        const auto policy = k == key ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        page->setSizePolicy(policy, policy);
        if (k == key) shown = page;
    }
    if (!shown) return;
    stack->setCurrentWidget(shown);
    stack->resize(stack->sizeHint());
    // Called directly because a resize to the size the stack already has sends no event to trigger
    // it.
    static_cast<PageScroll*>(scroll)->fit();
    // The progress page has no button, so during an analysis the button checked before stays
    // checked.
    if (auto it = btn.find(key); it != btn.end()) it->second->setChecked(true);
}

// Both sides must fit. A free area of 1920×1040 at the origin gives 1440×900 at (240, 70); one of
// 1920×880 is too low by 20, so the window takes it whole, maximised.
Placement _placement(const QRect& available) {
    if (available.width() >= WIDTH && available.height() >= HEIGHT) {
        QRect r(0, 0, WIDTH, HEIGHT);
        r.moveCenter(available.center());
        return {r, false};
    }
    return {available, true};
}

void MainWindow::show_on_screen() {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    // With no screen known, the stand-by area is exactly the design size, which counts as fitting:
    // the window opens at (0, 0), not maximised.
    const Placement p = _placement(s ? s->availableGeometry() : QRect(0, 0, WIDTH, HEIGHT));
    // Also without a window manager to honour the maximised state, the window stays on screen.
    resize(p.geometry.size());
    move(p.geometry.topLeft());
    if (p.maximised) showMaximized();
    else show();
}

std::string MainWindow::current() const {
    for (const auto& [k, page] : pages)
        if (page == stack->currentWidget()) return k;
    return {};
}

// Uses btn.at(), which throws for a missing key, so the side bar must be built before the first
// call. The "home" button is left alone and stays usable without a project.
void MainWindow::_set_project_nav(bool on) {
    for (const char* key : PROJECT_KEYS) btn.at(key)->setEnabled(on);
    btn_search->setEnabled(on);
    _update_results_count();
    // Without a project no correction is pending: the count of the last one must not stay.
    if (!project) btn.at("corrections")->setText(u8(EDITS_TEXT));
}

QMessageBox::StandardButton MainWindow::_box(pages::BoxKind kind, const QString& title, const QString& text) {
    if (pages::seams().box) return pages::seams().box(kind, this, title, text);
    QMessageBox box(this);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    widgets::fit_to_screen(&box);
    switch (kind) {
        case pages::BoxKind::Information: box.setIcon(QMessageBox::Information); break;
        case pages::BoxKind::Warning: box.setIcon(QMessageBox::Warning); break;
        case pages::BoxKind::Question:
            box.setIcon(QMessageBox::Question);
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
    }
    // Information and Warning set no buttons, so Qt adds OK. Closing a Question box with Escape
    // counts as No, the safe answer for callers that go on only after Yes.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

int MainWindow::_choose(QMessageBox::Icon icon, const QString& title, const QString& text,
                        const std::vector<std::pair<QString, QMessageBox::ButtonRole>>& buttons) {
    if (seams.choose) return seams.choose(this, icon, title, text, buttons);
    QMessageBox box(this);
    box.setIcon(icon);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    widgets::fit_to_screen(&box);
    // The buttons are kept in the callers' order so that the one clicked maps back to its index:
    // the third gives 2. exec()'s own result is of no use for custom buttons. With an empty list
    // Qt adds an OK that matches nothing, and the answer is -1.
    std::vector<QAbstractButton*> made;
    for (const auto& [t, role] : buttons) made.push_back(box.addButton(t, role));
    box.exec();
    for (std::size_t i = 0; i < made.size(); ++i)
        if (box.clickedButton() == made[i]) return static_cast<int>(i);
    return -1;
}

}  // namespace velmora_saft::ui::main_window
