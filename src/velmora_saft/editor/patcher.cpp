// Applying corrections: check the run, plan each file, write every copy, then put them in place.
// The steps live in patcher_check, patcher_plan and patcher_write; here they are run in order,
// with the ledger's control totals they share.
#include "velmora_saft/editor/patcher.h"

#include <algorithm>
#include <chrono>

#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/patcher_steps.h"

namespace velmora_saft::editor::patcher {

namespace steps {

using core::Decimal;
using core::Value;

namespace {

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

}  // namespace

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

}  // namespace steps

std::vector<Edit> total_edits(core::store::Project& project, const std::vector<Edit>& edits) {
    std::vector<Edit> out;
    const auto n = static_cast<std::int64_t>(project.meta().files.size());
    for (std::int64_t fi = 0; fi < n; ++fi) {
        std::vector<const Edit*> mine;
        for (const Edit& e : edits)
            if (e.file == fi) mine.push_back(&e);
        for (const steps::Declared& d : steps::declared_totals(project, fi)) {
            if (auto nw = steps::recomputed(project, fi, d, mine)) {
                Edit e = steps::total_edit(d, fi);
                e.new_ = *nw;
                out.push_back(std::move(e));
            }
        }
    }
    return out;
}

StepSeconds& _step_seconds() {
    thread_local StepSeconds s;
    return s;
}

double _now() noexcept {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ApplyReport apply_edits(core::store::Project& project, const std::vector<Edit>& edits,
                        const std::map<std::int64_t, fs::path>& targets, const ApplyOptions& options) {
    ApplyReport rep;
    steps::Lap lap;
    const steps::Run run = steps::check_run(project, edits, targets, options);
    lap(&StepSeconds::check);
    // Copies and logs are written under their temporary names; none is put in place before all of
    // them are complete, so a run that fails half way leaves no copy without its log.
    std::vector<steps::Pending> pending;
    std::vector<fs::path> made;  // folders made for the copies, removed again when none is placed
    try {
        for (const auto& [fi, list] : run.groups) {
            std::optional<steps::Plan> plan = steps::plan_file(project, run, fi, list, targets, options, rep);
            lap(&StepSeconds::locate);
            if (!plan) continue;
            try {
                pending.push_back(steps::write_file(std::move(*plan), run.digest(fi), options, made));
            } catch (const steps::SourceChanged&) {
                project.mark_stale(fi);  // its copying pass read other bytes than the analysis
                throw;
            }
            lap.restart();  // write_file counts its own parts
        }
        steps::commit(project, run, pending, rep, options);
        lap(&StepSeconds::place);
    } catch (...) {
        pending.clear();  // the temporary files go first
        steps::remove_made(made);
        throw;
    }
    return rep;
}

}  // namespace velmora_saft::editor::patcher
