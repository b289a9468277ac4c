// The hand-written example declaration and the synthetic generator: both must be well-formed D406
// files whose books balance and whose control totals match what they contain, and the generator
// must give the same bytes for the same seed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "../tools/gen_d406.h"

namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::Not;

// Namespace the root element must be bound to. It is compared only in expect_d406_root; the other
// lookups match local names, so a prefixed document and one with a default namespace read the
// same.
constexpr std::string_view D406_NS = "mfp:anaf:dgti:d406:declaratie:v1";

// Lets unique_ptr free the whole tree. Each xmlNode pointer handed out by the helpers below is
// borrowed from that tree and must not be used after its Doc is gone.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Network access off, entities left alone: the same settings the reader uses for outside files.
Doc read(const fs::path& p) {
    // Without the recover option libxml2 returns null for a file that is missing or not
    // well-formed, so the Doc tests false and callers must check it before asking for nodes.
    return Doc(xmlReadFile(p.string().c_str(), nullptr, XML_PARSE_NONET));
}

// libxml2 keeps the prefix in the node's namespace, so this name is already the local part. The
// view points into the tree and lives no longer than it.
std::string_view local(const xmlNode* n) {
    return reinterpret_cast<const char*>(n->name);
}

// Direct children only, in document order. A null parent gives an empty list, which lets callers
// chain through absent sections without testing each one.
std::vector<xmlNode*> kids(const xmlNode* n, std::string_view name) {
    std::vector<xmlNode*> out;
    for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && local(c) == name) out.push_back(c);
    return out;
}

// Takes the first match at each step and never backtracks: for "A/B", if the first A has no B the
// result is null even when a second A has one. An empty path returns n itself.
xmlNode* kid(const xmlNode* n, std::string_view path) {
    const xmlNode* cur = n;
    while (cur && !path.empty()) {
        const auto slash = path.find('/');
        const auto step = path.substr(0, slash);
        const auto found = kids(cur, step);
        cur = found.empty() ? nullptr : found.front();
        // The last step has no slash, so the path becomes empty and the loop ends.
        // "DebitAmount/Amount" looks up DebitAmount first and leaves "Amount" for the next round.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return const_cast<xmlNode*>(cur);
}

// Every element reached by the path, each step matching children by name (all of them).
std::vector<xmlNode*> all(const xmlNode* n, std::string_view path) {
    // The current level of the walk. A null start is harmless with a non-empty path, because
    // kids(nullptr) yields nothing; with an empty path the start node itself is returned.
    std::vector<xmlNode*> cur{const_cast<xmlNode*>(n)};
    while (!path.empty()) {
        const auto slash = path.find('/');
        std::vector<xmlNode*> next;
        for (const xmlNode* c : cur)
            for (xmlNode* k : kids(c, path.substr(0, slash))) next.push_back(k);
        // The children found become the parents of the next step. Once a step matches nothing, the
        // list stays empty for the rest of the path.
        cur.swap(next);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return cur;
}

// An absent element and an empty one both give "". libxml2 returns the joined text of all
// descendants as a fresh allocation, so it is copied into the string before xmlFree releases it.
std::string text(const xmlNode* n) {
    if (!n) return {};
    xmlChar* c = xmlNodeGetContent(n);
    std::string s = c ? reinterpret_cast<const char*>(c) : "";
    xmlFree(c);
    return s;
}

// Decimal text as a whole number of 10^-decimals units ("12.5" with 2 -> 1250); exact, no floats.
// Returns false for anything that is not a plain decimal number.
bool fixed(std::string_view s, int decimals, std::int64_t& out) {
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    std::int64_t v = 0;
    // Minus one means no decimal point seen yet; from then on it counts the digits after the
    // point. A second point fails the digit test below and the text is refused.
    int frac = -1;
    bool any = false;
    for (char ch : s) {
        if (ch == '.' && frac < 0) {
            frac = 0;
            continue;
        }
        if (ch < '0' || ch > '9') return false;
        // Excess digits are refused, not rounded, even when they are zeros: "1.000" with 2
        // decimals fails, and so does "5.0" with 0 decimals.
        if (frac >= 0 && ++frac > decimals) return false;
        v = v * 10 + (ch - '0');
        any = true;
    }
    // Catches texts with no digit at all, such as "", "-" and ".".
    if (!any) return false;
    // Scales up for the decimals not written. "12.5" with 2 decimals has v = 125 and frac = 1, so
    // one multiplication gives 1250; "12" has no point, so two give 1200.
    for (int i = frac < 0 ? 0 : frac; i < decimals; ++i) v *= 10;
    out = neg ? -v : v;
    return true;
}

// Reads the money (2 decimals) or quantity (6 decimals) at path below n; an absent element is 0.
struct Reader {
    // Refers to the caller's list, so unreadable numbers land among the balance complaints in the
    // order they are met. The list must outlive the Reader.
    std::vector<std::string>& problems;
    std::int64_t at(const xmlNode* n, std::string_view path, int decimals = 2) {
        const xmlNode* e = kid(n, path);
        if (!e) return 0;
        std::int64_t v = 0;
        // fixed writes its result only on success, so unreadable text is reported here and then
        // counts as 0 in the sums.
        if (!fixed(text(e), decimals, v))
            problems.push_back("not a number at " + std::string(path) + ": " + text(e));
        return v;
    }
};

// Formats hundredths for the messages. The sign is taken off first because integer division would
// lose it: -5 / 100 is 0, yet the result must read "-0.05". The extra zero keeps two decimals.
std::string money(std::int64_t v) {
    const bool neg = v < 0;
    if (neg) v = -v;
    std::string f = std::to_string(v % 100);
    return (neg ? "-" : "") + std::to_string(v / 100) + "." + (f.size() < 2 ? "0" : "") + f;
}

// Everything that must add up in a declaration, as readable complaints (empty when all is well).
std::vector<std::string> books(xmlDoc* doc) {
    std::vector<std::string> p;
    Reader r{p};
    const xmlNode* root = xmlDocGetRootElement(doc);
    // Collects complaints instead of stopping, so one run lists every mismatch in the declaration.
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) p.push_back(what);
    };

    // General ledger: each transaction balances, the section totals match, and every account and
    // partner rolls forward from its opening to its closing balance.
    const xmlNode* gl = kid(root, "GeneralLedgerEntries");
    // Net movement per identifier, in hundredths, debit positive and credit negative. They are
    // filled by the ledger loop and read by the roll-forward checks, so the ledger must be walked
    // first.
    std::map<std::string, std::int64_t> by_account, by_customer, by_supplier;
    std::int64_t debit = 0, credit = 0, count = 0;
    for (const xmlNode* j : kids(gl, "Journal")) {
        for (const xmlNode* t : kids(j, "Transaction")) {
            // Counts transactions, not lines, across all journals; this is what NumberOfEntries is
            // held against.
            ++count;
            std::int64_t d = 0, c = 0;
            for (const xmlNode* l : kids(t, "TransactionLine")) {
                const std::int64_t ld = r.at(l, "DebitAmount/Amount"), lc = r.at(l, "CreditAmount/Amount");
                d += ld;
                c += lc;
                const std::string account = text(kid(l, "AccountID"));
                by_account[account] += ld - lc;
                // Partner accounts are matched exactly, so only these account numbers move a
                // partner's balance. A line without the partner's ID is booked under the empty
                // key, and the real partner's roll-forward then comes out wrong.
                if (account == "4111") by_customer[text(kid(l, "CustomerID"))] += ld - lc;
                if (account == "401" || account == "404") by_supplier[text(kid(l, "SupplierID"))] += ld - lc;
            }
            // Checked per transaction because opposite errors in two transactions would cancel out
            // in the section totals.
            expect(d == c, "transaction " + text(kid(t, "TransactionID")) + " does not balance: " + money(d) +
                               " / " + money(c));
            debit += d;
            credit += c;
        }
    }
    // Zero decimals makes this a whole-number read. An absent section or total reads as 0 and so
    // passes when nothing was counted; the presence of the sections is tested separately.
    expect(r.at(gl, "NumberOfEntries", 0) == count, "GeneralLedgerEntries/NumberOfEntries");
    expect(r.at(gl, "TotalDebit") == debit, "GeneralLedgerEntries/TotalDebit, expected " + money(debit));
    expect(r.at(gl, "TotalCredit") == credit, "GeneralLedgerEntries/TotalCredit, expected " + money(credit));

    const xmlNode* master = kid(root, "MasterFiles");
    // Balances are split over a debit and a credit element, and a missing one reads as 0. Netted:
    // an opening credit of 500.00 is -50000, a movement of +200.00 adds 20000, and the closing
    // credit must be 300.00, or -30000.
    auto rolls = [&](const xmlNode* e, std::int64_t moved, const std::string& who) {
        const std::int64_t open = r.at(e, "OpeningDebitBalance") - r.at(e, "OpeningCreditBalance");
        const std::int64_t close = r.at(e, "ClosingDebitBalance") - r.at(e, "ClosingCreditBalance");
        expect(open + moved == close,
               who + ": " + money(open) + " + " + money(moved) + " != " + money(close));
    };
    // The map lookup creates a 0 for an account no line touched, so such an account must close
    // exactly as it opened. The customer and supplier loops work the same way.
    for (const xmlNode* a : kids(kid(master, "GeneralLedgerAccounts"), "Account"))
        rolls(a, by_account[text(kid(a, "AccountID"))], "account " + text(kid(a, "AccountID")));
    for (const xmlNode* c : kids(kid(master, "Customers"), "Customer"))
        rolls(c, by_customer[text(kid(c, "CustomerID"))], "customer " + text(kid(c, "CustomerID")));
    for (const xmlNode* s : kids(kid(master, "Suppliers"), "Supplier"))
        rolls(s, by_supplier[text(kid(s, "SupplierID"))], "supplier " + text(kid(s, "SupplierID")));

    // Invoices and payments: line amounts by their debit/credit indicator; invoice totals.
    const xmlNode* docs = kid(root, "SourceDocuments");
    // Element names that differ between the three sections, so one loop can check them all. The
    // views point at string literals and stay valid.
    struct Section {
        std::string_view name, unit, line, amount;
    };
    for (const Section& s :
         {Section{"SalesInvoices", "Invoice", "InvoiceLine", "InvoiceLineAmount/Amount"},
          Section{"PurchaseInvoices", "Invoice", "InvoiceLine", "InvoiceLineAmount/Amount"},
          Section{"Payments", "Payment", "PaymentLine", "PaymentLineAmount/Amount"}}) {
        const xmlNode* sec = kid(docs, s.name);
        const std::string name(s.name);
        std::int64_t d = 0, c = 0, n = 0;
        for (const xmlNode* u : kids(sec, s.unit)) {
            ++n;
            std::int64_t net = 0, vat = 0;
            for (const xmlNode* l : kids(u, s.line)) {
                // Only an indicator of exactly "D" puts the amount on the debit side; anything
                // else, a missing one included, counts as credit.
                const std::int64_t v = r.at(l, s.amount);
                (text(kid(l, "DebitCreditIndicator")) == "D" ? d : c) += v;
                // Net ignores the indicator and adds the amounts as written. Two lines of 100.00
                // and 50.00 with VAT of 19.00 and 9.50 need a NetTotal of 150.00 and a GrossTotal
                // of 178.50.
                net += v;
                for (const xmlNode* t : kids(l, "TaxInformation")) vat += r.at(t, "TaxAmount/Amount");
            }
            // A unit without this element skips the two checks, but its lines have already been
            // added to the section totals.
            if (const xmlNode* tot = kid(u, "InvoiceDocumentTotals")) {
                const std::string no = text(kid(u, "InvoiceNo"));
                expect(r.at(tot, "NetTotal") == net, name + " " + no + ": NetTotal");
                expect(r.at(tot, "GrossTotal") == net + vat, name + " " + no + ": GrossTotal");
            }
        }
        expect(r.at(sec, "NumberOfEntries", 0) == n, name + "/NumberOfEntries");
        expect(r.at(sec, "TotalDebit") == d, name + "/TotalDebit, expected " + money(d));
        expect(r.at(sec, "TotalCredit") == c, name + "/TotalCredit, expected " + money(c));
    }

    // Stock: lines shipped to a warehouse are received, lines shipped from one are issued.
    const xmlNode* mog = kid(docs, "MovementOfGoods");
    // Quantities are held in millionths, so 1.5 is 1500000 and sums stay exact.
    std::int64_t lines = 0, received = 0, issued = 0;
    for (const xmlNode* m : kids(mog, "StockMovement")) {
        for (const xmlNode* l : kids(m, "StockMovementLine")) {
            ++lines;
            const std::int64_t q = r.at(l, "Quantity", 6);
            // Two independent tests: a line naming both ends counts as received and as issued, and
            // a line naming neither adds only to the line count.
            if (kid(l, "ShipTo")) received += q;
            if (kid(l, "ShipFrom")) issued += q;
        }
    }
    expect(r.at(mog, "NumberOfMovementLines", 0) == lines, "MovementOfGoods/NumberOfMovementLines");
    expect(r.at(mog, "TotalQuantityReceived", 6) == received, "MovementOfGoods/TotalQuantityReceived");
    expect(r.at(mog, "TotalQuantityIssued", 6) == issued, "MovementOfGoods/TotalQuantityIssued");

    const xmlNode* at = kid(docs, "AssetTransactions");
    expect(r.at(at, "NumberOfAssetTransactions", 0) ==
               static_cast<std::int64_t>(kids(at, "AssetTransaction").size()),
           "AssetTransactions/NumberOfAssetTransactions");
    return p;
}

// Binary mode keeps line endings untouched, so the comparison is of real bytes. A file that cannot
// be opened gives an empty string, which is why the seed test first asserts that its result is not
// empty.
std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ctest runs every test in a process of its own and in parallel: names carry the test's name.
fs::path scratch(const std::string& name) {
    // Null outside a running test, so scratch may only be called from a test body or something it
    // calls.
    const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string id = std::string(t->test_suite_name()) + "." + t->name() + "." + name;
    // Parameterised suites and tests have a slash in their names, which would otherwise be taken
    // as a directory separator.
    for (char& ch : id)
        if (ch == '/') ch = '_';
    return fs::path(::testing::TempDir()) / ("gen_d406_" + id + ".xml");
}

// A generated file, removed again when the test is done with it.
struct TempFile {
    // Owns the file on disk, not just its name; an empty path means there is nothing to remove.
    fs::path path;
    explicit TempFile(fs::path p) : path(std::move(p)) {}
    // The moved-from path is cleared explicitly because its state after a move is unspecified;
    // left filled, the old object would delete the file under its new owner.
    TempFile(TempFile&& o) noexcept : path(std::move(o.path)) { o.path.clear(); }
    TempFile& operator=(TempFile&&) = delete;
    // The error_code overload reports failure without throwing, which a destructor needs, and a
    // file that was never created causes no trouble.
    ~TempFile() {
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
    }
};

TempFile generated(const std::string& name, std::uint64_t seed, int lines_per_tx = 0,
                   std::uint64_t size = 1u << 20) {
    gen_d406::Options o;
    o.target_bytes = size;
    o.seed = seed;
    o.lines_per_tx = lines_per_tx;
    // The owner exists before generation starts, so a partly written file is removed too if
    // generate throws.
    TempFile f(scratch(name));
    gen_d406::generate(o, f.path.string());
    return f;
}

// A failed ASSERT leaves only this helper, not the calling test. The null checks come before the
// dereferences they protect.
void expect_d406_root(xmlDoc* doc) {
    const xmlNode* root = xmlDocGetRootElement(doc);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(local(root), "AuditFile");
    ASSERT_NE(root->ns, nullptr);
    EXPECT_EQ(reinterpret_cast<const char*>(root->ns->href), D406_NS);
    for (std::string_view part : {"Header", "MasterFiles", "GeneralLedgerEntries", "SourceDocuments"})
        EXPECT_NE(kid(root, part), nullptr) << part;
}

TEST(ExampleDeclaration, IsWellFormedD406) {
    const Doc doc = read(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml");
    ASSERT_TRUE(doc) << "examples/d406_exemplu.xml is not well-formed";
    expect_d406_root(doc.get());
}

TEST(ExampleDeclaration, BooksBalanceAndTotalsMatch) {
    const Doc doc = read(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml");
    ASSERT_TRUE(doc);
    // On failure the matcher prints the whole list, so each complaint shows up in the test output.
    EXPECT_THAT(books(doc.get()), IsEmpty());
}

// Guards the balance test against passing on nothing: books reads absent sections as zeros, so
// each kind of unit must be shown to be present.
TEST(ExampleDeclaration, HoldsEveryKindOfUnit) {
    const Doc doc = read(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml");
    ASSERT_TRUE(doc);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    for (std::string_view path :
         {"Header/Company/BankAccount", "MasterFiles/GeneralLedgerAccounts/Account",
          "MasterFiles/Customers/Customer", "MasterFiles/Suppliers/Supplier",
          "MasterFiles/TaxTable/TaxTableEntry/TaxCodeDetails", "MasterFiles/UOMTable/UOMTableEntry",
          "MasterFiles/AnalysisTypeTable/AnalysisTypeTableEntry",
          "MasterFiles/MovementTypeTable/MovementTypeTableEntry", "MasterFiles/Products/Product",
          "MasterFiles/PhysicalStock/PhysicalStockEntry", "MasterFiles/Owners/Owner",
          "MasterFiles/Assets/Asset/Valuations/Valuation",
          "GeneralLedgerEntries/Journal/Transaction/TransactionLine/TaxInformation",
          "GeneralLedgerEntries/Journal/Transaction/TransactionLine/Analysis",
          "SourceDocuments/SalesInvoices/Invoice/InvoiceLine/TaxInformation",
          "SourceDocuments/PurchaseInvoices/Invoice/InvoiceLine/TaxInformation",
          "SourceDocuments/Payments/Payment/PaymentLine/TaxInformation",
          "SourceDocuments/MovementOfGoods/StockMovement/StockMovementLine",
          "SourceDocuments/AssetTransactions/AssetTransaction/AssetTransactionValuations/"
          "AssetTransactionValuation"})
        EXPECT_THAT(all(root, path), Not(IsEmpty())) << path;
}

// Sales carry supply codes (310…) and purchases acquisition codes (301…), on the invoices and on
// the ledger (revenue and collected VAT against expenses, stock, assets and deductible VAT), as a
// real declaration has them: every D300 side then has figures.
std::vector<std::string> misplaced_tax_codes(const xmlDoc* doc) {
    const xmlNode* root = xmlDocGetRootElement(doc);
    std::vector<std::string> wrong;
    const auto check = [&](const xmlNode* tax, std::string_view want, const std::string& where) {
        // Tax entries of other types, or without a type, are not judged. Of those that are, a
        // missing TaxCode is reported, since the empty string has no prefix.
        if (text(kid(tax, "TaxType")) != "300") return;
        const std::string code = text(kid(tax, "TaxCode"));
        if (!code.starts_with(want)) wrong.push_back(where + ": " + code);
    };
    for (const auto& [section, want] : {std::pair{"SalesInvoices", "310"}, std::pair{"PurchaseInvoices", "301"}})
        for (const xmlNode* line : all(root, "SourceDocuments/" + std::string(section) + "/Invoice/InvoiceLine"))
            for (const xmlNode* tax : kids(line, "TaxInformation")) check(tax, want, section);
    for (const xmlNode* line : all(root, "GeneralLedgerEntries/Journal/Transaction/TransactionLine")) {
        const std::string account = text(kid(line, "AccountID"));
        const bool sale = account.starts_with("7") || account.starts_with("4427");
        const bool purchase = account.starts_with("2") || account.starts_with("3") || account.starts_with("6") ||
                              account.starts_with("4426");
        // Other accounts, such as partner accounts 4111 and 401, may carry either kind of code.
        // The two prefix sets do not overlap, so testing sale alone is enough to pick the wanted
        // code below.
        if (!sale && !purchase) continue;
        for (const xmlNode* tax : kids(line, "TaxInformation")) check(tax, sale ? "310" : "301", "cont " + account);
    }
    return wrong;
}

TEST(ExampleDeclaration, SalesCarrySupplyCodesAndPurchasesAcquisitionCodes) {
    const Doc example = read(fs::path(SAFT_EXAMPLES_DIR) / "d406_exemplu.xml");
    ASSERT_TRUE(example);
    EXPECT_THAT(misplaced_tax_codes(example.get()), IsEmpty());
    const TempFile f = generated("codes", 5, 4, 1u << 20);
    const Doc gen = read(f.path);
    ASSERT_TRUE(gen);
    EXPECT_THAT(misplaced_tax_codes(gen.get()), IsEmpty());
}

TEST(Generator, SameSeedGivesSameBytesOtherSeedOthers) {
    // The temporary TempFile lives until the end of the statement, so the bytes are read before
    // its destructor deletes the file.
    const std::string a = bytes_of(generated("a", 42).path);
    const std::string b = bytes_of(generated("b", 42).path);
    const std::string c = bytes_of(generated("c", 43).path);
    ASSERT_FALSE(a.empty());
    // Comparing inside EXPECT_TRUE keeps a failure message short; EXPECT_EQ would print both
    // megabyte-long strings.
    EXPECT_TRUE(a == b) << "two runs with seed 42 differ";
    EXPECT_FALSE(a == c) << "seeds 42 and 43 gave the same file";
}

// One generator run. A lines_per_tx of 0 switches off the line-count check in the test below.
struct GenCase {
    std::uint64_t seed;
    int lines_per_tx;
    std::uint64_t size;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// GenCase; otherwise failures show the struct as raw bytes.
void PrintTo(const GenCase& g, std::ostream* os) {
    *os << "seed " << g.seed << ", lines per transaction " << g.lines_per_tx << ", " << g.size << " bytes";
}

class GeneratedDeclaration : public ::testing::TestWithParam<GenCase> {};

TEST_P(GeneratedDeclaration, IsWellFormedBalancedAndOfTheRequestedSize) {
    const GenCase g = GetParam();
    const TempFile f = generated("case", g.seed, g.lines_per_tx, g.size);
    const fs::path& p = f.path;
    const auto size = fs::file_size(p);
    // One percent either way, in whole bytes: for 1048576 the margin is 10485, so 1038091 to
    // 1059061 is accepted.
    EXPECT_GE(size, g.size - g.size / 100);
    EXPECT_LE(size, g.size + g.size / 100);

    const Doc doc = read(p);
    ASSERT_TRUE(doc) << "generated file is not well-formed";
    expect_d406_root(doc.get());
    EXPECT_THAT(books(doc.get()), IsEmpty());

    // Sundry notes carry the requested number of lines, invoice postings too but never fewer than
    // three (partner, base, VAT); bank entries and depreciation always have two.
    if (g.lines_per_tx) {
        const xmlNode* gl = kid(xmlDocGetRootElement(doc.get()), "GeneralLedgerEntries");
        std::vector<std::string> wrong;
        for (const xmlNode* j : kids(gl, "Journal")) {
            for (const xmlNode* t : kids(j, "Transaction")) {
                const std::string id = text(kid(t, "TransactionID"));
                const auto k = static_cast<std::size_t>(g.lines_per_tx);
                // rfind with position 0 can match only at the start, which makes it a prefix test.
                const bool invoice = id.rfind("VZ-", 0) == 0 || id.rfind("CP-", 0) == 0;
                const bool pair = id.rfind("BA-", 0) == 0 || id.rfind("AM-", 0) == 0;
                // With k = 2 an invoice posting needs 3 lines and a sundry note 2; with k = 7 both
                // need 7, while the BA- and AM- entries stay at 2.
                const std::size_t want = pair ? 2u : invoice ? std::max<std::size_t>(k, 3) : k;
                if (kids(t, "TransactionLine").size() != want) wrong.push_back(id);
            }
        }
        EXPECT_THAT(wrong, IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, GeneratedDeclaration,
                         ::testing::Values(GenCase{1, 0, 1u << 20}, GenCase{2, 2, 1u << 20},
                                           GenCase{3, 7, 3u << 20}, GenCase{4, 64, 2u << 20}),
                         [](const ::testing::TestParamInfo<GenCase>& i) {
                             // Test names must be unique and hold only letters, digits or
                             // underscores. The first case becomes Seed1Lines0Kib1024, the shift
                             // turning bytes into KiB.
                             return "Seed" + std::to_string(i.param.seed) + "Lines" +
                                    std::to_string(i.param.lines_per_tx) + "Kib" +
                                    std::to_string(i.param.size >> 10);
                         });

TEST(Generator, RefusesLineCountsOutsideItsRange) {
    gen_d406::Options o;
    // 1 and 65 lie just outside the 2 and 64 that the parameterised cases generate with, so both
    // edges of the range are covered; -3 covers negative input.
    for (int k : {1, 65, -3}) {
        o.lines_per_tx = k;
        EXPECT_THROW(gen_d406::generate(o, scratch("refused").string()), std::runtime_error) << k;
    }
}

// Relies on the directories no/such being absent from the temp directory and on generate not
// creating them. The options stay at their defaults, so the path is the only unusual input.
TEST(Generator, FailsWhenTheFileCannotBeCreated) {
    gen_d406::Options o;
    EXPECT_THROW(
        gen_d406::generate(o, (scratch("missing-dir").parent_path() / "no" / "such" / "x.xml").string()),
        std::runtime_error);
}

}  // namespace
