// The first step of a run: group the corrections, make sure every output is safe to write and that
// every source of the project is still the file analysed, before anything is read for copying.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "velmora_saft/core/digest.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/patcher_steps.h"

namespace velmora_saft::editor::patcher {

std::vector<std::string> source_names(const std::vector<std::string>& files) {
    std::vector<std::vector<std::string>> parts;  // each path's steps, last first
    for (const std::string& f : files) {
        std::vector<std::string> s;
        for (const fs::path& part : core::paths::from_utf8(f)) s.push_back(part.string());
        std::erase_if(s, [](const std::string& x) { return x.empty() || x == "/"; });
        std::reverse(s.begin(), s.end());
        parts.push_back(std::move(s));
    }
    auto tail = [](const std::vector<std::string>& s, std::size_t k) {
        return std::vector<std::string>(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(k, s.size())));
    };
    std::vector<std::string> out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t k = 1;
        for (std::size_t j = 0; j < parts.size(); ++j) {
            if (j == i) continue;
            while (k < parts[i].size() && tail(parts[i], k) == tail(parts[j], k)) ++k;
        }
        std::string name;
        for (std::size_t n = std::min(k, parts[i].size()); n-- > 0;) name += parts[i][n] + (n ? "/" : "");
        out.push_back(core::text::valid_utf8(name));
    }
    return out;
}

}  // namespace velmora_saft::editor::patcher

namespace velmora_saft::editor::patcher::steps {

namespace outputs = core::outputs;

const std::string& Run::digest(std::int64_t fi) const {
    static const std::string none;
    if (fi < 0 || fi >= static_cast<std::int64_t>(digests.size())) return none;
    return digests[static_cast<std::size_t>(fi)];
}

const std::string& Run::name(std::int64_t fi) const {
    static const std::string none;
    if (fi < 0 || fi >= static_cast<std::int64_t>(names.size())) return none;
    return names[static_cast<std::size_t>(fi)];
}

Seen seen(const std::string& file) {
    struct stat st {};
    if (::stat(core::paths::from_utf8(file).c_str(), &st) != 0)
        return {errno != ENOENT && errno != ENOTDIR};  // present but unreadable: nothing to compare
    auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim), true};
}

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    return list;
}

std::string changed_text(const std::vector<std::string>& names) {
    if (names.size() == 1)
        return "Fișierul " + names[0] +
               " s-a modificat după ce a fost analizat; copia corectată nu a fost scrisă. "
               "Analizați din nou fișierul și refaceți corecturile pe noua analiză.";
    return "Fișierele " + joined(names) +
           " s-au modificat după ce au fost analizate; copiile corectate nu au fost scrise. "
           "Analizați din nou fișierele și refaceți corecturile pe noua analiză.";
}

// `files`: how many the analysis has, all analysed again.
std::string gone_text(const std::vector<std::string>& names, std::size_t files) {
    const std::string again = files == 1 ? "fișierul" : "fișierele";
    if (names.size() == 1)
        return "Fișierul " + names[0] +
               " nu mai există unde a fost analizat; copia corectată nu a fost scrisă. Puneți fișierul la loc "
               "sau analizați din nou " + again + " și refaceți corecturile pe noua analiză.";
    return "Fișierele " + joined(names) +
           " nu mai există unde au fost analizate; copiile corectate nu au fost scrise. Puneți fișierele la "
           "loc sau analizați din nou fișierele și refaceți corecturile pe noua analiză.";
}

}  // namespace

void refuse_changed(const std::vector<std::string>& names) { throw SourceChanged(changed_text(names)); }

void refuse_sources(const std::vector<std::string>& changed, const std::vector<std::string>& gone, std::size_t files) {
    if (gone.empty()) {
        if (!changed.empty()) refuse_changed(changed);
        return;
    }
    throw core::SaftError((changed.empty() ? std::string() : changed_text(changed) + " ") + gone_text(gone, files));
}

std::function<void(std::int64_t)> percent(const ApplyOptions& options, const std::string& head, std::int64_t size) {
    if (!options.progress && !options.cancelled) return {};
    return [&options, head, size = std::max<std::int64_t>(size, 1), last = -1e9](std::int64_t done) mutable {
        check_cancel(options);
        if (!options.progress) return;
        const double t = _now();
        if (t - last <= 0.5) return;
        last = t;
        options.progress(head + " " + core::num::integer(std::min<std::int64_t>(99, done * 100 / size)) + "%");
    };
}

namespace {

// The digest of a whole file, block by block: a long read shows how far it is and stops when
// asked. Empty when the file cannot be read (the error to `failed`, when given).
std::string digest_of(const std::string& file, const std::string& name, const ApplyOptions& options,
                      std::error_code* failed = nullptr) {
    try {
        const SourceFile f(core::paths::from_utf8(file));
        const std::string head = "Verific " + name + "…";
        if (options.progress) options.progress(head);
        const auto tick = percent(options, head, f.stamp().size);
        core::digest::Whole whole;
        std::vector<char> buf(CHUNK);
        for (std::int64_t pos = 0;;) {
            const std::size_t n = f.read_at(pos, buf.data(), CHUNK);
            if (n == 0) break;
            whole.update(buf.data(), n);
            pos += static_cast<std::int64_t>(n);
            if (tick) tick(pos);
        }
        return whole.hex();
    } catch (const std::system_error& e) {  // filesystem_error too
        if (failed) *failed = e.code();
        return {};
    }
}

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
            if (c == outputs::Clash::source) throw OutputClash(std::string(SAME_FILE));
            if (c == outputs::Clash::project) throw OutputClash(std::string(PROJECT_FILE));
            for (const Output& o : outs) {
                if (!outputs::same_file(w.path, o.path)) continue;
                if (!w.log && !o.log)
                    throw OutputClash("Două fișiere nu pot avea aceeași copie corectată: " +
                                      core::text::valid_utf8(dst.string()) + ".");
                if (w.log && o.log)
                    throw OutputClash("Copiile corectate „" + shown(o.copy) + "” și „" + shown(w.copy) +
                                      "” ar avea același jurnal de corecturi, „" + shown(w.path) +
                                      "”; alegeți alt nume pentru una dintre ele.");
                const Output& copy = w.log ? o : w;
                const Output& log = w.log ? w : o;
                throw OutputClash("Copia corectată „" + shown(copy.path) +
                                  "” ar înlocui jurnalul de corecturi al copiei „" + shown(log.copy) +
                                  "”; alegeți alt nume.");
            }
        }
        outs.push_back({dst, dst, false});
        outs.push_back({log_path(dst), dst, true});
    }
}

}  // namespace

void check_still_seen(core::store::Project& project, const Run& run, const ApplyOptions& options) {
    std::vector<std::string> changed, gone, other;
    for (std::size_t i = 0; i < run.files.size() && i < run.at_start.size(); ++i) {
        const Seen& start = run.at_start[i];
        const Seen now = seen(run.files[i]);
        if (now == start) continue;
        const std::string& name = run.names[i];
        if (!now.present) {
            gone.push_back(name);
            continue;
        }
        if (now.known && start.known && now.size != start.size) {
            changed.push_back(name);
            continue;
        }
        // Its identity or change time moved: so do a chmod, a second hard link, a read that sets
        // its access time or the same bytes put back under a new inode. Its bytes decide.
        const std::string& stored = run.digest(static_cast<std::int64_t>(i));
        if (stored.empty()) {
            other.push_back("Fișierul " + name +
                            " a fost atins de alt program în timpul scrierii copiei corectate, iar proiectul nu îi "
                            "păstrează amprenta întreagă: nu se poate ști dacă a rămas cel analizat. Copia corectată "
                            "nu a fost scrisă; analizați din nou fișierul și refaceți corecturile pe noua analiză.");
            continue;
        }
        std::error_code failed;
        const std::string read = digest_of(run.files[i], name, options, &failed);
        if (read.empty()) {
            other.push_back(core::outputs::read_failed(core::paths::from_utf8(run.files[i]), failed) +
                            " Copia corectată nu a fost scrisă.");
        } else if (read != stored) {
            project.mark_stale(static_cast<std::int64_t>(i));
            changed.push_back(name);
        } else if (seen(run.files[i]) != now) {
            other.push_back("Fișierul " + name +
                            " este schimbat chiar acum de alt program; copia corectată nu a fost scrisă. "
                            "Reîncercați după ce programul termină.");
        }
    }
    refuse_sources(changed, gone, run.files.size());
    if (other.empty()) return;
    std::string all;
    for (const std::string& t : other) all += (all.empty() ? "" : " ") + t;
    throw core::SaftError(all);
}

Run check_run(core::store::Project& project, const std::vector<Edit>& edits,
              const std::map<std::int64_t, fs::path>& targets, const ApplyOptions& options) {
    Run run;
    run.files = project.meta().files;
    run.names = source_names(run.files);
    // Before anything reads them: whatever happens to a file from here on shows at the end.
    for (const std::string& f : run.files) run.at_start.push_back(seen(f));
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
        return fi >= 0 && fi < n && targets.contains(fi) && run.at_start[static_cast<std::size_t>(fi)].present;
    };
    check_outputs(project, run, targets, usable);

    if (core::digest::enabled()) run.digests = project.source_digests();

    // A correction names its record by where the analysis found it; in a file changed since, that
    // place may hold another record. The proposals, the totals and the tests across files come
    // from all the files together, so a change to any of them, corrected or not, refuses the run,
    // and so does a file that is gone.
    std::vector<std::string> gone;
    for (std::int64_t fi = 0; fi < n; ++fi)
        if (!run.at_start[static_cast<std::size_t>(fi)].present) gone.push_back(run.name(fi));
    const std::vector<std::string> changed = project.changed_sources();
    std::vector<std::string> names;
    for (std::int64_t fi = 0; fi < n; ++fi) {
        const std::string& src = run.files[static_cast<std::size_t>(fi)];
        bool moved = std::find(changed.begin(), changed.end(), src) != changed.end();
        // A file the planning step reads has its digest taken there; the others are read here.
        const bool planned = usable(fi) && std::any_of(run.groups.begin(), run.groups.end(),
                                                       [&](const auto& g) { return g.first == fi; });
        if (gone.empty() && !moved && !planned && !run.digest(fi).empty() &&
            run.at_start[static_cast<std::size_t>(fi)].present) {
            const std::string now = digest_of(src, run.name(fi), options);
            moved = now != run.digest(fi);
            if (moved && !now.empty()) project.mark_stale(fi);
        }
        if (moved) names.push_back(run.name(fi));
    }
    refuse_sources(names, gone, run.files.size());
    return run;
}

}  // namespace velmora_saft::editor::patcher::steps
