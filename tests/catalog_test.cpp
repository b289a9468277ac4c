/*
 * Holds the rule catalogue to its word on three levels: shared SQL fragments as exact text, the
 * finished rule list as a structure, and the query builders by the rows they return. The builder
 * tests insert a few rows with hand-picked _row, _file and _line values, wrap the built query in
 * an outer SELECT and compare the result as text. Tax and analysis blocks reach their parent
 * through _ptable and _parent, so those numbers must agree between inserts. The last tests send
 * whole rules through run_rules and read the findings table and _issues that it leaves behind.
 */
#include <gtest/gtest.h>

#include <set>

#include "rules_fixture.h"
#include "velmora_saft/rules/catalog.h"

namespace C = velmora_saft::rules::catalog;
namespace E = velmora_saft::rules::engine;
using saft_test::ProjectTest;
using Rows = std::vector<std::vector<std::string>>;

// ---------------------------------------------------------------- constants

TEST(CatalogConstants, SharedFragmentsAreWordForWord) {
    // Fragments are compared letter by letter, so even a harmless change of spacing fails here.
    // The trailing % takes in analytic accounts such as 44281.
    EXPECT_EQ(C::VAT_ACC, "(AccountID LIKE '4426%' OR AccountID LIKE '4427%' OR AccountID LIKE '4428%')");
    EXPECT_EQ(C::FIRST_HEADER, "_file IN (SELECT MIN(_file) FROM header GROUP BY SelectionStartDate)");
    // A value above 1 in size is read as a percentage, anything else as a fraction already.
    // Exactly 1 therefore means 100%, not 1%.
    EXPECT_EQ(C::pct("TaxPercentage"),
              "(CASE WHEN ABS(TaxPercentage) > 1 THEN TaxPercentage / 100.0 ELSE TaxPercentage END)");
    // The pattern is anchored at both ends, so 14.\d accepts 14.1 but not 14.10 or 140. A match in
    // either the present or the old column is enough.
    EXPECT_EQ(C::EXEMPT_SALES,
              R"(SELECT DISTINCT code FROM nomen_tax_codes WHERE kind = 'L' AND (regexp_matches(d300, '^(1|2|3|3/3\.1|3\.1|4|13|14|14\.\d|15)$') OR regexp_matches(d300_old, '^(1|2|3|3/3\.1|3\.1|4|13|14|14\.\d|15)$')))");
    // Here only the start is anchored and a dot or slash must follow: 12.1 and 5/5.1 match, a bare
    // 12 does not.
    EXPECT_EQ(C::REVERSE_CHARGE,
              R"(SELECT DISTINCT code FROM nomen_tax_codes WHERE kind = 'A' AND (regexp_matches(d300, '^(5|6|7|8|12)[./]') OR regexp_matches(d300_old, '^(5|6|7|8|12)[./]')))");
    EXPECT_EQ(C::EXEMPT_PURCH,
              R"(SELECT DISTINCT code FROM nomen_tax_codes WHERE kind = 'A' AND (regexp_matches(d300, '^(30|30\.1)$') OR regexp_matches(d300_old, '^(30|30\.1)$')))");
    // TaxBase is trusted only when it is not zero and differs from TaxAmount by more than 0.01.
    // With base 19, tax 19 and debit 100 the result is 100. A null TaxAmount makes the comparison
    // null, which also leads to the debit or credit amount.
    EXPECT_EQ(C::_gl_base,
              "(CASE WHEN COALESCE(TaxBase, 0) <> 0 AND ABS(TaxBase - TaxAmount) > 0.01 THEN TaxBase ELSE "
              "(CASE WHEN COALESCE(DebitAmount, 0) <> 0 THEN DebitAmount ELSE CreditAmount END) END)");
    EXPECT_EQ(C::I1, "ANAF I · comunicat 09.03.2023");
    EXPECT_EQ(C::I2, "ANAF II · comunicat 19.08.2024");
    // Filling is a single pass: the {a} brought in by b is not expanded again, both places of a
    // are filled, and the unknown {c} stays as written.
    EXPECT_EQ(C::fill("{a}-{b}-{a}-{c}", {{"a", "1"}, {"b", "{a}"}}), "1-{a}-1-{c}");
}

TEST(CatalogConstants, FieldsTable) {
    EXPECT_EQ(C::FIELDS.size(), 39u);
    EXPECT_EQ(C::FIELDS.at("ANAF-II.01"), (std::vector<std::string>{"TaxCode", "TaxAmount"}));
    EXPECT_EQ(C::FIELDS.at("VMR-N.02"), (std::vector<std::string>{"UM"}));
    // R.07 lists a display heading, not a source column, because the date comes from different
    // columns in different sections.
    EXPECT_EQ(C::FIELDS.at("VMR-R.07"), (std::vector<std::string>{"Data"}));
    // A rule may have no entry at all; the frame test below reads that as an empty list of fields.
    EXPECT_FALSE(C::FIELDS.count("ANAF-I.01"));
}

TEST(CatalogConstants, NomenclatureVersion) {
    const auto dir = saft_test::fresh_dir("catalog-nomen");
    struct Case {
        std::string json;
        std::string date, source;
    };
    // A version of ten characters is turned round into day, month and year; any other length is
    // kept as it is, as the single-digit month shows. Null, false, 0, an empty text and an empty
    // list all become empty, while another number is written out as text. A top level that is not
    // an object, or broken JSON, gives two empty strings and no exception.
    const Case cases[] = {
        {R"({"version": "2026-02-16", "source": "ANAF"})", "16.02.2026", "ANAF"},
        {R"({"version": "2026-2-16"})", "2026-2-16", ""},
        {R"({"source": "S"})", "", "S"},
        {R"({"version": "", "source": null})", "", ""},
        {R"({"version": 0, "source": false})", "", ""},
        {R"({"version": 20260216, "source": []})", "20260216", ""},
        {R"({"version": "2026-02-1ă"})", "1ă.02.2026", ""},  // ten characters, counted as characters
        {R"(["2026-02-16"])", "", ""},
        {R"({"version": )", "", ""},
    };
    // The same path is rewritten for each case, so the function must read the file anew every time
    // and keep nothing by path.
    for (const auto& c : cases) {
        saft_test::write_text(dir / "n.json", c.json);
        EXPECT_EQ(C::_nomen_version(dir / "n.json"), std::make_pair(c.date, c.source)) << c.json;
    }
    // A missing file is treated like an unreadable one: an empty pair, not an error.
    EXPECT_EQ(C::_nomen_version(dir / "missing.json"), std::make_pair(std::string(), std::string()));
    std::filesystem::remove_all(dir);
    // The delivered nomenclature.
    EXPECT_EQ(C::NOMEN_DATE.get(), "17.12.2026");
    EXPECT_FALSE(C::NOMEN_SOURCE->empty());
}

TEST(CatalogFrame, RulesCarryTheirFieldsInFamilyOrder) {
    const C::RuleList& rules = C::RULES;
    ASSERT_FALSE(rules.empty());
    std::set<std::string> ids;
    // Turns an id into the rank of its family. Ids with none of the named prefixes take the last
    // rank, so a new family added at the end passes without a change here.
    auto family = [](const std::string& id) {
        if (id.starts_with("XSD-") || id.starts_with("DUK-")) return 0;
        if (id.starts_with("ANAF-I.")) return 1;
        if (id.starts_with("ANAF-II.")) return 2;
        return 3;
    };
    int last = 0;
    for (const auto& r : rules) {
        EXPECT_TRUE(ids.insert(r.id).second) << "repeated " << r.id;
        // Ranks may repeat but not fall, which checks the order of the families without fixing the
        // order of rules within one.
        EXPECT_GE(family(r.id), last) << r.id;
        last = family(r.id);
        const auto f = C::FIELDS.find(r.id);
        EXPECT_EQ(r.fields, f == C::FIELDS.end() ? std::vector<std::string>{} : f->second) << r.id;
        EXPECT_EQ(r.is_anaf(), r.id.starts_with("ANAF")) << r.id;
        // The addresses are compared, not the contents: BY_ID must point into RULES itself.
        // Copying or growing the list after the index is built would leave these pointers astray.
        EXPECT_EQ(C::BY_ID->at(r.id), &r);
    }
    // Every rule was found by its id and no id repeats, so equal sizes mean the index has no
    // entries beyond the list.
    EXPECT_EQ(C::BY_ID->size(), rules.size());
    // build_rules itself sets no fields.
    for (const auto& r : C::build_rules()) EXPECT_TRUE(r.fields.empty()) << r.id;
}

// ---------------------------------------------------------------- builders on small projects

namespace {

class Builders : public ProjectTest {
protected:
    // _row is the file index plus one, so each file can have one header. An empty start is stored
    // as NULL. The extra texts are pasted straight after the last column and value, so each must
    // begin with a comma and hold the same number of items.
    void header(int file, const std::string& start, const std::string& basis = "A", const std::string& extra_cols = "",
                const std::string& extra_vals = "") {
        exec("INSERT INTO header (_row, _file, _line, Name, TaxAccountingBasis, SelectionStartDate" + extra_cols +
             ") VALUES (" + std::to_string(file + 1) + ", " + std::to_string(file) + ", 2, 'Firma " +
             std::to_string(file) + "', '" + basis + "', " + (start.empty() ? "NULL" : "DATE '" + start + "'") +
             extra_vals + ")");
    }
    // Sorted rows of a query, for order-free comparisons.
    Rows sorted(const std::string& sql) {
        // The order is that of text, column by column, so "10" comes before "2"; expected rows
        // have to be listed that way.
        Rows r = rows(sql);
        std::sort(r.begin(), r.end());
        return r;
    }
};

}  // namespace

TEST_F(Builders, PctReadsPercentagesAndFractions) {
    // 19.0 and 0.19 both give 0.19, and 1.0 stays 1. The test uses the absolute value, so -21
    // becomes -0.21 and is not taken for a fraction. Null fails the comparison and comes out as
    // null.
    EXPECT_EQ(rows("SELECT " + C::pct("x") + " FROM (VALUES (1, 19.0), (2, 0.19), (3, 1.0), (4, -21.0), (5, NULL)) "
                   "t(i, x) ORDER BY i"),
              (Rows{{"0.19"}, {"0.19"}, {"1"}, {"-0.21"}, {"NULL"}}));
}

TEST_F(Builders, FirstHeaderOfEachPeriod) {
    header(0, "2025-01-01");
    header(1, "2025-01-01");
    header(2, "2025-02-01");
    // File 1 repeats the period of file 0 and is dropped, since the lowest file index stands for
    // each start date.
    EXPECT_EQ(rows("SELECT _file FROM header WHERE " + std::string(C::FIRST_HEADER) + " ORDER BY _file"),
              (Rows{{"0"}, {"2"}}));
}

TEST_F(Builders, MissingGivesOneRowPerBlankField) {
    exec("INSERT INTO header (_row, _file, _line, Name, City, Country, SelectionStartDate) VALUES "
         "(1, 0, 2, 'Firma', '   ', NULL, DATE '2025-01-01'), (2, 1, 2, 'Modul', NULL, NULL, DATE '2025-01-01')");
    const std::string q = C::_missing("header", {"City", "Country"}, "Companie", "Name", C::FIRST_HEADER);
    // Spaces alone count as unfilled just like null, and each empty field gives its own row. The
    // second header is just as empty but shares the period of the first, so the filter keeps it
    // out.
    EXPECT_EQ(sorted("SELECT _table, _row, \"Companie\", \"Câmp necompletat\" FROM (" + q + ")"),
              (Rows{{"header", "1", "Firma", "City"}, {"header", "1", "Firma", "Country"}}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM (" + C::_missing("header", {"Name"}, "Companie", "Name") + ")"), (Rows{{"0"}}));
    EXPECT_EQ(E::sections_of(q), (std::vector<std::string>{"header"}));
}

TEST_F(Builders, CurrencyUnionComparesEveryAmountStructure) {
    // T1 is off by 0.01 and within tolerance, T2 by 0.02 and over it, with the currency in lower
    // case. T3 lacks a currency amount. T4 has the same amount in EUR as in RON, which concerns
    // the other mode. T5 has no currency and T6 is all zero, so neither is judged.
    exec("INSERT INTO gl_entries (_row, _file, _line, TransactionID, DebitAmount, DebitCurrencyCode, DebitCurrencyAmount, "
         "CreditAmount, CreditCurrencyCode, CreditCurrencyAmount) VALUES "
         "(1, 0, 10, 'T1', 100.00, 'RON', 100.01, NULL, NULL, NULL),"
         "(2, 0, 11, 'T2', 100.00, 'ron', 100.02, NULL, NULL, NULL),"
         "(3, 0, 12, 'T3', 100.00, 'RON', NULL, NULL, NULL, NULL),"
         "(4, 0, 13, 'T4', NULL, NULL, NULL, 50.00, 'EUR', 50.00),"
         "(5, 0, 14, 'T5', NULL, NULL, NULL, 50.00, NULL, 50.00),"
         "(6, 0, 15, 'T6', NULL, NULL, NULL, 0, 'EUR', 0)");
    exec("INSERT INTO payments (_row, _file, _line, PaymentRefNo, Amount) VALUES (1, 0, 30, 'P1', 10)");
    // The second block names a stock movement that is never inserted. The query must keep it all
    // the same, and it falls back to the raw table name and to the block's own code as reference.
    exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxCode, TaxAmount, TaxAmountCurrencyCode, "
         "TaxAmountCurrencyAmount) VALUES (1, 0, 20, 1, 'gl_entries', '301101', 19, 'RON', 19.05), "
         "(2, 0, 40, 1, 'stock_movements', 'S1', 5, 'RON', 6)");
    exec("INSERT INTO analysis (_row, _file, _line, _parent, _ptable, AnalysisType, AnalysisID, AnalysisAmount, "
         "AnalysisAmountCurrencyCode, AnalysisAmountCurrencyAmount) VALUES (1, 0, 31, 1, 'payments', 'CC', 'X', 10, 'RON', 11)");
    // The difference is the RON amount less the currency amount, 100.00 - 100.02 = -0.02. Blocks
    // are reported on their own row and line, while the reference is taken from the parent where
    // there is one.
    EXPECT_EQ(sorted("SELECT _table, _row, _line, \"_c_Amount (RON)\", \"Structură\", \"Referință\", \"Diferență\" FROM (" +
                     C::_currency_union("ron") + ")"),
              (Rows{{"analysis", "1", "31", "AnalysisAmount", "Analysis CC X pe plata", "P1", "-1.00"},
                    {"gl_entries", "2", "11", "DebitAmount", "Debit pe nota contabilă", "T2", "-0.02"},
                    {"tax_info", "1", "20", "TaxAmount", "TaxInformation 301101 pe nota contabilă", "T1", "-0.05"},
                    {"tax_info", "2", "40", "TaxAmount", "TaxInformation S1 pe stock_movements", "S1", "-1.00"}}));
    // This mode looks for the opposite: a foreign currency whose amount equals the RON amount,
    // which suggests that no exchange took place. Only T4 qualifies.
    EXPECT_EQ(sorted("SELECT _table, _row, \"_c_CurrencyAmount\", \"Monedă\", \"Structură\" FROM (" +
                     C::_currency_union("fx") + ")"),
              (Rows{{"gl_entries", "4", "CreditCurrencyAmount", "EUR", "Credit pe nota contabilă"}}));
}

TEST_F(Builders, InvoiceVatRecomputesOnTheRightBase) {
    exec("INSERT INTO sales_invoices (_row, _file, _line, InvoiceNo, LineNumber, Amount) VALUES "
         "(1, 0, 10, 'F1', '1', 100), (2, 0, 20, 'F2', '1', 19), (3, 0, 30, 'F3', '1', 100), (4, 0, 40, 'F4', '1', 100)");
    exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxPercentage, TaxBase, TaxAmount) VALUES "
         "(1, 0, 11, 1, 'sales_invoices', 19, 22, 22),"   // TaxBase repeats the VAT: the line amount is the base
         "(2, 0, 21, 2, 'sales_invoices', 19, NULL, 19),"  // the VAT line itself
         "(3, 0, 31, 3, 'sales_invoices', 19, NULL, 21),"  // exactly 2.00 off
         "(4, 0, 41, 4, 'sales_invoices', 19, NULL, 21.01)");
    // F1 is recomputed on 100, giving 19 against 22. F2 is left out because its line amount equals
    // the tax. F3 is off by exactly 2.00 and tolerated, F4 by 2.01 and reported. _row is the
    // invoice line, but _line is that of the tax block.
    EXPECT_EQ(sorted("SELECT _table, _row, _line, _tax_row, \"Factură\", \"Bază folosită\", \"TVA recalculat\" FROM (" +
                     C::_invoice_vat("sales_invoices") + ")"),
              (Rows{{"sales_invoices", "1", "11", "1", "F1", "100", "19"},
                    {"sales_invoices", "4", "41", "4", "F4", "100", "19"}}));
    EXPECT_EQ(E::sections_of(C::_invoice_vat("purchase_invoices")), (std::vector<std::string>{"purchase_invoices"}));
}

TEST_F(Builders, BalanceCheckAddsLeavesOutsideClassesEightAndNine) {
    const std::string q = C::_balance_check("Opening");
    EXPECT_EQ(rows(q), Rows{});  // empty chart
    exec("INSERT INTO gl_accounts (_row, _file, _line, AccountID, OpeningDebitBalance, OpeningCreditBalance) VALUES "
         "(1, 0, 1, '401', 0, 100), (2, 0, 2, '4011', NULL, 100), (3, 0, 3, '5121', 50, NULL), (4, 0, 4, '801', 1000, 0),"
         "(5, 0, 5, '9', 7, 0)");
    // 401 has an analytic, 4011, so only the analytic is added; counting both would give a credit
    // of 200. Accounts 801 and 9 belong to the excluded classes. The finding concerns the chart as
    // a whole, so it has no row or line.
    EXPECT_EQ(rows("SELECT _table, _row, _line, \"Total sold debitor\", \"Total sold creditor\", \"Diferență\" FROM (" + q + ")"),
              (Rows{{"gl_accounts", "NULL", "NULL", "50.00", "100.00", "-50.00"}}));
    exec("UPDATE gl_accounts SET OpeningDebitBalance = 100.5 WHERE AccountID = '5121'");
    EXPECT_EQ(rows(q), Rows{});  // 0.50 is within the tolerance
    // The null _row and _line must have a type of their own. A table made from the query takes its
    // column types from it, and an untyped NULL would not give BIGINT.
    exec("CREATE TABLE b AS " + C::_balance_check("Closing"));
    EXPECT_EQ(rows("SELECT data_type FROM information_schema.columns WHERE table_name = 'b' AND column_name IN "
                   "('_row', '_line')"),
              (Rows{{"BIGINT"}, {"BIGINT"}}));
}

TEST_F(Builders, PartnerBalanceAddsAnalyticsOfItsOwnPeriod) {
    header(0, "2025-01-01");
    header(1, "2025-02-01");
    exec("INSERT INTO customers (_row, _file, _line, CustomerID, Name, AccountID, OpeningDebitBalance, ClosingDebitBalance) VALUES "
         "(1, 0, 5, 'C1', 'Unu', '4111', 100, 300),"  // January: 100 + 150 + 50 = 300
         "(2, 0, 6, 'C2', 'Doi', NULL, 0, 50),"       // no account: no movement
         "(3, 1, 5, 'C1', 'Unu', '4111', 300, 300)");  // February: no movement of its own
    // Each 999 is a trap that would upset a balance if counted: an account outside 4111, a blank
    // partner, a partner whose own account is missing, and c1, which is not C1 because case
    // matters.
    exec("INSERT INTO gl_entries (_row, _file, _line, CustomerID, AccountID, DebitAmount, CreditAmount) VALUES "
         "(1, 0, 10, 'C1', '4111001', 150, NULL), (2, 0, 11, 'C1', '4111002', 50, NULL), (3, 0, 12, 'C1', '5121', 999, NULL),"
         "(4, 0, 13, ' ', '4111', 999, NULL), (5, 0, 14, 'C2', '4111', 999, NULL), (6, 0, 15, 'c1', '4111', 999, NULL)");
    // Only C2 is left, 0 computed against 50 declared. C1 balances in February just because
    // January's 200 is not carried into that period.
    EXPECT_EQ(sorted("SELECT _table, _row, \"Partener\", \"Cont\", \"Rulaj D\", \"Sold final declarat\", \"Diferență\" FROM (" +
                     C::_partner_balance("customers") + ")"),
              (Rows{{"customers", "2", "C2", "NULL", "0.00", "50.00", "-50.00"}}));
}

TEST_F(Builders, PartnerBalanceJoinsModuleFilesOfOnePeriod) {
    header(0, "2025-01-01");
    header(1, "2025-01-01");
    exec("INSERT INTO suppliers (_row, _file, _line, SupplierID, Name, AccountID, OpeningCreditBalance, ClosingCreditBalance) "
         "VALUES (1, 0, 5, 'S1', 'Furnizor', '401', 100, 160)");
    exec("INSERT INTO gl_entries (_row, _file, _line, SupplierID, AccountID, CreditAmount) VALUES (1, 1, 10, 'S1', '401', 60)");
    // The entry lies in file 1 and the supplier in file 0, yet 100 + 60 reaches 160 because both
    // files cover the same period.
    EXPECT_EQ(rows(C::_partner_balance("suppliers")), Rows{});
    exec("UPDATE gl_entries SET CreditAmount = 62");
    // Balances are kept as debit less credit, so a supplier's is negative: -162 computed less -160
    // declared is -2.00.
    EXPECT_EQ(rows("SELECT \"Partener\", \"Rulaj C\", \"Sold final calculat\", \"Diferență\" FROM (" +
                   C::_partner_balance("suppliers") + ")"),
              (Rows{{"S1", "62.00", "-162.00", "-2.00"}}));
}

TEST_F(Builders, IdMismatchComparesTrimmedValues) {
    exec("INSERT INTO customers (_row, _file, _line, CustomerID, RegistrationNumber, Name) VALUES "
         "(1, 0, 1, ' C1 ', 'C1', 'a'), (2, 0, 2, 'C2', 'RO2', 'b'), (3, 0, 3, 'C3', NULL, 'c'), (4, 0, 4, NULL, 'X', 'd'),"
         "(5, 0, 5, 'C5', '  ', 'e')");
    // Spaces at the ends are ignored, but the RO prefix is not, so C2 and RO2 differ. A row with
    // either value null or blank has nothing to compare and is left out.
    EXPECT_EQ(rows("SELECT _table, _row, \"ID partener\", \"RegistrationNumber\", \"Denumire\" FROM (" +
                   C::_id_mismatch("customers") + ")"),
              (Rows{{"customers", "2", "C2", "RO2", "b"}}));
}

TEST_F(Builders, RefMissingCountsUndefinedValues) {
    // The null account in the chart matters: with NOT IN, a single null in the list would make
    // every comparison unknown and hide all undefined accounts.
    exec("INSERT INTO gl_accounts (_row, _file, _line, AccountID) VALUES (1, 0, 1, '401'), (2, 0, 2, NULL)");
    exec("INSERT INTO gl_entries (_row, _file, _line, AccountID) VALUES (1, 0, 10, '0000000000'), (2, 0, 11, '0'), "
         "(3, 0, 12, '   '), (4, 0, 13, NULL), (5, 0, 14, '9999'), (6, 0, 15, '9999'), (7, 0, 9, '9999'), (8, 0, 16, '401'),"
         "(9, 0, 17, ' 401')");
    EXPECT_EQ(sorted("SELECT * FROM (" + C::_ref_missing("gl_entries", "AccountID", "gl_accounts", "AccountID", "Cont") + ")"),
              (Rows{{"gl_entries", "5", "9", "9999", "3", "NULL"}, {"gl_entries", "9", "17", " 401", "1", "AccountID"}}))
        << "a value on one line only is that line's field; on several, no line's alone";
}

TEST_F(Builders, PlanOkFollowsTheValidatorsChartRule) {
    const std::string plan =
        "(SELECT account FROM (VALUES ('401'), ('625'), ('442'), ('4423'), ('4424'), ('4425'), ('4426'), ('4427'), "
        "('4428')) t(account))";
    // An account passes if its first four digits are in the plan. Its first three will do only if
    // the plan does not divide them further: 4019 passes through 401, but 4429 fails because 442
    // is divided and has no 4429. The bare 442 passes. Spaces at the ends are trimmed; letters,
    // dots and too short values fail.
    const std::pair<const char*, bool> cases[] = {
        {"6250001", true}, {"4019", true},  {"4429", false}, {"4420", false}, {"442", true},
        {"44261", true},   {" 401 ", true}, {"401A", false}, {"", false},     {"4", false},
        {"999", false},    {"411.1", false},
    };
    for (const auto& [acc, ok] : cases) {
        EXPECT_EQ(p_->scalar("SELECT " + C::_plan_ok("a", plan) + " FROM (SELECT ?::VARCHAR AS a)", {acc}).as_bool(), ok)
            << acc;
    }
    // A null account must give false. A null result would slip through conditions that negate the
    // predicate.
    EXPECT_FALSE(p_->scalar("SELECT " + C::_plan_ok("a", plan) + " FROM (SELECT NULL::VARCHAR AS a)").as_bool());
}

TEST_F(Builders, ApplicabilityPredicates) {
    EXPECT_TRUE(C::_not_invoice_basis(*p_));  // no header: basis A
    EXPECT_FALSE(C::_is_multi_file(*p_));
    // The basis is trimmed and compared without regard to case, so " i " counts as I.
    header(0, "2025-01-01", " i ");
    EXPECT_FALSE(C::_not_invoice_basis(*p_));
    header(1, "2025-01-01");
    EXPECT_FALSE(C::_is_multi_file(*p_));  // one month in two module files
    header(2, "");
    EXPECT_FALSE(C::_is_multi_file(*p_));  // headers without a start date are not counted
    header(3, "2025-02-01");
    // What counts is the number of different start dates, not of files. The fourth header is the
    // first to bring a second date.
    EXPECT_TRUE(C::_is_multi_file(*p_));
    exec("UPDATE header SET TaxAccountingBasis = NULL");
    EXPECT_TRUE(C::_not_invoice_basis(*p_));
}

TEST_F(Builders, GlVatRecalc) {
    // C19 has two rates, so joining the codes without care would judge each line twice. CNEG
    // carries a negative rate, which is no rate to compute with.
    exec("CREATE OR REPLACE TEMP VIEW nomen_tax_codes AS SELECT * FROM (VALUES ('C19', 'L', 19.0, '', ''), "
         "('C19', 'L', 9.0, '', ''), ('CNEG', 'L', -1.0, '', '')) t(code, kind, rate, d300, d300_old)");
    // A chart row without AccountID mapped onto a VAT account must not hide every other line.
    exec("INSERT INTO gl_accounts (_row, _file, _line, AccountID, StandardAccountID) VALUES (1, 0, 1, '628', '44261'), "
         "(2, 0, 2, NULL, '4427')");
    exec("INSERT INTO gl_entries (_row, _file, _line, TransactionID, AccountID, CreditAmount, DebitAmount) VALUES "
         "(1, 0, 10, 'T', '707', 100, NULL), (2, 0, 11, 'T', '707', 100, NULL), (3, 0, 12, 'T', '707', 100, NULL),"
         "(4, 0, 13, 'T', '44261', 100, NULL), (5, 0, 14, 'T', '707', 19, NULL), (6, 0, 15, 'T', '707', 100, NULL),"
         "(7, 0, 16, 'T', '628', NULL, 100), (8, 0, 17, 'T', '707', 100, NULL), (9, 0, 18, 'T', '707', NULL, 100)");
    exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxCode, TaxPercentage, TaxAmount) VALUES "
         "(1, 0, 0, 1, 'gl_entries', 'C19', NULL, 19), (2, 0, 0, 2, 'gl_entries', 'C19', NULL, 21),"
         "(3, 0, 0, 3, 'gl_entries', 'C19', NULL, 21.01), (4, 0, 0, 4, 'gl_entries', 'C19', NULL, 50),"
         "(5, 0, 0, 5, 'gl_entries', 'C19', NULL, 19), (6, 0, 0, 6, 'gl_entries', 'UNK', NULL, 3),"
         "(7, 0, 0, 7, 'gl_entries', 'C19', NULL, 50), (8, 0, 0, 8, 'gl_entries', 'C19', 19, 0),"
         "(9, 0, 0, 9, 'gl_entries', 'CNEG', 24, 24)");
    // On a base of 100 at 19, a tax of 21 is off by 2.00 and passes, and 21.01 does not. The
    // unknown code is reported with nulls, as there is nothing to compute. Left out are the VAT
    // account 44261, account 628 mapped to it, the line whose amount is the tax itself, the zero
    // tax and the negative rate.
    EXPECT_EQ(sorted("SELECT _row, _tax_row, \"Cota codului\", \"TVA recalculat\", \"Diferență\" FROM (" + C::GL_VAT_RECALC + ")"),
              (Rows{{"3", "3", "19", "19", "2.01"}, {"6", "6", "NULL", "NULL", "NULL"}}));
    EXPECT_EQ(E::sections_of(C::GL_VAT_RECALC), (std::vector<std::string>{"gl_entries"}));
}

TEST_F(Builders, RollforwardGivesParentsTheMovementsOfTheirAnalytics) {
    exec("INSERT INTO gl_accounts (_row, _file, _line, AccountID, AccountType, OpeningDebitBalance, ClosingCreditBalance, "
         "ClosingDebitBalance) VALUES (1, 0, 1, '401', 'Pasiv', 0, 157, 0), (2, 0, 2, '4011', 'Pasiv', 0, 100, 0),"
         "(3, 0, 3, '5121', 'Activ', 10, 0, 0), (4, 0, 4, '5121', 'Activ', 10, 0, 0), (5, 0, 5, '371', 'Activ', 0, 0, 5)");
    exec("INSERT INTO gl_entries (_row, _file, _line, AccountID, CreditAmount) VALUES (1, 0, 10, '401', 50), "
         "(2, 0, 11, '4011', 100), (3, 0, 12, '40111', 7)");
    // 401 closes at 157, which is its own 50 plus 100 on 4011 and 7 on 40111, so it is not
    // reported. The two chart rows of 5121 are joined into one finding on the first, with openings
    // added to 20. The difference is opening plus movement less closing, hence -5 for 371.
    EXPECT_EQ(rows("SELECT _row, \"Cont\", \"Înregistrări în plan\", \"Sold inițial (D-C)\", \"Rulaj creditor\", \"Diferență\" FROM (" +
                   C::ROLLFORWARD + ")"),
              (Rows{{"3", "5121", "2", "20.00", "0.00", "20.00"}, {"5", "371", "1", "0.00", "0.00", "-5.00"}}));
}

TEST_F(Builders, ContinuityPairsFilesInPeriodOrder) {
    // The later month is given the lower file index on purpose, so that ordering by file instead
    // of by start date would pair the months the wrong way round.
    header(0, "2025-03-01");
    header(1, "2025-01-01");
    exec("INSERT INTO gl_accounts (_row, _file, _line, AccountID, OpeningCreditBalance, ClosingCreditBalance) VALUES "
         "(1, 1, 1, '401', 0, 100), (2, 0, 1, '401', 90, 0), (3, 0, 2, '5121', 0, 0), (4, 1, 2, '4111', 0, 0)");
    // Credit balances show as negative: the opening of -90 less the earlier closing of -100 is 10.
    // The finding lies on the row of the later period. Accounts present in only one month with
    // zero balances raise nothing.
    EXPECT_EQ(rows("SELECT _row, \"Cont\", \"Sold final luna anterioară\", \"Sold inițial luna curentă\", \"Diferență\" FROM (" +
                   C::CONTINUITY + ")"),
              (Rows{{"2", "401", "-100.00", "-90.00", "10.00"}}));
    // One month in two files: numbered by file index and compared like consecutive months.
    exec("UPDATE header SET SelectionStartDate = DATE '2025-01-01'");
    exec("UPDATE gl_accounts SET OpeningCreditBalance = 50 WHERE _row = 1");
    // File 0 now comes first and closes at 0, while file 1 opens with a credit of 50, so the
    // finding moves to row 1.
    EXPECT_EQ(rows("SELECT _row, \"Diferență\" FROM (" + C::CONTINUITY + ")"), (Rows{{"1", "-50.00"}}));
}

TEST_F(Builders, D300CodeSelections) {
    exec("CREATE OR REPLACE TEMP VIEW nomen_tax_codes AS SELECT * FROM (VALUES "
         "('S1', 'L', '14.1', ''), ('S2', 'L', '14.10', ''), ('S3', 'L', '140', ''), ('S4', 'L', '3/3.1', ''), "
         "('S5', 'A', '1', ''), ('S6', 'L', '', '15'), "
         "('R1', 'A', '12.1', ''), ('R2', 'A', '5/5.1', ''), ('R3', 'A', '12', ''), ('R4', 'L', '7.1', ''), "
         "('P1', 'A', '30.1', ''), ('P2', 'A', '30', ''), ('P3', 'A', '301', ''), ('P4', 'A', '', '30')"
         ") t(code, kind, d300, d300_old)");
    // S2 and S3 only look like 14.1 and fail the full match, S5 has the right number but the wrong
    // kind, and S6 gets in through the old column alone.
    EXPECT_EQ(sorted(C::EXEMPT_SALES), (Rows{{"S1"}, {"S4"}, {"S6"}}));
    EXPECT_EQ(sorted(C::REVERSE_CHARGE), (Rows{{"R1"}, {"R2"}}));
    EXPECT_EQ(sorted(C::EXEMPT_PURCH), (Rows{{"P1"}, {"P2"}, {"P4"}}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM (VALUES ('S1'), ('P1')) t(TaxCode) WHERE TaxCode IN (" + C::EXEMPT_SALES + ")"),
              (Rows{{"1"}}));
}

// ---------------------------------------------------------------- the sample tests through the engine

TEST_F(Builders, IbanTestJudgesTheNormalisedValue) {
    // The spaced lower-case value is valid once normalised, so it must not be reported. The empty
    // one is not judged, here or in the other sections.
    exec("INSERT INTO header_bank (_row, _file, _line, IBANNumber) VALUES (1, 0, 3, 'ro49 aaaa 1b31 0075 9384 0000'), "
         "(2, 0, 4, '')");
    exec("INSERT INTO customers (_row, _file, _line, IBANNumber) VALUES (1, 0, 7, 'RO49AAAA1B31007593840001'), (2, 0, 8, NULL)");
    exec("INSERT INTO suppliers (_row, _file, _line, IBANNumber) VALUES (1, 0, 9, '   '), (2, 0, 10, 'GB82WEST12345698765432')");
    const auto results = E::run_rules(*p_, {*C::BY_ID->at("VMR-N.07")});
    EXPECT_EQ(results[0].status, "fail");
    // Only the last digit differs from the valid account, so the check digits give it away; length
    // and shape are right. The foreign IBAN passes, so the test is not limited to Romanian ones.
    EXPECT_EQ(rows("SELECT _table, _row, _line, \"IBAN\" FROM f_VMR_N_07"), (Rows{{"customers", "1", "7", "RO49AAAA1B31007593840001"}}));
    EXPECT_EQ(rows("SELECT _table, _row, col FROM _issues"), (Rows{{"customers", "1", "NULL"}}));
    EXPECT_EQ(results[0].rule.section_label(), "Conturi bancare, Clienți, Furnizori");
}

TEST_F(Builders, VatAccountTestAppliesOutsideTheInvoiceBasis) {
    header(0, "2025-01-01");
    exec("INSERT INTO gl_entries (_row, _file, _line, AccountID) VALUES (1, 0, 10, '44281'), (2, 0, 11, '4426'), (3, 0, 12, '707')");
    // Only the first block should be found: the second sits on a VAT account but has zero tax, and
    // the third has tax but sits on 707.
    exec("INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxCode, TaxAmount) VALUES "
         "(1, 0, 0, 1, 'gl_entries', 'X', 5), (2, 0, 0, 2, 'gl_entries', 'X', 0), (3, 0, 0, 3, 'gl_entries', 'X', 5)");
    const E::Rule& r = *C::BY_ID->at("ANAF-II.04");
    auto results = E::run_rules(*p_, {r});
    EXPECT_EQ(results[0].status, "fail");
    EXPECT_EQ(results[0].amount, 5.0);
    EXPECT_EQ(rows("SELECT _row, _tax_row, \"Cont\", \"Test\" FROM f_ANAF_II_04"), (Rows{{"1", "1", "44281", "Testul 6 (4428)"}}));
    // One finding gives two issues: the ledger row without a column, and the tax block with the
    // column that holds the amount.
    EXPECT_EQ(sorted("SELECT _table, _row, col FROM _issues"),
              (Rows{{"gl_entries", "1", "NULL"}, {"tax_info", "1", "TaxAmount"}}));  // gl_entries has no TaxAmount
    // Data and rule stay the same and only the basis changes, so the skip that follows can come
    // only from the applicability check.
    exec("UPDATE header SET TaxAccountingBasis = 'I'");
    results = E::run_rules(*p_, {r});
    EXPECT_EQ(results[0].status, "skipped");
    EXPECT_EQ(results[0].note, "Testul nu se aplică pentru acest tip de declarație.");
}
