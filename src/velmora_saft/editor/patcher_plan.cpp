// The second step of a run, per source file: locate every corrected value, decide each correction,
// recompute the ledger's control totals from what this run applies, and plan the copy's bytes.
#include <algorithm>
#include <set>
#include <tuple>

#include "velmora_saft/core/digest.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/encoding.h"
#include "velmora_saft/editor/patcher_steps.h"

namespace velmora_saft::editor::patcher::steps {

namespace {

const std::string NOT_AVAILABLE = "Fișierul sursă nu este disponibil.";
const std::string SAME_LINE = "Pe aceeași linie sunt mai multe elemente identice; corectura nu poate fi atribuită sigur.";
const std::string UNLOCATABLE = "Element de nelocalizat";
const std::string REPLACED = "Înlocuită de o altă corectură pe același câmp.";
const std::string WIDE =
    "Fișierul original este scris în codificarea UTF-16 sau UTF-32; corectura nu poate fi scrisă în el fără a-l "
    "deteriora.";
const std::string CONTROL = "Valoarea nouă conține caractere de control, care nu pot fi scrise în fișierul XML.";

std::string unwritable(const std::string& encoding) {
    return "Fișierul original este scris în codificarea „" + core::text::valid_utf8(encoding) +
           "”, în care copia corectată nu poate fi scrisă; corectura nu a fost aplicată.";
}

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

// A file read for its digest alone (nothing of it is located): the run stops when it is not the
// file analysed.
void verify_whole(core::store::Project& project, std::int64_t fi, const SourceFile& f, const std::string& digest) {
    if (digest.empty()) return;
    std::string now;
    try {
        now = core::digest::of_file(f.path());
    } catch (const std::exception&) {
        // Unreadable: it cannot be shown to be the file analysed.
    }
    if (now != digest) {
        if (!now.empty()) project.mark_stale(fi);
        refuse_changed({f.name()});
    }
}

// The file's first bytes up to the end of its XML declaration (its first ">"), the first KiB when
// it has none. A declaration past MAX_DECLARATION is left to the locating pass, which refuses the
// file if it cannot read it.
constexpr std::size_t MAX_DECLARATION = 1 << 20;

std::string declaration(const SourceFile& f) {
    constexpr std::size_t STEP = 1024;
    std::string h;
    char buf[STEP];
    while (h.size() < MAX_DECLARATION) {
        const std::size_t n = f.read_at(static_cast<std::int64_t>(h.size()), buf, STEP);
        h.append(buf, n);
        const std::string_view v = std::string_view(h).substr(h.starts_with("\xEF\xBB\xBF") ? 3 : 0);
        if (n < STEP || !v.starts_with("<?xml") || v.find('>') != std::string_view::npos) break;
    }
    return h;
}

}  // namespace

std::optional<Plan> plan_file(core::store::Project& project, const Run& run, std::int64_t fi,
                              const std::vector<Edit>& list, const std::map<std::int64_t, fs::path>& targets,
                              const ApplyOptions& options, ApplyReport& rep) {
    auto report = [&](const std::string& text) {
        if (options.progress) options.progress(text);
    };
    auto refuse_all = [&](const std::string& why) {
        for (const Edit& e : list) rep.refused.emplace_back(e, why);
    };
    if (fi < 0 || fi >= static_cast<std::int64_t>(run.files.size()) || !targets.contains(fi)) {
        refuse_all(NOT_AVAILABLE);
        return std::nullopt;
    }
    const fs::path src = core::paths::from_utf8(run.files[static_cast<std::size_t>(fi)]);
    const fs::path dst = targets.at(fi);
    if (!fs::exists(src)) {
        refuse_all("Fișierul original nu mai există: " + core::text::valid_utf8(src.string()));
        return std::nullopt;
    }
    const std::string& digest = run.digest(fi);
    const std::string src_name = run.name(fi);
    report("Caut valorile în " + src_name + "…");

    auto held = std::make_unique<SourceFile>(src);
    held->set_name(src_name);
    const SourceFile& f = *held;
    const SourceFile::Stamp stamp = f.stamp();
    std::string declared;
    {
        const std::string h = declaration(f);
        if (!encoding::sniff_wide(std::string_view(h).substr(0, 4)).empty()) {
            verify_whole(project, fi, f, digest);
            refuse_all(WIDE);
            return std::nullopt;
        }
        // EBCDIC, told by its first bytes as the reader tells it: its markup is not ASCII, so the
        // locating pass could not read it nor the copy be written byte for byte.
        if (const std::string ebcdic = encoding::sniff_ebcdic(h); !ebcdic.empty()) {
            verify_whole(project, fi, f, digest);
            refuse_all(unwritable(ebcdic));
            return std::nullopt;
        }
        // Read by the analysis, but in an encoding whose characters span several bytes: the copy
        // could not be located nor written byte for byte.
        declared = encoding::declared(h);
        if (!declared.empty() && !encoding::writable(declared)) {
            verify_whole(project, fi, f, digest);
            refuse_all(unwritable(declared));
            return std::nullopt;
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
    const ReadAs read = reader_of(project);
    LocateProgress adapter;
    if (auto tick = percent(options, "Caut valorile în " + src_name + "…", stamp.size))
        adapter = [tick = std::move(tick)](std::int64_t done, std::int64_t) { tick(done); };
    std::vector<Probe> probes;
    for (const Edit& e : work) probes.push_back(probe_of(e));
    LocateResult found;
    try {
        found = _locate(f, probes, adapter, ident, read);
    } catch (const EncodingError& e) {
        // Read by the analysis, but not by the writer: this file alone is left uncorrected.
        verify_whole(project, fi, f, digest);
        refuse_all(unwritable(e.encoding().empty() ? declared : e.encoding()));
        return std::nullopt;
    } catch (const core::SaftError&) {
        // A file that no longer parses may simply be another file now.
        verify_whole(project, fi, f, digest);
        throw;
    }
    // Every place below was found in these bytes: they must be the bytes analysed.
    if (!digest.empty() && found.whole != digest) {
        project.mark_stale(fi);
        refuse_changed({f.name()});
    }
    if (encoding::is_wide(found.encoding)) {
        for (std::size_t i = 0; i < n_edits; ++i) rep.refused.emplace_back(work[i], WIDE);
        return std::nullopt;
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
    if (clean.empty()) return std::nullopt;

    Plan plan{fi, dst, std::move(held), stamp, std::move(clean), {}};
    for (const Repl& r : plan.repl) plan.written.push_back(work[r.pos]);
    return plan;
}

}  // namespace velmora_saft::editor::patcher::steps

namespace velmora_saft::editor::patcher {

EncodingError::EncodingError(const std::string& encoding)
    : core::SaftError(steps::unwritable(encoding)), encoding_(encoding) {}

}  // namespace velmora_saft::editor::patcher
