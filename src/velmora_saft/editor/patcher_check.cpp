// The first step of a run: group the corrections, make sure every output is safe to write and that
// every source of the project is still the file analysed, before anything is read for copying.
#include <algorithm>
#include <stdexcept>

#include "velmora_saft/core/digest.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/patcher_steps.h"

namespace velmora_saft::editor::patcher::steps {

namespace outputs = core::outputs;

const std::string& Run::digest(std::int64_t fi) const {
    static const std::string none;
    if (fi < 0 || fi >= static_cast<std::int64_t>(digests.size())) return none;
    return digests[static_cast<std::size_t>(fi)];
}

void refuse_changed(const std::vector<std::string>& names) {
    if (names.size() == 1)
        throw core::SaftError("Fișierul " + names[0] +
                              " s-a modificat după ce a fost analizat; copia corectată nu a fost scrisă. "
                              "Analizați din nou fișierul și refaceți corecturile pe noua analiză.");
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    throw core::SaftError("Fișierele " + list +
                          " s-au modificat după ce au fost analizate; copiile corectate nu au fost scrise. "
                          "Analizați din nou fișierele și refaceți corecturile pe noua analiză.");
}

namespace {

// Nothing is written before every output of the run is known to be safe: no copy or log is a
// source or a file of the project, and no two of them (copies and logs together) are one file.
void check_outputs(core::store::Project& project, const Run& run, const std::map<std::int64_t, fs::path>& targets,
                   const std::function<bool(std::int64_t)>& usable) {
    struct Output {
        fs::path path;
        fs::path copy;  // the copy it belongs to
        bool log = false;
    };
    std::vector<Output> outs;
    for (const auto& [fi, _] : run.groups) {
        if (!usable(fi)) continue;
        const fs::path& dst = targets.at(fi);
        for (const Output& w : {Output{dst, dst, false}, Output{log_path(dst), dst, true}}) {
            const outputs::Clash c = outputs::clash(w.path, run.files, project.db_path);
            if (c == outputs::Clash::source) throw std::invalid_argument(std::string(SAME_FILE));
            if (c == outputs::Clash::project) throw std::invalid_argument(std::string(PROJECT_FILE));
            for (const Output& o : outs) {
                if (!outputs::same_file(w.path, o.path)) continue;
                if (!w.log && !o.log)
                    throw std::invalid_argument("Două fișiere nu pot avea aceeași copie corectată: " +
                                                core::text::valid_utf8(dst.string()) + ".");
                if (w.log && o.log)
                    throw std::invalid_argument("Copiile corectate „" + shown(o.copy) + "” și „" + shown(w.copy) +
                                                "” ar avea același jurnal de corecturi, „" + shown(w.path) +
                                                "”; alegeți alt nume pentru una dintre ele.");
                const Output& copy = w.log ? o : w;
                const Output& log = w.log ? w : o;
                throw std::invalid_argument("Copia corectată „" + shown(copy.path) +
                                            "” ar înlocui jurnalul de corecturi al copiei „" + shown(log.copy) +
                                            "”; alegeți alt nume.");
            }
        }
        outs.push_back({dst, dst, false});
        outs.push_back({log_path(dst), dst, true});
    }
}

}  // namespace

Run check_run(core::store::Project& project, const std::vector<Edit>& edits,
              const std::map<std::int64_t, fs::path>& targets, const ApplyOptions& options) {
    Run run;
    run.files = project.meta().files;
    const auto n = static_cast<std::int64_t>(run.files.size());
    auto group = [&](std::int64_t fi) -> std::vector<Edit>& {
        auto it = std::find_if(run.groups.begin(), run.groups.end(), [&](const auto& g) { return g.first == fi; });
        if (it == run.groups.end()) it = run.groups.insert(run.groups.end(), {fi, {}});
        return it->second;
    };
    for (const Edit& e : edits) group(e.file).push_back(e);
    if (options.recompute_totals)
        for (const auto& [fi, _] : targets)
            if (fi >= 0 && fi < n) group(fi);

    auto usable = [&](std::int64_t fi) {
        return fi >= 0 && fi < n && targets.contains(fi) && fs::exists(run.files[static_cast<std::size_t>(fi)]);
    };
    check_outputs(project, run, targets, usable);

    if (core::digest::enabled()) run.digests = project.source_digests();

    // A correction names its record by where the analysis found it; in a file changed since, that
    // place may hold another record. The proposals, the totals and the tests across files come
    // from all the files together, so a change to any of them, corrected or not, refuses the run.
    const std::vector<std::string> changed = project.changed_sources();
    std::vector<std::string> names;
    for (std::int64_t fi = 0; fi < n; ++fi) {
        const std::string& src = run.files[static_cast<std::size_t>(fi)];
        bool moved = std::find(changed.begin(), changed.end(), src) != changed.end();
        // A file the planning step reads has its digest taken there; the others are read here.
        const bool planned = usable(fi) && std::any_of(run.groups.begin(), run.groups.end(),
                                                       [&](const auto& g) { return g.first == fi; });
        if (!moved && !planned && !run.digest(fi).empty()) {
            const fs::path path = core::paths::from_utf8(src);
            std::error_code ec;
            if (fs::exists(path, ec)) {
                try {
                    moved = core::digest::of_file(path) != run.digest(fi);
                    if (moved) project.mark_stale(fi);
                } catch (const std::exception&) {
                    moved = true;  // unreadable: it cannot be shown to be the file analysed
                }
            }
        }
        if (moved) names.push_back(fs::path(src).filename().string());
    }
    if (!names.empty()) refuse_changed(names);
    return run;
}

}  // namespace velmora_saft::editor::patcher::steps
