#pragma once
// The classes that fill the window's pages, named in one place. Pages still being built stand in
// as empty pages with the same members, so the window builds and runs before they arrive.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QLabel>
#include <QStringList>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

#include "velmora_saft/core/store.h"
#include "velmora_saft/rules/engine.h"
#include "velmora_saft/ui/corrections_page.h"
#include "velmora_saft/ui/d300_page.h"
#include "velmora_saft/ui/data_page.h"
#include "velmora_saft/ui/home_page.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/progress_page.h"
#include "velmora_saft/ui/search_dialog.h"

namespace velmora_saft::ui::main_window {

using corrections_page::CorrectionsPage;
using pages::D300Page;
using pages::DataPage;
using pages::HomePage;
using pages::SearchDialog;
using pages::ProgressPage;

namespace stand_in {

class Page : public QWidget {
public:
    explicit Page(const char* title) {
        setObjectName(QStringLiteral("page"));
        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(28, 24, 28, 24);
        auto* h = new QLabel(QString::fromUtf8(title));
        h->setObjectName(QStringLiteral("h1"));
        lay->addWidget(h);
        grid = new QTableView;
        lay->addWidget(grid, 1);
    }
    core::store::Project* project = nullptr;
    QTableView* grid = nullptr;
};

class ResultsPage : public Page {
    Q_OBJECT
public:
    ResultsPage() : Page("Rezultate teste") {}
    void load(core::store::Project& p, std::vector<rules::engine::Result> r,
              std::map<std::string, std::pair<std::string, std::string>> v) {
        project = &p;
        results_ = std::move(r);
        reviews_ = std::move(v);
    }
    std::vector<rules::engine::Result> effective() const {
        std::vector<rules::engine::Result> out;
        for (const auto& r : results_) {
            auto it = reviews_.find(r.rule.id);
            const std::string d = it == reviews_.end() ? std::string() : it->second.first;
            if (d != pages::CLEARED[0] && d != pages::CLEARED[1]) out.push_back(r);
        }
        return out;
    }
signals:
    void export_report();
    void export_data();
    void rerun();
    void edits_changed();

private:
    std::vector<rules::engine::Result> results_;
    std::map<std::string, std::pair<std::string, std::string>> reviews_;
};

}  // namespace stand_in

using stand_in::ResultsPage;

}  // namespace velmora_saft::ui::main_window
