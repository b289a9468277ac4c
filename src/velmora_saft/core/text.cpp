/*
 * Reads and writes UTF-8 byte by byte, and converts numbers with to_chars and from_chars, which
 * ignore the locale. strip and valid_utf8 decode through next_code_point, which moves forward at
 * least one byte even on bad input, so their loops end. length and cut only tell continuation
 * bytes from the others and do not validate. The number helpers format into fixed stack buffers,
 * and rounding to decimals edits the digits as text before reading them back.
 */
#include "velmora_saft/core/text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace velmora_saft::core::text {

bool is_space(char32_t cp) noexcept {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // The run from U+2000 to U+200A counts as space; the zero-width space U+200B just
            // after it does not.
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// The index must be below s.size(). E2 82 AC gives 2, then 0x82, then 0x20AC, and moves the index
// by 3. Each failure moves it by 1 only, so a good sequence after a bad byte is still found.
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) { ++i; return b0; }
    int extra = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) { extra = 1; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { extra = 2; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { extra = 3; cp = b0 & 0x07; }
    else { ++i; return 0xFFFD; }
    // A sequence cut off by the end of the text: its lead byte counts as one bad byte, and nothing
    // past the end is read.
    if (i + static_cast<std::size_t>(extra) >= s.size()) { ++i; return 0xFFFD; }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, encoded surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
    // C0 AF would decode to 0x2F, which is below the 0x80 that two bytes must reach, so C0 is
    // refused; AF then fails on its own as a lead byte.
    if (cp < least[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) { ++i; return 0xFFFD; }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

std::string valid_utf8(std::string_view s) {
    // Pure ASCII is the quick way out: it is valid as it stands and needs no decoding.
    std::size_t i = 0;
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    if (i == s.size()) return std::string(s);
    std::string out(s.substr(0, i));
    // Only a first guess: each bad byte grows to three, so the text may outgrow it and be
    // reallocated.
    out.reserve(s.size() + 8);
    while (i < s.size()) {
        const std::size_t from = i;
        const char32_t cp = next_code_point(s, i);
        // A genuine U+FFFD in the input lands here too, and writing its three bytes gives back the
        // same text.
        if (cp == 0xFFFD)
            out += "\xEF\xBF\xBD";
        else
            out.append(s.substr(from, i - from));
    }
    return out;
}

// Picks the shortest form by range: U+00E9 becomes C3 A9. Surrogates and values past U+10FFFF are
// not checked, so the caller must pass a real code point.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string_view strip(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        // Decodes into a separate index, so begin still points at the first character to keep when
        // the loop stops.
        if (!is_space(next_code_point(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;  // step back to the lead byte of the last code point
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t probe = start;
        if (!is_space(next_code_point(s, probe))) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::size_t length(std::string_view s) noexcept {
    std::size_t n = 0;
    // Counts the bytes that are not continuation bytes, so a two-byte letter adds one.
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string_view cut(std::string_view s, std::size_t n) noexcept {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Stops at the start of character n + 1, so no character is split: "aéb" cut to 2 ends
            // at byte 3 and gives "aé". A shorter text comes back whole.
            if (seen == n) break;
            ++seen;
        }
    }
    return s.substr(0, i);
}

bool is_ascii_digits(std::string_view s) noexcept {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Bytes from 0x80 up are outside the range tested, so multi-byte characters come through
    // intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace velmora_saft::core::text

namespace velmora_saft::core::num {

double round_half_even(double x, int decimals) noexcept {
    if (!std::isfinite(x)) return x;
    if (decimals <= 0) {
        // Zero or negative decimals round to whole powers of ten: with -2 the scale is 100, and
        // 250 becomes 2.5, then 2, then 200.
        const double scale = std::pow(10.0, -decimals);
        return std::nearbyint(x / scale) * scale;
    }
    // Decide on the exact decimal expansion of x, so 2.675 (2.67499… in binary) gives 2.67;
    // x * 100 would round to 267.5 first and then to the wrong side.
    char buf[512];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed, decimals + 60);
    // A text too long for the buffer returns x unrounded.
    if (ec != std::errc{}) return x;
    std::string digits(buf, end);
    const std::size_t point = digits.find('.');
    // Index of the first dropped digit. For 2.675 at 2 decimals the point is at 1, so this is 4,
    // where the expansion 2.67499… has a 4 and rounds down.
    const std::size_t keep = point + 1 + static_cast<std::size_t>(decimals);
    const char first = digits[keep];
    bool rest_nonzero = digits.find_first_not_of('0', keep + 1) != std::string::npos;
    bool up = first > '5' || (first == '5' && rest_nonzero);
    // An exact half goes to the even digit: 0.125 stays 0.12, and 0.375 becomes 0.38.
    if (first == '5' && !rest_nonzero) {
        const char last = digits[keep - 1] == '.' ? digits[keep - 2] : digits[keep - 1];
        up = (last - '0') % 2 == 1;
    }
    digits.resize(keep);
    if (up) {  // add one unit in the last kept place
        std::size_t i = digits.size();
        // Nines turn to zero and carry to the left, skipping the point. For 9.996 the kept "9.99"
        // becomes "0.00"; the index has then wrapped below zero, and the inserted 1 gives "10.00".
        while (i-- > 0) {
            if (digits[i] == '.') continue;
            if (digits[i] == '9') { digits[i] = '0'; continue; }
            ++digits[i];
            break;
        }
        if (i == static_cast<std::size_t>(-1)) digits.insert(0, 1, '1');
    }
    double out = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // The digits came from the absolute value, so the sign is put back here; a negative x that
    // rounds to nothing gives -0.0.
    return std::signbit(x) ? -out : out;
}

std::string shortest(double x) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    return ec == std::errc{} ? std::string(buf, end) : std::string{};
}

std::string fixed(double x, int decimals) {
    // The largest double has 309 digits before the point, so this leaves room for about 89
    // decimals; a longer text comes back empty.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    std::string out = ec == std::errc{} ? std::string(buf, end) : std::string{};
    if (out.size() > 1 && out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos)
        out.erase(0, 1);  // "-0.00" reads as a negative amount to an accountant
    return out;
}

std::string integer(std::int64_t v) {
    // An int64 needs at most 20 characters with its sign, so the conversion cannot run out of
    // room.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

std::string group_thousands(std::string_view t, char sep) {
    std::size_t start = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    std::size_t end = start;
    while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
    std::string out(t.substr(0, start));
    const std::size_t digits = end - start;
    for (std::size_t i = 0; i < digits; ++i) {
        // A separator goes in wherever the digits left are a multiple of three: in 1234567 before
        // the 2 (six left) and before the 5 (three left). No separator comes first.
        if (i > 0 && (digits - i) % 3 == 0) out.push_back(sep);
        out.push_back(t[start + i]);
    }
    out.append(t.substr(end));
    return out;
}

}  // namespace velmora_saft::core::num
