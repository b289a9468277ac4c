// The last steps of a run: write each planned copy and its log under temporary names, then put
// every log and every copy in place.
#include <sys/stat.h>

#include <algorithm>

#include "velmora_saft/core/digest.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/patcher_steps.h"

namespace velmora_saft::editor::patcher::steps {

namespace outputs = core::outputs;

void check_cancel(const ApplyOptions& options) {
    if (options.cancelled && options.cancelled()) throw core::InterruptedError("Scrierea copiei corectate a fost anulată.");
}

std::string shown(const fs::path& p) { return core::text::valid_utf8(p.filename().string()); }

void rethrow_in_words(const fs::path& dst, const SourceFile& source) {
    const fs::path& src = source.path();
    std::error_code code;
    std::string technical;
    fs::path where;
    try {
        throw;
    } catch (const fs::filesystem_error& e) {
        code = e.code();
        technical = e.what();
        where = e.path1();
    } catch (const std::system_error& e) {
        code = e.code();
        technical = e.what();
    }
    if (!where.empty() && outputs::same_file(where, src))
        throw outputs::WriteError("Fișierul original „" + core::text::valid_utf8(source.name()) + "” nu a putut fi citit: " +
                                      outputs::reason(code) + ".",
                                  technical, code);
    // A folder the process may not write in: no program holds the copy, and the folder is named.
    if (const auto folder = outputs::unwritable_folder(dst, code))
        throw outputs::WriteError(outputs::unwritable_folder_text(*folder), technical, code, true);
    const fs::path log = log_path(dst);
    if (!where.empty() && (where == log || core::temp_file::is_temp_of(where, log)))
        throw outputs::WriteError(outputs::write_failed("Jurnalul de corecturi", "scris", log, code), technical, code);
    throw outputs::WriteError(outputs::write_failed("Copia corectată", "scrisă", dst, code), technical, code);
}

namespace {

// The copy of `in` with the replacements, every source byte read through this buffer and digested
// on its way, to the end the file has now: the copy holds no byte that was not compared. Refuses
// the run when the bytes are not those analysed (`digest`).
void copy_digested(const SourceFile& in, int out, const std::vector<Repl>& repl, const std::function<void()>& tick,
                   const std::string& digest) {
    core::digest::Whole whole;
    std::vector<char> buf(CHUNK);
    std::int64_t pos = 0;  // offset of buf[0]
    std::int64_t at = 0;   // next source byte not yet written or skipped
    std::size_t k = 0;     // next replacement
    bool placed = false;   // its bytes are written
    Lap lap;
    while (true) {
        const std::size_t n = in.read_at(pos, buf.data(), CHUNK);
        lap(&StepSeconds::read);
        if (n == 0) break;
        whole.update(buf.data(), n);
        lap(&StepSeconds::digest);
        const std::int64_t stop = pos + static_cast<std::int64_t>(n);
        while (at < stop) {
            if (k < repl.size() && at >= repl[k].start) {
                if (!placed) _write_all(out, repl[k].bytes);
                placed = true;
                if (at < repl[k].end) {
                    at = std::min(repl[k].end, stop);
                    if (at < repl[k].end) break;  // the replaced range goes on in the next block
                }
                ++k;
                placed = false;
                continue;
            }
            const std::int64_t to = k < repl.size() ? std::min(repl[k].start, stop) : stop;
            _write_all(out, std::string_view(buf.data() + (at - pos), static_cast<std::size_t>(to - at)));
            at = to;
        }
        pos = stop;
        lap(&StepSeconds::write);
        if (tick) tick();
    }
    if (whole.hex() != digest) refuse_changed({in.name()});
    // Insertions at the very end of the file.
    for (; k < repl.size(); ++k) {
        if (repl[k].start != at || repl[k].end != at) in.shortened();
        if (!placed) _write_all(out, repl[k].bytes);
        placed = false;
    }
}

}  // namespace

Pending write_file(Plan plan, const std::string& digest, const ApplyOptions& options, std::vector<fs::path>& made) {
    if (options.progress) options.progress("Scriu " + shown(plan.dst) + "…");
    Pending w{plan.fi, plan.dst, std::move(plan.written), std::move(plan.source), plan.stamp, nullptr, nullptr, nullptr};
    const SourceFile& f = *w.source;
    const std::function<void()> tick = [&] { check_cancel(options); };
    try {
        if (!w.dst.parent_path().empty()) {
            std::vector<fs::path> missing;
            std::error_code ec;
            for (fs::path d = w.dst.parent_path(); !d.empty() && !fs::exists(d, ec) && d != d.parent_path();
                 d = d.parent_path())
                missing.push_back(d);
            fs::create_directories(w.dst.parent_path());
            made.insert(made.end(), missing.begin(), missing.end());
        }
        Lap lap;
        w.copy = std::make_unique<TempFile>(w.dst);
        if (!digest.empty()) {
            copy_digested(f, w.copy->fd(), plan.repl, tick, digest);
            lap.restart();  // counted by its parts
        } else {
            // No digest to compare with (a project stored without one): copied in the kernel, and
            // the stamps alone tell a change.
            std::int64_t at = 0;
            for (const Repl& r : plan.repl) {
                _copy(f, w.copy->fd(), at, r.start, tick);
                _write_all(w.copy->fd(), r.bytes);
                at = r.end;
            }
            _copy(f, w.copy->fd(), at, w.stamp.size, tick);
            lap(&StepSeconds::kernel_copy);
        }
        w.copy->sync();
        lap(&StepSeconds::sync);
        w.log = _write_log_tmp(w.dst, w.written, f.path());
        lap(&StepSeconds::log);
    } catch (const std::system_error&) {  // filesystem_error too
        rethrow_in_words(w.dst, f);
    }
    return w;
}

void remove_made(const std::vector<fs::path>& made) noexcept {
    for (const fs::path& d : made) {
        std::error_code ignored;
        fs::remove(d, ignored);  // only when still empty
    }
}

void commit(core::store::Project& project, const Run& run, std::vector<Pending>& pending, ApplyReport& rep,
            const ApplyOptions& options) {
    check_cancel(options);
    for (const Pending& w : pending) w.source->check_unchanged(w.stamp);
    // A source changed while the copies were written, corrected or not: the run is refused still,
    // also when its time was put back (its change time is not) or it was moved away.
    if (!pending.empty()) {
        std::vector<std::string> names;
        for (const std::string& src : project.changed_sources()) {
            const auto at = std::find(run.files.begin(), run.files.end(), src);
            names.push_back(at == run.files.end() ? shown(src) : run.name(at - run.files.begin()));
        }
        refuse_sources(names, {}, run.files.size());
        check_still_seen(project, run, options);
    }
    // Every log goes first, then the copies: a copy is never in place without its log, and a log
    // that cannot be placed stops the run before any copy is. The log of an earlier copy is kept
    // under a second name until its copy is replaced: a copy that cannot be replaced gets it back.
    for (Pending& w : pending) {
        struct stat st {};
        const fs::path log = log_path(w.dst);
        if (::lstat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        try {
            w.kept = TempFile::keep(log);
        } catch (const std::system_error&) {
            rethrow_in_words(w.dst, *w.source);
        }
    }
    // From the first rename to the last, a signal's clean-up waits: it never finds a log placed
    // without its copy.
    const core::temp_file::Placing placing;
    std::size_t logs_placed = 0;
    auto restore_logs = [&](std::size_t from) {
        for (std::size_t k = from; k < logs_placed; ++k) {
            try {
                if (pending[k].kept) {
                    pending[k].kept->commit();
                    continue;
                }
            } catch (const std::exception&) {
            }
            std::error_code ignored;
            fs::remove(log_path(pending[k].dst), ignored);
        }
    };
    for (Pending& w : pending) {
        try {
            w.log->commit();
        } catch (const std::system_error&) {
            restore_logs(0);
            rethrow_in_words(w.dst, *w.source);
        }
        ++logs_placed;
    }
    std::string placed;  // the copies already in place, for a failure after them
    for (std::size_t k = 0; k < pending.size(); ++k) {
        Pending& w = pending[k];
        try {
            try {
                w.copy->commit();
            } catch (const std::system_error&) {
                restore_logs(k);
                rethrow_in_words(w.dst, *w.source);
            }
        } catch (const outputs::WriteError& e) {
            if (placed.empty()) throw;
            throw outputs::WriteError(std::string(e.what()) + " Au fost scrise deja, cu jurnalele lor: " + placed + ".",
                                      e.technical(), e.code());
        }
        placed += (placed.empty() ? "" : ", ") + shown(w.dst);
        rep.outputs[w.fi] = w.dst;
        rep.logs[w.fi] = log_path(w.dst);
        rep.applied.insert(rep.applied.end(), w.written.begin(), w.written.end());
    }
}

}  // namespace velmora_saft::editor::patcher::steps
