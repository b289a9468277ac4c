/*
 * Brings values from the analysis and from the accountant's typing to the one text form a
 * correction holds, and turns table columns into places relative to a record element. The
 * correction builders take a ColumnSpec first, then use its kind both for the old value
 * (format_value) and the new one (normalize_input). For MONEY and NUM both routes end in
 * number_form, so make_edits can spot an unchanged cell by comparing strings. Nothing here keeps
 * state or touches the project database.
 */
#include "velmora_saft/editor/model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "velmora_saft/core/dec.h"
#include "velmora_saft/core/parser.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/text.h"

namespace velmora_saft::editor::model {

namespace dec = core::dec;
namespace text = core::text;
namespace S = core::schema;

namespace {

// Two of these digits go to the decimals of a MONEY amount, which leaves at most 26 before the
// point.
constexpr int PRECISION = 28;

std::string_view before_bracket(std::string_view step) {
    const auto b = step.find('[');
    return b == std::string_view::npos ? step : step.substr(0, b);
}

bool numeric_kind(std::string_view kind) { return kind == "MONEY" || kind == "NUM" || kind == "INT"; }

// The number in the form of its kind; none when a MONEY amount would need more than 28 digits.
std::optional<std::string> number_form(dec::Number n, std::string_view kind) {
    if (kind == "MONEY") {
        auto q = dec::quantize(std::move(n), -2, PRECISION);
        if (!q) return std::nullopt;
        return dec::plain(*q);
    }
    // Trimming follows rounding because rounding can itself leave trailing zeros.
    if (kind == "NUM") return dec::plain(dec::trimmed(dec::round_significant(std::move(n), PRECISION)));
    // Any kind other than MONEY and NUM lands here, so callers test the kind first. "-7.9" becomes
    // "-7".
    return dec::plain(dec::truncated(std::move(n)));
}

// The plain text of a numeric value, before it is read as a decimal.
std::string number_text(const core::Value& v) {
    switch (v.type()) {
        case core::ValueType::Int:
        case core::ValueType::Decimal: return v.to_string();
        // Going through text keeps 0.1 as 0.1 instead of the long binary fraction the double
        // really holds.
        case core::ValueType::Double: return core::num::shortest(v.as_double());
        case core::ValueType::Text: return std::string(text::strip(v.as_text()));
        default: throw std::invalid_argument("not a number: " + v.to_string());
    }
}

// A finite double in its usual text form (sign, digits, point, exponent); none for anything else.
std::optional<double> read_double(std::string_view t) {
    if (t.empty()) return std::nullopt;
    // from_chars would also accept "inf" and "nan"; this filter keeps such words out of numeric
    // comparison.
    for (char c : t)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
    // from_chars takes no leading plus, so "+5" is read as "5".
    if (t[0] == '+') t.remove_prefix(1);
    if (t.empty() || t[0] == '+') return std::nullopt;
    double d = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    // The end check refuses leftovers, as in "1.2.3"; an overflow such as "1e400" fails through
    // ec.
    if (ec != std::errc{} || end != t.data() + t.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

}  // namespace

std::string Edit::field_name() const {
    const auto slash = path.rfind('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    return std::string(before_bracket(last));
}

// "Analysis[2]/AnalysisID" gives "Analysis".
std::optional<std::string> Edit::parent_name() const {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos) {
        const std::string_view head = std::string_view(path).substr(0, slash);
        const auto prev = head.rfind('/');
        return std::string(before_bracket(prev == std::string_view::npos ? head : head.substr(prev + 1)));
    }
    // With a one-step path the record itself is the parent, but only when there is no climb; an
    // Edit does not carry the names of the elements above its record.
    if (up == 0) return anchor_tag;
    return std::nullopt;
}

std::optional<std::string_view> record_tag(std::string_view table) noexcept {
    for (const auto& r : RECORD_TAG)
        if (r.table == table) return r.tag;
    return std::nullopt;
}

std::int64_t named_line(const Edit& e) noexcept { return e.up > 0 && e.note_line > 0 ? e.note_line : e.anchor_line; }

// The level is the number of steps in the unit's record path. The builders compare it with a
// column's climb to decide whether a correction stores the note's place.
int note_level(std::string_view table) noexcept {
    for (const core::parser::UnitEntry& u : core::parser::UNITS)
        if (u.unit.table && u.unit.table->name == table) return static_cast<int>(u.unit.record.size());
    return 0;
}

std::string format_value(const core::Value& v, std::string_view kind) {
    if (v.is_null()) return {};
    if (v.type() == core::ValueType::Double && !std::isfinite(v.as_double())) {
        // What a file's "inf" or "1e400" is read as: a value to show and to correct like any other.
        const double d = v.as_double();
        // NaN is tested first: it fails d > 0 and would otherwise come out as "-inf".
        return std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf";
    }
    if (numeric_kind(kind)) {
        const std::string t = number_text(v);
        auto n = dec::parse(t);
        if (!n) throw std::invalid_argument("not a number: " + t);
        auto out = number_form(std::move(*n), kind);
        if (!out) throw std::invalid_argument("too many digits for two decimals: " + t);
        return *out;
    }
    if (v.type() == core::ValueType::Date) return v.as_date().iso();
    if (v.type() == core::ValueType::Timestamp) {
        // Division cuts toward zero, so moments before 1970 need one day less: -1 microsecond
        // gives day 0, then -1, which is 1969-12-31.
        std::int64_t days = v.as_timestamp().micros / 86400000000LL;
        if (v.as_timestamp().micros % 86400000000LL < 0) --days;
        return core::Date{static_cast<std::int32_t>(days)}.iso();
    }
    return v.to_string();
}

bool same_value(std::optional<std::string_view> xml_text, std::optional<std::string_view> expected,
                std::string_view kind) {
    const std::string_view a = text::strip(xml_text.value_or(std::string_view{}));
    const std::string_view b = text::strip(expected.value_or(std::string_view{}));
    if (numeric_kind(kind)) {
        if (a.empty() && b.empty()) return true;
        // "1,5" matches "1.5", but "1.234,56" turns into "1.234.56", reads as no number and is
        // compared as text.
        std::string a_points(a);
        std::replace(a_points.begin(), a_points.end(), ',', '.');
        const auto x = read_double(a_points);
        const auto y = read_double(b);
        if (!x || !y) return a == b;
        // The two limits meet at 5,000,000; at 10,000,000 the tolerance is already 0.01.
        const double tol = std::max(1e-9 * std::max(std::fabs(*x), std::fabs(*y)), 0.005);
        return std::fabs(*x - *y) <= tol;
    }
    if (kind == "DATE") return text::cut(a, 10) == text::cut(b, 10);
    return a == b;
}

// INT has no branch of its own and is only trimmed, like text.
std::string normalize_input(std::string_view typed, std::string_view kind) {
    const std::string_view t = text::strip(typed);
    if (kind == "MONEY" || kind == "NUM") {
        std::string s;
        s.reserve(t.size());
        bool comma = false, dot = false;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const char c = t[i];
            if (c == ' ') continue;
            // A non-breaking space is two bytes in UTF-8, and both are skipped.
            if (c == '\xC2' && i + 1 < t.size() && t[i + 1] == '\xA0') { ++i; continue; }
            comma |= c == ',';
            dot |= c == '.';
            s.push_back(c);
        }
        // Points are thousands separators only when a comma is present too; without one, "1.234"
        // keeps its decimal point.
        if (comma && dot) s.erase(std::remove(s.begin(), s.end(), '.'), s.end());
        if (comma) std::replace(s.begin(), s.end(), ',', '.');
        auto n = dec::parse(s);
        // Unlike format_value, unreadable input does not throw; it comes back without spaces and
        // with commas as points.
        if (!n) return s;
        auto out = number_form(std::move(*n), kind);
        return out ? *out : s;
    }
    if (kind == "DATE") {
        // DD.MM.YYYY, counted in characters; nothing else is checked.
        std::size_t pos[11];
        std::size_t count = 0, i = 0;
        // Stopping at 11 characters keeps pos within bounds and still tells a longer text from one
        // of exactly 10.
        while (i < t.size() && count < 11) {
            pos[count++] = i;
            text::next_code_point(t, i);
        }
        // "31.01.2024" is rebuilt from its offsets as "2024-01-31"; "1.1.2024" has 8 characters
        // and stays as typed.
        if (count == 10 && i == t.size() && t[pos[2]] == '.' && t[pos[5]] == '.') {
            std::string out(t.substr(pos[6]));
            out.push_back('-');
            out.append(t.substr(pos[3], pos[5] - pos[3]));
            out.push_back('-');
            out.append(t.substr(0, pos[2]));
            return out;
        }
        return std::string(t);
    }
    return std::string(t);
}

ColumnSpec column_spec(std::string_view table, std::string_view column) {
    const S::Table& t = S::by_name(table);
    const S::Col* col = nullptr;
    for (const auto& c : t.cols)
        if (c.name == column) { col = &c; break; }
    if (!col) throw EditError("Coloana " + std::string(column) + " nu există în " + t.label + ".");
    std::string_view p = col->path;
    if (p.starts_with('^'))
        throw EditError("Câmpurile jurnalului (JournalID, descrierea jurnalului) se corectează o singură dată pentru "
                        "tot jurnalul; folosiți modul expert.");
    int up = 0;
    // Each leading "../" is one element to climb, so "../X" gives up 1 and path "X".
    while (p.starts_with("../")) {
        ++up;
        p.remove_prefix(3);
    }
    return {up, std::string(p), std::string(S::kind_name(col->kind))};
}

// Uses the same '^' test as column_spec, which therefore accepts every name returned here.
std::vector<std::string> editable_columns(std::string_view table) {
    std::vector<std::string> out;
    for (const auto& c : S::by_name(table).cols)
        if (!c.path.starts_with('^')) out.push_back(c.name);
    return out;
}

// The builders ask this before format_value, which would write NaN as "nan". A true answer leaves
// the old value unset, making the correction an insertion.
bool _absent(const core::Value& v) noexcept {
    if (v.is_null()) return true;
    return v.type() == core::ValueType::Double && std::isnan(v.as_double());
}

}  // namespace velmora_saft::editor::model
