/*
 * Turns query results into Qt tables: values become Romanian display text, and typed or pending
 * values are converted for the editor. The larger model reads its query a page at a time, either
 * by OFFSET over one table or through a table of numbered keys, and holds pages and their issue
 * marks in small first-in first-out caches. Construction fixes the columns, the row count and
 * where each cell comes from; painting then asks for a page, its flags and the pending
 * corrections. An edit finds the cell's source record, goes through a callback and reloads the
 * pending map. A second, plain model shows a frame already in memory.
 */
#include "velmora_saft/ui/models.h"

#include <QBrush>
#include <QFont>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "velmora_saft/core/store.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/model.h"
#include "velmora_saft/ui/busy.h"
#include "velmora_saft/ui/safety.h"

namespace velmora_saft::ui::models {

namespace db = core::db;
namespace num = core::num;

namespace {

// The size is passed along, so a zero byte inside the text does not end it early.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// "1234567.891" style text (from core::num) to "1.234.567,89".
std::string swap_separators(const std::string& plain) {
    // With no point, find gives npos and substr takes the whole text: "1234567" becomes
    // "1.234.567" with no decimal part. With one, "1234.50" is cut into "1234" and "50" and gives
    // "1.234,50".
    const std::size_t point = plain.find('.');
    std::string whole = num::group_thousands(plain.substr(0, point), '.');
    if (point == std::string::npos) return whole;
    return whole + "," + plain.substr(point + 1);
}

// NaN shows as an empty cell and the infinities as words; these leave before rounding, so the
// separator swap sees digits only. For example 1234567.891 is fixed to "1234567.89" and shown as
// "1.234.567,89".
std::string fmt_real(double x) {
    if (std::isnan(x)) return {};
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    // The sign is tested on the number and not on the text: -0.001 rounds to "0.00" and is shown
    // as "-0,00".
    std::string s = num::fixed(x, 2);
    // num::fixed drops the sign of a negative amount that rounds to zero; the grid keeps it.
    if (std::signbit(x) && (s.empty() || s[0] != '-')) s.insert(0, 1, '-');
    return swap_separators(s);
}

// The caller decides about grouping, because it still holds the number in its own integer type
// while this function sees digits alone.
std::string fmt_whole(const std::string& digits, bool grouped) {
    return grouped ? num::group_thousands(digits, '.') : digits;
}

// Takes the last two decimal digits of v, so 7 gives "07" and 12 gives "12"; a larger number would
// lose its front digits.
std::string two_digits(unsigned v) { return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// Gives day.month.year with the year filled to four digits. The year is widened before it is
// negated, so the smallest int cannot overflow, and the minus is put back in front of the padding:
// year -44 ends in "-0044".
std::string fmt_date(core::Date d) {
    int y = 0;
    unsigned m = 0, day = 0;
    d.ymd(y, m, day);
    std::string year = num::integer(y < 0 ? -static_cast<std::int64_t>(y) : y);
    if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
    return two_digits(day) + "." + two_digits(m) + "." + (y < 0 ? "-" : "") + year;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them, starting at s[i]; advances i. False when malformed.
bool digit_run(std::string_view s, std::size_t& i, bool& any) {
    // An empty run is not malformed: it returns true with any left false, and the caller decides
    // whether digits were required there.
    any = false;
    while (i < s.size()) {
        if (is_digit(s[i])) {
            any = true;
            ++i;
        } else if (s[i] == '_') {
            // An underscore needs a digit on both sides: "1_000" passes, while "_1", "1_" and
            // "1__0" fail. The tests on i and on the size come first and keep both neighbour reads
            // inside the text.
            if (i == 0 || !is_digit(s[i - 1]) || i + 1 >= s.size() || !is_digit(s[i + 1])) return false;
            ++i;
        } else {
            break;
        }
    }
    return true;
}

// Held as a plain int so that it can go into a QVariant as it is for the alignment role.
constexpr int ALIGN_NUMBER = static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);

// Text made only of whitespace counts as blank just like null, so a flagged cell holding spaces is
// marked as missing information.
bool is_blank(const Value& v) {
    return v.is_null() || (v.type() == ValueType::Text && core::text::strip(v.as_text()).empty());
}

// A row id as the grid holds it: an integer of any width; none for null or anything else.
std::optional<std::int64_t> row_id(const Value& v) {
    // An empty result has consequences further on: the cell has no source, so it cannot be
    // corrected, and its issues are not looked up.
    switch (v.type()) {
        case ValueType::Int: return v.as_int();
        case ValueType::Decimal: {
            const core::Decimal d = v.as_decimal();
            // Any scale other than zero is refused, even when the decimals are zeros. The units
            // are wider than 64 bits, so both limits are checked before the cast narrows them.
            if (d.scale != 0 || d.units > std::numeric_limits<std::int64_t>::max() ||
                d.units < std::numeric_limits<std::int64_t>::min())
                return std::nullopt;
            return static_cast<std::int64_t>(d.units);
        }
        case ValueType::Double: {
            const double x = v.as_double();
            // The limit 9.0e18 lies below the largest 64-bit integer, about 9.22e18, so the cast
            // that follows is defined. NaN, infinity and fractions are refused first.
            if (!std::isfinite(x) || std::trunc(x) != x || std::fabs(x) > 9.0e18) return std::nullopt;
            return static_cast<std::int64_t>(x);
        }
        default: return std::nullopt;
    }
}

// Anything that is not a number becomes NaN, and since NaN compares false, a test against a
// tolerance then simply fails.
double as_double(const Value& v) {
    switch (v.type()) {
        case ValueType::Int: return static_cast<double>(v.as_int());
        case ValueType::Double: return v.as_double();
        case ValueType::Decimal: return v.as_decimal().to_double();
        default: return std::nan("");
    }
}

// A text that _looks_num accepts, read as a double.
double read_number(std::string_view s) {
    // Underscores are dropped because from_chars would stop at one, and a leading plus is skipped
    // because from_chars does not accept it: "+1_000" is read from "1000" on.
    s = core::text::strip(s);
    std::string t;
    for (const char c : s)
        if (c != '_') t += c;
    std::size_t i = !t.empty() && t[0] == '+' ? 1 : 0;
    double x = 0;
    // Works without regard to the locale, so the decimal point is "." whatever the system
    // settings. It also reads "inf" and "nan", which _looks_num lets through.
    const auto [end, ec] = std::from_chars(t.data() + i, t.data() + t.size(), x);
    (void)end;
    // On a range error from_chars leaves x unchanged, so the value is chosen here from the sign of
    // the exponent: "1e400" becomes infinity and "1e-400" zero. The minus is applied afterwards.
    if (ec == std::errc::result_out_of_range) {
        // Past the range of a double: infinity when the exponent grows, zero when it shrinks.
        const std::size_t e = t.find_first_of("eE");
        const bool tiny = e != std::string::npos && e + 1 < t.size() && t[e + 1] == '-';
        x = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (t[0] == '-') x = -x;
    } else if (ec != std::errc()) {
        return std::nan("");
    }
    return x;
}

// The leading underscore separates helper columns from data. "_line" is technical by this test
// too, so it can be shown but not corrected.
bool starts_with_technical(std::string_view name) { return !name.empty() && name[0] == '_'; }

std::string strip_prefixes(std::string id) {
    // Each prefix is removed wherever it occurs, not just at the start. The search goes on from
    // the same position, since the erase has moved the rest of the text there.
    for (const std::string_view p : {std::string_view("ANAF-"), std::string_view("VMR-")})
        for (std::size_t at = id.find(p); at != std::string::npos; at = id.find(p, at)) id.erase(at, p.size());
    return id;
}

// An id without a title gives an empty text; find is used so that the lookup adds no entry to the
// map.
std::string title_of(const std::map<std::string, std::string>& titles, const std::string& id) {
    const auto it = titles.find(id);
    return it == titles.end() ? std::string() : it->second;
}

}  // namespace

// ---- display form ---------------------------------------------------------------------------

std::string fmt(const Value& v) {
    switch (v.type()) {
        case ValueType::Null: return {};
        case ValueType::Bool: return v.as_bool() ? "True" : "False";
        case ValueType::Int: {
            // Grouping starts at five digits: 9999 stays "9999" and 10000 becomes "10.000".
            // Comparing against both limits avoids taking the absolute value, which the smallest
            // 64-bit integer does not have.
            const std::int64_t n = v.as_int();
            return fmt_whole(num::integer(n), n >= 10000 || n <= -10000);
        }
        case ValueType::Double: return fmt_real(v.as_double());
        case ValueType::Decimal: return fmt_real(v.as_decimal().to_double());
        case ValueType::Date: return fmt_date(v.as_date());
        case ValueType::Timestamp: {
            // The time of day is dropped by dividing down to whole days. C++ division rounds
            // toward zero, so a negative remainder needs one day less: -1 microsecond belongs to
            // day -1, not to day 0.
            const std::int64_t micros = v.as_timestamp().micros;
            const std::int64_t per_day = 86'400'000'000LL;
            std::int64_t days = micros / per_day;
            if (micros % per_day < 0) --days;
            return fmt_date(core::Date{static_cast<std::int32_t>(days)});
        }
        case ValueType::Text: return v.as_text();
    }
    // Reached by a value type that the switch does not list.
    return v.to_string();
}

// A whole-number column may deliver its values as decimals of scale zero. Through the other
// overload they would pass through a double and gain ",00"; here 12345 in such a column stays
// "12.345" and keeps its exact digits at any width.
std::string fmt(const Value& v, ValueType column) {
    if (column == ValueType::Int && v.type() == ValueType::Decimal && v.as_decimal().scale == 0) {
        const core::int128 n = v.as_decimal().units;
        return fmt_whole(core::int128_to_string(n), n >= 10000 || n <= -10000);
    }
    return fmt(v);
}

// Integers return at once because they have no point to replace. The other numbers are written in
// full and get their comma at the end, so 1234.5 is offered for editing as "1234,5".
std::string _edit_text(const Value& v) {
    // The display form groups thousands with "." too: "6.383,78" or "12.345" would read back as
    // another number. Exact digits, the decimal comma only.
    std::string s;
    switch (v.type()) {
        case ValueType::Int: return num::integer(v.as_int());
        case ValueType::Decimal: s = v.as_decimal().to_string(); break;
        case ValueType::Double:
            // NaN and the infinities have no digits to edit, so they take their display form:
            // empty text or the word.
            if (!std::isfinite(v.as_double())) return fmt(v);
            s = num::shortest(v.as_double());
            break;
        default: return fmt(v);
    }
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

// Converts a stored correction back into what a user would type, so that opening the editor again
// and accepting it unchanged does not alter the meaning. The file's value decides the type; the
// column's type stands in when the file has none.
std::string _pending_edit_text(const std::string& xml_value, ValueType column, const Value& file_value) {
    const ValueType t = file_value.is_null() ? column : file_value.type();
    std::string s(core::text::strip(xml_value));
    const auto digits = [](std::string_view d) {
        return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (t == ValueType::Int || t == ValueType::Double || t == ValueType::Decimal) {
        // A plain decimal as the corrections store it: back to the decimal comma the editor reads.
        std::string_view body = s;
        // The sign is set aside only for the check, and the replacement works on the whole text:
        // "-12.50" becomes "-12,50". A text such as "1.2.3" fails the digit test after its first
        // point and is returned as it is.
        if (body.starts_with('-')) body.remove_prefix(1);
        const std::size_t point = body.find('.');
        if (digits(body.substr(0, point)) && (point == std::string_view::npos || digits(body.substr(point + 1))))
            std::replace(s.begin(), s.end(), '.', ',');
        return s;
    }
    // Only the exact form of an ISO date is turned round, "2024-03-05" to "05.03.2024". Any other
    // text goes back just as it was stored, untrimmed.
    if ((t == ValueType::Date || t == ValueType::Timestamp) && s.size() == 10 && s[4] == '-' && s[7] == '-' &&
        digits(s.substr(0, 4)) && digits(s.substr(5, 2)) && digits(s.substr(8, 2)))
        return s.substr(8, 2) + "." + s.substr(5, 2) + "." + s.substr(0, 4);
    return xml_value;
}

namespace {

// "3 zecimale", "1 zecimală", "20 de zecimale".
std::string decimals_text(std::size_t n) {
    // Romanian puts "de" before the noun when the last two digits are 00 or 20 to 99: 19 and 101
    // go without it, 20, 100 and 120 take it. One is singular and is tested first.
    const std::size_t rest = n % 100;
    const char* noun = n == 1 ? " zecimală" : (rest >= 20 || (rest == 0 && n > 0)) ? " de zecimale" : " zecimale";
    return std::to_string(n) + noun;
}

}  // namespace

// Gives the sentence to show when the typed number has more decimals than the field keeps, two for
// MONEY and none for INT. An empty result means only that there is no objection about decimals:
// other kinds and texts that are not plain numbers also pass through here.
std::optional<std::string> _decimals_refusal(std::string_view typed, std::string_view kind) {
    std::size_t kept = 0;
    if (kind == "MONEY") kept = 2;
    else if (kind != "INT") return std::nullopt;
    const std::string shown(core::text::strip(typed));
    // The separators as the corrections model reads them: blanks out, "." for thousands when a
    // comma is there, the comma as the decimal point.
    std::string s;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == ' ') continue;
        // A no-break space is two bytes in UTF-8, C2 A0, so both are skipped; dropping just one
        // would leave a broken character behind.
        if (shown[i] == '\xC2' && i + 1 < shown.size() && shown[i + 1] == '\xA0') {
            ++i;
            continue;
        }
        s.push_back(shown[i]);
    }
    // Kept before the thousands points are removed, because the number of separators actually
    // typed decides later which advice is given.
    const std::string compact = s;
    const bool comma = s.find(',') != std::string::npos;
    // Points are thousands marks only next to a comma: "1.234,567" becomes "1234.567", while a
    // lone "12.345" keeps its point and is read as having three decimals.
    if (comma && s.find('.') != std::string::npos) s.erase(std::remove(s.begin(), s.end(), '.'), s.end());
    std::replace(s.begin(), s.end(), ',', '.');

    std::string_view body = s;
    std::string sign;
    // The minus is remembered for the suggested number; a plus is dropped, since it changes
    // nothing.
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        if (body[0] == '-') sign = "-";
        body.remove_prefix(1);
    }
    const std::size_t point = body.find('.');
    if (point == std::string_view::npos) return std::nullopt;
    const std::string_view whole = body.substr(0, point), fraction = body.substr(point + 1);
    const auto digits = [](std::string_view d) {
        return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Several separators of one kind end here: "1,234,567" has become "1.234.567", whose part
    // after the first point is not all digits. Such a text gets no sentence about decimals.
    if (!digits(whole) || !digits(fraction) || (whole.empty() && fraction.empty())) return std::nullopt;
    // Decimals are counted as typed, zeros included: for MONEY "12,50" passes and "12,500" does
    // not, and for INT "12,0" is already one too many. "12," has an empty fraction and passes.
    if (fraction.size() <= kept) return std::nullopt;
    // The schema's own sentence: a count or a number is whole, whatever the separator meant.
    if (kind == "INT") return std::string(INT_REFUSAL);

    std::string out = "„" + shown + "” are " + decimals_text(fraction.size());
    // One separator before a group of three: the thousands reading a Romanian accountant means.
    const std::size_t separators =
        static_cast<std::size_t>(std::count_if(compact.begin(), compact.end(), [](char c) { return c == '.' || c == ','; }));
    // For "12.345" the parts are "12" and "345", so the advice offers "12345" or "12.345,00". A
    // whole part starting with zero, as in "0,125", or longer than three digits, as in "1234,567",
    // cannot be a thousands group and goes to the general sentence.
    if (separators == 1 && fraction.size() == 3 && !whole.empty() && whole.size() <= 3 && whole[0] != '0') {
        const std::string number = sign + std::string(whole) + std::string(fraction);
        out += "; pentru " + number + " scrieți " + number;
        out += " sau " + num::group_thousands(number, '.') + ",00";
        return out + ".";
    }
    // The example amount comes from the corrections model's own conversion of the same input, then
    // gets display separators, so the advice follows the rule that a real edit would.
    const std::string rounded = editor::model::normalize_input(s, "MONEY");
    return out + ", iar câmpul păstrează 2; scrieți suma cu cel mult 2 zecimale (de exemplu " +
           swap_separators(rounded) + ").";
}

// Booleans are left out here, unlike in _looks_num, so they are neither right-aligned nor tested
// as differences.
bool _is_num(const Value& v) {
    const ValueType t = v.type();
    return t == ValueType::Int || t == ValueType::Double || t == ValueType::Decimal;
}

// Typed numbers and booleans pass by their type alone; only text has to be parsed, by the overload
// below.
bool _looks_num(const Value& v) {
    switch (v.type()) {
        case ValueType::Bool: case ValueType::Int: case ValueType::Double: case ValueType::Decimal: return true;
        case ValueType::Text: return _looks_num(std::string_view(v.as_text()));
        default: return false;
    }
}

// Accepts an optional sign, then a number word in any letter case or digits with an optional point
// and exponent. "1_000.5e-3", ".5" and "5." pass; ".", "1e" and "1,5" do not. read_number relies
// on this check having been made.
bool _looks_num(std::string_view s) {
    s = core::text::strip(s);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::string word = core::text::ascii_lower(s.substr(i));
    if (word == "inf" || word == "infinity" || word == "nan") return true;

    const std::string_view body = s.substr(i);
    std::size_t k = 0;
    bool whole = false, fraction = false, exp = false;
    if (!digit_run(body, k, whole)) return false;
    if (k < body.size() && body[k] == '.') {
        ++k;
        if (!digit_run(body, k, fraction)) return false;
    }
    // One side of the point may be empty but not both, which is why the two runs report separately
    // whether they held a digit.
    if (!whole && !fraction) return false;
    if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
        ++k;
        if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
        // digit_run also returns true for no digits at all, so exp must be tested as well to
        // refuse "1e".
        if (!digit_run(body, k, exp) || !exp) return false;
    }
    // Anything left over, such as a unit or a second point, makes the text not a number.
    return k == body.size();
}

// ---- keys -----------------------------------------------------------------------------------

void build_keys(db::Connection& con, std::string_view sql, std::string_view name, const std::vector<Value>& params) {
    // Numbers the keys once, from 1 and without gaps, in the order of k1 and k2. A page is then a
    // fixed range of _rn, and rows with equal keys cannot change places between two reads. The
    // given query goes in as a subquery and must return columns named k1 and k2; an existing table
    // of that name is replaced.
    std::string stmt = "CREATE OR REPLACE TABLE " + db::quote_ident(name) +
                       " AS SELECT row_number() OVER (ORDER BY k1, k2) AS _rn, k1, k2 FROM (";
    stmt.append(sql);
    stmt += ") ORDER BY _rn";
    con.execute(stmt, params);
}

// Asks DuckDB for its plan and walks it from the root down. The answer guards reading by OFFSET:
// rows that come straight from one table keep their order between queries, while a join, sort or
// aggregate may return them differently each time.
bool _is_one_table_scan(db::Connection& con, const std::string& query, const std::vector<Value>& params) {
    const Frame plan = con.query("EXPLAIN (FORMAT JSON) " + query, params);
    std::size_t scans = 0;
    for (const Row& r : plan.rows) {
        if (r.size() < 2 || r[1].type() != ValueType::Text) continue;
        // Parsing is told not to throw; a plan that cannot be read gives a discarded value and
        // counts as a refusal.
        const auto tree = nlohmann::json::parse(r[1].as_text(), nullptr, false);
        if (tree.is_discarded() || !tree.is_array() || tree.size() != 1) return false;
        const nlohmann::json* node = &tree[0];
        while (node) {
            const std::string name(core::text::strip(node->value("name", std::string())));
            const auto& children = (*node)["children"];
            // Listed operators pass rows on or produce none. Any name outside the list refuses the
            // query, so an operator unknown to this code leads to an error at construction and not
            // to unstable pages.
            if (name == "SEQ_SCAN" || name == "TABLE_SCAN") ++scans;
            else if (name != "PROJECTION" && name != "FILTER" && name != "STREAMING_LIMIT" && name != "LIMIT" &&
                     name != "DUMMY_SCAN" && name != "EMPTY_RESULT")
                return false;
            // More than one child means two inputs are being combined, which one scan cannot do.
            if (!children.is_array() || children.size() > 1) return false;
            node = children.empty() ? nullptr : &children[0];
        }
    }
    // No scan at all is accepted too, as for a query over constants.
    return scans <= 1;
}

// ---- LazyQueryModel -------------------------------------------------------------------------

LazyQueryModel::LazyQueryModel(core::store::Project& project, std::string query, QObject* parent, LazyOptions options)
    : QAbstractTableModel(parent), project_(&project) {
    // Two ways to have keys: with a query the table is built here, and with just a name it must
    // exist already. This comes first because the row count below reads that table.
    if (options.keys) {
        keys_ = options.keys->name;
        if (options.keys->sql && !options.keys->sql->empty()) {
            // Unbounded: off the GUI thread, on a cursor of its own.
            const std::string sql = *options.keys->sql;
            const std::string name = *keys_;
            db::Connection& con = project_->con;
            widgets::run_busy(qobject_cast<QWidget*>(parent), QStringLiteral("Încarc secțiunea…"), [&con, sql, name] {
                db::Connection cur = con.cursor();
                build_keys(cur, sql, name);
            });
            // build_keys goes around _query, so its statement is added to the counter by hand.
            ++queries_;
        }
    }
    query_ = std::move(query);
    params_ = std::move(options.params);
    // An empty table name is treated as none, which puts the model in result mode, where each row
    // must name its own record.
    source_table_ = options.source_table && !options.source_table->empty() ? options.source_table : std::nullopt;
    fields_.insert(options.fields.begin(), options.fields.end());
    rule_titles_ = std::move(options.rule_titles);

    {
        db::Connection cur = project_->con.cursor();
        // LIMIT 0 gives the column names and types without fetching a row; the indexes built below
        // all refer to this order.
        const Frame head = _query(cur, "SELECT * FROM (" + query_ + ") LIMIT 0", params_);
        all_cols_ = head.columns;
        col_types_ = head.types;
        if (!keys_) {
            ++queries_;
            if (!_is_one_table_scan(cur, query_, params_))
                throw std::invalid_argument(
                    "LazyQueryModel: pages read by OFFSET are stable only over a scan of one table; "
                    "give a keys table for this query");
        }
    }
    // visible_ holds positions in all_cols_, in display order. Technical columns are left out
    // except "_line", whose first occurrence is moved to the front; a column with an empty name
    // stays visible.
    int line = -1;
    for (std::size_t i = 0; i < all_cols_.size(); ++i) {
        const std::string& c = all_cols_[i];
        if (c == "_line" && line < 0) line = static_cast<int>(i);
        else if (c.empty() || c[0] != '_' || c == "_line") visible_.push_back(static_cast<int>(i));
    }
    if (line >= 0) visible_.insert(visible_.begin(), line);

    // With keys the count comes from the key table, which spares running the full query. Without
    // them the query itself is counted, with its parameters.
    const Value n = keys_ ? _scalar("SELECT COUNT(*) FROM " + db::quote_ident(*keys_), {})
                          : _scalar("SELECT COUNT(*) FROM (" + query_ + ")", params_);
    count_ = n.is_null() ? 0 : n.as_int();

    with_tax_ = source_table_ && std::find(all_cols_.begin(), all_cols_.end(), "_tax_row") != all_cols_.end();
    // Found by the text of the query: the page filter may refer to the alias x only when this join
    // is there.
    tax_join_ = query_.find(" tax_info x ") != std::string::npos;
    // The query is compared with the generated line-with-tax text in both variants. Only an exact
    // match lets _split_page rebuild the same rows from separate reads, and the match also tells
    // which leading columns to produce. Queries with parameters are left out because the split
    // binds none.
    if (keys_ && source_table_ && params_.empty()) {
        try {
            for (const bool technical : {true, false})
                if (query_ == core::schema::line_with_tax_sql(*source_table_, {.technical = technical, .keys = keys_}))
                    split_technical_ = technical;
        } catch (const std::exception&) {  // not a table of the file: read by the query itself
        }
    }
    has_issues_ = source_table_ && _table_has_issues();
    // Position -1 stands for the issues column, which the query does not contain. It is added
    // last, so it comes before "_line"; code that takes a position from visible_ must test for a
    // negative value before indexing.
    if (has_issues_) visible_.insert(visible_.begin(), -1);

    project_owner_ = options.project_owner;
    // Remembered separately so that setData can tell an owner that has gone since from one that
    // was never given.
    owner_given_ = !options.project_owner.isNull();
    // Needs source_table_ and with_tax_ to be settled, and must run before cells are asked for
    // their source.
    _index_columns();
    reload_pending();
}

// Looks the columns up once, so that painting a cell needs no search by name. A query may repeat a
// name: issue marks use the first "_row" and "_tax_row", corrections the last ones.
void LazyQueryModel::_index_columns() {
    auto first = [this](std::string_view name) {
        const auto it = std::find(all_cols_.begin(), all_cols_.end(), name);
        return it == all_cols_.end() ? NONE : static_cast<std::size_t>(it - all_cols_.begin());
    };
    auto last = [this](std::string_view name) {
        for (std::size_t i = all_cols_.size(); i-- > 0;)
            if (all_cols_[i] == name) return i;
        return NONE;
    };
    row_first_ = first("_row");
    tax_first_ = first("_tax_row");
    row_last_ = last("_row");
    tax_last_ = last("_tax_row");
    table_last_ = last("_table");

    const std::set<std::string, std::less<>> tax_info_cols(core::schema::TAX_COLUMNS.begin(),
                                                            core::schema::TAX_COLUMNS.end());
    // Technical columns keep the empty entry with just their flag set, so they have no table and
    // no declared field.
    info_.assign(all_cols_.size(), ColInfo{});
    for (std::size_t i = 0; i < all_cols_.size(); ++i) {
        const std::string& name = all_cols_[i];
        ColInfo& c = info_[i];
        c.technical = starts_with_technical(name);
        if (c.technical) continue;
        c.tax_info_col = tax_info_cols.count(name) != 0;
        if (source_table_) {
            // In a grid with VAT columns the column name decides which of the two tables a
            // correction goes to. The table is stored only if the field can be corrected there, so
            // its presence later serves as the answer.
            const std::string t = with_tax_ && c.tax_info_col ? std::string("tax_info") : *source_table_;
            if (editor::model::record_tag(t) && _editable(t, name)) c.table = t;
        } else {
            // In result mode a column "X" is tied to a record's field by a companion column
            // "_c_X", whose text in each row names that field.
            c.c_col = last("_c_" + name);
            // The missing field's name: its cell corrects that field of the row.
            if (name == MISSING_FIELD_COL && c.c_col == NONE) c.c_col = i;
        }
    }
}

// Counts each statement that passes through, const methods included.
Frame LazyQueryModel::_query(db::Connection& con, const std::string& sql, const std::vector<Value>& params) const {
    ++queries_;
    return con.query(sql, params);
}

Value LazyQueryModel::_scalar(const std::string& sql, const std::vector<Value>& params) const {
    ++queries_;
    return project_->scalar(sql, params);
}

namespace {

// How many elements above its record a column's field lies (its path's "../" steps); 0 for the
// record's own fields, journal fields and names the table lacks.
int level_of(const std::string& table, const std::string& column) {
    // The steps are counted from the start of the path: "../../A" gives 2 and "A" gives 0. An
    // unknown table or column also gives 0, so its correction stays with its own row.
    const auto t = core::schema::BY_NAME.find(table);
    if (t == core::schema::BY_NAME.end()) return 0;
    for (const auto& c : t->second->cols) {
        if (c.name != column) continue;
        int up = 0;
        for (std::string_view p = c.path; p.starts_with("../"); p.remove_prefix(3)) ++up;
        return up;
    }
    return 0;
}

}  // namespace

namespace {

// Whether the project's rows of `table` carry their note's place (a project stored before they did
// has no such columns).
bool has_note_place(core::store::Project& project, std::string_view table) {
    // Both columns must exist, hence the comparison with 2. The search is held to the current
    // database and its main schema, so a table of the same name elsewhere is not counted.
    const Value n = project.scalar(
        "SELECT COUNT(*) FROM duckdb_columns() WHERE database_name = current_database() AND schema_name = 'main' "
        "AND table_name = ? AND column_name IN ('_note_line', '_note_nth')",
        {Value(std::string(table))});
    return !n.is_null() && n.as_int() == 2;
}

// The rows of the note whose line `row` is, by the place of the note's start tag; {row} when that
// place is unknown.
std::vector<std::int64_t> rows_of_note(core::store::Project& project, const std::string& table, std::int64_t row) {
    const std::string t = db::quote_ident(table);
    // The note is identified by three values together: the file, the line of its start tag and its
    // number on that line. If one is null, or the line is not positive, the row stands alone.
    const core::Frame own = project.sql("SELECT _file, _note_line, _note_nth FROM " + t + " WHERE _row = ?", {Value(row)});
    if (own.empty() || own.rows[0][0].is_null() || own.rows[0][1].is_null() || own.rows[0][2].is_null() ||
        own.rows[0][1].as_int() <= 0)
        return {row};
    // One note's lines are consecutive rows; the filter on the note's line lets the scan skip the
    // rest of the table.
    const core::Frame f = project.sql("SELECT _row FROM " + t + " WHERE _note_line = ? AND _note_nth = ? AND _file = ? ORDER BY _row",
                                      {own.rows[0][1], own.rows[0][2], own.rows[0][0]});
    std::vector<std::int64_t> out;
    for (const Row& r : f.rows)
        if (!r[0].is_null()) out.push_back(r[0].as_int());
    // The result must contain the row asked for. If the search did not return it, the place is not
    // relied on and the row stands alone.
    if (std::find(out.begin(), out.end(), row) == out.end()) return {row};
    return out;
}

}  // namespace

// Spreads a field over the note only when it lies exactly at the note's level; a field at another
// level stays with its row. The cheap tests come first, so the schema is queried only when they
// pass. The answer contains the given row in each case.
std::vector<std::int64_t> note_rows(core::store::Project& project, std::string_view table, std::int64_t row, int up) {
    if (up <= 0 || up != editor::model::note_level(table) || !has_note_place(project, table)) return {row};
    return rows_of_note(project, std::string(table), row);
}

void _drop_note_twins(core::store::Project& project, const editor::model::Edit& e) {
    // Without the note's place (a project stored before rows carried it) each line is its own note:
    // nothing of another row is touched.
    if (e.up <= 0 || e.note_line <= 0) return;
    // Finds pending corrections of the same field made on other lines of the same note. The field
    // is written once per note, so two of them would compete for one element; the edit passed in
    // is kept by excluding its row.
    std::vector<std::int64_t> ids;
    for (const auto& r : project.sql("SELECT id FROM _edits WHERE tbl = ? AND col = ? AND file = ? AND up = ? AND "
                                     "note_line = ? AND note_nth = ? AND row_id <> ?",
                                     {Value(e.table), Value(e.column), Value(e.file), Value(static_cast<std::int64_t>(e.up)),
                                      Value(e.note_line), Value(e.note_nth), Value(e.row)})
                             .rows)
        ids.push_back(r[0].as_int());
    if (!ids.empty()) editor::model::delete_edits(project, ids);
}

// Looks for a single mark, so the cost does not grow with the number of issues. A failed query,
// for example because there is no such table, means a grid without the issues column and not an
// error.
bool LazyQueryModel::_table_has_issues() const {
    try {
        std::vector<Value> tables{Value(*source_table_)};
        if (with_tax_) tables.emplace_back("tax_info");
        const std::string marks = with_tax_ ? "?, ?" : "?";
        return !_scalar("SELECT 1 FROM _issues WHERE _table IN (" + marks + ") LIMIT 1", tables).is_null();
    } catch (...) {
        return false;
    }
}

void LazyQueryModel::reload_pending() {
    // Collected aside and put in place at the end, so the grid's map is not left half filled when
    // a read fails.
    std::map<Source, std::pair<std::string, std::string>> fresh;
    try {
        std::string cond = "col NOT LIKE 'expert:%'";
        std::vector<Value> params;
        if (source_table_) {
            cond += " AND tbl IN (?, ?)";
            // The condition has two placeholders in both cases; without VAT columns the same table
            // is bound twice, which matches nothing more.
            params = {Value(*source_table_), with_tax_ ? Value("tax_info") : Value(*source_table_)};
        }
        // In key order (DuckDB compares texts bytewise, as std::string does), so every insert lands
        // at the end of the map; of two rows for one cell the newest wins.
        const Frame f = _query(project_->con,
                               "SELECT tbl, row_id, col, old, new FROM _edits WHERE " + cond +
                                   " ORDER BY tbl, row_id, col, id",
                               params);
        // Holds pointers into the rows of f, which stays unchanged until the block ends.
        std::vector<const Row*> note_level;
        for (const Row& r : f.rows) {
            // A correction without a table, a usable row id or a column cannot be tied to a cell
            // and is passed over.
            const auto id = row_id(r[1]);
            if (r[0].is_null() || !id || r[2].is_null()) continue;
            fresh.insert_or_assign(fresh.end(), Source{r[0].to_string(), *id, r[2].to_string()},
                                   std::pair{r[3].is_null() ? std::string() : r[3].to_string(),
                                             r[4].is_null() ? std::string() : r[4].to_string()});
            if (level_of(r[0].to_string(), r[2].to_string()) > 0) note_level.push_back(&r);
        }
        // A field of the note (invoice, payment) is written once, to the note's element: every line
        // of that note shows it, not only the line it was typed on, and no line of another note.
        std::map<std::string, bool> placed;                                 // per table: rows carry the note's place
        std::map<std::pair<std::string, std::int64_t>, std::vector<std::int64_t>> notes;  // rows of a line's note
        for (const Row* r : note_level) {
            const Source own{(*r)[0].to_string(), *row_id((*r)[1]), (*r)[2].to_string()};
            // Only fields at exactly the note's level are shared by its lines; one higher up stays
            // shown on the line where it was typed.
            if (level_of(own.table, own.field) != editor::model::note_level(own.table)) continue;
            auto has = placed.find(own.table);
            if (has == placed.end()) has = placed.emplace(own.table, has_note_place(*project_, own.table)).first;
            if (!has->second) continue;
            // Several corrections may belong to one line, so the rows of its note are read once
            // and reused.
            auto rows = notes.find({own.table, own.row});
            if (rows == notes.end())
                rows = notes.emplace(std::pair{own.table, own.row}, rows_of_note(*project_, own.table, own.row)).first;
            const auto value = fresh.at(own);
            // emplace does not replace an existing entry, so a line that has a pending value of
            // its own keeps showing it.
            for (const std::int64_t other : rows->second) fresh.emplace(Source{own.table, other, own.field}, value);
        }
    } catch (...) {
        // A project without corrections has no _edits yet: nothing to say. Any other failure would
        // make every pending correction vanish from the grid without a word, so it is logged.
        const std::exception_ptr error = std::current_exception();
        // Stays false if the check below fails too, so in doubt the first error is logged.
        bool missing = false;
        try {
            missing = _scalar("SELECT 1 FROM duckdb_tables() WHERE table_name = '_edits' AND NOT temporary LIMIT 1", {})
                          .is_null();
        } catch (...) {
        }
        if (!missing) safety::_write(safety::trace_of(error, "corecturile în așteptare nu au putut fi citite"));
        fresh.clear();
    }
    pending_ = std::move(fresh);
}

std::map<std::int64_t, CellMap> LazyQueryModel::_fetch_issues(const std::string& table,
                                                              const std::vector<std::int64_t>& ids) const {
    std::map<std::int64_t, CellMap> out;
    if (ids.empty()) return out;
    // One range from the smallest to the largest id replaces a long list: for ids 5, 9 and 7 it
    // asks for 5 to 9. Marks of rows in between that are not on the page may come along, but
    // nothing on the page looks them up.
    const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
    const Frame f = _query(project_->con, "SELECT _row, col, rule_id FROM _issues WHERE _table = ? AND _row BETWEEN ? AND ?",
                           {Value(table), Value(*lo), Value(*hi)});
    for (const Row& r : f.rows) {
        const auto id = row_id(r[0]);
        if (!id) continue;
        // A mark without a column concerns the whole row and is filed under the empty key. It
        // shows in the issues column but colours no cell.
        std::optional<std::string> col;
        if (!r[1].is_null()) col = r[1].to_string();
        out[*id][std::move(col)].push_back(r[2].is_null() ? std::string() : r[2].to_string());
    }
    return out;
}

// Loads the marks of a whole page at once, so painting its cells needs no query per cell. The
// reference holds until a later load pushes this page out of the cache.
const LazyQueryModel::PageFlags& LazyQueryModel::_page_flags(std::int64_t page) const {
    if (auto it = flags_.find(page); it != flags_.end()) return it->second;
    const std::vector<Row>& rows = _page(page);
    auto ids_of = [&rows](std::size_t col) {
        std::vector<std::int64_t> ids;
        if (col == NONE) return ids;
        ids.reserve(rows.size());
        for (const Row& r : rows)
            if (col < r.size())
                if (const auto id = row_id(r[col])) ids.push_back(*id);
        return ids;
    };
    PageFlags found;
    // Lines and VAT blocks are numbered separately, so the same id may occur in both; the letters
    // L and T keep them apart in one map.
    for (auto& [id, cells] : _fetch_issues(*source_table_, ids_of(row_first_))) found[{'L', id}] = std::move(cells);
    if (with_tax_)
        for (auto& [id, cells] : _fetch_issues("tax_info", ids_of(tax_first_))) found[{'T', id}] = std::move(cells);
    // The oldest entry goes out before the new one comes in, which keeps the cache within
    // MAX_PAGES. Reading a page does not move it back in the order.
    if (flags_.size() >= MAX_PAGES) {
        flags_.erase(flag_order_.front());
        flag_order_.pop_front();
    }
    flag_order_.push_back(page);
    return flags_[page] = std::move(found);
}

// Joins the marks of the line and of its VAT block into a copy. Where both mark a column of the
// same name, the VAT block's rules follow the line's.
CellMap LazyQueryModel::_row_issues(std::int64_t row) const {
    CellMap out;
    if (row < 0 || !source_table_) return out;
    const PageFlags& flags = _page_flags(row / PAGE);
    const Row* rec = _row_at(row);
    auto id_at = [rec](std::size_t col) -> std::optional<std::int64_t> {
        if (!rec || col == NONE || col >= rec->size()) return std::nullopt;
        return row_id((*rec)[col]);
    };
    if (const auto line = id_at(row_first_))
        if (auto it = flags.find({'L', *line}); it != flags.end()) out = it->second;
    if (with_tax_)
        if (const auto tax = id_at(tax_first_))
            if (auto it = flags.find({'T', *tax}); it != flags.end())
                for (const auto& [col, ids] : it->second) {
                    auto& merged = out[col];
                    merged.insert(merged.end(), ids.begin(), ids.end());
                }
    return out;
}

// The light form for painting: it returns pointers into the cached marks of one column and copies
// nothing. They must be used before another page of marks is loaded, as _data does within a single
// call.
LazyQueryModel::CellIssue LazyQueryModel::_cell_issue(std::int64_t row, const std::string& name) const {
    CellIssue out;
    if (row < 0) return out;
    const PageFlags& flags = _page_flags(row / PAGE);
    const Row* rec = _row_at(row);
    if (!rec) return out;
    auto lookup = [&](char tag, std::size_t col) -> const std::vector<std::string>* {
        if (col == NONE || col >= rec->size()) return nullptr;
        const auto id = row_id((*rec)[col]);
        if (!id) return nullptr;
        const auto it = flags.find({tag, *id});
        if (it == flags.end()) return nullptr;
        const auto cell = it->second.find(name);
        return cell == it->second.end() ? nullptr : &cell->second;
    };
    out.line = lookup('L', row_first_);
    if (with_tax_) out.tax = lookup('T', tax_first_);
    return out;
}

bool LazyQueryModel::_editable(const std::string& table, const std::string& field) const {
    // The set is fetched once per table. An unknown table stores an empty set, so the failed
    // lookup is not repeated for each cell.
    auto it = editable_.find(table);
    if (it == editable_.end()) {
        std::set<std::string, std::less<>> cols;
        try {
            for (auto& c : editor::model::editable_columns(table)) cols.insert(std::move(c));
        } catch (const std::out_of_range&) {
            // A table the corrections model does not know: nothing of it can be corrected.
        }
        it = editable_.emplace(table, std::move(cols)).first;
    }
    return it->second.count(field) != 0;
}

// Decides which record and field a cell stands for, which serves both editing and finding its
// pending value. No result means the cell is read-only and shows the query's own value.
std::optional<Source> LazyQueryModel::_source(const Row* rec, int ci) const {
    if (ci < 0 || static_cast<std::size_t>(ci) >= info_.size()) return std::nullopt;
    const ColInfo& info = info_[static_cast<std::size_t>(ci)];
    if (info.technical) return std::nullopt;
    // A missing row or column gives a shared null value, so the code below can test types without
    // checking pointers first.
    auto at = [rec](std::size_t col) -> const Value* {
        static const Value null;
        if (!rec || col == NONE || col >= rec->size()) return &null;
        return &(*rec)[col];
    };
    const std::string& name = all_cols_[static_cast<std::size_t>(ci)];
    if (source_table_) {
        // Data mode: the column alone decides the table and whether it can be corrected.
        if (!info.table) return std::nullopt;
        const bool tax = with_tax_ && info.tax_info_col;
        // The VAT columns take their row number from the VAT block. A line without one has no
        // number there, so those cells cannot be corrected.
        const auto r = row_id(*at(tax ? tax_last_ : row_last_));
        if (!r) return std::nullopt;
        return Source{*info.table, *r, name};
    }
    // Result mode: the row names its record and, through "_c_<caption>", the field the column shows.
    // A column the test does not declare so (a sum, a count, a difference) is never a record's field,
    // whatever its caption: correcting it would write a computed value into one line.
    const Value* c = at(info.c_col);
    if (c->type() != ValueType::Text || c->as_text().empty()) return std::nullopt;
    std::string field = c->as_text();
    std::string table;
    std::optional<std::int64_t> r;
    // A field of the VAT block goes to that block when the row names one; otherwise the row's own
    // table and number are used, as for any other field.
    const bool tax_field = std::find(std::begin(TAX_COLS), std::end(TAX_COLS), field) != std::end(TAX_COLS);
    if (const auto tax = row_id(*at(tax_last_)); tax_field && tax) {
        table = "tax_info";
        r = tax;
    } else {
        if (const Value* t = at(table_last_); t->type() == ValueType::Text) table = t->as_text();
        r = row_id(*at(row_last_));
    }
    // The row's text is not enough: the table must have a record in the file, the number must be
    // usable and the field must be one that can be corrected.
    if (!editor::model::record_tag(table) || !r || !_editable(table, field)) return std::nullopt;
    return Source{std::move(table), *r, std::move(field)};
}

// Translates a position on screen into a column of the query. The issues column and technical
// columns are refused before _row_at, so asking about them loads no page.
std::optional<Source> LazyQueryModel::cell_source(std::int64_t row, int vcol) const {
    if (vcol < 0 || static_cast<std::size_t>(vcol) >= visible_.size()) return std::nullopt;
    const int ci = visible_[static_cast<std::size_t>(vcol)];
    if (ci < 0 || info_[static_cast<std::size_t>(ci)].technical) return std::nullopt;
    return _source(_row_at(row), ci);
}

// A hint for the header. In data mode the column settles it; in result mode the first row is taken
// as a sample, so other cells may still differ and cell_source decides for each. An empty result
// shows no mark.
bool LazyQueryModel::_col_editable(std::string_view name) const {
    if (source_table_) {
        for (std::size_t i = 0; i < all_cols_.size(); ++i)
            if (all_cols_[i] == name) return info_[i].table.has_value();
        // A name the query lacks: the table alone decides.
        const std::string n(name);
        const std::string t = with_tax_ && std::find(core::schema::TAX_COLUMNS.begin(), core::schema::TAX_COLUMNS.end(),
                                                     n) != core::schema::TAX_COLUMNS.end()
                                  ? std::string("tax_info")
                                  : *source_table_;
        return editor::model::record_tag(t) && _editable(t, n);
    }
    if (count_ == 0) return false;
    for (std::size_t v = 0; v < visible_.size(); ++v)
        if (visible_[v] >= 0 && all_cols_[static_cast<std::size_t>(visible_[v])] == name)
            return cell_source(0, static_cast<int>(v)).has_value();
    return false;
}

// Without an edit callback the grid is read-only, so no header carries the mark.
bool LazyQueryModel::_edit_mark(int ci) const {
    if (!on_edit || ci < 0) return false;
    const std::string& name = all_cols_[static_cast<std::size_t>(ci)];
    return name != ISSUES_COL && !starts_with_technical(name) && _col_editable(name);
}

// Returns the cached page or reads it. The reference lasts until the page is pushed out by later
// reads, so it should not be kept across calls that may load other pages.
const std::vector<Row>& LazyQueryModel::_page(std::int64_t page) const {
    if (auto it = pages_.find(page); it != pages_.end()) return it->second;
    if (failed_ && failed_->first == page) std::rethrow_exception(failed_->second);
    try {
        return _read_page(page);
    } catch (...) {
        // One repaint asks for many cells of the same page. The failure is kept and thrown again
        // for them, so the broken query runs once; the zero timer clears it when the event loop
        // runs next, and a later repaint tries again.
        failed_.emplace(page, std::current_exception());
        QTimer::singleShot(0, this, [this] { failed_.reset(); });
        throw;
    }
}

const std::vector<Row>& LazyQueryModel::_read_page(std::int64_t page) const {
    db::Connection cur = project_->con.cursor();
    Frame rows;
    // Three ways to read, from the simplest: OFFSET over the one table checked at construction,
    // separate reads joined in memory, or the full query limited to the page's keys. The last also
    // serves when the split declines.
    if (!keys_) {
        rows = _query(cur, "SELECT * FROM (" + query_ + ") LIMIT " + num::integer(PAGE) + " OFFSET " +
                               num::integer(page * PAGE), params_);
    } else if (auto split = split_technical_ ? _split_page(cur, page) : std::nullopt) {
        rows = std::move(*split);
    } else {
        // The numbers in the key table start at 1, so page 0 covers 1 to PAGE and the next one
        // begins at PAGE + 1.
        const std::string lo = num::integer(page * PAGE + 1), hi = num::integer((page + 1) * PAGE);
        // The key bounds of the page are read first and added as plain ranges on the joined
        // tables. They do not change which rows match; they let the scans skip what lies outside.
        const Frame probe = _query(cur, "SELECT MIN(k1), MAX(k1), MIN(k2), MAX(k2) FROM " + db::quote_ident(*keys_) +
                                            " WHERE _rn BETWEEN " + lo + " AND " + hi, {});
        const Row& r = probe.rows.at(0);
        std::string range;
        if (!r[0].is_null()) range = " AND i._row BETWEEN " + num::integer(r[0].as_int()) + " AND " + num::integer(r[1].as_int());
        // Lines without a VAT block have a null x._row, which a bare range would reject, so they
        // are let through explicitly.
        if (!r[2].is_null() && tax_join_)
            range += " AND (x._row IS NULL OR x._row BETWEEN " + num::integer(r[2].as_int()) + " AND " +
                     num::integer(r[3].as_int()) + ")";
        // The query must end where a WHERE can follow and must use v for the keys and i for the
        // lines. The order is stated because a join promises none.
        rows = _query(cur, query_ + " WHERE v._rn BETWEEN " + lo + " AND " + hi + range + " ORDER BY v._rn", params_);
    }
    cur.close();
    // Same rule as for the marks: the oldest page leaves first, and references to its rows end
    // with it.
    if (pages_.size() >= MAX_PAGES) {
        pages_.erase(page_order_.front());
        page_order_.pop_front();
    }
    page_order_.push_back(page);
    return pages_[page] = std::move(rows.rows);
}

// Does the join by hand: the page's keys, then one range of lines and one of VAT blocks, matched
// by row number. An empty optional tells _read_page to run the full query, while a frame without
// rows is a real answer.
std::optional<Frame> LazyQueryModel::_split_page(db::Connection& cur, std::int64_t page) const {
    namespace S = core::schema;
    const std::string& table = *source_table_;
    const bool tax = S::is_tax_parent(table);
    const Frame keys = _query(cur, "SELECT _rn, k1, k2 FROM " + db::quote_ident(*keys_) + " WHERE _rn BETWEEN " +
                                       num::integer(page * PAGE + 1) + " AND " + num::integer((page + 1) * PAGE) +
                                       " ORDER BY _rn", {});
    Frame out;
    out.columns = all_cols_;
    out.types = col_types_;
    if (keys.rows.empty()) return out;
    // The bounds start crossed, so lo greater than hi later means that the page has no key of that
    // kind.
    std::int64_t lo[2] = {INT64_MAX, INT64_MAX}, hi[2] = {INT64_MIN, INT64_MIN};
    for (const Row& k : keys.rows)
        for (int j = 0; j < 2; ++j)
            if (!k[1 + j].is_null()) {
                lo[j] = std::min(lo[j], k[1 + j].as_int());
                hi[j] = std::max(hi[j], k[1 + j].as_int());
            }
    // Keys spread over the table (a search's rows): the join reads only the rows it needs.
    for (int j = 0; j < 2; ++j)
        if (lo[j] <= hi[j] && hi[j] - lo[j] >= SPLIT_SPAN) return std::nullopt;
    // Without a single line key the inner join gives nothing, so the page is empty.
    if (lo[0] > hi[0]) return out;

    const S::Table& t = S::by_name(table);
    auto range = [&](const std::string& from, const std::vector<std::string>& cols, int j) {
        std::string sql = "SELECT _row";
        for (const std::string& c : cols) sql += ", " + db::quote_ident(c);
        return _query(cur, sql + " FROM " + db::quote_ident(from) + " WHERE _row BETWEEN " + num::integer(lo[j]) +
                               " AND " + num::integer(hi[j]), {});
    };
    // Together with "_row" added by range, the columns read are: 0 the row number, 1 the line in
    // the file, and from 2 on the table's fields. The assembly below depends on these positions.
    std::vector<std::string> line_cols{"_line"};
    for (const S::Col& c : t.cols) line_cols.push_back(c.name);
    const Frame lines = range(table, line_cols, 0);
    const Frame taxes = tax && lo[1] <= hi[1] ? range("tax_info", S::TAX_COLUMNS, 1) : Frame{};
    auto by_row = [](const Frame& f, std::int64_t first, std::int64_t last) {
        // A direct index from row number to row: with first 100, row 103 sits in slot 3 and gaps
        // stay null. The span check above keeps this array small. It points into the frame, which
        // has to outlive it.
        std::vector<const Row*> at(static_cast<std::size_t>(last - first + 1), nullptr);
        for (const Row& r : f.rows) at[static_cast<std::size_t>(r[0].as_int() - first)] = &r;
        return at;
    };
    const auto line_at = by_row(lines, lo[0], hi[0]);
    const auto tax_at = taxes.rows.empty() ? std::vector<const Row*>{} : by_row(taxes, lo[1], hi[1]);

    // The columns of the line-with-tax form, in its order; a key without its line drops out (an
    // inner join), a VAT key without its block gives empty VAT columns (a left join).
    const Value table_name{table};
    for (const Row& k : keys.rows) {
        if (k[1].is_null()) continue;
        const Row* line = line_at[static_cast<std::size_t>(k[1].as_int() - lo[0])];
        if (!line) continue;
        const Row* x = nullptr;
        if (!k[2].is_null() && !tax_at.empty()) x = tax_at[static_cast<std::size_t>(k[2].as_int() - lo[1])];
        Row r;
        r.reserve(all_cols_.size());
        r.push_back(k[0]);
        // The leading columns follow the variant that matched at construction: with technical
        // columns the table name, the row number, the line and, for tables with VAT, the block's
        // number; otherwise just the line.
        if (*split_technical_) {
            r.push_back(table_name);
            r.push_back((*line)[0]);
            r.push_back((*line)[1]);
            if (tax) r.push_back(x ? (*x)[0] : Value());
        } else {
            r.push_back((*line)[1]);
        }
        r.insert(r.end(), line->begin() + 2, line->end());
        if (tax)
            for (std::size_t c = 0; c < S::TAX_COLUMNS.size(); ++c) r.push_back(x ? (*x)[1 + c] : Value());
        // A width that differs from the query's would shift values under the wrong headings, so
        // the page is left to the full query.
        if (r.size() != all_cols_.size()) return std::nullopt;
        out.rows.push_back(std::move(r));
    }
    ++split_pages_;
    return out;
}

// Copies one value; a negative row or a position past the end gives null instead of an error.
Value LazyQueryModel::raw(std::int64_t row, std::size_t col) const {
    if (row < 0) return {};
    const std::int64_t page = row / PAGE;
    const auto& rows = _page(page);
    const auto i = static_cast<std::size_t>(row - page * PAGE);
    if (i >= rows.size() || col >= rows[i].size()) return {};
    return rows[i][col];
}

// Gives the row inside its cached page, or null past the end. The pointer is good only until that
// page leaves the cache.
const Row* LazyQueryModel::_row_at(std::int64_t row) const {
    if (row < 0) return nullptr;
    const std::int64_t page = row / PAGE;
    const auto& rows = _page(page);
    const auto i = static_cast<std::size_t>(row - page * PAGE);
    return i < rows.size() ? &rows[i] : nullptr;
}

// Every column name is present even when the row does not exist; its values are then null. For a
// repeated name the last column wins.
std::map<std::string, Value> LazyQueryModel::row_dict(std::int64_t row) const {
    std::map<std::string, Value> out;
    const std::int64_t page = row < 0 ? -1 : row / PAGE;
    const std::vector<Row>* rows = page < 0 ? nullptr : &_page(page);
    const auto i = static_cast<std::size_t>(row - page * PAGE);
    for (std::size_t c = 0; c < all_cols_.size(); ++c)
        out[all_cols_[c]] = rows && i < rows->size() && c < (*rows)[i].size() ? (*rows)[i][c] : Value();
    return out;
}

// Must be called from a catch block, since it reads the exception in flight. _page rethrows the
// same stored object within one repaint, and comparing the pointers recognises it. Failures of the
// reporting itself are swallowed.
void LazyQueryModel::_report(const char* where) const noexcept {
    // A page that keeps failing within one repaint is reported once.
    if (const auto e = std::current_exception(); e && e == reported_) return;
    reported_ = std::current_exception();
    try {
        safety::_hook(reported_, where);
    } catch (...) {
    }
}

int LazyQueryModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // Qt counts rows in int, so a larger count is capped and does not wrap to a negative number.
    return static_cast<int>(std::min<std::int64_t>(count_, std::numeric_limits<int>::max()));
}

int LazyQueryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

QVariant LazyQueryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    try {
        if (orientation == Qt::Vertical)
            return role == Qt::DisplayRole ? QVariant(qs(num::integer(static_cast<std::int64_t>(section) + 1))) : QVariant();
        if (section < 0 || static_cast<std::size_t>(section) >= visible_.size()) return {};
        const int ci = visible_[static_cast<std::size_t>(section)];
        // The issues column has no entry in all_cols_, so its name comes from a constant and the
        // index is not used.
        const std::string name = ci < 0 ? std::string(ISSUES_COL) : all_cols_[static_cast<std::size_t>(ci)];
        switch (role) {
            case Qt::DisplayRole: {
                std::string label = name == "_line" ? std::string(LINE_LABEL) : name;
                if (_edit_mark(ci)) label += EDIT_MARK;
                return qs(label);
            }
            case Qt::ToolTipRole:
                if (ci < 0) return qs(std::string(ISSUES_TIP));
                return _edit_mark(ci) ? QVariant(qs(std::string(EDIT_TIP))) : QVariant();
            case Qt::ForegroundRole: return fields_.count(name) ? QVariant(QBrush(BAD_FG)) : QVariant();
            default: return {};
        }
    } catch (...) {
        // As in the other methods Qt calls here, an error is reported and an empty value returned,
        // because exceptions must not travel through Qt's event handling.
        _report("headerData");
        return {};
    }
}

QVariant LazyQueryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    try {
        return _data(index, role);
    } catch (...) {
        _report("data");
        return {};
    }
}

QVariant LazyQueryModel::_data(const QModelIndex& index, int role) const {
    if (index.column() < 0 || static_cast<std::size_t>(index.column()) >= visible_.size()) return {};
    const int ci = visible_[static_cast<std::size_t>(index.column())];
    const std::int64_t row = index.row();
    if (ci < 0) return _issues_cell(row, role);
    const auto col = static_cast<std::size_t>(ci);
    // Qt asks for many roles per cell. Those not handled leave here, before a page is read for
    // them.
    const bool marks = role == Qt::DisplayRole || role == Qt::BackgroundRole || role == Qt::ForegroundRole ||
                       role == Qt::ToolTipRole;
    if (!marks && role != Qt::EditRole && role != Qt::TextAlignmentRole && role != Qt::FontRole) return {};

    const Row* rec = _row_at(row);
    static const Value null;
    const Value& v = rec && col < rec->size() ? (*rec)[col] : null;
    const std::string& name = all_cols_[col];
    const bool blank = is_blank(v);
    // Written as a lambda so that the name and number are examined only for the roles that need
    // them. The sign does not matter; a difference counts once it exceeds the tolerance.
    auto big_difference = [&] {
        return std::string_view(name).starts_with(DIFF_PREFIX) && _is_num(v) && std::fabs(as_double(v)) > DIFF_TOL;
    };

    switch (role) {
        case Qt::EditRole: {
            // A cell already corrected is edited again from its pending value, not the file's.
            if (!pending_.empty())
                if (const auto src = _source(rec, ci))
                    if (const auto it = pending_.find(*src); it != pending_.end())
                        return qs(_pending_edit_text(it->second.second, col_types_[col],
                                                     name == MISSING_FIELD_COL ? null : v));
            // The missing-field column shows the name of a field and not its value, so its editor
            // starts empty.
            return blank || name == MISSING_FIELD_COL ? QString() : qs(_edit_text(v));
        }
        case Qt::TextAlignmentRole: return _is_num(v) ? QVariant(ALIGN_NUMBER) : QVariant();
        case Qt::FontRole: {
            if (!big_difference()) return {};
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        default: break;
    }

    // The remaining roles share this lookup; an empty pending map skips finding the source
    // altogether.
    const std::pair<std::string, std::string>* edited = nullptr;
    if (!pending_.empty())
        if (const auto src = _source(rec, ci))
            if (const auto it = pending_.find(*src); it != pending_.end()) edited = &it->second;
    const CellIssue issue = has_issues_ ? _cell_issue(row, name) : CellIssue{};
    const bool flagged = issue.any();
    const bool in_fields = fields_.count(name) != 0;

    switch (role) {
        case Qt::DisplayRole:
            // Line 0: a row of no line of its own (the section totals, a whole-file total).
            if (name == "_line" && !blank && v.type() == core::ValueType::Int && v.as_int() == 0) return QString();
            if (edited) {
                if (_is_num(v) && _looks_num(std::string_view(edited->second))) {
                    // In a whole-number column a pending "12500.00" is shown as "12.500", while
                    // 12500.5 becomes "12.500,50". The limit 9e15 lies below 2^53, up to which a
                    // double holds every integer exactly.
                    const double x = read_number(edited->second);
                    // A whole-number field shows its new value as the file will hold it.
                    if ((v.type() == ValueType::Int || col_types_[col] == ValueType::Int) && std::isfinite(x) &&
                        x == std::trunc(x) && std::fabs(x) < 9e15)
                        return qs(fmt(Value(static_cast<std::int64_t>(x))));
                    return qs(fmt(Value(x)));
                }
                return qs(edited->second);
            }
            if (blank && flagged) return qs(std::string(MISSING_TEXT));
            return qs(fmt(v, col_types_[col]));
        case Qt::BackgroundRole:
            // The order of the tests is the order of importance: a correction covers an issue, and
            // missing information comes before a wrong value. The text colour below also puts the
            // correction first.
            if (edited) return QBrush(EDITED_BG);
            if (flagged && blank) return QBrush(MISSING_BG);
            if (flagged || in_fields) return QBrush(BAD_BG);
            if (name == MISSING_FIELD_COL) return QBrush(MISSING_BG);
            return {};
        case Qt::ForegroundRole:
            if (edited) return QBrush(EDITED_FG);
            if ((flagged && !blank) || in_fields || big_difference()) return QBrush(BAD_FG);
            if (name == "_line") return QBrush(LINE_FG);
            if (blank && flagged) return QBrush(MISSING_FG);
            return {};
        case Qt::ToolTipRole: {
            std::vector<std::string> lines;
            if (edited)
                lines.push_back("Corectat: „" + edited->first + "” → „" + edited->second +
                                "”. Se aplică la generarea fișierului corectat (ecranul „Corecturi”).");
            if (flagged) {
                std::string line = blank ? "Informație lipsă" : "Valoare semnalată";
                line += " de: ";
                bool first = true;
                // The rules of the line and of the VAT block are listed in one sentence; the flag
                // puts a separator before each except the first.
                for (const auto* ids : {issue.line, issue.tax}) {
                    if (!ids) continue;
                    for (const std::string& id : *ids) {
                        if (!first) line += "; ";
                        first = false;
                        line += id + " " + title_of(rule_titles_, id);
                    }
                }
                lines.push_back(std::move(line));
            }
            if (in_fields && !flagged) lines.emplace_back(FIELD_TIP);
            if (lines.empty()) {
                const std::string shown = fmt(v, col_types_[col]);
                // With nothing else to say, the tooltip repeats only values longer than 30
                // characters, which a narrow column may cut off.
                return core::text::length(shown) > 30 ? QVariant(qs(shown)) : QVariant();
            }
            std::string joined;
            for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
            return qs(joined);
        }
        default: return {};
    }
}

QVariant LazyQueryModel::_issues_cell(std::int64_t row, int role) const {
    if (role != Qt::DisplayRole && role != Qt::ForegroundRole && role != Qt::ToolTipRole) return {};
    // A set, because one rule may mark several cells of the row: each id appears once and in
    // sorted order. Marks on the whole row are included.
    std::set<std::string> ids;
    for (const auto& [col, list] : _row_issues(row)) ids.insert(list.begin(), list.end());
    switch (role) {
        case Qt::DisplayRole: {
            std::string shown;
            // The cell shows ids without their prefixes to stay short; the tooltip gives them in
            // full with their titles.
            for (const std::string& id : ids) shown += (shown.empty() ? "" : ", ") + strip_prefixes(id);
            return qs(shown);
        }
        case Qt::ForegroundRole: return ids.empty() ? QVariant() : QVariant(QBrush(BAD_FG));
        default: {
            if (ids.empty()) return {};
            std::string tip;
            for (const std::string& id : ids) tip += (tip.empty() ? "" : "\n") + id + ": " + title_of(rule_titles_, id);
            return qs(tip);
        }
    }
}

Qt::ItemFlags LazyQueryModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!on_edit || !index.isValid()) return f;
    try {
        // Decided cell by cell from the row's own data, so this may load a page. On failure the
        // cell just stays read-only.
        if (cell_source(index.row(), index.column())) f |= Qt::ItemIsEditable;
    } catch (...) {
        _report("flags");
    }
    return f;
}

bool LazyQueryModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !on_edit || !index.isValid()) return false;
    try {
        const auto src = cell_source(index.row(), index.column());
        if (!src) return false;
        const int row = index.row();
        // The callback may open modal boxes, whose event loop runs queued work: the grid may drop
        // this model, or the window its project, before it returns. Copy what it needs and look
        // again afterwards.
        const QPointer<LazyQueryModel> self(this);
        // A copy, because on_edit is a member: if the model is destroyed during the call, the
        // function being run would go with it.
        const auto callback = on_edit;
        const EditOutcome outcome = callback(*src, value.toString().toStdString());
        const bool recorded = outcome.recorded;
        // From here on members may be touched only if the model still exists; otherwise the
        // outcome is returned from the local copy.
        if (!self) return recorded;
        refused_ = outcome.refused;
        if (!recorded) return false;
        // With its owner gone, the project pointer can no longer be relied on, so nothing is read
        // again. The edit still counts as recorded.
        if (owner_given_ && !project_owner_) return recorded;
        reload_pending();
        // The whole row is announced, since more than one of its columns may show the corrected
        // field.
        emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
        return true;
    } catch (...) {
        _report("setData");
        return false;
    }
}

// ---- FrameModel -----------------------------------------------------------------------------

FrameModel::FrameModel(Frame frame, QObject* parent) : QAbstractTableModel(parent), df(std::move(frame)) {}

// The frame is held in memory in full, so the counts come straight from it; as a table, it has no
// children under a valid parent.
int FrameModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(df.rows.size());
}

int FrameModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(df.columns.size());
}

// Rows are numbered from 1 as in the paged model; the headings are the frame's own names.
QVariant FrameModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || section < 0) return {};
    if (orientation == Qt::Vertical) return qs(num::integer(static_cast<std::int64_t>(section) + 1));
    if (static_cast<std::size_t>(section) >= df.columns.size()) return {};
    return qs(df.columns[static_cast<std::size_t>(section)]);
}

QVariant FrameModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto r = static_cast<std::size_t>(index.row()), c = static_cast<std::size_t>(index.column());
    // Each row is checked by its own length, so a row shorter than the headings shows empty cells
    // at its end.
    if (r >= df.rows.size() || c >= df.rows[r].size()) return {};
    const Value& v = df.rows[r][c];
    switch (role) {
        // Uses the column's type so that wide integers show as whole numbers; where the frame
        // gives no type, the value's own is taken.
        case Qt::DisplayRole: return qs(fmt(v, c < df.types.size() ? df.types[c] : v.type()));
        case Qt::TextAlignmentRole: return _is_num(v) ? QVariant(ALIGN_NUMBER) : QVariant();
        default: return {};
    }
}

}  // namespace velmora_saft::ui::models
