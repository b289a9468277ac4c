// Applying corrections: per source file, locate every corrected value, decide each correction,
// recompute the ledger's control totals from what this run applies, and write the copy.
#include "velmora_saft/editor/patcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/encoding.h"

namespace velmora_saft::editor::patcher {

namespace outputs = core::outputs;

namespace {

using core::Decimal;
using core::Value;

const std::string NOT_AVAILABLE = "Fișierul sursă nu este disponibil.";
const std::string SAME_LINE = "Pe aceeași linie sunt mai multe elemente identice; corectura nu poate fi atribuită sigur.";
const std::string UNLOCATABLE = "Element de nelocalizat";
const std::string REPLACED = "Înlocuită de o altă corectură pe același câmp.";
const std::string WIDE =
    "Fișierul original este scris în codificarea UTF-16 sau UTF-32; corectura nu poate fi scrisă în el fără a-l "
    "deteriora.";
const std::string CONTROL = "Valoarea nouă conține caractere de control, care nu pot fi scrise în fișierul XML.";

// Characters XML 1.0 cannot hold, even as references: C0 controls other than tab, line feed and
// carriage return, and U+FFFE / U+FFFF. Malformed UTF-8 counts too.
bool has_control(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t from = i;
        const char32_t c = core::text::next_code_point(s, i);
        if (c == 0xFFFD && !(i - from == 3 && s.substr(from, 3) == "\xEF\xBF\xBD")) return true;
        if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF) return true;
    }
    return false;
}

// Exact sums at 6 decimals.
constexpr int SCALE = 6;
std::optional<Decimal> number(const std::optional<std::string>& text) {
    if (!text) return Decimal{0, SCALE};
    const std::string_view t = core::text::strip(*text);
    if (t.empty()) return Decimal{0, SCALE};
    if (auto d = Decimal::parse(t); d && d->scale <= SCALE) return d->rescaled(SCALE);
    return std::nullopt;
}

Decimal as_scaled(const Value& v) {
    if (v.is_null()) return {0, SCALE};
    if (v.type() == core::ValueType::Decimal) return v.as_decimal().rescaled(SCALE);
    if (auto d = Decimal::parse(v.to_string())) return d->rescaled(SCALE);
    return {0, SCALE};
}

struct Declared {
    std::string name;       // "TotalDebit" or "TotalCredit"
    std::string column;     // gl_entries column whose sum it is
    Decimal declared;
};

// The declared ledger totals of one file, those the file states.
std::vector<Declared> declared_totals(core::store::Project& project, std::int64_t file) {
    const core::Frame f = project.con.query(
        "SELECT TotalDebit, TotalCredit FROM section_totals WHERE Section = 'GeneralLedgerEntries' AND _file = ? "
        "ORDER BY _row LIMIT 1",
        {Value(file)});
    std::vector<Declared> out;
    if (f.empty()) return out;
    const char* names[2] = {"TotalDebit", "TotalCredit"};
    const char* cols[2] = {"DebitAmount", "CreditAmount"};
    for (std::size_t k = 0; k < 2; ++k) {
        const Value& v = f.rows[0].at(k);
        if (v.is_null() || !v.is_number()) continue;
        out.push_back({names[k], cols[k], as_scaled(v)});
    }
    return out;
}

Edit total_edit(const Declared& d, std::int64_t file) {
    Edit e{"section_totals", 0, "GeneralLedgerEntries/" + d.name, model::format_value(Value(d.declared.rescaled(2)), "MONEY"), ""};
    e.file = file;
    e.anchor_line = 0;
    e.anchor_tag = "GeneralLedgerEntries";
    e.path = d.name;
    e.kind = "MONEY";
    e.source = "totals";
    e.note = std::string(TOTALS_NOTE);
    return e;
}

// The recomputed value of a declared total: the file's line sum shifted by these amount
// corrections; none when it matches the declared value within 0.005.
std::optional<std::string> recomputed(core::store::Project& project, std::int64_t file, const Declared& d,
                                      const std::vector<const Edit*>& line_edits) {
    const Value sum = project.con.scalar("SELECT COALESCE(SUM(" + d.column + "), 0) FROM gl_entries WHERE _file = ?",
                                         {Value(file)});
    core::int128 total = as_scaled(sum).units;
    for (const Edit* e : line_edits) {
        if (e->table != "gl_entries" || e->column != d.column) continue;
        const auto nw = number(e->new_);
        const auto od = number(e->old);
        if (!nw || !od) continue;
        total += nw->units - od->units;
    }
    const core::int128 diff = total - d.declared.units;
    if ((diff < 0 ? -diff : diff) < 5000) return std::nullopt;  // 0.005 at six decimals
    return model::format_value(Value(Decimal{total, SCALE}.rescaled(2)), "MONEY");
}

// A file's name as text: bytes that are not UTF-8 shown as the window shows them.
std::string shown(const fs::path& p) { return core::text::valid_utf8(p.filename().string()); }

// The file-system error in hand, told in Romanian: a read of the source names the source, any
// other the copy or its log; the system's text stays for the error log.
[[noreturn]] void rethrow_in_words(const fs::path& dst, const fs::path& src) {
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
        throw outputs::WriteError("Fișierul original „" + shown(src) + "” nu a putut fi citit: " +
                                      outputs::reason(code) + ".",
                                  technical, code);
    const fs::path log = log_path(dst);
    if (!where.empty() && (where == log || core::temp_file::is_temp_of(where, log)))
        throw outputs::WriteError(outputs::write_failed("Jurnalul de corecturi", "scris", log, code), technical, code);
    throw outputs::WriteError(outputs::write_failed("Copia corectată", "scrisă", dst, code), technical, code);
}

struct Repl {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string bytes;
    std::size_t pos = 0;  // the correction's position in the file's list
    std::int64_t rank = 0;
    bool insertion = false;
};

}  // namespace

std::vector<Edit> total_edits(core::store::Project& project, const std::vector<Edit>& edits) {
    std::vector<Edit> out;
    const auto n = static_cast<std::int64_t>(project.meta().files.size());
    for (std::int64_t fi = 0; fi < n; ++fi) {
        std::vector<const Edit*> mine;
        for (const Edit& e : edits)
            if (e.file == fi) mine.push_back(&e);
        for (const Declared& d : declared_totals(project, fi)) {
            if (auto nw = recomputed(project, fi, d, mine)) {
                Edit e = total_edit(d, fi);
                e.new_ = *nw;
                out.push_back(std::move(e));
            }
        }
    }
    return out;
}

ApplyReport apply_edits(core::store::Project& project, const std::vector<Edit>& edits,
                        const std::map<std::int64_t, fs::path>& targets, const ApplyOptions& options) {
    ApplyReport rep;
    const std::vector<std::string> files = project.meta().files;
    const ReadAs read = reader_of(project);
    auto report = [&](const std::string& text) {
        if (options.progress) options.progress(text);
    };
    auto check_cancel = [&] {
        if (options.cancelled && options.cancelled()) throw core::InterruptedError("Scrierea copiei corectate a fost anulată.");
    };

    // Files in the order of their first correction; with recomputed totals, every other file that
    // has a destination follows in file order.
    std::vector<std::pair<std::int64_t, std::vector<Edit>>> by_file;
    auto group = [&](std::int64_t fi) -> std::vector<Edit>& {
        auto it = std::find_if(by_file.begin(), by_file.end(), [&](const auto& g) { return g.first == fi; });
        if (it == by_file.end()) it = by_file.insert(by_file.end(), {fi, {}});
        return it->second;
    };
    for (const Edit& e : edits) group(e.file).push_back(e);
    if (options.recompute_totals)
        for (const auto& [fi, _] : targets)
            if (fi >= 0 && fi < static_cast<std::int64_t>(files.size())) group(fi);

    auto usable = [&](std::int64_t fi) {
        return fi >= 0 && fi < static_cast<std::int64_t>(files.size()) && targets.contains(fi) && fs::exists(files[fi]);
    };
    // Nothing is written before every output of the run is known to be safe: no copy or log is a
    // source or a file of the project, and no two of them (copies and logs together) are one file.
    struct Output {
        fs::path path;
        fs::path copy;  // the copy it belongs to
        bool log = false;
    };
    std::vector<Output> outs;
    for (const auto& [fi, _] : by_file) {
        if (!usable(fi)) continue;
        const fs::path& dst = targets.at(fi);
        for (const Output& w : {Output{dst, dst, false}, Output{log_path(dst), dst, true}}) {
            const outputs::Clash c = outputs::clash(w.path, files, project.db_path);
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
    // A correction names its record by where the analysis found it; in a file changed since, that
    // place may hold another record. The whole run is refused before anything is written.
    {
        const std::vector<std::string> changed = project.changed_sources();
        std::vector<std::string> names;
        for (const auto& [fi, _] : by_file) {
            if (!usable(fi)) continue;
            const std::string& src = files[static_cast<std::size_t>(fi)];
            if (std::find(changed.begin(), changed.end(), src) != changed.end())
                names.push_back(fs::path(src).filename().string());
        }
        if (names.size() == 1)
            throw core::SaftError("Fișierul " + names[0] +
                                  " s-a modificat după ce a fost analizat; copia corectată nu a fost scrisă. "
                                  "Analizați din nou fișierul și refaceți corecturile pe noua analiză.");
        if (names.size() > 1) {
            std::string list;
            for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
            throw core::SaftError("Fișierele " + list +
                                  " s-au modificat după ce au fost analizate; copiile corectate nu au fost scrise. "
                                  "Analizați din nou fișierele și refaceți corecturile pe noua analiză.");
        }
    }

    // Copies and logs written under their temporary names; none is put in place before all of
    // them are complete, so a run that fails half way leaves no copy without its log.
    struct Pending {
        std::int64_t fi = 0;
        fs::path dst;
        std::vector<Edit> written;
        std::unique_ptr<SourceFile> source;
        SourceFile::Stamp stamp;
        std::unique_ptr<TempFile> copy, log;
        std::unique_ptr<TempFile> kept;  // the log of an earlier copy, under a second name
    };
    std::vector<Pending> pending;

    for (auto& [fi, list] : by_file) {
        auto refuse_all = [&](const std::string& why) {
            for (const Edit& e : list) rep.refused.emplace_back(e, why);
        };
        if (fi < 0 || fi >= static_cast<std::int64_t>(files.size()) || !targets.contains(fi)) {
            refuse_all(NOT_AVAILABLE);
            continue;
        }
        const fs::path src = files[static_cast<std::size_t>(fi)];
        const fs::path dst = targets.at(fi);
        if (!fs::exists(src)) {
            refuse_all("Fișierul original nu mai există: " + core::text::valid_utf8(src.string()));
            continue;
        }
        const std::string src_name = shown(src);
        report("Caut valorile în " + src_name + "…");

        auto held = std::make_unique<SourceFile>(src);
        const SourceFile& f = *held;
        const SourceFile::Stamp stamp = f.stamp();
        {
            char head[4] = {};
            const std::size_t n = f.read_at(0, head, sizeof head);
            if (!encoding::sniff_wide(std::string_view(head, n)).empty()) {
                refuse_all(WIDE);
                continue;
            }
        }

        // The corrections this run tries, then placeholders for the ledger totals.
        std::vector<Edit> work;
        for (const Edit& e : list) {
            if (has_control(e.new_))
                rep.refused.emplace_back(e, CONTROL);
            else
                work.push_back(e);
        }
        const std::size_t n_edits = work.size();
        std::vector<Declared> totals;
        if (options.recompute_totals) {
            totals = declared_totals(project, fi);
            for (const Declared& d : totals) work.push_back(total_edit(d, fi));
        }

        _count_anchors(project, work);
        const Signatures ident = _identify(project, fi, work);
        const std::int64_t size = std::max<std::int64_t>(stamp.size, 1);
        double last = -1e9;
        LocateProgress adapter;
        if (options.progress || options.cancelled) {
            adapter = [&](std::int64_t done, std::int64_t) {
                check_cancel();
                if (!options.progress) return;
                const double t = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
                if (t - last <= 0.5) return;
                last = t;
                report("Caut valorile în " + src_name + "… " + core::num::integer(std::min<std::int64_t>(99, done * 100 / size)) + "%");
            };
        }
        std::vector<Probe> probes;
        for (const Edit& e : work) probes.push_back(probe_of(e));
        const LocateResult found = _locate(f, probes, adapter, ident, read);
        if (encoding::is_wide(found.encoding)) {
            for (std::size_t i = 0; i < n_edits; ++i) rep.refused.emplace_back(work[i], WIDE);
            continue;
        }

        std::vector<Repl> repl;
        std::set<std::pair<std::int64_t, std::string>> created;
        auto refuse = [&](std::size_t i, const std::string& why) { rep.refused.emplace_back(work[i], why); };
        auto decide = [&](std::size_t i) {
            const Edit& e = work[i];
            if (found.unsure.contains(i)) return refuse(i, SAME_LINE);
            // A record among others of its tag on its line, with no count of its start tag (a
            // project stored in an earlier layout): ranking by values is not safe.
            if (e.anchor_nth <= 0 && ident.contains(i)) return refuse(i, SAME_LINE);
            if (const auto m = found.mismatched.find(i); m != found.mismatched.end())
                return refuse(i, "Valoarea din fișier nu mai este cea așteptată (găsit „" + m->second.found +
                                     "”, așteptat „" + m->second.expected + "”).");
            std::vector<const Located*> leaves, boxes;
            for (const Located& l : found.found[i]) (l.container ? boxes : leaves).push_back(&l);
            if (e.inserts() && leaves.empty() && !boxes.empty()) {
                for (const Located* b : boxes)
                    if (b->start != boxes[0]->start || b->end != boxes[0]->end) return refuse(i, SAME_LINE);
                Insertion ins;
                try {
                    ins = plan_insert(f, *boxes[0], e, found.encoding);
                } catch (const InsertError& err) {
                    return refuse(i, err.what());
                }
                if (created.contains(ins.created))
                    return refuse(i, "Elementul " + ins.created.second +
                                         " se adaugă deja printr-o altă corectură; aplicați întâi una, apoi analizați din nou copia.");
                created.insert(ins.created);
                repl.push_back({ins.offset, ins.offset + ins.removes, std::move(ins.bytes), i, ins.rank, true});
                return;
            }
            if (leaves.empty())
                return refuse(i, "Elementul nu a fost găsit în fișier la linia " + core::num::integer(e.anchor_line) + ".");
            // The file still holds what the analysis read there: the same value, or nothing the
            // reader could read when the correction inserts.
            auto holds_old = [&](const Located* l) {
                if (model::same_value(_unescape(l->text), e.old, e.kind)) return true;
                const Reading r = read(_unescape(l->text), e.kind);
                return e.old ? r.state == Reading::State::value && r.form == *e.old : r.state == Reading::State::nothing;
            };
            std::vector<const Located*> ok;
            for (const Located* l : leaves)
                if (holds_old(l)) ok.push_back(l);
            if (ok.empty())
                return refuse(i, "Valoarea din fișier nu mai este cea așteptată (găsit „" +
                                     std::string(core::text::strip(_unescape(leaves[0]->text))) + "”, așteptat „" +
                                     e.old.value_or("") + "”).");
            for (const Located* l : ok)
                if (l->start != ok[0]->start || l->end != ok[0]->end) return refuse(i, SAME_LINE);
            Span span;
            try {
                span = _content_span(f, *ok[0]);
            } catch (const core::SaftError&) {
                return refuse(i, UNLOCATABLE);  // this value alone; the others are still written
            }
            std::string bytes = encoding::encode(encoding::escape(e.new_), found.encoding);
            if (span.tag) bytes = span.open + bytes + "</" + *span.tag + ">";
            repl.push_back({span.start, span.end, std::move(bytes), i, 0, false});
        };
        // Later corrections of one range take the place of earlier ones; value replacements of one
        // empty element overlap too, insertions at one offset do not.
        auto overlap_pass = [&](std::vector<Repl> in) {
            std::stable_sort(in.begin(), in.end(), [](const Repl& a, const Repl& b) {
                return std::tie(a.start, a.end, a.rank, a.pos) < std::tie(b.start, b.end, b.rank, b.pos);
            });
            std::vector<Repl> clean;
            for (Repl& r : in) {
                if (!clean.empty()) {
                    const Repl& l = clean.back();
                    const bool same_empty = !r.insertion && !l.insertion && r.start == l.start && r.end == l.end;
                    if (r.start < l.end || same_empty) {
                        refuse(l.pos, REPLACED);
                        clean.back() = std::move(r);
                        continue;
                    }
                }
                clean.push_back(std::move(r));
            }
            return clean;
        };

        for (std::size_t i = 0; i < n_edits; ++i) decide(i);
        std::vector<Repl> clean = overlap_pass(std::move(repl));
        if (!totals.empty()) {
            // Totals follow the amount corrections this run writes, never the refused ones.
            std::vector<const Edit*> kept;
            for (const Repl& r : clean) kept.push_back(&work[r.pos]);
            repl = std::move(clean);
            for (std::size_t k = 0; k < totals.size(); ++k) {
                const std::size_t i = n_edits + k;
                const auto nw = recomputed(project, fi, totals[k], kept);
                if (!nw) continue;
                work[i].new_ = *nw;
                decide(i);
            }
            clean = overlap_pass(std::move(repl));
        }
        if (clean.empty()) continue;

        report("Scriu " + shown(dst) + "…");
        Pending w{fi, dst, {}, std::move(held), stamp, nullptr, nullptr};
        for (const Repl& r : clean) w.written.push_back(work[r.pos]);
        try {
            if (!dst.parent_path().empty()) fs::create_directories(dst.parent_path());
            w.copy = std::make_unique<TempFile>(dst);
            std::int64_t at = 0;
            for (const Repl& r : clean) {
                _copy(f, w.copy->fd(), at, r.start, check_cancel);
                _write_all(w.copy->fd(), r.bytes);
                at = r.end;
            }
            _copy(f, w.copy->fd(), at, stamp.size, check_cancel);
            w.copy->sync();
            w.log = _write_log_tmp(dst, w.written, src);
        } catch (const std::system_error&) {  // filesystem_error too
            rethrow_in_words(dst, src);
        }
        pending.push_back(std::move(w));
    }

    check_cancel();
    for (const Pending& w : pending) w.source->check_unchanged(w.stamp);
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
            rethrow_in_words(w.dst, w.source->path());
        }
    }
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
            rethrow_in_words(w.dst, w.source->path());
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
                rethrow_in_words(w.dst, w.source->path());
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
    return rep;
}

}  // namespace velmora_saft::editor::patcher
