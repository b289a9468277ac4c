#pragma once
// Values and frames: the in-memory form of query results, D300 records, grid pages and workbook
// rows. Decimals are exact (128-bit integer and scale), never routed through a double.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora_saft::core {

__extension__ typedef __int128 int128;
__extension__ typedef unsigned __int128 uint128;

struct Decimal {
    int128 units = 0;        // the value times 10^scale
    std::uint8_t scale = 0;

    // Exact text: "-1234.50" for units -123450 and scale 2.
    std::string to_string() const;
    double to_double() const;
    // The same value at another scale, rounded half to even when the scale shrinks. Throws
    // std::overflow_error when the value does not fit 128 bits at the new scale.
    Decimal rescaled(std::uint8_t new_scale) const;
    // Parses plain decimal text ("-12.5", "+3", ".5"); none for anything else or past 38 digits.
    static std::optional<Decimal> parse(std::string_view text);

    // Exact at any scales (no rescaling that could overflow).
    friend bool operator==(const Decimal& a, const Decimal& b);
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
};

// 128-bit integer as text.
std::string int128_to_string(int128 v);

// Days since 1970-01-01.
struct Date {
    std::int32_t days = 0;
    static Date from_ymd(int year, unsigned month, unsigned day);
    void ymd(int& year, unsigned& month, unsigned& day) const;
    std::string iso() const;  // YYYY-MM-DD
    // Parses YYYY-MM-DD exactly (a real calendar day); none otherwise.
    static std::optional<Date> parse_iso(std::string_view text);
    auto operator<=>(const Date&) const = default;
};

// Microseconds since 1970-01-01 00:00:00.
struct Timestamp {
    std::int64_t micros = 0;
    std::string iso() const;  // YYYY-MM-DD HH:MM:SS[.ffffff]
    auto operator<=>(const Timestamp&) const = default;
};

enum class ValueType { Null, Bool, Int, Double, Decimal, Date, Timestamp, Text };

class Value {
public:
    Value() = default;
    Value(std::nullopt_t) {}
    Value(bool b) : v_(b) {}
    Value(int v) : v_(static_cast<std::int64_t>(v)) {}
    Value(std::int64_t v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(Decimal v) : v_(v) {}
    Value(Date v) : v_(v) {}
    Value(Timestamp v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    template <class T>
    Value(const std::optional<T>& o) { if (o) *this = Value(*o); }

    ValueType type() const { return static_cast<ValueType>(v_.index()); }
    bool is_null() const { return v_.index() == 0; }
    explicit operator bool() const = delete;  // ambiguous: null or false?

    bool as_bool() const;
    // Int, Decimal with scale 0, Bool; throws std::bad_variant_access for other kinds.
    std::int64_t as_int() const;
    // Any number (Int, Double, Decimal) as double.
    double as_double() const;
    const Decimal& as_decimal() const { return std::get<Decimal>(v_); }
    const Date& as_date() const { return std::get<Date>(v_); }
    const Timestamp& as_timestamp() const { return std::get<Timestamp>(v_); }
    const std::string& as_text() const { return std::get<std::string>(v_); }
    bool is_number() const;

    // Plain, locale-free text: "" for null, "true"/"false", shortest double, exact decimal,
    // ISO date and timestamp, the text itself.
    std::string to_string() const;

    friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

private:
    std::variant<std::monostate, bool, std::int64_t, double, Decimal, Date, Timestamp, std::string> v_;
};

using Row = std::vector<Value>;

// A small table in memory: column names, their kinds and rows.
struct Frame {
    std::vector<std::string> columns;
    std::vector<ValueType> types;
    std::vector<Row> rows;

    std::size_t size() const { return rows.size(); }
    bool empty() const { return rows.empty(); }
    // Index of a column by name; none when absent.
    std::optional<std::size_t> find(std::string_view name) const;
    // Index of a column by name; throws std::out_of_range when absent.
    std::size_t index(std::string_view name) const;
    const Value& at(std::size_t row, std::string_view column) const { return rows.at(row).at(index(column)); }
};

}  // namespace velmora_saft::core
