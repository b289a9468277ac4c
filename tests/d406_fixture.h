/*
 * Builds accounting XML in memory and gives tests disk space to put it in. A test adjusts a
 * D406Spec, d406_xml turns it into one complete document string, and write_text stores that string
 * under a folder from fresh_dir or TempDir. purchases_like_sales works on the finished string and
 * returns only a fragment, so the caller has to splice it into a document. The text builders share
 * no state, while the two folder helpers rely on the process id, and TempDir also on a counter, to
 * keep names apart.
 */
#pragma once
// Small D406 documents written by tests: a header and, on request, one section of each module.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <unistd.h>

namespace saft_test {

// The defaults describe a document with every section present. Text fields are pasted into the XML
// without escaping, so a value containing & or < has to arrive already escaped.
struct D406Spec {
    std::string cui = "RO14399840";
    std::string start = "2025-01-01";
    std::string end = "2025-01-31";
    std::string basis = "A";
    bool master = true;      // MasterFiles with two accounts and a customer
    int gl_transactions = 1; // 0: no GeneralLedgerEntries; each transaction has two lines
    bool source = true;      // SourceDocuments with one sales invoice
    // 0 leaves the header without any BankAccount element.
    int bank_accounts = 1;
    // Raw markup, placed after DebitAmount in the 4111 line of each transaction; the 707 line
    // never receives it.
    std::string gl_line_extra;  // appended inside every first transaction line
};

// Appends the sections in a fixed order: header, master files, ledger entries, source documents.
// Each switch drops only its own section, so with master off the ledger and invoice still refer to
// accounts 4111 and 707 and customer C1.
inline std::string d406_xml(const D406Spec& s) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\">\n"
        "<Header><AuditFileVersion>2.4.9</AuditFileVersion><AuditFileCountry>RO</AuditFileCountry>"
        "<AuditFileDateCreated>2025-02-10</AuditFileDateCreated><SoftwareCompanyName>Test</SoftwareCompanyName>"
        "<SoftwareID>T</SoftwareID><SoftwareVersion>1</SoftwareVersion>\n"
        "<Company><RegistrationNumber>" + s.cui + "</RegistrationNumber><Name>Societatea Test SRL</Name>"
        "<Address><StreetName>Str. Mărășești</StreetName><City>Brașov</City><Country>RO</Country></Address>\n";
    // The index is appended to a common stem, so two accounts get numbers that differ only in the
    // last digit, 0 and 1.
    for (int i = 0; i < s.bank_accounts; ++i)
        x += "<BankAccount><IBANNumber>RO49AAAA1B31007593840000" + std::to_string(i) + "</IBANNumber></BankAccount>\n";
    x += "</Company><DefaultCurrencyCode>RON</DefaultCurrencyCode>"
         "<SelectionCriteria><SelectionStartDate>" + s.start + "</SelectionStartDate><SelectionEndDate>" + s.end +
         "</SelectionEndDate></SelectionCriteria><TaxAccountingBasis>" + s.basis +
         "</TaxAccountingBasis></Header>\n";
    if (s.master)
        x += "<MasterFiles><GeneralLedgerAccounts>"
             "<Account><AccountID>4111</AccountID><AccountDescription>Clienți</AccountDescription></Account>"
             "<Account><AccountID>707</AccountID><AccountDescription>Venituri din vânzarea mărfurilor</AccountDescription></Account>"
             "</GeneralLedgerAccounts><Customers><Customer><CompanyStructure><RegistrationNumber>RO123</RegistrationNumber>"
             "<Name>Client Ț</Name></CompanyStructure><CustomerID>C1</CustomerID><AccountID>4111</AccountID></Customer>"
             "</Customers></MasterFiles>\n";
    if (s.gl_transactions > 0) {
        // NumberOfEntries follows the spec, but both totals are the fixed text 0 and not sums of
        // the lines below.
        x += "<GeneralLedgerEntries><NumberOfEntries>" + std::to_string(s.gl_transactions) +
             "</NumberOfEntries><TotalDebit>0</TotalDebit><TotalCredit>0</TotalCredit>"
             "<Journal><JournalID>J1</JournalID><Description>Vânzări</Description><Type>VZ</Type>\n";
        // Ids count from 1, so a value of 3 gives T1, T2 and T3. The date stays 2025-01-15
        // whatever start and end say; moving the period to February leaves these transactions
        // outside it.
        for (int t = 1; t <= s.gl_transactions; ++t) {
            const std::string id = std::to_string(t);
            // The debit is written with a decimal point and the credit with a decimal comma, so
            // the two equal amounts differ as text.
            x += "<Transaction><TransactionID>T" + id + "</TransactionID><Period>1</Period><PeriodYear>2025</PeriodYear>"
                 "<TransactionDate>2025-01-15</TransactionDate><Description>Factura " + id + "</Description>"
                 "<TransactionLine><RecordID>1</RecordID><AccountID>4111</AccountID><Description>D</Description>"
                 "<DebitAmount><Amount>119.00</Amount></DebitAmount>" + s.gl_line_extra + "</TransactionLine>"
                 "<TransactionLine><RecordID>2</RecordID><AccountID>707</AccountID><Description>C</Description>"
                 "<CreditAmount><Amount>119,00</Amount></CreditAmount></TransactionLine></Transaction>\n";
        }
        x += "</Journal></GeneralLedgerEntries>\n";
    }
    // The invoice figures agree with each other: 19 percent of 100.00 is 19.00, giving a gross
    // total of 119.00, the same amount as one ledger transaction.
    if (s.source)
        x += "<SourceDocuments><SalesInvoices><NumberOfEntries>1</NumberOfEntries><TotalDebit>0</TotalDebit>"
             "<TotalCredit>100.00</TotalCredit><Invoice><InvoiceNo>F1</InvoiceNo><CustomerInfo><CustomerID>C1</CustomerID>"
             "</CustomerInfo><InvoiceDate>2025-01-15</InvoiceDate><InvoiceType>380</InvoiceType>"
             "<InvoiceLine><LineNumber>1</LineNumber><AccountID>707</AccountID><Quantity>2</Quantity>"
             "<InvoiceLineAmount><Amount>100.00</Amount></InvoiceLineAmount><DebitCreditIndicator>C</DebitCreditIndicator>"
             "<TaxInformation><TaxType>300</TaxType><TaxCode>310309</TaxCode><TaxPercentage>19</TaxPercentage>"
             "<TaxBase>100</TaxBase><TaxAmount><Amount>19.00</Amount></TaxAmount></TaxInformation>"
             "</InvoiceLine><InvoiceDocumentTotals><NetTotal>100.00</NetTotal><GrossTotal>119.00</GrossTotal>"
             "</InvoiceDocumentTotals></Invoice></SalesInvoices></SourceDocuments>\n";
    x += "</AuditFile>\n";
    return x;
}

// A PurchaseInvoices section made from the declaration's SalesInvoices: the same invoices, received
// from the customer as a supplier. Its lines look exactly like the issued ones.
inline std::string purchases_like_sales(const std::string& xml) {
    // The input needs a SalesInvoices section, as with source left on; without one, a is npos and
    // substr throws std::out_of_range.
    const auto a = xml.find("<SalesInvoices>");
    // 16 is the length of the closing tag, so the cut includes it.
    const auto b = xml.find("</SalesInvoices>") + 16;
    std::string purchase = xml.substr(a, b - a);
    // Names are replaced as plain text, which covers opening and closing tags alike. The search
    // resumes after each inserted name, so replaced text is not scanned again.
    for (auto [from, to] : {std::pair<std::string, std::string>{"SalesInvoices", "PurchaseInvoices"},
                            {"CustomerInfo", "SupplierInfo"}, {"CustomerID", "SupplierID"}})
        for (auto at = purchase.find(from); at != std::string::npos; at = purchase.find(from, at + to.size()))
            purchase.replace(at, from.size(), to);
    return purchase;
}

inline void write_text(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    // Binary mode keeps line endings and UTF-8 bytes as given. The temporary stream closes at the
    // end of this statement, so the file can be read once the function returns.
    std::ofstream(p, std::ios::binary) << content;
}

// A fresh folder below the system's temporary folder, unique per process and name.
inline std::filesystem::path fresh_dir(const std::string& name) {
    // A second call with the same name in one process yields the same path and empties it. Nothing
    // here removes the folder afterwards.
    auto d = std::filesystem::temp_directory_path() / ("saft-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

// A fresh temporary folder, removed with the object.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix) {
        // Shared by all instances, so two objects with the same prefix get different folders, for
        // example ending in -0 and -1. Being atomic, it also holds across threads.
        static std::atomic<int> n{0};
        path = std::filesystem::temp_directory_path() /
               ("saft-" + prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        std::filesystem::create_directories(path);
    }
    // Each object owns its folder; a copy would delete it while the other still used it. This also
    // rules out moving.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // The error_code overload reports a failed removal through ec instead of throwing, since
        // an exception leaving a destructor would end the test process.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace saft_test
