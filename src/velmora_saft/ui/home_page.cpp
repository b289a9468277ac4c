// The start page.
#include "velmora_saft/ui/home_page.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <vector>

#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/safety.h"
#include "velmora_saft/ui/widgets.h"

namespace velmora_saft::ui::pages {

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The period with each side shortened to a day.month.year date.
std::string short_period(const std::string& period) {
    const std::string_view sep = PERIOD_SEP;
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = period.find(sep, from);
        out += _short_date(std::string_view(period).substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        out += sep;
        from = at + sep.size();
    }
    return out;
}

// Draws each entry in the list's width, its lines fitted by _fitted_lines, and asks for no width
// of its own: the list then never scrolls sideways, whatever an entry says.
class RecentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The lines of `index` as drawn in `option`'s rectangle.
    QStringList lines(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        return _fitted_lines(opt.text, opt.fontMetrics, text_width(opt));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        opt.text = _fitted_lines(opt.text, opt.fontMetrics, text_width(opt)).join(QChar::LineSeparator);
        opt.textElideMode = Qt::ElideNone;
        style_of(opt)->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {1, QStyledItemDelegate::sizeHint(option, index).height()};
    }

    // A cut entry's tooltip gives its whole text above the paths.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (!event || !view || event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QString paths = index.data(Qt::ToolTipRole).toString();
        const QString whole = index.data(Qt::DisplayRole).toString();
        const bool cut = lines(option, index) != whole.split(QLatin1Char('\n'));
        const QString tip = cut ? whole + (paths.isEmpty() ? QString() : QStringLiteral("\n\n") + paths) : paths;
        if (tip.isEmpty()) return QStyledItemDelegate::helpEvent(event, view, option, index);
        QToolTip::showText(event->globalPos(), tip, view, view->visualRect(index));
        return true;
    }

private:
    static QStyle* style_of(const QStyleOptionViewItem& opt) {
        return opt.widget ? opt.widget->style() : QApplication::style();
    }
    // The room the style leaves the text: the item's text rectangle less the margins it draws in.
    static int text_width(const QStyleOptionViewItem& opt) {
        QStyle* style = style_of(opt);
        const QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
        return std::max(0, r.width() - 2 * margin - 1);
    }
};

}  // namespace

namespace {

// The end files_caption gives a list of several files ("… și încă 2"): kept whole when the name
// before it is cut, the count being what it says.
const QString MORE_FILES = QStringLiteral(" și încă ");

QString elide_part(const QString& part, const QFontMetrics& metrics, int width) {
    const qsizetype more = part.lastIndexOf(MORE_FILES);
    if (more > 0) {
        const QString tail = part.mid(more);
        const int room = width - metrics.horizontalAdvance(tail);
        if (room >= metrics.horizontalAdvance(QStringLiteral("MMMMMM")))
            return metrics.elidedText(part.left(more), Qt::ElideMiddle, room) + tail;
    }
    return metrics.elidedText(part, Qt::ElideMiddle, width);
}

}  // namespace

QStringList _fitted_lines(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList out;
    const QString sep = QString::fromUtf8(NAME_SEP);
    // The view hands the text with its breaks as line separators.
    for (const QString& line : QString(text).replace(QChar::LineSeparator, QLatin1Char('\n')).split(QLatin1Char('\n'))) {
        if (metrics.horizontalAdvance(line) <= width) {
            out << line;
            continue;
        }
        const QStringList parts = line.split(sep);
        const QStringList facts = line.split(QString::fromUtf8(PART_SEP));
        if (parts.size() < 2 && facts.size() > 2) {
            // The score and the time it was analysed tell entries apart: the counts between them give way.
            const QString part_sep = QString::fromUtf8(PART_SEP);
            const QString head = facts.front() + part_sep, tail = part_sep + facts.back();
            const int middle = width - metrics.horizontalAdvance(head) - metrics.horizontalAdvance(tail);
            if (middle >= metrics.horizontalAdvance(QStringLiteral("MMMMMM"))) {
                out << head + metrics.elidedText(facts.mid(1, facts.size() - 2).join(part_sep), Qt::ElideRight, middle) + tail;
                continue;
            }
        }
        const int room = width - metrics.horizontalAdvance(sep) * static_cast<int>(parts.size() - 1);
        if (parts.size() < 2 || room < metrics.horizontalAdvance(QStringLiteral("MMMMMM")) * static_cast<int>(parts.size())) {
            out << metrics.elidedText(line, Qt::ElideRight, width);
            continue;
        }
        std::vector<int> widths;
        for (const QString& p : parts) widths.push_back(metrics.horizontalAdvance(p));
        // The parts after the name (period, files) tell apart the entries of one name: whole while
        // the name keeps a third of the room; else the name keeps its third and they share the rest,
        // the narrower whole, the wider cut to equal shares.
        std::vector<int> given(widths.size());
        const int others = std::accumulate(widths.begin() + 1, widths.end(), 0);
        const int name_floor = std::min(widths[0], room / 3);
        if (others + name_floor <= room) {
            given = widths;
            given[0] = room - others;
        } else {
            given[0] = name_floor;
            std::vector<int> sorted(widths.begin() + 1, widths.end());
            std::sort(sorted.begin(), sorted.end());
            int left = room - name_floor, share = left;
            for (std::size_t k = 0; k < sorted.size(); ++k) {
                share = left / static_cast<int>(sorted.size() - k);
                if (sorted[k] > share) break;
                left -= sorted[k];
            }
            for (std::size_t i = 1; i < widths.size(); ++i) given[i] = std::min(widths[i], share);
        }
        QStringList fitted;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const auto k = static_cast<std::size_t>(i);
            fitted << (widths[k] <= given[k] ? parts[i] : elide_part(parts[i], metrics, given[k]));
        }
        out << fitted.join(sep);
    }
    return out;
}

std::optional<QString> _recent_text(const RecentItem& item) {
    // The file tells apart analyses of one company: shown after the period, or as the name.
    const std::string files = files_caption(item.files);
    const std::string name = item.company.empty() ? files : item.company;
    if (name.empty()) return std::nullopt;
    const std::string score = item.score ? core::num::integer(*item.score) : NO_SCORE;
    const std::string s = name + NAME_SEP + short_period(item.period) +
                          (item.company.empty() || files.empty() ? std::string() : NAME_SEP + files) + "\nscor " + score + PART_SEP +
                          counted(item.errors, "test cu erori", "teste cu erori", false) + ", " +
                          core::num::integer(item.warnings) + " cu avertismente" + PART_SEP + "analizat " + item.opened +
                          // On a line of its own: the second is full at a laptop's width.
                          (item.earlier ? "\n" + std::string(item.files.size() > 1 ? EARLIER_MANY : EARLIER_ONE) : "") +
                          (item.unreachable ? "\n" + std::string(item.files.size() > 1 ? UNREACHABLE_MANY : UNREACHABLE_ONE)
                                            : "");
    return qs(s);
}

HomePage::HomePage() {
    setObjectName(QStringLiteral("page"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(36, 30, 36, 30);
    lay->setSpacing(18);
    lay->addWidget(widgets::label(u8(HOME_TITLE), QStringLiteral("h1")));
    lay->addWidget(widgets::label(u8(HOME_INTRO), QStringLiteral("muted"), true));
    drop = new DropZone();
    lay->addWidget(drop);

    auto* row = new QHBoxLayout();
    row->setSpacing(18);
    lay->addLayout(row, 1);

    auto* recent_card = widgets::card();
    auto* rl = new QVBoxLayout(recent_card);
    rl->setContentsMargins(18, 14, 18, 14);
    rl->addWidget(widgets::label(u8(HOME_RECENT), QStringLiteral("h2")));
    recent = new QListWidget();
    recent->setStyleSheet(QStringLiteral("QListWidget{border:none;}"));
    // Entries are fitted to the list's width (long names and file names elided in the middle).
    recent->setItemDelegate(new RecentDelegate(recent));
    recent->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    recent->setTextElideMode(Qt::ElideMiddle);
    rl->addWidget(recent, 1);
    empty = widgets::label(u8(HOME_EMPTY), QStringLiteral("muted"), true);
    rl->addWidget(empty);
    rl->addStretch(0);
    row->addWidget(recent_card, 3);

    auto* checks = widgets::card();
    auto* cl = new QVBoxLayout(checks);
    cl->setContentsMargins(18, 14, 18, 14);
    cl->addWidget(widgets::label(u8(HOME_CHECKS), QStringLiteral("h2")));
    // The lines scroll inside the card when a laptop's low window leaves it less than they need.
    auto* lines = new QScrollArea();
    lines->setFrameShape(QFrame::NoFrame);
    lines->setFocusPolicy(Qt::NoFocus);  // plain text: no Tab stop that shows nothing
    lines->setWidgetResizable(true);
    lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lines->viewport()->setAutoFillBackground(false);
    lines->setStyleSheet(QStringLiteral("QScrollArea, QWidget#checkLines { background: transparent; }"));
    auto* body = new QWidget();
    body->setObjectName(QStringLiteral("checkLines"));
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(0, 0, 0, 0);
    for (const char* line : HOME_CHECK_LINES) bl->addWidget(widgets::label(u8(line), {}, true));
    bl->addStretch(1);
    lines->setWidget(body);
    cl->addWidget(lines, 1);
    row->addWidget(checks, 2);

    connect(drop, &DropZone::files_dropped, this,
            safety::guarded([this](const QStringList& paths) { emit open_files(paths); }, "pagina de start"));
    connect(recent, &QListWidget::itemClicked, this,
            safety::guarded([this](QListWidgetItem* item) { _emit_item(item); }, "pagina de start"));
    connect(recent, &QListWidget::itemActivated, this,
            safety::guarded([this](QListWidgetItem* item) { _emit_item(item); }, "pagina de start"));
}

void HomePage::_emit_item(QListWidgetItem* item) {
    if (!item) return;
    const QVariant data = item->data(Qt::UserRole);
    if (!data.canConvert<RecentItem>()) return;
    emit open_recent(data.value<RecentItem>());
}

void HomePage::refresh() {
    recent->clear();
    const auto items = core::recent::load();
    int shown = 0;
    for (const RecentItem& it : items) {
        const auto text = _recent_text(it);
        if (!text) continue;  // nothing to name it by: not an entry the window wrote
        auto* item = new QListWidgetItem(*text);
        QStringList tip;
        for (const auto& f : it.files) tip << qs(f);
        item->setToolTip(tip.join(QLatin1Char('\n')));
        item->setData(Qt::UserRole, QVariant::fromValue(it));
        if (it.score) item->setForeground(QBrush(QColor(QString::fromUtf8(widgets::Brand::INK))));
        if (it.earlier || it.unreachable) item->setForeground(QBrush(QColor(QString::fromUtf8(widgets::Brand::MUTED))));
        recent->addItem(item);
        ++shown;
    }
    empty->setVisible(shown == 0);
    recent->setVisible(shown > 0);
    _recent_to_top();
}

QStringList HomePage::_shown_lines(int row) const {
    const auto* delegate = dynamic_cast<const RecentDelegate*>(recent->itemDelegate());
    QListWidgetItem* item = recent->item(row);
    if (!delegate || !item) return {};
    QStyleOptionViewItem option;
    option.initFrom(recent->viewport());
    option.widget = recent;
    option.font = recent->font();
    option.fontMetrics = QFontMetrics(recent->font());
    option.rect = recent->visualItemRect(item);
    option.features |= QStyleOptionViewItem::HasDisplay;
    return delegate->lines(option, recent->model()->index(row, 0));
}

void HomePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _recent_to_top();
}

void HomePage::_recent_to_top() {
    recent->scrollToTop();
}

}  // namespace velmora_saft::ui::pages
