// The D300 simulation: the form vocabulary, the ledger and invoice simulations, their comparison,
// the form views and the check against the VAT accounts, on small projects written row by row.
// Most cases replace the connection's tax-code view with a few codes of their own, so that the
// rows each code lands on are visible in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <array>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "rules_fixture.h"
#include "velmora_saft/core/value.h"
#include "velmora_saft/fiscal/d300.h"

namespace d = velmora_saft::fiscal::d300;
using velmora_saft::core::Frame;
using velmora_saft::core::Row;
using velmora_saft::core::Value;
using velmora_saft::core::ValueType;

namespace {

// Cells are compared as text, so numeric expectations must be spelled the way the value prints,
// such as "-10.5" and "-4" in AccountsWithoutVatLines. A missing cell and an empty text may look
// alike here; tests that must tell them apart call is_null() on the cell.
std::vector<std::string> column(const Frame& f, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& r : f.rows) out.push_back(r.at(f.index(name)).to_string());
    return out;
}

// The row whose `key` column holds `value` (the first one); fails the test when there is none.
const Row& row_of(const Frame& f, const std::string& value, std::string_view key = "Rând D300") {
    for (const auto& r : f.rows)
        if (r.at(f.index(key)).to_string() == value) return r;
    // ADD_FAILURE records the failure and lets the function run on, so a row still has to be
    // returned afterwards.
    ADD_FAILURE() << "no row " << value;
    // Static because the function returns a reference: a plain local would be gone by the time the
    // caller reads a cell from it.
    static const Row none(f.columns.size());
    return none;
}

// A NULL cell becomes -1e99, far from the amounts used here, so a sum that is missing fails the
// comparison instead of passing as 0.
double amount(const Frame& f, const std::string& row, std::string_view col, std::string_view key = "Rând D300") {
    const Value& v = row_of(f, row, key).at(f.index(col));
    return v.is_null() ? -1e99 : v.as_double();
}

std::string text_of(const Frame& f, const std::string& row, std::string_view col) {
    return row_of(f, row).at(f.index(col)).to_string();
}

// Looks a row up without recording a failure, unlike row_of, so that a test can assert that a form
// row is absent.
bool has_row(const Frame& f, const std::string& value) {
    const auto c = column(f, "Rând D300");
    return std::find(c.begin(), c.end(), value) != c.end();
}

// Callers write "" for a missing text and get SQL NULL. Other text is put between quotes as it
// stands, so it must not contain a single quote.
std::string sql_text(const std::string& s) { return s.empty() ? "NULL" : "'" + s + "'"; }

using Code = std::array<std::string, 5>;  // code, kind, description, d300, d300_old

// googletest builds a new fixture object for each test, so the row counters start again from
// nothing. The helpers below write straight into the project's tables: a test first creates a line
// with gl() or invoice(), then hangs tax blocks on the returned row number with tax().
class D300Test : public saft_test::ProjectTest {
protected:
    // Replaces the connection's tax-code view with these codes (mapping columns '' when empty).
    void codes(const std::vector<Code>& list) {
        // Builds one VALUES tuple per code. An empty mapping column is stored as '' and not as
        // NULL, so the tests built on this helper exercise the empty-text form of "no row".
        std::string values;
        for (const auto& c : list) {
            values += values.empty() ? "" : ", ";
            values += "('" + c[0] + "', '" + c[1] + "', '" + c[2] + "', '" + c[3] + "', '" + c[4] + "')";
        }
        // SQL has no VALUES list without tuples, so an empty nomenclature is a SELECT that yields
        // the same five columns and no rows. Queries naming those columns keep working.
        if (values.empty())
            exec("CREATE OR REPLACE TEMP VIEW nomen_tax_codes AS SELECT '' AS code, '' AS kind, '' AS description, "
                 "'' AS d300, '' AS d300_old WHERE false");
        else
            exec("CREATE OR REPLACE TEMP VIEW nomen_tax_codes AS SELECT * FROM (VALUES " + values +
                 ") t(code, kind, description, d300, d300_old)");
    }

    // One row with the technical columns numbered on; returns its _row.
    std::int64_t insert(const std::string& table, const std::vector<std::pair<std::string, std::string>>& values,
                        const std::string& extra_cols = "", const std::string& extra_vals = "") {
        const std::int64_t id = ++ids_[table];
        // The extra column and value texts are appended directly after the fixed ones, so both
        // must begin with a comma and list their entries in the same order.
        std::string cols = "_row, _file, _line" + extra_cols, vals = std::to_string(id) + ", 0, " + std::to_string(id) + extra_vals;
        for (const auto& [c, v] : values) {
            cols += ", " + c;
            vals += ", " + v;
        }
        exec("INSERT INTO " + table + " (" + cols + ") VALUES (" + vals + ")");
        return id;
    }

    // A ledger line; amounts are SQL literals ("NULL" for none).
    std::int64_t gl(const std::string& account, const std::string& debit, const std::string& credit,
                    const std::string& date = "2025-03-10", const std::string& tx = "T1") {
        // An empty date or account is stored as NULL. The default date lies before August 2025, so
        // a line that keeps it is mapped through the old form column. Lines that keep the default
        // "T1" share one transaction, which matters once by_accounts looks for closing entries.
        return insert("gl_entries", {{"AccountID", sql_text(account)},
                                     {"DebitAmount", debit},
                                     {"CreditAmount", credit},
                                     {"TransactionDate", date.empty() ? "NULL" : "DATE '" + date + "'"},
                                     {"TransactionID", sql_text(tx)}});
    }

    // A tax block on a line of `table`.
    void tax(const std::string& table, std::int64_t parent, const std::string& code, const std::string& amount,
             const std::string& type = "'300'", const std::string& base = "NULL", const std::string& pct = "19") {
        // A block finds its line through the pair _ptable and _parent. `type` is an SQL literal
        // with its own quotes, so that NULL can be passed, while `code` is quoted here. Two
        // identical calls still make two rows, since insert() numbers them; that is how the tests
        // create repeated blocks.
        insert("tax_info",
               {{"TaxType", type}, {"TaxCode", sql_text(code)}, {"TaxAmount", amount}, {"TaxBase", base},
                {"TaxPercentage", pct}},
               ", _ptable, _parent", ", '" + table + "', " + std::to_string(parent));
    }

    // An invoice line of "sales_invoices" or "purchase_invoices".
    std::int64_t invoice(const std::string& table, const std::string& type, const std::string& indicator,
                         const std::string& amount, const std::string& date = "2025-03-10") {
        // An empty type or indicator is stored as NULL, which the tests use for invoices without
        // them. The amount goes in as a bare SQL literal, normally positive: the sign of a
        // reversal is expected to come from the indicator.
        return insert(table, {{"InvoiceType", sql_text(type)},
                              {"DebitCreditIndicator", sql_text(indicator)},
                              {"Amount", amount},
                              {"InvoiceDate", "DATE '" + date + "'"}});
    }

    // Adds a header row and does not replace an earlier one, so calling it twice gives the project
    // two periods. The start date stays NULL.
    void header(const std::string& end, const std::string& basis = "A") {
        insert("header", {{"SelectionEndDate", end.empty() ? "NULL" : "DATE '" + end + "'"},
                          {"TaxAccountingBasis", sql_text(basis)}});
    }

    // Last _row handed out per table. A database ROLLBACK does not wind it back: after the four
    // rolled-back headers in FormVersionFollowsTheEndOfThePeriod the next header is row 5, which
    // is harmless because only uniqueness counts.
    std::map<std::string, std::int64_t> ids_;
};

// ---------------------------------------------------------------- vocabulary

TEST(D300Vocabulary, FormRowsOfBothVersions) {
    EXPECT_EQ(d::ROW_LABELS.size(), 54u);
    // ASSERT, not EXPECT: the loop below indexes this list up to 53, so the test must stop here if
    // the list is shorter.
    ASSERT_EQ(d::ROW_LABELS_OLD.size(), 54u);
    int differ = 0;
    for (std::size_t i = 0; i < 54; ++i) {
        // Both versions must list the same row numbers in the same order, so one index serves
        // both; only the label texts may differ, and they do for 11 rows.
        EXPECT_EQ(d::ROW_LABELS[i].first, d::ROW_LABELS_OLD[i].first);
        differ += d::ROW_LABELS[i].second != d::ROW_LABELS_OLD[i].second;
    }
    EXPECT_EQ(differ, 11);
    // Rows that exist only on the new form have no old wording, so asking for the old label must
    // give the same text as the new one.
    for (auto row : d::NEW_ONLY) EXPECT_EQ(d::row_label(row), d::row_label(row, true)) << row;

    const auto current = d::form_rows(false, {});
    ASSERT_EQ(current.size(), 54u);
    for (std::size_t i = 0; i < 54; ++i) EXPECT_EQ(current[i], d::ROW_LABELS[i].first);
    const auto old = d::form_rows(true, {});
    // 54 rows less the 9 that belong to the new form only.
    EXPECT_EQ(old.size(), 45u);
    for (const auto& r : old) EXPECT_FALSE(d::is_new_only(r)) << r;
    // The old form adds a mapped row it lacks, but never a row of the new form only.
    const auto extended = d::form_rows(true, {{"9.1", {"1"}}, {"36", {"2"}}, {"9", {"3"}}});
    // Of the three mapped rows only "36" is added, 45 + 1 = 46: "9.1" belongs to the new form only
    // and is refused, and "9" is already there.
    EXPECT_EQ(extended.size(), 46u);
    EXPECT_EQ(extended.back(), "36");
}

TEST(D300Vocabulary, RowOrder) {
    // The order is by number part, not by text: "9.1" comes before "10", and "10.2" before
    // "10.10". A part that is no number follows the numbers at its level, so "12.x" stands after
    // "12.5" yet before "13". The empty text comes last.
    const std::vector<std::string> ordered = {"1", "3", "3.1", "9", "9.1", "10", "10.1", "10.2", "10.10", "11",
                                              "12.5", "12.x", "13", "27", "27.5", "35", ""};
    // Comparing neighbours is enough, because a strict order carries over from pair to pair.
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i)
        EXPECT_LT(d::_row_key(ordered[i]), d::_row_key(ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
    // A compound text sorts by its first row alone, so "5/5.1/20/20.1" ties with "5". Code that
    // needs a fixed order between the two must add a second criterion.
    EXPECT_EQ(d::_row_key("5/5.1/20/20.1"), d::_row_key("5"));
    EXPECT_EQ(d::_row_key(" 5 . 1 "), d::_row_key("5.1"));
    // Text that holds no row number gets the same key as the empty text, which places both after
    // the last row of the form.
    EXPECT_EQ(d::_row_key("abc"), d::_row_key(""));
    EXPECT_LT(d::_row_key("35"), d::_row_key("abc"));

    Frame empty;
    empty.columns = {"Rând D300", "x"};
    empty.types = {ValueType::Text, ValueType::Int};
    // Sorting a frame without rows must keep its headings, since an empty result is still shown
    // with its columns.
    EXPECT_EQ(d::_sorted(empty).columns, empty.columns);

    Frame f = empty;
    // Column x records the input position, because f.size() is read before the row is appended:
    // "abc" gets 0, "10" gets 1, and so on up to "xyz" with 5.
    for (const char* r : {"abc", "10", "", "9.1", "9", "xyz"}) f.rows.push_back({Value(r), Value(std::int64_t(f.size()))});
    const Frame s = d::_sorted(f);
    // "abc", "" and "xyz" share one key and must keep their input order 0, 2, 5, so the sort has
    // to be stable.
    EXPECT_EQ(column(s, "Rând D300"), (std::vector<std::string>{"9", "9.1", "10", "abc", "", "xyz"}));
    EXPECT_EQ(column(s, "x"), (std::vector<std::string>{"4", "3", "1", "0", "2", "5"}));
}

TEST(D300Vocabulary, SidesLabelsAndCodeLists) {
    // A row without a readable number falls on the collected side, and a compound text is judged
    // by its first row, here 5. The rows tested from 20 upwards are deductible.
    for (const char* r : {"18", "5.1", "1", "", "abc", "5/5.1/20/20.1"}) EXPECT_EQ(d::side_of(r), d::COLLECTED) << r;
    for (const char* r : {"20", "20.1", "34", "27.5"}) EXPECT_EQ(d::side_of(r), d::DEDUCTIBLE) << r;

    EXPECT_EQ(d::row_label("9"), "Livrări de bunuri și prestări de servicii taxabile cu cota 21%");
    EXPECT_EQ(d::row_label("9", true), "Livrări de bunuri și prestări de servicii taxabile cu cota 19%");
    EXPECT_EQ(d::row_label("26"), d::row_label("26", true));
    // Row 31 has no label in either version, so a generic text with its number is made. The views
    // can therefore show a mapped row that the vocabulary does not know.
    EXPECT_EQ(d::row_label("31"), "Rândul 31 din formularul D300");
    EXPECT_EQ(d::row_label("31", true), "Rândul 31 din formularul D300");

    // The inputs are themselves comma lists: they are split, trimmed, stripped of empty parts and
    // joined without repeats, so 300102 appears once although two of the texts name it.
    EXPECT_EQ(d::_join_codes({"300101, 300102", "300103,300102", ""}), "300101, 300102, 300103");
    EXPECT_EQ(d::_join_codes({"", " , ", ""}), "");
    EXPECT_EQ(d::_join_codes({}), "");
}

TEST(D300Vocabulary, QueryTextsThatOthersSpliceInto) {
    // The exact text is pinned. _row is part of the partition, so equal blocks on different lines
    // both stay, while equal blocks on one line shrink to the one with the lowest _tax_row.
    // Leaving a column out of the partition would merge blocks that differ only there.
    EXPECT_EQ(d::unique_tax("gl_tax"),
              "(SELECT * FROM gl_tax QUALIFY ROW_NUMBER() OVER (PARTITION BY _row, TaxType, TaxCode, TaxPercentage, "
              "TaxBase, TaxAmount, TaxAmountCurrencyCode, TaxAmountCurrencyAmount ORDER BY _tax_row) = 1)");
    // The name becomes part of the SQL text, so only the known tax views are accepted.
    // payments_tax is refused as well, although it is a well-formed name.
    EXPECT_THROW(d::unique_tax("gl_tax; DROP TABLE x"), std::invalid_argument);
    EXPECT_THROW(d::unique_tax("payments_tax"), std::invalid_argument);

    // Code that inserts into this query finds its place by searching for this text, so it must
    // occur exactly once: a missing match leaves no place to insert, and a second match would make
    // the place ambiguous.
    const std::string select = "SELECT g.TaxCode, g.TransactionDate AS d,";
    const auto at = d::GL.find(select);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(d::GL.find(select, at + 1), std::string::npos);
    // The fragments are joined as plain text. The prefixes end after a closed WITH part, so either
    // a final SELECT starting on a new line or a further ", acc AS (" can follow. Changing these
    // edges breaks the joined query and not the constant itself.
    for (const std::string* prefix : {&d::GL, &d::INV}) {
        EXPECT_TRUE(prefix->starts_with("WITH n AS ("));
        EXPECT_TRUE(prefix->ends_with(")\n"));
        EXPECT_NE(prefix->find(", x AS ("), std::string::npos);
        // The first day on which a line is mapped through the current column and not the old one;
        // both queries must carry the same date.
        EXPECT_NE(prefix->find("DATE '2025-08-01'"), std::string::npos);
    }
    EXPECT_NE(d::GL.find(d::unique_tax("gl_tax")), std::string::npos);
    EXPECT_NE(d::INV.find(d::unique_tax("sales_invoices_tax")), std::string::npos);
    EXPECT_NE(d::INV.find(d::unique_tax("purchase_invoices_tax")), std::string::npos);
    EXPECT_TRUE(d::SELECT_ROWS.starts_with("\n"));
    EXPECT_TRUE(d::SELECT_CODES.starts_with("\n"));
    EXPECT_TRUE(d::BY_ACCOUNT.starts_with(", acc AS ("));
}

TEST(D300Vocabulary, InvoiceMapping) {
    EXPECT_EQ(d::INVOICE_MAP.size(), 43u);
    const auto m = d::invoice_mapping();
    // 43 fixed entries plus 6 mirror entries. The mirrors are appended after the fixed ones, so
    // index 43 is the first of them and index 48 the last.
    ASSERT_EQ(m.size(), 49u);
    EXPECT_EQ(m[0].row, "1");
    EXPECT_EQ(m[0].origin, d::INVOICE_ORIGIN);
    EXPECT_EQ(m[43].row, "20");
    EXPECT_EQ(m[43].origin, "ca rd. 5 (adăugat)");
    EXPECT_EQ(m[43].section, d::RECEIVED);
    EXPECT_EQ(m[43].codes.size(), 20u);
    EXPECT_EQ(m[48].row, "23");
    // Row 11 has no codes but still needs its entry: the invoice form takes its rows from this
    // list, and without the entry the row would disappear instead of showing zeros.
    const auto eleven = std::find_if(m.begin(), m.end(), [](const auto& r) { return r.row == "11"; });
    ASSERT_NE(eleven, m.end());
    EXPECT_TRUE(eleven->codes.empty());
}

// ---------------------------------------------------------------- form version and mapping

TEST_F(D300Test, FormVersionFollowsTheEndOfThePeriod) {
    // With no period to go by, the current form is chosen.
    EXPECT_FALSE(d::old_form(*p_));  // no header
    // The last day of the period decides. 2025-07-31 is the last end date that gives the old form,
    // and a header without an end date counts as the current one.
    for (const auto& [end, old] : std::vector<std::pair<std::string, bool>>{
             {"2025-07-31", true}, {"2025-08-01", false}, {"2025-09-30", false}, {"", false}}) {
        // The transaction leaves one header at a time in the table. Without the rollback the
        // headers would pile up and an earlier end date could decide the answer.
        exec("BEGIN TRANSACTION");
        header(end);
        EXPECT_EQ(d::old_form(*p_), old) << end;
        exec("ROLLBACK");
    }
    header("2025-07-31");
    insert("header", {{"SelectionStartDate", "DATE '2025-08-01'"}, {"SelectionEndDate", "DATE '2025-08-31'"}});
    // The later period comes first although its header was inserted second, so entry 0 is the
    // August one. Each period carries its own form version.
    const auto ps = d::periods(*p_);
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(ps[0].label(), "2025-08-01 – 2025-08-31");
    EXPECT_FALSE(ps[0].old_form);
    EXPECT_EQ(ps[1].end, "2025-07-31");
    EXPECT_TRUE(ps[1].old_form);
}

TEST_F(D300Test, NomenclatureMapping) {
    codes({});
    EXPECT_TRUE(d::nomen_mapping(*p_, false).empty());
    // Each code covers one case. "1" has only an old mapping, "2" has none, "3" is compound with
    // stray spaces, and "4" appears twice in the nomenclature with the same rows.
    codes({{"1", "L", "a", "", "24"},
           {"2", "L", "b", "", ""},
           {"3", "A", "c", "5 / 5.1/ 20", "5"},
           {"4", "A", "d", "5", "9"},
           {"4", "A", "d again", "5", "9"}});
    const auto current = d::nomen_mapping(*p_, false);
    // The current mapping falls back to the old column when its own is empty, which is how code 1
    // reaches row 24. Spaces inside "5 / 5.1/ 20" are dropped, and the doubled code 4 is listed
    // once. Four rows result: 5, 5.1, 20 and 24.
    ASSERT_NE(d::find_codes(current, "24"), nullptr);
    EXPECT_EQ(*d::find_codes(current, "24"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(*d::find_codes(current, "5"), (std::vector<std::string>{"3", "4"}));
    EXPECT_EQ(*d::find_codes(current, "5.1"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(*d::find_codes(current, "20"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(current.size(), 4u);
    // The old mapping reads the old column, so code 3 stands on row 5 alone and row 5.1 is not
    // found at all.
    const auto old = d::nomen_mapping(*p_, true);
    EXPECT_EQ(*d::find_codes(old, "5"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(*d::find_codes(old, "9"), (std::vector<std::string>{"4"}));
    EXPECT_EQ(d::find_codes(old, "5.1"), nullptr);
}

TEST_F(D300Test, TheDeliveredMappingIsAttachedToWorkers) {
    // A worker connection brings the delivered nomenclature with it, so this test does not call
    // codes() and sees the real mapping.
    auto worker = p_->worker();
    const auto m = d::nomen_mapping(*worker, false);
    ASSERT_NE(d::find_codes(m, "20.1"), nullptr);
    const auto& c = *d::find_codes(m, "20.1");
    EXPECT_NE(std::find(c.begin(), c.end(), "300201"), c.end());
    // A plain cursor has no mapping view: the error reaches the caller.
    velmora_saft::core::store::Project plain(dir_ / "other.duckdb");
    // A failed read must not be turned into an empty mapping: the form would then look complete
    // while no code landed on any row.
    EXPECT_ANY_THROW(d::nomen_mapping(plain, false));
}

// ---------------------------------------------------------------- simulation

TEST_F(D300Test, RepeatedBlocksCountOnce) {
    codes({{"310309", "L", "Livrări 19%", "9", "9"}});
    const auto one = gl("4111", "NULL", "100");
    tax("gl_entries", one, "310309", "19");
    tax("gl_entries", one, "310309", "19");  // the same block again
    const auto two = gl("4111", "NULL", "100");
    tax("gl_entries", two, "310309", "19", "'300'", "NULL", "19");
    tax("gl_entries", two, "310309", "19", "'300'", "NULL", "9");  // differs in the rate
    const auto three = gl("4111", "NULL", "100");
    tax("gl_entries", three, "310309", "19");  // equal to line one's block, on another line
    const auto sale = invoice("sales_invoices", "380", "C", "100");
    tax("sales_invoices", sale, "310309", "19");
    tax("sales_invoices", sale, "310309", "19");

    // One surplus block on ledger line one and one on the sale. Line two's blocks differ in the
    // rate, and line three's block equals line one's but sits on another line, so neither counts
    // as a repeat.
    EXPECT_EQ(d::duplicate_blocks(*p_), 2);
    const auto gl_sim = d::simulate(*p_, "gl");
    // Four ledger blocks remain out of five: one on line one, two on line two and one on line
    // three, so the tax is 4 × 19 = 76.
    EXPECT_EQ(amount(gl_sim.rows, "9", "Linii"), 4);
    EXPECT_DOUBLE_EQ(amount(gl_sim.rows, "9", "TVA"), 76.0);
    const auto inv_sim = d::simulate(*p_, "invoices");
    EXPECT_EQ(amount(inv_sim.rows, "9", "Linii"), 1);
    EXPECT_DOUBLE_EQ(amount(inv_sim.rows, "9", "TVA"), 19.0);
}

TEST_F(D300Test, SourceChoice) {
    codes({{"310309", "L", "x", "9", "9"}});
    const auto sale = invoice("sales_invoices", "380", "C", "100");
    tax("sales_invoices", sale, "310309", "19");
    EXPECT_EQ(d::simulate(*p_).source, d::SOURCE_INVOICES);  // no ledger blocks
    const auto g = gl("4111", "NULL", "100");
    tax("gl_entries", g, "310309", "19", "'000'");  // counted for the choice, left out of the sums
    EXPECT_EQ(d::simulate(*p_).source, d::SOURCE_GL);  // no header: basis "A"
    // The basis is trimmed and compared without regard to case, so " i " selects the invoices even
    // though the ledger has a tax block.
    header("2025-03-31", " i ");
    EXPECT_EQ(d::simulate(*p_).source, d::SOURCE_INVOICES);
    EXPECT_EQ(d::simulate(*p_, "gl").source, d::SOURCE_GL);
    // An unknown source name is not an error in simulate(): it falls through to the invoices.
    // SimulationGroups is stricter and throws on a name such as "auto".
    const auto odd = d::simulate(*p_, "other");
    EXPECT_EQ(odd.source, d::SOURCE_INVOICES);
    EXPECT_EQ(odd.rows.size(), 1u);

    // The single ledger block has type 000 and is left out, so nothing remains. The frames still
    // have their columns and the totals are 0, so callers can read them without a special case.
    const auto empty = d::simulate(*p_, "gl");
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.rows.columns, (std::vector<std::string>{"Rând D300", "Tip", "Bază", "TVA", "Linii", "Coduri"}));
    EXPECT_EQ(empty.codes.columns,
              (std::vector<std::string>{"Rând D300", "Cod taxă", "Descriere", "Bază", "TVA", "Linii"}));
    EXPECT_TRUE(empty.unmapped.empty());
    EXPECT_EQ(empty.collected, 0.0);
    EXPECT_EQ(empty.balance, 0.0);
}

TEST_F(D300Test, LedgerSelectionDatesAndSigns) {
    // L1 has different rows in its two columns, 9 and 9.9, so the row a line lands on shows which
    // column was read for its date.
    codes({{"L1", "L", "supply", "9", "9.9"},
           {"L2", "L", "supply new only", "", "10"},
           {"A1", "A", "acquisition", "24", "24"},
           {"N0", "A", "no row", "", ""},
           {"000000", "L", "zero", "1", "1"}});
    // By default a line has 100 on the credit side and a tax block of 21 without a base of its
    // own, so the base comes from the line. Each call adds 100 and 21 to a row, or takes them
    // away.
    const auto line = [&](const std::string& acc, const std::string& code, const std::string& type = "'300'",
                          const std::string& date = "2025-03-10", const std::string& debit = "NULL",
                          const std::string& credit = "100") {
        tax("gl_entries", gl(acc, debit, credit, date), code, "21", type);
    };
    line("707", "L1", "'300'", "2025-07-31");  // old column
    line("707", "L1", "'300'", "2025-08-01");  // current column
    line("707", "L1", "'300'", "");            // no date: old column
    line("707", "L2", "'300'", "2025-09-01");  // current column empty: the old one
    line("707", "L1", "'000'");                // type 000: out
    line("707", "000000");                     // code 000000: out on the ledger
    line("4427", "L1");                        // the VAT accounts themselves: out
    line("4428.01", "L1");
    line("4426", "L1");
    line("4423", "L1", "'300'", "2025-08-01");  // counts
    line("707", "L1", "NULL", "2025-08-01");    // a missing type counts
    line("707", "UNKNOWN");                     // not in the nomenclature: nowhere
    line("707", "N0");                          // known but without a row
    line("", "L1");                             // no account: left out like the VAT accounts
    line("607", "L1", "'300'", "2025-08-01", "100", "NULL");  // supply on a debit line: negative
    line("607", "A1", "'300'", "2025-08-01", "100", "NULL");  // acquisition on a debit line: positive
    // Reversals: by the other side, and in red (negative debit, negative tax): both negative.
    tax("gl_entries", gl("607", "NULL", "10", "2025-08-01"), "A1", "2.1");
    // The tax is already negative in the file and comes out as −4.2. The sign must not be applied
    // a second time, or a reversal in red would raise the total.
    tax("gl_entries", gl("607", "-20", "NULL", "2025-08-01"), "A1", "-4.2");
    // Equal debit and credit leave a base of 0, so this line changes the tax by −1 and the base
    // not at all.
    tax("gl_entries", gl("607", "5", "5", "2025-08-01"), "A1", "-1");  // no direction: the amount as it stands

    const auto sim = d::simulate(*p_, "gl");
    // Row 9.9 gets the July line and the undated one. Row 9 gets the lines of 1 August or later:
    // account 707, account 4423, the missing type and the negative supply. Row 10 is reached
    // through L2's old column.
    EXPECT_EQ(column(sim.rows, "Rând D300"), (std::vector<std::string>{"9", "9.9", "10", "24"}));
    EXPECT_EQ(amount(sim.rows, "9.9", "Linii"), 2);
    EXPECT_EQ(amount(sim.rows, "9", "Linii"), 4);
    EXPECT_DOUBLE_EQ(amount(sim.rows, "9", "Bază"), 200.0);  // 3 × 100 − 100
    EXPECT_DOUBLE_EQ(amount(sim.rows, "9", "TVA"), 42.0);    // 3 × 21 − 21
    EXPECT_DOUBLE_EQ(amount(sim.rows, "24", "Bază"), 100.0 - 10.0 - 20.0);
    EXPECT_DOUBLE_EQ(amount(sim.rows, "24", "TVA"), 21.0 - 2.1 - 4.2 - 1.0);
    EXPECT_EQ(text_of(sim.rows, "9", "Tip"), "L");
    EXPECT_EQ(text_of(sim.rows, "9", "Coduri"), "L1");

    // Codes: the code without a row stands last; the unknown code is nowhere.
    ASSERT_FALSE(sim.codes.empty());
    EXPECT_EQ(sim.codes.rows.back().at(1).to_string(), "N0");
    EXPECT_EQ(sim.codes.rows.back().at(0).to_string(), "");
    for (const auto& c : column(sim.codes, "Cod taxă")) EXPECT_NE(c, "UNKNOWN");
    // Only N0 is reported as unmapped: it is in the nomenclature but has no row in either column.
    // UNKNOWN is not in the nomenclature and is not reported here either.
    ASSERT_EQ(sim.unmapped.size(), 1u);
    EXPECT_EQ(sim.unmapped.at(0, "Cod taxă").to_string(), "N0");
    EXPECT_EQ(sim.unmapped.at(0, "Descriere").to_string(), "no row");

    // 42 + 42 + 21 = 105 collected. Row 24 gives 21 − 2.1 − 4.2 − 1 = 13.7 deductible, and the
    // balance is collected less deductible, 91.3.
    EXPECT_DOUBLE_EQ(sim.collected, 42.0 + 42.0 + 21.0);  // rows 9, 9.9 and 10
    EXPECT_DOUBLE_EQ(sim.deductible, 13.7);
    EXPECT_DOUBLE_EQ(sim.balance, 91.3);
}

TEST_F(D300Test, InvoiceSignsBasesAndZeroCodes) {
    // No header is written and the invoices keep their March date, so the old column applies; the
    // two columns are equal here to keep the dates out of the test.
    codes({{"L1", "L", "s", "9", "9"}, {"A1", "A", "p", "24", "24"}, {"000000", "L", "zero", "1", "1"}});
    auto s = invoice("sales_invoices", "380", "C", "100");
    tax("sales_invoices", s, "L1", "21");                // base: the line's amount
    s = invoice("sales_invoices", "381", "D", "50");
    tax("sales_invoices", s, "L1", "10", "'300'", "40");  // a reversal with its own base
    s = invoice("sales_invoices", "380", "", "7");
    tax("sales_invoices", s, "L1", "1");                 // no indicator: positive
    s = invoice("sales_invoices", "380", "C", "5");
    tax("sales_invoices", s, "000000", "0");             // counts on the invoices
    auto p = invoice("purchase_invoices", "380", "D", "200");
    tax("purchase_invoices", p, "A1", "42");
    p = invoice("purchase_invoices", "381", "C", "100");
    tax("purchase_invoices", p, "A1", "21");
    invoice("purchase_invoices", "380", "D", "999");     // no tax block

    const auto sim = d::simulate(*p_, "invoices");
    // The reversal takes away its block's own base of 40, not the 50 of the invoice line. A base
    // on the block wins, and the line's amount is used only when the block has none.
    EXPECT_DOUBLE_EQ(amount(sim.rows, "9", "Bază"), 100.0 - 40.0 + 7.0);
    EXPECT_DOUBLE_EQ(amount(sim.rows, "9", "TVA"), 21.0 - 10.0 + 1.0);
    // Purchases turn the rule round: "D" adds and "C" takes away, so 200 − 100 = 100 for the base
    // and 42 − 21 = 21 for the tax.
    EXPECT_DOUBLE_EQ(amount(sim.rows, "24", "Bază"), 100.0);
    EXPECT_DOUBLE_EQ(amount(sim.rows, "24", "TVA"), 21.0);
    EXPECT_DOUBLE_EQ(amount(sim.rows, "1", "Bază"), 5.0);
    // Code 000000 is left out on the ledger but counts on the invoices, where it puts a base of 5
    // on row 1 with no tax.
    EXPECT_EQ(amount(sim.rows, "1", "Linii"), 1);
}

TEST_F(D300Test, SideTotalsOfCompoundRows) {
    codes({{"RC", "A", "reverse charge", "5/5.1/20/20.1", ""}, {"L9", "L", "s", "9", ""}, {"A24", "A", "p", "24", ""}});
    tax("gl_entries", gl("607", "1000", "NULL", "2025-08-10"), "RC", "210");
    tax("gl_entries", gl("707", "NULL", "1000", "2025-08-10"), "L9", "210");
    tax("gl_entries", gl("607", "100", "NULL", "2025-08-10"), "A24", "21");
    const auto sim = d::simulate(*p_, "gl");
    // A compound row is stored once but enters both totals: its 210 counts as collected through
    // row 5 and as deductible through row 20. Collected is 210 + 210 and deductible 210 + 21. Rows
    // 5.1 and 20.1 add nothing, since they repeat part of the rows above them.
    EXPECT_DOUBLE_EQ(sim.collected, 420.0);
    EXPECT_DOUBLE_EQ(sim.deductible, 231.0);
    EXPECT_DOUBLE_EQ(sim.balance, 189.0);
}

TEST_F(D300Test, SumsAreExactAndRoundedHalfToEven) {
    codes({{"A1", "A", "p", "24", ""}});
    // Bases with a third decimal come only through the tax block's base (a number, not an amount).
    for (const char* base : {"0.1", "0.2", "0.005"}) {
        const auto p = invoice("purchase_invoices", "380", "D", "0");
        tax("purchase_invoices", p, "A1", "0.10", "'300'", base);
    }
    const auto sim = d::simulate(*p_, "invoices");
    // 0.305 exactly: half to even gives 0.30 (SQL ROUND would give 0.31).
    EXPECT_DOUBLE_EQ(amount(sim.rows, "24", "Bază"), 0.3);
    EXPECT_DOUBLE_EQ(amount(sim.rows, "24", "TVA"), 0.3);
    EXPECT_DOUBLE_EQ(sim.deductible, 0.3);
}

// ---------------------------------------------------------------- comparison

TEST_F(D300Test, ComparisonWithoutData) {
    const auto c = d::compare(*p_);
    EXPECT_FALSE(c.has_gl);
    EXPECT_FALSE(c.has_invoices);
    // Without a header the current form applies, so its 54 rows are all shown even though there is
    // nothing to compare.
    EXPECT_EQ(c.rows.size(), 54u);
    EXPECT_EQ(c.rows.columns,
              (std::vector<std::string>{"Rând D300", "Descriere rând", "Bază GL", "Bază facturi", "Diferență bază",
                                        "TVA GL", "TVA facturi", "Diferență TVA", "Coduri cu valori (GL)",
                                        "Coduri cu valori (facturi)", "Coduri de taxă mapate pe rând"}));
    for (const auto& r : c.rows.rows)
        for (std::size_t i = 2; i < 8; ++i) EXPECT_EQ(r[i].as_double(), 0.0);
    // The mapped codes come from the nomenclature and not from the file, so they are filled in
    // even when no line uses them.
    EXPECT_NE(text_of(c.rows, "20.1", "Coduri de taxă mapate pe rând").find("300201"), std::string::npos);
    EXPECT_EQ(c.rows.rows.front().at(0).to_string(), "1");
    EXPECT_EQ(c.rows.rows.back().at(0).to_string(), "35");
    EXPECT_TRUE(c.codes.empty());
    EXPECT_EQ(c.codes.columns,
              (std::vector<std::string>{"Rând D300", "Cod taxă", "Descriere", "Bază GL", "Bază facturi",
                                        "Diferență bază", "TVA GL", "TVA facturi", "Diferență TVA"}));
}

TEST_F(D300Test, ComparisonSplitsCompoundRowsAndJoinsBothSides) {
    // A period end in August selects the current form, which must match the current-column
    // mappings used below.
    header("2025-08-31");
    codes({{"RC", "A", "reverse charge", "5/5.1/20/20.1", ""},
           {"IC", "A", "intra", "5", ""},
           {"NEW", "L", "mapped off the form", "14.3", ""},
           {"INV", "L", "invoices only", "9", ""},
           {"NR", "L", "no row", "", ""}});
    tax("gl_entries", gl("607", "1000", "NULL", "2025-08-10"), "RC", "210");
    tax("gl_entries", gl("607", "100", "NULL", "2025-08-10"), "IC", "21");
    tax("gl_entries", gl("707", "NULL", "50", "2025-08-10"), "NEW", "5");
    tax("gl_entries", gl("707", "NULL", "10", "2025-08-10"), "NR", "2");
    auto s = invoice("sales_invoices", "380", "C", "300");
    tax("sales_invoices", s, "INV", "63");
    s = invoice("sales_invoices", "380", "C", "10");
    tax("sales_invoices", s, "NR", "2");
    auto p = invoice("purchase_invoices", "380", "D", "1000");
    tax("purchase_invoices", p, "RC", "210");

    const auto c = d::compare(*p_);
    EXPECT_TRUE(c.has_gl);
    EXPECT_TRUE(c.has_invoices);
    // Row 5 receives the 1000 of RC and the 100 of IC: a simple mapping and one part of a compound
    // mapping meet on the same form row.
    EXPECT_DOUBLE_EQ(amount(c.rows, "5", "Bază GL"), 1100.0);
    EXPECT_DOUBLE_EQ(amount(c.rows, "5", "TVA GL"), 231.0);
    EXPECT_EQ(text_of(c.rows, "5", "Coduri cu valori (GL)"), "IC, RC");
    EXPECT_EQ(text_of(c.rows, "5", "Coduri de taxă mapate pe rând"), "IC, RC");
    // The compound code's amount is not divided: the full 1000 and 210 are placed on each of its
    // four rows.
    for (const char* r : {"5.1", "20", "20.1"}) {
        EXPECT_DOUBLE_EQ(amount(c.rows, r, "Bază GL"), 1000.0) << r;
        EXPECT_DOUBLE_EQ(amount(c.rows, r, "TVA GL"), 210.0) << r;
        EXPECT_DOUBLE_EQ(amount(c.rows, r, "TVA facturi"), 210.0) << r;
        EXPECT_DOUBLE_EQ(amount(c.rows, r, "Diferență TVA"), 0.0) << r;
    }
    // Differences are ledger less invoices. Here 231 − 210 = 21, the tax of IC, which has no
    // invoice. Row 9 is the reverse case, 0 − 300 = −300.
    EXPECT_DOUBLE_EQ(amount(c.rows, "5", "Diferență TVA"), 21.0);
    EXPECT_DOUBLE_EQ(amount(c.rows, "9", "Diferență bază"), -300.0);
    EXPECT_EQ(text_of(c.rows, "9", "Coduri cu valori (GL)"), "");
    EXPECT_EQ(text_of(c.rows, "9", "Coduri cu valori (facturi)"), "INV");
    // A row the form lacks: the generic label, placed by its number.
    EXPECT_EQ(text_of(c.rows, "14.3", "Descriere rând"), "Rândul 14.3 din formularul D300");
    const auto rows = column(c.rows, "Rând D300");
    const auto at = std::find(rows.begin(), rows.end(), "14.3") - rows.begin();
    EXPECT_EQ(rows.at(at - 1), "14.2");
    EXPECT_EQ(rows.at(at + 1), "15");
    // The 54 rows of the form plus 14.3. Code NR has amounts but no row, so it adds nothing to
    // this frame and is seen only among the codes.
    EXPECT_EQ(c.rows.size(), 55u);

    // Codes: one row per row text and code, compound texts whole, the row-less code last.
    EXPECT_EQ(column(c.codes, "Rând D300"), (std::vector<std::string>{"5", "5/5.1/20/20.1", "9", "14.3", ""}));
    const Row& rc = row_of(c.codes, "5/5.1/20/20.1");
    EXPECT_EQ(rc.at(c.codes.index("Bază GL")).as_double(), 1000.0);
    EXPECT_EQ(rc.at(c.codes.index("Bază facturi")).as_double(), 1000.0);
    const Row& inv = row_of(c.codes, "9");
    EXPECT_EQ(inv.at(c.codes.index("Descriere")).to_string(), "invoices only");
    EXPECT_EQ(inv.at(c.codes.index("Bază GL")).as_double(), 0.0);
    EXPECT_EQ(inv.at(c.codes.index("Diferență bază")).as_double(), -300.0);
    EXPECT_EQ(inv.at(c.codes.index("Diferență TVA")).as_double(), -63.0);
    const Row& nr = c.codes.rows.back();
    EXPECT_EQ(nr.at(c.codes.index("Bază GL")).as_double(), 10.0);
    EXPECT_EQ(nr.at(c.codes.index("Bază facturi")).as_double(), 10.0);
}

TEST(D300Merge, FullOuterJoinOnKeysWithExactDifferences) {
    const auto table = [](std::vector<Row> rows) {
        Frame f;
        f.columns = {"Rând D300", "Cod taxă", "Descriere", "Bază", "TVA", "Linii"};
        f.types = {ValueType::Text, ValueType::Text, ValueType::Text, ValueType::Double, ValueType::Double,
                   ValueType::Int};
        f.rows = std::move(rows);
        return f;
    };
    // As doubles, 0.1 + 0.2 is slightly more than 0.3. The pair checks that a difference is taken
    // on decimal values and does not leave a tiny remainder in the sheet.
    const Frame gl = table({{Value("10"), Value("B"), Value("gl"), Value(0.1 + 0.2), Value(1.0), Value(std::int64_t(1))},
                            {Value("9"), Value("A"), Value(), Value(5.0), Value(1.0), Value(std::int64_t(1))}});
    const Frame inv = table({{Value("10"), Value("B"), Value("inv"), Value(0.3), Value(0.995), Value(std::int64_t(1))},
                             {Value("9"), Value("A"), Value("inv A"), Value(1.0), Value(1.0), Value(std::int64_t(1))},
                             {Value("10"), Value("A"), Value("only inv"), Value(2.0), Value(1.0), Value(std::int64_t(1))}});
    // Both key columns count: (10, A) and (10, B) stay apart, and (10, A), found only on the
    // invoices, is kept with zeros for the ledger. The line counts of the inputs are not carried
    // over.
    const Frame m = d::_merge(gl, inv, {"Rând D300", "Cod taxă"});
    EXPECT_EQ(m.columns, (std::vector<std::string>{"Rând D300", "Cod taxă", "Descriere", "Bază GL", "Bază facturi",
                                                   "Diferență bază", "TVA GL", "TVA facturi", "Diferență TVA"}));
    EXPECT_EQ(column(m, "Rând D300"), (std::vector<std::string>{"9", "10", "10"}));
    EXPECT_EQ(column(m, "Cod taxă"), (std::vector<std::string>{"A", "A", "B"}));
    // The ledger's description is preferred and the invoices' one fills in where the ledger has
    // none, so the first row reads "inv A" while the last keeps "gl".
    EXPECT_EQ(column(m, "Descriere"), (std::vector<std::string>{"inv A", "only inv", "gl"}));
    EXPECT_EQ(m.rows[2][5].as_double(), 0.0);    // 0.1 + 0.2 − 0.3
    // In binary, 1.0 − 0.995 is a little more than 0.005 and would round to 0.01, so this result
    // depends on exact decimal subtraction.
    EXPECT_EQ(m.rows[2][8].as_double(), 0.0);    // 1 − 0.995 = 0.005: half to even
    EXPECT_EQ(m.rows[1][3].as_double(), 0.0);    // missing on the ledger
    EXPECT_EQ(m.rows[1][5].as_double(), -2.0);
}

// ---------------------------------------------------------------- form views

TEST_F(D300Test, AnafFormOnTheMapping) {
    // An end date in July selects the old form, so the 45-row list, the 19% wording and the old
    // mapping column are expected throughout this test.
    header("2025-07-31");
    codes({{"RC", "A", "reverse charge", "5/5.1/20/20.1", "5/5.1/20/20.1"},
           {"L9", "L", "s", "9.1", "9"},
           {"OLDNEW", "L", "s", "10.1", ""},
           {"SUB", "L", "s", "3/3.1", "3/3.1"}});
    // The form is complete before there is any data: its rows, labels and mapped codes are present
    // and only the amounts are zero. has_data is what tells an empty project from a real zero.
    const auto empty = d::anaf_form(*p_);
    EXPECT_FALSE(empty.has_data);
    EXPECT_EQ(empty.rows.size(), 45u);
    EXPECT_EQ(empty.collected, 0.0);
    EXPECT_EQ(empty.balance, 0.0);
    EXPECT_EQ(text_of(empty.rows, "5", d::CODES_MAPPED), "RC");
    EXPECT_EQ(text_of(empty.rows, "9", d::CODES_MAPPED), "L9");
    EXPECT_EQ(text_of(empty.rows, "9", "Descriere rând"),
              "Livrări de bunuri și prestări de servicii taxabile cu cota 19%");
    EXPECT_FALSE(has_row(empty.rows, "10.1"));  // new-form row on the old form

    // Two separate ledger lines with equal blocks, so both count and the rows show 2000 and 420.
    // They are not duplicates, since repeats are recognised only within one line.
    tax("gl_entries", gl("607", "1000", "NULL", "2025-07-10"), "RC", "210");
    tax("gl_entries", gl("607", "1000", "NULL", "2025-07-10"), "RC", "210");
    tax("gl_entries", gl("707", "NULL", "100.004", "2025-07-10"), "L9", "19.005");  // cast to 2 places on insert
    tax("gl_entries", gl("707", "NULL", "50", "2025-07-10"), "SUB", "0");
    const auto one = gl("707", "NULL", "10", "2025-07-10");
    tax("gl_entries", one, "L9", "1");
    tax("gl_entries", one, "L9", "1");
    const auto f = d::anaf_form(*p_);
    EXPECT_TRUE(f.has_data);
    // Only the second block on line `one` is a repeat. It is left out of the sums, so that line
    // adds 1 of tax and not 2.
    EXPECT_EQ(f.duplicates, 1);
    for (const char* r : {"5", "5.1", "20", "20.1"}) {
        EXPECT_DOUBLE_EQ(amount(f.rows, r, "Bază"), 2000.0) << r;
        EXPECT_DOUBLE_EQ(amount(f.rows, r, "TVA"), 420.0) << r;
        EXPECT_EQ(amount(f.rows, r, "Linii"), 2) << r;
        EXPECT_EQ(text_of(f.rows, r, d::CODES_USED), "RC") << r;
    }
    EXPECT_EQ(text_of(f.rows, "5", "Parte"), d::COLLECTED);
    EXPECT_EQ(text_of(f.rows, "20", "Parte"), d::DEDUCTIBLE);
    EXPECT_DOUBLE_EQ(amount(f.rows, "3.1", "Bază"), 50.0);
    // Row 9 on the old form, 5 and 20 once each; 5.1, 20.1 and 3.1 are "of which" rows.
    EXPECT_DOUBLE_EQ(f.collected, 420.0 + 20.01 + 0.0);
    EXPECT_DOUBLE_EQ(f.deductible, 420.0);
    EXPECT_DOUBLE_EQ(f.balance, 20.01);
    EXPECT_EQ(f.rows.columns, (std::vector<std::string>{"Rând D300", "Descriere rând", "Parte", "Bază", "TVA", "Linii",
                                                        "Coduri cu valori în fișier",
                                                        "Coduri de taxă mapate pe rând"}));
    // One line per code used: RC, L9 and SUB. OLDNEW is mapped but has no amounts, so it is not
    // among them.
    EXPECT_EQ(f.codes.size(), 3u);
}

TEST(D300AllRows, ExtraColumnsRoundingAndFoundRowsOffTheList) {
    Frame found;
    found.columns = {"Rând D300", "Bază", "TVA", "Linii", std::string(d::CODES_USED)};
    found.types = {ValueType::Text, ValueType::Double, ValueType::Double, ValueType::Int, ValueType::Text};
    found.rows = {{Value("14.3"), Value(1.125), Value(0.335), Value(std::int64_t(2)), Value("X")},
                  {Value("2"), Value(1.0), Value(1.0), Value(std::int64_t(1)), Value("")},
                  {Value("2"), Value(3.0), Value(3.0), Value(std::int64_t(1)), Value("Y")}};
    // The row list is passed unsorted on purpose, and 14.3 is in the data but not in the list. The
    // result must come out in form order with 14.3 added, not dropped, so that no amount
    // disappears from the form.
    const Frame f = d::_all_rows(found, {"15", "2", "1"}, {{"1", {"C1", "C2"}}}, false,
                                 {{"Secțiunea SAF-T", {{"1", "S1"}}}, {"Maparea", {{"2", "M2"}}}});
    EXPECT_EQ(column(f, "Rând D300"), (std::vector<std::string>{"1", "2", "14.3", "15"}));
    EXPECT_EQ(f.columns[6], "Secțiunea SAF-T");
    EXPECT_EQ(f.columns[7], "Maparea");
    EXPECT_EQ(text_of(f, "1", "Secțiunea SAF-T"), "S1");
    EXPECT_EQ(text_of(f, "2", "Secțiunea SAF-T"), "");
    EXPECT_EQ(text_of(f, "1", d::CODES_MAPPED), "C1, C2");
    EXPECT_DOUBLE_EQ(amount(f, "2", "Bază"), 3.0);  // the later row wins
    EXPECT_EQ(text_of(f, "2", d::CODES_USED), "Y");
    // Halves go to the even digit: 1.125 becomes 1.12, while 0.335 becomes 0.34.
    EXPECT_DOUBLE_EQ(amount(f, "14.3", "Bază"), 1.12);
    EXPECT_DOUBLE_EQ(amount(f, "14.3", "TVA"), 0.34);
    EXPECT_EQ(text_of(f, "14.3", "Descriere rând"), "Rândul 14.3 din formularul D300");
    // Collected is 3.00 from row 2 plus the rounded 0.34 from row 14.3, so totals are built from
    // the displayed values. A decimal part in the number does not by itself keep a row out of the
    // total.
    const auto [collected, deductible] = d::_totals(f);
    EXPECT_DOUBLE_EQ(collected, 3.34);
    EXPECT_EQ(deductible, 0.0);
    // A frame with no columns at all must give zero totals and not fail when the columns are
    // looked up.
    EXPECT_EQ(d::_totals(Frame{}), (std::pair<double, double>{0.0, 0.0}));
}

// ---------------------------------------------------------------- invoice-only form

TEST_F(D300Test, InvoiceFormWithoutInvoices) {
    // With the nomenclature emptied, the mapped codes asserted below can come only from the fixed
    // invoice mapping.
    codes({});  // the invoice form never reads the nomenclature
    const auto f = d::invoice_form(*p_);
    EXPECT_FALSE(f.has_data);
    EXPECT_TRUE(f.unmapped.empty());
    EXPECT_EQ(f.unmapped.columns, (std::vector<std::string>{"Secțiunea SAF-T", "Cod taxă", "Bază", "TVA", "Linii"}));
    ASSERT_EQ(f.rows.size(), 49u);
    EXPECT_EQ(f.rows.columns,
              (std::vector<std::string>{"Rând D300", "Descriere rând", "Parte", "Bază", "TVA", "Linii", "Secțiunea SAF-T",
                                        "Maparea", "Coduri cu valori în fișier", "Coduri de taxă mapate pe rând"}));
    EXPECT_EQ(f.collected, 0.0);
    EXPECT_EQ(text_of(f.rows, "3", d::CODES_MAPPED), "310303, 310304, 310305, 310306, 310307");
    EXPECT_EQ(text_of(f.rows, "3", "Secțiunea SAF-T"), "Facturi emise");
    EXPECT_EQ(text_of(f.rows, "11", d::CODES_MAPPED), "");
    EXPECT_EQ(text_of(f.rows, "9", "Descriere rând"), d::row_label("9"));
    // A mirror row repeats the codes of its source row but belongs to the received invoices. A
    // change to the codes of the source must reach its mirror too, or the collected and deductible
    // sides of a reverse charge would drift apart.
    for (const auto& [mirror, source] : d::INVOICE_MIRROR) {
        EXPECT_EQ(text_of(f.rows, std::string(mirror), d::CODES_MAPPED), text_of(f.rows, std::string(source), d::CODES_MAPPED));
        EXPECT_EQ(text_of(f.rows, std::string(mirror), "Maparea"), "ca rd. " + std::string(source) + " (adăugat)");
        EXPECT_EQ(text_of(f.rows, std::string(mirror), "Secțiunea SAF-T"), "Facturi primite");
    }
}

TEST_F(D300Test, InvoiceFormOnTheFixedMapping) {
    // Puts one tax block on a new sales invoice. The block has no base, so the invoice amount
    // serves as the base and the indicator sets the sign.
    const auto sale = [&](const char* type, const char* dc, const char* amount, const char* code, const char* vat) {
        tax("sales_invoices", invoice("sales_invoices", type, dc, amount), code, vat);
    };
    const auto buy = [&](const char* type, const char* dc, const char* amount, const char* code, const char* vat) {
        tax("purchase_invoices", invoice("purchase_invoices", type, dc, amount), code, vat);
    };
    sale("380", "C", "1000", "310309", "190");
    sale("381", "D", "100", "310309", "19");
    sale(" 389 ", "C", "10", "310309", "1.9");
    sale("384", "C", "5000", "310309", "950");  // other type: ignored
    sale("", "C", "5000", "310309", "950");     // no type: ignored
    buy("384", "D", "5000", "999999", "1");     // ignored, also as unmapped
    buy("380", "D", "2000", "300201", "420");
    buy("380", "D", "300", "300903", "15");
    buy("380", "D", "700", "310301", "0");      // a code of the issued side on a received invoice
    buy("380", "D", "40", "123456", "4");       // no row names it
    invoice("sales_invoices", "380", "C", "77");  // no tax block

    const auto f = d::invoice_form(*p_);
    EXPECT_TRUE(f.has_data);
    // 1000 − 100 + 10 = 910, and 190 − 19 + 1.9 = 172.9. Type " 389 " counts despite its spaces,
    // while type 384 and a missing type are left out, which leaves three lines.
    EXPECT_DOUBLE_EQ(amount(f.rows, "9.1", "Bază"), 910.0);
    EXPECT_DOUBLE_EQ(amount(f.rows, "9.1", "TVA"), 172.9);
    EXPECT_EQ(amount(f.rows, "9.1", "Linii"), 3);
    EXPECT_EQ(text_of(f.rows, "9.1", d::CODES_USED), "310309");
    // One received invoice with code 300201 fills four rows, the collected pair and its deductible
    // mirrors, with the same 420.
    for (const char* r : {"5", "5.1", "20", "20.1"}) EXPECT_DOUBLE_EQ(amount(f.rows, r, "TVA"), 420.0) << r;
    for (const char* r : {"12.5", "27", "27.5"}) EXPECT_DOUBLE_EQ(amount(f.rows, r, "TVA"), 15.0) << r;
    // The section matters as well as the code: 310301 stands on a row for issued invoices, so on a
    // received invoice it adds nothing to row 1.
    EXPECT_DOUBLE_EQ(amount(f.rows, "1", "Bază"), 0.0);
    EXPECT_DOUBLE_EQ(amount(f.rows, "11", "Bază"), 0.0);
    // Collected: 9.1, 5, 12.5; deductible: 20 and 27.5 (27 is an "of which" row).
    EXPECT_DOUBLE_EQ(f.collected, 172.9 + 420.0 + 15.0);
    EXPECT_DOUBLE_EQ(f.deductible, 420.0 + 15.0);
    EXPECT_DOUBLE_EQ(f.balance, 172.9);
    // Only 123456 is reported. The issued-side code on a received invoice is not, because the
    // fixed mapping does know that code, and 999999 is skipped earlier because of its invoice
    // type.
    ASSERT_EQ(f.unmapped.size(), 1u);
    EXPECT_EQ(f.unmapped.at(0, "Secțiunea SAF-T").to_string(), "Facturi primite");
    EXPECT_EQ(f.unmapped.at(0, "Cod taxă").to_string(), "123456");
    EXPECT_DOUBLE_EQ(f.unmapped.at(0, "Bază").as_double(), 40.0);
    EXPECT_EQ(f.unmapped.at(0, "Linii").as_int(), 1);
}

TEST_F(D300Test, InvoiceFormHasDataWhenEveryGroupIsUnmapped) {
    tax("sales_invoices", invoice("sales_invoices", "380", "C", "40"), "123456", "4");
    const auto f = d::invoice_form(*p_);
    // has_data depends on whether invoice groups were found, not on whether a row received an
    // amount. Otherwise a file with only unmapped codes would be presented as empty.
    EXPECT_TRUE(f.has_data);
    EXPECT_EQ(f.collected, 0.0);
    EXPECT_EQ(f.unmapped.size(), 1u);
}

// ---------------------------------------------------------------- check against the VAT accounts

TEST_F(D300Test, AccountsWithoutVatLines) {
    // The form is filled by hand and passed in, so the check has to use these figures instead of
    // computing its own.
    d::D300Form form;
    form.collected = 10.5;
    form.deductible = 4.0;
    form.balance = 6.5;
    const auto a = d::by_accounts(*p_, &form);
    // The five accounts are a fixed list in a fixed order, so they are shown with zeros even when
    // the ledger has no line on them.
    EXPECT_EQ(column(a.accounts, "Cont"), (std::vector<std::string>{"4426", "4427", "4428", "4423", "4424"}));
    EXPECT_EQ(column(a.accounts, "Denumire"), (std::vector<std::string>{"TVA deductibilă", "TVA colectată",
                                                                        "TVA neexigibilă", "TVA de plată",
                                                                        "TVA de recuperat"}));
    for (const auto& r : a.accounts.rows)
        for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(r[i].as_double(), 0.0);
    EXPECT_EQ(a.collected, 0.0);
    EXPECT_EQ(column(a.check, "Indicator"),
              (std::vector<std::string>{"TVA colectată", "TVA deductibilă", "De plată (+) / de recuperat (−)"}));
    // The difference is accounts less form, so 0 − 10.5 = −10.5: a negative value means the form
    // shows more than the accounts do.
    EXPECT_EQ(column(a.check, "Diferență"), (std::vector<std::string>{"-10.5", "-4", "-6.5"}));
    EXPECT_EQ(column(a.check, "Din maparea ANAF"), (std::vector<std::string>{"10.5", "4", "6.5"}));
    EXPECT_EQ(a.check.at(0, "Cum se calculează").to_string(),
              "4427: rulaj creditor − rulaj debitor, fără nota de regularizare");
    // Without detail lines the frame lacks the "Parte" column that it has in
    // DetailByRowCodeAndAccount, so look columns up by name and not by position.
    EXPECT_EQ(a.detail.columns, (std::vector<std::string>{"Rând D300", "Cod taxă", "Cont", "Denumire cont", "Bază",
                                                          "TVA", "Linii"}));
}

TEST_F(D300Test, AccountTurnoversSetTheClosingEntryApart) {
    // The monthly closing entry: only 442x lines.
    gl("4427", "1000", "NULL", "2025-03-31", "C1");
    gl("4426", "NULL", "800", "2025-03-31", "C1");
    gl("4423", "NULL", "200", "2025-03-31", "C1");
    // A sale: 4427 beside 4111 is turnover.
    gl("4111", "1190", "NULL", "2025-03-05", "S1");
    // Sub-accounts are recognised by their first four digits, with or without a dot: 190 on
    // 4427.01 and 10 on 44271 give the 200 expected for 4427.
    gl("4427.01", "NULL", "190", "2025-03-05", "S1");
    gl("44271", "NULL", "10", "2025-03-05", "S1");
    gl("4421", "NULL", "5", "2025-03-05", "S1");  // summed by the query, shown nowhere
    // 4426 beside a line without account: a closing entry too.
    gl("4426", "30", "NULL", "2025-03-06", "X1");
    gl("", "NULL", "30", "2025-03-06", "X1");
    // No transaction id: nowhere.
    gl("4426", "999", "NULL", "2025-03-06", "");
    // One id in two journals: judged together (the 401 line makes it no closing entry).
    insert("gl_entries", {{"JournalID", "'J1'"}, {"TransactionID", "'P1'"}, {"AccountID", "'4426'"}, {"DebitAmount", "95"}});
    insert("gl_entries", {{"JournalID", "'J2'"}, {"TransactionID", "'P1'"}, {"AccountID", "'401'"}, {"CreditAmount", "95"}});

    d::D300Form form;
    form.collected = 200.0;
    const auto a = d::by_accounts(*p_, &form);
    EXPECT_EQ(amount(a.accounts, "4427", "Rulaj creditor", "Cont"), 200.0);
    EXPECT_EQ(amount(a.accounts, "4427", "Rulaj debitor", "Cont"), 0.0);
    EXPECT_EQ(amount(a.accounts, "4427", "Regularizare lunară D", "Cont"), 1000.0);
    EXPECT_EQ(amount(a.accounts, "4426", "Regularizare lunară C", "Cont"), 800.0);
    EXPECT_EQ(amount(a.accounts, "4426", "Regularizare lunară D", "Cont"), 30.0);
    EXPECT_EQ(amount(a.accounts, "4426", "Rulaj debitor", "Cont"), 95.0);
    EXPECT_EQ(amount(a.accounts, "4423", "Regularizare lunară C", "Cont"), 200.0);
    EXPECT_EQ(a.accounts.size(), 5u);
    EXPECT_DOUBLE_EQ(a.collected, 200.0);
    // Collected is the credit less the debit turnover of 4427, 200 − 0, and deductible comes from
    // the 95 on 4426. The closing amounts of 1000, 800 and 30 enter neither figure, and the
    // balance is 105.
    EXPECT_DOUBLE_EQ(a.deductible, 95.0);
    EXPECT_DOUBLE_EQ(a.balance, 105.0);
    EXPECT_EQ(a.check.at(0, "Diferență").as_double(), 0.0);
    EXPECT_EQ(a.check.at(2, "Din conturi").as_double(), 105.0);
}

TEST_F(D300Test, DetailByRowCodeAndAccount) {
    codes({{"RC", "A", "reverse charge", "5/5.1/20/20.1", ""}, {"L9", "L", "s", "9", ""}});
    // Account 607 is listed twice with different names. The detail must pick one name and not join
    // both, or the base would double from 1500 to 3000.
    insert("gl_accounts", {{"AccountID", "'607'"}, {"AccountDescription", "'Mărfuri'"}});
    insert("gl_accounts", {{"AccountID", "'607'"}, {"AccountDescription", "'Cheltuieli'"}});
    tax("gl_entries", gl("607", "1000", "NULL", "2025-08-10"), "RC", "210");
    tax("gl_entries", gl("607", "500", "NULL", "2025-08-10"), "RC", "105");
    tax("gl_entries", gl("708", "NULL", "100", "2025-08-10"), "L9", "21");
    tax("gl_entries", gl("4426", "210", "NULL", "2025-08-10"), "RC", "210");  // a VAT account: not listed
    const auto a = d::by_accounts(*p_);  // computes the form itself
    EXPECT_EQ(a.detail.columns, (std::vector<std::string>{"Rând D300", "Parte", "Cod taxă", "Cont", "Denumire cont",
                                                          "Bază", "TVA", "Linii"}));
    ASSERT_EQ(a.detail.size(), 2u);
    EXPECT_EQ(column(a.detail, "Rând D300"), (std::vector<std::string>{"5/5.1/20/20.1", "9"}));
    // A compound row belongs to both sides, so its side text names both.
    EXPECT_EQ(text_of(a.detail, "5/5.1/20/20.1", "Parte"), "TVA colectată + TVA deductibilă");
    EXPECT_EQ(text_of(a.detail, "5/5.1/20/20.1", "Denumire cont"), "Cheltuieli");
    EXPECT_DOUBLE_EQ(amount(a.detail, "5/5.1/20/20.1", "Bază"), 1500.0);
    EXPECT_EQ(amount(a.detail, "5/5.1/20/20.1", "Linii"), 2);
    EXPECT_EQ(text_of(a.detail, "9", "Parte"), "TVA colectată");
    // Account 708 is missing from the account list. Its line stays, with a NULL name, so an
    // incomplete chart of accounts does not remove amounts.
    EXPECT_TRUE(row_of(a.detail, "9").at(a.detail.index("Denumire cont")).is_null());
    // The form was computed on the project: 315 collected on row 5 plus 21 on row 9.
    EXPECT_DOUBLE_EQ(a.check.at(0, "Din maparea ANAF").as_double(), 336.0);
    EXPECT_DOUBLE_EQ(a.check.at(1, "Din maparea ANAF").as_double(), 315.0);
}

// ---------------------------------------------------------------- the work one sheet shares

namespace {

// Rows as texts in a stable order: groups the database returns in any order compare alike.
std::vector<std::string> sorted_rows(const Frame& f) {
    std::vector<std::string> out;
    for (const auto& r : f.rows) {
        std::string line;
        // The value type is written next to the text, so an integer 1 and a decimal 1 do not
        // match, and NULL is told apart from an empty text.
        for (const auto& v : r) line += (v.is_null() ? "NULL" : v.to_string() + ":" + std::to_string(int(v.type()))) + "|";
        out.push_back(std::move(line));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Compares two frames in two passes: first the content, regardless of order, then the form order,
// position by position. Lines that share a row key may swap places between two runs without
// failing the test.
void expect_same(const Frame& a, const Frame& b, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a.columns, b.columns);
    EXPECT_EQ(a.types, b.types);
    EXPECT_EQ(sorted_rows(a), sorted_rows(b));
    // The checks above do not stop the test, so the sizes are compared again here; otherwise the
    // loop could read past the end of the shorter frame.
    if (!a.columns.empty() && a.columns[0] == "Rând D300" && a.size() == b.size()) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(d::_row_key(a.rows[i][0].to_string()), d::_row_key(b.rows[i][0].to_string())) << i;
        }
    }
}

void expect_same(const d::D300Simulation& a, const d::D300Simulation& b, const std::string& what) {
    EXPECT_EQ(a.source, b.source) << what;
    expect_same(a.rows, b.rows, what + " rows");
    expect_same(a.codes, b.codes, what + " codes");
    expect_same(a.unmapped, b.unmapped, what + " unmapped");
    // The totals are compared exactly and not within a tolerance: the shared route must give the
    // very same numbers as the plain one.
    EXPECT_EQ(a.collected, b.collected) << what;
    EXPECT_EQ(a.deductible, b.deductible) << what;
    EXPECT_EQ(a.balance, b.balance) << what;
}

void expect_same(const d::D300Form& a, const d::D300Form& b, const std::string& what) {
    expect_same(a.rows, b.rows, what + " rows");
    expect_same(a.unmapped, b.unmapped, what + " unmapped");
    expect_same(a.codes, b.codes, what + " codes");
    EXPECT_EQ(a.collected, b.collected) << what;
    EXPECT_EQ(a.deductible, b.deductible) << what;
    EXPECT_EQ(a.balance, b.balance) << what;
    EXPECT_EQ(a.has_data, b.has_data) << what;
    EXPECT_EQ(a.duplicates, b.duplicates) << what;
}

}  // namespace

class D300Shared : public D300Test {
protected:
    // Repeated and differing blocks on ledger and invoice lines, compound and unmapped rows, both
    // form columns, reversals, lines without a block or an account, VAT accounts and a closing entry.
    void fill() {
        header("2025-08-31");
        codes({{"310309", "L", "livrări", "9.1", "9"},
               {"301101", "A", "achiziții", "24.1", "24"},
               {"300201", "A", "intracomunitare", "5/5.1/20/20.1", "5/5.1/20/20.1"},
               {"NM", "L", "fără rând", "", ""},
               {"000000", "L", "scutit", "", ""}});
        insert("gl_accounts", {{"AccountID", "'607'"}, {"AccountDescription", "'Mărfuri'"}});
        insert("gl_accounts", {{"AccountID", "'607'"}, {"AccountDescription", "'Cheltuieli'"}});
        insert("gl_accounts", {{"AccountID", "'708'"}, {"AccountDescription", "'Venituri'"}});
        // A supply code on a debit line dated the day before the change: its tax counts as
        // negative and lands on old row 9, while the 1 August line below goes to row 9.1.
        const auto one = gl("4111", "119", "NULL", "2025-07-31");
        tax("gl_entries", one, "310309", "19");
        tax("gl_entries", one, "310309", "19");                            // repeated
        tax("gl_entries", one, "310309", "19", "'300'", "NULL", "9");      // differs in the rate
        tax("gl_entries", gl("708", "NULL", "100", "2025-08-01"), "310309", "21");
        const auto goods = gl("607", "1000", "NULL", "2025-08-10", "T2");
        tax("gl_entries", goods, "300201", "210");
        tax("gl_entries", goods, "300201", "210");                         // repeated
        tax("gl_entries", gl("607", "500", "NULL", "2025-08-10", "T2"), "301101", "95");
        tax("gl_entries", gl("", "50", "NULL", "2025-08-10"), "301101", "9.5");
        tax("gl_entries", gl("4426", "210", "NULL", "2025-08-10", "T2"), "300201", "210");
        tax("gl_entries", gl("708", "NULL", "-30", "2025-08-12"), "310309", "-5.7");
        gl("5121", "10", "NULL", "2025-08-12");                             // no block
        tax("gl_entries", gl("4111", "7", "NULL", "2025-08-12"), "000000", "0", "'000'");
        // One undated line with three kinds of block: a known code without a row, a code missing
        // from the nomenclature, and a code that reaches row 9 through the old column.
        const auto odd = gl("708", "NULL", "20", "");
        tax("gl_entries", odd, "NM", "5");
        tax("gl_entries", odd, "999999", "3");
        tax("gl_entries", odd, "310309", "1.9");
        gl("4427", "NULL", "40", "2025-08-12", "S9");
        gl("4111", "40", "NULL", "2025-08-12", "S9");
        // Together with the two lines below, a closing entry made only of 442x accounts, while S9
        // above pairs 4427 with 4111 and so counts as turnover.
        gl("4427", "40", "NULL", "2025-08-31", "C9");
        gl("4426", "NULL", "30", "2025-08-31", "C9");
        gl("4423", "NULL", "10", "2025-08-31", "C9");

        const auto sale = invoice("sales_invoices", "380", "C", "100");
        tax("sales_invoices", sale, "310309", "19");
        tax("sales_invoices", sale, "310309", "19");                       // repeated
        tax("sales_invoices", sale, "310309", "19", "'300'", "NULL", "9");
        tax("sales_invoices", invoice("sales_invoices", " 381 ", "D", "30"), "310309", "5.7");
        // An invoice type that the invoice form ignores but that simulate() does not filter out,
        // so the two routes differ on this data.
        tax("sales_invoices", invoice("sales_invoices", "999", "C", "10"), "310309", "1");
        invoice("sales_invoices", "380", "C", "5");                        // no block
        tax("sales_invoices", invoice("sales_invoices", "380", "C", "8", "2025-07-30"), "NM", "1");
        const auto buy = invoice("purchase_invoices", "380", "D", "1000");
        tax("purchase_invoices", buy, "300201", "210");
        tax("purchase_invoices", buy, "300201", "210");                    // repeated
        tax("purchase_invoices", invoice("purchase_invoices", "389", "C", "50"), "301101", "9.5", "'300'", "40");
        tax("purchase_invoices", invoice("purchase_invoices", "380", "D", "12"), "999999", "2");
    }
};

TEST_F(D300Shared, UniqueTaxGivesTheRowsOfTheWindow) {
    fill();
    EXPECT_THROW(d::UniqueTax(*p_).from("payments_tax"), std::invalid_argument);
    std::string name;
    {
        const d::UniqueTax tax(*p_);
        for (const char* view : {"gl_tax", "sales_invoices_tax", "purchase_invoices_tax"}) {
            SCOPED_TRACE(view);
            // For a view it could read, the object returns something other than the window query,
            // namely its own temporary table. Were the texts equal, the comparison below would
            // test the query against itself.
            EXPECT_NE(tax.from(view), d::unique_tax(view));
            // Neither query promises an order, so both are sorted by line and block number before
            // their rows are compared.
            const std::string order = " ORDER BY _row, _tax_row";
            EXPECT_EQ(rows("SELECT * FROM " + tax.from(view) + " u" + order),
                      rows("SELECT * FROM " + d::unique_tax(view) + " u" + order));
        }
        EXPECT_EQ(tax.duplicates(), 4);  // two on the ledger, one in each invoice register
        EXPECT_EQ(tax.duplicates(), d::duplicate_blocks(*p_));
        EXPECT_EQ(query("SELECT COUNT(*) FROM duckdb_tables() WHERE temporary AND starts_with(table_name, "
                        "'_unique_tax_')").rows[0][0].as_int(),
                  3);
    }
    // The tables go with the object.
    EXPECT_EQ(query("SELECT COUNT(*) FROM duckdb_tables() WHERE temporary AND starts_with(table_name, '_unique_tax_')")
                  .rows[0][0].as_int(),
              0);

    // A view that cannot be read keeps the window's text and counts nothing, as duplicate_blocks does.
    exec("DROP VIEW sales_invoices_tax");
    // The constructor must not throw when a view is missing. It keeps the window text for that
    // view, so the error comes only when a query reads it, as invoice_form does below.
    const d::UniqueTax without(*p_);
    EXPECT_EQ(without.from("sales_invoices_tax"), d::unique_tax("sales_invoices_tax"));
    // The four repeats less the one in the sales register, whose view is gone.
    EXPECT_EQ(without.duplicates(), 3);
    EXPECT_EQ(without.duplicates(), d::duplicate_blocks(*p_));
    EXPECT_THROW(d::invoice_form(*p_, without), velmora_saft::core::db::DbError);
}

TEST_F(D300Shared, SharedWorkGivesWhatThePlainOperationsGive) {
    fill();
    const d::UniqueTax tax(*p_);
    // Holds the grouped ledger once, so that the simulation and the account check below can both
    // use it without grouping again. It must be told which source to group, which is why "auto" is
    // refused.
    const d::SimulationGroups ledger(*p_, tax, "gl");
    EXPECT_THROW(d::SimulationGroups(*p_, tax, "auto"), std::invalid_argument);

    const d::D300Simulation gl = d::simulate(*p_, ledger);
    expect_same(gl, d::simulate(*p_, "gl"), "ledger from groups");
    EXPECT_FALSE(gl.rows.empty());
    EXPECT_FALSE(gl.unmapped.empty());
    const d::SimulationGroups invoice_groups(*p_, tax, "invoices");
    const d::D300Simulation inv = d::simulate(*p_, invoice_groups);
    expect_same(inv, d::simulate(*p_, "invoices"), "invoices from groups");
    EXPECT_FALSE(inv.rows.empty());
    // The account check reads ledger accounts, and groups built from invoices have none, so
    // passing them is refused instead of giving an empty detail.
    EXPECT_THROW(d::by_accounts(*p_, d::D300Form{}, invoice_groups), std::invalid_argument);
    for (const char* source : {"gl", "invoices", "auto", "other"})
        expect_same(d::simulate(*p_, source, tax), d::simulate(*p_, source), source);

    // This overload takes a finished simulation and the number of repeats, because the simulation
    // alone does not carry that number and the form has to show it.
    const d::D300Form form = d::anaf_form(*p_, gl, tax.duplicates());
    const d::D300Form plain_form = d::anaf_form(*p_);
    expect_same(form, plain_form, "anaf_form");
    EXPECT_EQ(form.duplicates, 4);
    EXPECT_NE(form.collected, 0.0);

    const d::D300Comparison c = d::compare(*p_, gl, inv), plain_c = d::compare(*p_);
    expect_same(c.gl, plain_c.gl, "compare gl");
    expect_same(c.invoices, plain_c.invoices, "compare invoices");
    expect_same(c.rows, plain_c.rows, "compare rows");
    expect_same(c.codes, plain_c.codes, "compare codes");
    EXPECT_EQ(c.has_gl, plain_c.has_gl);
    EXPECT_EQ(c.has_invoices, plain_c.has_invoices);

    const d::D300Form invoices = d::invoice_form(*p_, tax);
    expect_same(invoices, d::invoice_form(*p_), "invoice_form");
    EXPECT_FALSE(invoices.unmapped.empty());

    // Three ways to the same check: from ledger groups, from the unique blocks with a given form,
    // and from the unique blocks with no form, where it is computed. All must equal the plain
    // call.
    for (const auto& [what, a] :
         {std::pair{"groups", d::by_accounts(*p_, form, ledger)}, std::pair{"unique", d::by_accounts(*p_, &form, tax)},
          std::pair{"unique, own form", d::by_accounts(*p_, nullptr, tax)}}) {
        const d::D300AccountCheck b = d::by_accounts(*p_, &plain_form);
        expect_same(a.detail, b.detail, std::string(what) + " detail");
        expect_same(a.accounts, b.accounts, std::string(what) + " accounts");
        expect_same(a.check, b.check, std::string(what) + " check");
        EXPECT_EQ(a.collected, b.collected) << what;
        EXPECT_EQ(a.deductible, b.deductible) << what;
        EXPECT_EQ(a.balance, b.balance) << what;
        // The five are 310309 on 4111 and on 708 for row 9, 310309 on 708 for row 9.1, 300201 on
        // 607, and 301101 on 607. The VAT account, the line without an account and the code
        // without a row are not listed.
        EXPECT_EQ(a.detail.size(), 5u) << what;
    }
}

// ---------------------------------------------------------------- the example declaration

TEST(D300Example, LedgerAndInvoicesTellTheSameStory) {
    const auto dir = saft_test::fresh_dir("d300-example");
    velmora_saft::core::store::BuildOptions o;
    o.db_path = dir / "p.duckdb";
    auto built = velmora_saft::core::store::Project::build({std::filesystem::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml"}, o);
    auto p = built->worker();
    const auto c = d::compare(*p);
    ASSERT_TRUE(c.has_gl);
    ASSERT_TRUE(c.has_invoices);
    EXPECT_EQ(c.rows.size(), 45u);  // March 2025: the form before the change
    // Sales carry supply codes and purchases acquisition codes, as in a real declaration: the
    // ledger and the invoices agree row by row and code by code, signs and reversals included.
    int with_values = 0;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
        const auto row = c.rows.at(i, "Rând D300").to_string();
        EXPECT_DOUBLE_EQ(c.rows.at(i, "Bază GL").as_double(), c.rows.at(i, "Bază facturi").as_double()) << row;
        EXPECT_DOUBLE_EQ(c.rows.at(i, "TVA GL").as_double(), c.rows.at(i, "TVA facturi").as_double()) << row;
        EXPECT_GE(c.rows.at(i, "TVA GL").as_double(), 0.0) << row;
        EXPECT_EQ(c.rows.at(i, "Coduri cu valori (GL)"), c.rows.at(i, "Coduri cu valori (facturi)")) << row;
        with_values += c.rows.at(i, "TVA GL").as_double() != 0.0;
    }
    EXPECT_EQ(with_values, 4);
    EXPECT_EQ(c.codes.size(), 4u);

    // The VAT of the issued and of the received invoices, summed here straight from the registers:
    // an issued invoice counts with "C" and its reversal with "D", a received one the other way.
    const auto register_vat = [&](const char* table, const char* reversal) {
        // Adds up the blocks without removing repeats, so it agrees with the library only while
        // the example has none; the check on form.duplicates below confirms that. `reversal` is
        // the indicator that takes an amount away.
        return p->scalar(std::string("SELECT SUM(CASE WHEN i.DebitCreditIndicator = '") + reversal +
                         "' THEN -x.TaxAmount ELSE x.TaxAmount END) FROM " + table +
                         " i JOIN tax_info x ON x._ptable = '" + table +
                         "' AND x._parent = i._row WHERE x.TaxType = '300'")
            .as_double();
    };
    const double collected = register_vat("sales_invoices", "D");
    const double deductible = register_vat("purchase_invoices", "C");
    EXPECT_NEAR(collected, 1134.80, 1e-9);  // 66.50 at 19 % + 1 068.30 at 9 %
    EXPECT_NEAR(deductible, 32717.10, 1e-9);  // 31 521.00 at 19 % + 1 196.10 at 9 %

    const auto form = d::anaf_form(*p);
    EXPECT_EQ(form.duplicates, 0);
    const auto inv = d::invoice_form(*p);
    EXPECT_EQ(inv.rows.size(), 49u);
    const auto acc = d::by_accounts(*p, &form);
    // Five separate routes to the VAT of the period are held against the figures summed directly
    // from the registers, so an error in one route shows under its own name.
    for (const auto& [what, got_collected, got_deductible, got_balance] :
         {std::tuple{"ledger", c.gl.collected, c.gl.deductible, c.gl.balance},
          std::tuple{"invoices", c.invoices.collected, c.invoices.deductible, c.invoices.balance},
          std::tuple{"form", form.collected, form.deductible, form.balance},
          std::tuple{"invoice form", inv.collected, inv.deductible, inv.balance},
          std::tuple{"VAT accounts", acc.collected, acc.deductible, acc.balance}}) {
        EXPECT_NEAR(got_collected, collected, 1e-6) << what;
        EXPECT_NEAR(got_deductible, deductible, 1e-6) << what;
        EXPECT_NEAR(got_balance, collected - deductible, 1e-6) << what;
    }
    EXPECT_EQ(acc.accounts.size(), 5u);
    EXPECT_EQ(acc.detail.size(), 5u);  // row 24 on two accounts (materials and a fixed asset)
    // The worker is released before the project that made it, and both before the folder is
    // deleted, so that the database file is no longer open at that point.
    p.reset();
    built.reset();
    // With an error code remove_all does not throw, so a folder that cannot be deleted does not
    // fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
