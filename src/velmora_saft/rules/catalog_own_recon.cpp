// The own reconciliation, partner, asset, stock and analytic tests (VMR-R, VMR-P, VMR-A, VMR-X).
#include "velmora_saft/rules/catalog.h"

namespace velmora_saft::rules::catalog {

using engine::Category;
using engine::Severity;

namespace {

// Invoice lines of one register with no journal note: neither by TransactionID nor, when the
// invoice has a number, by the journal's SourceDocumentID. Anti-joins on distinct keys.
std::string without_note(std::string_view table, std::string_view partner_col, std::string_view partner_caption) {
    // A line stays only if both joins find nothing, so it appears once and SUM is not inflated.
    // The test is per line: if the invoice number is not in the journal and only the line of 100
    // has a known TransactionID, the other line of 50 is reported with a base of 50. The InvoiceNo
    // <> '' condition stops an unnumbered invoice from matching journal rows with an empty
    // SourceDocumentID. The names are pasted into the SQL, so they must come from code.
    const std::string t(table), pc(partner_col), cap(partner_caption);
    return "WITH tx AS (SELECT DISTINCT TransactionID AS k FROM gl_entries WHERE TransactionID IS NOT NULL), "
           "doc AS (SELECT DISTINCT SourceDocumentID AS k FROM gl_entries WHERE SourceDocumentID IS NOT NULL) "
           "SELECT '" + t + "' AS _table, MIN(s._row) AS _row, MIN(s._line) AS _line, s.InvoiceNo AS \"Factură\", "
           "MIN(s.InvoiceDate) AS \"Data\", MIN(s." + pc + ") AS \"" + cap + "\", MIN(s.TransactionID) AS "
           "\"TransactionID\", SUM(s.Amount) AS \"Bază\", " +
           edit_col("Data", "InvoiceDate", _same_in_group("s.InvoiceDate")) + ", " +
           edit_col(cap, pc, _same_in_group("s." + pc)) + ", " +
           edit_col("TransactionID", "TransactionID", _same_in_group("s.TransactionID")) + " FROM " + t + " s "
           "LEFT JOIN tx ON tx.k = s.TransactionID "
           "LEFT JOIN doc ON s.InvoiceNo <> '' AND doc.k = s.InvoiceNo "
           "WHERE tx.k IS NULL AND doc.k IS NULL GROUP BY s.InvoiceNo";
}

// Rows of one section dated outside their own file's period, grouped by document.
std::string outside_period(std::string_view table, std::string_view date_col, std::string_view section,
                           std::string_view ref_col) {
    // The text is not a complete statement: it reads h (_file, d0, d1), which the caller must
    // define in a WITH clause. Both bounds are inclusive, so a row dated on the first or last day
    // passes. A NULL date or bound makes the comparison NULL and the row is skipped. The period is
    // part of the grouping, so one reference that is out of range in two files with different
    // periods gives two findings.
    const std::string t(table), d(date_col), r(ref_col);
    return "SELECT '" + t + "' AS _table, MIN(t._row) AS _row, MIN(t._line) AS _line, " +
           edit_col("Data", d, _same_in_group("t." + d)) + ", '" + std::string(section) + "' AS \"Secțiune\", t." + r +
           " AS \"Referință\", MIN(t." + d + ") AS \"Data\", h.d0 AS \"Perioadă de la\", h.d1 AS \"Perioadă până la\" "
           "FROM " + t + " t JOIN h ON h._file = t._file WHERE t." + d + " < h.d0 OR t." + d + " > h.d1 "
           "GROUP BY t." + r + ", h.d0, h.d1";
}

// Finds invoice numbers that one partner has under more than one TransactionID. Counting distinct
// ids rather than rows keeps normal invoices out: four lines all under T1 count as 1 and pass,
// while lines under T1 and T2 count as 2 and are reported.
std::string duplicates(std::string_view table, std::string_view kind, std::string_view partner_col) {
    // COUNT(DISTINCT ...) ignores NULL, so lines without a TransactionID never make a duplicate by
    // themselves. The grouping has no _file, so an invoice repeated in two files under the same id
    // still counts once. kind lands between single quotes in the SQL and must not contain one.
    const std::string t(table), pc(partner_col);
    return "SELECT '" + t + "' AS _table, MIN(_row) AS _row, MIN(_line) AS _line, '" + std::string(kind) +
           "' AS \"Tip\", InvoiceNo AS \"Factură\", " + pc + " AS \"Partener\", COUNT(DISTINCT TransactionID) AS "
           "\"Înregistrări\" FROM " + t + " GROUP BY InvoiceNo, " + pc + " HAVING COUNT(DISTINCT TransactionID) > 1";
}

// Computed closing value minus the declared one, over the alias v. For 1000 at the start, 200
// added, a disposal of -50, depreciation of 100 and 1050 at the end: 1000 + 200 - 50 - 100 - 1050
// = 0, and a disposal of +50 gives the same. Transfers and appreciation keep their sign. Without
// COALESCE a single NULL would make the sum NULL and hide the row from the filter.
const std::string ASSET_DIFF =
    "(COALESCE(v.BookValueBegin, 0) + COALESCE(v.AssetAddition, 0) - ABS(COALESCE(v.AssetDisposal, 0)) + "
    "COALESCE(v.Transfers, 0) - ABS(COALESCE(v.DepreciationForPeriod, 0)) + COALESCE(v.AppreciationForPeriod, 0) - "
    "ABS(COALESCE(v.ExtraordinaryDepreciation, 0)) - COALESCE(v.BookValueEnd, 0))";

// Expects the aliases ps and mv of VMR-A.02. Opening 10, net movement 5 and closing 12 give 3.
// Only mv.net has a COALESCE, because the LEFT JOIN leaves it NULL for a product with no
// movements.
const std::string STOCK_DIFF = "(ps.op + COALESCE(mv.net, 0) - ps.cl)";

}  // namespace

// Appends the rules in the order written; the SQL is assembled here and run elsewhere. Helpers
// that return a SELECT are joined with UNION ALL, so a change to the columns of one must keep both
// sides aligned. amount_col has to repeat a caption of its own query letter for letter, such as
// "Bază" or "Valoare".
void _append_own_recon(std::vector<Rule>& out) {
    // _ref_missing takes the table and column that use a key, then the table and column that
    // define it, then the caption. Swapping the pairs would instead look for accounts defined but
    // never used.
    out.push_back(Rule{
        .id = "VMR-R.01",
        .title = "Conturi folosite în jurnal, dar absente din planul de conturi",
        .category = Category::RECON,
        .severity = Severity::ERROR,
        .sql = _ref_missing("gl_entries", "AccountID", "gl_accounts", "AccountID", "Cont"),
        .explanation = "Orice cont din GeneralLedgerEntries trebuie să existe în GeneralLedgerAccounts.",
        .requires_ = {"gl_entries", "gl_accounts"},
    });

    // The journal and the invoices are checked separately and UNION ALL does not merge the
    // results, so a customer missing from the master file but used in both can appear once for
    // each. requires_ names only the master table, although the query also reads gl_entries and
    // sales_invoices.
    out.push_back(Rule{
        .id = "VMR-R.02",
        .title = "Clienți folosiți în jurnal sau facturi, dar nedefiniți",
        .category = Category::RECON,
        .severity = Severity::ERROR,
        .sql = _ref_missing("gl_entries", "CustomerID", "customers", "CustomerID", "Client") + " UNION ALL " +
               _ref_missing("sales_invoices", "CustomerID", "customers", "CustomerID", "Client"),
        .explanation = "Orice CustomerID folosit în GL sau în SalesInvoices trebuie să existe în MasterFiles – "
                       "Customers.",
        .requires_ = {"customers"},
    });

    // Mirror of VMR-R.02 for purchases; a change to how one of them joins its two halves normally
    // belongs in the other as well.
    out.push_back(Rule{
        .id = "VMR-R.03",
        .title = "Furnizori folosiți în jurnal sau facturi, dar nedefiniți",
        .category = Category::RECON,
        .severity = Severity::ERROR,
        .sql = _ref_missing("gl_entries", "SupplierID", "suppliers", "SupplierID", "Furnizor") + " UNION ALL " +
               _ref_missing("purchase_invoices", "SupplierID", "suppliers", "SupplierID", "Furnizor"),
        .explanation = "Orice SupplierID folosit în GL sau în PurchaseInvoices trebuie să existe în MasterFiles – "
                       "Suppliers.",
        .requires_ = {"suppliers"},
    });

    // tax_info serves several sections, so _ptable and _parent point the finding at the line that
    // owns the tax data. A code used on 40 lines of one section and 3 of another gives two
    // findings, with 40 and 3. The inner IS NOT NULL is essential: a single NULL in the list would
    // keep NOT IN from ever being true, and the rule would report nothing.
    out.push_back(Rule{
        .id = "VMR-R.04",
        .title = "Coduri de taxă folosite, dar absente din TaxTable",
        .category = Category::RECON,
        .severity = Severity::WARNING,
        .sql = "SELECT _ptable AS _table, MIN(_parent) AS _row, MIN(_line) AS _line, TaxCode, COUNT(*) AS "
               "\"Nr. linii\", " + _one_block("tax_info") + " FROM tax_info WHERE TaxCode NOT IN (SELECT TaxCode FROM tax_table WHERE TaxCode IS "
               "NOT NULL) GROUP BY _ptable, TaxCode",
        .explanation = "Codurile de taxă folosite pe linii ar trebui definite în MasterFiles – TaxTable.",
        .requires_ = {"tax_table"},
    });

    // Needs the journal as well as the register: with gl_entries empty, neither join in
    // without_note could match and every invoice would be reported. The amount is the base of the
    // unmatched lines, not necessarily of the whole invoice.
    out.push_back(Rule{
        .id = "VMR-R.05",
        .title = "Facturi emise fără înregistrare în registrul jurnal",
        .category = Category::RECON,
        .severity = Severity::WARNING,
        .sql = without_note("sales_invoices", "CustomerID", "Client"),
        .explanation = "Fiecare factură emisă ar trebui să aibă nota contabilă corespunzătoare în "
                       "GeneralLedgerEntries (legătura prin TransactionID sau SourceDocumentID).",
        .amount_col = "Bază",
        .requires_ = {"sales_invoices", "gl_entries"},
    });

    // Same query as VMR-R.05 over the purchase register. Grouping is by invoice number alone, so
    // unmatched invoices of two suppliers with the same number form one finding, where MIN shows
    // one supplier and SUM adds both bases.
    out.push_back(Rule{
        .id = "VMR-R.06",
        .title = "Facturi primite fără înregistrare în registrul jurnal",
        .category = Category::RECON,
        .severity = Severity::WARNING,
        .sql = without_note("purchase_invoices", "SupplierID", "Furnizor"),
        .explanation = "Fiecare factură primită ar trebui să aibă nota contabilă corespunzătoare în "
                       "GeneralLedgerEntries.",
        .amount_col = "Bază",
        .requires_ = {"purchase_invoices", "gl_entries"},
    });

    // The WITH clause opens the statement once and serves all three SELECTs. Grouping header by
    // _file gives one period per file, so the join in outside_period cannot multiply rows. Files
    // without a header row drop out of that inner join and are not tested.
    out.push_back(Rule{
        .id = "VMR-R.07",
        .title = "Date în afara perioadei declarate",
        .category = Category::RECON,
        .severity = Severity::WARNING,
        .sql = "WITH h AS (SELECT _file, MIN(SelectionStartDate) AS d0, MIN(SelectionEndDate) AS d1 FROM header "
               "GROUP BY _file) " +
               outside_period("gl_entries", "TransactionDate", "Registru jurnal", "TransactionID") + " UNION ALL " +
               outside_period("sales_invoices", "InvoiceDate", "Facturi emise", "InvoiceNo") + " UNION ALL " +
               outside_period("purchase_invoices", "GLPostingDate", "Facturi primite", "InvoiceNo"),
        .explanation = "Tranzacțiile și facturile emise ar trebui să aibă data în perioada din SelectionCriteria. "
                       "Pentru facturile primite se compară data înregistrării (GLPostingDate), pentru că data "
                       "facturii poate fi anterioară.",
    });

    // The partner is part of the key, so the same number received from two suppliers is no
    // duplicate. The "Tip" column tells issued invoices from received ones once the halves are
    // joined.
    out.push_back(Rule{
        .id = "VMR-R.08",
        .title = "Facturi duplicate (același număr la același partener)",
        .category = Category::RECON,
        .severity = Severity::WARNING,
        .sql = duplicates("sales_invoices", "Emise", "CustomerID") + " UNION ALL " +
               duplicates("purchase_invoices", "Primite", "SupplierID"),
        .explanation = "Același număr de factură apare de mai multe ori la același partener, pe tranzacții "
                       "diferite. Poate fi o dublă înregistrare.",
    });

    // _partner_balance compares each partner row with the movements of its own period only.
    out.push_back(Rule{
        .id = "VMR-P.01",
        .title = "Sold client: inițial + rulaje ≠ final",
        .category = Category::PARTNERS,
        .severity = Severity::WARNING,
        .sql = _partner_balance("customers"),
        .explanation = "Pentru fiecare client: sold inițial + mișcările din jurnal cu acel CustomerID pe contul "
                       "clientului = sold final din MasterFiles.",
        .amount_col = "Diferență",
        .requires_ = {"customers", "gl_entries"},
    });

    // Only the table name is passed, so _partner_balance itself chooses the partner column and the
    // accounts for each side. Its query must keep a column captioned "Diferență", which amount_col
    // names here and in VMR-P.01.
    out.push_back(Rule{
        .id = "VMR-P.02",
        .title = "Sold furnizor: inițial + rulaje ≠ final",
        .category = Category::PARTNERS,
        .severity = Severity::WARNING,
        .sql = _partner_balance("suppliers"),
        .explanation = "Pentru fiecare furnizor: sold inițial + mișcările din jurnal cu acel SupplierID pe contul "
                       "furnizorului = sold final din MasterFiles.",
        .amount_col = "Diferență",
        .requires_ = {"suppliers", "gl_entries"},
    });

    // v._parent holds the _row of the asset, which gives the finding its name and code; a
    // valuation without a matching asset is left out. The same ASSET_DIFF text is shown and
    // filtered, so the two cannot drift apart. ABS catches differences both ways, and one exactly
    // equal to the tolerance passes. Appreciation and extraordinary depreciation count in the
    // difference but have no column of their own.
    out.push_back(Rule{
        .id = "VMR-A.01",
        .title = "Mijloace fixe: valoarea contabilă nu se închide",
        .category = Category::ASSETS,
        .severity = Severity::ERROR,
        .sql = "SELECT 'asset_valuations' AS _table, v._row, v._line, a.AssetID AS \"Activ\", a.Description AS "
               "\"Descriere\", v.BookValueBegin AS \"VNC început\", v.AssetAddition AS \"Intrări\", v.AssetDisposal "
               "AS \"Ieșiri\", v.Transfers AS \"Transferuri\", v.DepreciationForPeriod AS \"Amortizare\", "
               "v.BookValueEnd AS \"VNC final\", " + ASSET_DIFF + " AS \"Diferență\", " +
               edit_cols({{"VNC început", "BookValueBegin"}, {"Intrări", "AssetAddition"}, {"Ieșiri", "AssetDisposal"},
                          {"Transferuri", "Transfers"}, {"Amortizare", "DepreciationForPeriod"},
                          {"VNC final", "BookValueEnd"}}) +
               " FROM asset_valuations v "
               "JOIN assets a ON a._row = v._parent WHERE ABS(" + ASSET_DIFF + ") > " + std::string(TOL_SQL),
        .explanation = "VNC la început + intrări − ieșiri ± transferuri − amortizare = VNC la sfârșit. Amortizarea și "
                       "ieșirile scad valoarea indiferent de semnul cu care sunt raportate: unele programe le scriu "
                       "cu minus, altele cu plus.",
        .amount_col = "Diferență",
        .requires_ = {"assets"},
    });

    // The sign mode is chosen per product: one negative quantity means all are summed as given,
    // otherwise the subtype decides. Unsigned 10 of type 10 and 4 of type 30 net to 6, as do
    // signed 10 and -4; with opening 20 and closing 26 the difference is 0. Unlisted types count
    // as 0. COALESCE on unclear keeps products without movements in the test, where opening must
    // equal closing. Stock rows are summed per product, so edit_col gets ps.n = 1: a total of
    // several rows is no single stored value.
    out.push_back(Rule{
        .id = "VMR-A.02",
        .title = "Stocuri: inițial + mișcări ≠ final (cantitativ)",
        .category = Category::ASSETS,
        .severity = Severity::WARNING,
        .sql = "WITH mv AS (SELECT ProductCode, CASE WHEN MIN(Quantity) < 0 THEN SUM(Quantity) ELSE "
               "SUM(CASE WHEN TRIM(MovementSubType) IN ('10', '20', '40', '110') THEN Quantity "
               "WHEN TRIM(MovementSubType) IN ('30', '50', '70', '120', '150', '160', '170') THEN -Quantity "
               "ELSE 0 END) END AS net, "
               "BOOL_OR(COALESCE(TRIM(MovementSubType), '') IN ('180', '')) AS unclear "
               "FROM stock_movements GROUP BY ProductCode), "
               "ps AS (SELECT ProductCode, MIN(_row) AS _row, MIN(_line) AS _line, SUM(OpeningStockQuantity) AS op, "
               "SUM(ClosingStockQuantity) AS cl, COUNT(*) AS n FROM physical_stock GROUP BY ProductCode) "
               "SELECT 'physical_stock' AS _table, ps._row, ps._line, ps.ProductCode AS \"Produs\", "
               "ps.op AS \"Stoc inițial\", mv.net AS \"Mișcări (net)\", ps.cl AS \"Stoc final\", " + STOCK_DIFF +
               " AS \"Diferență\", " + edit_col("Stoc inițial", "OpeningStockQuantity", "ps.n = 1") + ", " +
               edit_col("Stoc final", "ClosingStockQuantity", "ps.n = 1") +
               " FROM ps LEFT JOIN mv ON mv.ProductCode = ps.ProductCode "
               "WHERE NOT COALESCE(mv.unclear, FALSE) AND ABS(" + STOCK_DIFF + ") > 0.001",
        .explanation = "Pe fiecare produs: stoc inițial + intrări − ieșiri = stoc final. Dacă fișierul are cantități "
                       "cu semn, se adună ca atare; altfel sensul vine din tipul mișcării (MovementSubType: "
                       "achiziție, producție, retur de la client și plus de inventar sunt intrări; vânzare, retur "
                       "la furnizor, consum, minus de inventar, bunuri gratuite, degradate sau expirate sunt "
                       "ieșiri). Produsele cu mișcări de tip „Alte tranzacții” (180) nu sunt evaluate, pentru că "
                       "sensul lor nu poate fi dedus.",
        .requires_ = {"physical_stock", "stock_movements"},
    });

    // isodow counts from Monday as 1, so 6 and 7 are Saturday and Sunday. The filter acts on lines
    // before grouping, so a transaction with lines on Friday and Saturday shows only the Saturday
    // ones. Only debits are summed: a note of 100 debit and 100 credit is worth 100, not 200.
    out.push_back(Rule{
        .id = "VMR-X.01",
        .title = "Înregistrări în zile nelucrătoare (weekend)",
        .category = Category::ANALYTIC,
        .severity = Severity::INFO,
        .sql = "SELECT 'gl_entries' AS _table, MIN(_row) AS _row, MIN(_line) AS _line, " +
               edit_col("Data", "TransactionDate", _same_in_group("TransactionDate")) + ", " +
               edit_col("Descriere", "TransactionDescription", _same_in_group("TransactionDescription")) +
               ", TransactionID AS \"Tranzacție\", "
               "MIN(TransactionDate) AS \"Data\", dayname(MIN(TransactionDate)) AS \"Zi\", "
               "MIN(TransactionDescription) AS \"Descriere\", SUM(COALESCE(DebitAmount, 0)) AS \"Valoare\" "
               "FROM gl_entries WHERE isodow(TransactionDate) IN (6, 7) GROUP BY TransactionID",
        .explanation = "Notele contabile datate sâmbăta sau duminica nu sunt greșite în sine, dar merită privite: pot "
                       "indica date greșite sau înregistrări neobișnuite.",
        .amount_col = "Valoare",
        .requires_ = {"gl_entries"},
    });
}

}  // namespace velmora_saft::rules::catalog
