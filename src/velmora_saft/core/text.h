#pragma once
// Locale-free text and number helpers. Nothing here reads the process locale: Qt sets it from the
// system, and a Romanian locale would otherwise turn "1234.5" into "1234,5".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora_saft::core::text {

// True for the code points that count as white space (the Unicode set, U+00A0 included).
bool is_space(char32_t cp) noexcept;

// The text without leading and trailing white space; a view into the argument.
std::string_view strip(std::string_view s) noexcept;

// Length in code points of UTF-8 text.
std::size_t length(std::string_view s) noexcept;

// The first n code points of UTF-8 text.
std::string_view cut(std::string_view s, std::size_t n) noexcept;

// True when s is non-empty and every byte is an ASCII digit 0-9 (never other Unicode digits).
bool is_ascii_digits(std::string_view s) noexcept;

// ASCII-only case mapping; other bytes are kept.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// Decodes the code point at s[i] and advances i; malformed bytes (also overlong forms, encoded
// surrogates, values past U+10FFFF) decode as U+FFFD, one byte each.
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept;

// Appends the UTF-8 form of cp.
void append_utf8(std::string& out, char32_t cp);

// The text as valid UTF-8: every byte that is not UTF-8 (a Linux file name may hold such bytes)
// becomes U+FFFD, as the window shows it. Valid text comes back unchanged.
std::string valid_utf8(std::string_view s);

}  // namespace velmora_saft::core::text

namespace velmora_saft::core::num {

// Rounds half to even at the given number of decimals (the current FP rounding mode is nearest).
double round_half_even(double x, int decimals = 0) noexcept;

// Shortest text that reads back as the same double ("0.1", "1234.5", "1e+20").
std::string shortest(double x);

// Fixed-point text with exactly `decimals` decimals and "." as separator ("1234.50").
std::string fixed(double x, int decimals);

// Whole number as text.
std::string integer(std::int64_t v);

// Inserts `sep` between groups of three digits of the integer part of a plain number text
// ("-1234567.5" -> "-1.234.567.5" with sep '.'; the decimal separator is left for the caller).
std::string group_thousands(std::string_view number_text, char sep);

}  // namespace velmora_saft::core::num
