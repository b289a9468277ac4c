/*
 * Parses decimal text into a sign, a digit string and a power of ten, then rounds, rescales, trims
 * or prints it using string operations alone. Values come in through parse, pass by value through
 * the reshaping functions and leave as text through plain. Both rounding functions share
 * round_off, so ties are settled the same way in each. An empty digit string stands for zero
 * throughout, and for zero the exponent still matters, because plain prints that many decimals.
 */
#include "velmora_saft/core/dec.h"

#include <algorithm>

namespace velmora_saft::core::dec {

namespace {

bool digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Removes leading zeros of the digits (the exponent does not change).
void strip_leading(std::string& d) {
    std::size_t i = 0;
    while (i < d.size() && d[i] == '0') ++i;
    d.erase(0, i);
}

// Adds one to a digit string, "999" -> "1000".
void increment(std::string& d) {
    // Carries from the right: "199" becomes "200". The insert after the loop is reached only when
    // every digit was 9, or when the string was empty.
    for (std::size_t i = d.size(); i-- > 0;) {
        if (d[i] != '9') { ++d[i]; return; }
        d[i] = '0';
    }
    d.insert(d.begin(), '1');
}

// Drops the last `drop` digits, rounding half to even; the exponent grows by `drop`.
Number round_off(Number n, std::size_t drop) {
    if (drop == 0) return n;
    if (drop > n.digits.size()) {  // every digit lies below the rounding place: less than half
        n.digits.clear();
        n.exponent += static_cast<std::int32_t>(drop);
        return n;
    }
    // drop is between 1 and the digit count here, so tail[0] exists. The view points into
    // n.digits, which must stay unchanged until cmp is known.
    const std::string_view tail(n.digits.data() + n.digits.size() - drop, drop);
    std::string kept = n.digits.substr(0, n.digits.size() - drop);
    int cmp;  // tail against half a unit of the kept place
    if (tail[0] > '5') cmp = 1;
    else if (tail[0] < '5') cmp = -1;
    else cmp = tail.find_first_not_of('0', 1) == std::string_view::npos ? 0 : 1;
    // An empty kept part counts as even, so 0.5 rounded to a whole number gives zero, while 0.51
    // gives 1.
    const bool odd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
    if (cmp > 0 || (cmp == 0 && odd)) {
        if (kept.empty()) kept.push_back('0');
        increment(kept);
    }
    strip_leading(kept);
    n.digits = std::move(kept);
    n.exponent += static_cast<std::int32_t>(drop);
    return n;
}

}  // namespace

std::optional<Number> parse(std::string_view t) noexcept {
    try {
        Number n;
        std::size_t i = 0;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) n.negative = t[i++] == '-';
        std::int64_t frac = 0;
        bool any = false, point = false;
        for (; i < t.size(); ++i) {
            const char c = t[i];
            if (c == '.' && !point) { point = true; continue; }
            if (!digit(c)) break;
            any = true;
            if (point) ++frac;
            if (!n.digits.empty() || c != '0') n.digits.push_back(c);  // leading zeros dropped
        }
        // Needed because zeros are not stored: "0.00" leaves digits empty yet is valid, while "."
        // or a lone sign is not.
        if (!any) return std::nullopt;
        std::int64_t exp = 0;
        if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
            ++i;
            bool eneg = false;
            if (i < t.size() && (t[i] == '+' || t[i] == '-')) eneg = t[i++] == '-';
            if (i >= t.size() || !digit(t[i])) return std::nullopt;
            for (; i < t.size() && digit(t[i]); ++i) {
                exp = exp * 10 + (t[i] - '0');
                // Checked after each digit, so a long exponent cannot overflow exp.
                if (exp > 100000) return std::nullopt;
            }
            if (eneg) exp = -exp;
        }
        if (i != t.size()) return std::nullopt;
        // Digits were collected without leading zeros; those after the point count in `frac`.
        n.exponent = static_cast<std::int32_t>(exp - frac);
        return n;
    } catch (...) {
        return std::nullopt;
    }
}

Number round_significant(Number n, int precision) {
    if (static_cast<int>(n.digits.size()) <= precision) return n;
    const std::size_t drop = n.digits.size() - static_cast<std::size_t>(precision);
    Number r = round_off(std::move(n), drop);
    if (static_cast<int>(r.digits.size()) > precision) {  // "999…" carried into a new digit
        // The digit removed is a zero: "9996" at precision 3 rounds to "1000", then becomes "100"
        // with the exponent raised by 2 in all.
        r.digits.pop_back();
        ++r.exponent;
    }
    return r;
}

std::optional<Number> quantize(Number n, std::int32_t exp, int precision) {
    if (n.exponent > exp) {
        // Zero gets no padding, since its digits must stay empty; only its exponent moves.
        if (!n.digits.empty()) n.digits.append(static_cast<std::size_t>(n.exponent - exp), '0');
        n.exponent = exp;
    } else if (n.exponent < exp) {
        n = round_off(std::move(n), static_cast<std::size_t>(exp - n.exponent));
    }
    // Tested after rounding, because a carry can add a digit: 9.99 to one decimal is 10.0, three
    // digits.
    if (static_cast<int>(n.digits.size()) > precision) return std::nullopt;
    return n;
}

Number trimmed(Number n) {
    std::size_t k = 0;
    while (k < n.digits.size() && n.digits[n.digits.size() - 1 - k] == '0') ++k;
    n.digits.resize(n.digits.size() - k);
    n.exponent += static_cast<std::int32_t>(k);
    // Zero loses its decimals here but keeps its sign.
    if (n.digits.empty()) n.exponent = 0;
    return n;
}

Number truncated(Number n) {
    if (n.exponent < 0) {
        // Widened before negating, as the lowest 32-bit value has no positive counterpart.
        const std::size_t drop = static_cast<std::size_t>(-static_cast<std::int64_t>(n.exponent));
        n.digits.resize(drop >= n.digits.size() ? 0 : n.digits.size() - drop);
        n.exponent = 0;
    }
    if (n.digits.empty()) { n.negative = false; n.exponent = 0; }
    return n;
}

std::string plain(const Number& n) {
    std::string out;
    if (n.negative) out.push_back('-');
    if (n.digits.empty()) {
        out.push_back('0');
        if (n.exponent < 0) {
            out.push_back('.');
            out.append(static_cast<std::size_t>(-static_cast<std::int64_t>(n.exponent)), '0');
        }
        return out;
    }
    if (n.exponent >= 0) {
        out += n.digits;
        out.append(static_cast<std::size_t>(n.exponent), '0');
        return out;
    }
    const std::size_t frac = static_cast<std::size_t>(-static_cast<std::int64_t>(n.exponent));
    if (frac >= n.digits.size()) {
        // Digits "5" with exponent -3 need two filler zeros: "0.005".
        out += "0.";
        out.append(frac - n.digits.size(), '0');
        out += n.digits;
    } else {
        out.append(n.digits, 0, n.digits.size() - frac);
        out.push_back('.');
        out.append(n.digits, n.digits.size() - frac, std::string::npos);
    }
    return out;
}

}  // namespace velmora_saft::core::dec
