// The start page.
#include "velmora_saft/ui/home_page.h"

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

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

}  // namespace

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
    rl->addWidget(recent, 1);
    empty = widgets::label(u8(HOME_EMPTY), QStringLiteral("muted"), true);
    rl->addWidget(empty);
    rl->addStretch(0);
    row->addWidget(recent_card, 3);

    auto* checks = widgets::card();
    auto* cl = new QVBoxLayout(checks);
    cl->setContentsMargins(18, 14, 18, 14);
    cl->addWidget(widgets::label(u8(HOME_CHECKS), QStringLiteral("h2")));
    for (const char* line : HOME_CHECK_LINES) cl->addWidget(widgets::label(u8(line), {}, true));
    cl->addStretch(1);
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

void HomePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _recent_to_top();
}

void HomePage::_recent_to_top() {
    recent->scrollToTop();
}

}  // namespace velmora_saft::ui::pages
