// The results page's widgets, their layout and the wiring of every signal. Every slot body runs
// through safety::guarded: an exception must never cross Qt.
#include "velmora_saft/ui/results_page.h"

#include <algorithm>
#include <cmath>

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QEvent>
#include <QScrollArea>
#include <QSpacerItem>
#include <QSplitter>
#include <QRegion>
#include <QTimer>
#include <QAbstractTextDocumentLayout>
#include <QTextLayout>
#include <QTextDocument>
#include <QTextBlock>
#include <QScrollBar>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "velmora_saft/ui/flow_layout.h"
#include "velmora_saft/ui/grid.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/theme.h"
#include "velmora_saft/ui/widgets.h"

namespace velmora_saft::ui::pages {

using theme::Brand;

namespace {

QString qs(const char* s) { return QString::fromUtf8(s); }
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

constexpr const char* WHERE = "pagina de rezultate";
constexpr int HEAD_TEXT_SPACING = 6;  // between the scrolled texts and the verdict

// A text area on a card: no frame, no sideways scrolling, the card's white showing through; its
// body (named `body` for the sheet) is the area's widget.
void transparent(QScrollArea* area, const QString& body) {
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    area->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget, QWidget#%1 { background: transparent; }")
                            .arg(body));
    auto* w = new QWidget();
    w->setObjectName(body);
    w->setAutoFillBackground(false);
    area->setWidget(w);
}

// A wrapped label that asks for its lines at its width as plain least and wanted heights: the
// splitter above knows nothing of height for width (one line, drawn over the widget above), and a
// box layout with height for width takes the grid's wanted height as its least (the card's texts
// then keep only their floor).
class WrappedLabel : public QLabel {
public:
    WrappedLabel(const QString& text, const QString& name) : QLabel(text) {
        setObjectName(name);
        setWordWrap(true);
    }
    bool hasHeightForWidth() const override { return false; }
    QSize minimumSizeHint() const override { return _at_width(QLabel::minimumSizeHint()); }
    QSize sizeHint() const override { return _at_width(QLabel::sizeHint()); }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        if (e->size().width() != e->oldSize().width()) updateGeometry();
    }

private:
    QSize _at_width(QSize s) const {
        if (width() > 0) s.setHeight(heightForWidth(width()));
        return s;
    }
};

// Height of a scroll area's body at the area's width.
int body_height(QScrollArea* area) {
    QWidget* body = area->widget();
    body->layout()->activate();
    return body->layout()->hasHeightForWidth() ? body->layout()->heightForWidth(area->viewport()->width())
                                                : body->sizeHint().height();
}

// Top and bottom of every text line of the labels in `body`, in body coordinates.
std::vector<std::pair<int, int>> line_boxes(QWidget* body) {
    std::vector<std::pair<int, int>> out;
    for (QLabel* l : body->findChildren<QLabel*>()) {
        if (l->isHidden() || l->text().isEmpty()) continue;
        const QRect cr = l->contentsRect();
        QTextDocument doc;
        doc.setDefaultFont(l->font());
        doc.setDocumentMargin(0);
        if (l->wordWrap()) doc.setTextWidth(cr.width());
        const bool rich = l->textFormat() == Qt::RichText ||
                          (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
        if (rich) doc.setHtml(l->text());
        else doc.setPlainText(l->text());
        int top = l->mapTo(body, cr.topLeft()).y();
        if (l->alignment() & Qt::AlignVCenter) top += std::max(0, (cr.height() - int(doc.size().height())) / 2);
        const std::size_t first = out.size();
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
            const QRectF block = doc.documentLayout()->blockBoundingRect(b);
            QTextLayout* lay = b.layout();
            for (int i = 0; lay && i < lay->lineCount(); ++i) {
                const QTextLine line = lay->lineAt(i);
                const double y = top + block.top() + line.y();
                out.emplace_back(int(std::floor(y)), int(std::ceil(y + line.height())));
            }
        }
        // A badge's or a note's padding and background go with its first and last lines, never
        // shown alone as a strip.
        if (out.size() > first) {
            const int edge = l->mapTo(body, QPoint(0, 0)).y();
            out[first].first = std::min(out[first].first, edge);
            out.back().second = std::max(out.back().second, edge + l->height());
        }
    }
    return out;
}

}  // namespace

void TextScroll::set_whole_lines(bool on) {
    if (on && !whole_lines_)
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, safety::guarded([this] { _clip_lines(); }, WHERE));
    whole_lines_ = on;
    if (!on) viewport()->clearMask();
    _clip_lines();
}

void TextScroll::_clip_soon() {
    // After the body's layout has placed the labels.
    if (!whole_lines_ || clip_pending_) return;
    clip_pending_ = true;
    QTimer::singleShot(0, this, safety::guarded([this] {
        clip_pending_ = false;
        _clip_lines();
    }, WHERE));
}

void TextScroll::_clip_lines() {
    if (!whole_lines_ || !widget()) return;
    const int from = verticalScrollBar()->value();
    const int to = from + viewport()->height();
    int top = from, bottom = to;
    for (const auto& [a, b] : line_boxes(widget())) {
        if (a < from && b > from) top = std::max(top, b);
        if (a < to && b > to) bottom = std::min(bottom, a);
    }
    if (top == from && bottom == to) viewport()->clearMask();
    else viewport()->setMask(QRegion(0, top - from, viewport()->width(), std::max(0, bottom - top)));
}

TextScroll::TextScroll(std::function<void()> on_change) : on_change_(std::move(on_change)) {}

void TextScroll::set_hint_height(int h) {
    if (h == hint_height_) return;
    hint_height_ = h;
    updateGeometry();
}

QSize TextScroll::sizeHint() const {
    const QSize base = QScrollArea::sizeHint();
    return hint_height_ < 0 ? base : QSize(base.width(), hint_height_);
}

void TextScroll::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    if (on_change_) on_change_();
    _clip_soon();
}

bool TextScroll::eventFilter(QObject* o, QEvent* e) {
    const bool done = QScrollArea::eventFilter(o, e);
    // New texts or badges that wrap otherwise: the area's height follows them.
    if (o == widget() && e->type() == QEvent::LayoutRequest && on_change_) on_change_();
    if (o == widget() && (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Resize)) _clip_soon();
    return done;
}

void ResultsPage::_fit_texts() {
    QWidget* body = d_scroll->widget();
    if (!body || !body->layout() || !grid || !d_scroll->parentWidget() || fitting_) return;
    fitting_ = true;
    const int need = body_height(d_scroll);
    // With the grid hidden the texts may take the whole card.
    const int cap = grid->isHidden() ? QWIDGETSIZE_MAX : need + 2 * d_scroll->frameWidth();
    if (d_scroll->maximumHeight() != cap) d_scroll->setMaximumHeight(cap);
    // A floor for the texts too, or a short card would give the grid everything.
    const int floor = std::min(need + 2 * d_scroll->frameWidth(), compact_ ? TEXTS_FLOOR_COMPACT : TEXTS_FLOOR);
    if (d_scroll->minimumHeight() != floor) d_scroll->setMinimumHeight(floor);
    if (auto* card = qobject_cast<QBoxLayout*>(d_scroll->parentWidget()->layout())) {
        // Texts and grid share the room (the texts up to what they need); without a grid the
        // texts take it all.
        card->setStretch(0, 1);
        card->setStretch(1, grid->isHidden() ? 0 : 1);
    }
    fitting_ = false;
}

void ResultsPage::_fit_header() {
    QWidget* body = h_scroll->widget();
    if (!body || !body->layout() || !ring || fitting_header_) return;
    fitting_header_ = true;
    const int need = body_height(h_scroll) + 2 * h_scroll->frameWidth();
    // The header is never lower than what stands beside the texts (the ring, the counts, the
    // buttons); up to that the texts are always whole. The verdict under them is always whole.
    int beside = ring->sizeHint().height();
    for (QLayout* l : head_side_)
        if (l && !(compact_ && l == kpi_col_)) beside = std::max(beside, l->sizeHint().height());
    beside -= verdict->sizeHint().height() + HEAD_TEXT_SPACING;
    const int floor = std::min(need, std::max(beside, company->sizeHint().height()));
    if (h_scroll->minimumHeight() != floor) h_scroll->setMinimumHeight(floor);
    if (h_scroll->maximumHeight() != std::max(need, beside)) h_scroll->setMaximumHeight(std::max(need, beside));
    // Asking for all they need: the page's layout gives them what the card leaves (the splitter
    // has the stretch, so it is held at its least height before the header gives up any text).
    h_scroll->set_hint_height(need);
    fitting_header_ = false;
}

void ResultsPage::_fit_more() {
    if (!h_more) return;
    // The notes are rich text; the plain identification line alone needs no word.
    const QScrollBar* bar = h_scroll->verticalScrollBar();
    const bool below = subtitle->textFormat() == Qt::RichText && bar->value() < bar->maximum();
    if (h_more->isHidden() == below) h_more->setVisible(below);
}

ResultsPage::ResultsPage() : QWidget(nullptr) {
    setObjectName(QStringLiteral("page"));

    auto* root = root_ = new QVBoxLayout(this);
    root->setContentsMargins(24, 18, 24, 18);
    root->setSpacing(12);

    // ---- header card
    QFrame* head = widgets::card();
    head_rows_ = new QVBoxLayout(head);
    head_rows_->setContentsMargins(18, 12, 18, 12);
    head_rows_->setSpacing(6);
    auto* head_lay = new QHBoxLayout();
    head_cols_ = head_lay;
    head_lay->setContentsMargins(0, 0, 0, 0);
    head_rows_->addLayout(head_lay);
    ring = new widgets::ScoreRing();
    head_lay->addWidget(ring);

    company = widgets::label({}, QStringLiteral("h1"), true);
    // The company name comes from the file: never read as markup.
    company->setTextFormat(Qt::PlainText);
    subtitle = widgets::label({}, QStringLiteral("muted"), true);
    // Whole at its width, as the layout above asks no height for width.
    verdict = new WrappedLabel({}, {});
    // The name and the identification line with its notes scroll in their own area: a changed
    // file's note, a module warning or a long name never push the card below the window, nor
    // the verdict under them out of view.
    h_scroll = new TextScroll([this] { _fit_header(); });
    transparent(h_scroll, QStringLiteral("headBody"));
    h_scroll->set_whole_lines(true);
    auto* scrolled = new QVBoxLayout(h_scroll->widget());
    scrolled->setContentsMargins(0, 0, 0, 0);
    scrolled->addWidget(company);
    scrolled->addWidget(subtitle);
    scrolled->addStretch(1);
    auto* text_col = new QVBoxLayout();
    text_col->setSpacing(HEAD_TEXT_SPACING);
    text_col->addWidget(h_scroll, 1);
    // Wraps beside the counts of a compact header, without asking the header for height for width.
    h_more = new WrappedLabel(qs(HEAD_MORE), QStringLiteral("muted"));
    h_more->setTextFormat(Qt::RichText);
    h_more->hide();
    connect(h_more, &QLabel::linkActivated, this, safety::guarded([this] {
        h_scroll->verticalScrollBar()->setValue(h_scroll->verticalScrollBar()->maximum());
    }, WHERE));
    connect(h_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, safety::guarded([this] { _fit_more(); }, WHERE));
    connect(h_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, safety::guarded([this] { _fit_more(); }, WHERE));
    text_col->addWidget(verdict);
    head_lay->addLayout(text_col, 1);

    k_err = new widgets::Kpi(QStringLiteral("teste cu erori"), qs(Brand::ALERT), {.compact = true});
    k_warn = new widgets::Kpi(QStringLiteral("avertismente"), qs(Brand::WARN), {.compact = true});
    k_ok = new widgets::Kpi(QStringLiteral("teste trecute"), qs(Brand::OK), {.compact = true});
    k_skip = new widgets::Kpi(QStringLiteral("nu se aplică"), qs(Brand::MUTED), {.compact = true});
    auto* kpi_grid = kpi_grid_ = new QGridLayout();
    kpi_grid->setSpacing(6);
    const std::pair<widgets::Kpi*, std::pair<const char*, const char*>> cards[] = {
        {k_err, {"Erori", ""}},
        {k_warn, {"Avertismente", ""}},
        {k_ok, {"Trecute", ""}},
        {k_skip, {"Nu se aplică", KPI_SKIP_TIP}},
    };
    int pos = 0;
    for (const auto& [kpi, what] : cards) {
        kpi_grid->addWidget(kpi, pos / 2, pos % 2);
        const std::string f = what.first;
        connect(kpi, &widgets::Kpi::clicked, this, safety::guarded([this, f] { set_filter(f); }, WHERE));
        kpi->setToolTip(qs(what.second) + qs(KPI_CLICK));
        ++pos;
    }
    auto* kpi_col = kpi_col_ = new QVBoxLayout();
    head_side_[0] = kpi_col;
    kpi_col->addLayout(kpi_grid);
    // Under the counts, where the header has room to spare: the texts keep every line they can.
    kpi_col->addWidget(h_more);
    kpi_col->addStretch(1);
    head_lay->addLayout(kpi_col);
    head_lay->addSpacing(6);

    btn_report = new QPushButton(qs(R_REPORT));
    btn_report->setObjectName(QStringLiteral("primary"));
    btn_report->setToolTip(qs(R_REPORT_TIP));
    btn_data = new QPushButton(qs(R_DATA));
    btn_data->setToolTip(qs(R_DATA_TIP));
    btn_rerun = new QPushButton(qs(R_RERUN));
    auto* btn_col = new QVBoxLayout();
    head_side_[1] = btn_col;
    btn_col->addWidget(btn_report);
    btn_col->addWidget(btn_data);
    btn_col->addWidget(btn_rerun);
    btn_col->addStretch(1);
    head_lay->addLayout(btn_col);
    connect(btn_report, &QPushButton::clicked, this, safety::guarded([this] { emit export_report(); }, WHERE));
    connect(btn_data, &QPushButton::clicked, this, safety::guarded([this] { emit export_data(); }, WHERE));
    connect(btn_rerun, &QPushButton::clicked, this, safety::guarded([this] { emit rerun(); }, WHERE));
    root->addWidget(head);

    // ---- filter row
    auto* filters = new QHBoxLayout();
    filters_ = filters;
    for (std::string_view name : FILTERS) {
        auto* b = new QPushButton(qs(name));
        b->setObjectName(QStringLiteral("chip"));
        b->setCheckable(true);
        const std::string f(name);
        // The click has already toggled the chip; set_filter puts the chips right again.
        connect(b, &QPushButton::clicked, this, safety::guarded([this, f] { set_filter(f); }, WHERE));
        chips.emplace_back(f, b);
        filters->addWidget(b);
    }
    filters->addStretch(1);
    source = new QComboBox();
    for (const char* s : SOURCES) source->addItem(qs(s));
    search = new QLineEdit();
    search->setPlaceholderText(qs(SEARCH_HINT));
    search->setClearButtonEnabled(true);
    // 220 where the row has room; a laptop's narrow page takes it from the search first.
    search->setMinimumWidth(150);
    search->setMaximumWidth(220);
    search->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    filters->addWidget(source);
    filters->addWidget(search);
    root->addLayout(filters);
    filter = std::string(FILTERS[0]);

    // ---- splitter: the list and the detail card
    auto* split = split_ = new QSplitter();
    tree = new QTreeWidget();
    tree->setColumnCount(3);
    tree->setHeaderLabels({qs(TREE_HEAD[0]), qs(TREE_HEAD[1]), qs(TREE_HEAD[2])});
    tree->headerItem()->setToolTip(1, qs(SECTION_TIP));
    tree->setRootIsDecorated(true);
    tree->setUniformRowHeights(true);
    QHeaderView* th = tree->header();
    th->setStretchLastSection(false);
    th->setSectionResizeMode(0, QHeaderView::Stretch);
    th->setSectionResizeMode(1, QHeaderView::Interactive);
    th->resizeSection(1, 124);
    th->setSectionResizeMode(2, QHeaderView::Fixed);
    // 76 holds the heading in the interface font; a wider stand-in font must not cut it.
    th->resizeSection(2, std::max(76, th->sectionSizeHint(2)));
    connect(source, &QComboBox::currentIndexChanged, this, safety::guarded([this] { fill_tree(); }, WHERE));
    connect(search, &QLineEdit::textChanged, this, safety::guarded([this] { fill_tree(); }, WHERE));
    connect(tree, &QTreeWidget::currentItemChanged, this,
            safety::guarded([this](QTreeWidgetItem* item, QTreeWidgetItem* prev) { _on_select(item, prev); }, WHERE));
    // The list's column: in a compact page the source and the search stand over the list.
    auto* list_col = new QWidget();
    auto* list_lay = new QVBoxLayout(list_col);
    list_lay->setContentsMargins(0, 0, 0, 0);
    list_lay->setSpacing(6);
    list_tools_ = new QWidget();
    auto* tools_lay = new QHBoxLayout(list_tools_);
    tools_lay->setContentsMargins(0, 0, 0, 0);
    tools_lay->setSpacing(6);
    list_tools_->hide();
    list_lay->addWidget(list_tools_);
    list_lay->addWidget(tree, 1);
    split->addWidget(list_col);

    // The card: the texts that describe the test scroll in their own area, never taller than they
    // need; the findings grid below keeps its rows whatever their length; the hint, review and
    // correction rows stay at the bottom, always in reach.
    QFrame* detail = widgets::card();
    auto* card_lay = new QVBoxLayout(detail);
    card_lay_ = card_lay;
    card_lay->setContentsMargins(0, 14, 0, 14);
    card_lay->setSpacing(8);
    d_scroll = new TextScroll([this] { _fit_texts(); });
    transparent(d_scroll, QStringLiteral("detailBody"));
    d_scroll->set_whole_lines(true);  // as the header's: a line the edge would cut waits for the scroll
    QWidget* body = d_scroll->widget();
    auto* dl = new QVBoxLayout(body);
    texts_lay_ = dl;
    dl->setContentsMargins(18, 0, 18, 0);
    dl->setSpacing(8);
    d_title = widgets::label(qs(PICK_TEST), QStringLiteral("h2"), true);
    d_title->setTextFormat(Qt::PlainText);
    d_badges = new widgets::FlowLayout(nullptr, 6);
    d_expl = widgets::label({}, {}, true);
    // The run's note can carry file names and namespace URIs: shown as plain text.
    d_expl->setTextFormat(Qt::PlainText);
    d_expl->setTextInteractionFlags(Qt::TextSelectableByMouse);
    d_remedy = widgets::label({}, {}, true);
    d_remedy->setTextFormat(Qt::PlainText);
    d_remedy->setStyleSheet(QStringLiteral("background:#FFF9EE;border-left:3px solid ") + qs(Brand::ACCENT) +
                            QStringLiteral(";padding:8px;"));
    d_count = widgets::label({}, QStringLiteral("muted"), false);
    d_count->setTextFormat(Qt::PlainText);
    d_legend = widgets::label(qs(LEGEND), QStringLiteral("muted"), true);
    d_legend->setTextFormat(Qt::RichText);
    grid = grid::table_view();
    grid->setEditTriggers(EDIT_TRIGGERS);
    grid_menu(this, grid, [this] { return project; }, [this] { emit edits_changed(); });
    _fit_grid_floor();
    d_hint = new WrappedLabel(qs(EDIT_HINT), QStringLiteral("muted"));
    dl->addWidget(d_title);
    dl->addLayout(d_badges);
    dl->addWidget(d_expl);
    dl->addWidget(d_remedy);
    dl->addWidget(d_count);
    dl->addWidget(d_legend);
    dl->addStretch(1);
    card_lay->addWidget(d_scroll);
    auto* actions = new QVBoxLayout();
    actions_ = actions;
    actions->setContentsMargins(18, 0, 18, 0);
    actions->setSpacing(8);
    actions->addWidget(grid, 1);
    actions->addWidget(d_hint);
    card_lay->addLayout(actions, 1);

    decision = new QComboBox();
    for (std::string_view d : DECISIONS) decision->addItem(qs(d));
    comment = new QLineEdit();
    comment->setPlaceholderText(qs(COMMENT_HINT));
    btn_save = new QPushButton(qs(R_SAVE));
    btn_xml = new QPushButton(qs(R_XML));
    // Rows that wrap: on a narrow card the buttons move to the next line, the comment keeps its width.
    comment->setMinimumWidth(220);
    comment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* review = new widgets::FlowLayout(nullptr, 6);
    review->addWidget(widgets::label(qs(R_REVIEW)));
    review->addWidget(decision);
    review->addWidget(comment);
    review->addWidget(btn_save);
    review->addWidget(btn_xml);
    actions->addLayout(review);

    btn_edit = new QPushButton(qs(R_EDIT));
    btn_edit->setToolTip(qs(R_EDIT_TIP));
    btn_fix = new QPushButton(qs(R_FIX));
    btn_fix->setObjectName(QStringLiteral("primary"));
    auto* fixes = new widgets::FlowLayout(nullptr, 6);
    fixes->addWidget(btn_edit);
    fixes->addWidget(btn_fix);
    actions->addLayout(fixes);

    connect(btn_save, &QPushButton::clicked, this, safety::guarded([this] { _save_review(); }, WHERE));
    connect(btn_xml, &QPushButton::clicked, this, safety::guarded([this] { _show_xml(grid->currentIndex()); }, WHERE));
    connect(btn_edit, &QPushButton::clicked, this, safety::guarded([this] { _edit_row(); }, WHERE));
    connect(btn_fix, &QPushButton::clicked, this, safety::guarded([this] { _propose(); }, WHERE));

    split->addWidget(detail);
    // Fixed floors: what a test's detail holds never moves the splitter.
    tree->setMinimumWidth(LIST_FLOOR);
    detail->setMinimumWidth(420);
    split->setChildrenCollapsible(false);
    split->setSizes({LIST_WIDTH, 840});
    connect(split, &QSplitter::splitterMoved, this, [this] { split_moved_ = true; });
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    root->addWidget(split, 1);

    set_filter(FILTERS[0], false);
}

void ResultsPage::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    _fit_compact();
    _fit_split();
}

void ResultsPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!room_) {
        for (QWidget* p = parentWidget(); p; p = p->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(p)) {
                room_ = area->viewport();
                room_->installEventFilter(this);
                break;
            }
    }
    _fit_compact();
}

bool ResultsPage::eventFilter(QObject* o, QEvent* e) {
    if (o == room_ && e->type() == QEvent::Resize) _fit_compact();
    return QWidget::eventFilter(o, e);
}

void ResultsPage::_fit_compact() {
    const bool compact = (room_ ? room_->width() : width()) < COMPACT_WIDTH;
    if (compact == compact_ || !root_) return;
    compact_ = compact;
    root_->setContentsMargins(compact ? QMargins(12, 6, 12, 6) : QMargins(24, 18, 24, 18));
    root_->setSpacing(compact ? 6 : 12);
    head_rows_->setContentsMargins(compact ? QMargins(12, 6, 12, 6) : QMargins(18, 12, 18, 12));
    head_rows_->setSpacing(compact ? 4 : 6);
    if (auto* buttons = qobject_cast<QBoxLayout*>(head_side_[1])) buttons->setSpacing(compact ? 4 : -1);
    // A smaller name: a long one keeps to one line more often, the notes under it in view.
    company->setStyleSheet(compact ? QStringLiteral("font-size: 20px;") : QString());
    const int ring_size = compact ? RING_COMPACT : widgets::ScoreRing::SIZE;
    ring->setFixedSize(ring_size, ring_size);
    // The counts: beside the texts in two rows, or on one row under the header's columns.
    QLayout* from = compact ? static_cast<QLayout*>(head_cols_) : head_rows_;
    from->removeItem(kpi_col_);
    kpi_col_->setParent(nullptr);
    if (compact) head_rows_->addLayout(kpi_col_);
    else head_cols_->insertLayout(2, kpi_col_);
    kpi_col_->setDirection(compact ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Its stretch turns with it: a row's stretch that grew in height would take the card's room.
    for (int i = 0; i < kpi_col_->count(); ++i)
        if (QSpacerItem* gap = kpi_col_->itemAt(i)->spacerItem())
            gap->changeSize(0, 0, compact ? QSizePolicy::Expanding : QSizePolicy::Minimum,
                            compact ? QSizePolicy::Minimum : QSizePolicy::Expanding);
    kpi_col_->setSpacing(compact ? 8 : -1);
    widgets::Kpi* const order[] = {k_err, k_warn, k_ok, k_skip};
    for (int pos = 0; pos < 4; ++pos) {
        widgets::Kpi* kpi = order[pos];
        kpi_grid_->removeWidget(kpi);
        if (compact) kpi_grid_->addWidget(kpi, 0, pos);
        else kpi_grid_->addWidget(kpi, pos / 2, pos % 2);
    }
    // The source and the search: at the filter row's end, or over the list.
    QLayout* tools = list_tools_->layout();
    for (QWidget* w : {static_cast<QWidget*>(source), static_cast<QWidget*>(search)}) {
        if (compact) {
            filters_->removeWidget(w);
            tools->addWidget(w);
        } else {
            tools->removeWidget(w);
            filters_->addWidget(w);
        }
    }
    // Moved widgets go to the end of the Tab chain: after the chips again, before the list.
    QWidget::setTabOrder(chips.back().second, source);
    QWidget::setTabOrder(source, search);
    QWidget::setTabOrder(search, tree);
    search->setMaximumWidth(compact ? QWIDGETSIZE_MAX : 220);
    search->setMinimumWidth(compact ? 120 : 150);
    list_tools_->setVisible(compact);
    // A narrow list gives the section column less, so the tests' titles keep a few words.
    tree->header()->resizeSection(1, compact ? 84 : 124);
    card_lay_->setContentsMargins(compact ? QMargins(0, 6, 0, 6) : QMargins(0, 14, 0, 14));
    card_lay_->setSpacing(compact ? 6 : 8);
    const int side = compact ? 12 : 18;
    actions_->setContentsMargins(side, 0, side, 0);
    actions_->setSpacing(compact ? 6 : 8);
    texts_lay_->setContentsMargins(side, 0, side, 0);
    _fit_texts();
    _fit_header();
}

void ResultsPage::_fit_split() {
    if (split_moved_ || !split_) return;
    const int room = split_->width() - split_->handleWidth();
    if (room <= 0) return;
    const int list = std::clamp(room - (compact_ ? DETAIL_ROOM_COMPACT : DETAIL_ROOM), LIST_FLOOR, LIST_WIDTH);
    const QList<int> now = split_->sizes();
    if (now.size() == 2 && now[0] == list && now[1] == room - list) return;
    split_->setSizes({list, room - list});
}

QPushButton* ResultsPage::chip(std::string_view name) const {
    for (const auto& [f, b] : chips)
        if (f == name) return b;
    return nullptr;
}

std::string ResultsPage::_decision(const std::string& rule_id) const {
    const auto it = reviews.find(rule_id);
    return it == reviews.end() ? std::string() : it->second.first;
}

}  // namespace velmora_saft::ui::pages
