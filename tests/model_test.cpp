// The correction record, the value forms and column paths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora_saft/core/dec.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/value.h"
#include "velmora_saft/editor/model.h"

namespace {

using namespace velmora_saft::editor::model;
using velmora_saft::core::Date;
using velmora_saft::core::Decimal;
using velmora_saft::core::Timestamp;
using velmora_saft::core::Value;

// A bare Edit has an empty path, so its field name is empty and its parent falls back to the
// anchor tag, which is empty too.
TEST(EditRecord, DefaultsAndDerivedNames) {
    const Edit e{"gl_entries", 5, "Description", "x", "y"};
    EXPECT_EQ(e.file, 0);
    EXPECT_EQ(e.anchor_line, 0);
    EXPECT_EQ(e.anchor_tag, "");
    EXPECT_EQ(e.up, 0);
    EXPECT_EQ(e.kind, "TEXT");
    EXPECT_EQ(e.source, "manual");
    EXPECT_FALSE(e.id.has_value());
    EXPECT_EQ(e.field_name(), "");
    EXPECT_EQ(e.parent_name(), std::optional<std::string>(""));
    EXPECT_FALSE(e.inserts());
    // Only a missing old value means the element has to be inserted. An empty old value means that
    // the element is there without text, so the edit replaces.
    EXPECT_TRUE((Edit{"t", 1, "c", std::nullopt, "v"}.inserts()));
    EXPECT_FALSE((Edit{"t", 1, "c", "", "v"}.inserts()));

    // The field is the last path step and the parent the step before it, both without their [n]
    // index. A single step has the anchor tag as parent when up is 0; with up at 1 the element
    // hangs from an ancestor whose tag the record does not hold, so there is no parent name.
    // A\[1]/B\[3]/C thus gives C and B.
    struct Case { int up; const char* path; const char* field; std::optional<std::string> parent; };
    const std::vector<Case> cases = {
        {0, "DebitAmount/Amount", "Amount", "DebitAmount"},
        {0, "AccountID", "AccountID", "TransactionLine"},
        {1, "TransactionID", "TransactionID", std::nullopt},
        {0, "Analysis[2]/AnalysisID", "AnalysisID", "Analysis"},
        {1, "InvoiceDocumentTotals/NetTotal", "NetTotal", "InvoiceDocumentTotals"},
        {0, "A[1]/B[3]/C", "C", "B"},
    };
    for (const auto& c : cases) {
        Edit x{"gl_entries", 1, "c", "o", "n"};
        x.up = c.up;
        x.path = c.path;
        x.anchor_tag = "TransactionLine";
        EXPECT_EQ(x.field_name(), c.field) << c.path;
        EXPECT_EQ(x.parent_name(), c.parent) << c.path;
    }
}

// The order of RECORD_TAG is part of its contract, hence the checks on both ends. A table without
// an entry gives no tag instead of an error.
TEST(EditRecord, RecordTags) {
    EXPECT_EQ(RECORD_TAG.front().table, "header");
    EXPECT_EQ(RECORD_TAG.back().tag, "Analysis");
    EXPECT_EQ(record_tag("tax_info"), std::optional<std::string_view>("TaxInformation"));
    EXPECT_EQ(record_tag("purchase_invoices"), std::optional<std::string_view>("InvoiceLine"));
    EXPECT_FALSE(record_tag("section_totals"));
    // The two invoice tables share one element, sales first.
    std::size_t sales = 0, purchases = 0;
    for (std::size_t i = 0; i < RECORD_TAG.size(); ++i) {
        if (RECORD_TAG[i].table == "sales_invoices") sales = i;
        if (RECORD_TAG[i].table == "purchase_invoices") purchases = i;
    }
    EXPECT_LT(sales, purchases);
}

TEST(ValueForms, FormatValue) {
    struct Case { const char* kind; Value v; std::string want; };
    // MONEY rounds the decimal text of a number half to even: 2.675 gives 2.68 although the double
    // lies slightly below it, and 0.125 gives 0.12. It keeps the sign of a negative zero. NUM
    // drops trailing zeros, never uses an exponent and holds 28 significant digits, so 29 digits
    // ending in 5 round up to 1 and 29 zeros. INT cuts toward zero, so -0.5 gives 0. A Timestamp
    // counts microseconds from 1970 and must round down to its day: one microsecond into
    // 1969-12-31 is still that day.
    const std::vector<Case> cases = {
        {"MONEY", 1234.5, "1234.50"},
        {"MONEY", 2.675, "2.68"},
        {"MONEY", 2.665, "2.66"},
        {"MONEY", 0.125, "0.12"},
        {"MONEY", -0.001, "-0.00"},
        {"MONEY", -0.0, "-0.00"},
        {"MONEY", 1e16, "10000000000000000.00"},
        {"MONEY", Decimal{-123450, 2}, "-1234.50"},
        {"MONEY", std::int64_t{7}, "7.00"},
        {"MONEY", "12.345", "12.34"},
        {"NUM", 12.50, "12.5"},
        {"NUM", Decimal{1250, 2}, "12.5"},
        {"NUM", 1200.0, "1200"},
        {"NUM", 0.00001, "0.00001"},
        {"NUM", std::int64_t{19}, "19"},
        {"NUM", 1e300, "1" + std::string(300, '0')},
        {"NUM", 1.5e-20, "0.000000000000000000015"},
        {"NUM", "-0.000", "-0"},
        {"NUM", "1.23456789012345678901234567891", "1.234567890123456789012345679"},
        {"NUM", "99999999999999999999999999995", "100000000000000000000000000000"},
        {"INT", 12.7, "12"},
        {"INT", -3.9, "-3"},
        {"INT", -0.5, "0"},
        {"DATE", Date::from_ymd(2024, 1, 31), "2024-01-31"},
        {"DATE", Timestamp{Date::from_ymd(2024, 1, 31).days * 86400000000LL + 36900000000LL}, "2024-01-31"},
        {"DATE", Timestamp{Date::from_ymd(1969, 12, 31).days * 86400000000LL + 1}, "1969-12-31"},
        {"DATE", "31.01.2024", "31.01.2024"},
        {"TEXT", Date::from_ymd(2024, 1, 31), "2024-01-31"},
        {"TEXT", "RO12", "RO12"},
        {"TEXT", "nan", "nan"},
        // A file's "inf" or "1e400" read as a number is a value to correct, not an error.
        {"NUM", std::numeric_limits<double>::infinity(), "inf"},
        {"MONEY", -std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_value(c.v, c.kind), c.want) << c.kind << " " << c.v.to_string();
    // Null is empty text for each kind, so it has to be handled before any conversion to a number
    // or date.
    for (const char* kind : {"TEXT", "MONEY", "NUM", "INT", "DATE"}) EXPECT_EQ(format_value(Value(), kind), "");
    // Text that is no number throws under MONEY, while DATE and TEXT pass unknown text through.
    EXPECT_THROW(format_value("abc", "MONEY"), std::invalid_argument);
    EXPECT_THROW(format_value("1e40", "MONEY"), std::invalid_argument);  // 43 digits at two decimals
}

TEST(ValueForms, SameValue) {
    struct Case { const char* kind; std::optional<std::string> file, expected; bool same; };
    // Numbers match within a tolerance that grows with their size: 0.009 is too much on 1000 but
    // passes on 10000000, and 4 passes on 5000000000. Only the file side accepts a decimal comma;
    // if either side is not a number, the texts are compared. An empty amount is not zero, but a
    // missing value equals an empty one. Dates ignore the time part, and TEXT ignores outer spaces
    // but not letter case.
    const std::vector<Case> cases = {
        {"MONEY", "1234.5", "1234.50", true},
        {"MONEY", "1234,50", "1234.50", true},
        {"MONEY", " 1234.50\n", "1234.50", true},
        {"MONEY", "1234.506", "1234.50", false},
        {"MONEY", "", "0.00", false},
        {"MONEY", "1000.009", "1000.00", false},
        {"MONEY", "10000000.009", "10000000.00", true},
        {"MONEY", "1234,50", "1234,50", true},   // the expected value is not read with commas
        {"MONEY", "+5", "5.00", true},
        {"MONEY", "nan", "nan", true},           // not a number: compared as text
        {"NUM", "", std::nullopt, true},
        {"NUM", "5000000004", "5000000000", true},
        {"INT", "abc", "abc", true},
        {"INT", "abc", "abd", false},
        {"TEXT", " RO12 ", "RO12", true},
        {"TEXT", "ro12", "RO12", false},
        {"TEXT", std::nullopt, "", true},
        {"DATE", "2024-01-31", "2024-01-31 00:00:00", true},
        {"DATE", "2024-01-31T00:00:00", "2024-01-31", true},
        {"DATE", "2024-01-30", "2024-01-31", false},
        {"DATE", "2024", "2024", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(same_value(c.file, c.expected, c.kind), c.same)
            << c.kind << " [" << c.file.value_or("<none>") << "] [" << c.expected.value_or("<none>") << "]";
}

TEST(ValueForms, NormalizeInput) {
    struct Case { const char* kind; const char* typed; const char* want; };
    // With a comma present, dots are dropped and the comma becomes the decimal point: 1.234,56
    // gives 1234.56, and 1,234.56 becomes 1.23456, so 1.23. Without a comma the dot is the decimal
    // point, so 1.234 gives 1.23. What still is not a finite number, or is too long once rounded,
    // comes back as text instead of failing. Spaces inside are removed for MONEY but kept for INT
    // and TEXT. A date is turned round only when day and month have two digits.
    const std::vector<Case> cases = {
        {"MONEY", "1.234,56", "1234.56"},
        {"MONEY", "1 234,5", "1234.50"},
        {"MONEY", "1\xC2\xA0" "234,5", "1234.50"},
        {"MONEY", "12,345", "12.34"},
        {"MONEY", "1.234", "1.23"},
        {"MONEY", "-5", "-5.00"},
        {"MONEY", "1e3", "1000.00"},
        {"MONEY", "1,234.56", "1.23"},
        {"MONEY", "1,234,567", "1.234.567"},
        {"MONEY", "1.234.567", "1.234.567"},
        {"MONEY", "abc", "abc"},
        {"MONEY", " inf ", "inf"},
        {"MONEY", "NaN", "NaN"},
        {"MONEY", "", ""},
        {"MONEY", "1e40", "1e40"},
        {"NUM", "0,50", "0.5"},
        {"NUM", "1,000", "1"},
        {"NUM", " 19 ", "19"},
        {"DATE", "31.01.2024", "2024-01-31"},
        {"DATE", "2024-01-31", "2024-01-31"},
        {"DATE", "1.1.2024", "1.1.2024"},
        {"DATE", " 31.01.2024\t", "2024-01-31"},
        {"INT", " 1 000 ", "1 000"},
        {"TEXT", "  RO 12  ", "RO 12"},
        {"TEXT", "\xC2\xA0x\xC2\xA0", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_input(c.typed, c.kind), c.want) << c.kind << " [" << c.typed << "]";
}

TEST(DigitDecimals, RoundingAndPlainForm) {
    namespace dec = velmora_saft::core::dec;
    // Dereferences the parse result unchecked, so it is only for texts known to parse. The plain
    // form drops leading zeros but keeps trailing ones, since they carry the scale.
    auto plain_of = [](const char* t) { return dec::plain(*dec::parse(t)); };
    EXPECT_EQ(plain_of("-0012.3400"), "-12.3400");
    EXPECT_EQ(plain_of(".5"), "0.5");
    EXPECT_EQ(plain_of("5."), "5");
    EXPECT_EQ(plain_of("1.5E+3"), "1500");
    EXPECT_EQ(plain_of("0.0"), "0.0");
    // The whole text must be a number: a lone sign or point, an unfinished exponent, inner spaces
    // and commas are refused. The last case is well formed but its exponent is too large.
    for (const char* bad : {"", "-", ".", "1..2", "1e", "1e+", "1 2", "0x10", "1,5", "1e999999"})
        EXPECT_FALSE(dec::parse(bad)) << bad;
    // Rounds to two decimals within 28 digits and shows a refused result as none. Ties go to the
    // even digit, so 0.005 gives 0.00 and 0.015 gives 0.02, while 0.0051 is past the tie and gives
    // 0.01.
    auto q = [](const char* t) { auto r = dec::quantize(*dec::parse(t), -2, 28); return r ? dec::plain(*r) : "none"; };
    EXPECT_EQ(q("0.005"), "0.00");
    EXPECT_EQ(q("0.015"), "0.02");
    EXPECT_EQ(q("0.0051"), "0.01");
    EXPECT_EQ(q("0.0006"), "0.00");
    EXPECT_EQ(q("9.995"), "10.00");
    // 26 digits before the point and two after make exactly 28; one more nine needs 29, so there
    // is no result.
    EXPECT_EQ(q("99999999999999999999999999.99"), "99999999999999999999999999.99");
    EXPECT_EQ(q("999999999999999999999999999.99"), "none");
}

TEST(ColumnPaths, SpecsAndRefusals) {
    // The first number says how many levels above the record's own element the path starts: 0 for
    // the journal line, 1 for its transaction, 2 for an asset transaction. The path may differ
    // from the column name, as TransactionDescription shows.
    EXPECT_EQ(column_spec("gl_entries", "DebitAmount"), (ColumnSpec{0, "DebitAmount/Amount", "MONEY"}));
    EXPECT_EQ(column_spec("gl_entries", "TransactionID"), (ColumnSpec{1, "TransactionID", "TEXT"}));
    EXPECT_EQ(column_spec("gl_entries", "TransactionDescription"), (ColumnSpec{1, "Description", "TEXT"}));
    EXPECT_EQ(column_spec("asset_transactions", "AssetTransactionID").up, 2);
    const std::string journal =
        "Câmpurile jurnalului (JournalID, descrierea jurnalului) se corectează o singură dată pentru tot jurnalul; "
        "folosiți modul expert.";
    // These columns exist but belong to the whole journal, so changing them from one line is
    // refused with a message of its own.
    for (const char* c : {"JournalID", "JournalDescription", "JournalType"}) {
        try {
            column_spec("gl_entries", c);
            ADD_FAILURE() << c;
        } catch (const EditError& e) { EXPECT_EQ(e.what(), journal); }
    }
    // Bookkeeping columns get the same answer as unknown names, and the last case shows that names
    // are case-sensitive.
    for (const char* c : {"_row", "_file", "_line", "debitamount"}) {
        try {
            column_spec("gl_entries", c);
            ADD_FAILURE() << c;
        } catch (const EditError& e) {
            EXPECT_EQ(e.what(), "Coloana " + std::string(c) + " nu există în Registru jurnal (GeneralLedgerEntries).");
        }
    }
    // An unknown table is a caller's mistake and not a user's, so it is not an EditError.
    EXPECT_THROW(column_spec("no_such_table", "x"), std::out_of_range);
}

TEST(ColumnPaths, EditableColumnsAndAbsence) {
    namespace S = velmora_saft::core::schema;
    const auto gl = editable_columns("gl_entries");
    // The three journal columns refused by column_spec are the ones left out; the rest keep the
    // schema's order.
    EXPECT_EQ(gl.size() + 3, S::GL_ENTRIES.cols.size());
    EXPECT_EQ(gl.front(), "TransactionID");
    std::vector<std::string> tax;
    for (const auto& c : S::TAX_INFO.cols) tax.push_back(c.name);
    EXPECT_EQ(editable_columns("tax_info"), tax);

    // Only null and a floating-point NaN count as absent. Zero, false, empty text and words such
    // as NaN or None are real values, and treating them as absent would lose what the file says.
    EXPECT_TRUE(_absent(Value()));
    EXPECT_TRUE(_absent(std::nan("")));
    for (const Value& v : {Value(""), Value(std::int64_t{0}), Value(0.0), Value("NaN"), Value("nan"), Value("NaT"),
                           Value("None"), Value(false)})
        EXPECT_FALSE(_absent(v)) << v.to_string();
}

}  // namespace
