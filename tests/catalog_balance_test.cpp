// The own tests on ledger balance, control totals and tax blocks: for each, fixtures that fail
// for the reason the test exists, the boundary of its threshold and neighbours that pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "rules_fixture.h"
#include "velmora_saft/rules/catalog.h"
#include "velmora_saft/rules/engine.h"

namespace C = velmora_saft::rules::catalog;
namespace E = velmora_saft::rules::engine;
using saft_test::ProjectTest;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// The order matters here: one test compares this array, element by element, with the consecutive
// catalogue rules that begin at VMR-B.01. An id added to the family belongs at its catalogue
// position, and the literal 12 in that test has to grow with it.
const char* const IDS[] = {"VMR-B.01", "VMR-B.02", "VMR-B.02b", "VMR-B.03", "VMR-B.04", "VMR-V.01",
                           "VMR-V.02", "VMR-V.03", "VMR-V.04", "VMR-V.05", "VMR-V.06", "VMR-V.07"};

// Takes int only, for row and file numbers. Amounts travel as strings instead, so a boundary such
// as 98.99 reaches the SQL with exactly the digits written in the fixture.
std::string s(int v) { return std::to_string(v); }

// Row builders; every value argument is an SQL literal ("NULL", "'x'", "12.5").
std::string gl(int row, const std::string& tx, const std::string& debit, const std::string& credit,
               const std::string& date = "NULL", int file = 0, const std::string& account = "'401'") {
    return "INSERT INTO gl_entries (_row, _file, _line, TransactionID, JournalID, TransactionDate, AccountID, "
           "DebitAmount, CreditAmount) VALUES (" + s(row) + ", " + s(file) + ", " + s(row * 10) + ", " + tx +
           ", 'J', " + date + ", " + account + ", " + debit + ", " + credit + ");";
}

// parent and ptable together point at the line that carries the block: parent is its _row and
// ptable its table. Unlike the other text arguments, ptable is given bare and quoted here. Nothing
// checks that the line exists, and the V.02, V.03 and V.06 cases insert blocks without one, so
// those rules have to count such blocks as well.
std::string tax(int row, int parent, const std::string& ptable, const std::string& type, const std::string& code,
                const std::string& pct = "NULL", const std::string& base = "NULL", const std::string& amount = "NULL") {
    return "INSERT INTO tax_info (_row, _file, _line, _parent, _ptable, TaxType, TaxCode, TaxPercentage, TaxBase, "
           "TaxAmount) VALUES (" + s(row) + ", 0, " + s(row * 10 + 1) + ", " + s(parent) + ", '" + ptable + "', " +
           type + ", " + code + ", " + pct + ", " + base + ", " + amount + ");";
}

// n, debit and credit may each be "NULL" for a figure that was not declared, which the rules treat
// differently from "0": B02_MissingCountCorrectSums passes with a NULL count. section is a bare
// name that gets its quotes here.
std::string totals(int row, const std::string& section, const std::string& n, const std::string& debit,
                   const std::string& credit, int file = 0) {
    // _row runs on across files, while _file ties the declared figures to the lines they describe.
    // The two-file fixtures therefore use row 1 with file 0 and row 2 with file 1.
    return "INSERT INTO section_totals (_row, _file, _line, Section, NumberOfEntries, TotalDebit, TotalCredit) VALUES (" +
           s(row) + ", " + s(file) + ", 0, '" + section + "', " + n + ", " + debit + ", " + credit + ");";
}

// One invoice line of sales_invoices or purchase_invoices.
std::string inv(const std::string& table, int row, const std::string& no, const std::string& dc,
                const std::string& amount, const std::string& tax_point = "NULL",
                const std::string& invoice_date = "NULL", int file = 0) {
    // The parameters put tax_point before invoice_date, but the column list has InvoiceDate first,
    // so the two are swapped in the concatenation on purpose. Mixing them up would still give
    // valid SQL and would exchange the dates that V.04 and V.05 treat differently: V.04 ignores a
    // sale that has only an invoice date, V.05 falls back on it.
    return "INSERT INTO " + table + " (_row, _file, _line, InvoiceNo, InvoiceDate, TaxPointDate, Amount, "
           "DebitCreditIndicator) VALUES (" + s(row) + ", " + s(file) + ", " + s(row * 10) + ", " + no + ", " +
           invoice_date + ", " + tax_point + ", " + amount + ", " + dc + ");";
}

// The file number is fixed at 0 and no date is set, so this builder serves single-file fixtures
// and the case in which a payment's tax block has no date to judge.
std::string payment(int row, const std::string& ref, const std::string& dc, const std::string& amount) {
    return "INSERT INTO payments (_row, _file, _line, PaymentRefNo, DebitCreditIndicator, Amount) VALUES (" + s(row) +
           ", 0, " + s(row * 10) + ", " + ref + ", " + dc + ", " + amount + ");";
}

// id is given without quotes because it is used twice, as the key and inside the description. type
// stays an SQL literal with its own quotes, which lets the cases vary its letter case.
std::string account(int row, const std::string& id, const std::string& type, const std::string& closing_debit,
                    const std::string& closing_credit) {
    // The description is built as 'Cont ' plus the id, so account 401 must appear in a finding as
    // "Cont 401".
    return "INSERT INTO gl_accounts (_row, _file, _line, AccountID, AccountDescription, AccountType, "
           "ClosingDebitBalance, ClosingCreditBalance) VALUES (" + s(row) + ", 0, " + s(row * 10) + ", '" + id +
           "', 'Cont " + id + "', " + type + ", " + closing_debit + ", " + closing_credit + ");";
}

// A code that left use at the end of 2024, for the validity test (the shipped nomenclature has
// no end dates).
const std::string RETIRED_CODE =
    "INSERT INTO nomen_tax_base (code, sheet, kind, rate, description, start, \"end\") VALUES "
    "('399999', 'Test', 'L', 19, 'Cod retras', DATE '2022-01-01', DATE '2024-12-31');";

// One row of the table-driven suite: the setup SQL is executed, the named rule is run alone and
// its result is compared with the expected number of findings.
struct Case {
    // Becomes the last part of the test's name, so it has to be unique within the table and may
    // hold only letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // Looked up with at(), so an id that is not in the catalogue throws and fails the case instead
    // of passing unnoticed.
    const char* rule;
    // One or more INSERT statements joined together, each ending in a semicolon. An empty string
    // means that nothing is inserted.
    std::string setup;
    // Counts findings, not faulty input rows: three blocks with the same unknown code in one
    // section give 1. Zero also means that the status has to be "ok".
    int expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Case. Without it a parameter would be printed as a dump of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Codes of the application's nomenclature: 310309 supply at 19 % and 310310 at 9 % (from 2022),
// 310344 supply at 21 % and 310351 at 11 % (from 01.08.2025), 301101 acquisition at 19 %,
// 301104 acquisition at 21 % (from 01.08.2025), 310301 exempt supply (rate 0), 300101 reverse charge.
const std::vector<Case> CASES = {
    // VMR-B.01: a note off by more than TOL.
    {"B01_ThreeLinesWithinTolerance", "VMR-B.01", gl(1, "'N1'", "100", "NULL") + gl(2, "'N1'", "NULL", "60") +
                                                      gl(3, "'N1'", "NULL", "39.50"), 0},
    {"B01_ThreeLinesOffByTwo", "VMR-B.01", gl(1, "'N1'", "100", "NULL") + gl(2, "'N1'", "NULL", "60") +
                                               gl(3, "'N1'", "NULL", "38"), 1},
    {"B01_DifferenceOfExactlyOne", "VMR-B.01", gl(1, "'N1'", "100", "NULL") + gl(2, "'N1'", "NULL", "99"), 0},
    {"B01_DifferenceOfOneAndACent", "VMR-B.01", gl(1, "'N1'", "100", "NULL") + gl(2, "'N1'", "NULL", "98.99"), 1},
    {"B01_SameIdAcrossFilesIsOneNote", "VMR-B.01", gl(1, "'N1'", "100", "NULL", "NULL", 0) +
                                                       gl(2, "'N1'", "NULL", "100", "NULL", 1), 0},
    {"B01_LinesWithoutIdGroupTogether", "VMR-B.01", gl(1, "NULL", "50", "NULL") + gl(2, "NULL", "NULL", "20"), 1},
    // VMR-B.02: the journal's declared totals against its lines.
    {"B02_MissingCountCorrectSums", "VMR-B.02", gl(1, "'N1'", "100", "NULL") + gl(2, "'N1'", "NULL", "100") +
                                                    totals(1, "GeneralLedgerEntries", "NULL", "100", "100"), 0},
    {"B02_DebitOffByExactlyOne", "VMR-B.02", gl(1, "'N1'", "100", "NULL") + gl(2, "'N1'", "NULL", "100") +
                                                 totals(1, "GeneralLedgerEntries", "1", "101", "100"), 0},
    {"B02_DebitOffByOneAndACent", "VMR-B.02", gl(1, "'N1'", "100", "NULL") + gl(2, "'N1'", "NULL", "100") +
                                                  totals(1, "GeneralLedgerEntries", "1", "101.01", "100"), 1},
    {"B02_CreditOff", "VMR-B.02", gl(1, "'N1'", "100", "NULL") + gl(2, "'N1'", "NULL", "100") +
                                      totals(1, "GeneralLedgerEntries", "1", "100", "90"), 1},
    {"B02_WrongCount", "VMR-B.02", gl(1, "'N1'", "100", "NULL") + gl(2, "'N2'", "NULL", "100") +
                                       totals(1, "GeneralLedgerEntries", "1", "100", "100"), 1},
    {"B02_OtherSectionsAreLeftToB02b", "VMR-B.02", gl(1, "'N1'", "100", "100") +
                                                       totals(1, "SalesInvoices", "5", "1000", "1000"), 0},
    // Each file declares the totals of its own lines.
    {"B02_TwoFilesEachMatchingItsOwnLines", "VMR-B.02",
     gl(1, "'N1'", "100", "NULL", "NULL", 0) + gl(2, "'N1'", "NULL", "100", "NULL", 0) +
         gl(3, "'N2'", "250", "NULL", "NULL", 1) + gl(4, "'N3'", "NULL", "250", "NULL", 1) +
         totals(1, "GeneralLedgerEntries", "1", "100", "100", 0) +
         totals(2, "GeneralLedgerEntries", "2", "250", "250", 1), 0},
    {"B02_TwoFilesOneOff", "VMR-B.02",
     gl(1, "'N1'", "100", "NULL", "NULL", 0) + gl(2, "'N1'", "NULL", "100", "NULL", 0) +
         gl(3, "'N2'", "250", "NULL", "NULL", 1) + gl(4, "'N3'", "NULL", "250", "NULL", 1) +
         totals(1, "GeneralLedgerEntries", "1", "100", "100", 0) +
         totals(2, "GeneralLedgerEntries", "2", "350", "250", 1), 1},
    // VMR-B.02b: invoice and payment totals.
    {"B02b_NoTotalsNoRows", "VMR-B.02b", "", 0},
    {"B02b_DeclaredSalesWithoutLines", "VMR-B.02b", totals(1, "SalesInvoices", "1", "0", "500"), 1},
    {"B02b_DeclaredCountOfLinelessSection", "VMR-B.02b", totals(1, "SalesInvoices", "1", "NULL", "NULL"), 1},
    {"B02b_EmptySectionSmallTotal", "VMR-B.02b", totals(1, "SalesInvoices", "0", "0", "0.50"), 0},
    {"B02b_EmptySectionTotalAboveOne", "VMR-B.02b", totals(1, "SalesInvoices", "0", "0", "-1.50"), 1},
    {"B02b_SalesByIndicatorAndDocuments", "VMR-B.02b",
     inv("sales_invoices", 1, "'F1'", "'C'", "100") + inv("sales_invoices", 2, "'F1'", "'C'", "50") +
         inv("sales_invoices", 3, "'F2'", "'D'", "20") + inv("sales_invoices", 4, "'F2'", "'d'", "999") +
         totals(1, "SalesInvoices", "2", "20", "150"), 0},
    {"B02b_SalesCreditOffByOneAndACent", "VMR-B.02b",
     inv("sales_invoices", 1, "'F1'", "'C'", "100") + totals(1, "SalesInvoices", "1", "0", "101.01"), 1},
    {"B02b_PurchasesWrongCount", "VMR-B.02b",
     inv("purchase_invoices", 1, "'P1'", "'D'", "80") + totals(1, "PurchaseInvoices", "2", "80", "0"), 1},
    {"B02b_PaymentsMatching", "VMR-B.02b",
     payment(1, "'R1'", "'D'", "40") + payment(2, "'R2'", "'C'", "15") + totals(1, "Payments", "2", "40", "15"), 0},
    {"B02b_PaymentsDebitOff", "VMR-B.02b", payment(1, "'R1'", "'D'", "40") + totals(1, "Payments", "1", "45", "0"), 1},
    {"B02b_JournalTotalsAreLeftToB02", "VMR-B.02b", totals(1, "GeneralLedgerEntries", "9", "9", "9"), 0},
    {"B02b_TwoFilesEachMatchingItsOwnLines", "VMR-B.02b",
     inv("sales_invoices", 1, "'F1'", "'C'", "100", "NULL", "NULL", 0) +
         inv("sales_invoices", 2, "'F2'", "'C'", "300", "NULL", "NULL", 1) +
         totals(1, "SalesInvoices", "1", "0", "100", 0) + totals(2, "SalesInvoices", "1", "0", "300", 1), 0},
    // VMR-B.03.
    {"B03_BothAmounts", "VMR-B.03", gl(1, "'N1'", "10", "5"), 1},
    {"B03_DebitAndZeroCredit", "VMR-B.03", gl(1, "'N1'", "10", "0"), 0},
    {"B03_DebitOnly", "VMR-B.03", gl(1, "'N1'", "10", "NULL"), 0},
    // VMR-B.04.
    {"B04_AssetCreditOfExactlyOne", "VMR-B.04", account(1, "5311", "'Activ'", "0", "1"), 0},
    {"B04_AssetCreditAboveOne", "VMR-B.04", account(1, "5311", "'Activ'", "0", "1.01"), 1},
    {"B04_AssetTypeInCapitals", "VMR-B.04", account(1, "5311", "'ACTIV'", "0", "300"), 1},
    {"B04_LiabilityWithDebit", "VMR-B.04", account(1, "401", "'Pasiv'", "250", "0"), 1},
    {"B04_LiabilityWithCredit", "VMR-B.04", account(1, "401", "'Pasiv'", "0", "250"), 0},
    {"B04_BifunctionalNotExamined", "VMR-B.04", account(1, "473", "'Bifunctional'", "0", "250"), 0},
    // VMR-V.01.
    {"V01_TwoIdenticalBlocks", "VMR-V.01", gl(1, "'N1'", "100", "NULL") +
                                               tax(1, 1, "gl_entries", "'300'", "'301101'", "19", "100", "19") +
                                               tax(2, 1, "gl_entries", "'300'", "'301101'", "19", "100", "19"), 1},
    {"V01_IdenticalWithoutBase", "VMR-V.01", gl(1, "'N1'", "100", "NULL") +
                                                 tax(1, 1, "gl_entries", "'300'", "'301101'", "19", "NULL", "19") +
                                                 tax(2, 1, "gl_entries", "'300'", "'301101'", "19", "NULL", "19"), 1},
    {"V01_DifferOnlyInPercentage", "VMR-V.01", gl(1, "'N1'", "100", "NULL") +
                                                   tax(1, 1, "gl_entries", "'300'", "'301101'", "19", "100", "19") +
                                                   tax(2, 1, "gl_entries", "'300'", "'301101'", "0.19", "100", "19"), 0},
    {"V01_SameBlockOnTwoLines", "VMR-V.01", gl(1, "'N1'", "100", "NULL") + gl(2, "'N1'", "100", "NULL") +
                                                tax(1, 1, "gl_entries", "'300'", "'301101'", "19", "100", "19") +
                                                tax(2, 2, "gl_entries", "'300'", "'301101'", "19", "100", "19"), 0},
    // VMR-V.02.
    {"V02_NegativeAbove100", "VMR-V.02", tax(1, 1, "gl_entries", "'300'", "'301101'", "-150"), 1},
    {"V02_SixDigitPercentage", "VMR-V.02", tax(1, 1, "sales_invoices", "'300'", "'310309'", "999111"), 1},
    {"V02_Exactly100", "VMR-V.02", tax(1, 1, "gl_entries", "'300'", "'301101'", "100"), 0},
    {"V02_MissingPercentage", "VMR-V.02", tax(1, 1, "gl_entries", "'300'", "'301101'"), 0},
    // VMR-V.03.
    {"V03_UnknownVatCode", "VMR-V.03", tax(1, 1, "gl_entries", "'300'", "'399998'"), 1},
    {"V03_UnknownCodeRepeatedIsOneRow", "VMR-V.03", tax(1, 1, "gl_entries", "'300'", "'399998'") +
                                                        tax(2, 2, "gl_entries", "'300'", "'399998'") +
                                                        tax(3, 3, "gl_entries", "'300'", "'399998'"), 1},
    {"V03_SameCodeInTwoSections", "VMR-V.03", tax(1, 1, "gl_entries", "'300'", "'399998'") +
                                                  tax(2, 1, "sales_invoices", "'300'", "'399998'"), 2},
    {"V03_NoVatType", "VMR-V.03", tax(1, 1, "gl_entries", "'000'", "'399998'"), 0},
    {"V03_ZeroCode", "VMR-V.03", tax(1, 1, "gl_entries", "'300'", "'000000'"), 0},
    {"V03_NoType", "VMR-V.03", tax(1, 1, "gl_entries", "NULL", "'399998'"), 0},
    {"V03_KnownCode", "VMR-V.03", tax(1, 1, "gl_entries", "'300'", "'301101'"), 0},
    // VMR-V.04: the date of a block is that of its line.
    {"V04_SaleBeforeStart", "VMR-V.04", inv("sales_invoices", 1, "'F1'", "'C'", "100", "DATE '2025-07-31'") +
                                            tax(1, 1, "sales_invoices", "'300'", "'310344'"), 1},
    {"V04_SaleOnStart", "VMR-V.04", inv("sales_invoices", 1, "'F1'", "'C'", "100", "DATE '2025-08-01'") +
                                        tax(1, 1, "sales_invoices", "'300'", "'310344'"), 0},
    {"V04_SaleWithoutTaxPointIsNotDated", "VMR-V.04",
     inv("sales_invoices", 1, "'F1'", "'C'", "100", "NULL", "DATE '2025-07-01'") +
         tax(1, 1, "sales_invoices", "'300'", "'310344'"), 0},
    {"V04_PurchaseBeforeStart", "VMR-V.04", inv("purchase_invoices", 1, "'P1'", "'D'", "100", "DATE '2025-07-01'") +
                                                tax(1, 1, "purchase_invoices", "'300'", "'301104'"), 1},
    {"V04_JournalBeforeStart", "VMR-V.04", gl(1, "'N1'", "100", "NULL", "DATE '2025-07-15'") +
                                               tax(1, 1, "gl_entries", "'300'", "'310351'"), 1},
    {"V04_PaymentBlockHasNoDate", "VMR-V.04", payment(1, "'R1'", "'D'", "100") +
                                                  tax(1, 1, "payments", "'300'", "'310344'"), 0},
    {"V04_AfterEnd", "VMR-V.04", RETIRED_CODE + gl(1, "'N1'", "100", "NULL", "DATE '2025-01-01'") +
                                     tax(1, 1, "gl_entries", "'300'", "'399999'"), 1},
    {"V04_OnEnd", "VMR-V.04", RETIRED_CODE + gl(1, "'N1'", "100", "NULL", "DATE '2024-12-31'") +
                                  tax(1, 1, "gl_entries", "'300'", "'399999'"), 0},
    {"V04_UnknownCodeIsLeftToV03", "VMR-V.04", gl(1, "'N1'", "100", "NULL", "DATE '2020-01-01'") +
                                                   tax(1, 1, "gl_entries", "'300'", "'399998'"), 0},
    // VMR-V.05: 19 % / 9 % supply codes from 01.08.2025.
    {"V05_TaxPointBeforeChange", "VMR-V.05",
     inv("sales_invoices", 1, "'F1'", "'C'", "100", "DATE '2025-07-31'", "DATE '2025-08-05'") +
         tax(1, 1, "sales_invoices", "'300'", "'310309'"), 0},
    {"V05_InvoiceDateWithoutTaxPoint", "VMR-V.05",
     inv("sales_invoices", 1, "'F1'", "'C'", "100", "NULL", "DATE '2025-08-01'") +
         tax(1, 1, "sales_invoices", "'300'", "'310309'"), 1},
    {"V05_NewRateCode", "VMR-V.05", inv("sales_invoices", 1, "'F1'", "'C'", "100", "DATE '2025-09-01'") +
                                        tax(1, 1, "sales_invoices", "'300'", "'310344'"), 0},
    {"V05_JournalCreditAtNine", "VMR-V.05", gl(1, "'N1'", "NULL", "0", "DATE '2025-09-01'") +
                                                tax(1, 1, "gl_entries", "'300'", "'310310'"), 1},
    {"V05_JournalDebitOnly", "VMR-V.05", gl(1, "'N1'", "100", "NULL", "DATE '2025-09-01'") +
                                             tax(1, 1, "gl_entries", "'300'", "'310309'"), 0},
    {"V05_AcquisitionCode", "VMR-V.05", gl(1, "'N1'", "NULL", "100", "DATE '2025-09-01'") +
                                            tax(1, 1, "gl_entries", "'300'", "'301101'"), 0},
    // VMR-V.06: the percentage against the code's rate.
    {"V06_FractionMatchingRate", "VMR-V.06", tax(1, 1, "gl_entries", "'300'", "'301101'", "0.19"), 0},
    {"V06_FractionOfAnotherRate", "VMR-V.06", tax(1, 1, "gl_entries", "'300'", "'301101'", "0.21"), 1},
    {"V06_NegativeRate", "VMR-V.06", tax(1, 1, "gl_entries", "'300'", "'301101'", "-19"), 1},
    {"V06_WithinACent", "VMR-V.06", tax(1, 1, "gl_entries", "'300'", "'301101'", "19.005"), 0},
    {"V06_MoreThanACent", "VMR-V.06", tax(1, 1, "gl_entries", "'300'", "'301101'", "19.02"), 1},
    {"V06_RateZeroCodeNotExamined", "VMR-V.06", tax(1, 1, "gl_entries", "'300'", "'310301'", "19"), 0},
    {"V06_AbsurdPercentageLeftToV02", "VMR-V.06", tax(1, 1, "gl_entries", "'300'", "'301101'", "150"), 0},
    {"V06_SamePercentageGroupsLines", "VMR-V.06", tax(1, 1, "gl_entries", "'300'", "'301101'", "9") +
                                                      tax(2, 2, "gl_entries", "'300'", "'301101'", "9") +
                                                      tax(3, 3, "gl_entries", "'300'", "'301101'", "5"), 2},
    // VMR-V.07: reverse charge on received invoices without VAT.
    {"V07_ReverseChargeWithoutTax", "VMR-V.07", inv("purchase_invoices", 1, "'P1'", "'D'", "500") +
                                                    tax(1, 1, "purchase_invoices", "'300'", "'300101'", "19", "NULL",
                                                        "0"), 1},
    {"V07_ReverseChargeWithTax", "VMR-V.07", inv("purchase_invoices", 1, "'P1'", "'D'", "500") +
                                                 tax(1, 1, "purchase_invoices", "'300'", "'300101'", "19", "NULL",
                                                     "95"), 0},
    {"V07_ZeroPercentage", "VMR-V.07", inv("purchase_invoices", 1, "'P1'", "'D'", "500") +
                                           tax(1, 1, "purchase_invoices", "'300'", "'300101'", "0"), 0},
    {"V07_MissingPercentage", "VMR-V.07", inv("purchase_invoices", 1, "'P1'", "'D'", "500") +
                                              tax(1, 1, "purchase_invoices", "'300'", "'300101'"), 0},
    {"V07_TaxableCode", "VMR-V.07", inv("purchase_invoices", 1, "'P1'", "'D'", "500") +
                                        tax(1, 1, "purchase_invoices", "'300'", "'301101'", "19", "NULL", "0"), 0},
};

// ProjectTest already brings the GoogleTest base class, so only the parameter interface is added.
// Deriving from TestWithParam as well would bring in a second Test base.
class BalanceCase : public ProjectTest, public ::testing::WithParamInterface<Case> {};

E::Result run_one(velmora_saft::core::store::Project& p, const std::string& id) {
    // Both lookups use at(), so an unknown id or an empty result list throws instead of giving
    // undefined behaviour.
    return E::run_rules(p, {*C::BY_ID->at(id)}).at(0);
}

}  // namespace

// Runs once for each entry of CASES. The fixtures on either side of a threshold work as pairs: a
// note off by 1.00 must pass and one off by 1.01 must be flagged, so a change from > to >= in the
// rule fails one of them.
TEST_P(BalanceCase, FlagsExactlyTheFaultyRows) {
    const Case& c = GetParam();
    // B02b_NoTotalsNoRows has no setup. It still expects "ok", which shows that VMR-B.02b runs on
    // a project without rows instead of being skipped.
    if (!c.setup.empty()) exec(c.setup);
    const E::Result r = run_one(*p_, c.rule);
    // A count of 0 would not show by itself that the rule ran, so the status is compared too. The
    // rule's note is printed on failure because it may explain a skip or an error.
    EXPECT_EQ(r.status, c.expected ? "fail" : "ok") << r.note;
    // The comparison is made after the rule's own grouping. V06_SamePercentageGroupsLines inserts
    // blocks at 9, 9 and 5 percent for one code and expects 2, one for each distinct percentage.
    EXPECT_EQ(r.count, c.expected);
}

// The lambda replaces the numeric index that GoogleTest would use, so a single case can be picked
// with a filter on its name and keeps that name when entries are inserted before it.
INSTANTIATE_TEST_SUITE_P(Catalog, BalanceCase, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Fixes the place of the family in the catalogue, directly after ANAF-II.11, as well as the order
// inside it.
TEST(CatalogBalance, TwelveTestsInOrderAfterTheAuthoritySeries) {
    std::vector<std::string> ids;
    for (const auto& r : *C::RULES) ids.push_back(r.id);
    const auto first = std::find(ids.begin(), ids.end(), "VMR-B.01");
    ASSERT_NE(first, ids.end());
    // The next check reads the element before first, which exists only if first is not the
    // beginning. Both conditions are ASSERTs so that the test stops before an invalid iterator is
    // dereferenced.
    ASSERT_NE(first, ids.begin());
    EXPECT_EQ(*(first - 1), "ANAF-II.11");
    // The window is cut to the ids that remain, so a catalogue that ends early gives a shorter
    // vector and a readable mismatch rather than a read past the end. The explicit ptrdiff_t is
    // needed because std::min cannot deduce one type from an int and an iterator difference.
    EXPECT_EQ(std::vector<std::string>(first, first + std::min<std::ptrdiff_t>(12, ids.end() - first)),
              std::vector<std::string>(std::begin(IDS), std::end(IDS)));
    for (const char* id : IDS) EXPECT_FALSE(C::BY_ID->at(id)->is_anaf()) << id;
    // The date comes from NOMEN_DATE, so a newer nomenclature does not break this check, while any
    // change in the wording around it does.
    EXPECT_EQ(C::BY_ID->at("VMR-V.03")->explanation,
              "Codul de taxă nu există în nomenclatorul SAF-T publicat de ANAF (versiunea din " + C::NOMEN_DATE.get() +
                  ", inclusă în aplicație).");
}

// On a project without rows, a rule may be skipped only if it names required sections. The other
// rules have to run and find nothing.
TEST_F(ProjectTest, BalanceTestsSkipOnlyForTheirOwnEmptySections) {
    // The rules are copied into one vector and run in a single call, unlike the other tests, which
    // run one rule at a time.
    std::vector<E::Rule> rules;
    for (const char* id : IDS) rules.push_back(*C::BY_ID->at(id));
    for (const auto& r : E::run_rules(*p_, rules)) {
        // The expectation is read from the rule itself, so a rule that gains or loses its
        // requirements changes side without an edit here.
        const bool needs_rows = !r.rule.requires_.empty();
        EXPECT_EQ(r.status, needs_rows ? "skipped" : "ok") << r.rule.id << ": " << r.note;
        if (needs_rows) {
            // The note is compared only for skipped rules. It has to give the lack of data as the
            // reason, so a skip for another cause does not pass.
            EXPECT_EQ(r.note, E::NOTE_NO_DATA) << r.rule.id;
        }
    }
}

// Checks the figures a reader sees for unbalanced notes: the sign of each difference, their order,
// the date chosen and the total.
TEST_F(ProjectTest, UnbalancedNoteShowsItsFigures) {
    // N1 is off by 100 - 60 - 38 = 2, N2 by -10 and N3 by 5. The first line of N1 has a later date
    // than the other two, so the expected 2025-03-01 shows that a note takes its earliest date and
    // not that of its first line.
    exec(gl(1, "'N1'", "100", "NULL", "DATE '2025-03-02'") + gl(2, "'N1'", "NULL", "60", "DATE '2025-03-01'") +
         gl(3, "'N1'", "NULL", "38", "DATE '2025-03-01'") + gl(4, "'N2'", "NULL", "10") + gl(5, "'N3'", "5", "NULL"));
    const E::Result r = run_one(*p_, "VMR-B.01");
    EXPECT_EQ(r.count, 3);
    // An ASSERT, because the next line dereferences the optional amount.
    ASSERT_TRUE(r.amount);
    // The amount adds the sizes of the differences, 2 + 10 + 5 = 17. Adding them with their signs
    // would give -3. The rows below keep the sign but are ordered by size, so -10.00 comes before
    // 5.00.
    EXPECT_DOUBLE_EQ(*r.amount, 17.0);
    // Largest difference first.
    EXPECT_EQ(rows("SELECT _row, _line, \"Tranzacție\", \"Jurnal\", \"Data\", \"Linii\", \"Diferență\" FROM f_VMR_B_01"),
              (Rows{{"4", "40", "N2", "J", "NULL", "1", "-10.00"},
                    {"5", "50", "N3", "J", "NULL", "1", "5.00"},
                    {"1", "10", "N1", "J", "2025-03-01", "3", "2.00"}}));
}

// Puts the totals of two sections in one project, so each of the two rules has to pick its own
// section and leave the other alone.
TEST_F(ProjectTest, ControlTotalsShowDeclaredAndActualFigures) {
    // The journal holds 107 on each side. The declared debit of 110 is 3 too high and the declared
    // credit of 104 is 3 too low. The expected difference of 3.00 is thus neither the signed sum,
    // which is 0, nor the sum of the sizes, which is 6.
    exec(gl(1, "'N1'", "100", "NULL") + gl(2, "'N1'", "NULL", "100") + gl(3, "'N2'", "7", "7") +
         totals(1, "GeneralLedgerEntries", "3", "110", "104") + totals(2, "SalesInvoices", "1", "0", "500"));
    EXPECT_EQ(run_one(*p_, "VMR-B.02").count, 1);
    // The real number is 2 although there are three lines, because entries are counted by distinct
    // transaction id, here N1 and N2.
    EXPECT_EQ(rows("SELECT _table, _row, \"Secțiune\", \"Nr. declarat\", \"Nr. real\", \"Debit declarat\", "
                   "\"Debit real\", \"Credit declarat\", \"Credit real\", \"Diferență\" FROM f_VMR_B_02"),
              (Rows{{"section_totals", "1", "GeneralLedgerEntries", "3", "2", "110.00", "107.00", "104.00", "107.00",
                     "3.00"}}));
    EXPECT_EQ(run_one(*p_, "VMR-B.02b").count, 1);
    // Without sales lines the real count is 0 but the real sums stay NULL, as an SQL sum over no
    // rows does. The difference still comes to 500.00, so a missing sum is taken as zero when it
    // is compared with the declared figure.
    EXPECT_EQ(rows("SELECT \"Secțiune\", \"Nr. real\", \"Debit real\", \"Credit real\", \"Diferență\" FROM f_VMR_B_02b"),
              (Rows{{"SalesInvoices", "0", "NULL", "NULL", "500.00"}}));
}

TEST_F(ProjectTest, LiabilityWithDebitShowsItNegative) {
    // One account of each type on its wrong side: a liability with a debit of 250 and an asset
    // with a credit of 12.5. The lower-case 'activ' also shows that the type is matched without
    // regard to letter case.
    exec(account(1, "401", "'Pasiv'", "250", "0") + account(2, "5311", "'activ'", "0", "12.5"));
    const E::Result r = run_one(*p_, "VMR-B.04");
    ASSERT_TRUE(r.amount);
    // The amount adds sizes, 250 + 12.5, even though the liability is shown as negative below.
    // With signs it would be -237.5.
    EXPECT_DOUBLE_EQ(*r.amount, 262.5);
    // Both kinds of finding share one credit balance column, so a debit of 250 on a liability
    // appears there as -250.00. The explicit ORDER BY keeps the check independent of the order in
    // which the rule stores its findings.
    EXPECT_EQ(rows("SELECT \"Cont\", \"Denumire\", \"Sold final creditor\" FROM f_VMR_B_04 ORDER BY _row"),
              (Rows{{"401", "Cont 401", "-250.00"}, {"5311", "Cont 5311", "12.50"}}));
}

// A finding about a tax block carries two references: _table and _row name the line that holds the
// block, while _tax_row and _line name the block.
TEST_F(ProjectTest, TaxBlockFindingsPointAtTheLineAndTheBlock) {
    // The invoice line is row 4 and its blocks are rows 7, 8 and 9, so no two references can be
    // confused. Block 7 is there for V.02 and has no base, which keeps it apart from the identical
    // pair 8 and 9 meant for V.01.
    exec(inv("sales_invoices", 4, "'F1'", "'C'", "100") + tax(7, 4, "sales_invoices", "'300'", "'310309'", "-150") +
         tax(8, 4, "sales_invoices", "'300'", "'310309'", "19", "100", "19") +
         tax(9, 4, "sales_invoices", "'300'", "'310309'", "19", "100", "19"));
    EXPECT_EQ(run_one(*p_, "VMR-V.02").count, 1);
    // _row 4 is the invoice line, while _line 71 is 7 * 10 + 1 and so belongs to the block. The
    // line's own number would have been 40.
    EXPECT_EQ(rows("SELECT _table, _row, _line, _tax_row, \"Secțiune\", TaxCode FROM f_VMR_V_02"),
              (Rows{{"sales_invoices", "4", "71", "7", "sales_invoices", "310309"}}));
    // The percentage is flagged on the tax block itself.
    EXPECT_EQ(rows("SELECT _table, _row, col FROM _issues WHERE rule_id = 'VMR-V.02' ORDER BY col NULLS FIRST"),
              (Rows{{"sales_invoices", "4", "NULL"}, {"tax_info", "7", "TaxPercentage"}}));
    // The same data serves a second rule. The identical pair counts as one finding, not as two.
    EXPECT_EQ(run_one(*p_, "VMR-V.01").count, 1);
    EXPECT_EQ(rows("SELECT _table, _row, _line, \"Apariții\" FROM f_VMR_V_01"),
              (Rows{{"sales_invoices", "4", "81", "2"}}));
}

TEST_F(ProjectTest, CodeOutsideValidityShowsItsDates) {
    // Both journal lines use a code that is valid from 2025-08-01, and the line inserted second
    // has the earlier date. The first and last dates therefore cannot simply follow row order.
    exec(gl(1, "'N1'", "100", "NULL", "DATE '2025-07-15'") + gl(2, "'N2'", "100", "NULL", "DATE '2025-06-01'") +
         tax(1, 1, "gl_entries", "'300'", "'310351'") + tax(2, 2, "gl_entries", "'300'", "'310351'"));
    // Two lines give one finding because they share the same code in the same section.
    EXPECT_EQ(run_one(*p_, "VMR-V.04").count, 1);
    // The dates are the minimum and maximum over the group, whereas _row 1 names the first line,
    // not the one with the earliest date. A code that is still in use has no end date and shows
    // NULL there.
    EXPECT_EQ(rows("SELECT _table, _row, TaxCode, \"Prima dată\", \"Ultima dată\", \"Valabil de la\", "
                   "\"Valabil până la\", \"Nr. linii\" FROM f_VMR_V_04"),
              (Rows{{"gl_entries", "1", "310351", "2025-06-01", "2025-07-15", "2025-08-01", "NULL", "2"}}));
}

TEST_F(ProjectTest, OldRateAfterChangePointsAtTheTaxBlock) {
    // The tax point is NULL, so the rule has to judge the sale by its invoice date, one day after
    // the change of rates.
    exec(inv("sales_invoices", 3, "'F9'", "'C'", "100", "NULL", "DATE '2025-08-02'") +
         tax(5, 3, "sales_invoices", "'300'", "'310309'", "19", "100", "19"));
    EXPECT_EQ(run_one(*p_, "VMR-V.05").count, 1);
    // The date shown is the one the rule decided on, here the invoice date. _line 51 comes from
    // block 5, and the section appears as a Romanian label, unlike V.02, which shows the table's
    // name.
    EXPECT_EQ(rows("SELECT _table, _row, _line, _tax_row, \"Secțiune\", \"Referință\", \"Data\", TaxCode FROM f_VMR_V_05"),
              (Rows{{"sales_invoices", "3", "51", "5", "Factură emisă", "F9", "2025-08-02", "310309"}}));
}

TEST_F(ProjectTest, ReverseChargeWithoutTaxShowsTheInvoice) {
    // Written out instead of using inv(), because that builder does not fill SupplierID and the
    // finding has to show the supplier.
    exec("INSERT INTO purchase_invoices (_row, _file, _line, InvoiceNo, SupplierID, Amount) VALUES "
         "(2, 0, 20, 'P7', 'S1', 500)" ";" +
         tax(3, 2, "purchase_invoices", "'300'", "'300101'", "19", "NULL", "0"));
    const E::Result r = run_one(*p_, "VMR-V.07");
    ASSERT_TRUE(r.amount);
    // The amount is that of the invoice line, 500, and not the block's tax amount, which is 0 in
    // this fixture.
    EXPECT_DOUBLE_EQ(*r.amount, 500.0);
    EXPECT_EQ(rows("SELECT _row, _line, _tax_row, \"Factură\", \"Furnizor\", TaxCode FROM f_VMR_V_07"),
              (Rows{{"2", "31", "3", "P7", "S1", "300101"}}));
}

// Two monthly files read by the reader: each file's declared totals describe its own lines only.
TEST(CatalogBalanceBuilt, EachFilesTotalsAreComparedWithItsOwnLines) {
    const auto dir = saft_test::fresh_dir("catalog-balance-built");
    // jan keeps the defaults and feb changes only its period, so both files hold the same
    // documents with the same ids. Totals that ignored the file would therefore add up twice.
    saft_test::D406Spec jan, feb;
    feb.start = "2025-02-01";
    feb.end = "2025-02-28";
    const auto a = dir / "in" / "ian.xml", b = dir / "in" / "feb.xml";
    saft_test::write_text(a, saft_test::d406_xml(jan));
    saft_test::write_text(b, saft_test::d406_xml(feb));
    velmora_saft::core::store::BuildOptions o;
    o.db_path = dir / "p.duckdb";
    {
        // p lives only inside this inner block. Its database file is in dir, and an open database
        // could keep the directory from being removed on Windows.
        auto p = velmora_saft::core::store::Project::build({a, b}, o);
        // Each file declares one sales invoice of 100.00, which is what it holds.
        EXPECT_EQ(run_one(*p, "VMR-B.02b").status, "ok");
        // Each file declares a journal total of 0 against 119.00 of its own lines (not 238.00).
        EXPECT_EQ(run_one(*p, "VMR-B.02").count, 2);
        // There is no project fixture here, so the findings table is read through the project
        // directly. It exists because VMR-B.02 was run just before.
        const auto f = p->sql("SELECT \"Nr. real\", \"Debit real\", \"Credit real\" FROM f_VMR_B_02");
        // The loop alone would pass on an empty table; the count of 2 checked above rules that
        // out. Both rows must hold the same figures, so their order does not matter.
        for (const auto& r : f.rows) {
            EXPECT_EQ(r.at(0).to_string(), "1");
            EXPECT_EQ(r.at(1).to_string(), "119.00");
            EXPECT_EQ(r.at(2).to_string(), "119.00");
        }
    }
    std::filesystem::remove_all(dir);
}
