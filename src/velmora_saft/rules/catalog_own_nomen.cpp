// The own tests against the nomenclatures (VMR-N).
#include "velmora_saft/rules/catalog.h"

namespace velmora_saft::rules::catalog {

using engine::Category;
using engine::Severity;

namespace {

// The authority's chart for the declaration's accounting basis (the first header row the database
// returns; a project of several files declares one basis).
constexpr std::string_view BASIS_PLAN =
    "(SELECT account FROM nomen_accounts WHERE basis = "
    "(SELECT UPPER(TRIM(TaxAccountingBasis)) FROM header LIMIT 1))";

// Builds the VMR-N.01 query: one row for each gl_accounts line whose AccountID fails _plan_ok
// against the chart. The EXISTS test keeps the rule silent when the declared basis is missing or
// has no accounts in nomen_accounts, since there is then no chart to judge by. The diagnostic
// first says why AccountID fails, then adds a second sentence if StandardAccountID holds a chart
// account, the sign of swapped fields.
std::string n01_sql() {
    // The copy to std::string lets the subquery be joined with +. It enters the query as the IN
    // list, as the EXISTS operand and through _plan_ok; the first two rely on the parentheses that
    // BASIS_PLAN carries. A NULL StandardAccountID makes IN yield NULL, so the CASE falls to ''
    // and || cannot turn the whole diagnostic into NULL. The captions given to edit_cols match the
    // aliases in the SELECT and must change with them.
    const std::string plan(BASIS_PLAN);
    // One literal per diagnostic: DuckDB joins adjacent literals only across a line break.
    return "SELECT 'gl_accounts' AS _table, _row, _line, AccountID AS \"AccountID\", "
           "StandardAccountID AS \"StandardAccountID\", AccountDescription AS \"Denumire\", "
           "(CASE WHEN NOT regexp_full_match(TRIM(AccountID), '[0-9]+') THEN 'AccountID nu este un număr întreg' "
           "ELSE 'AccountID nu este în plan și nu derivă dintr-un cont sintetic fără subconturi (de exemplu 4429 sub "
           "442, care are 4423–4428)' END) || (CASE WHEN TRIM(StandardAccountID) IN " +
           plan +
           " THEN '. StandardAccountID conține un cont din planul ANAF: câmpuri probabil inversate' ELSE '' END) "
           "AS \"Diagnostic\", " +
           edit_cols({{"AccountID", "AccountID"}, {"StandardAccountID", "StandardAccountID"},
                      {"Denumire", "AccountDescription"}}) +
           " FROM gl_accounts WHERE EXISTS " +
           plan + " AND NOT " + _plan_ok("AccountID", plan);
}

}  // namespace

// Adds the rules to the end of the caller's vector, in the order written here, and leaves what is
// already there. Only SQL text is built; no query runs in this function. Each query returns
// _table, _row and _line, which tie a finding to the stored row it comes from, so a new rule needs
// them too. The rules that UNION several sections set no requires_.
void _append_own_nomen(std::vector<Rule>& out) {
    // The initialisers have to follow the order in which Rule declares its fields, as C++20
    // demands, so a new field cannot be slotted in anywhere. NOMEN_DATE is read while the rule is
    // built, and the explanation keeps that text afterwards.
    out.push_back(Rule{
        .id = "VMR-N.01",
        .title = "Cont care nu corespunde planului de conturi ANAF",
        .category = Category::NOMEN,
        .severity = Severity::ERROR,
        .sql = n01_sql(),
        .explanation =
            "Conform schemei SAF-T (MF.GLA.2, nomenclatorul din 16.02.2026), AccountID este contul analitic creat "
            "pe baza planului de conturi ANAF corespunzător TaxAccountingBasis și trebuie să fie număr întreg. "
            "StandardAccountID (MF.GLA.4) este opțional: contul din standardul folosit în ERP, de exemplu planul "
            "grupului, și nu se verifică față de planul ANAF (răspunsurile ANAF la întrebările SAF-T v1.2, pp. "
            "55–59). Regula reproduce validatorul ANAF (DUK): AccountID trebuie să fie un cont din plan sau să "
            "înceapă cu un cont sintetic care nu are subconturi în plan. Exemple: 6250001 și 4019 trec (625 și 401 "
            "nu au subconturi); 4429 și 4420 sunt respinse (442 are 4423–4428). Planurile de conturi sunt cele din "
            "validatorul ANAF și nomenclatorul SAF-T din " +
            NOMEN_DATE.get() + ".",
        .remedy = "Raportați în AccountID contul analitic numeric derivat din planul ANAF (de exemplu 4111001 pentru "
                  "4111). Contul din planul grupului merge, opțional, în StandardAccountID.",
        .requires_ = {"gl_accounts"},
    });

    // Counted per file: each monthly file repeats the chart, which is no duplicate.
    out.push_back(Rule{
        .id = "VMR-N.01b",
        .title = "Același AccountID definit de mai multe ori",
        .category = Category::RECON,
        .severity = Severity::WARNING,
        .sql = "SELECT 'gl_accounts' AS _table, MIN(_row) AS _row, MIN(_line) AS _line, AccountID AS \"AccountID\", "
               "COUNT(*) AS \"De câte ori\", string_agg(DISTINCT StandardAccountID, ', ') AS "
               "\"StandardAccountID-uri\" FROM gl_accounts GROUP BY _file, AccountID HAVING COUNT(*) > 1 "
               "ORDER BY COUNT(*) DESC, MIN(_row)",
        .explanation =
            "Fiecare cont din GeneralLedgerAccounts ar trebui să aibă un AccountID unic: liniile din jurnal referă "
            "contul doar prin AccountID și nu se poate ști pe care analitic au fost înregistrate. ANAF cere în "
            "AccountID contul analitic în care s-a făcut înregistrarea (de exemplu 41110021, nu 4111), iar pentru "
            "analiticele 371.01 și 371.02 recomandă AccountID 37101 și 37102 (răspunsurile ANAF la întrebările "
            "SAF-T v1.2, pp. 56–59). Validatorul ANAF nu respinge fișierul pentru asta.",
        .remedy = "Raportați în AccountID analiticul (de exemplu 4010070016), nu doar contul sintetic; contul din ERP "
                  "sau din planul grupului poate rămâne în StandardAccountID.",
        .requires_ = {"gl_accounts"},
    });

    // The code is compared exactly as stored, with no trimming or change of case. A NULL unit is
    // not reported while nomen_uom has rows, because NULL NOT IN (...) yields NULL and WHERE drops
    // it; an empty string is an ordinary value and is looked up like the rest.
    out.push_back(Rule{
        .id = "VMR-N.02",
        .title = "Unitate de măsură inexistentă în nomenclator",
        .category = Category::NOMEN,
        .severity = Severity::WARNING,
        .sql = "SELECT 'uom' AS _table, _row, _line, UnitOfMeasure AS \"UM\", Description, " +
               edit_cols({{"UM", "UnitOfMeasure"}, {"Description", "Description"}}) + " FROM uom "
               "WHERE UnitOfMeasure NOT IN (SELECT code FROM nomen_uom)",
        .explanation = "Unitățile de măsură trebuie să fie din nomenclatorul UN/ECE Rec 20 publicat de ANAF.",
        .requires_ = {"uom"},
    });

    // Everything but digits is removed before the lookup, so 1234 56 78 is checked as 12345678.
    // The 'g' flag matters: without it only the first space would go, leaving 123456 78. A code
    // with no digits at all is looked up as an empty string. 00000000 has no special case here and
    // passes only through a row in nomen_nc8. The finding shows the code as it was reported.
    out.push_back(Rule{
        .id = "VMR-N.03",
        .title = "Cod NC8 invalid la produse",
        .category = Category::NOMEN,
        .severity = Severity::WARNING,
        .sql = "SELECT 'products' AS _table, _row, _line, ProductCode AS \"Produs\", Description, "
               "ProductCommodityCode AS \"Cod NC8\", " +
               edit_cols({{"Description", "Description"}, {"Cod NC8", "ProductCommodityCode"}}) + " FROM products WHERE ProductCommodityCode IS NOT NULL "
               "AND regexp_replace(ProductCommodityCode, '[^0-9]', '', 'g') NOT IN (SELECT code FROM nomen_nc8)",
        .explanation = "ProductCommodityCode se completează cu codul NC8 (8 cifre) din nomenclatorul anului curent, "
                       "sau cu 00000000 pentru servicii.",
        .requires_ = {"products"},
    });

    // The registers hold one row per invoice line, so grouping by number and type turns five lines
    // with the same bad type into one finding, placed at the lowest row. The IS NULL test is
    // needed because NULL NOT IN (...) is not true and a missing type would slip through. UNION
    // ALL matches columns by position and takes the names from the first SELECT, which is why the
    // last column of the second has no alias.
    out.push_back(Rule{
        .id = "VMR-N.04",
        .title = "Tip de factură inexistent în nomenclator",
        .category = Category::NOMEN,
        .severity = Severity::ERROR,
        .sql = "SELECT 'sales_invoices' AS _table, MIN(_row) AS _row, MIN(_line) AS _line, InvoiceNo AS \"Factură\", "
               "InvoiceType, 'InvoiceType' AS \"_c_InvoiceType\" FROM sales_invoices WHERE InvoiceType IS NULL OR InvoiceType NOT IN "
               "(SELECT code FROM nomen_invoice_type) GROUP BY InvoiceNo, InvoiceType UNION ALL "
               "SELECT 'purchase_invoices' AS _table, MIN(_row) AS _row, MIN(_line) AS _line, InvoiceNo AS "
               "\"Factură\", InvoiceType, 'InvoiceType' FROM purchase_invoices WHERE InvoiceType IS NULL OR InvoiceType NOT IN "
               "(SELECT code FROM nomen_invoice_type) GROUP BY InvoiceNo, InvoiceType",
        .explanation = "InvoiceType se completează din nomenclatorul de tipuri de facturi (ex. 380 factură, 381 notă "
                       "de credit, 389 autofactură).",
    });

    // LPAD restores a lost leading zero before the lookup, so 1 is checked as 01 and 3 as 03,
    // while the finding still shows the value as reported. A missing method is caught by the IS
    // NULL test, and the lines of one payment with the same method give a single finding.
    out.push_back(Rule{
        .id = "VMR-N.05",
        .title = "Metodă de plată inexistentă în nomenclator",
        .category = Category::NOMEN,
        .severity = Severity::WARNING,
        .sql = "SELECT 'payments' AS _table, MIN(_row) AS _row, MIN(_line) AS _line, PaymentRefNo AS \"Plată\", "
               "PaymentMethod, 'PaymentMethod' AS \"_c_PaymentMethod\" FROM payments WHERE PaymentMethod IS NULL OR LPAD(PaymentMethod, 2, '0') NOT IN "
               "(SELECT code FROM nomen_payment_method) GROUP BY PaymentRefNo, PaymentMethod",
        .explanation = "PaymentMethod se completează cu 01 (numerar), 02 (cec), 03 (fără numerar) sau 99 "
                       "(nedefinit).",
        .requires_ = {"payments"},
    });

    // UPPER lets a lower-case ro match RO. Unlike the invoice type and the payment method, a NULL
    // country is not reported while nomen_country has rows: there is no IS NULL test, and NULL NOT
    // IN (...) does not pass WHERE. _table differs between the halves, so a finding still leads to
    // the right master file.
    out.push_back(Rule{
        .id = "VMR-N.06",
        .title = "Cod de țară invalid la parteneri",
        .category = Category::NOMEN,
        .severity = Severity::WARNING,
        .sql = "SELECT 'customers' AS _table, _row, _line, CustomerID AS \"Partener\", Country, "
               "'Country' AS \"_c_Country\" FROM customers "
               "WHERE UPPER(Country) NOT IN (SELECT code FROM nomen_country) UNION ALL "
               "SELECT 'suppliers' AS _table, _row, _line, SupplierID AS \"Partener\", Country, 'Country' FROM suppliers "
               "WHERE UPPER(Country) NOT IN (SELECT code FROM nomen_country)",
        .explanation = "Țara se completează cu codul ISO 3166 din două litere (RO, DE, FR...).",
    });

    // The inner UNION ALL brings the three sources to the same columns, so the filter is written
    // once and _table still names the source. Missing and blank IBANs are left out first. The rest
    // lose all whitespace and go to upper case, so ro12 abcd reaches iban_ok as RO12ABCD. iban_ok
    // is called from inside the SQL, so the connection that runs the query must have it
    // registered.
    out.push_back(Rule{
        .id = "VMR-N.07",
        .title = "IBAN invalid (cifra de control)",
        .category = Category::NOMEN,
        .severity = Severity::WARNING,
        .sql = "SELECT _table, _row, _line, IBANNumber AS \"IBAN\", 'IBANNumber' AS \"_c_IBAN\" FROM ("
               "SELECT 'header_bank' AS _table, _row, _line, IBANNumber FROM header_bank UNION ALL "
               "SELECT 'customers' AS _table, _row, _line, IBANNumber FROM customers UNION ALL "
               "SELECT 'suppliers' AS _table, _row, _line, IBANNumber FROM suppliers) AS b "
               "WHERE NULLIF(TRIM(IBANNumber), '') IS NOT NULL "
               "AND NOT iban_ok(UPPER(regexp_replace(IBANNumber, '\\s', '', 'g')))",
        .explanation = "IBAN-ul nu trece verificarea cifrei de control (ISO 13616, mod 97).",
    });
}

}  // namespace velmora_saft::rules::catalog
