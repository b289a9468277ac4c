/*
 * Rebuilds the rows of the Romanian VAT return D300 from the tax blocks of a SAF-T import, by SQL
 * that sums base and VAT per form row. A simulation reads either the ledger or the invoices and
 * picks the form row of a code by the line's date. Its tables then feed the comparison of the two
 * sources, the full form with its empty rows, and the check against the 442x accounts; a separate
 * form uses the invoices alone and a fixed code table. Repeated tax blocks are removed before
 * summing, by a window subquery or by temporary tables that a UniqueTax holds and that must exist
 * while queries name them. Sums stay exact decimals up to a half-to-even rounding to two places.
 */
#include "velmora_saft/fiscal/d300.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "velmora_saft/core/db.h"
#include "velmora_saft/core/text.h"

namespace velmora_saft::fiscal::d300 {

using core::Date;
using core::Decimal;
using core::Row;
using core::Value;
using core::ValueType;
namespace db = core::db;
namespace num = core::num;
namespace text = core::text;

// ---------------------------------------------------------------- vocabulary

const std::array<Label, 54> ROW_LABELS = {{
    {"1", "Livrări intracomunitare de bunuri scutite (art. 294 alin. (2) lit. a) și d))"},
    {"2", "Regularizări livrări intracomunitare scutite"},
    {"3", "Livrări/prestări cu locul în afara României și LIC scutite (art. 294 alin. (2) lit. b) și c))"},
    {"3.1", "Prestări de servicii intracomunitare nescutite în statul membru unde taxa e datorată"},
    {"4", "Regularizări prestări de servicii intracomunitare (rd. 3.1)"},
    {"5", "Achiziții intracomunitare de bunuri, taxare inversă"},
    {"5.1", "Achiziții intracomunitare de la furnizori înregistrați în scopuri de TVA în UE"},
    {"6", "Regularizări achiziții intracomunitare de bunuri"},
    {"7", "Alte achiziții de bunuri și servicii în taxare inversă"},
    {"7.1", "Achiziții de servicii intracomunitare, taxare inversă"},
    {"8", "Regularizări achiziții de servicii intracomunitare"},
    {"9", "Livrări de bunuri și prestări de servicii taxabile cu cota 21%"},
    {"9.1", "Livrări de bunuri și prestări de servicii taxabile cu cota 19%"},
    {"10", "Livrări de bunuri și prestări de servicii taxabile cu cota 11%"},
    {"10.1", "Livrări de bunuri și prestări de servicii taxabile cu cota 9%"},
    {"11.1", "Livrări de bunuri și prestări de servicii taxabile cu cota 5%"},
    {"12.1", "Achiziții în taxare inversă (măsuri de simplificare), cota 21%"},
    {"12.2", "Achiziții în taxare inversă (măsuri de simplificare), cota 11%"},
    {"12.3", "Achiziții în taxare inversă (măsuri de simplificare), cota 19%"},
    {"12.4", "Achiziții în taxare inversă (măsuri de simplificare), cota 9%"},
    {"12.5", "Achiziții în taxare inversă (măsuri de simplificare), cota 5%"},
    {"13", "Livrări supuse măsurilor de simplificare (taxare inversă)"},
    {"14", "Livrări scutite cu drept de deducere, altele decât cele de la rd. 1–3"},
    {"14.1", "Livrări scutite cu drept de deducere (art. 294 alin. (5))"},
    {"15", "Livrări de bunuri și prestări de servicii scutite fără drept de deducere"},
    {"16", "Regularizări taxă colectată"},
    {"17", "Vânzări intracomunitare la distanță și servicii TBE către persoane neimpozabile din UE"},
    {"18", "Regularizări vânzări la distanță"},
    {"20", "Achiziții intracomunitare de bunuri (taxa dedusă aferentă rd. 5)"},
    {"20.1", "Achiziții intracomunitare de la furnizori înregistrați în UE (aferent rd. 5.1)"},
    {"21", "Regularizări achiziții intracomunitare de bunuri (aferent rd. 6)"},
    {"22", "Alte achiziții în taxare inversă (aferent rd. 7)"},
    {"22.1", "Achiziții de servicii intracomunitare (aferent rd. 7.1)"},
    {"23", "Regularizări achiziții de servicii intracomunitare (aferent rd. 8)"},
    {"24", "Achiziții de bunuri și servicii taxabile cu cota 21%"},
    {"24.1", "Achiziții de bunuri și servicii taxabile cu cota 19%"},
    {"25", "Achiziții de bunuri și servicii taxabile cu cota 11%"},
    {"25.1", "Achiziții de bunuri și servicii taxabile cu cota 9%"},
    {"26", "Achiziții de bunuri și servicii taxabile cu cota 5%"},
    {"27.1", "Achiziții în taxare inversă (măsuri de simplificare), cota 21% — deducere"},
    {"27.2", "Achiziții în taxare inversă (măsuri de simplificare), cota 11% — deducere"},
    {"27.3", "Achiziții în taxare inversă (măsuri de simplificare), cota 19% — deducere"},
    {"27.4", "Achiziții în taxare inversă (măsuri de simplificare), cota 9% — deducere"},
    {"27.5", "Achiziții în taxare inversă (măsuri de simplificare), cota 5% — deducere"},
    {"30", "Achiziții de bunuri și servicii scutite de taxă sau neimpozabile"},
    {"30.1", "Achiziții de servicii intracomunitare scutite de taxă"},
    {"34", "Regularizări de taxă dedusă"},
    {"11", "Livrări taxabile cu cota 9% conform art. III din Legea nr. 141/2025"},
    {"14.2", "Livrări scutite cu drept de deducere (art. 294 alin. (5) lit. c) și d))"},
    {"27", "Achiziții supuse măsurilor de simplificare (taxare inversă) — deducere, din care:"},
    {"28", "Compensația în cotă forfetară (achiziții agricole, regim special)"},
    {"29", "Regularizări privind compensația în cotă forfetară"},
    {"33", "TVA efectiv restituită cumpărătorilor străini"},
    {"35", "Ajustări conform pro-rata / ajustări de taxă"},
}};

// Has the same row numbers in the same order as ROW_LABELS, with the older rates in the texts: row
// 9 says 19% here and 21% there. Rows of NEW_ONLY may stand here too, because form_rows filters
// them out for the old form and row_label can still name one that a line brought in.
const std::array<Label, 54> ROW_LABELS_OLD = {{
    {"1", "Livrări intracomunitare de bunuri scutite (art. 294 alin. (2) lit. a) și d))"},
    {"2", "Regularizări livrări intracomunitare scutite"},
    {"3", "Livrări/prestări cu locul în afara României și LIC scutite (art. 294 alin. (2) lit. b) și c))"},
    {"3.1", "Prestări de servicii intracomunitare nescutite în statul membru unde taxa e datorată"},
    {"4", "Regularizări prestări de servicii intracomunitare (rd. 3.1)"},
    {"5", "Achiziții intracomunitare de bunuri, taxare inversă"},
    {"5.1", "Achiziții intracomunitare de la furnizori înregistrați în scopuri de TVA în UE"},
    {"6", "Regularizări achiziții intracomunitare de bunuri"},
    {"7", "Alte achiziții de bunuri și servicii în taxare inversă"},
    {"7.1", "Achiziții de servicii intracomunitare, taxare inversă"},
    {"8", "Regularizări achiziții de servicii intracomunitare"},
    {"9", "Livrări de bunuri și prestări de servicii taxabile cu cota 19%"},
    {"9.1", "Livrări de bunuri și prestări de servicii taxabile cu cota 19%"},
    {"10", "Livrări de bunuri și prestări de servicii taxabile cu cota 9%"},
    {"10.1", "Livrări de bunuri și prestări de servicii taxabile cu cota 9%"},
    {"11.1", "Livrări de bunuri și prestări de servicii taxabile cu cota 5%"},
    {"12.1", "Achiziții în taxare inversă (măsuri de simplificare), cota 19%"},
    {"12.2", "Achiziții în taxare inversă (măsuri de simplificare), cota 9%"},
    {"12.3", "Achiziții în taxare inversă (măsuri de simplificare), cota 5%"},
    {"12.4", "Achiziții în taxare inversă (măsuri de simplificare), cota 9%"},
    {"12.5", "Achiziții în taxare inversă (măsuri de simplificare), cota 5%"},
    {"13", "Livrări supuse măsurilor de simplificare (taxare inversă)"},
    {"14", "Livrări scutite cu drept de deducere, altele decât cele de la rd. 1–3"},
    {"14.1", "Livrări scutite cu drept de deducere (art. 294 alin. (5))"},
    {"15", "Livrări de bunuri și prestări de servicii scutite fără drept de deducere"},
    {"16", "Regularizări taxă colectată"},
    {"17", "Vânzări intracomunitare la distanță și servicii TBE către persoane neimpozabile din UE"},
    {"18", "Regularizări vânzări la distanță"},
    {"20", "Achiziții intracomunitare de bunuri (taxa dedusă aferentă rd. 5)"},
    {"20.1", "Achiziții intracomunitare de la furnizori înregistrați în UE (aferent rd. 5.1)"},
    {"21", "Regularizări achiziții intracomunitare de bunuri (aferent rd. 6)"},
    {"22", "Alte achiziții în taxare inversă (aferent rd. 7)"},
    {"22.1", "Achiziții de servicii intracomunitare (aferent rd. 7.1)"},
    {"23", "Regularizări achiziții de servicii intracomunitare (aferent rd. 8)"},
    {"24", "Achiziții de bunuri și servicii taxabile cu cota 19%"},
    {"24.1", "Achiziții de bunuri și servicii taxabile cu cota 19%"},
    {"25", "Achiziții de bunuri și servicii taxabile cu cota 9%"},
    {"25.1", "Achiziții de bunuri și servicii taxabile cu cota 9%"},
    {"26", "Achiziții de bunuri și servicii taxabile cu cota 5%"},
    {"27.1", "Achiziții în taxare inversă (măsuri de simplificare), cota 19% — deducere"},
    {"27.2", "Achiziții în taxare inversă (măsuri de simplificare), cota 9% — deducere"},
    {"27.3", "Achiziții în taxare inversă (măsuri de simplificare), cota 5% — deducere"},
    {"27.4", "Achiziții în taxare inversă (măsuri de simplificare), cota 9% — deducere"},
    {"27.5", "Achiziții în taxare inversă (măsuri de simplificare), cota 5% — deducere"},
    {"30", "Achiziții de bunuri și servicii scutite de taxă sau neimpozabile"},
    {"30.1", "Achiziții de servicii intracomunitare scutite de taxă"},
    {"34", "Regularizări de taxă dedusă"},
    {"11", "Livrări de bunuri și prestări de servicii taxabile cu cota 5%"},
    {"14.2", "Livrări scutite cu drept de deducere (art. 294 alin. (5) lit. c) și d))"},
    {"27", "Achiziții supuse măsurilor de simplificare (taxare inversă) — deducere, din care:"},
    {"28", "Compensația în cotă forfetară (achiziții agricole, regim special)"},
    {"29", "Regularizări privind compensația în cotă forfetară"},
    {"33", "TVA efectiv restituită cumpărătorilor străini"},
    {"35", "Ajustări conform pro-rata / ajustări de taxă"},
}};

namespace {

template <std::size_t N>
bool member(const std::array<std::string_view, N>& set, std::string_view row) noexcept {
    return std::find(set.begin(), set.end(), row) != set.end();
}

// Splits at every `sep`, keeping empty pieces.
std::vector<std::string_view> split(std::string_view s, char sep) {
    // An empty input gives one empty piece, and "9/" gives "9" and an empty one. Callers that
    // collect row numbers or codes skip the empty pieces themselves.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto pos = s.find(sep, start);
        // The piece is a view into the text passed in, so that text must outlive the result. This
        // is why callers put a cell's text in a named variable before looping over its pieces.
        out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) return out;
        start = pos + 1;
    }
}

// A piece of a row number: a finite number with blanks around it allowed; none otherwise.
std::optional<double> number(std::string_view piece) {
    piece = text::strip(piece);
    // std::from_chars does not accept a leading plus sign, so one is removed before parsing.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // The whole piece must be used up, so "12a" gives none. from_chars also reads "inf" and "nan",
    // which the finiteness test refuses; a NaN would break the ordering that _sorted relies on.
    if (ec != std::errc() || end != piece.data() + piece.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Null and the empty text come out alike, which lets simulation_of find codes without a form row
// by one test for emptiness.
std::string cell_text(const Value& v) { return v.is_null() ? std::string() : v.to_string(); }

// ---- exact sums: the amounts are decimals with two places; summing them as doubles would leave
// noise that a later rounding could tip.

Decimal plus(const Decimal& a, const Decimal& b) {
    // Both values are brought to the larger scale before their units are added, so no digit is
    // lost: 1.5 (15 at scale 1) plus 0.25 (25 at scale 2) becomes 150 + 25 = 175 at scale 2.
    const std::uint8_t s = std::max(a.scale, b.scale);
    return {a.rescaled(s).units + b.rescaled(s).units, s};
}

// Running total that keeps an exact decimal part and, beside it, a double part for values that
// cannot be parsed as decimals. One such value moves the whole total to the double path for the
// rest of the object's life.
class Sum {
public:
    // A sign below zero subtracts the value. Null adds nothing, decimals and integers go in
    // exactly, and other types pass through the double overload.
    void add(const Value& v, int sign = 1) {
        switch (v.type()) {
            case ValueType::Null: return;
            case ValueType::Decimal: add_decimal(v.as_decimal(), sign); return;
            case ValueType::Int: add_decimal(Decimal{core::int128(v.as_int()), 0}, sign); return;
            default: add(v.as_double(), sign); return;
        }
    }
    void add(double x, int sign = 1) {
        // The double is written as its short decimal text and parsed back, so 0.1 counts as
        // exactly one tenth and 0.1 + 0.2 gives 0.3 without binary noise.
        if (auto d = Decimal::parse(num::shortest(x))) add_decimal(*d, sign);
        else { exact_ = false; approx_ += sign * x; }
    }
    // The unrounded total, for feeding into another Sum or a table that is rounded later;
    // rounded() is for figures that are final.
    double value() const { return exact_ ? exact_sum_.to_double() : approx_ + exact_sum_.to_double(); }
    // Half to even on the exact sum; on the double when a value had no exact form.
    double rounded() const { return exact_ ? exact_sum_.rescaled(2).to_double() : num::round_half_even(value(), 2); }

private:
    void add_decimal(Decimal d, int sign) {
        if (sign < 0) d.units = -d.units;
        // The scale of the total grows to the largest scale seen, so adding a value with more
        // decimals later does not cut it.
        exact_sum_ = plus(exact_sum_, d);
    }
    Decimal exact_sum_{};
    double approx_ = 0.0;
    // Goes from true to false and is not set back. From then on value() adds both parts, because
    // the decimals seen so far remain in exact_sum_.
    bool exact_ = true;
};

// Subtracts in decimals and then rounds to two places: 100.10 − 99.95 gives 0.15, where plain
// doubles would give a value slightly off it. The differences and balances of the result tables go
// through here or through Sum.
double diff2(double a, double b) {
    Sum s;
    s.add(a);
    s.add(b, -1);
    return s.rounded();
}

// Any number as a double; a text that reads as a number too; none otherwise.
std::optional<double> to_number(const Value& v) {
    if (v.is_number()) return v.as_double();
    if (v.type() == ValueType::Text) {
        // The whole stripped text must parse as a decimal; otherwise the result is none and the
        // caller chooses the fallback.
        if (auto d = Decimal::parse(text::strip(v.as_text()))) return d->to_double();
    }
    return std::nullopt;
}

// Null and unreadable text count as zero, so a missing amount does not stop a table from being
// built.
double to_double(const Value& v) { return to_number(v).value_or(0.0); }

std::int64_t to_int(const Value& v) {
    switch (v.type()) {
        case ValueType::Int: return v.as_int();
        case ValueType::Bool: return v.as_bool() ? 1 : 0;
        case ValueType::Null: return 0;
        default: {
            const auto d = to_number(v);
            // The cast cuts the fraction toward zero, so 7.9 gives 7; a value that is no number
            // gives 0.
            return d ? static_cast<std::int64_t>(*d) : 0;
        }
    }
}

// The exact sums of a query result as doubles rounded to 2 decimals, half to even on the exact
// value, as every D300 table shows them. The queries sum exact decimals and leave the rounding here:
// SQL ROUND rounds ties away from zero.
Frame floats(Frame f) {
    for (std::size_t c = 0; c < f.columns.size(); ++c) {
        // The column's declared type decides whether it is rounded. Texts and line counts pass
        // through unchanged.
        if (f.types[c] != ValueType::Decimal && f.types[c] != ValueType::Double) continue;
        // The declared type changes for the whole column, while a null cell stays null in it.
        f.types[c] = ValueType::Double;
        for (auto& r : f.rows) {
            // Half to even takes 2.345 to 2.34 and 2.355 to 2.36, where rounding ties away from
            // zero would give 2.35 for the first.
            if (r[c].type() == ValueType::Decimal) r[c] = Value(r[c].as_decimal().rescaled(2).to_double());
            else if (r[c].type() == ValueType::Double) r[c] = Value(num::round_half_even(r[c].as_double(), 2));
        }
    }
    return f;
}

// Starts a table without rows. Columns and types are matched by position and must end up equally
// long; account_check passes no types and adds them right afterwards.
Frame frame(std::vector<std::string> columns, std::vector<ValueType> types) {
    Frame f;
    f.columns = std::move(columns);
    f.types = std::move(types);
    return f;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Gives the day as yyyy-mm-dd text, so that comparing two results as strings also compares them by
// date. A value that is no date, or a text that does not start with one, gives an empty string,
// which callers must test before comparing because it sorts before any day.
std::string iso_day(const Value& v) {
    switch (v.type()) {
        case ValueType::Date: return v.as_date().iso();
        case ValueType::Timestamp: return v.as_timestamp().iso().substr(0, 10);
        case ValueType::Text: {
            const auto t = text::strip(v.as_text());
            // Ten characters alone, or ten followed by 'T' or a blank, pass: "2025-07-31T00:00:00"
            // gives "2025-07-31", while "2025-07-310" is refused and not silently shortened.
            if (t.size() >= 10 && (t.size() == 10 || t[10] == 'T' || t[10] == ' '))
                if (auto d = Date::parse_iso(t.substr(0, 10))) return d->iso();
            return {};
        }
        default: return {};
    }
}

}  // namespace

bool is_new_only(std::string_view row) noexcept { return member(NEW_ONLY, row); }
bool is_subrow(std::string_view row) noexcept { return member(SUBROWS, row); }

// Turns a row number into a list of numbers that sorts as the form reads: "9.2" gives {9, 2} and
// "9.10" gives {9, 10}, so 9.2 comes first although its text is greater. A shorter key sorts
// before a longer one it begins, so 12 precedes 12.1.
std::vector<double> _row_key(std::string_view row) {
    // A joined row such as "12.1/27.1" is placed by its first part, here {12, 1}.
    const auto first = row.substr(0, row.find('/'));
    std::vector<double> key;
    // A piece that is not a number counts as 999, which sends unnamed rows after the ordinary
    // ones.
    for (auto piece : split(first, '.')) key.push_back(number(piece).value_or(999.0));
    return key;
}

// Orders a table by form row. The row number must be in the first column, so tables passed here
// have to be laid out that way.
Frame _sorted(Frame table) {
    if (table.rows.empty()) return table;
    std::vector<std::pair<std::vector<double>, std::size_t>> keys;
    keys.reserve(table.rows.size());
    for (std::size_t i = 0; i < table.rows.size(); ++i) keys.emplace_back(_row_key(cell_text(table.rows[i].at(0))), i);
    // Stable, so rows with equal keys keep the order they came in, such as the codes within one
    // row in a merged table.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Row> rows;
    rows.reserve(keys.size());
    // The indexes in keys are distinct, so each row is moved from once.
    for (const auto& [_, i] : keys) rows.push_back(std::move(table.rows[i]));
    table.rows = std::move(rows);
    return table;
}

std::string_view side_of(std::string_view row) {
    // Reads the number before the first dot: "27.1" gives 27 and is deductible, "12.1" gives 12
    // and is collected. A text that gives no number is collected. A joined "5/20" is no number as
    // a whole, so joined rows must be split before asking for their side.
    const auto n = number(row.substr(0, row.find('.')));
    return n && *n >= 20 ? DEDUCTIBLE : COLLECTED;
}

std::string row_label(std::string_view row, bool old_form) {
    for (const auto& [r, label] : old_form ? ROW_LABELS_OLD : ROW_LABELS)
        if (r == row) return std::string(label);
    // Rows outside the vocabulary still get a readable text, since the nomenclature can map codes
    // to rows that the label tables do not list.
    return "Rândul " + std::string(row) + " din formularul D300";
}

bool old_form(Project& project) {
    const auto header = project.header();
    const Value* end = core::store::header_value(header, "SelectionEndDate");
    // Without an end date the current form applies.
    if (!end || end->is_null()) return false;
    const std::string day = iso_day(*end);
    // Both sides are ISO texts, so the string comparison is one by date. A period that ends on
    // CHANGE_DATE itself already takes the new form, and an unreadable end date does too.
    return !day.empty() && day < CHANGE_DATE;
}

// Each input may itself be a comma-separated list. The set drops repeats and sorts, so "310335,
// 310309" and "310309" give "310309, 310335".
std::string _join_codes(const std::vector<std::string>& values) {
    std::set<std::string> codes;
    for (const auto& v : values)
        for (auto piece : split(v, ','))
            if (const auto t = text::strip(piece); !t.empty()) codes.emplace(t);
    return join(std::vector<std::string>(codes.begin(), codes.end()), ", ");
}

// Returns a pointer into the mapping, valid while that mapping lives unchanged, or null for a row
// without codes. A null is an ordinary result that callers show as an empty cell.
const std::vector<std::string>* find_codes(const Mapping& mapping, std::string_view row) {
    for (const auto& [r, codes] : mapping)
        if (r == row) return &codes;
    return nullptr;
}

// Reverses the nomenclature from code to row into row to codes, for the form in force. Rows come
// out in the order they first appear in the query result, the codes within a row sorted and
// without repeats.
Mapping nomen_mapping(Project& project, bool old) {
    const std::string chosen = old ? "d300_old" : "d300", other = old ? "d300" : "d300_old";
    // A code with nothing in the chosen column falls back to the other form's column, the same
    // fallback rand_of uses, so the codes shown for a row agree with the way lines are assigned to
    // it.
    const Frame f = project.sql("SELECT code, CASE WHEN " + chosen + " <> '' THEN " + chosen + " ELSE " + other +
                                " END AS r FROM nomen_tax_codes");
    std::vector<std::pair<std::string, std::set<std::string>>> sets;
    std::unordered_map<std::string, std::size_t> at;
    for (const auto& r : f.rows) {
        const std::string code = cell_text(r[0]), rows = cell_text(r[1]);
        // A code mapped to "12.1/27.1" is listed under both rows.
        for (auto part : split(rows, '/')) {
            const auto key = std::string(text::strip(part));
            if (key.empty()) continue;
            // The current size is the index a new key will get, so it has to be read before the
            // key's entry is appended. For a known key try_emplace ignores it and returns the
            // stored index.
            auto [it, fresh] = at.try_emplace(key, sets.size());
            if (fresh) sets.emplace_back(key, std::set<std::string>{});
            sets[it->second].second.insert(code);
        }
    }
    Mapping out;
    out.reserve(sets.size());
    for (auto& [row, codes] : sets) out.emplace_back(row, std::vector<std::string>(codes.begin(), codes.end()));
    return out;
}

// Lists the rows the form shows even when they hold no amounts: first the vocabulary in table
// order, then rows that appear in the mapping alone. In the old form the new-only rows are skipped
// in both passes, and the set prevents repeats.
std::vector<std::string> form_rows(bool old, const Mapping& mapped) {
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    for (const auto& [row, _] : old ? ROW_LABELS_OLD : ROW_LABELS) {
        if (old && is_new_only(row)) continue;
        out.emplace_back(row);
        seen.emplace(row);
    }
    for (const auto& [row, _] : mapped) {
        if (seen.count(row) || (old && is_new_only(row))) continue;
        out.push_back(row);
        seen.insert(row);
    }
    return out;
}

std::string Period::label() const { return start + " – " + end; }

std::vector<Period> periods(Project& project) {
    // Missing dates are placed last explicitly, so the order does not depend on the database
    // default.
    const Frame f = project.sql(
        "SELECT DISTINCT SelectionStartDate, SelectionEndDate FROM header "
        "ORDER BY SelectionStartDate NULLS LAST, SelectionEndDate NULLS LAST");
    std::vector<Period> out;
    for (const auto& r : f.rows) {
        Period p{iso_day(r[0]), iso_day(r[1])};
        // Same rule as old_form, applied to each header period: no readable end date means the new
        // form.
        p.old_form = !p.end.empty() && p.end < CHANGE_DATE;
        out.push_back(std::move(p));
    }
    return out;
}

// ---------------------------------------------------------------- simulation

std::string unique_tax(std::string_view view) {
    // The view name is pasted into SQL text, so names other than these three are refused with an
    // exception.
    if (view != "gl_tax" && view != "sales_invoices_tax" && view != "purchase_invoices_tax")
        throw std::invalid_argument("unique_tax: not a tax view: " + std::string(view));
    // Among the blocks of one line that agree on SAME_BLOCK, the lowest _tax_row is kept; blocks
    // that differ stay. The result is a bracketed subquery, so it can stand wherever a query would
    // name the view, with or without an alias after it.
    return "(SELECT * FROM " + std::string(view) + " QUALIFY ROW_NUMBER() OVER (PARTITION BY _row, " +
           std::string(SAME_BLOCK) + " ORDER BY _tax_row) = 1)";
}

namespace {

const std::string DATE_LITERAL = "DATE '" + std::string(CHANGE_DATE) + "'";

// The nomenclature per code; the view holds '' (never NULL) for an unmapped column.
const std::string N_CTE =
    "WITH n AS (\n"
    "SELECT code, MIN(kind) AS kind, MIN(d300) AS d300, MIN(d300_old) AS d300_old, MIN(description) AS short\n"
    "FROM nomen_tax_codes GROUP BY code\n"
    ")";

// The row of a code by the date that chooses the form column.
std::string rand_of(const std::string& date) {
    // From CHANGE_DATE on, the new form's column is taken first, before it the old one, each
    // falling back to the other when empty. A null date fails the comparison and so takes the old
    // column first. The result is empty when the code has no row in either form.
    return "CASE WHEN " + date + " >= " + DATE_LITERAL +
           " THEN CASE WHEN n.d300 <> '' THEN n.d300 ELSE n.d300_old END\n"
           "ELSE CASE WHEN n.d300_old <> '' THEN n.d300_old ELSE n.d300 END END AS rand";
}

}  // namespace

namespace {

// The VAT takes the direction of its line, as the base does. A reversal written in red (a negative
// debit with a negative tax amount) must come out negative on both: the tax amount's own sign is
// therefore dropped before the line's direction is applied (a line without direction keeps it).
std::string gl_prefix(const std::string& gl_tax) {
    // The base runs credit minus debit for kind L and debit minus credit otherwise. A kind L line
    // with credit 100 and tax 21 gives 100 and 21; debit 100 gives −100 and −21, and so does
    // credit −100 with tax −21. Lines on 4426, 4427 and 4428 are left out because they carry the
    // tax itself and would count it as base. The inner join drops codes the nomenclature does not
    // hold.
    return N_CTE +
           ", x AS (\n"
           "SELECT g.TaxCode, g.TransactionDate AS d, n.kind, n.short,\n" +
           rand_of("g.TransactionDate") +
           ",\n"
           "CASE WHEN n.kind = 'L' THEN COALESCE(g.CreditAmount, 0) - COALESCE(g.DebitAmount, 0)\n"
           "ELSE COALESCE(g.DebitAmount, 0) - COALESCE(g.CreditAmount, 0) END AS baza,\n"
           "CASE WHEN COALESCE(g.DebitAmount, 0) = COALESCE(g.CreditAmount, 0) THEN COALESCE(g.TaxAmount, 0)\n"
           "WHEN (COALESCE(n.kind, '') = 'L') = (COALESCE(g.CreditAmount, 0) > COALESCE(g.DebitAmount, 0))\n"
           "THEN ABS(COALESCE(g.TaxAmount, 0)) ELSE -ABS(COALESCE(g.TaxAmount, 0)) END AS tva\n"
           "FROM " + gl_tax + " g JOIN n ON n.code = g.TaxCode\n"
           "WHERE COALESCE(g.TaxType, '') <> '000' AND g.TaxCode <> '000000'\n"
           "AND NOT (starts_with(g.AccountID, '4426') OR starts_with(g.AccountID, '4427') OR starts_with(g.AccountID, '4428'))\n"
           ")\n";
}

// Brings sales and purchase lines to one shape and gives x the column names of the ledger version,
// so the same closing SELECT works on either. The tax point date comes before the invoice date,
// and a TaxBase that does not read as a decimal is replaced by the line amount.
std::string inv_prefix(const std::string& sales_tax, const std::string& purchase_tax) {
    // The sign depends on the side of the invoice and not on the kind of the code: a debit on a
    // sale and a credit on a purchase reverse the line. A sale marked D with base 200 and tax 42
    // gives −200 and −42. Unlike in the ledger version, the tax keeps its own sign before this
    // factor is applied.
    return N_CTE +
           ", src AS (\n"
           "SELECT 'L' AS side, s.TaxCode, COALESCE(s.TaxPointDate, s.InvoiceDate) AS d, COALESCE(TRY_CAST(s.TaxBase AS DECIMAL(30, 6)), s.Amount) AS b,\n"
           "s.TaxAmount AS t, s.DebitCreditIndicator AS dc\n"
           "FROM " + sales_tax + " s WHERE COALESCE(s.TaxType, '') <> '000'\n"
           "UNION ALL\n"
           "SELECT 'A' AS side, p.TaxCode, COALESCE(p.TaxPointDate, p.InvoiceDate) AS d, COALESCE(TRY_CAST(p.TaxBase AS DECIMAL(30, 6)), p.Amount) AS b,\n"
           "p.TaxAmount AS t, p.DebitCreditIndicator AS dc\n"
           "FROM " + purchase_tax + " p WHERE COALESCE(p.TaxType, '') <> '000'\n"
           "), x AS (\n"
           "SELECT src.TaxCode, src.d, n.kind, n.short,\n" +
           rand_of("src.d") +
           ",\n"
           "CASE WHEN (src.side = 'L' AND src.dc = 'D') OR (src.side = 'A' AND src.dc = 'C') THEN -1 ELSE 1 END * COALESCE(src.b, 0) AS baza,\n"
           "CASE WHEN (src.side = 'L' AND src.dc = 'D') OR (src.side = 'A' AND src.dc = 'C') THEN -1 ELSE 1 END * COALESCE(src.t, 0) AS tva\n"
           "FROM src JOIN n ON n.code = src.TaxCode\n"
           ")\n";
}

// Must match the start of the x query in gl_prefix character by character, since with_account
// searches for it. A change to one without the other makes the search fail, and
// std::string::replace then throws std::out_of_range.
constexpr std::string_view GL_SELECT = "SELECT g.TaxCode, g.TransactionDate AS d,";
constexpr std::string_view GL_SELECT_ACCOUNT = "SELECT g.TaxCode, g.AccountID, g.TransactionDate AS d,";

// A ledger prefix whose x also carries the line's account.
std::string with_account(std::string prefix) {
    // The text occurs once in a ledger prefix, because the nomenclature part before it selects
    // other columns. Just x gains the AccountID; the filters and signs stay those of gl_prefix, so
    // account details add up to the same sums.
    const auto at = prefix.find(GL_SELECT);
    prefix.replace(at, GL_SELECT.size(), GL_SELECT_ACCOUNT);
    return prefix;
}

}  // namespace

// Built during static initialisation in order of definition, so DATE_LITERAL and N_CTE, which the
// prefix functions read, have to stay above this line.
const std::string GL = gl_prefix(unique_tax("gl_tax"));
const std::string INV = inv_prefix(unique_tax("sales_invoices_tax"), unique_tax("purchase_invoices_tax"));

// One result row per form row, where a joined "12.1/27.1" is still one row. MIN(kind) gives 'A'
// when both kinds occur in it, since 'A' sorts before 'L'. "Linii" counts tax blocks, not
// documents. Lines without a form row are left out here and show up through SELECT_CODES.
const std::string SELECT_ROWS =
    "\nSELECT rand AS \"Rând D300\", MIN(kind) AS \"Tip\", SUM(baza) AS \"Bază\", SUM(tva) AS \"TVA\",\n"
    "COUNT(*) AS \"Linii\", array_to_string(list_sort(list_distinct(list(TaxCode))), ', ') AS \"Coduri\"\n"
    "FROM x WHERE rand IS NOT NULL AND rand <> '' GROUP BY rand";

// Has no filter on the form row, unlike SELECT_ROWS: simulation_of takes the codes with an empty
// row from this result as the unmapped ones.
const std::string SELECT_CODES =
    "\nSELECT rand AS \"Rând D300\", TaxCode AS \"Cod taxă\", MIN(short) AS \"Descriere\",\n"
    "SUM(baza) AS \"Bază\", SUM(tva) AS \"TVA\", COUNT(*) AS \"Linii\"\n"
    "FROM x GROUP BY rand, TaxCode";

// Counts the blocks that unique_tax removes: the size of the view less the size of the
// deduplicated view, added up over the three views. A view with 105 blocks of which 100 remain
// adds 5.
std::int64_t duplicate_blocks(Project& project) {
    std::int64_t total = 0;
    for (const char* view : {"gl_tax", "sales_invoices_tax", "purchase_invoices_tax"}) {
        try {
            const Value v = project.scalar("SELECT (SELECT COUNT(*) FROM " + std::string(view) +
                                           ") - (SELECT COUNT(*) FROM " + unique_tax(view) + ")");
            if (!v.is_null()) total += to_int(v);
        } catch (const db::DbError&) {
            // A view that cannot be read counts nothing; the others still count.
        }
    }
    return total;
}

namespace {

// The three tax views and the tables they read.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> TAX_VIEWS = {{
    {"gl_tax", "gl_entries"}, {"sales_invoices_tax", "sales_invoices"}, {"purchase_invoices_tax", "purchase_invoices"}}};

std::size_t tax_view_index(std::string_view view) {
    for (std::size_t i = 0; i < TAX_VIEWS.size(); ++i)
        if (TAX_VIEWS[i].first == view) return i;
    throw std::invalid_argument("unique_tax: not a tax view: " + std::string(view));
}

// Numbers the temporary tables of UniqueTax and of SimulationGroups from one counter, so two
// objects alive at once do not use the same number. Atomic, so the numbers stay distinct across
// threads.
std::atomic<std::uint64_t> unique_tax_serial{0};

}  // namespace

// Finds the surplus blocks once and stores their ids, so later queries can leave them out by a
// join instead of running the window over the whole view each time. The rows that remain are those
// of unique_tax.
UniqueTax::UniqueTax(Project& project) {
    const std::string serial = num::integer(static_cast<std::int64_t>(++unique_tax_serial));
    for (std::size_t i = 0; i < TAX_VIEWS.size(); ++i) {
        const std::string view(TAX_VIEWS[i].first), table(TAX_VIEWS[i].second);
        // Set before the attempt, so that a database error below leaves a source that still works.
        from_[i] = unique_tax(view);
        // Row ids are unique per table, so a line with one block has one row in the view and a
        // window partition never spans two lines: the lines with several blocks hold every
        // partition of two rows or more, whole.
        try {
            // The ranking condition is the reverse of that in unique_tax: this table collects the
            // blocks ranked after the first. For three equal blocks with ids 4, 7 and 9 it holds 7
            // and 9.
            auto dropped = std::make_unique<db::TempTable>(
                project.con, "_unique_tax_" + serial + "_" + num::integer(static_cast<std::int64_t>(i)),
                "AS SELECT _tax_row AS r FROM " + view +
                    " WHERE _row IN (SELECT _parent FROM tax_info WHERE _ptable = '" + table +
                    "' GROUP BY _parent HAVING COUNT(*) > 1) QUALIFY ROW_NUMBER() OVER (PARTITION BY _row, " +
                    std::string(SAME_BLOCK) + " ORDER BY _tax_row) > 1");
            // Counted before from_[i] is switched, so an error in reading the new table leaves
            // this view on unique_tax.
            const Value n = project.scalar("SELECT COUNT(*) FROM temp." + db::quote_ident(dropped->name()));
            // An anti join keeps the rows without a block (a null _tax_row matches nothing).
            from_[i] = "(SELECT u.* FROM " + view + " u ANTI JOIN temp." + db::quote_ident(dropped->name()) +
                       " d ON d.r = u._tax_row)";
            duplicates_ += n.is_null() ? 0 : to_int(n);
            // Kept for the life of the object, because the text in from_[i] names the table. The
            // name is read before the pointer is moved.
            tables_.push_back(std::move(dropped));
        } catch (const db::DbError&) {
            // As in duplicate_blocks: this view counts nothing and its queries read unique_tax.
        }
    }
}

UniqueTax::~UniqueTax() = default;

// Returns a reference into this object, so the text lives as long as the UniqueTax does. A name
// that is none of the three views throws std::invalid_argument.
const std::string& UniqueTax::from(std::string_view view) const { return from_[tax_view_index(view)]; }

namespace {

// Settles "auto" alone and passes other names through as they are; simulate_on then takes "gl" as
// the ledger and anything else as invoices.
std::string chosen_source(Project& project, std::string_view source) {
    std::string chosen(source);
    if (chosen == "auto") {
        const Value n = project.scalar("SELECT COUNT(*) FROM tax_info WHERE _ptable = 'gl_entries'");
        const std::int64_t blocks = n.is_null() ? 0 : to_int(n);
        // The ledger is chosen when it has tax blocks and the tax basis is not "I". With no blocks
        // the basis is not asked for, and the invoices are used.
        chosen = blocks != 0 && project.tax_basis() != "I" ? "gl" : "invoices";
    }
    return chosen;
}

// The simulation from the results of its two queries (row table, codes table).
D300Simulation simulation_of(bool gl, Frame query_rows, Frame query_codes) {
    // Rounding comes first, so the totals below add the amounts as the table shows them. Two rows
    // of 1.005 are shown as 1.00 each and total 2.00, not 2.01.
    Frame rows = _sorted(floats(std::move(query_rows)));
    Frame codes = _sorted(floats(std::move(query_codes)));

    D300Simulation out;
    out.source = std::string(gl ? SOURCE_GL : SOURCE_INVOICES);
    Sum collected, deductible;
    const std::size_t row_col = rows.index("Rând D300"), tip = rows.index("Tip"), tva = rows.index("TVA");
    for (const auto& r : rows.rows) {
        const std::string kind = cell_text(r[tip]);
        // A row with a slash belongs to both sides of the form. With kind A it is added here and
        // in the next test, so 21.00 of VAT on "12.1/27.1" raises collected and deductible alike
        // and leaves the balance unchanged.
        if (kind == "L" || cell_text(r[row_col]).find('/') != std::string::npos) collected.add(r[tva]);
        if (kind == "A") deductible.add(r[tva]);
    }
    Sum balance;
    // The balance starts from the unrounded totals and is rounded once at the end.
    balance.add(collected.value());
    balance.add(deductible.value(), -1);
    out.collected = collected.rounded();
    out.deductible = deductible.rounded();
    out.balance = balance.rounded();
    out.rows = std::move(rows);

    // Takes the header of the codes table, so both have the same layout. The rows are copied,
    // since codes is handed over whole after the loop.
    out.unmapped = frame(codes.columns, codes.types);
    const std::size_t code_row = codes.index("Rând D300");
    for (const auto& r : codes.rows)
        if (cell_text(r[code_row]).empty()) out.unmapped.rows.push_back(r);
    out.codes = std::move(codes);
    return out;
}

// Both queries use the same prefix, so the row table and the code table are built from the same
// lines. Callers choose the deduplication through the two prefixes they pass.
D300Simulation simulate_on(Project& project, std::string_view source, const std::string& gl, const std::string& inv) {
    const std::string chosen = chosen_source(project, source);
    const std::string& prefix = chosen == "gl" ? gl : inv;
    Frame rows = project.sql(prefix + SELECT_ROWS);
    return simulation_of(chosen == "gl", std::move(rows), project.sql(prefix + SELECT_CODES));
}

}  // namespace

D300Simulation simulate(Project& project, std::string_view source) { return simulate_on(project, source, GL, INV); }

// Gives the same tables as the overload above but reads through the stored surplus ids. The
// UniqueTax must be alive during the call, as the query text names its tables.
D300Simulation simulate(Project& project, std::string_view source, const UniqueTax& tax) {
    return simulate_on(project, source, gl_prefix(tax.from("gl_tax")),
                       inv_prefix(tax.from("sales_invoices_tax"), tax.from("purchase_invoices_tax")));
}

namespace {

// The groups of SimulationGroups summed again as SELECT_ROWS, SELECT_CODES and BY_ACCOUNT sum the
// blocks: partial sums of exact decimals add up to the same sums, a count to the sum of counts.
std::string groups_of(std::string_view keys) {
    // The keys serve both as columns and as grouping, so they must be plain column names of x.
    // They include TaxCode in both uses, and the nomenclature part has one row per code, so
    // MIN(kind) and MIN(short) merely pick the one value there is.
    return "\nSELECT " + std::string(keys) +
           ", MIN(kind) AS kind, MIN(short) AS short, SUM(baza) AS baza, SUM(tva) AS tva,\n"
           "COUNT(*) AS n FROM x GROUP BY " + std::string(keys);
}

// Returns the columns of SELECT_ROWS under the same names, because simulation_of looks them up by
// name. The counts are added rather than counted again, and the cast brings the wider type that
// DuckDB gives a sum of integers back to 64 bits.
std::string group_rows(const std::string& table) {
    return "SELECT rand AS \"Rând D300\", MIN(kind) AS \"Tip\", SUM(baza) AS \"Bază\", SUM(tva) AS \"TVA\",\n"
           "CAST(SUM(n) AS BIGINT) AS \"Linii\", array_to_string(list_sort(list_distinct(list(TaxCode))), ', ') AS "
           "\"Coduri\"\nFROM " + table + " WHERE rand IS NOT NULL AND rand <> '' GROUP BY rand";
}

// Matches SELECT_CODES and likewise keeps groups without a form row, which the unmapped table
// needs.
std::string group_codes(const std::string& table) {
    return "SELECT rand AS \"Rând D300\", TaxCode AS \"Cod taxă\", MIN(short) AS \"Descriere\",\n"
           "SUM(baza) AS \"Bază\", SUM(tva) AS \"TVA\", CAST(SUM(n) AS BIGINT) AS \"Linii\"\n"
           "FROM " + table + " GROUP BY rand, TaxCode";
}

// Matches BY_ACCOUNT. The accounts are reduced to one row per AccountID before the join, so an
// account listed twice cannot double the amounts; the left join keeps lines whose account has no
// entry.
std::string group_accounts(const std::string& table) {
    return "WITH acc AS (\n"
           "SELECT AccountID, MIN(AccountDescription) AS den FROM gl_accounts GROUP BY AccountID\n"
           ")\n"
           "SELECT x.rand AS \"Rând D300\", x.TaxCode AS \"Cod taxă\", x.AccountID AS \"Cont\", acc.den AS \"Denumire cont\",\n"
           "SUM(x.baza) AS \"Bază\", SUM(x.tva) AS \"TVA\", CAST(SUM(x.n) AS BIGINT) AS \"Linii\"\n"
           "FROM " + table + " x LEFT JOIN acc ON acc.AccountID = x.AccountID\n"
           "WHERE x.rand IS NOT NULL AND x.rand <> ''\n"
           "GROUP BY x.rand, x.TaxCode, x.AccountID, acc.den";
}

}  // namespace

// Runs the costly prefix once and stores its partial sums, from which the row, code and account
// tables can all be read. The ledger groups carry the account as an extra key, which the invoice
// groups do not have.
SimulationGroups::SimulationGroups(Project& project, const UniqueTax& tax, std::string_view source)
    : ledger_(source == "gl") {
    // "auto" is refused here: the caller has to settle the source first.
    if (!ledger_ && source != "invoices") throw std::invalid_argument("not a simulation source: " + std::string(source));
    const std::string query =
        ledger_ ? with_account(gl_prefix(tax.from("gl_tax"))) + groups_of("rand, TaxCode, AccountID")
                : inv_prefix(tax.from("sales_invoices_tax"), tax.from("purchase_invoices_tax")) + groups_of("rand, TaxCode");
    table_ = std::make_unique<db::TempTable>(
        project.con, "_simulation_groups_" + num::integer(static_cast<std::int64_t>(++unique_tax_serial)), "AS " + query);
    // The name is qualified with temp, so it cannot resolve to a table of the same name in another
    // schema.
    table_name_ = "temp." + db::quote_ident(table_->name());
}

SimulationGroups::~SimulationGroups() = default;

D300Simulation simulate(Project& project, const SimulationGroups& groups) {
    Frame rows = project.sql(group_rows(groups.table()));
    return simulation_of(groups.ledger(), std::move(rows), project.sql(group_codes(groups.table())));
}

// ---------------------------------------------------------------- comparison

namespace {

// Rows of one key in order of first appearance.
struct Grouped {
    std::vector<std::string> order;
    std::unordered_map<std::string, std::size_t> at;
    // Returns the index of the key, giving a new key the next free one. Callers can therefore keep
    // vectors beside it and extend them by one entry when the index equals their size.
    std::size_t slot(const std::string& key) {
        auto [it, fresh] = at.try_emplace(key, order.size());
        if (fresh) order.push_back(key);
        return it->second;
    }
};

}  // namespace

// Gives each part of a joined row the full amounts and adds up what lands on the same form row. If
// "12.1/27.1" holds base 100 and VAT 21, rows 12.1 and 27.1 each receive 100 and 21, on top of
// anything mapped to them alone. Line counts are repeated in the same way, so they do not add up
// to the number of source lines.
Frame _split_rows(const Frame& rows) {
    Frame out = frame({"Rând D300", "Bază", "TVA", "Linii", std::string(CODES_USED)},
                      {ValueType::Text, ValueType::Double, ValueType::Double, ValueType::Int, ValueType::Text});
    if (rows.rows.empty()) return out;
    const std::size_t r_col = rows.index("Rând D300"), b_col = rows.index("Bază"), t_col = rows.index("TVA"),
                      n_col = rows.index("Linii"), c_col = rows.index("Coduri");
    Grouped groups;
    std::vector<Sum> base, vat;
    std::vector<std::int64_t> lines;
    std::vector<std::vector<std::string>> codes;
    for (const auto& r : rows.rows) {
        const std::string row_text = cell_text(r[r_col]);
        for (auto part : split(row_text, '/')) {
            // Parts trimmed like the mapping's; an empty part (a stray "/") names no row.
            const std::string key(text::strip(part));
            if (key.empty()) continue;
            const std::size_t i = groups.slot(key);
            // A key seen for the first time gets the index just past the end, so the four vectors
            // grow together and stay aligned with groups.order.
            if (i == base.size()) {
                base.emplace_back();
                vat.emplace_back();
                lines.push_back(0);
                codes.emplace_back();
            }
            base[i].add(to_double(r[b_col]));
            vat[i].add(to_double(r[t_col]));
            lines[i] += to_int(r[n_col]);
            codes[i].push_back(cell_text(r[c_col]));
        }
    }
    for (std::size_t i = 0; i < groups.order.size(); ++i)
        out.rows.push_back({Value(groups.order[i]), Value(base[i].value()), Value(vat[i].value()), Value(lines[i]),
                            Value(_join_codes(codes[i]))});
    return out;
}

Frame _merge(const Frame& gl, const Frame& inv, const std::vector<std::string>& keys) {
    std::vector<std::string> extras;
    // The columns copied from either side are chosen by what the ledger table has, so a table
    // without "Tip" gives a result without it.
    for (const char* c : {"Tip", "Descriere"})
        if (gl.find(c)) extras.emplace_back(c);

    using Key = std::vector<std::string>;
    // Keys are compared as text, so a null and an empty value fall on the same key.
    const auto key_of = [&](const Frame& f, const Row& r) {
        Key k;
        for (const auto& name : keys) k.push_back(cell_text(r[f.index(name)]));
        return k;
    };
    // Full outer join: every key of either side, in ascending order of the key texts.
    std::map<Key, std::pair<std::vector<const Row*>, std::vector<const Row*>>> joined;
    // Pointers to the rows are stored, not copies; they stay valid because both tables are left
    // unchanged until the function returns.
    for (const auto& r : gl.rows) joined[key_of(gl, r)].first.push_back(&r);
    for (const auto& r : inv.rows) joined[key_of(inv, r)].second.push_back(&r);

    std::vector<std::string> columns = keys;
    std::vector<ValueType> types;
    for (const auto& k : keys) types.push_back(gl.types[gl.index(k)]);
    for (const auto& e : extras) {
        columns.push_back(e);
        types.push_back(gl.types[gl.index(e)]);
    }
    for (const char* c : {"Bază GL", "Bază facturi", "Diferență bază", "TVA GL", "TVA facturi", "Diferență TVA"}) {
        columns.emplace_back(c);
        types.push_back(ValueType::Double);
    }
    Frame out = frame(std::move(columns), std::move(types));

    const auto amount = [](const Frame& f, const Row* r, const char* col) {
        // A side without a row for this key counts as zero, so a code used in the ledger alone
        // shows its whole amount as the difference.
        return r ? to_number(r->at(f.index(col))).value_or(0.0) : 0.0;
    };
    for (const auto& [key, sides] : joined) {
        std::vector<const Row*> left = sides.first, right = sides.second;
        // A null pointer stands in for the missing side. Without it the inner loops would not run
        // and keys found on one side would vanish from the result.
        if (left.empty()) left.push_back(nullptr);
        if (right.empty()) right.push_back(nullptr);
        for (const Row* g : left) {
            // Several rows with one key are paired in every combination, as in an SQL join: two on
            // the left and three on the right give six.
            for (const Row* v : right) {
                Row row;
                for (const auto& k : key) row.emplace_back(k);
                for (const auto& e : extras) {
                    Value value = g ? g->at(gl.index(e)) : Value();
                    // The ledger's text comes first; the invoices fill it in when the ledger has
                    // no row or a null there.
                    if (value.is_null() && v && inv.find(e)) value = v->at(inv.index(e));
                    row.push_back(std::move(value));
                }
                const double bg = amount(gl, g, "Bază"), bf = amount(inv, v, "Bază");
                const double tg = amount(gl, g, "TVA"), tf = amount(inv, v, "TVA");
                // The order must match the six amount columns declared above. Differences are
                // ledger minus invoices, so 100.00 against 80.00 gives 20.00.
                row.insert(row.end(), {Value(bg), Value(bf), Value(diff2(bg, bf)), Value(tg), Value(tf), Value(diff2(tg, tf))});
                out.rows.push_back(std::move(row));
            }
        }
    }
    // Sorts by the first column, so the first key passed in must be the form row.
    return _sorted(std::move(out));
}

D300Comparison compare(Project& project) {
    D300Simulation gl = simulate(project, "gl");
    return compare(project, std::move(gl), simulate(project, "invoices"));
}

D300Comparison compare(Project& project, D300Simulation gl, D300Simulation invoices) {
    D300Comparison out;
    out.gl = std::move(gl);
    out.invoices = std::move(invoices);
    // One form is chosen for the whole comparison by the selection's end date, while the
    // simulations choose by the date of each line. A line from the other side of CHANGE_DATE can
    // thus bring in a row this form does not list; it is added below and not lost.
    const bool old = old_form(project);
    const Mapping mapped = nomen_mapping(project, old);
    const Frame split_gl = _split_rows(out.gl.rows), split_inv = _split_rows(out.invoices.rows);

    // What one source has for a form row. The amounts stay empty when the source has nothing
    // there, and r2 turns that into zero.
    struct Side {
        std::optional<double> base, vat;
        std::string codes;
    };
    std::map<std::string, std::pair<Side, Side>> values;  // ascending key text, as the outer joins leave it
    // Indexing the map creates an empty entry, so each row of the form appears even when neither
    // source has amounts for it.
    for (const auto& row : form_rows(old, mapped)) values[row];
    // The positions follow the layout of _split_rows: 0 is the row, 1 the base, 2 the VAT, 4 the
    // codes. Rows are unique there, so no entry is overwritten by another from the same source.
    for (const auto& r : split_gl.rows)
        values[cell_text(r[0])].first = Side{to_number(r[1]), to_number(r[2]), cell_text(r[4])};
    for (const auto& r : split_inv.rows)
        values[cell_text(r[0])].second = Side{to_number(r[1]), to_number(r[2]), cell_text(r[4])};

    out.rows = frame({"Rând D300", "Descriere rând", "Bază GL", "Bază facturi", "Diferență bază", "TVA GL",
                      "TVA facturi", "Diferență TVA", "Coduri cu valori (GL)", "Coduri cu valori (facturi)",
                      std::string(CODES_MAPPED)},
                     {ValueType::Text, ValueType::Text, ValueType::Double, ValueType::Double, ValueType::Double,
                      ValueType::Double, ValueType::Double, ValueType::Double, ValueType::Text, ValueType::Text,
                      ValueType::Text});
    const auto r2 = [](const std::optional<double>& v) { return num::round_half_even(v.value_or(0.0), 2); };
    for (const auto& [key, sides] : values) {
        const auto& [g, f] = sides;
        const double bg = r2(g.base), bf = r2(f.base), tg = r2(g.vat), tf = r2(f.vat);
        const auto* codes = find_codes(mapped, key);
        // The differences are taken between the rounded amounts, so they agree with the two
        // columns beside them.
        out.rows.rows.push_back({Value(key), Value(row_label(key, old)), Value(bg), Value(bf), Value(diff2(bg, bf)),
                                 Value(tg), Value(tf), Value(diff2(tg, tf)), Value(g.codes), Value(f.codes),
                                 Value(codes ? join(*codes, ", ") : std::string())});
    }
    out.rows = _sorted(std::move(out.rows));
    out.codes = _merge(out.gl.codes, out.invoices.codes, {"Rând D300", "Cod taxă"});
    // Judged by the simulation tables, because out.rows holds the zero rows of the form even
    // without data.
    out.has_gl = !out.gl.rows.empty();
    out.has_invoices = !out.invoices.rows.empty();
    return out;
}

// ---------------------------------------------------------------- form views

Frame _all_rows(const Frame& found, const std::vector<std::string>& rows, const Mapping& mapped, bool old,
                const ExtraCols& extra_cols) {
    std::unordered_map<std::string, const Row*> by_row;
    // Set when found has rows. They are read further down just for a row that was found, which
    // cannot happen while they are empty.
    std::optional<std::size_t> f_base, f_vat, f_lines, f_codes;
    if (!found.rows.empty()) {
        f_base = found.index("Bază");
        f_vat = found.index("TVA");
        f_lines = found.index("Linii");
        f_codes = found.index(CODES_USED);
        const std::size_t key = found.index("Rând D300");
        for (const auto& r : found.rows) by_row[cell_text(r[key])] = &r;  // a later row wins
    }
    std::vector<std::string> keys;
    std::set<std::string, std::less<>> seen;
    // The rows asked for come first, without repeats; the insert reports whether the row is new.
    for (const auto& k : rows)
        if (seen.insert(k).second) keys.push_back(k);
    if (!found.rows.empty()) {
        const std::size_t key = found.index("Rând D300");
        // Rows that hold amounts but are not on the requested list are added, so that their VAT
        // still reaches the table and the totals computed from it.
        for (const auto& r : found.rows)
            if (auto k = cell_text(r[key]); seen.insert(k).second) keys.push_back(std::move(k));
    }

    std::vector<std::string> columns = {"Rând D300", "Descriere rând", "Parte", "Bază", "TVA", "Linii"};
    std::vector<ValueType> types = {ValueType::Text, ValueType::Text, ValueType::Text,
                                    ValueType::Double, ValueType::Double, ValueType::Int};
    // The extra columns stand between the line count and the two code columns. The cells are added
    // in the same order below, so both places must change together.
    for (const auto& [name, _] : extra_cols) {
        columns.push_back(name);
        types.push_back(ValueType::Text);
    }
    columns.emplace_back(CODES_USED);
    columns.emplace_back(CODES_MAPPED);
    types.insert(types.end(), {ValueType::Text, ValueType::Text});
    Frame out = frame(std::move(columns), std::move(types));

    for (const auto& key : keys) {
        const auto it = by_row.find(key);
        const Row* hit = it == by_row.end() ? nullptr : it->second;
        Row row = {Value(key), Value(row_label(key, old)), Value(side_of(key))};
        if (hit) {
            row.emplace_back(num::round_half_even(to_double(hit->at(*f_base)), 2));
            row.emplace_back(num::round_half_even(to_double(hit->at(*f_vat)), 2));
            row.emplace_back(to_int(hit->at(*f_lines)));
        } else {
            // A row without amounts shows zeros and not nulls, so _totals can add the column
            // without special cases.
            row.insert(row.end(), {Value(0.0), Value(0.0), Value(std::int64_t{0})});
        }
        for (const auto& [_, texts] : extra_cols) {
            const auto t = texts.find(key);
            row.emplace_back(t == texts.end() ? std::string() : t->second);
        }
        row.emplace_back(hit ? cell_text(hit->at(*f_codes)) : std::string());
        const auto* codes = find_codes(mapped, key);
        row.emplace_back(codes ? join(*codes, ", ") : std::string());
        out.rows.push_back(std::move(row));
    }
    return _sorted(std::move(out));
}

// Adds the VAT of the finished form table by its "Parte" column. Rows for which is_subrow holds
// stay visible in the table but count in neither total. The cells are already rounded, so the
// totals agree with what is shown.
std::pair<double, double> _totals(const Frame& df) {
    if (df.rows.empty()) return {0.0, 0.0};
    const std::size_t r_col = df.index("Rând D300"), side = df.index("Parte"), vat = df.index("TVA");
    Sum collected, deductible;
    for (const auto& r : df.rows) {
        if (is_subrow(cell_text(r[r_col]))) continue;
        const std::string s = cell_text(r[side]);
        if (s == COLLECTED) collected.add(to_double(r[vat]));
        else if (s == DEDUCTIBLE) deductible.add(to_double(r[vat]));
    }
    return {collected.rounded(), deductible.rounded()};
}

D300Form anaf_form(Project& project) {
    D300Simulation sim = simulate(project, "gl");
    // The form is built from the ledger simulation. The number of repeated blocks is passed along
    // as information; their amounts are already absent from the sums.
    return anaf_form(project, std::move(sim), duplicate_blocks(project));
}

// Shapes a simulation that is already computed, without querying tax lines again. The caller
// supplies the ledger's simulation and a duplicate count belonging to the same data.
D300Form anaf_form(Project& project, D300Simulation sim, std::int64_t duplicates) {
    const bool old = old_form(project);
    const Mapping mapped = nomen_mapping(project, old);
    const Frame found = _split_rows(sim.rows);
    D300Form out;
    out.rows = _all_rows(found, form_rows(old, mapped), mapped, old);
    std::tie(out.collected, out.deductible) = _totals(out.rows);
    // Taken from the two rounded totals, so the three figures agree: 2100.00 collected and 1500.50
    // deductible give 599.50.
    out.balance = diff2(out.collected, out.deductible);
    out.unmapped = std::move(sim.unmapped);
    out.codes = std::move(sim.codes);
    // Judged by the rows with amounts, since out.rows lists the whole form with zeros even for an
    // empty import.
    out.has_data = !found.rows.empty();
    out.duplicates = duplicates;
    return out;
}

// ---------------------------------------------------------------- invoice-only form

const std::vector<InvoiceMapEntry> INVOICE_MAP = {
    {"1", ISSUED, {"310301"}},
    {"2", ISSUED, {"310302"}},
    {"3", ISSUED, {"310303", "310304", "310305", "310306", "310307"}},
    {"3.1", ISSUED, {"310307"}},
    {"4", ISSUED, {"310308"}},
    {"5", RECEIVED, {"300101", "300102", "300103", "300201", "300202", "300203", "320101", "320201", "340301", "340302", "340303", "360101", "360102", "360103", "360201", "340201", "300104", "300105", "300204", "300205"}},
    {"5.1", RECEIVED, {"300201", "300202", "300203", "340201", "300204", "300205"}},
    {"6", RECEIVED, {"300401", "300402", "300403", "320401", "360401", "340401", "300404", "300405"}},
    {"7", RECEIVED, {"300501", "300502", "300503", "300601", "300602", "300603", "300701", "300702", "300703", "340501", "340601", "360701", "300504", "300505", "300604", "300605", "300704", "300705", "360704", "360705", "360604", "360605"}},
    {"7.1", RECEIVED, {"300701", "300702", "300703", "340701", "360701", "300704", "300705", "360704", "360705"}},
    {"8", RECEIVED, {"300801", "300802", "300803", "340801", "300804", "300805", "360805"}},
    {"9", ISSUED, {"310344", "310350"}},
    {"9.1", ISSUED, {"310309", "310335"}},
    {"10", ISSUED, {"310351", "310354"}},
    {"10.1", ISSUED, {"310310"}},
    {"11", ISSUED, {}},
    {"11.1", ISSUED, {"310311"}},
    {"12.1", RECEIVED, {"300906"}},
    {"12.2", RECEIVED, {"300907"}},
    {"12.3", RECEIVED, {"300901"}},
    {"12.4", RECEIVED, {"300902"}},
    {"12.5", RECEIVED, {"300903"}},
    {"13", ISSUED, {"310312"}},
    {"14", ISSUED, {"310313", "310314"}},
    {"14.1", ISSUED, {"310341", "310342"}},
    {"15", ISSUED, {"310326"}},
    {"16", ISSUED, {"310316", "310315", "310318", "310916", "310345", "310352"}},
    {"17", ISSUED, {"310320", "310356", "310328", "310346"}},
    {"18", ISSUED, {"310321"}},
    {"24", RECEIVED, {"301104", "301204", "361104", "361204", "341104", "341204", "391104", "351104"}},
    {"24.1", RECEIVED, {"301101", "301201", "341101", "341201", "361101", "391101", "351101"}},
    {"25", RECEIVED, {"301105", "301205", "361105", "361205", "341105", "391105", "351105"}},
    {"25.1", RECEIVED, {"301102", "301202", "361102", "391102", "351102"}},
    {"26", RECEIVED, {"301103", "301203", "361103", "391103", "351103"}},
    {"27", RECEIVED, {"300903"}},
    {"27.1", RECEIVED, {"300906"}},
    {"27.2", RECEIVED, {"300907"}},
    {"27.3", RECEIVED, {"300901"}},
    {"27.4", RECEIVED, {"300902"}},
    {"27.5", RECEIVED, {"300903"}},
    {"30", RECEIVED, {"308302", "308303", "368302"}},
    {"30.1", RECEIVED, {"308303"}},
    {"34", RECEIVED, {"309101", "309102", "309103", "349101", "309106", "309107"}},
};

// Returns the fixed table followed by the mirrored rows. Each entry carries a text saying where
// its mapping comes from, which the invoice form shows in its own column.
std::vector<InvoiceRow> invoice_mapping() {
    std::vector<InvoiceRow> out;
    for (const auto& e : INVOICE_MAP)
        out.push_back({std::string(e.row), std::string(e.section),
                       std::vector<std::string>(e.codes.begin(), e.codes.end()), std::string(INVOICE_ORIGIN)});
    for (const auto& [row, source] : INVOICE_MIRROR) {
        // The source row must already be in the list, as its section and codes are read directly.
        // The search covers the rows added so far, so a mirror may also copy an earlier mirror.
        const auto it = std::find_if(out.begin(), out.end(), [&](const InvoiceRow& r) { return r.row == source; });
        // The new entry is built completely before push_back can move the vector's storage, so
        // reading through the iterator here is valid. Sharing codes and section gives the mirrored
        // row the same amounts as its source.
        out.push_back({std::string(row), it->section, it->codes, "ca rd. " + std::string(source) + " (adăugat)"});
    }
    return out;
}

namespace {

// Puts sales and purchase lines in one list marked with their section. The sign rule is that of
// inv_prefix: D reverses a sale and C a purchase. The base here is the line amount, without
// looking at TaxBase.
std::string inv_lines(const std::string& sales_tax, const std::string& purchase_tax) {
    return "SELECT '" + std::string(ISSUED) + "' AS src, TaxCode, CAST(InvoiceType AS VARCHAR) AS t,\n"
           "CASE WHEN DebitCreditIndicator = 'D' THEN -1 ELSE 1 END AS s, Amount AS b, TaxAmount AS v\n"
           "FROM " + sales_tax + "\n"
           "UNION ALL\n"
           "SELECT '" + std::string(RECEIVED) + "' AS src, TaxCode, CAST(InvoiceType AS VARCHAR) AS t,\n"
           "CASE WHEN DebitCreditIndicator = 'C' THEN -1 ELSE 1 END AS s, Amount AS b, TaxAmount AS v\n"
           "FROM " + purchase_tax;
}

D300Form invoice_form_on(Project& project, const std::string& lines_sql) {
    // The lines are summed per section and tax code before any form row is involved, so each pair
    // is rounded once. Invoice types other than the three listed, and lines without a tax code, do
    // not enter the form.
    const Frame lines = floats(project.sql(
        "SELECT src, TaxCode, SUM(s * COALESCE(b, 0)) AS baza, SUM(s * COALESCE(v, 0)) AS tva,\n"
        "COUNT(*) AS n\nFROM (\n" + lines_sql + "\n) l\n"
        "WHERE TRIM(t) IN ('380', '381', '389') AND TaxCode IS NOT NULL\nGROUP BY src, TaxCode"));
    // The section is part of the key, so a code fills a row just with lines from the section that
    // the row names. The pointers refer to rows of lines, which stays unchanged to the end.
    std::map<std::pair<std::string, std::string>, const Row*> groups;
    for (const auto& r : lines.rows) groups[{cell_text(r[0]), cell_text(r[1])}] = &r;

    const auto mapping = invoice_mapping();
    Frame found = frame({"Rând D300", "Bază", "TVA", "Linii", std::string(CODES_USED)},
                        {ValueType::Text, ValueType::Double, ValueType::Double, ValueType::Int, ValueType::Text});
    // The two columns are filled by position in the loop below: the section first, the origin of
    // the mapping second.
    ExtraCols extra = {{"Secțiunea SAF-T", {}}, {"Maparea", {}}};
    Mapping mapped;
    std::vector<std::string> rows;
    for (const auto& m : mapping) {
        Sum base, vat;
        std::int64_t n = 0;
        std::vector<std::string> hit_codes;
        for (const auto& code : m.codes) {
            // Codes without lines are passed over. A code listed in several rows adds its amount
            // to each of them: 310307 counts in row 3 and again in row 3.1.
            const auto it = groups.find({m.section, code});
            if (it == groups.end()) continue;
            base.add(it->second->at(2));
            vat.add(it->second->at(3));
            n += to_int(it->second->at(4));
            hit_codes.push_back(code);
        }
        extra[0].second[m.row] = m.section;
        extra[1].second[m.row] = m.origin;
        // Rows without any matching code are not added to found; _all_rows shows them with zeros
        // because their number is in rows.
        if (!hit_codes.empty())
            found.rows.push_back({Value(m.row), Value(base.value()), Value(vat.value()), Value(n), Value(_join_codes(hit_codes))});
        mapped.emplace_back(m.row, m.codes);
        rows.push_back(m.row);
    }

    D300Form out;
    // The labels are those of the new form whatever the period, since the fixed code table has no
    // version for the old one.
    out.rows = _all_rows(found, rows, mapped, false, extra);
    std::tie(out.collected, out.deductible) = _totals(out.rows);
    out.balance = diff2(out.collected, out.deductible);
    // Looks at the lines and not at the form rows, so an import whose codes are all missing from
    // the table still counts as having data.
    out.has_data = !lines.rows.empty();

    // Mirrored rows need not be visited here, because they only repeat codes of INVOICE_MAP.
    std::set<std::string, std::less<>> used;
    for (const auto& e : INVOICE_MAP) used.insert(e.codes.begin(), e.codes.end());
    out.unmapped = frame({"Secțiunea SAF-T", "Cod taxă", "Bază", "TVA", "Linii"},
                         {ValueType::Text, ValueType::Text, ValueType::Double, ValueType::Double, ValueType::Int});
    for (const auto& [key, r] : groups)  // ordered by section and code, for a stable display
        if (!used.count(key.second)) out.unmapped.rows.push_back({r->at(0), r->at(1), r->at(2), r->at(3), r->at(4)});
    return out;
}

}  // namespace

const std::string INV_LINES = inv_lines(unique_tax("sales_invoices_tax"), unique_tax("purchase_invoices_tax"));

D300Form invoice_form(Project& project) { return invoice_form_on(project, INV_LINES); }

// Reads the invoices through the surplus ids held by tax, which must be alive during the call.
D300Form invoice_form(Project& project, const UniqueTax& tax) {
    return invoice_form_on(project, inv_lines(tax.from("sales_invoices_tax"), tax.from("purchase_invoices_tax")));
}


// ---------------------------------------------------------------- check against the VAT accounts

const std::string BY_ACCOUNT =
    ", acc AS (\n"
    "SELECT AccountID, MIN(AccountDescription) AS den FROM gl_accounts GROUP BY AccountID\n"
    ")\n"
    "SELECT x.rand AS \"Rând D300\", x.TaxCode AS \"Cod taxă\", x.AccountID AS \"Cont\", acc.den AS \"Denumire cont\",\n"
    "SUM(x.baza) AS \"Bază\", SUM(x.tva) AS \"TVA\", COUNT(*) AS \"Linii\"\n"
    "FROM x LEFT JOIN acc ON acc.AccountID = x.AccountID\n"
    "WHERE x.rand IS NOT NULL AND x.rand <> ''\n"
    "GROUP BY x.rand, x.TaxCode, x.AccountID, acc.den";

// A transaction made only of 442x lines is the monthly closing entry (4427 = 4426 + 4423/4424);
// counted in the turnovers it would cancel those of 4426 and 4427.
const std::string VAT_ACC =
    "WITH t AS (\n"
    "SELECT TransactionID, BOOL_AND(starts_with(AccountID, '442')) AS only_vat FROM gl_entries GROUP BY TransactionID\n"
    ")\n"
    "SELECT substr(g.AccountID, 1, 4) AS acc,\n"
    "SUM(CASE WHEN t.only_vat THEN 0 ELSE COALESCE(g.DebitAmount, 0) END) AS d,\n"
    "SUM(CASE WHEN t.only_vat THEN 0 ELSE COALESCE(g.CreditAmount, 0) END) AS c,\n"
    "SUM(CASE WHEN t.only_vat THEN COALESCE(g.DebitAmount, 0) ELSE 0 END) AS rd,\n"
    "SUM(CASE WHEN t.only_vat THEN COALESCE(g.CreditAmount, 0) ELSE 0 END) AS rc\n"
    "FROM gl_entries g JOIN t ON t.TransactionID = g.TransactionID\n"
    "WHERE starts_with(g.AccountID, '442')\n"
    "GROUP BY substr(g.AccountID, 1, 4)";

namespace {

// The check from the result of a detail query (before floats and shaping).
D300AccountCheck account_check(Project& project, const D300Form& form, Frame detail_query) {
    Frame detail = floats(std::move(detail_query));

    D300AccountCheck out;
    // With no detail rows the empty table is passed on with the columns of the query, thus without
    // "Parte".
    if (!detail.rows.empty()) {
        Frame shaped = frame({"Rând D300", "Parte", "Cod taxă", "Cont", "Denumire cont", "Bază", "TVA", "Linii"}, {});
        // "Parte" is made here and has no column in the query result, so its type is set by hand
        // while the others are taken over by name.
        for (const auto& name : shaped.columns)
            shaped.types.push_back(name == "Parte" ? ValueType::Text : detail.types[detail.index(name)]);
        for (const auto& r : detail.rows) {
            // A joined row is split because each part can lie on a different side: "12.1/27.1"
            // gives the collected and the deductible text joined by " + ". A side that occurs
            // twice is written once.
            std::vector<std::string> sides;
            const std::string row_text = cell_text(r[detail.index("Rând D300")]);
            for (auto part : split(row_text, '/')) {
                const std::string s(side_of(part));
                if (std::find(sides.begin(), sides.end(), s) == sides.end()) sides.push_back(s);
            }
            Row row;
            for (const auto& name : shaped.columns)
                row.push_back(name == "Parte" ? Value(join(sides, " + ")) : r[detail.index(name)]);
            shaped.rows.push_back(std::move(row));
        }
        detail = _sorted(std::move(shaped));
    }
    out.detail = std::move(detail);

    // Keyed by the first four characters of the account, so sub-accounts of 4427 are summed
    // together. The four values are debit and credit turnover, then debit and credit of the
    // closing entries.
    std::map<std::string, std::array<double, 4>, std::less<>> sums;
    for (const auto& r : project.sql(VAT_ACC).rows)
        sums[cell_text(r[0])] = {to_double(r[1]), to_double(r[2]), to_double(r[3]), to_double(r[4])};
    out.accounts = frame({"Cont", "Denumire", "Rulaj debitor", "Rulaj creditor", "Regularizare lunară D",
                          "Regularizare lunară C"},
                         {ValueType::Text, ValueType::Text, ValueType::Double, ValueType::Double, ValueType::Double,
                          ValueType::Double});
    std::map<std::string, std::array<double, 4>, std::less<>> shown;
    for (const auto& [acc, label] : VAT_ACCOUNTS) {
        // Each listed account is shown, with zeros when the ledger has no lines on it.
        std::array<double, 4> v{};
        if (const auto it = sums.find(acc); it != sums.end()) v = it->second;
        for (auto& x : v) x = num::round_half_even(x, 2);
        shown[std::string(acc)] = v;
        out.accounts.rows.push_back({Value(acc), Value(label), Value(v[0]), Value(v[1]), Value(v[2]), Value(v[3])});
    }
    // Collected VAT grows on the credit side, so it is credit minus debit: 2100.00 less 100.00
    // gives 2000.00. The closing entries at positions 2 and 3 stay out, because they empty the
    // account.
    out.collected = diff2(shown["4427"][1], shown["4427"][0]);
    // Deductible VAT grows on the debit side, so the two positions change places.
    out.deductible = diff2(shown["4426"][0], shown["4426"][1]);
    out.balance = diff2(out.collected, out.deductible);

    out.check = frame({"Indicator", "Din conturi", "Din maparea ANAF", "Diferență", "Cum se calculează"},
                      {ValueType::Text, ValueType::Double, ValueType::Double, ValueType::Double, ValueType::Text});
    // The differences are accounts minus form, so a positive one means the accounts hold VAT that
    // the form does not show.
    out.check.rows.push_back({Value(COLLECTED), Value(out.collected), Value(form.collected),
                              Value(diff2(out.collected, form.collected)),
                              Value("4427: rulaj creditor − rulaj debitor, fără nota de regularizare")});
    out.check.rows.push_back({Value(DEDUCTIBLE), Value(out.deductible), Value(form.deductible),
                              Value(diff2(out.deductible, form.deductible)),
                              Value("4426: rulaj debitor − rulaj creditor, fără nota de regularizare")});
    // The difference of the two balances is formed in one exact sum and rounded once: 2000.00 −
    // 1500.00 − 480.00 gives 20.00.
    Sum left;
    left.add(out.collected);
    left.add(out.deductible, -1);
    left.add(form.balance, -1);
    out.check.rows.push_back({Value("De plată (+) / de recuperat (−)"), Value(out.balance), Value(form.balance),
                              Value(left.rounded()), Value("TVA colectată − TVA deductibilă")});
    return out;
}

D300AccountCheck by_accounts_on(Project& project, const D300Form& form, const std::string& gl) {
    // The given text must be a ledger prefix, because with_account looks for its SELECT in order
    // to add the account column.
    return account_check(project, form, project.sql(with_account(gl) + BY_ACCOUNT));
}

}  // namespace

D300AccountCheck by_accounts(Project& project, const D300Form* form) {
    // Declared outside the condition so that the pointer set below stays valid for the call that
    // follows.
    D300Form computed;
    if (!form) {
        computed = anaf_form(project);
        form = &computed;
    }
    return by_accounts_on(project, *form, GL);
}

D300AccountCheck by_accounts(Project& project, const D300Form& form, const SimulationGroups& ledger) {
    // Invoice groups are stored without an AccountID, so the account query could not run on them.
    if (!ledger.ledger()) throw std::invalid_argument("by_accounts: the groups are not the ledger's");
    return account_check(project, form, project.sql(group_accounts(ledger.table())));
}

D300AccountCheck by_accounts(Project& project, const D300Form* form, const UniqueTax& tax) {
    D300Form computed;
    if (!form) {
        // Takes the duplicate count from tax instead of querying it again, and simulates through
        // the same deduplicated source as the detail query below, so the two sides of the check
        // rest on the same lines.
        computed = anaf_form(project, simulate(project, "gl", tax), tax.duplicates());
        form = &computed;
    }
    return by_accounts_on(project, *form, gl_prefix(tax.from("gl_tax")));
}

}  // namespace velmora_saft::fiscal::d300
