#pragma once
// Decimal numbers as digit strings: any size, exact, no binary floating point. The value forms of
// corrections need 28 significant digits and plain notation for numbers far beyond 128 bits
// ("1e+300" as NUM), which core::Decimal cannot hold.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_saft::core::dec {

// negative × digits × 10^exponent. digits hold no leading zeros; zero is the empty digit string
// (its sign is kept, so "-0.00" survives).
struct Number {
    bool negative = false;
    std::string digits;
    std::int32_t exponent = 0;

    bool is_zero() const noexcept { return digits.empty(); }
};

// Reads "[+|-]digits[.digits][(e|E)[+|-]digits]"; a point needs a digit on at least one side.
// None for anything else (spaces, commas, "inf", "nan", an exponent beyond ±100000).
std::optional<Number> parse(std::string_view text) noexcept;

// Rounded half to even to at most `precision` significant digits.
Number round_significant(Number n, int precision);

// Rounded half to even to the exponent `exp` (2 decimals: exp = -2), trailing zeros added to reach
// it. None when the result would need more than `precision` digits.
std::optional<Number> quantize(Number n, std::int32_t exp, int precision);

// Without trailing zeros of the digits (exponent raised accordingly).
Number trimmed(Number n);

// Cut toward zero to a whole number; the sign of a result of zero is dropped.
Number truncated(Number n);

// Plain notation: "-" for a negative value, "." before the decimals, never an exponent. Zero
// digits at exponent e < 0 give "0.00…" with -e zeros.
std::string plain(const Number& n);

}  // namespace velmora_saft::core::dec
