// saft-bench commands of the XML structure checks:
//   gen-ledger OUT MB [BAD_EVERY]  a schema-valid declaration of about MB megabytes (one journal,
//                                  two lines per transaction); every BAD_EVERY-th line amount is
//                                  written "1,00", an XSD type error
//   xsd FILE [--tree]              xsd_findings on the file (--tree: the earlier validation of the
//                                  whole tree, for comparison)
//   locate FILE TRANSACTIONS [N]   _locate of N anchors in the last transactions of a gen-ledger file
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "bench.h"
#include "velmora_saft/resources.h"
#include "velmora_saft/rules/xmlcheck.h"

namespace {

namespace fs = std::filesystem;
namespace xc = velmora_saft::rules::xmlcheck;

// The text stops with Journal still open, so the transactions that gen appends become its
// children. The entry count and both totals are fixed text, whatever number of transactions
// follows.
constexpr const char* HEAD = R"(<?xml version="1.0" encoding="UTF-8"?>
<AuditFile xmlns="mfp:anaf:dgti:d406:declaratie:v1">
<Header>
<AuditFileVersion>2.4.9</AuditFileVersion>
<AuditFileCountry>RO</AuditFileCountry>
<AuditFileDateCreated>2024-04-20</AuditFileDateCreated>
<SoftwareCompanyName>Contabil Soft SRL</SoftwareCompanyName>
<SoftwareID>ContaPlus</SoftwareID>
<SoftwareVersion>5.2</SoftwareVersion>
<Company><RegistrationNumber>12345674</RegistrationNumber><Name>Exemplu SRL</Name><Address><City>Cluj-Napoca</City><Country>RO</Country></Address></Company>
<DefaultCurrencyCode>RON</DefaultCurrencyCode>
<SelectionCriteria><SelectionStartDate>2024-03-01</SelectionStartDate><SelectionEndDate>2024-03-31</SelectionEndDate></SelectionCriteria>
<TaxAccountingBasis>A</TaxAccountingBasis>
</Header>
<GeneralLedgerEntries>
<NumberOfEntries>1</NumberOfEntries><TotalDebit>0.00</TotalDebit><TotalCredit>0.00</TotalCredit>
<Journal><JournalID>G</JournalID><Description>Jurnal general</Description><Type>GL</Type>
)";

// Closes, innermost first, the three elements that HEAD leaves open.
constexpr const char* TAIL = "</Journal>\n</GeneralLedgerEntries>\n</AuditFile>\n";

// Builds one transaction at a time in a reused buffer and writes it out, so memory stays small for
// a file of any size.
int gen(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        return saft_bench::usage("gen-ledger");
    }
    // Binary megabytes: an argument of 1 asks for 1048576 bytes.
    const std::uintmax_t target = std::stoull(args[1]) * 1024 * 1024;
    // Zero, the default, and negative values write no wrong amounts.
    const long bad_every = args.size() > 2 ? std::stol(args[2]) : 0;
    std::ofstream out(args[0], std::ios::binary);
    out << HEAD;
    // TAIL is counted before it is written, so the reported size covers the whole file. The loop
    // stops at the first transaction that reaches the target, so the file exceeds it by less than
    // one transaction.
    std::uintmax_t written = std::char_traits<char>::length(HEAD) + std::char_traits<char>::length(TAIL);
    long t = 0, line = 0, bad = 0;
    std::string buf;
    while (written < target) {
        ++t;
        buf.clear();
        const std::string id = std::to_string(t);
        buf += "<Transaction><TransactionID>T" + id +
               "</TransactionID><Period>3</Period><PeriodYear>2024</PeriodYear><TransactionDate>2024-03-05</TransactionDate>"
               "<Description>Plata " + id +
               "</Description><SystemEntryDate>2024-03-05</SystemEntryDate><GLPostingDate>2024-03-05</GLPostingDate>\n";
        for (int k = 1; k <= 2; ++k) {
            ++line;
            const bool wrong = bad_every > 0 && line % bad_every == 0;
            bad += wrong;
            const char* amount = wrong ? "1,00" : "100.00";
            // The first line debits account 401 and the second credits 5121. locate builds its
            // chains on this layout, so a change here must be made there too.
            buf += "<TransactionLine><RecordID>" + std::to_string(k) + "</RecordID><AccountID>" +
                   (k == 1 ? "401" : "5121") + "</AccountID><Description>Linie</Description>" +
                   (k == 1 ? "<DebitAmount><Amount>" : "<CreditAmount><Amount>") + amount +
                   (k == 1 ? "</Amount></DebitAmount>" : "</Amount></CreditAmount>") + "</TransactionLine>\n";
        }
        buf += "</Transaction>\n";
        out << buf;
        written += buf.size();
    }
    out << TAIL;
    nlohmann::ordered_json j;
    j["file"] = args[0];
    j["bytes"] = written;
    j["transactions"] = t;
    j["wrong_amounts"] = bad;
    saft_bench::print_json(j);
    return 0;
}

// Runs one of the two validations per call and prints the same fields for both, so the outputs can
// be compared directly.
int xsd(const std::vector<std::string>& args) {
    // The option counts only as the second of exactly two arguments; any other second argument
    // leads to the usage text.
    const bool tree = args.size() == 2 && args[1] == "--tree";
    if (args.size() != 1 && !tree) {
        return saft_bench::usage("xsd");
    }
    const double t0 = saft_bench::now_seconds();
    try {
        const auto [found, note] = tree ? xc::_xsd_findings_tree(args[0], 0, velmora_saft::resources::path(xc::SCHEMA_RESOURCE))
                                        : xc::xsd_findings(args[0], 0);
        nlohmann::ordered_json j;
        j["mode"] = tree ? "tree" : "stream";
        j["findings"] = found.size();
        j["note"] = note;
        // Read before the file size is looked up, so only the check and the counting of its
        // findings are timed.
        j["seconds"] = saft_bench::now_seconds() - t0;
        j["mb"] = static_cast<double>(fs::file_size(args[0])) / 1048576.0;
        j["peak_rss_mb"] = saft_bench::peak_rss_mb();
        saft_bench::print_json(j);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// TRANSACTIONS should be the "transactions" number printed by gen-ledger, because the anchors are
// counted back from it.
int locate(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        return saft_bench::usage("locate");
    }
    const long transactions = std::stol(args[1]);
    const long n = args.size() > 2 ? std::stol(args[2]) : 10;
    std::set<xc::Chain> wanted;
    for (long k = 0; k < n && transactions - k >= 1; ++k)
        wanted.insert({{"GeneralLedgerEntries", 1}, {"Journal", 1}, {"Transaction", transactions - k},
                       {"TransactionLine", 2}, {"CreditAmount", 1}, {"Amount", 1}});
    const double t0 = saft_bench::now_seconds();
    try {
        const auto spots = xc::_locate(args[0], wanted);
        const double seconds = saft_bench::now_seconds() - t0;
        nlohmann::ordered_json j;
        // Chains in the set are distinct, so for a positive N this is the smaller of N and
        // TRANSACTIONS.
        j["anchors"] = wanted.size();
        j["found"] = spots.size();
        j["seconds"] = seconds;
        // The rate divides the size of the whole file by the time, which is meaningful because the
        // anchors lie in its last transactions.
        j["mb_per_s"] = static_cast<double>(fs::file_size(args[0])) / 1048576.0 / seconds;
        j["peak_rss_mb"] = saft_bench::peak_rss_mb();
        saft_bench::print_json(j);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// Constructing these objects at program start registers the commands. The first argument is the
// same name that each function passes to usage.
const saft_bench::Register reg_gen("gen-ledger", "saft-bench gen-ledger IEȘIRE MB [GREȘIT_LA]", gen);
const saft_bench::Register reg_xsd("xsd", "saft-bench xsd FIȘIER [--tree]", xsd);
const saft_bench::Register reg_locate("locate", "saft-bench locate FIȘIER TRANZACȚII [N]", locate);

}  // namespace
