// The own tests on ledger balance and control totals (VMR-B) and on tax blocks (VMR-V).
#include "velmora_saft/rules/catalog.h"

namespace velmora_saft::rules::catalog {

using engine::Category;
using engine::Severity;

namespace {

// Declared control totals against the rows they describe. Each file declares its own totals, so
// a file's totals are compared with that file's rows only (_file), not with every loaded file.
const std::string CONTROL_TOTALS =
    "WITH act AS ("
    "SELECT 'GeneralLedgerEntries' AS sec, _file, COUNT(DISTINCT TransactionID) AS n, "
    "SUM(COALESCE(DebitAmount, 0)) AS d, SUM(COALESCE(CreditAmount, 0)) AS c FROM gl_entries GROUP BY _file "
    "UNION ALL SELECT 'SalesInvoices', _file, COUNT(DISTINCT InvoiceNo), "
    "SUM(CASE WHEN DebitCreditIndicator = 'D' THEN Amount END), "
    "SUM(CASE WHEN DebitCreditIndicator = 'C' THEN Amount END) FROM sales_invoices GROUP BY _file "
    "UNION ALL SELECT 'PurchaseInvoices', _file, COUNT(DISTINCT InvoiceNo), "
    "SUM(CASE WHEN DebitCreditIndicator = 'D' THEN Amount END), "
    "SUM(CASE WHEN DebitCreditIndicator = 'C' THEN Amount END) FROM purchase_invoices GROUP BY _file "
    "UNION ALL SELECT 'Payments', _file, COUNT(DISTINCT PaymentRefNo), "
    "SUM(CASE WHEN DebitCreditIndicator = 'D' THEN Amount END), "
    "SUM(CASE WHEN DebitCreditIndicator = 'C' THEN Amount END) FROM payments GROUP BY _file) "
    "SELECT 'section_totals' AS _table, s._row, s._line, s.Section AS \"Secțiune\", "
    "s.NumberOfEntries AS \"Nr. declarat\", COALESCE(a.n, 0) AS \"Nr. real\", s.TotalDebit AS \"Debit declarat\", "
    "a.d AS \"Debit real\", s.TotalCredit AS \"Credit declarat\", a.c AS \"Credit real\", "
    "GREATEST(ABS(COALESCE(s.TotalDebit, 0) - COALESCE(a.d, 0)), ABS(COALESCE(s.TotalCredit, 0) - COALESCE(a.c, 0))) "
    "AS \"Diferență\" FROM section_totals s LEFT JOIN act a ON a.sec = s.Section AND a._file = s._file "
    "WHERE s.Section IN ('GeneralLedgerEntries', 'SalesInvoices', 'PurchaseInvoices', 'Payments') AND ("
    "(s.NumberOfEntries IS NOT NULL AND s.NumberOfEntries <> COALESCE(a.n, 0)) "
    "OR (s.TotalDebit IS NOT NULL AND ABS(s.TotalDebit - COALESCE(a.d, 0)) > 1) "
    "OR (s.TotalCredit IS NOT NULL AND ABS(s.TotalCredit - COALESCE(a.c, 0)) > 1))";

// Narrows the control totals comparison to some sections. cond is the rest of a condition on the
// "Secțiune" column, operator included, such as "= 'GeneralLedgerEntries'". It is pasted in as
// SQL, so it must come from literals in the code. CONTROL_TOTALS is built during static
// initialization, so this must not be called before that has finished.
std::string totals_where(std::string_view cond) {
    // CONTROL_TOTALS already ends in its own WHERE with OR branches. Wrapping it as a subquery
    // keeps cond apart from them and lets cond use the output column name.
    return "SELECT * FROM (" + CONTROL_TOTALS + ") AS t WHERE \"Secțiune\" " + std::string(cond);
}

}  // namespace

// Rules are added at the end of out in catalogue order, first the balance tests and then the tax
// block tests. The calls only build SQL text; no query runs here. Each query names its source
// through _table, _row and _line, and a rule that groups rows takes the smallest _row and _line of
// the group as its representative.
void _append_own_balance(std::vector<Rule>& out) {
    // A std::string copy, so that the tolerance can be joined to the SQL literals with +.
    const std::string tol(TOL_SQL);
    // One expression serves the displayed column, the HAVING test and the sort, so the three
    // cannot drift apart. The COALESCE matters for one-sided transactions: with debits of 100 and
    // all credits null, SUM of the credits would be null, the difference null, and HAVING would
    // drop the group. With it the difference is 100.
    const std::string note_diff = "SUM(COALESCE(DebitAmount, 0)) - SUM(COALESCE(CreditAmount, 0))";

    // Lines are grouped by TransactionID alone, and each group gives one finding. Debits of 119
    // against credits of 100 and 10 give a difference of 9, reported if it exceeds TOL_SQL; a
    // difference equal to the tolerance passes. The largest differences come first, whatever their
    // sign.
    out.push_back(Rule{
        .id = "VMR-B.01",
        .title = "Tranzacții dezechilibrate (D ≠ C pe aceeași notă)",
        .category = Category::BALANCE,
        .severity = Severity::ERROR,
        .sql = "SELECT 'gl_entries' AS _table, MIN(_row) AS _row, MIN(_line) AS _line, TransactionID AS \"Tranzacție\", "
               "MIN(JournalID) AS \"Jurnal\", MIN(TransactionDate) AS \"Data\", COUNT(*) AS \"Linii\", "
               "SUM(COALESCE(DebitAmount, 0)) AS \"Debit\", SUM(COALESCE(CreditAmount, 0)) AS \"Credit\", " +
               note_diff + " AS \"Diferență\" FROM gl_entries GROUP BY TransactionID HAVING ABS(" + note_diff +
               ") > " + tol + " ORDER BY ABS(" + note_diff + ") DESC",
        .explanation = "Fiecare notă contabilă trebuie să fie echilibrată. ANAF verifică doar totalul general (testul "
                       "16), dar o notă dezechilibrată indică o linie lipsă sau o sumă greșită și explică de ce pică "
                       "testul general.",
        .amount_col = "Diferență",
        .requires_ = {"gl_entries"},
    });

    // The number of entries must match exactly, while debit and credit may differ by up to 1: 1000
    // declared against 1001 real passes, 1001.50 does not. A declared value that is null is not
    // tested. A section declared with no rows behind it is kept by the LEFT JOIN and compared with
    // 0, so 3 declared entries and no transactions is a finding. Rows without a section_totals
    // record have nothing to be compared with and give none.
    out.push_back(Rule{
        .id = "VMR-B.02",
        .title = "Totalurile de control ale registrului jurnal nu corespund cu liniile",
        .category = Category::BALANCE,
        .severity = Severity::ERROR,
        .sql = totals_where("= 'GeneralLedgerEntries'"),
        .explanation = "NumberOfEntries, TotalDebit și TotalCredit din GeneralLedgerEntries trebuie să corespundă "
                       "tranzacțiilor din fișier (număr de tranzacții, sumă debit, sumă credit).",
        .remedy = "După corectarea liniilor, la generarea fișierului corectat bifați „Recalculează totalurile "
                  "registrului jurnal”.",
        .amount_col = "Diferență",
        .requires_ = {"gl_entries"},
    });

    // Takes the sections that VMR-B.02 leaves out. CONTROL_TOTALS admits four section names, so
    // the two conditions split them with no overlap and no gap. The real debit and credit come
    // from Amount split by DebitCreditIndicator, and the count is of distinct InvoiceNo or
    // PaymentRefNo, so an invoice with five lines counts once.
    out.push_back(Rule{
        .id = "VMR-B.02b",
        .title = "Totalurile de control (facturi, plăți) diferă de liniile din fișier",
        .category = Category::BALANCE,
        .severity = Severity::WARNING,
        .sql = totals_where("<> 'GeneralLedgerEntries'"),
        .explanation = "Pentru SalesInvoices, PurchaseInvoices și Payments, totalurile declarate au fost comparate cu "
                       "suma liniilor după DebitCreditIndicator și cu numărul de documente. Programele de contabilitate "
                       "nu calculează toate aceste totaluri la fel, deci diferențele trebuie verificate, nu corectate "
                       "automat.",
        .amount_col = "Diferență",
    });

    // Null and 0 both mean that a side is unused, so debit 100 with credit 0 passes and debit 100
    // with credit -20 is reported. The edit_cols pairs link each displayed header to its source
    // column; when an alias in the SELECT changes, its pair must change too.
    out.push_back(Rule{
        .id = "VMR-B.03",
        .title = "Linii cu sumă și pe debit, și pe credit",
        .category = Category::BALANCE,
        .severity = Severity::WARNING,
        .sql = "SELECT 'gl_entries' AS _table, _row, _line, TransactionID AS \"Tranzacție\", AccountID AS \"Cont\", "
               "DebitAmount AS \"Debit\", CreditAmount AS \"Credit\", " +
               edit_cols({{"Cont", "AccountID"}, {"Debit", "DebitAmount"}, {"Credit", "CreditAmount"}}) +
               " FROM gl_entries "
               "WHERE COALESCE(DebitAmount, 0) <> 0 AND COALESCE(CreditAmount, 0) <> 0",
        .explanation = "O linie de jurnal are fie DebitAmount, fie CreditAmount.",
        .requires_ = {"gl_entries"},
    });

    // Two mirrored checks share one result. An asset account with a closing credit above 1 appears
    // as a positive amount, a liability account with a closing debit above 1 as a negative one: a
    // debit of 250 is shown as -250 under "Sold final creditor". UNION ALL takes its column names
    // from the first SELECT and needs the same number of columns in both, so the second one writes
    // out its three edit columns by hand. The last is NULL because the negated balance is not the
    // value held in a source column. Account types starting with neither word are not checked.
    out.push_back(Rule{
        .id = "VMR-B.04",
        .title = "Cont de activ cu sold final creditor",
        .category = Category::BALANCE,
        .severity = Severity::WARNING,
        .sql = "SELECT 'gl_accounts' AS _table, _row, _line, AccountID AS \"Cont\", AccountDescription AS \"Denumire\", "
               "ClosingCreditBalance AS \"Sold final creditor\", " +
               edit_cols({{"Cont", "AccountID"}, {"Denumire", "AccountDescription"},
                          {"Sold final creditor", "ClosingCreditBalance"}}) +
               " FROM gl_accounts "
               "WHERE starts_with(lower(AccountType), 'activ') AND COALESCE(ClosingCreditBalance, 0) > 1 "
               "UNION ALL SELECT 'gl_accounts' AS _table, _row, _line, AccountID, AccountDescription, "
               "-ClosingDebitBalance, 'AccountID', 'AccountDescription', NULL FROM gl_accounts "
               "WHERE starts_with(lower(AccountType), 'pasiv') AND COALESCE(ClosingDebitBalance, 0) > 1",
        .explanation = "Un cont declarat de Activ ar trebui să aibă sold debitor, iar unul de Pasiv sold creditor. "
                       "Altfel tipul contului e greșit sau există o înregistrare eronată (ex. casă cu sold creditor).",
        .amount_col = "Sold final creditor",
        .requires_ = {"gl_accounts"},
    });

    // Blocks are duplicates only if all the grouped fields agree, including TaxType and
    // TaxPercentage, which are not displayed. GROUP BY treats nulls as equal, so two blocks that
    // both lack TaxBase can still match. _ptable and _parent together identify the line that owns
    // the block, so equal blocks on different lines are not mixed. Two blocks with base 100 and
    // VAT 19 on one line give one finding with 2 occurrences.
    out.push_back(Rule{
        .id = "VMR-V.01",
        .title = "TaxInformation duplicat pe aceeași linie",
        .category = Category::VAT,
        .severity = Severity::WARNING,
        .sql = "SELECT _ptable AS _table, _parent AS _row, MIN(_line) AS _line, _ptable AS \"Secțiune\", TaxCode, "
               "TaxAmount, TaxBase, COUNT(*) AS \"Apariții\" FROM tax_info "
               "GROUP BY _ptable, _parent, TaxType, TaxCode, TaxPercentage, TaxBase, TaxAmount HAVING COUNT(*) > 1",
        .explanation = "Aceeași structură TaxInformation (același cod, bază și TVA) apare de mai multe ori pe o linie. "
                       "La agregare (ex. comparația ANAF cu D300), baza și TVA-ul se pot număra de mai multe ori.",
        .amount_col = "TaxBase",
    });

    // ABS catches large negative values too: -150 is reported, while 100 and a missing percentage
    // are not. _row points to the owning line and _tax_row to the block itself, because a line can
    // have several blocks.
    out.push_back(Rule{
        .id = "VMR-V.02",
        .title = "Procent TVA aberant (peste 100%)",
        .category = Category::VAT,
        .severity = Severity::ERROR,
        .sql = "SELECT _ptable AS _table, _parent AS _row, _line, _row AS _tax_row, _ptable AS \"Secțiune\", TaxCode, "
               "TaxPercentage, TaxAmount, " +
               edit_cols({{"TaxCode", "TaxCode"}, {"TaxPercentage", "TaxPercentage"}, {"TaxAmount", "TaxAmount"}}) +
               " FROM tax_info WHERE ABS(TaxPercentage) > 100",
        .explanation = "Procentul de taxă trebuie să fie între 0 și 100 (sau între 0 și 1). Valori ca 999111 sunt "
                       "erori de completare.",
    });

    // The inner IS NOT NULL is essential: a single null in a NOT IN list makes the test null for
    // each unmatched code, and the rule would then report nothing. Findings are grouped by code
    // and table, so an unknown code on 40 blocks of purchase invoices is one row with 40 in "Nr.
    // linii". Only tax types starting with 3 are judged. The argument of _one_block names the
    // relation used in FROM, here tax_info itself.
    out.push_back(Rule{
        .id = "VMR-V.03",
        .title = "Cod de taxă TVA inexistent în nomenclatorul ANAF",
        .category = Category::NOMEN,
        .severity = Severity::ERROR,
        .sql = "SELECT _ptable AS _table, MIN(_parent) AS _row, MIN(_line) AS _line, TaxCode, _ptable AS \"Secțiune\", "
               "COUNT(*) AS \"Nr. linii\", " + _one_block("tax_info") + " FROM tax_info WHERE starts_with(TaxType, '3') "
               "AND TaxCode <> '000000' "
               "AND TaxCode NOT IN (SELECT code FROM nomen_tax_codes WHERE code IS NOT NULL) GROUP BY TaxCode, _ptable",
        .explanation = "Codul de taxă nu există în nomenclatorul SAF-T publicat de ANAF (versiunea din " +
                       NOMEN_DATE.get() + ", inclusă în aplicație).",
    });

    // The date of a block is that of its line: TaxPointDate of an invoice line (never the invoice
    // date), TransactionDate of a journal line; other blocks have none and are not judged.
    out.push_back(Rule{
        .id = "VMR-V.04",
        .title = "Cod de taxă folosit în afara perioadei de valabilitate",
        .category = Category::NOMEN,
        .severity = Severity::ERROR,
        .sql = "WITH n AS (SELECT code, MIN(start) AS s, MAX(\"end\") AS e, MAX(description) AS d "
               "FROM nomen_tax_codes GROUP BY code), "
               "b AS (SELECT t._ptable, t._parent, t._line, t._row, t.TaxCode, "
               "COALESCE(si.TaxPointDate, pi.TaxPointDate, g.TransactionDate) AS dt FROM tax_info t "
               // Each parent carries its table name, so both join conditions compare the two sides:
               // a condition on tax_info alone makes DuckDB run these LEFT JOINs as nested loops.
               "LEFT JOIN (SELECT 'sales_invoices' AS _pt, _row, TaxPointDate FROM sales_invoices) si "
               "ON si._pt = t._ptable AND si._row = t._parent "
               "LEFT JOIN (SELECT 'purchase_invoices' AS _pt, _row, TaxPointDate FROM purchase_invoices) pi "
               "ON pi._pt = t._ptable AND pi._row = t._parent "
               "LEFT JOIN (SELECT 'gl_entries' AS _pt, _row, TransactionDate FROM gl_entries) g "
               "ON g._pt = t._ptable AND g._row = t._parent) "
               "SELECT b._ptable AS _table, MIN(b._parent) AS _row, MIN(b._line) AS _line, b.TaxCode, "
               "n.d AS \"Descriere cod\", MIN(b.dt) AS \"Prima dată\", MAX(b.dt) AS \"Ultima dată\", "
               "n.s AS \"Valabil de la\", n.e AS \"Valabil până la\", COUNT(*) AS \"Nr. linii\", " +
               _one_block("b") + " FROM b JOIN n ON n.code = b.TaxCode WHERE b.dt IS NOT NULL "
               "AND ((n.s IS NOT NULL AND b.dt < n.s) OR (n.e IS NOT NULL AND b.dt > n.e)) "
               "GROUP BY b._ptable, b.TaxCode, n.d, n.s, n.e",
        .explanation = "Codurile cu cotele de 21% și 11% sunt valabile de la 01.08.2025; codurile scoase din uz nu mai "
                       "pot fi folosite după data de încetare.",
        .remedy = "Folosiți codul echivalent valabil la data faptului generator.",
    });

    // The nomenclature is first reduced to one row per code, otherwise the join would repeat a
    // finding for each of its entries. A sales line is dated by TaxPointDate and falls back to
    // InvoiceDate only when that is missing, so an invoice of 03.08.2025 with tax point 31.07.2025
    // is not reported. The date limit includes 01.08.2025 itself. Journal lines count only when
    // CreditAmount is present. The queries read the _tax relations, but _table names the base
    // table that holds the line.
    out.push_back(Rule{
        .id = "VMR-V.05",
        .title = "Cotă de 19% / 9% după 01.08.2025",
        .category = Category::VAT,
        .severity = Severity::WARNING,
        .sql = "WITH n AS (SELECT code, MIN(kind) AS kind, MAX(rate) AS rate, MIN(description) AS d "
               "FROM nomen_tax_codes GROUP BY code), "
               "x AS (SELECT 'sales_invoices' AS _table, _row, COALESCE(_tax_line, _line) AS _line, _tax_row, "
               "'Factură emisă' AS sec, InvoiceNo AS ref, COALESCE(TaxPointDate, InvoiceDate) AS dt, TaxCode, "
               "TaxPercentage, TaxAmount FROM sales_invoices_tax "
               "UNION ALL SELECT 'gl_entries' AS _table, _row, COALESCE(_tax_line, _line), _tax_row, 'Registru jurnal', "
               "TransactionID, TransactionDate, TaxCode, TaxPercentage, TaxAmount FROM gl_tax "
               "WHERE CreditAmount IS NOT NULL) "
               "SELECT x._table, x._row, x._line, x._tax_row, x.sec AS \"Secțiune\", x.ref AS \"Referință\", "
               "x.dt AS \"Data\", x.TaxCode, n.d AS \"Cod (descriere)\", x.TaxPercentage, x.TaxAmount, " +
               edit_cols({{"TaxCode", "TaxCode"}, {"TaxPercentage", "TaxPercentage"}, {"TaxAmount", "TaxAmount"}}) +
               " FROM x "
               "JOIN n ON n.code = x.TaxCode WHERE x.dt >= DATE '2025-08-01' AND n.kind = 'L' AND n.rate IN (19, 9)",
        .explanation = "De la 01.08.2025 cotele sunt 21% și 11%. Codurile cu 19% / 9% rămân corecte doar pentru "
                       "operațiunile cu fapt generator anterior (regularizări, avansuri, rândul 9.1 și 10.1 din D300); "
                       "verificați fiecare caz.",
    });

    // A percentage written as a fraction (0.19) is read as 19; the comparison keeps its sign.
    out.push_back(Rule{
        .id = "VMR-V.06",
        .title = "Procentul din fișier diferă de cota codului din nomenclator",
        .category = Category::VAT,
        .severity = Severity::WARNING,
        .sql = "WITH n AS (SELECT code, MAX(rate) AS rate, MAX(description) AS d FROM nomen_tax_codes "
               "WHERE rate IS NOT NULL GROUP BY code) "
               "SELECT t._ptable AS _table, MIN(t._parent) AS _row, MIN(t._line) AS _line, t.TaxCode, "
               "n.d AS \"Descriere cod\", n.rate AS \"Cota nomenclator (%)\", t.TaxPercentage AS \"Procent în fișier\", "
               "COUNT(*) AS \"Nr. linii\", " + _one_block("t") + ", " +
               edit_col("Procent în fișier", "TaxPercentage", "COUNT(*) = 1") +
               " FROM tax_info t JOIN n ON n.code = t.TaxCode "
               "WHERE t.TaxPercentage IS NOT NULL AND ABS(t.TaxPercentage) <= 100 AND n.rate > 0 "
               "AND ABS(CASE WHEN ABS(t.TaxPercentage) <= 1 THEN t.TaxPercentage * 100 ELSE t.TaxPercentage END "
               "- n.rate) > 0.01 GROUP BY t._ptable, t.TaxCode, n.d, n.rate, t.TaxPercentage",
        .explanation = "Fiecare cod de taxă are o cotă în nomenclator (ex. 301101 = 19%). Un procent diferit arată fie "
                       "codul greșit, fie procentul greșit.",
    });

    // A hit needs a non-zero percentage together with a zero or missing amount, that is, a block
    // that states a rate but no VAT. A base of 1000 with 19% and no TaxAmount is reported; with
    // percentage 0 or null it is not. The base is the amount column because the VAT is 0 or empty
    // on each hit. REVERSE_CHARGE is the list that ANAF-II.09 uses on journal lines, so a change
    // to it affects both rules.
    out.push_back(Rule{
        .id = "VMR-V.07",
        .title = "Taxare inversă pe facturi primite fără TVA calculat",
        .category = Category::VAT,
        .severity = Severity::WARNING,
        .sql = "SELECT 'purchase_invoices' AS _table, _row, COALESCE(_tax_line, _line) AS _line, _tax_row, "
               "InvoiceNo AS \"Factură\", SupplierID AS \"Furnizor\", Amount AS \"Bază\", TaxCode, TaxPercentage, "
               "TaxAmount, " +
               edit_cols({{"Bază", "Amount"}, {"TaxCode", "TaxCode"}, {"TaxPercentage", "TaxPercentage"},
                          {"TaxAmount", "TaxAmount"}}) +
               " FROM purchase_invoices_tax WHERE TaxCode IN (" + REVERSE_CHARGE +
               ") AND COALESCE(TaxAmount, 0) = 0 AND COALESCE(TaxPercentage, 0) <> 0",
        .explanation = "Pentru facturile cu taxare inversă, TaxAmount din PurchaseInvoices ar trebui să conțină TVA-ul "
                       "autolichidat, ca D300 calculat din SAF-T să iasă corect.",
        .amount_col = "Bază",
        .requires_ = {"purchase_invoices"},
    });
}

}  // namespace velmora_saft::rules::catalog
