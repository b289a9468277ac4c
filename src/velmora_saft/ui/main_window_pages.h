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
#include "velmora_saft/ui/home_page.h"
#include "velmora_saft/ui/pages.h"
#include "velmora_saft/ui/progress_page.h"

namespace velmora_saft::ui::main_window {

using corrections_page::CorrectionsPage;
using pages::HomePage;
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

class DataPage : public Page {
    Q_OBJECT
public:
    DataPage() : Page("Datele fișierului") {}
    void load(core::store::Project* p) { project = p; }
    void show_search(const std::string&, const QString&) {}
signals:
    void edits_changed();
};

class D300Page : public Page {
    Q_OBJECT
public:
    D300Page() : Page("Simulare D300") {}
    void load(core::store::Project* p) { project = p; }
};

class SearchDialog : public QDialog {
    Q_OBJECT
public:
    SearchDialog(core::store::Project& p, QWidget* parent = nullptr, const QString& term = {})
        : QDialog(parent), project(p), initial(term) {}
    core::store::Project& project;
    QString initial;
    std::optional<std::pair<std::string, QString>> choice;
};

}  // namespace stand_in

using stand_in::D300Page;
using stand_in::DataPage;
using stand_in::ResultsPage;
using stand_in::SearchDialog;

}  // namespace velmora_saft::ui::main_window
