/*
 * Describes the tables that hold an SAF-T file, each with its columns, their source paths and
 * their kinds, and builds the SQL that reads lines together with their tax entries. Column entries
 * are flattened by cols into lists, the lists fill the Table constants, and ALL_TABLES and BY_NAME
 * gather those for lookup by name. The query functions take their column lists from the same
 * constants, so a column added to a table also appears in its queries. The constants are built
 * from top to bottom, so a group or table must stand above whatever uses its contents.
 */
#include "velmora_saft/core/schema.h"

#include <algorithm>
#include <stdexcept>

namespace velmora_saft::core::schema {

// The inverse of kind_from_name: both rest on these texts, so a renamed kind changes in both
// directions at once. The return after the switch covers a value outside the enumeration.
std::string_view kind_name(Kind k) noexcept {
    switch (k) {
        case Kind::TEXT: return "TEXT";
        case Kind::MONEY: return "MONEY";
        case Kind::NUM: return "NUM";
        case Kind::INT: return "INT";
        case Kind::DATE: return "DATE";
    }
    return "TEXT";
}

// The SQL column type of a kind. MONEY is a decimal with exactly two places, so its sums are
// exact; NUM is binary floating point, for quantities, rates and percentages, where more places
// may be needed.
std::string_view kind_type(Kind k) noexcept {
    switch (k) {
        case Kind::TEXT: return "VARCHAR";
        case Kind::MONEY: return "DECIMAL(20,2)";
        case Kind::NUM: return "DOUBLE";
        case Kind::INT: return "BIGINT";
        case Kind::DATE: return "DATE";
    }
    return "VARCHAR";
}

// Compares exact text, so "money" gives none while "MONEY" gives Kind::MONEY. Only kinds listed in
// ALL_KINDS can be found.
std::optional<Kind> kind_from_name(std::string_view name) noexcept {
    for (Kind k : ALL_KINDS)
        if (kind_name(k) == name) return k;
    return std::nullopt;
}

// The full column order of a table: the technical columns, then the two link columns of a child
// table, then the data columns. For TAX_INFO that is _row, _file, _line, _nth, _parent, _ptable,
// TaxType and so on.
std::vector<std::string> Table::all_columns() const {
    std::vector<std::string> out(tech.begin(), tech.end());
    // The 2 is room for _parent and _ptable, reserved even when the table has no parent.
    out.reserve(tech.size() + 2 + cols.size());
    if (parent_col) {
        out.emplace_back("_parent");
        out.emplace_back("_ptable");
    }
    for (const Col& c : cols) out.push_back(c.name);
    return out;
}

// Decided by the table's technical list alone: TAX_TABLE names "_note_line" there and has a note,
// TAX_INFO does not.
bool Table::has_note() const noexcept { return std::find(tech.begin(), tech.end(), "_note_line") != tech.end(); }

// Cuts the label at the first " (": "Clienți (Customers)" gives "Clienți", and a label without one
// comes back whole. The result is a view into the label's text, not a copy.
std::string_view Table::short_name() const noexcept {
    std::string_view l = label;
    auto cut = l.find(" (");
    return cut == std::string_view::npos ? l : l.substr(0, cut);
}

// The position counts within cols, not within all_columns, so a technical name such as "_row"
// gives none. The comparison is exact.
std::optional<std::size_t> Table::col_index(std::string_view col_name) const noexcept {
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (cols[i].name == col_name) return i;
    return std::nullopt;
}

namespace {

// The default column name of a path: "CompanyStructure/Address/City" gives "City", and a path
// without a slash gives itself. A leading "^" is not removed, so "^JournalID" needs a name of its
// own in the table.
std::string last_step(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Left implicit in use so that a bare string literal can stand as an entry in a cols list; it
// becomes a TEXT column named after its last step.
Spec::Spec(const char* path) : Spec(std::string_view(path), Kind::TEXT) {}
Spec::Spec(const std::string& path) : Spec(std::string_view(path), Kind::TEXT) {}
// One text and a kind: the text is the path and the name is derived, so
// "SelectionCriteria/PeriodStart" makes the column PeriodStart.
Spec::Spec(std::string_view path, Kind kind)
    : cols_{Col{last_step(path), std::string(path), kind}} {}
// Two texts: the first is the column name, the second the path. This form is needed where two
// paths of a table end in the same step.
Spec::Spec(std::string_view name, std::string_view path) : Spec(name, path, Kind::TEXT) {}
Spec::Spec(std::string_view name, std::string_view path, Kind kind)
    : cols_{Col{std::string(name), std::string(path), kind}} {}
// Takes a ready list as a single entry, which is how PARTY or the result of AMOUNT can stand among
// plain columns.
Spec::Spec(std::vector<Col> group) : cols_(std::move(group)) {}

// Joins the entries in the order given, and that order becomes the column order of the table.
// Names are not compared here, so the lists must keep them unique within a table.
std::vector<Col> cols(std::initializer_list<Spec> entries) {
    std::vector<Col> out;
    for (const Spec& s : entries) out.insert(out.end(), s.columns().begin(), s.columns().end());
    return out;
}

// The four columns of an amount element. The name goes in front of each, so the prefix
// "PaymentLineAmount" with the name "Amount" gives Amount, AmountCurrencyCode,
// AmountCurrencyAmount and AmountExchangeRate, the first read from "PaymentLineAmount/Amount".
std::vector<Col> AMOUNT(std::string_view prefix, std::string_view name) {
    std::string p(prefix), n(name);
    return cols({
        {n, p + "/Amount", M},
        {n + "CurrencyCode", p + "/CurrencyCode"},
        {n + "CurrencyAmount", p + "/CurrencyAmount", M},
        {n + "ExchangeRate", p + "/ExchangeRate", N},
    });
}

// The ordered type keeps members in the order they are assigned, so the text comes out the same
// way each time. The member names are the ones meta_from_json looks for and must change together
// with it.
nlohmann::ordered_json to_json(const Meta& meta) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["namespace"] = meta.namespace_;
    j["declaration"] = meta.declaration;
    j["files"] = meta.files;
    j["bytes_total"] = meta.bytes_total;
    j["seconds"] = meta.seconds;
    // Created before the loop so that a Meta without row counts still writes an empty object
    // instead of leaving the member out.
    j["rows"] = nlohmann::ordered_json::object();
    for (const auto& [table, n] : meta.rows) j["rows"][table] = n;
    j["warnings"] = meta.warnings;
    return j;
}

// The inverse of to_json, tolerant of absence only: a member that is not there keeps the default
// of Meta, while one whose type cannot be converted, such as a number under "declaration", makes
// get throw. Unknown members are ignored.
Meta meta_from_json(const nlohmann::ordered_json& j) {
    Meta m;
    if (auto it = j.find("namespace"); it != j.end()) m.namespace_ = it->get<std::string>();
    if (auto it = j.find("declaration"); it != j.end()) m.declaration = it->get<std::string>();
    if (auto it = j.find("files"); it != j.end()) m.files = it->get<std::vector<std::string>>();
    if (auto it = j.find("bytes_total"); it != j.end()) m.bytes_total = it->get<std::int64_t>();
    if (auto it = j.find("seconds"); it != j.end()) m.seconds = it->get<double>();
    if (auto it = j.find("rows"); it != j.end())
        for (const auto& [table, n] : it->items()) m.rows[table] = n.get<std::int64_t>();
    if (auto it = j.find("warnings"); it != j.end())
        m.warnings = it->get<std::vector<std::string>>();
    return m;
}

// ---- column groups --------------------------------------------------------------------------

const std::vector<Col> PARTY = cols({
    "CompanyStructure/RegistrationNumber",
    "CompanyStructure/Name",
    "CompanyStructure/Address/StreetName",
    "CompanyStructure/Address/City",
    "CompanyStructure/Address/PostalCode",
    "CompanyStructure/Address/Country",
    "CompanyStructure/Contact/ContactPerson/FirstName",
    "CompanyStructure/Contact/ContactPerson/LastName",
    "CompanyStructure/Contact/Telephone",
    "CompanyStructure/TaxRegistration/TaxRegistrationNumber",
    "CompanyStructure/BankAccount/IBANNumber",
    "AccountID",
    {"OpeningDebitBalance", M},
    {"OpeningCreditBalance", M},
    {"ClosingDebitBalance", M},
    {"ClosingCreditBalance", M},
});

// Columns shared by both invoice tables and repeated on each line. The invoice's own account is
// named InvoiceAccountID because INVOICE_LINE, joined to this group in the same table, already has
// an AccountID.
const std::vector<Col> INVOICE_HEAD = cols({
    {"InvoiceNo", "../InvoiceNo"},
    {"InvoiceAccountID", "../AccountID"},
    {"Period", "../Period", I},
    {"PeriodYear", "../PeriodYear", I},
    {"InvoiceDate", "../InvoiceDate", D},
    {"InvoiceType", "../InvoiceType"},
    {"PaymentTerms", "../PaymentTerms"},
    {"SelfBillingIndicator", "../SelfBillingIndicator"},
    {"SourceID", "../SourceID"},
    {"GLPostingDate", "../GLPostingDate", D},
    {"BatchID", "../BatchID"},
    {"SystemID", "../SystemID"},
    {"TransactionID", "../TransactionID"},
    {"NetTotal", "../InvoiceDocumentTotals/NetTotal", M},
    {"GrossTotal", "../InvoiceDocumentTotals/GrossTotal", M},
});

// The amount columns are spelled out because AMOUNT would put the name in front of each: here the
// currency column is CurrencyCode, not AmountCurrencyCode.
const std::vector<Col> INVOICE_LINE = cols({
    "LineNumber",
    "AccountID",
    "GoodsServicesID",
    "ProductCode",
    "ProductDescription",
    {"Quantity", N},
    "InvoiceUOM",
    {"UOMToUOMBaseConversionFactor", N},
    {"UnitPrice", M},
    {"TaxPointDate", D},
    {"CreditNoteReference", "References/CreditNote/Reference"},
    "Description",
    {"Amount", "InvoiceLineAmount/Amount", M},
    {"CurrencyCode", "InvoiceLineAmount/CurrencyCode"},
    {"CurrencyAmount", "InvoiceLineAmount/CurrencyAmount", M},
    {"ExchangeRate", "InvoiceLineAmount/ExchangeRate", N},
    "DebitCreditIndicator",
});

// Eleven columns, four of them from AMOUNT. Their names also become TAX_COLUMNS, so an addition
// here widens the line queries of each table in TAX_PARENTS.
const std::vector<Col> TAX = cols({
    "TaxType",
    "TaxCode",
    {"TaxPercentage", N},
    {"TaxBase", N},
    "TaxBaseDescription",
    AMOUNT("TaxAmount", "TaxAmount"),
    "TaxExemptionReason",
    "TaxDeclarationPeriod",
});

// Six columns: the type, the identifier and the four that AMOUNT makes, from AnalysisAmount to
// AnalysisAmountExchangeRate.
const std::vector<Col> ANALYSIS = cols({
    "AnalysisType",
    "AnalysisID",
    AMOUNT("AnalysisAmount", "AnalysisAmount"),
});

// ---- the 23 tables --------------------------------------------------------------------------

const Table HEADER{
    "header", "Antet (Header)",
    cols({
        "AuditFileVersion",
        "AuditFileCountry",
        {"AuditFileDateCreated", D},
        "SoftwareCompanyName",
        "SoftwareID",
        "SoftwareVersion",
        "Company/RegistrationNumber",
        "Company/Name",
        "Company/Address/StreetName",
        "Company/Address/Number",
        "Company/Address/City",
        "Company/Address/PostalCode",
        "Company/Address/Country",
        "Company/Contact/ContactPerson/FirstName",
        "Company/Contact/ContactPerson/LastName",
        "Company/Contact/Telephone",
        "Company/Contact/Email",
        "Company/TaxRegistration/TaxRegistrationNumber",
        "DefaultCurrencyCode",
        {"SelectionCriteria/SelectionStartDate", D},
        {"SelectionCriteria/SelectionEndDate", D},
        {"SelectionCriteria/PeriodStart", I},
        {"SelectionCriteria/PeriodStartYear", I},
        {"SelectionCriteria/PeriodEnd", I},
        {"SelectionCriteria/PeriodEndYear", I},
        "HeaderComment",
        "SegmentIndex",
        "TotalSegmentsInsequence",
        "TaxAccountingBasis",
        "TaxEntity",
    })};

const Table HEADER_BANK{
    "header_bank", "Conturi bancare (Header)",
    cols({"IBANNumber", "BankAccountNumber", "BankAccountName", "SortCode", "BIC",
          "CurrencyCode"})};

const Table GL_ACCOUNTS{
    "gl_accounts", "Plan de conturi (GeneralLedgerAccounts)",
    cols({
        "AccountID",
        "AccountDescription",
        "StandardAccountID",
        "GroupingCategory",
        "GroupingCode",
        "AccountType",
        {"AccountCreationDate", D},
        {"OpeningDebitBalance", M},
        {"OpeningCreditBalance", M},
        {"ClosingDebitBalance", M},
        {"ClosingCreditBalance", M},
    })};

// PARTY brings 16 columns between the identifier and the indicator, 18 in all. A change to that
// group alters the suppliers table as well.
const Table CUSTOMERS{"customers", "Clienți (Customers)",
                      cols({"CustomerID", PARTY, "SelfBillingIndicator"})};

const Table SUPPLIERS{"suppliers", "Furnizori (Suppliers)",
                      cols({"SupplierID", PARTY, "SelfBillingIndicator"})};

// Two descriptions meet in one row: the one from "../Description" is stored as TaxTypeDescription,
// so that it does not collide with the tax code's own Description.
const Table TAX_TABLE{
    "tax_table", "Tabel taxe (TaxTable)",
    cols({
        {"TaxType", "../TaxType"},
        {"TaxTypeDescription", "../Description"},
        "TaxCode",
        {"EffectiveDate", D},
        {"ExpirationDate", D},
        "Description",
        {"TaxPercentage", N},
        {"FlatTaxRateAmount", "FlatTaxRate/Amount", M},
        {"BaseRate", N},
        "Country",
        "Region",
    }),
    {"_row", "_file", "_line", "_nth", "_note_line", "_note_nth"}};

const Table UOM{"uom", "Unități de măsură (UOMTable)", cols({"UnitOfMeasure", "Description"})};

const Table ANALYSIS_TYPES{
    "analysis_types", "Tipuri de analiză (AnalysisTypeTable)",
    cols({"AnalysisType", "AnalysisTypeDescription", "AnalysisID", "AnalysisIDDescription"})};

const Table MOVEMENT_TYPES{"movement_types", "Tipuri de mișcări (MovementTypeTable)",
                           cols({"MovementType", "Description"})};

const Table PRODUCTS{
    "products", "Produse (Products)",
    cols({
        "ProductCode",
        "GoodsServicesID",
        "ProductGroup",
        "Description",
        "ProductCommodityCode",
        "ProductNumberCode",
        "ValuationMethod",
        "UOMBase",
        "UOMStandard",
        {"UOMToUOMBaseConversionFactor", N},
    })};

const Table PHYSICAL_STOCK{
    "physical_stock", "Stocuri (PhysicalStock)",
    cols({
        "WarehouseID",
        "LocationID",
        "ProductCode",
        "StockAccountNo",
        "ProductType",
        "ProductStatus",
        "StockAccountCommodityCode",
        "OwnerID",
        "UOMPhysicalStock",
        {"UOMToUOMBaseConversionFactor", N},
        {"UnitPrice", M},
        {"OpeningStockQuantity", N},
        {"OpeningStockValue", M},
        {"ClosingStockQuantity", N},
        {"ClosingStockValue", M},
    })};

const Table OWNERS{
    "owners", "Proprietari (Owners)",
    cols({"OwnerID", "CompanyStructure/RegistrationNumber", "CompanyStructure/Name",
          "AccountID"})};

const Table ASSETS{
    "assets", "Mijloace fixe (Assets)",
    cols({
        "AssetID",
        "AccountID",
        "Description",
        "AssetSupplier/SupplierName",
        "AssetSupplier/SupplierID",
        {"PurchaseOrderDate", D},
        {"DateOfAcquisition", D},
        {"StartUpDate", D},
    })};

// The last argument makes this a child table: all_columns then adds _parent and _ptable, which tie
// a valuation to the row it belongs to.
const Table ASSET_VALUATIONS{
    "asset_valuations", "Valori mijloace fixe (Valuations)",
    cols({
        "AssetValuationType",
        "ValuationClass",
        {"AcquisitionAndProductionCostsBegin", M},
        {"AcquisitionAndProductionCostsEnd", M},
        {"InvestmentSupport", M},
        {"AssetLifeYear", N},
        {"AssetLifeMonth", N},
        {"AssetAddition", M},
        {"Transfers", M},
        {"AssetDisposal", M},
        {"BookValueBegin", M},
        "DepreciationMethod",
        {"DepreciationPercentage", N},
        {"DepreciationForPeriod", M},
        {"AppreciationForPeriod", M},
        {"ExtraordinaryDepreciation",
         "ExtraordinaryDepreciationsForPeriod/ExtraordinaryDepreciationForPeriod/"
         "ExtraordinaryDepreciationAmountForPeriod",
         M},
        {"AccumulatedDepreciation", M},
        {"BookValueEnd", M},
    }),
    {"_row", "_file", "_line", "_nth"}, true};

// Each row is one journal line with its transaction's and journal's values repeated. Names that
// occur on both levels are told apart: TrCustomerID, TrSupplierID and TransactionDescription come
// from "../" paths, CustomerID, SupplierID and Description from the line. The debit and credit
// columns are written out because AMOUNT would name them DebitAmountCurrencyCode rather than
// DebitCurrencyCode.
const Table GL_ENTRIES{
    "gl_entries", "Registru jurnal (GeneralLedgerEntries)",
    cols({
        {"JournalID", "^JournalID"},
        {"JournalDescription", "^JournalDescription"},
        {"JournalType", "^JournalType"},
        {"TransactionID", "../TransactionID"},
        {"Period", "../Period", I},
        {"PeriodYear", "../PeriodYear", I},
        {"TransactionDate", "../TransactionDate", D},
        {"SourceID", "../SourceID"},
        {"TransactionType", "../TransactionType"},
        {"TransactionDescription", "../Description"},
        {"BatchID", "../BatchID"},
        {"SystemEntryDate", "../SystemEntryDate", D},
        {"GLPostingDate", "../GLPostingDate", D},
        {"TrCustomerID", "../CustomerID"},
        {"TrSupplierID", "../SupplierID"},
        {"SystemID", "../SystemID"},
        "RecordID",
        "AccountID",
        {"ValueDate", D},
        "SourceDocumentID",
        "CustomerID",
        "SupplierID",
        "Description",
        {"DebitAmount", "DebitAmount/Amount", M},
        {"DebitCurrencyCode", "DebitAmount/CurrencyCode"},
        {"DebitCurrencyAmount", "DebitAmount/CurrencyAmount", M},
        {"DebitExchangeRate", "DebitAmount/ExchangeRate", N},
        {"CreditAmount", "CreditAmount/Amount", M},
        {"CreditCurrencyCode", "CreditAmount/CurrencyCode"},
        {"CreditCurrencyAmount", "CreditAmount/CurrencyAmount", M},
        {"CreditExchangeRate", "CreditAmount/ExchangeRate", N},
    }),
    {"_row", "_file", "_line", "_nth", "_note_line", "_note_nth"}};

// One identifier, 15 head columns and 17 line columns make 33. PURCHASE_INVOICES has the same
// shape with SupplierID in front, so a change to either shared group reaches both tables.
const Table SALES_INVOICES{
    "sales_invoices", "Facturi emise (SalesInvoices)",
    cols({{"CustomerID", "../CustomerInfo/CustomerID"}, INVOICE_HEAD, INVOICE_LINE}),
    {"_row", "_file", "_line", "_nth", "_note_line", "_note_nth"}};

const Table PURCHASE_INVOICES{
    "purchase_invoices", "Facturi primite (PurchaseInvoices)",
    cols({{"SupplierID", "../SupplierInfo/SupplierID"}, INVOICE_HEAD, INVOICE_LINE}),
    {"_row", "_file", "_line", "_nth", "_note_line", "_note_nth"}};

// PaymentDescription holds the text from "../Description", leaving Description to the line.
// GrossTotal belongs to the whole payment and repeats on each of its lines, so summing it over
// lines counts it more than once.
const Table PAYMENTS{
    "payments", "Plăți și încasări (Payments)",
    cols({
        {"PaymentRefNo", "../PaymentRefNo"},
        {"Period", "../Period", I},
        {"PeriodYear", "../PeriodYear", I},
        {"TransactionID", "../TransactionID"},
        {"TransactionDate", "../TransactionDate", D},
        {"PaymentMethod", "../PaymentMethod"},
        {"PaymentDescription", "../Description"},
        {"PaymentMechanism", "../PaymentSettlement/PaymentMechanism"},
        {"GrossTotal", "../PaymentDocumentTotals/GrossTotal", M},
        "LineNumber",
        "SourceDocumentID",
        "AccountID",
        "CustomerID",
        "SupplierID",
        {"TaxPointDate", D},
        "Description",
        "DebitCreditIndicator",
        AMOUNT("PaymentLineAmount", "Amount"),
    }),
    {"_row", "_file", "_line", "_nth", "_note_line", "_note_nth"}};

// Both warehouse paths end in WarehouseID, so the names ShipToWarehouseID and ShipFromWarehouseID
// have to be given explicitly.
const Table STOCK_MOVEMENTS{
    "stock_movements", "Mișcări de stoc (MovementOfGoods)",
    cols({
        {"MovementReference", "../MovementReference"},
        {"MovementDate", "../MovementDate", D},
        {"MovementPostingDate", "../MovementPostingDate", D},
        {"MovementType", "../MovementType"},
        {"DocumentType", "../DocumentReference/DocumentType"},
        {"DocumentNumber", "../DocumentReference/DocumentNumber"},
        "LineNumber",
        "AccountID",
        "TransactionID",
        "CustomerID",
        "SupplierID",
        {"ShipToWarehouseID", "ShipTo/WarehouseID"},
        {"ShipFromWarehouseID", "ShipFrom/WarehouseID"},
        "ProductCode",
        "StockAccountNo",
        {"Quantity", N},
        "UnitOfMeasure",
        {"UOMToUOMPhysicalStockConversionFactor", N},
        {"BookValue", M},
        "MovementSubType",
        "MovementComments",
    }),
    {"_row", "_file", "_line", "_nth", "_note_line", "_note_nth"}};

// The repeated values lie two steps up, hence "../../", while the valuation type and the three
// money columns are read from the row's own element.
const Table ASSET_TRANSACTIONS{
    "asset_transactions", "Tranzacții mijloace fixe (AssetTransactions)",
    cols({
        {"AssetTransactionID", "../../AssetTransactionID"},
        {"AssetID", "../../AssetID"},
        {"AssetTransactionType", "../../AssetTransactionType"},
        {"Description", "../../Description"},
        {"AssetTransactionDate", "../../AssetTransactionDate", D},
        {"SupplierID", "../../AssetSupplier/SupplierID"},
        {"TransactionID", "../../TransactionID"},
        "AssetValuationType",
        {"AcquisitionAndProductionCostsOnTransaction", M},
        {"BookValueOnTransaction", M},
        {"AssetTransactionAmount", M},
    }),
    {"_row", "_file", "_line", "_nth", "_note_line", "_note_nth"}};

// The tax entries of all the line tables together. _ptable names the line table and _parent holds
// the line's _row there, so a join needs both: the same _row number can occur in several tables.
// The queries below write "tax_info" literally, so the name has to stay in step with them.
const Table TAX_INFO{"tax_info", "Informații TVA pe linii (TaxInformation)", TAX,
                     {"_row", "_file", "_line", "_nth"}, true};

// Found in BY_NAME as "analysis", not under the constant's name; ANALYSIS without a suffix is only
// its column list.
const Table ANALYSIS_LINES{"analysis", "Dimensiuni de gestiune pe linii (Analysis)", ANALYSIS,
                           {"_row", "_file", "_line", "_nth"}, true};

const Table SECTION_TOTALS{
    "section_totals", "Totaluri de control pe secțiuni",
    cols({
        "Section",
        {"NumberOfEntries", I},
        {"TotalDebit", M},
        {"TotalCredit", M},
        {"TotalQuantityReceived", N},
        {"TotalQuantityIssued", N},
    })};

// ---- groupings ------------------------------------------------------------------------------

const std::array<const Table*, 23> ALL_TABLES{
    &HEADER,           &HEADER_BANK,        &GL_ACCOUNTS,     &CUSTOMERS,     &SUPPLIERS,
    &TAX_TABLE,        &UOM,                &ANALYSIS_TYPES,  &MOVEMENT_TYPES, &PRODUCTS,
    &PHYSICAL_STOCK,   &OWNERS,             &ASSETS,          &ASSET_VALUATIONS, &GL_ENTRIES,
    &SALES_INVOICES,   &PURCHASE_INVOICES,  &PAYMENTS,        &STOCK_MOVEMENTS, &ASSET_TRANSACTIONS,
    &TAX_INFO,         &ANALYSIS_LINES,     &SECTION_TOTALS,
};

// The transparent std::less<> lets by_name search with a string_view without building a string. It
// is filled during static initialisation, after the tables above; static objects in other source
// files have no such order and must not look tables up while they are being built.
const std::map<std::string, const Table*, std::less<>> BY_NAME = [] {
    std::map<std::string, const Table*, std::less<>> m;
    for (const Table* t : ALL_TABLES) m.emplace(t->name, t);
    return m;
}();

// An unknown name throws instead of returning an empty table. The reference is to one of the
// constants above, so it stays valid for the whole run.
const Table& by_name(std::string_view name) {
    auto it = BY_NAME.find(name);
    if (it == BY_NAME.end()) throw std::out_of_range("tabel necunoscut: " + std::string(name));
    return *it->second;
}

// The line tables whose queries join tax_info. The texts must equal both the table names and the
// _ptable values of the tax rows, or the join finds no tax.
const std::array<std::string_view, 5> TAX_PARENTS{"gl_entries", "sales_invoices",
                                                   "purchase_invoices", "payments",
                                                   "stock_movements"};

bool is_tax_parent(std::string_view table) noexcept {
    return std::find(TAX_PARENTS.begin(), TAX_PARENTS.end(), table) != TAX_PARENTS.end();
}

// Copied from TAX_INFO, so it has to stay below that constant.
const std::vector<std::string> TAX_COLUMNS = [] {
    std::vector<std::string> names;
    for (const Col& c : TAX_INFO.cols) names.push_back(c.name);
    return names;
}();

const std::array<std::string_view, 1> HIDDEN_TABLES{"tax_info"};
const std::array<std::string_view, 2> SCREEN_HIDDEN{"tax_info", "analysis"};

// ---- line-with-tax queries ------------------------------------------------------------------

namespace {

// A quoted identifier: inner quotes doubled, so a keys table's name cannot end the identifier.
std::string dq(std::string_view name) {
    // For example, the five characters of ab"cd become "ab""cd", outer quotes included.
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (const char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

// In the text, i is the line table, x the tax entries and v the keys. A line with two tax entries
// yields two rows with the same line values, and a line with none yields one row with empty tax
// columns, so line amounts must not be summed over this result. An unknown table throws from
// by_name before any text is built.
std::string line_with_tax_sql(std::string_view table, const LineSqlOptions& options) {
    const Table& t = by_name(table);
    const bool tax = is_tax_parent(table);

    std::vector<std::string> data;
    for (const Col& c : t.cols) data.push_back("i." + dq(c.name));
    if (tax)
        for (const std::string& n : TAX_COLUMNS) data.push_back("x." + dq(n));

    std::vector<std::string> items;
    // The technical form also carries what identifies a row: the table's name, the line's _row and
    // the tax entry's _row, which is NULL for a line without tax. The plain form keeps only _line.
    if (options.technical) {
        items.push_back("'" + std::string(table) + "' AS _table");
        items.emplace_back("i._row AS _row");
        items.emplace_back("i._line AS _line");
        if (tax) items.emplace_back("x._row AS _tax_row");
    } else {
        items.emplace_back("i._line AS _line");
    }
    items.insert(items.end(), data.begin(), data.end());

    std::string select;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k) select += ", ";
        select += items[k];
    }

    std::string sql;
    // Reads just the pairs listed in a keys table that has _rn, k1 and k2. There is no ORDER BY,
    // so _rn is passed on for the caller to sort by. k2 already is the tax entry's own _row, so
    // _ptable is not needed in this join; a NULL k2 matches nothing and the LEFT JOIN keeps the
    // line.
    if (options.keys && !options.keys->empty()) {
        sql = "SELECT v._rn AS _rn, " + select + " FROM " + dq(*options.keys) + " v JOIN " +
              dq(table) + " i ON i._row = v.k1";
        if (tax) sql += " LEFT JOIN tax_info x ON x._row = v.k2";
    } else {
        sql = "SELECT " + select + " FROM " + dq(table) + " i";
        // Both conditions belong in the ON clause: a test on x in a WHERE would drop the lines
        // that have no tax entry.
        if (tax)
            sql += " LEFT JOIN tax_info x ON x._ptable = '" + std::string(table) +
                   "' AND x._parent = i._row";
    }
    return sql;
}

// The key pairs that the keyed form of line_with_tax_sql takes back as k1 and k2. The join is the
// same as in the plain form, so both give the same rows: a line with _row 7 and tax entries 12 and
// 13 gives (7, 12) and (7, 13). The _rn column is not made here and has to be added when the keys
// table is filled.
std::string line_keys_sql(std::string_view table) {
    if (is_tax_parent(table))
        return "SELECT i._row AS k1, x._row AS k2 FROM " + dq(table) +
               " i LEFT JOIN tax_info x ON x._ptable = '" + std::string(table) +
               "' AND x._parent = i._row";
    // The typed NULL gives a table without tax the same two columns, so one shape of keys table
    // serves both cases.
    return "SELECT i._row AS k1, NULL::BIGINT AS k2 FROM " + dq(table) + " i";
}

// Starts with a space because it is appended directly to a query, and relies on the aliases i and
// x used there. Where x._row is NULL its line has just that one row, so the place of NULLs in the
// order does not matter.
std::string line_order(std::string_view table) {
    if (is_tax_parent(table)) return " ORDER BY i._row, x._row";
    return " ORDER BY i._row";
}

// A slice of lines by _row, both ends included; the range counts lines, not result rows. For "uom"
// in the plain form it gives SELECT i._line AS _line, i."UnitOfMeasure", i."Description" FROM
// "uom" i WHERE i._row BETWEEN $1 AND $2 ORDER BY i._row.
std::string line_range_sql(std::string_view table, bool technical) {
    // The plain form ends with the join's ON clause: the range joins it.
    std::string sql = line_with_tax_sql(table, {.technical = technical, .keys = std::nullopt});
    // Does not change the result, since x._parent equals i._row in this join; it states the range
    // for tax_info too, so that side can be narrowed before joining. It must be appended before
    // the WHERE below, and only where the alias x exists.
    if (is_tax_parent(table)) sql += " AND x._parent BETWEEN $1 AND $2";
    return sql + " WHERE i._row BETWEEN $1 AND $2" + line_order(table);
}

}  // namespace velmora_saft::core::schema
