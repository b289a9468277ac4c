// The authority's first series (communiqué of 09.03.2023): ANAF-I.01 … ANAF-I.22 with I.06b and
// I.07b, in catalogue order.
#include "velmora_saft/rules/catalog.h"

namespace velmora_saft::rules::catalog {

using engine::Category;
using engine::Severity;

namespace {

// Copies a view into an owning string. The standard library's + joins std::string with literals
// but not, before C++26, with std::string_view, so the view constants and parameters pass through
// here before they are concatenated.
std::string s(std::string_view v) { return std::string(v); }

// Rows whose balance pair is missing on both sides, opening or closing (one row even when both are).
std::string missing_balances(std::string_view table, std::string_view key, std::string_view label,
                             std::string_view text) {
    // A balance counts as missing only when its debit and credit are both NULL; a stored 0 is a
    // value. Opening NULL/NULL with closing 0/500 gives one row, while opening 0/NULL with closing
    // NULL/500 gives none. The result is used as the second half of a UNION ALL after _missing,
    // which matches columns by position, so a column added, dropped or moved here needs the same
    // change there. The row offers the key for correction, not the absent balances. The WHERE
    // holds a bare OR, so a condition appended with AND would bind to the closing half alone.
    return "SELECT '" + s(table) + "' AS _table, _row, _line, " + s(key) + " AS \"" + s(label) + "\", '" + s(text) +
           "' AS \"Câmp necompletat\", " + edit_col(label, key) + " FROM " + s(table) +
           " WHERE (OpeningDebitBalance IS NULL AND OpeningCreditBalance IS NULL) OR "
           "(ClosingDebitBalance IS NULL AND ClosingCreditBalance IS NULL)";
}

}  // namespace

// Only builds text and metadata; no query runs here. The order of the push_back calls is the order
// in which the tests run, so a new test belongs at its place in the series. Designated
// initializers must follow the order in which Rule declares its members. The FIELDS entries are
// not set here; they are joined in when RULES is built.
void _append_anaf1(std::vector<Rule>& out) {
    // Each test appends its number to this prefix, so src + "1" reads "ANAF I · comunicat
    // 09.03.2023, testul 1".
    const std::string src = s(I1) + ", testul ";
    // Keeps one header per reporting period: if files 1 and 2 start on the same date and file 3 on
    // another, only the headers of files 1 and 3 are examined, and a period split over several
    // files is not reported repeatedly. The fragment must go on starting with the bare column
    // _file, because ANAF-I.04 puts the alias "h." directly in front of it.
    const std::string first_header = s(FIRST_HEADER);

    // ---- mandatory data of the header and the master files

    out.push_back(Rule{
        .id = "ANAF-I.01",
        .title = "Header: localitatea și țara companiei",
        .category = Category::STRUCTURE,
        .severity = Severity::ERROR,
        .sql = _missing("header", {"City", "Country"}, "Companie", "Name", first_header),
        .explanation = "În Header – Company – Address trebuie completate City și Country.",
        .source = src + "1",
        .remedy = "Completați adresa în datele firmei din programul de contabilitate.",
    });

    // First and last name are separate fields for _missing, so a header lacking both gives two
    // rows, each naming the field to fill in. Members left out of the initializer, such as remedy
    // and requires_, keep the defaults Rule gives them.
    out.push_back(Rule{
        .id = "ANAF-I.02",
        .title = "Header: persoana de contact (nume, prenume)",
        .category = Category::STRUCTURE,
        .severity = Severity::ERROR,
        .sql = _missing("header", {"FirstName", "LastName"}, "Companie", "Name", first_header),
        .explanation = "În Header – Company – Contact trebuie completate First Name și Last Name.",
        .source = src + "2",
    });

    out.push_back(Rule{
        .id = "ANAF-I.03",
        .title = "Header: telefonul companiei",
        .category = Category::STRUCTURE,
        .severity = Severity::ERROR,
        .sql = _missing("header", {"Telephone"}, "Companie", "Name", first_header),
        .explanation = "În Header – Company – Contact trebuie completat Telephone.",
        .source = src + "3",
    });

    // The header of each period is reported only when no file holds a bank account at all.
    out.push_back(Rule{
        .id = "ANAF-I.04",
        .title = "Header: conturile bancare",
        .category = Category::STRUCTURE,
        .severity = Severity::ERROR,
        .sql = "SELECT 'header' AS _table, h._row, h._line, h.Name AS \"Companie\", "
               "'Nu există niciun BankAccount în Header' AS \"Problemă\", 'Name' AS \"_c_Companie\" FROM header h WHERE h." +
               first_header +
               " AND NOT EXISTS (SELECT 1 FROM header_bank) UNION ALL "
               "SELECT 'header_bank' AS _table, _row, _line, COALESCE(BankAccountNumber, '(fără număr)') AS "
               "\"Companie\", 'Cont fără IBAN: lipsesc BankAccountNumber, BankAccountName sau SortCode' AS "
               "\"Problemă\", " + edit_col("Companie", "BankAccountNumber", "BankAccountNumber IS NOT NULL") +
               " FROM header_bank WHERE " +
               _blank("IBANNumber") + " AND (" + _blank("BankAccountNumber") + " OR " + _blank("BankAccountName") +
               " OR " + _blank("SortCode") + ")",
        .explanation = "Fiecare cont bancar trebuie să aibă IBAN sau, în lipsa lui, număr de cont, denumire și Sort Code.",
        .source = src + "4",
    });

    // The two halves count differently: _missing gives a row for each blank field,
    // missing_balances at most one for the account. An account without description, type and
    // opening balances therefore gives three rows. Both halves use AccountID under the caption
    // "Cont", so their rows line up in one result.
    out.push_back(Rule{
        .id = "ANAF-I.05",
        .title = "Plan de conturi: câmpuri obligatorii",
        .category = Category::STRUCTURE,
        .severity = Severity::ERROR,
        .sql = _missing("gl_accounts", {"AccountID", "AccountDescription", "AccountType"}, "Cont", "AccountID") +
               " UNION ALL " +
               missing_balances("gl_accounts", "AccountID", "Cont", "Opening/Closing Debit/Credit Balance"),
        .explanation = "În GeneralLedgerAccounts trebuie completate Account ID, descrierea, tipul și soldurile inițiale "
                       "și finale.",
        .source = src + "5",
        .requires_ = {"gl_accounts"},
    });

    // What differs between the customer and the supplier tests. number goes into both the test id
    // and the source, table and pid into the SQL, label and xml_name only into the texts shown to
    // the user. The views point at string literals, so they stay valid for as long as the program
    // runs.
    struct Partner {
        std::string_view number, table, label, xml_name, pid;
    };
    // Each pass appends two tests, which gives the order I.06, I.06b, I.07, I.07b. The ids are
    // built on "ANAF-I.0", so number has to be a single digit: "10" would produce "ANAF-I.010".
    for (const Partner& k : {Partner{"6", "customers", "Clienți", "Customers", "CustomerID"},
                             Partner{"7", "suppliers", "Furnizori", "Suppliers", "SupplierID"}}) {
        // The partner's own ID is both a required field and the label of the row. A customer with
        // City and CustomerID blank gives two rows with an empty "Partener", and a third if a
        // balance pair is missing too; such rows can be traced only by _row and _line.
        out.push_back(Rule{
            .id = "ANAF-I.0" + s(k.number),
            .title = s(k.label) + ": câmpuri obligatorii",
            .category = Category::STRUCTURE,
            .severity = Severity::ERROR,
            .sql = _missing(k.table, {"RegistrationNumber", "Name", "City", "Country", s(k.pid), "AccountID"},
                            "Partener", k.pid) +
                   " UNION ALL " + missing_balances(k.table, k.pid, "Partener", "Opening/Closing Balance"),
            .explanation = "În " + s(k.xml_name) +
                           " trebuie completate Registration number, Name, City, Country, ID-ul partenerului, contul "
                           "și soldurile.",
            .source = src + s(k.number),
            .requires_ = {s(k.table)},
        });
        // Cites the same authority test number as the rule before it; the "b" keeps the ids
        // distinct, which BY_ID needs, as it is keyed by id. It is a warning about partners and
        // not a structure error, because the fields are filled in but disagree.
        out.push_back(Rule{
            .id = "ANAF-I.0" + s(k.number) + "b",
            .title = s(k.label) + ": RegistrationNumber diferit de " + s(k.pid),
            .category = Category::PARTNERS,
            .severity = Severity::WARNING,
            .sql = _id_mismatch(k.table),
            .explanation = "ANAF verifică dacă Registration number și " + s(k.pid) + " sunt identice.",
            .source = src + s(k.number),
            .requires_ = {s(k.table)},
        });
    }

    // The rate is tested apart from the other fields because either form is enough. Listing
    // TaxPercentage and FlatTaxRateAmount in _missing would report the unused one for each code,
    // whereas here a code gets a single row, and only when both are NULL. A percentage of 0
    // passes, so zero-rated codes are not reported.
    out.push_back(Rule{
        .id = "ANAF-I.08",
        .title = "Tabel taxe (TaxTable): câmpuri obligatorii",
        .category = Category::STRUCTURE,
        .severity = Severity::ERROR,
        .sql = _missing("tax_table", {"TaxType", "TaxTypeDescription", "TaxCode", "Country"}, "Cod", "TaxCode") +
               " UNION ALL " + _missing("tax_table", {"BaseRate"}, "Cod", "TaxCode") +
               " UNION ALL SELECT 'tax_table' AS _table, _row, _line, TaxCode AS \"Cod\", "
               "'TaxPercentage sau FlatTaxRate' AS \"Câmp necompletat\", 'TaxCode' AS \"_c_Cod\" FROM tax_table "
               "WHERE TaxPercentage IS NULL AND FlatTaxRateAmount IS NULL",
        .explanation = "În TaxTable trebuie completate Tax Type, Description, Tax Code, procentul (sau FlatTaxRate), "
                       "BaseRate (pro-rata de deducere; 100 când nu se aplică) și țara.",
        .source = src + "8",
        .requires_ = {"tax_table"},
    });

    // UnitOfMeasure is checked and also serves as the label, so a unit without a description is
    // shown by its code, while one without a code appears with an empty "UM".
    out.push_back(Rule{
        .id = "ANAF-I.09",
        .title = "Unități de măsură (UOMTable): câmpuri obligatorii",
        .category = Category::STRUCTURE,
        .severity = Severity::ERROR,
        .sql = _missing("uom", {"UnitOfMeasure", "Description"}, "UM", "UnitOfMeasure"),
        .explanation = "În UOM Table trebuie completate Unit of Measure și Description.",
        .source = src + "9",
        .requires_ = {"uom"},
    });

    // Analysis entries of the same type share the label "Tip", so _row and _line are what tell
    // their rows apart.
    out.push_back(Rule{
        .id = "ANAF-I.10",
        .title = "Tipuri de analiză: câmpuri obligatorii",
        .category = Category::STRUCTURE,
        .severity = Severity::ERROR,
        .sql = _missing("analysis_types",
                        {"AnalysisType", "AnalysisTypeDescription", "AnalysisID", "AnalysisIDDescription"}, "Tip",
                        "AnalysisType"),
        .explanation = "În Analysis Type Table trebuie completate toate cele patru câmpuri.",
        .source = src + "10",
        .requires_ = {"analysis_types"},
    });

    // Only the presence of a value is tested. A conversion factor of 0 is filled in and passes, as
    // does a commodity code that exists in no nomenclature.
    out.push_back(Rule{
        .id = "ANAF-I.11",
        .title = "Produse: câmpuri obligatorii",
        .category = Category::STRUCTURE,
        .severity = Severity::ERROR,
        .sql = _missing("products",
                        {"ProductCode", "Description", "ProductCommodityCode", "UOMBase", "UOMStandard",
                         "UOMToUOMBaseConversionFactor"},
                        "Produs", "ProductCode"),
        .explanation = "În Products trebuie completate codul, descrierea, codul NC8, unitățile de măsură și factorul de "
                       "conversie.",
        .source = src + "11",
        .requires_ = {"products"},
    });

    // ---- balances

    out.push_back(Rule{
        .id = "ANAF-I.12",
        .title = "Echilibrul soldurilor inițiale (fără clasele 8 și 9)",
        .category = Category::BALANCE,
        .severity = Severity::ERROR,
        .sql = _balance_check("Opening"),
        .explanation = "Totalul soldurilor inițiale debitoare trebuie să fie egal cu totalul celor creditoare, "
                       "excluzând conturile din clasele 8 și 9. Conturile sintetice care au analitice în fișier nu se "
                       "adună de două ori.",
        .source = src + "12",
        .amount_col = "Diferență",
        .requires_ = {"gl_accounts"},
    });

    // Uses the same builder as ANAF-I.12, so a change to _balance_check alters both tests. The
    // argument must be exactly "Opening" or "Closing".
    out.push_back(Rule{
        .id = "ANAF-I.13",
        .title = "Echilibrul soldurilor finale (fără clasele 8 și 9)",
        .category = Category::BALANCE,
        .severity = Severity::ERROR,
        .sql = _balance_check("Closing"),
        .explanation = "Totalul soldurilor finale debitoare trebuie să fie egal cu totalul celor creditoare, excluzând "
                       "clasele 8 și 9.",
        .source = src + "13",
        .amount_col = "Diferență",
        .requires_ = {"gl_accounts"},
    });

    // _is_multi_file is handed over uncalled: the catalogue is built without a project, and the
    // answer depends on the Project passed in later. With a single file there is no following
    // month to compare against.
    out.push_back(Rule{
        .id = "ANAF-I.14",
        .title = "Sold final luna N = sold inițial luna N+1",
        .category = Category::BALANCE,
        .severity = Severity::ERROR,
        .sql = CONTINUITY,
        .explanation = "Soldurile finale ale unei luni trebuie să fie egale cu soldurile inițiale ale lunii următoare. "
                       "Testul rulează când în analiză sunt încărcate cel puțin două luni consecutive.",
        .source = src + "14",
        .amount_col = "Diferență",
        .applies = _is_multi_file,
    });

    // ROLLFORWARD, like CONTINUITY and GL_VAT_RECALC, is a global string defined in another source
    // file and copied into the rule here. This function must therefore not run during static
    // initialization, when those strings might still be unset; building RULES on first use
    // normally keeps it later than that.
    out.push_back(Rule{
        .id = "ANAF-I.15",
        .title = "Sold inițial + rulaje = sold final, pe fiecare cont",
        .category = Category::BALANCE,
        .severity = Severity::ERROR,
        .sql = ROLLFORWARD,
        .explanation = "Pentru fiecare cont: sold inițial + rulaj debitor − rulaj creditor = sold final (pentru "
                       "conturile de pasiv cu semn invers). Pentru conturile sintetice se iau rulajele tuturor "
                       "analiticelor.",
        .source = src + "15",
        .amount_col = "Diferență",
        .requires_ = {"gl_accounts"},
    });

    // COALESCE counts an absent amount as 0, so a column holding only NULLs sums to 0 and can
    // still be compared with the other side. The expressions are named once because the query
    // repeats them in the selected columns and in HAVING, and the two must agree.
    const std::string debit = "SUM(COALESCE(DebitAmount, 0))", credit = "SUM(COALESCE(CreditAmount, 0))";
    // HAVING without GROUP BY treats the whole table as one group, so there is at most one row.
    // Debit 1000.00 against credit 999.00 differs by exactly 1.00 and is accepted; against 998.50
    // the difference of 1.50 is reported. On an empty table the sums are NULL, the comparison is
    // not true and nothing is returned. _row and _line are typed NULLs because a total belongs to
    // no single record. amount_col must spell the caption "Diferență" exactly as the query does.
    out.push_back(Rule{
        .id = "ANAF-I.16",
        .title = "Total rulaj debitor = total rulaj creditor (GL)",
        .category = Category::BALANCE,
        .severity = Severity::ERROR,
        .sql = "SELECT 'gl_entries' AS _table, CAST(NULL AS BIGINT) AS _row, CAST(NULL AS BIGINT) AS _line, " + debit +
               " AS \"Total debit\", " + credit + " AS \"Total credit\", " + debit + " - " + credit +
               " AS \"Diferență\" FROM gl_entries HAVING ABS(" + debit + " - " + credit + ") > " + s(TOL_SQL),
        .explanation = "Totalul sumelor debitoare din General Ledger Entries trebuie să fie egal cu totalul sumelor "
                       "creditoare.",
        .source = src + "16",
        .amount_col = "Diferență",
        .requires_ = {"gl_entries"},
    });

    // ---- amounts and currencies

    out.push_back(Rule{
        .id = "ANAF-I.17",
        .title = "Amount = CurrencyAmount când moneda este RON",
        .category = Category::CURRENCY,
        .severity = Severity::ERROR,
        .sql = _currency_union("ron"),
        .explanation = "În toate structurile Amount, dacă CurrencyCode este RON, Amount trebuie să fie egal cu "
                       "CurrencyAmount.",
        .source = src + "17",
        .amount_col = "Diferență",
    });

    // The counterpart of ANAF-I.17 over the same structures: here equality is the finding, so
    // there is no difference to show and no amount_col is set. The builder takes any word other
    // than "ron" for this case, so a misspelt "ron" would silently turn the other test into this
    // one.
    out.push_back(Rule{
        .id = "ANAF-I.18",
        .title = "Amount ≠ CurrencyAmount când moneda nu este RON",
        .category = Category::CURRENCY,
        .severity = Severity::WARNING,
        .sql = _currency_union("fx"),
        .explanation = "Pentru tranzacțiile în valută, Amount (în lei) trebuie să difere de CurrencyAmount (în valută). "
                       "Sume egale arată de obicei că nu s-a făcut conversia în lei.",
        .source = src + "18",
    });

    // UNION ALL takes its column names from the first branch, so the outer filter can use "Monedă"
    // for all four tables, and the branches must keep the same column order. Codes are compared in
    // upper case: "eur" passes if EUR is listed, an empty or padded code does not. The inner "code
    // IS NOT NULL" is essential, since a single NULL in the list would make NOT IN yield NULL for
    // unknown codes and hide them all.
    out.push_back(Rule{
        .id = "ANAF-I.19",
        .title = "Cod de monedă invalid sau lipsă",
        .category = Category::CURRENCY,
        .severity = Severity::ERROR,
        // A line with both codes shows the debit one; with neither, which one to add is unknown.
        .sql = "SELECT * FROM (SELECT 'gl_entries' AS _table, _row, _line, TransactionID AS \"Referință\", "
               "COALESCE(DebitCurrencyCode, CreditCurrencyCode) AS \"Monedă\", CASE WHEN DebitCurrencyCode IS NOT "
               "NULL THEN 'DebitCurrencyCode' WHEN CreditCurrencyCode IS NOT NULL THEN 'CreditCurrencyCode' END "
               "AS \"_c_Monedă\" FROM gl_entries UNION ALL "
               "SELECT 'sales_invoices' AS _table, _row, _line, InvoiceNo, CurrencyCode, 'CurrencyCode' "
               "FROM sales_invoices UNION ALL "
               "SELECT 'purchase_invoices' AS _table, _row, _line, InvoiceNo, CurrencyCode, 'CurrencyCode' "
               "FROM purchase_invoices UNION ALL SELECT 'payments' AS _table, _row, _line, PaymentRefNo, "
               "AmountCurrencyCode, 'AmountCurrencyCode' FROM payments) "
               "AS c WHERE \"Monedă\" IS NULL OR UPPER(\"Monedă\") NOT IN "
               "(SELECT code FROM nomen_currency WHERE code IS NOT NULL)",
        .explanation = "Tranzacțiile în valută trebuie raportate cu un cod ISO 4217 valid, Amount în lei și "
                       "CurrencyAmount în valută.",
        .source = src + "19",
    });

    // ---- recomputed VAT

    out.push_back(Rule{
        .id = "ANAF-I.20",
        .title = "TVA recalculat în registrul jurnal (GL)",
        .category = Category::VAT,
        .severity = Severity::ERROR,
        .sql = GL_VAT_RECALC,
        .explanation =
            "Procentul codului de taxă din nomenclatorul ANAF, aplicat asupra bazei (Debit/Credit Amount), trebuie să "
            "dea TVA-ul declarat în TaxInformation. Ca în testul 2 din seria a II-a, se verifică liniile cu TaxAmount "
            "diferit de 0: după răspunsurile ANAF la întrebările SAF-T (v1.2, pp. 131–141), TaxAmount se completează "
            "doar pe linia bazei, iar liniile 401/4426 sau cheltuiala cu TVA nedeductibil pot avea codul de TVA cu "
            "TaxAmount 0. Liniile conturilor 4426/4427/4428 sunt evaluate separat (testele II.4–6). Diferențele de "
            "rotunjire de până la 2 lei pe linie sunt tolerate.",
        .source = src + "20 · " + s(I2) + ", testul 2",
        .amount_col = "Diferență",
        .requires_ = {"gl_entries"},
    });

    // Shared by the next two tests so that their wording cannot drift apart. The 2 lei is typed
    // into the text and not taken from VAT_TOL, so a change of that constant has to be repeated
    // here and in the explanation of ANAF-I.20.
    const std::string invoice_vat_text = "Baza (Invoice Line Amount) × procentul codului de taxă trebuie să dea TVA-ul "
                                         "declarat pe linia facturii (toleranță de rotunjire: 2 lei).";
    // For a base of 1000 at 19% the expected VAT is 190: a line declaring 189 is within the
    // tolerance, one declaring 185 is reported with a difference of 5.
    out.push_back(Rule{
        .id = "ANAF-I.21",
        .title = "TVA recalculat pe facturile emise",
        .category = Category::VAT,
        .severity = Severity::ERROR,
        .sql = _invoice_vat("sales_invoices"),
        .explanation = invoice_vat_text,
        .source = src + "21",
        .amount_col = "Diferență",
        .requires_ = {"sales_invoices"},
    });

    // _invoice_vat accepts only the two invoice tables, and requires_ must name the same table as
    // its argument. As the last test of the series, it is followed in run order by the first one
    // from _append_anaf2.
    out.push_back(Rule{
        .id = "ANAF-I.22",
        .title = "TVA recalculat pe facturile primite",
        .category = Category::VAT,
        .severity = Severity::ERROR,
        .sql = _invoice_vat("purchase_invoices"),
        .explanation = invoice_vat_text,
        .source = src + "22",
        .amount_col = "Diferență",
        .requires_ = {"purchase_invoices"},
    });
}

}  // namespace velmora_saft::rules::catalog
