/*
 * Gives decimals, dates, timestamps and mixed values their arithmetic, order and text. A Decimal
 * is a 128-bit count of units and a scale, the number of those digits after the point, and is
 * compared and rescaled in whole numbers; only to_double leaves exact form. Dates are day counts
 * from 1970-01-01, and timestamps are microseconds split into such a day and a time. Value picks
 * the conversion by its stored type and throws bad_variant_access where a number is asked of
 * something that has none.
 */
#include "velmora_saft/core/value.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>

#include "velmora_saft/core/text.h"

namespace velmora_saft::core {

namespace {

// n must not pass 38, as 10^39 does not fit; callers test this first.
int128 pow10(int n) {
    int128 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

// For v below 100; a larger one would give a character that is not a digit.
void append_2(std::string& out, unsigned v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

std::string int128_to_string(int128 v) {
    if (v == 0) return "0";
    const bool neg = v < 0;
    // Work on the unsigned magnitude so the most negative value is safe.
    uint128 m = neg ? static_cast<uint128>(-(v + 1)) + 1 : static_cast<uint128>(v);
    std::string digits;
    // Digits come out lowest first, so the sign is added last and the whole text is then reversed.
    while (m) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    }
    if (neg) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

namespace {

// Adding 1 before negating keeps the minimum in range: -5 becomes -4, then 4, then 5.
uint128 magnitude(int128 v) { return v < 0 ? static_cast<uint128>(-(v + 1)) + 1 : static_cast<uint128>(v); }

std::string digits_of(uint128 m) {
    // The loop below would give an empty text for zero.
    if (m == 0) return "0";
    std::string d;
    while (m) {
        d.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    }
    std::reverse(d.begin(), d.end());
    return d;
}

constexpr int MAX_POW10 = 38;  // the largest power of ten an int128 holds

}  // namespace

std::string Decimal::to_string() const {
    std::string s = digits_of(magnitude(units));  // the minimum value has no positive counterpart
    if (scale > 0) {
        // Zeros fill up to one digit before the point: 5 units at scale 2 become "005", then
        // "0.05".
        if (s.size() <= scale) s.insert(0, scale - s.size() + 1, '0');
        s.insert(s.size() - scale, 1, '.');
    }
    // Added last, so that the sign is not counted as a digit when padding.
    if (units < 0) s.insert(0, 1, '-');
    return s;
}

double Decimal::to_double() const {
    // Through the exact text, so the nearest double is chosen (as a database cast does).
    const std::string s = to_string();
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    return d;
}

Decimal Decimal::rescaled(std::uint8_t new_scale) const {
    if (new_scale >= scale) {
        const int k = new_scale - scale;
        // Zero fits at any scale, even where the power of ten would not.
        if (units == 0) return {0, new_scale};
        int128 out = 0;
        // The test of k comes first, so pow10 is not called with a power that overflows.
        if (k > MAX_POW10 || __builtin_mul_overflow(units, pow10(k), &out))
            throw std::overflow_error("Decimal " + to_string() + " does not fit 128 bits at scale " +
                                      std::to_string(new_scale));
        return {out, new_scale};
    }
    const int k = scale - new_scale;
    if (k > MAX_POW10) return {0, new_scale};  // below half a unit: every int128 is under 10^39 / 2
    const int128 div = pow10(k);
    // Division cuts toward zero and the remainder takes the sign of units. From scale 1 to 0, -25
    // gives -2 with rest 5, an exact half, and stays -2 because that is even; -35 gives -3 and
    // moves on to -4.
    int128 q = units / div;
    const int128 r = units % div;
    const int128 rest = r < 0 ? -r : r;
    // Compared as rest against div - rest: twice the rest may not fit.
    if (rest > div - rest || (rest == div - rest && q % 2 != 0)) q += units < 0 ? -1 : 1;
    return {q, new_scale};
}

// Takes an optional sign, digits and at most one point, with no spaces or exponent. "5." and ".5"
// are read; a text without a digit gives nullopt.
std::optional<Decimal> Decimal::parse(std::string_view t) {
    std::size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    int128 units = 0;
    int digits = 0, scale = 0;
    bool seen_point = false, any = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '.' && !seen_point) { seen_point = true; continue; }
        if (c < '0' || c > '9') return std::nullopt;
        any = true;
        // Leading zeros do not count toward the limit: "0.05" has one digit, 5 units and scale 2.
        if (units != 0 || c != '0') ++digits;
        // Checked before the multiplication, as 38 digits still fit in an int128 and more may not.
        if (digits > 38) return std::nullopt;
        units = units * 10 + (c - '0');
        if (seen_point) ++scale;
    }
    if (!any || scale > 38) return std::nullopt;
    return Decimal{neg ? -units : units, static_cast<std::uint8_t>(scale)};
}

// Equality is by value, so 1.0 and 1.00 are equal although their units and scales differ.
bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

namespace {

// |a| against |b| without widening: whole parts first, then the fraction digits.
std::strong_ordering compare_magnitudes(const Decimal& a, const Decimal& b) {
    const uint128 ma = magnitude(a.units), mb = magnitude(b.units);
    const auto split = [](uint128 m, int scale, uint128& whole, uint128& frac) {
        // No int128 reaches 10^39, so at such a scale the whole part is zero and everything is
        // fraction.
        if (scale > MAX_POW10) {
            whole = 0;
            frac = m;
            return;
        }
        const uint128 p = static_cast<uint128>(pow10(scale));
        whole = m / p;
        frac = m % p;
    };
    uint128 wa, fa, wb, fb;
    split(ma, a.scale, wa, fa);
    split(mb, b.scale, wb, fb);
    if (wa != wb) return wa < wb ? std::strong_ordering::less : std::strong_ordering::greater;
    // The fractions as digit strings of their own scale's width, padded to one length.
    const auto fraction = [](uint128 f, std::size_t scale) {
        if (scale == 0) return std::string();
        std::string d = digits_of(f);
        // Leading zeros carry the place value: a fraction of 5 at scale 3 is "005".
        d.insert(0, scale - d.size(), '0');
        return d;
    };
    std::string da = fraction(fa, a.scale), db = fraction(fb, b.scale);
    const std::size_t n = std::max(da.size(), db.size());
    // Zeros on the right leave a fraction's value alone, and at equal length text order is number
    // order: .5 against .49 compares "50" with "49".
    da.resize(n, '0');
    db.resize(n, '0');
    const int c = da.compare(db);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    if (a.scale == b.scale)
        return a.units < b.units ? std::strong_ordering::less
               : a.units > b.units ? std::strong_ordering::greater
                                   : std::strong_ordering::equal;
    // Different signs, or two zeros, are settled here without any scaling that could overflow.
    const int sa = (a.units > 0) - (a.units < 0), sb = (b.units > 0) - (b.units < 0);
    if (sa != sb) return sa < sb ? std::strong_ordering::less : std::strong_ordering::greater;
    if (sa == 0) return std::strong_ordering::equal;
    // The usual case: both at the wider scale, when that fits.
    const std::uint8_t s = std::max(a.scale, b.scale);
    // For 1.5 against 1.49 the factors are 10 and 1, so 150 is compared with 149.
    const int ka = s - a.scale, kb = s - b.scale;
    int128 x = 0, y = 0;
    if (ka <= MAX_POW10 && kb <= MAX_POW10 && !__builtin_mul_overflow(a.units, pow10(ka), &x) &&
        !__builtin_mul_overflow(b.units, pow10(kb), &y))
        return x < y ? std::strong_ordering::less : x > y ? std::strong_ordering::greater : std::strong_ordering::equal;
    const auto m = compare_magnitudes(a, b);
    // Among negatives the larger magnitude is the smaller number, so the order is turned round.
    return sa > 0 ? m : 0 <=> m;
}

// Civil-date conversion (proleptic Gregorian), after H. Hinnant's days_from_civil.
Date Date::from_ymd(int y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last.
    // Month and day are not checked here; parse_iso does that before calling.
    y -= m <= 2;
    // Years are grouped by 400, which is 146097 days; the correction makes the division round down
    // for negative years.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of a year that starts in March: March begins at 0, April at 31, January at 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The shift makes 1970-01-01 day 0: era 4 gives 584388 and the day within it is 135080,
    // together 719468.
    return {static_cast<std::int32_t>(era * 146097 + static_cast<int>(doe) - 719468)};
}

// Undoes from_ymd step by step. Day 0 gives era 4, day 135080, year 369 of the era and day 306 of
// that year, so month index 10: January 1, 1970.
void Date::ymd(int& year, unsigned& month, unsigned& day) const {
    const int z = days + 719468;
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The leap days passed so far are taken out before dividing by 365; otherwise the last days of
    // a year could land in the next.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the year before, so they get it back here.
    year = static_cast<int>(yoe) + era * 400 + (month <= 2);
}

std::string Date::iso() const {
    int y;
    unsigned m, d;
    ymd(y, m, d);
    std::string out;
    if (y < 0) out.push_back('-');
    // The sign is already written, so the padding to four digits applies to the number alone.
    std::string ys = std::to_string(y < 0 ? -y : y);
    if (ys.size() < 4) out.append(4 - ys.size(), '0');
    out += ys;
    out.push_back('-');
    append_2(out, m);
    out.push_back('-');
    append_2(out, d);
    return out;
}

std::optional<Date> Date::parse_iso(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
    auto num = [&](std::size_t pos, std::size_t len, int& out) {
        // Checked first because from_chars would accept a minus sign and stop quietly at the first
        // character that is not a digit.
        if (!text::is_ascii_digits(t.substr(pos, len))) return false;
        std::from_chars(t.data() + pos, t.data() + pos + len, out);
        return true;
    };
    int y = 0, m = 0, d = 0;
    if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return std::nullopt;
    // The month must be in range before it is used as an index into the table.
    if (m < 1 || m > 12 || d < 1) return std::nullopt;
    static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The leap test adds one day for February: 2000 has a 29th, 1900 does not.
    if (d > month_days[m - 1] + (m == 2 && leap)) return std::nullopt;
    return from_ymd(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

std::string Timestamp::iso() const {
    std::int64_t days = micros / 86400000000LL;
    std::int64_t rest = micros % 86400000000LL;
    // Division cuts toward zero, so times before 1970 need a borrowed day: -1 microsecond becomes
    // day -1 and 86399999999, the last microsecond of 1969-12-31.
    if (rest < 0) { rest += 86400000000LL; --days; }
    std::string out = Date{static_cast<std::int32_t>(days)}.iso();
    const auto secs = rest / 1000000;
    const auto frac = rest % 1000000;
    out.push_back(' ');
    append_2(out, static_cast<unsigned>(secs / 3600));
    out.push_back(':');
    append_2(out, static_cast<unsigned>(secs / 60 % 60));
    out.push_back(':');
    append_2(out, static_cast<unsigned>(secs % 60));
    // Written only when not zero, as six digits without the trailing zeros: 1500 becomes "001500",
    // then ".0015". A nonzero digit stops the trimming before the point.
    if (frac) {
        std::string f = std::to_string(frac);
        out.push_back('.');
        out.append(6 - f.size(), '0');
        out += f;
        while (out.back() == '0') out.pop_back();
    }
    return out;
}

bool Value::as_bool() const {
    if (auto b = std::get_if<bool>(&v_)) return *b;
    // Other types go through as_int, so text, dates and null throw here as well.
    return as_int() != 0;
}

std::int64_t Value::as_int() const {
    switch (type()) {
        case ValueType::Int: return std::get<std::int64_t>(v_);
        case ValueType::Bool: return std::get<bool>(v_) ? 1 : 0;
        case ValueType::Decimal: {
            const auto& d = std::get<Decimal>(v_);
            if (d.scale == 0) return static_cast<std::int64_t>(d.units);
            // A Decimal is rounded half to even while a Double is cut toward zero: 3.5 gives 4 as
            // a Decimal and 3 as a Double.
            return static_cast<std::int64_t>(d.rescaled(0).units);
        }
        case ValueType::Double: return static_cast<std::int64_t>(std::get<double>(v_));
        default: throw std::bad_variant_access();
    }
}

double Value::as_double() const {
    switch (type()) {
        case ValueType::Double: return std::get<double>(v_);
        case ValueType::Int: return static_cast<double>(std::get<std::int64_t>(v_));
        case ValueType::Decimal: return std::get<Decimal>(v_).to_double();
        case ValueType::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
        default: throw std::bad_variant_access();
    }
}

bool Value::is_number() const {
    const auto t = type();
    // Bool is left out, although as_int and as_double accept it.
    return t == ValueType::Int || t == ValueType::Double || t == ValueType::Decimal;
}

std::string Value::to_string() const {
    switch (type()) {
        // Null and an empty Text both give an empty string, so the caller must look at type() to
        // tell them apart.
        case ValueType::Null: return {};
        case ValueType::Bool: return std::get<bool>(v_) ? "true" : "false";
        case ValueType::Int: return num::integer(std::get<std::int64_t>(v_));
        case ValueType::Double: return num::shortest(std::get<double>(v_));
        case ValueType::Decimal: return std::get<Decimal>(v_).to_string();
        case ValueType::Date: return std::get<Date>(v_).iso();
        case ValueType::Timestamp: return std::get<Timestamp>(v_).iso();
        case ValueType::Text: return std::get<std::string>(v_);
    }
    return {};
}

std::optional<std::size_t> Frame::find(std::string_view name) const {
    // Searches from the left, so with duplicate column names the first one is found.
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name) return i;
    return std::nullopt;
}

// For columns that must exist: a missing one throws with its name, where find returns nullopt.
std::size_t Frame::index(std::string_view name) const {
    if (auto i = find(name)) return *i;
    throw std::out_of_range("no column " + std::string(name));
}

}  // namespace velmora_saft::core
