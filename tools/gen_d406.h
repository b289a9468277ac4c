/*
 * Invents the books of a fictional company and writes them to a path as one XML document of about
 * a requested size. A Generator first builds master data with balanced opening balances, then
 * writes the header and master files, measures sample units to decide how many fit, and writes the
 * ledger and the source documents. Invoices and sundry entries are not stored: they are computed
 * again from seed and index wherever a section needs them, which keeps the sections in agreement.
 * Writing the ledger and the stock movements also accumulates changes on accounts, partners and
 * products, so closing figures are queued after those sections.
 */
#pragma once
// Synthetic D406 declarations of a requested size, for benchmarks and tests. The structure (D406
// namespace, element order, units) is the one of examples/d406_exemplu.xml. Everything is derived
// from the seed through splitmix64, never from library distributions, so one seed gives the same
// bytes on every platform. Header-only so that the tests can call it without running the tool.
//
// The file is written once, front to back. Values that are only known at the end (closing
// balances, closing stock, section control totals) get a fixed-width run of blanks where they
// belong and are written into it at the end; blanks between elements change nothing in the XML.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gen_d406 {

// Settings of one run. They are read by the Generator constructor, which sizes the master data and
// checks the line count, and by plan() and write_documents(), which steer towards the target.
struct Options {
    // Size to aim for, 1 MiB by default. Stock movements are added while the next one still fits,
    // so a file that contains movements ends at or just below this value. A target smaller than
    // the master data is exceeded, because the fixed sections and at least one unit of each ledger
    // kind are written anyway.
    std::uint64_t target_bytes = 1u << 20;
    // Enters every random stream through the Rng constructor, so changing it changes master data,
    // invoices, entries and movements together.
    std::uint64_t seed = 1;
    int lines_per_tx = 0;  // lines of each ledger transaction; 0 picks 2 to 6 at random
};

// Counts of what was really written, filled in while the sections are produced and returned by
// run(). Units rendered by plan() for measuring are not counted.
struct Stats {
    std::uint64_t bytes = 0;
    // Covers the four journals together: sales, purchases, bank, and sundry entries including
    // depreciation.
    std::uint64_t transactions = 0;
    // Raised by post(), so it is right as long as post() is called once for each TransactionLine
    // rendered.
    std::uint64_t transaction_lines = 0;
    std::uint64_t sales_invoices = 0;
    std::uint64_t purchase_invoices = 0;
    std::uint64_t payments = 0;
    std::uint64_t stock_movements = 0;
};

namespace detail {

using i64 = std::int64_t;
using u64 = std::uint64_t;

// ---- randomness -------------------------------------------------------------------------------

inline u64 splitmix(u64& s) noexcept {
    // Moves the caller's state by a fixed odd step and mixes a copy of it. Unsigned wraparound is
    // intended. Because the step is odd, the state passes through all 2^64 values before it
    // repeats, and the mixing below never feeds back into it.
    u64 z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Small generator whose whole state is one 64-bit word. Constructing one is cheap, so sale(),
// purchase(), misc() and movement() create a fresh one per unit instead of sharing a sequence.
struct Rng {
    u64 s;
    // One independent stream per (seed, kind, index): units can be rebuilt in any order.
    Rng(u64 seed, u64 kind, u64 index) noexcept : s(seed) {
        // Kind and index are spread over the word by different odd multipliers before they are
        // combined with the seed. The kinds in use are 1 for sales, 2 for purchases, 3 for sundry
        // entries, 7 for stock movements and 100 for master data. A new kind of unit needs a
        // number of its own, or its draws would repeat those of an existing one.
        u64 t = seed ^ (kind * 0xD1B54A32D192ED03ull) ^ (index * 0x8CB92BA72F3D8DD7ull);
        // The mixed output, not the combined word itself, becomes the state, so that neighbouring
        // indexes do not start from closely related states.
        s = splitmix(t);
    }
    // Uses up one step of the stream. The number and order of draws in a unit function are part of
    // its result: inserting a draw changes everything drawn after it for that unit.
    u64 next() noexcept { return splitmix(s); }
    // Uniform in [0, n) by multiply-shift: no modulo bias worth noting, no platform dependence.
    std::uint32_t below(std::uint32_t n) noexcept {
        // Takes the upper 32 bits as a fraction of 2^32 and scales it by n. With n = 5 and upper
        // bits 0x80000000 the product is 2.5 times 2^32, and the shift leaves 2. The product fits
        // in 64 bits because both factors are below 2^32. For n = 0 the result is 0.
        return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32);
    }
    // Needs hi >= lo. With hi = lo - 1 the divisor would be zero.
    i64 range(i64 lo, i64 hi) noexcept {  // inclusive
        // Drops the low 11 bits and reduces the remaining 53 modulo the number of values. range(0,
        // 2) is a value modulo 3, so it gives 0, 1 or 2. The bias is tiny for the spans used here,
        // which are in the millions at most.
        return lo + static_cast<i64>((next() >> 11) % static_cast<u64>(hi - lo + 1));
    }
};

// ---- output buffer ----------------------------------------------------------------------------

#if defined(__GNUC__)
#define GEN_D406_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define GEN_D406_INLINE __forceinline
#else
// Compilers matching neither branch get the plain keyword. It is just a hint there, so the output
// stays the same and at most the speed differs.
#define GEN_D406_INLINE inline
#endif

// Most pieces are a few bytes long: copying them with overlapping fixed-size moves keeps the hot
// path free of library calls, which is where a naive writer spends its time.
GEN_D406_INLINE void copy_small(char* d, const char* s, std::size_t n) noexcept {
    // Lengths are split into bands in which two moves of one fixed size cover the whole piece. The
    // moves may overlap in the middle, where both write the same bytes.
    if (n >= 8) {
        // For n = 11 the first move copies bytes 0 to 7 and the second bytes 3 to 10, so bytes 3
        // to 7 are written twice. For n = 16 the two moves just touch, and that is why the band
        // ends there.
        if (n <= 16) {
            std::uint64_t a, b;
            std::memcpy(&a, s, 8);
            std::memcpy(&b, s + n - 8, 8);
            std::memcpy(d, &a, 8);
            std::memcpy(d + n - 8, &b, 8);
        } else if (n <= 32) {
            // Same scheme with 16-byte halves: n = 20 copies bytes 0 to 15 and 4 to 19.
            char a[16], b[16];
            std::memcpy(a, s, 16);
            std::memcpy(b, s + n - 16, 16);
            std::memcpy(d, a, 16);
            std::memcpy(d + n - 16, b, 16);
        } else {
            // Above 32 bytes two 16-byte moves would leave a gap in the middle, so the general
            // copy takes over.
            std::memcpy(d, s, n);
        }
    } else if (n >= 4) {
        // Lengths 4 to 7: for n = 5 the moves cover bytes 0 to 3 and 1 to 4.
        std::uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
    } else {
        // At most three bytes remain here, and a length of zero copies nothing.
        for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
    }
}

// Append-only character buffer with XML helpers on top. The vector's size is the room available
// and n_ is the part in use, so appending does not go through vector insertion. Each writer checks
// the room first and then writes directly behind n_.
class Buf {
public:
    // Starts with 64 KiB, so the short-lived buffers used for patches and measuring rarely need to
    // grow.
    Buf() { data_.resize(1u << 16); }
    // Forgets the content but keeps the memory, which lets one buffer be reused for unit after
    // unit.
    void clear() noexcept { n_ = 0; }
    std::size_t size() const noexcept { return n_; }
    // The pointer is valid until the next append, since growth may move the storage. The content
    // has no terminating zero, so it must be used together with size().
    const char* data() const noexcept { return data_.data(); }

    // The source must not lie inside this same buffer: grow() may move the storage and leave p
    // pointing at freed memory.
    GEN_D406_INLINE void put(const char* p, std::size_t k) {
        if (n_ + k > data_.size()) [[unlikely]]
            grow(k);
        copy_small(data_.data() + n_, p, k);
        n_ += k;
    }
    GEN_D406_INLINE void put(std::string_view s) { put(s.data(), s.size()); }
    GEN_D406_INLINE void put(char c) {
        if (n_ + 1 > data_.size()) [[unlikely]]
            grow(1);
        data_[n_++] = c;
    }
    GEN_D406_INLINE void spaces(std::size_t k) {
        // Element indents stay within 32 blanks and take the short copy. Longer runs come from
        // File::reserve(), which asks for 80, 160 or 220.
        static constexpr char blanks[] = "                                ";  // 32
        if (k <= 32)
            put(blanks, k);
        else {
            if (n_ + k > data_.size()) grow(k);
            std::memset(data_.data() + n_, ' ', k);
            n_ += k;
        }
    }
    // Numbers are formatted straight into the buffer.
    GEN_D406_INLINE void num(i64 v) {
        // 32 bytes are more than any 64-bit integer needs, which is at most 20 characters with its
        // sign, so the conversion below cannot run out of room and its error code is not looked
        // at.
        if (n_ + 32 > data_.size()) [[unlikely]]
            grow(32);
        char* p = data_.data() + n_;
        n_ += static_cast<std::size_t>(std::to_chars(p, p + 32, v).ptr - p);
    }
    // Amount in bani as lei with two decimals: 12345 -> "123.45", -5 -> "-0.05".
    GEN_D406_INLINE void money(i64 v) {
        if (n_ + 32 > data_.size()) [[unlikely]]
            grow(32);
        char* const start = data_.data() + n_;
        char* p = start;
        // The sign is written by hand because -5 / 100 is 0 and would lose it, and because a
        // negative remainder would give wrong digit characters. The smallest 64-bit value has no
        // positive counterpart and must not be passed.
        if (v < 0) {
            *p++ = '-';
            v = -v;
        }
        // The limit of 28 keeps four bytes of the checked 32 free, enough for the point and the
        // two decimals that follow.
        p = std::to_chars(p, start + 28, v / 100).ptr;
        const int c = static_cast<int>(v % 100);
        *p++ = '.';
        *p++ = static_cast<char>('0' + c / 10);
        *p++ = static_cast<char>('0' + c % 10);
        n_ += static_cast<std::size_t>(p - start);
    }
    // Zero-padded to `width` digits (at most 20).
    void padded(u64 v, int width) {
        // The room check covers 20 characters whatever the width, and that is where the limit on
        // width comes from.
        if (n_ + 20 > data_.size()) [[unlikely]]
            grow(20);
        char* t = data_.data() + n_;
        // Digits are filled from right to left, so a value with more digits than the width loses
        // its leading ones: 123 in width 2 gives "23". Callers choose a width that holds their
        // largest number.
        for (int i = width - 1; i >= 0; --i) {
            t[i] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        n_ += static_cast<std::size_t>(width);
    }

    // <name>text</name> on its own line, indented.
    GEN_D406_INLINE void leaf(int ind, std::string_view name, std::string_view text) {
        open(ind, name);
        put(text);
        close(name);
    }
    GEN_D406_INLINE void leaf_num(int ind, std::string_view name, i64 v) {
        open(ind, name);
        num(v);
        close(name);
    }
    GEN_D406_INLINE void leaf_money(int ind, std::string_view name, i64 v) {
        open(ind, name);
        money(v);
        close(name);
    }
    // Writes the opening tag without a line break, so that a value assembled from several pieces
    // can follow directly. The matching call is then close(), not end().
    GEN_D406_INLINE void open(int ind, std::string_view name) {
        spaces(static_cast<std::size_t>(ind));
        put('<');
        put(name);
        put('>');
    }
    // Adds the line break but no indent, as it ends an element whose text is on the same line.
    // end() puts the indent in front for elements that have children.
    GEN_D406_INLINE void close(std::string_view name) {
        put("</", 2);
        put(name);
        put(">\n", 2);
    }
    // Opens an element with children. Nothing tracks nesting, so the caller has to pair it with
    // end() using the same indent and name.
    GEN_D406_INLINE void start(int ind, std::string_view name) {
        open(ind, name);
        put('\n');
    }
    GEN_D406_INLINE void end(int ind, std::string_view name) {
        spaces(static_cast<std::size_t>(ind));
        close(name);
    }

private:
    // At least doubles the storage, and takes more when k alone asks for it, so after the call
    // there is room for k further bytes.
    void grow(std::size_t k) { data_.resize(std::max(data_.size() * 2, n_ + k)); }
    std::vector<char> data_;
    std::size_t n_ = 0;
};

// Output file with one buffer in front of it and a list of late corrections. Positions are counted
// from the start of the document including bytes not yet flushed, so callers can note offsets
// without caring about flushes. finish() has to be called for the patches to reach the disk.
class File {
public:
    // Binary mode matters: a text-mode stream on Windows would expand line breaks and shift every
    // offset noted for patching. An existing file at the path is emptied.
    explicit File(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {
        if (!f_) throw std::runtime_error("nu pot crea fișierul " + path);
    }
    // Closes the stream when an exception leaves run() before finish() has done so. The buffered
    // rest is not written then, and the partial file stays on disk.
    ~File() {
        if (f_) std::fclose(f_);
    }
    // The object owns the stream; a copy would close the same one a second time.
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Callers may keep the returned reference for the whole run: flushing empties the buffer but
    // does not replace it.
    Buf& buf() noexcept { return b_; }
    // Flushed bytes plus buffered bytes. The sum does not change when a flush moves bytes from one
    // part to the other.
    u64 pos() const noexcept { return flushed_ + b_.size(); }
    // Meant to be called between units. The buffer can pass the threshold by the size of the last
    // unit and grows for it if necessary.
    void maybe_flush() {
        if (b_.size() >= kChunk) flush();
    }
    // A short write counts as failure. An empty buffer skips the write, so calling this with
    // nothing pending does no harm.
    void flush() {
        if (b_.size() && std::fwrite(b_.data(), 1, b_.size(), f_) != b_.size())
            throw std::runtime_error("scriere eșuată");
        flushed_ += b_.size();
        b_.clear();
    }
    // A run of blanks to be filled later; returns its offset.
    u64 reserve(std::size_t width) {
        const u64 at = pos();
        b_.spaces(width);
        return at;
    }
    // Only queues the text; nothing is written until finish(). The text is padded with blanks to
    // the full width, and one that does not fit throws, since it would overwrite the XML behind
    // the run.
    void patch(u64 at, std::size_t width, std::string_view text) {
        if (text.size() > width) throw std::runtime_error("valoare prea lungă pentru rezervare");
        std::string s(text);
        s.resize(width, ' ');
        patches_.push_back({at, std::move(s)});
    }
    void finish() {
        // Everything must be on disk before the seeks start, because a patch may point into the
        // part that was still buffered.
        flush();
        // Each patch stays within the width reserved for it, so the file keeps its length. After
        // this loop the file position is no longer at the end, and nothing may be appended.
        for (const auto& p : patches_) {
            if (seek(p.at) != 0 || std::fwrite(p.text.data(), 1, p.text.size(), f_) != p.text.size())
                throw std::runtime_error("scriere eșuată");
        }
        // Closing can fail when the last buffered bytes cannot be stored. The stream is gone after
        // fclose in either case, so the pointer is cleared before the throw and the destructor
        // does not close it again.
        if (std::fclose(f_) != 0) {
            f_ = nullptr;
            throw std::runtime_error("scriere eșuată");
        }
        f_ = nullptr;
    }

private:
    // 4 MiB per write keeps the number of system calls low and bounds the memory used, however
    // large the file becomes.
    static constexpr std::size_t kChunk = 4u << 20;
    // Plain fseek takes a long, which has 32 bits on Windows and could not reach patches beyond 2
    // GiB, hence the platform variants.
    int seek(u64 at) {
#ifdef _WIN32
        return _fseeki64(f_, static_cast<long long>(at), SEEK_SET);
#else
        return fseeko(f_, static_cast<off_t>(at), SEEK_SET);
#endif
    }
    struct Patch {
        u64 at;
        std::string text;
    };
    std::FILE* f_;
    Buf b_;
    u64 flushed_ = 0;
    std::vector<Patch> patches_;
};

// ---- vocabulary -------------------------------------------------------------------------------

constexpr std::string_view NS = "mfp:anaf:dgti:d406:declaratie:v1";
// Year, month and day count of the declared period. They are not its only source: the pattern in
// date(), the selection dates in write_header() and the month named in some descriptions are
// literals and have to be changed along with these.
constexpr int YEAR = 2025;
constexpr int MONTH = 3;
constexpr int DAYS = 31;

// Returns a view into a table built on the first call, so the result stays valid for the rest of
// the program. The index is not checked: day must be 1 to 31, and entry 0 is an empty string.
inline std::string_view date(int day) {  // 1..31 of the declared month
    static const auto table = [] {
        std::array<std::string, DAYS + 1> t{};
        for (int d = 1; d <= DAYS; ++d) {
            char s[11] = "2025-03-00";
            // Overwrites the two day digits of the pattern: d = 7 gives '0' and '7', so the entry
            // ends in "-07".
            s[8] = static_cast<char>('0' + d / 10);
            s[9] = static_cast<char>('0' + d % 10);
            t[static_cast<std::size_t>(d)] = s;
        }
        return t;
    }();
    return table[static_cast<std::size_t>(day)];
}

// First word of a partner name. The list lengths of 20 here and in NAME_B are repeated as plain
// numbers in build_master(), which must follow if either list changes.
constexpr std::array<std::string_view, 20> NAME_A = {
    "Carpați", "Mureș",  "Dunărea", "Bârsa",   "Olt",    "Siret",  "Someș",
    "Ceahlău", "Făget",  "Brădet",  "Izvor",   "Livada", "Câmpia", "Țara Hațegului",
    "Argeș",   "Bucegi", "Vrancea", "Crișana", "Prut",   "Retezat"};
constexpr std::array<std::string_view, 20> NAME_B = {
    "Distribuție", "Comerț", "Construct", "Logistic", "Agro",   "Market",     "Horeca",
    "Trans",       "Impex",  "Service",   "Prod",     "Tehnic", "Alimentare", "Consult",
    "Instal",      "Print",  "Mobilier",  "Textil",   "Farm",   "Energie"};
// "SRL" is listed three times so that three quarters of the partners get it when the list is
// indexed modulo 4.
constexpr std::array<std::string_view, 4> FORMS = {"SRL", "SRL", "SA", "SRL"};

struct Place {
    std::string_view city, postal, street;
};
// Order matters in one place: write_master() takes entry 7 as the address of the stock owner, to
// agree with the company address in the header. New entries belong at the end.
constexpr std::array<Place, 16> PLACES = {{
    {"București", "010071", "Calea Victoriei"},
    {"Cluj-Napoca", "400083", "Strada Avram Iancu"},
    {"Iași", "700064", "Bulevardul Ștefan cel Mare și Sfânt"},
    {"Timișoara", "300233", "Strada Științei"},
    {"Brașov", "500030", "Strada Mureșenilor"},
    {"Constanța", "900178", "Bulevardul Mamaia"},
    {"Craiova", "200440", "Calea București"},
    {"Târgu Mureș", "540138", "Strada Gheorghe Doja"},
    {"Sibiu", "550182", "Strada Nicolae Bălcescu"},
    {"Oradea", "410087", "Strada Republicii"},
    {"Ploiești", "100137", "Strada Găgeni"},
    {"Bistrița", "420105", "Strada Năsăudului"},
    {"Suceava", "720224", "Strada Ștefan cel Mare"},
    {"Pitești", "110058", "Strada Victoriei"},
    {"Galați", "800025", "Strada Domnească"},
    {"Baia Mare", "430311", "Bulevardul București"},
}};
constexpr std::array<std::string_view, 12> FIRST = {"Ioana",   "Mihai",  "Andreea", "Vasile",
                                                    "Cătălin", "Florin", "Ana",     "Răzvan",
                                                    "Elena",   "Ștefan", "Irina",   "Bogdan"};
constexpr std::array<std::string_view, 12> LAST = {"Popescu",    "Mureșan",  "Țurcanu",   "Pârvu",
                                                   "Dumitrașcu", "Bălășoiu", "Ionescu",   "Stănescu",
                                                   "Rădulescu",  "Șerban",   "Georgescu", "Nistor"};
constexpr std::array<std::string_view, 4> USERS = {"mpopescu", "ageorgescu", "irusu", "dstan"};

// Template for products. The unit code has to be listed in UOMS and the rate in RATES, because the
// master tables are written from those lists. A service has no stock entry, no stock movements and
// its own revenue account.
struct Good {
    std::string_view desc, uom, nc;
    int rate;  // VAT percentage
    i64 cost;  // purchase price, bani
    bool service;
};
// build_master() gives the first 16 products one entry each, in this order. Since goods that are
// not services come first, each generated catalogue contains some, and movement() relies on that.
constexpr std::array<Good, 16> GOODS = {{
    {"Lapte de vacă UHT 3,5% grăsime, 1 l", "H87", "04012011", 9, 310, false},
    {"Brânză telemea de vacă", "KGM", "04069099", 9, 1950, false},
    {"Ulei de floarea-soarelui, 1 l", "H87", "15121191", 9, 790, false},
    {"Zahăr tos, 1 kg", "H87", "17019910", 9, 450, false},
    {"Făină albă de grâu tip 000, 1 kg", "H87", "11010015", 9, 320, false},
    {"Cafea prăjită măcinată, 250 g", "H87", "09012100", 19, 1890, false},
    {"Apă minerală carbogazoasă, 2 l", "H87", "22011011", 9, 290, false},
    {"Detergent lichid pentru rufe, 3 l", "H87", "34022090", 19, 3450, false},
    {"Hârtie copiator A4, top 500 coli", "H87", "48025620", 19, 2150, false},
    {"Manual școlar de limba română", "H87", "49019900", 5, 2800, false},
    {"Mere ionatan", "KGM", "08081080", 9, 350, false},
    {"Cașcaval de vacă", "KGM", "04069021", 9, 3100, false},
    {"Vin alb sec, 0,75 l", "H87", "22042179", 19, 1850, false},
    {"Șervețele de masă, 100 buc.", "H87", "48183000", 19, 420, false},
    {"Transport frigorific marfă la client", "C62", "00000000", 19, 25000, true},
    {"Servicii de manipulare și paletizare", "C62", "00000000", 19, 9000, true},
}};

// One account of the chart. The type decides on which side build_master() puts a random opening
// balance: "Activ" on the debit side, the others on the credit side.
struct AccDef {
    std::string_view id, desc, type;
};
// Posting accounts are looked up here by id through acc(), which throws when one is absent.
// Removing an entry therefore breaks construction if the code still names it.
constexpr std::array<AccDef, 42> ACCOUNTS = {{
    {"1012", "Capital subscris vărsat", "Pasiv"},
    {"1061", "Rezerve legale", "Pasiv"},
    {"1171", "Rezultatul reportat reprezentând profitul nerepartizat sau pierderea neacoperită",
     "Bifunctional"},
    {"2131", "Echipamente tehnologice (mașini, utilaje și instalații de lucru)", "Activ"},
    {"2133", "Mijloace de transport", "Activ"},
    {"2813", "Amortizarea instalațiilor și mijloacelor de transport", "Pasiv"},
    {"301", "Materii prime", "Activ"},
    {"371", "Mărfuri", "Activ"},
    {"401", "Furnizori", "Pasiv"},
    {"404", "Furnizori de imobilizări", "Pasiv"},
    {"4111", "Clienți", "Activ"},
    {"421", "Personal - salarii datorate", "Pasiv"},
    {"4315", "Contribuția de asigurări sociale", "Pasiv"},
    {"4316", "Contribuția de asigurări sociale de sănătate", "Pasiv"},
    {"4423", "TVA de plată", "Pasiv"},
    {"4426", "TVA deductibilă", "Activ"},
    {"4427", "TVA colectată", "Pasiv"},
    {"444", "Impozitul pe venituri de natura salariilor", "Pasiv"},
    {"462", "Creditori diverși", "Pasiv"},
    {"5121", "Conturi la bănci în lei", "Activ"},
    {"5124", "Conturi la bănci în valută", "Activ"},
    {"5311", "Casa în lei", "Activ"},
    {"542", "Avansuri de trezorerie", "Activ"},
    {"601", "Cheltuieli cu materiile prime", "Activ"},
    {"6022", "Cheltuieli privind combustibilii", "Activ"},
    {"604", "Cheltuieli privind materialele nestocate", "Activ"},
    {"605", "Cheltuieli privind energia și apa", "Activ"},
    {"607", "Cheltuieli privind mărfurile", "Activ"},
    {"611", "Cheltuieli cu întreținerea și reparațiile", "Activ"},
    {"612", "Cheltuieli cu redevențele, locațiile de gestiune și chiriile", "Activ"},
    {"613", "Cheltuieli cu primele de asigurare", "Activ"},
    {"623", "Cheltuieli de protocol, reclamă și publicitate", "Activ"},
    {"624", "Cheltuieli cu transportul de bunuri și personal", "Activ"},
    {"626", "Cheltuieli poștale și taxe de telecomunicații", "Activ"},
    {"627", "Cheltuieli cu serviciile bancare și asimilate", "Activ"},
    {"628", "Alte cheltuieli cu serviciile executate de terți", "Activ"},
    {"635", "Cheltuieli cu alte impozite, taxe și vărsăminte asimilate", "Activ"},
    {"641", "Cheltuieli cu salariile personalului", "Activ"},
    {"6811", "Cheltuieli de exploatare privind amortizarea imobilizărilor", "Activ"},
    {"704", "Venituri din servicii prestate", "Pasiv"},
    {"707", "Venituri din vânzarea mărfurilor", "Pasiv"},
    {"7588", "Alte venituri din exploatare", "Pasiv"},
}};
// Expense accounts that get analytics and take purchased services and sundry costs.
constexpr std::array<std::string_view, 12> EXPENSES = {"6022", "604", "605", "611", "612", "613",
                                                       "623",  "624", "626", "627", "628", "635"};
// A position in this list is the identity of a cost centre: index 0 is written as CC01 by
// analysis() and by the AnalysisTypeTable, so both must go on adding one in the same way.
constexpr std::array<std::string_view, 8> CENTRES = {
    "Depozit Târgu Mureș", "Magazin Cluj-Napoca", "Magazin Iași",    "Distribuție Transilvania",
    "Distribuție Moldova", "Administrativ",       "Flotă transport", "Vânzări online"};

// Tax codes of one VAT percentage, one for sales and one for purchases. Ledger lines, invoice
// lines and the TaxTable take their codes from here, which keeps them consistent.
struct Rate {
    int pct;
    std::string_view sale, purchase;
};
constexpr std::array<Rate, 3> RATES = {
    {{19, "310309", "301101"}, {9, "310310", "301102"}, {5, "310311", "301103"}}};
inline const Rate& rate_of(int pct) {
    for (const auto& r : RATES)
        if (r.pct == pct) return r;
    // A percentage that is not listed falls back to the first entry, the 19 percent one, without
    // any error.
    return RATES[0];
}

// VAT in bani, half away from zero.
inline i64 vat_of(i64 base, int pct) {
    // Rounds on the absolute value and puts the sign back. A base of 50 at 19 percent is 9.5 and
    // gives (950 + 50) / 100 = 10, and -50 gives -10. Adding 50 to the negative product directly
    // would give -9, so a return would not mirror its sale.
    const i64 a = base < 0 ? -base : base;
    const i64 v = (a * pct + 50) / 100;
    return base < 0 ? -v : v;
}

// Romanian fiscal code with its check digit (key 753217532).
inline std::string cui(u64 base) {
    static constexpr int key[9] = {7, 5, 3, 2, 1, 7, 5, 3, 2};
    char d[9];
    u64 b = base;
    // Spreads the number over nine positions from the right. Shorter numbers get leading zeros,
    // which add nothing to the sum. The base must not exceed nine digits, since further ones would
    // not enter the check.
    for (int i = 8; i >= 0; --i) {
        d[i] = static_cast<char>(b % 10);
        b /= 10;
    }
    int sum = 0;
    for (int i = 0; i < 9; ++i) sum += d[i] * key[i];
    // For base 2000000 the only nonzero digit is a 2 under key 3, so the sum is 6, 60 % 11 is 5,
    // and the result is "20000005". A remainder of 10 has no single digit and counts as 0.
    int c = sum * 10 % 11;
    if (c == 10) c = 0;
    return std::to_string(base) + static_cast<char>('0' + c);
}

// Romanian IBAN (ISO 13616 check digits) for a bank code and 16 account characters.
inline std::string iban(std::string_view bank, u64 account) {
    std::string bban(bank);
    char acct[17];
    u64 a = account;
    // Fills exactly 16 places with leading zeros; a larger account number would lose its upper
    // digits. Bank codes have four capital letters, so the finished IBAN has 24 characters.
    for (int i = 15; i >= 0; --i) {
        acct[i] = static_cast<char>('0' + a % 10);
        a /= 10;
    }
    bban.append(acct, 16);
    // The check is computed with the country code and a zero check field moved behind the account
    // part, as the standard requires.
    const std::string r = bban + "RO00";
    int mod = 0;
    for (char ch : r) {
        const int v = (ch >= '0' && ch <= '9') ? ch - '0' : ch - 'A' + 10;
        // Keeps a running remainder, because the full number would not fit an integer type. A
        // letter counts as two digits: with remainder 12, R is 27 and gives 1227 % 97 = 63.
        // Lower-case letters would be mapped wrongly.
        mod = v >= 10 ? (mod * 100 + v) % 97 : (mod * 10 + v) % 97;
    }
    // The remainder is 0 to 96, so the check value is 2 to 98 and fits the two digits written
    // next, with a leading zero if needed.
    const int chk = 98 - mod;
    std::string out = "RO";
    out += static_cast<char>('0' + chk / 10);
    out += static_cast<char>('0' + chk % 10);
    return out + bban;
}

using Pair = std::pair<std::string_view, std::string_view>;
// Supplies the UOMTable of the master files. Lines without a product use C62 as a literal, so that
// entry must stay.
constexpr std::array<Pair, 4> UOMS = {
    {{"H87", "Bucată"}, {"KGM", "Kilogram"}, {"LTR", "Litru"}, {"C62", "Unitate (prestare de servicii)"}}};
// render_movement() writes the codes 10 and 30 itself, so they have to stay the same in both
// places.
constexpr std::array<Pair, 2> MOVEMENT_TYPES = {
    {{"10", "Recepție mărfuri de la furnizor"}, {"30", "Ieșire mărfuri prin vânzare"}}};
constexpr std::array<std::string_view, 6> BANKS = {"BTRL", "RNCB", "BRDE", "INGB", "RZBR", "CECE"};

// ---- master data ------------------------------------------------------------------------------

struct Account {
    std::string id, desc, std_id;
    std::string_view type;
    i64 open = 0;  // debit positive
    // Net of the postings made by post(), with the same sign rule as the opening balance.
    i64 move = 0;
    // Offset of the blank run for the closing balance, set by write_master() and used by
    // patch_master().
    u64 patch_at = 0;
};
// A customer or a supplier. Balances are debit positive for both, so what a supplier is owed is
// negative. The pointer to the place refers to the constant PLACES table and stays valid when
// partners are moved into their vector.
struct Partner {
    std::string id, name, iban_no;
    const Place* place;
    // Positions in FIRST and LAST for the contact person.
    int first, last;
    int account;  // index into accounts
    i64 open = 0, move = 0;
    u64 patch_at = 0;
};
// An article for sale, based on one entry of GOODS. Several products can share an entry and still
// differ in code, price and stock.
struct Product {
    std::string code;
    int good;
    i64 price;  // sale price, bani
    // Quantities in the unit of the good. Stock is valued at the purchase cost of the good, not at
    // the sale price.
    i64 open_qty = 0, move_qty = 0;
    // Stays 0 for services, which have no stock entry. patch_master() must skip them, because
    // offset 0 is the start of the document.
    u64 patch_at = 0;
};
// A depreciated asset. The opening balances of its asset account and of 2813 are derived from
// these figures in build_master(), so the asset register agrees with the ledger.
struct Asset {
    std::string id;
    int account;  // 2131 or 2133
    std::string_view desc, klass;
    // Index into the suppliers, one of the first three, which are kept on account 404.
    int supplier;
    // Purchase cost, monthly charge, and the depreciation accumulated up to the end of the month
    // before the declared one, all in bani.
    i64 cost, monthly, acc_before;
    int life_years, acq_year, acq_month;
};

// Reserved widths have to hold the longest text written later, otherwise File::patch() throws.
// Here the indent of 8 and the ClosingCreditBalance tags take 53 characters, which leaves 27 for
// the number.
constexpr std::size_t CLOSE_W = 80;    // closing balance element
constexpr std::size_t STOCK_W = 160;   // closing stock quantity and value
constexpr std::size_t TOTALS_W = 220;  // section control totals

// ---- units ------------------------------------------------------------------------------------

struct Line {
    int account;  // index into accounts
    int product;  // -1 when none
    i64 qty, price, amount, vat;
    int pct;
};
// One sales or purchase invoice together with its payment. Lines sit in a fixed array, so building
// the same invoice repeatedly costs no allocation. Gross is net plus vat wherever it is needed.
struct Invoice {
    bool sale;
    u64 index;
    int partner;
    int day, pay_day;
    bool credit_note, paid;
    // Lines in use, at least 1. With the option's limit of 64 at most 62 are used, since two
    // ledger lines go to the partner and to VAT.
    int n;
    std::array<Line, 64> lines;
    // Sums over the lines. The VAT is the sum of amounts already rounded per line, not the VAT of
    // the net total, so it matches the lines to the last ban.
    i64 net, vat;
};
// A sundry entry with several debits and a single credit. Arrays hold 64 lines, the largest count
// the options accept.
struct Misc {
    u64 index;
    int day;
    int n;  // lines; the last one is the credit
    std::array<int, 64> acc;
    std::array<i64, 64> amount;
    int centre;
};

// Holds the master data and the running totals of one document. Balances, counters and totals are
// not reset by run(), so an instance is good for a single file; generate() creates a new one per
// call.
class Generator {
public:
    Generator(const Options& o) : opt_(o) {
        // The upper limit is the size of the arrays in Invoice and Misc. The lower one is what a
        // sundry entry needs: one debit and the credit that balances it.
        if (opt_.lines_per_tx != 0 && (opt_.lines_per_tx < 2 || opt_.lines_per_tx > 64))
            throw std::runtime_error("--lines-per-tx trebuie să fie între 2 și 64");
        build_master();
    }

    // The order of the steps is fixed. write_master() notes the offsets for closing figures,
    // plan() needs the position after it, write_ledger() and write_documents() need the planned
    // counts, and patch_master() needs the finished movements. finish() comes last because it
    // writes the queued patches.
    Stats run(const std::string& path) {
        File f(path);
        write_header(f);
        write_master(f);
        plan(f.pos());
        write_ledger(f);
        write_documents(f);
        patch_master(f);
        f.finish();
        // Patches do not change the length, so the size noted after the closing tag is the size of
        // the file.
        st_.bytes = final_size_;
        return st_;
    }

private:
    // -- setup ------------------------------------------------------------------------------
    int acc(std::string_view id) const {
        for (std::size_t i = 0; i < accounts_.size(); ++i)
            if (accounts_[i].id == id) return static_cast<int>(i);
        throw std::logic_error("cont lipsă");
    }

    // Builds accounts, partners, products and assets, then the opening balances. Each part uses
    // what came before: partners need account indexes, assets add to account balances, and the
    // final balancing needs every other balance to be in place.
    void build_master() {
        const u64 t = opt_.target_bytes;
        // List sizes grow with the target but within limits. The default of 1048576 bytes gives 26
        // customers and as many suppliers, 17 products, 20 analytic accounts and 4 assets. The
        // lower limits are needed too: purchase() skips three suppliers, and 16 products cover
        // each entry of GOODS.
        const int n_part = static_cast<int>(std::clamp<u64>(t / 40000, 20, 300));
        const int n_prod = static_cast<int>(std::clamp<u64>(t / 60000, 16, 300));
        const int n_analytic = static_cast<int>(std::clamp<u64>(t / 50000, 12, 240));
        const int n_assets = static_cast<int>(std::clamp<u64>(t / (8u << 20), 4, 40));
        // Master data shares one stream, so adding a draw anywhere below changes the values
        // generated after it.
        Rng r(opt_.seed, 100, 0);

        for (const auto& a : ACCOUNTS)
            accounts_.push_back({std::string(a.id), std::string(a.desc), std::string(a.id), a.type});
        // Walks through the expense accounts in rounds, with c as the round number. k = 13 is the
        // second account in round 1 and becomes "604.101" with the second cost centre in its
        // description.
        for (int k = 0; k < n_analytic; ++k) {
            const auto base = EXPENSES[static_cast<std::size_t>(k) % EXPENSES.size()];
            const int c = k / static_cast<int>(EXPENSES.size());
            // The search finds an entry because each id in EXPENSES is also in ACCOUNTS. An
            // expense account added to one list alone would leave this pointer null, and it is
            // used without a check.
            const AccDef* def = nullptr;
            for (const auto& a : ACCOUNTS)
                if (a.id == base) def = &a;
            Account x{std::string(base) + "." + std::to_string(100 + c), std::string(def->desc),
                      std::string(base), "Activ"};
            x.desc += " - ";
            x.desc += CENTRES[static_cast<std::size_t>(c) % CENTRES.size()];
            // After eight rounds the centre names repeat, so a number is added: round 8 gets the
            // suffix 2.
            if (c >= static_cast<int>(CENTRES.size())) x.desc += " " + std::to_string(c / CENTRES.size() + 1);
            // The index is taken before the account is appended, so it is the place the new
            // account is about to occupy.
            expense_pool_.push_back(static_cast<int>(accounts_.size()));
            accounts_.push_back(std::move(x));
        }
        // Indexes of the accounts used for posting, looked up once. They remain correct because no
        // account is added or moved after this point.
        a4111_ = acc("4111"), a401_ = acc("401"), a404_ = acc("404"), a4426_ = acc("4426");
        a4427_ = acc("4427"), a5121_ = acc("5121"), a371_ = acc("371"), a707_ = acc("707");
        a704_ = acc("704"), a6811_ = acc("6811"), a2813_ = acc("2813"), a1171_ = acc("1171");
        // Accounts that can take the credit of a sundry entry. misc() draws from exactly four.
        credit_pool_ = {acc("5311"), acc("542"), acc("462"), acc("421")};

        for (int i = 0; i < n_part; ++i) {
            Partner c;
            // The step spreads the codes and keeps them distinct. With at most 300 partners the
            // customer bases stay below 34 million and supplier bases start at 40 million, so no
            // partner shares a code with another.
            c.id = cui(2000000 + static_cast<u64>(i) * 104729);
            // The second word shifts by one place after each 20 partners, so the word pair repeats
            // only after 400. Partner 0 combines entries 0 and 0, partner 20 combines entries 0
            // and 1.
            c.name = std::string(NAME_A[static_cast<std::size_t>(i) % 20]) + " " +
                     std::string(NAME_B[static_cast<std::size_t>(i / 20 + i) % 20]) + " " +
                     std::string(FORMS[static_cast<std::size_t>(i) % 4]);
            if (i >= 400) c.name += " " + std::to_string(i);
            c.place = &PLACES[r.below(PLACES.size())];
            c.first = static_cast<int>(r.below(FIRST.size()));
            c.last = static_cast<int>(r.below(LAST.size()));
            c.iban_no = iban(BANKS[r.below(BANKS.size())], r.next() % 10000000000000000ull);
            c.account = a4111_;
            // About one customer in five starts with a credit balance of 1 to 5,000 lei. The
            // others owe between 0 and 50,000 lei.
            c.open = r.below(5) == 0 ? -r.range(100, 500000) : r.range(0, 5000000);
            customers_.push_back(std::move(c));
        }
        for (int i = 0; i < n_part; ++i) {
            Partner s;
            s.id = cui(40000000 + static_cast<u64>(i) * 7919);
            s.name = std::string(NAME_A[static_cast<std::size_t>(i + 7) % 20]) + " " +
                     std::string(NAME_B[static_cast<std::size_t>(i / 20 + i + 3) % 20]) + " " +
                     std::string(FORMS[static_cast<std::size_t>(i + 1) % 4]);
            if (i >= 400) s.name += " " + std::to_string(i);
            s.place = &PLACES[r.below(PLACES.size())];
            s.first = static_cast<int>(r.below(FIRST.size()));
            s.last = static_cast<int>(r.below(LAST.size()));
            s.iban_no = iban(BANKS[r.below(BANKS.size())], r.next() % 10000000000000000ull);
            // The first three suppliers sell fixed assets and are kept on 404. purchase() picks
            // from the fourth onwards, so their accounts do not move during the month.
            s.account = i < 3 ? a404_ : a401_;
            // Most suppliers start with a credit balance, about one in six with a debit balance,
            // and the asset suppliers with zero.
            s.open = s.account == a404_ ? 0 : (r.below(6) == 0 ? r.range(100, 200000) : -r.range(0, 4000000));
            suppliers_.push_back(std::move(s));
        }
        for (int i = 0; i < n_prod; ++i) {
            Product p;
            p.code = "P" + std::to_string(10000 + i);
            // One product per good first, then random repeats. This guarantees that goods and
            // services are both present whatever the seed.
            p.good = static_cast<int>(i < static_cast<int>(GOODS.size()) ? i : r.below(GOODS.size()));
            const Good& g = GOODS[static_cast<std::size_t>(p.good)];
            // Sale price is cost plus 15 to 54 percent, rounded down. A cost of 310 with the
            // smallest markup gives 310 * 115 / 100 = 356.
            p.price = g.cost * (115 + static_cast<i64>(r.below(40))) / 100;
            p.open_qty = g.service ? 0 : r.range(100, 5000);
            products_.push_back(std::move(p));
        }
        for (int i = 0; i < n_assets; ++i) {
            Asset a;
            a.id = "MF-" + std::to_string(1001 + i);
            // Equipment and vans alternate, so with the minimum of four assets both kinds occur
            // twice.
            const bool van = i % 2 == 1;
            a.account = acc(van ? "2133" : "2131");
            a.desc = van ? "Autoutilitară frigorifică 3,5 t" : "Linie de ambalare și etichetare";
            a.klass = van ? "2.3.2.1.1" : "2.1.17.3";
            a.supplier = i % 3;
            a.life_years = van ? 5 : 8;
            // Drawn in whole lei and converted to bani.
            a.cost = r.range(50000, 400000) * 100;
            // Straight-line charge rounded down: 10,000,000 bani over 8 years is divided by 96
            // months and gives 104166. The few bani lost by rounding remain as book value.
            a.monthly = a.cost / (a.life_years * 12);
            a.acq_year = 2021 + static_cast<int>(r.below(4));
            a.acq_month = 1 + static_cast<int>(r.below(12));
            // Depreciation starts in the month after purchase. For November 2023 this gives 2 * 12
            // + 2 - 11 = 15, that is December 2023 to February 2025.
            const int months = (YEAR - a.acq_year) * 12 + (MONTH - 1) - a.acq_month;  // to end of February
            // Capped one month before the end of the asset's life, so that the declared month
            // still has something to depreciate.
            a.acc_before = a.monthly * std::clamp(months, 0, a.life_years * 12 - 1);
            // Gross cost goes to the debit of the asset account and past depreciation to the
            // credit of 2813. This is why these accounts are left out of the random balances
            // below.
            accounts_[static_cast<std::size_t>(a.account)].open += a.cost;
            accounts_[static_cast<std::size_t>(a2813_)].open -= a.acc_before;
            assets_.push_back(a);
        }

        // Opening trial balance: partners roll up into their accounts, 1171 balances the rest.
        for (const auto& c : customers_) accounts_[static_cast<std::size_t>(c.account)].open += c.open;
        // Supplier balances add up on the account each supplier is kept on. Since invoices and
        // payments move partner and account by the same amount, the partner lists still add up to
        // their accounts at closing.
        for (const auto& s : suppliers_) accounts_[static_cast<std::size_t>(s.account)].open += s.open;
        for (std::size_t i = 0; i < accounts_.size(); ++i) {
            const auto& id = accounts_[i].id;
            // Skipped accounts already have a balance from partners or assets, start at zero in
            // the case of the two VAT accounts, or receive the balancing amount below. A random
            // value here would break those agreements.
            if (static_cast<int>(i) == a4111_ || static_cast<int>(i) == a401_ ||
                static_cast<int>(i) == a404_ || static_cast<int>(i) == a1171_ || id == "2131" ||
                id == "2133" || id == "2813" || id == "4426" || id == "4427")
                continue;
            const bool debit = accounts_[i].type == "Activ";
            const i64 v = r.range(0, 3000000) * 10;
            // Revenue accounts and accounts that are not "Activ" open on the credit side, the rest
            // on the debit side, with up to 300,000 lei each.
            accounts_[i].open += id[0] == '7' || !debit ? -v : v;
        }
        // The opening balances must add up to zero. If the others sum to 500, 1171 becomes -500.
        // As each ledger transaction balances in itself, the closing balances add up to zero as
        // well.
        i64 sum = 0;
        for (const auto& a : accounts_) sum += a.open;
        accounts_[static_cast<std::size_t>(a1171_)].open -= sum;
    }

    // -- unit models ------------------------------------------------------------------------
    int line_count(Rng& r) const {
        // A fixed count takes no draw from the stream. Units of one seed therefore differ in more
        // than their length between a fixed and a random line count.
        return opt_.lines_per_tx ? opt_.lines_per_tx : 2 + static_cast<int>(r.below(5));
    }

    // Computes invoice i from seed, index and master data that no longer change. The planning, the
    // sales journal, the bank journal, the invoices and the payments all call it and must get the
    // same answer, so it must not read balances or counters that move during the run.
    Invoice sale(u64 i) const {
        Rng r(opt_.seed, 1, i);
        Invoice v{};
        v.sale = true;
        v.index = i;
        v.partner = static_cast<int>(r.below(static_cast<std::uint32_t>(customers_.size())));
        v.day = 1 + static_cast<int>(r.below(DAYS));
        // Each 53rd invoice is a credit note, the first at index 52. The one before it therefore
        // exists and is an ordinary invoice, which render_invoice() depends on when it writes the
        // reference.
        v.credit_note = i % 53 == 52;
        // About eight in ten invoices are paid within the month. Credit notes are not paid, and
        // for them the draw is skipped.
        v.paid = !v.credit_note && r.below(10) < 8;
        // Falls between the invoice day and the end of the month. On day 31 the bound is 1, so the
        // payment is on the same day.
        v.pay_day = v.day + static_cast<int>(r.below(static_cast<std::uint32_t>(DAYS - v.day + 1)));
        // The ledger transaction adds a customer line and a VAT line to these, so a count of 6
        // gives 4 invoice lines. A count of 2 still gives one line and thus a transaction of
        // three.
        v.n = std::max(1, line_count(r) - 2);
        for (int k = 0; k < v.n; ++k) {
            Line& l = v.lines[static_cast<std::size_t>(k)];
            l.product = static_cast<int>(r.below(static_cast<std::uint32_t>(products_.size())));
            const Product& p = products_[static_cast<std::size_t>(l.product)];
            const Good& g = GOODS[static_cast<std::size_t>(p.good)];
            l.account = g.service ? a704_ : a707_;
            l.qty = g.service ? 1 + r.range(0, 2) : r.range(1, 240);
            // Returns take a tenth of the drawn quantity, at least one piece: 240 becomes -24 and
            // 7 becomes -1. The minus sign carries through to amount and VAT, so the postings keep
            // their sides and reduce the totals.
            if (v.credit_note) l.qty = -std::max<i64>(1, l.qty / 10);
            l.price = p.price;
            l.amount = l.qty * l.price;
            l.pct = g.rate;
            l.vat = vat_of(l.amount, l.pct);
            v.net += l.amount;
            v.vat += l.vat;
        }
        return v;
    }

    // Counterpart of sale() with a stream of its own and the same need to give equal results on
    // each call. It has no credit notes, and goods are bought at cost, not at the sale price.
    Invoice purchase(u64 i) const {
        Rng r(opt_.seed, 2, i);
        Invoice v{};
        v.sale = false;
        v.index = i;
        // Leaves out the first three suppliers, which are reserved for fixed assets. There must be
        // more than three suppliers.
        v.partner = 3 + static_cast<int>(r.below(static_cast<std::uint32_t>(suppliers_.size() - 3)));
        v.day = 1 + static_cast<int>(r.below(DAYS));
        v.credit_note = false;
        v.paid = r.below(10) < 7;
        v.pay_day = v.day + static_cast<int>(r.below(static_cast<std::uint32_t>(DAYS - v.day + 1)));
        v.n = std::max(1, line_count(r) - 2);
        for (int k = 0; k < v.n; ++k) {
            Line& l = v.lines[static_cast<std::size_t>(k)];
            // About two lines in three are tried as goods. If the product drawn is a service it is
            // dropped, and the line becomes an expense like the remaining third.
            if (r.below(3) != 0) {  // goods for resale
                l.product = static_cast<int>(r.below(static_cast<std::uint32_t>(products_.size())));
                const Product& p = products_[static_cast<std::size_t>(l.product)];
                const Good& g = GOODS[static_cast<std::size_t>(p.good)];
                if (g.service) {
                    l.product = -1;
                } else {
                    l.account = a371_;
                    l.qty = r.range(20, 2000);
                    l.price = g.cost;
                    l.pct = g.rate;
                }
            } else {
                l.product = -1;
            }
            // Checked after both paths above, so a dropped service gets its figures here as well.
            // The product has to be -1 explicitly, because a zeroed line would point at product 0.
            if (l.product < 0) {  // a service posted straight to an expense account
                l.account = expense_pool_[r.below(static_cast<std::uint32_t>(expense_pool_.size()))];
                l.qty = 1;
                l.price = r.range(5000, 800000);
                l.pct = 19;
            }
            l.amount = l.qty * l.price;
            l.vat = vat_of(l.amount, l.pct);
            v.net += l.amount;
            v.vat += l.vat;
        }
        return v;
    }

    // Builds a sundry entry of n - 1 random expense debits. The last position takes their sum on a
    // cash, advance, creditor or salary account, so the entry balances by construction.
    Misc misc(u64 i) const {
        Rng r(opt_.seed, 3, i);
        Misc m{};
        m.index = i;
        m.day = 1 + static_cast<int>(r.below(DAYS));
        m.n = line_count(r);
        m.centre = static_cast<int>(r.below(CENTRES.size()));
        i64 sum = 0;
        // Stops one line early, as the last one is reserved for the credit. Amounts run from 10 to
        // 20,000 lei.
        for (int k = 0; k + 1 < m.n; ++k) {
            m.acc[static_cast<std::size_t>(k)] =
                expense_pool_[r.below(static_cast<std::uint32_t>(expense_pool_.size()))];
            m.amount[static_cast<std::size_t>(k)] = r.range(1000, 2000000);
            sum += m.amount[static_cast<std::size_t>(k)];
        }
        m.acc[static_cast<std::size_t>(m.n - 1)] = credit_pool_[r.below(4)];
        m.amount[static_cast<std::size_t>(m.n - 1)] = sum;
        return m;
    }

    // -- shared pieces ----------------------------------------------------------------------
    static void amount(Buf& b, int ind, std::string_view name, i64 v) {
        b.start(ind, name);
        b.leaf_money(ind + 2, "Amount", v);
        b.leaf(ind + 2, "CurrencyCode", "RON");
        b.leaf_money(ind + 2, "CurrencyAmount", v);
        b.end(ind, name);
    }
    // A negative pct leaves out the percentage, and with_base decides whether the base is written.
    // Both are optional parts, and the order of the child elements is fixed.
    static void tax(Buf& b, int ind, std::string_view type, std::string_view code, int pct, bool with_base,
                    i64 base, i64 v) {
        b.start(ind, "TaxInformation");
        b.leaf(ind + 2, "TaxType", type);
        b.leaf(ind + 2, "TaxCode", code);
        if (pct >= 0) b.leaf_num(ind + 2, "TaxPercentage", pct);
        if (with_base) b.leaf_money(ind + 2, "TaxBase", base);
        amount(b, ind + 2, "TaxAmount", v);
        b.end(ind, "TaxInformation");
    }
    static void no_tax(Buf& b, int ind) { tax(b, ind, "000", "000000", -1, false, 0, 0); }
    // Refers to a cost centre by its index; adding one turns index 0 into CC01, as in the
    // AnalysisTypeTable. v is ignored unless with_amount is set.
    static void analysis(Buf& b, int ind, int centre, bool with_amount, i64 v) {
        b.start(ind, "Analysis");
        b.leaf(ind + 2, "AnalysisType", "CC");
        b.open(ind + 2, "AnalysisID");
        b.put("CC");
        b.padded(static_cast<u64>(centre + 1), 2);
        b.close("AnalysisID");
        if (with_amount) amount(b, ind + 2, "AnalysisAmount", v);
        b.end(ind, "Analysis");
    }
    static void address(Buf& b, int ind, std::string_view name, const Place& p, int number) {
        b.start(ind, name);
        b.leaf(ind + 2, "StreetName", p.street);
        b.leaf_num(ind + 2, "Number", number);
        b.leaf(ind + 2, "City", p.city);
        b.leaf(ind + 2, "PostalCode", p.postal);
        b.leaf(ind + 2, "Country", "RO");
        b.end(ind, name);
    }
    // Takes the zero-based index and writes it one-based, so sale 0 becomes "MLD 0000001". Ledger,
    // invoices and payments use this one function, and so their references to a document match.
    static void doc_no(Buf& b, bool sale, u64 index) {
        b.put(sale ? "MLD " : "FC ");
        b.padded(index + 1, 7);
    }
    static void doc_no(Buf& b, const Invoice& v) { doc_no(b, v.sale, v.index); }
    // Unlike doc_no(), this expects a number that already starts at 1. Prefix and number together
    // form the key that invoices, payments and asset transactions use to point back to the ledger.
    static void tx_id(Buf& b, std::string_view prefix, u64 n) {
        b.put(prefix);
        b.padded(n, 8);
    }

    struct Posting {  // one ledger line, as written and as counted
        int account;
        bool debit;
        i64 v;
    };

    // Writes the common start of a transaction and leaves the Transaction element open; the caller
    // adds the lines and closes it. doc may be null, and then the description consists of the two
    // texts alone. A missing customer or supplier is passed as "0".
    void tx_head(Buf& b, std::string_view id_prefix, u64 id_no, int day, std::string_view type,
                 std::string_view desc1, const Invoice* doc, std::string_view desc2, std::string_view batch,
                 std::string_view cust, std::string_view supp, u64 sys) const {
        b.start(6, "Transaction");
        b.open(8, "TransactionID");
        tx_id(b, id_prefix, id_no);
        b.close("TransactionID");
        b.leaf_num(8, "Period", MONTH);
        b.leaf_num(8, "PeriodYear", YEAR);
        b.leaf(8, "TransactionDate", date(day));
        // User and entry date depend on the system number alone, so they need no draw and are the
        // same each time the unit is rendered.
        b.leaf(8, "SourceID", USERS[sys % USERS.size()]);
        b.leaf(8, "TransactionType", type);
        b.open(8, "Description");
        b.put(desc1);
        if (doc) doc_no(b, *doc);
        b.put(desc2);
        b.close("Description");
        b.open(8, "BatchID");
        b.put(batch);
        b.padded(static_cast<u64>(day), 2);
        b.close("BatchID");
        // Odd system numbers are entered one day later, limited to the last day of the month: day
        // 31 stays 31.
        b.leaf(8, "SystemEntryDate", date(std::min(DAYS, day + static_cast<int>(sys % 2))));
        b.leaf(8, "GLPostingDate", date(day));
        b.leaf(8, "CustomerID", cust);
        b.leaf(8, "SupplierID", supp);
        b.leaf_num(8, "SystemID", static_cast<i64>(sys));
    }
    // Start of a ledger line without cost centre. Lines that carry an Analysis element are written
    // out by their callers, since it belongs between AccountID and SourceDocumentID.
    static void tx_line_head(Buf& b, int rec, const Account& a, const Invoice* doc, std::string_view cust,
                             std::string_view supp) {
        b.start(8, "TransactionLine");
        b.leaf_num(10, "RecordID", rec);
        b.leaf(10, "AccountID", a.id);
        if (doc) {
            b.open(10, "SourceDocumentID");
            doc_no(b, *doc);
            b.close("SourceDocumentID");
        }
        b.leaf(10, "CustomerID", cust);
        b.leaf(10, "SupplierID", supp);
    }
    static void tx_amount(Buf& b, bool debit, i64 v) {
        amount(b, 10, debit ? "DebitAmount" : "CreditAmount", v);
    }

    // -- ledger transactions ------------------------------------------------------------------
    // Sales invoice: 4111 D gross / 707-704 C net per line / 4427 C VAT.
    void render_sale_tx(Buf& b, const Invoice& v) const {
        const Partner& c = customers_[static_cast<std::size_t>(v.partner)];
        tx_head(b, "VZ-", v.index + 1, v.day, v.credit_note ? "Storno" : "Normal", "Factura ", &v, "",
                "LOT-VZ-", c.id, "0", 200000 + v.index);
        int rec = 1;
        tx_line_head(b, rec++, accounts_[static_cast<std::size_t>(a4111_)], &v, c.id, "0");
        b.leaf(10, "Description", "Clienți - factură emisă");
        // The customer line holds the gross amount, which equals the credits below. For a credit
        // note it is negative and still on the debit side.
        tx_amount(b, true, v.net + v.vat);
        no_tax(b, 10);
        b.end(8, "TransactionLine");
        for (int k = 0; k < v.n; ++k) {
            const Line& l = v.lines[static_cast<std::size_t>(k)];
            const Account& a = accounts_[static_cast<std::size_t>(l.account)];
            b.start(8, "TransactionLine");
            b.leaf_num(10, "RecordID", rec++);
            b.leaf(10, "AccountID", a.id);
            // Every second line carries a cost centre. render_invoice() uses the same condition
            // and the same formula, so an invoice line shows the centre of its ledger line.
            if (k % 2 == 0)
                analysis(b, 10, static_cast<int>((v.index + static_cast<u64>(k)) % CENTRES.size()), true,
                         l.amount);
            b.open(10, "SourceDocumentID");
            doc_no(b, v);
            b.close("SourceDocumentID");
            b.leaf(10, "CustomerID", c.id);
            b.leaf(10, "SupplierID", "0");
            b.leaf(10, "Description",
                   GOODS[static_cast<std::size_t>(products_[static_cast<std::size_t>(l.product)].good)].desc);
            tx_amount(b, false, l.amount);
            tax(b, 10, "300", rate_of(l.pct).sale, l.pct, true, l.amount, l.vat);
            b.end(8, "TransactionLine");
        }
        // rec has been advanced past the product lines here, so the VAT line gets the last number,
        // v.n + 2.
        vat_line(b, rec, v, a4427_, false, c.id, "0");
        b.end(6, "Transaction");
    }
    // Shared by sales and purchases; account and side come from the caller. The amount is the
    // total VAT of the invoice.
    void vat_line(Buf& b, int rec, const Invoice& v, int account, bool debit, std::string_view cust,
                  std::string_view supp) const {
        tx_line_head(b, rec, accounts_[static_cast<std::size_t>(account)], &v, cust, supp);
        b.leaf(10, "Description", debit ? "TVA deductibilă" : "TVA colectată");
        tx_amount(b, debit, v.vat);
        bool any = false;
        // Names each rate that occurs on the invoice once, in the order of RATES, with a zero tax
        // amount. The real tax amounts are on the product lines.
        for (const auto& rt : RATES) {
            bool used = false;
            for (int k = 0; k < v.n; ++k) used = used || v.lines[static_cast<std::size_t>(k)].pct == rt.pct;
            if (!used) continue;
            tax(b, 10, "300", v.sale ? rt.sale : rt.purchase, rt.pct, false, 0, 0);
            any = true;
        }
        if (!any) no_tax(b, 10);
        b.end(8, "TransactionLine");
    }
    // Purchase invoice: 371/6xx D net per line / 4426 D VAT / 401 C gross.
    void render_purchase_tx(Buf& b, const Invoice& v) const {
        const Partner& s = suppliers_[static_cast<std::size_t>(v.partner)];
        tx_head(b, "CP-", v.index + 1, v.day, "Normal", "Factura ", &v, "", "LOT-CP-", "0", s.id,
                300000 + v.index);
        int rec = 1;
        for (int k = 0; k < v.n; ++k) {
            const Line& l = v.lines[static_cast<std::size_t>(k)];
            const Account& a = accounts_[static_cast<std::size_t>(l.account)];
            b.start(8, "TransactionLine");
            b.leaf_num(10, "RecordID", rec++);
            b.leaf(10, "AccountID", a.id);
            // Lines without a product are expenses and get a cost centre. Goods for resale do not.
            // All expense lines of an invoice share the centre, which depends on the invoice
            // index.
            if (l.product < 0) analysis(b, 10, static_cast<int>(v.index % CENTRES.size()), false, 0);
            b.open(10, "SourceDocumentID");
            doc_no(b, v);
            b.close("SourceDocumentID");
            b.leaf(10, "CustomerID", "0");
            b.leaf(10, "SupplierID", s.id);
            b.leaf(10, "Description",
                   l.product >= 0
                       ? GOODS[static_cast<std::size_t>(products_[static_cast<std::size_t>(l.product)].good)]
                             .desc
                       : std::string_view(a.desc));
            tx_amount(b, true, l.amount);
            tax(b, 10, "300", rate_of(l.pct).purchase, l.pct, true, l.amount, l.vat);
            b.end(8, "TransactionLine");
        }
        vat_line(b, rec++, v, a4426_, true, "0", s.id);
        tx_line_head(b, rec, accounts_[static_cast<std::size_t>(s.account)], &v, "0", s.id);
        b.leaf(10, "Description", "Furnizori - factură primită");
        tx_amount(b, false, v.net + v.vat);
        no_tax(b, 10);
        b.end(8, "TransactionLine");
        b.end(6, "Transaction");
    }
    // Bank: receipt 5121 D / 4111 C, or payment 401 D / 5121 C.
    void render_bank_tx(Buf& b, const Invoice& v, u64 n) const {
        const Partner& p = v.sale ? customers_[static_cast<std::size_t>(v.partner)]
                                  : suppliers_[static_cast<std::size_t>(v.partner)];
        // The explicit view avoids a temporary: without it both branches would be converted to a
        // std::string that is destroyed at the end of the statement, leaving the view dangling.
        const std::string_view cust = v.sale ? std::string_view(p.id) : "0";
        const std::string_view supp = v.sale ? "0" : std::string_view(p.id);
        tx_head(b, "BA-", n, v.pay_day, "Normal", v.sale ? "Încasare factura " : "Plată factura ", &v, "",
                "EXTRAS-", cust, supp, 400000 + n);
        // The first account is debited and the second credited. The bank comes first for a receipt
        // and second for a payment, so one loop can write both cases.
        const int first = v.sale ? a5121_ : p.account;
        const int second = v.sale ? p.account : a5121_;
        const i64 gross = v.net + v.vat;
        for (int k = 0; k < 2; ++k) {
            b.start(8, "TransactionLine");
            b.leaf_num(10, "RecordID", k + 1);
            b.leaf(10, "AccountID", accounts_[static_cast<std::size_t>(k == 0 ? first : second)].id);
            b.leaf(10, "ValueDate", date(v.pay_day));
            b.open(10, "SourceDocumentID");
            b.put("OP ");
            b.padded(n, 8);
            b.close("SourceDocumentID");
            b.leaf(10, "CustomerID", cust);
            b.leaf(10, "SupplierID", supp);
            b.leaf(10, "Description",
                   k == 0 ? (v.sale ? "Bancă - încasare client" : "Furnizori - stingere factură")
                          : (v.sale ? "Clienți - stingere factură" : "Bancă - plată furnizor"));
            tx_amount(b, k == 0, gross);
            no_tax(b, 10);
            b.end(8, "TransactionLine");
        }
        b.end(6, "Transaction");
    }
    void render_misc_tx(Buf& b, const Misc& m) const {
        tx_head(b, "OD-", m.index + 1, m.day, "Normal", "Notă contabilă - cheltuieli ", nullptr,
                CENTRES[static_cast<std::size_t>(m.centre)], "LOT-OD-", "0", "0", 500000 + m.index);
        for (int k = 0; k < m.n; ++k) {
            // The last line is the credit, matching the layout built by misc(). It is also the one
            // without a cost centre.
            const bool debit = k + 1 < m.n;
            const Account& a = accounts_[static_cast<std::size_t>(m.acc[static_cast<std::size_t>(k)])];
            b.start(8, "TransactionLine");
            b.leaf_num(10, "RecordID", k + 1);
            b.leaf(10, "AccountID", a.id);
            if (debit) analysis(b, 10, m.centre, true, m.amount[static_cast<std::size_t>(k)]);
            b.open(10, "SourceDocumentID");
            b.put("NC ");
            b.padded(m.index + 1, 8);
            b.close("SourceDocumentID");
            b.leaf(10, "CustomerID", "0");
            b.leaf(10, "SupplierID", "0");
            b.leaf(10, "Description", a.desc);
            tx_amount(b, debit, m.amount[static_cast<std::size_t>(k)]);
            no_tax(b, 10);
            b.end(8, "TransactionLine");
        }
        b.end(6, "Transaction");
    }
    // Charges the month's depreciation of asset i on the last day, 6811 against 2813. The id made
    // from i + 1 is repeated by render_tail(), which links the asset transaction to this entry.
    void render_depreciation_tx(Buf& b, std::size_t i) const {
        const Asset& a = assets_[i];
        tx_head(b, "AM-", i + 1, DAYS, "Automat", "Amortizare martie - ", nullptr, a.id, "LOT-AM-", "0", "0",
                600000 + i);
        for (int k = 0; k < 2; ++k) {
            b.start(8, "TransactionLine");
            b.leaf_num(10, "RecordID", k + 1);
            b.leaf(10, "AccountID", accounts_[static_cast<std::size_t>(k == 0 ? a6811_ : a2813_)].id);
            b.leaf(10, "SourceDocumentID", a.id);
            b.leaf(10, "CustomerID", "0");
            b.leaf(10, "SupplierID", "0");
            b.leaf(10, "Description", k == 0 ? "Cheltuieli cu amortizarea" : "Amortizarea imobilizărilor");
            tx_amount(b, k == 0, depreciation(a));
            no_tax(b, 10);
            b.end(8, "TransactionLine");
        }
        b.end(6, "Transaction");
    }
    static i64 depreciation(const Asset& a) {
        // The last charge is limited to what is left. With cost 1000, 950 already written off and
        // a monthly 80, it is 50, so book value does not fall below zero.
        return a.acc_before + a.monthly <= a.cost ? a.monthly : a.cost - a.acc_before;
    }

    // -- source documents ---------------------------------------------------------------------
    void render_invoice(Buf& b, const Invoice& v) const {
        const Partner& p = v.sale ? customers_[static_cast<std::size_t>(v.partner)]
                                  : suppliers_[static_cast<std::size_t>(v.partner)];
        b.start(6, "Invoice");
        b.open(8, "InvoiceNo");
        doc_no(b, v);
        b.close("InvoiceNo");
        b.start(8, v.sale ? "CustomerInfo" : "SupplierInfo");
        b.leaf(10, v.sale ? "CustomerID" : "SupplierID", p.id);
        address(b, 10, "BillingAddress", *p.place, 1 + static_cast<int>(v.partner % 150));
        b.end(8, v.sale ? "CustomerInfo" : "SupplierInfo");
        b.leaf(8, "AccountID", accounts_[static_cast<std::size_t>(p.account)].id);
        b.leaf_num(8, "Period", MONTH);
        b.leaf_num(8, "PeriodYear", YEAR);
        b.leaf(8, "InvoiceDate", date(v.day));
        b.leaf(8, "InvoiceType", v.credit_note ? "381" : "380");
        if (!v.credit_note)
            b.leaf(8, "PaymentTerms", v.sale ? "30 de zile de la data facturii" : "Plată la 21 de zile");
        b.leaf(8, "SelfBillingIndicator", "0");
        b.leaf(8, "SourceID", USERS[v.index % USERS.size()]);
        b.leaf(8, "GLPostingDate", date(v.day));
        b.open(8, "BatchID");
        b.put(v.sale ? "LOT-VZ-" : "LOT-CP-");
        b.padded(static_cast<u64>(v.day), 2);
        b.close("BatchID");
        b.open(8, "SystemID");
        b.put(v.sale ? "F-" : "A-");
        b.num(static_cast<i64>((v.sale ? 200000 : 300000) + v.index));
        b.close("SystemID");
        b.open(8, "TransactionID");
        tx_id(b, v.sale ? "VZ-" : "CP-", v.index + 1);
        b.close("TransactionID");
        for (int k = 0; k < v.n; ++k) {
            const Line& l = v.lines[static_cast<std::size_t>(k)];
            // Null for expense lines, which have no product. The fields below then use the account
            // description, C62 as unit and the service code.
            const Good* g =
                l.product >= 0
                    ? &GOODS[static_cast<std::size_t>(products_[static_cast<std::size_t>(l.product)].good)]
                    : nullptr;
            b.start(8, "InvoiceLine");
            b.leaf_num(10, "LineNumber", k + 1);
            b.leaf(10, "AccountID", accounts_[static_cast<std::size_t>(l.account)].id);
            if (k % 2 == 0)
                analysis(b, 10, static_cast<int>((v.index + static_cast<u64>(k)) % CENTRES.size()), true,
                         l.amount);
            b.leaf(10, "GoodsServicesID", g && !g->service ? "01" : "02");
            if (g) b.leaf(10, "ProductCode", products_[static_cast<std::size_t>(l.product)].code);
            b.leaf(10, "ProductDescription",
                   g ? g->desc : std::string_view(accounts_[static_cast<std::size_t>(l.account)].desc));
            b.leaf_num(10, "Quantity", l.qty);
            b.leaf(10, "InvoiceUOM", g ? g->uom : "C62");
            b.leaf_num(10, "UOMToUOMBaseConversionFactor", 1);
            b.leaf_money(10, "UnitPrice", l.price);
            b.leaf(10, "TaxPointDate", date(v.day));
            // Each line of a credit note names the preceding invoice. This works because credit
            // notes have index 52 or higher, so index - 1 cannot wrap around.
            if (v.credit_note) {
                b.start(10, "References");
                b.start(12, "CreditNote");
                b.open(14, "Reference");
                doc_no(b, v.sale, v.index - 1);  // the invoice it reverses
                b.close("Reference");
                b.leaf(14, "Reason", "Retur marfă neconformă");
                b.end(12, "CreditNote");
                b.end(10, "References");
            }
            b.leaf(10, "Description", g ? g->desc : std::string_view("Servicii prestate de terți"));
            amount(b, 10, "InvoiceLineAmount", l.amount);
            b.leaf(10, "DebitCreditIndicator", v.sale ? "C" : "D");
            tax(b, 10, "300", v.sale ? rate_of(l.pct).sale : rate_of(l.pct).purchase, l.pct, true, l.amount,
                l.vat);
            b.end(8, "InvoiceLine");
        }
        b.start(8, "InvoiceDocumentTotals");
        b.leaf_money(10, "NetTotal", v.net);
        b.leaf_money(10, "GrossTotal", v.net + v.vat);
        b.end(8, "InvoiceDocumentTotals");
        b.end(6, "Invoice");
    }
    // One payment settles the whole gross amount, so it has a single line. The transaction id
    // built from n points to the entry written by render_bank_tx().
    void render_payment(Buf& b, const Invoice& v, u64 n) const {
        const Partner& p = v.sale ? customers_[static_cast<std::size_t>(v.partner)]
                                  : suppliers_[static_cast<std::size_t>(v.partner)];
        const i64 gross = v.net + v.vat;
        b.start(6, "Payment");
        b.open(8, "PaymentRefNo");
        b.put("OP ");
        b.padded(n, 8);
        b.close("PaymentRefNo");
        b.leaf_num(8, "Period", MONTH);
        b.leaf_num(8, "PeriodYear", YEAR);
        b.open(8, "TransactionID");
        tx_id(b, "BA-", n);
        b.close("TransactionID");
        b.leaf(8, "TransactionDate", date(v.pay_day));
        b.leaf(8, "PaymentMethod", "03");
        b.open(8, "Description");
        b.put(v.sale ? "Încasare factura " : "Plată factura ");
        doc_no(b, v);
        b.close("Description");
        b.open(8, "SystemID");
        b.put("P-");
        b.num(static_cast<i64>(400000 + n));
        b.close("SystemID");
        b.start(8, "PaymentLine");
        b.leaf_num(10, "LineNumber", 1);
        b.open(10, "SourceDocumentID");
        doc_no(b, v);
        b.close("SourceDocumentID");
        b.leaf(10, "AccountID", accounts_[static_cast<std::size_t>(p.account)].id);
        b.leaf(10, "CustomerID", v.sale ? std::string_view(p.id) : "0");
        b.leaf(10, "SupplierID", v.sale ? "0" : std::string_view(p.id));
        b.leaf(10, "TaxPointDate", date(v.day));
        b.leaf(10, "Description", v.sale ? "Contravaloare factură emisă" : "Achitare factură furnizor");
        // Describes the side on which the partner's account is posted: a receipt credits the
        // customer, a payment debits the supplier.
        b.leaf(10, "DebitCreditIndicator", v.sale ? "C" : "D");
        amount(b, 10, "PaymentLineAmount", gross);
        no_tax(b, 10);
        b.end(8, "PaymentLine");
        b.start(8, "PaymentSettlement");
        b.leaf(10, "SettlementDate", date(v.pay_day));
        b.leaf(10, "PaymentMechanism", "42");
        b.end(8, "PaymentSettlement");
        b.start(8, "PaymentDocumentTotals");
        b.leaf_money(10, "GrossTotal", gross);
        b.end(8, "PaymentDocumentTotals");
        b.end(6, "Payment");
    }
    // A receipt from a supplier or a delivery to a customer, with up to three products. Movements
    // have their own stream and are not derived from the invoices.
    struct Movement {
        u64 index;
        bool receipt;
        int day, partner, n;
        std::array<int, 3> product;
        std::array<i64, 3> qty;
    };
    Movement movement(u64 i) const {
        Rng r(opt_.seed, 7, i);
        Movement m{};
        m.index = i;
        m.receipt = r.below(2) == 0;
        m.day = 1 + static_cast<int>(r.below(DAYS));
        // The meaning of the partner index depends on the direction: suppliers for receipts,
        // without the first three, and customers for deliveries.
        m.partner = m.receipt
                        ? 3 + static_cast<int>(r.below(static_cast<std::uint32_t>(suppliers_.size() - 3)))
                        : static_cast<int>(r.below(static_cast<std::uint32_t>(customers_.size())));
        // Gives 1 to 3 lines, which is the size of the two arrays in Movement.
        m.n = 1 + static_cast<int>(r.below(3));
        for (int k = 0; k < m.n; ++k) {
            int p = static_cast<int>(r.below(static_cast<std::uint32_t>(products_.size())));
            // Services cannot be stored, so the search moves on to the next product and wraps at
            // the end. It terminates because the catalogue always contains goods. Going forward
            // needs no further draw.
            while (GOODS[static_cast<std::size_t>(products_[static_cast<std::size_t>(p)].good)].service)
                p = (p + 1) % static_cast<int>(products_.size());
            m.product[static_cast<std::size_t>(k)] = p;
            m.qty[static_cast<std::size_t>(k)] = m.receipt ? r.range(50, 600) : r.range(1, 400);
        }
        return m;
    }
    void render_movement(Buf& b, const Movement& m) const {
        b.start(6, "StockMovement");
        b.open(8, "MovementReference");
        b.put(m.receipt ? "NIR " : "AV ");
        b.padded(m.index + 1, 8);
        b.close("MovementReference");
        b.leaf(8, "MovementDate", date(m.day));
        b.leaf(8, "MovementPostingDate", date(m.day));
        b.leaf(8, "MovementType", m.receipt ? "10" : "30");
        b.start(8, "DocumentReference");
        b.leaf(10, "DocumentType", m.receipt ? "NIR" : "Aviz");
        b.open(10, "DocumentNumber");
        b.put(m.receipt ? "NIR " : "AV ");
        b.padded(m.index + 1, 8);
        b.close("DocumentNumber");
        b.end(8, "DocumentReference");
        const std::string_view partner = m.receipt ? suppliers_[static_cast<std::size_t>(m.partner)].id
                                                   : customers_[static_cast<std::size_t>(m.partner)].id;
        for (int k = 0; k < m.n; ++k) {
            const Product& p = products_[static_cast<std::size_t>(m.product[static_cast<std::size_t>(k)])];
            const Good& g = GOODS[static_cast<std::size_t>(p.good)];
            b.start(8, "StockMovementLine");
            b.leaf_num(10, "LineNumber", k + 1);
            b.leaf(10, "AccountID", "371");
            b.leaf(10, "CustomerID", m.receipt ? "0" : partner);
            b.leaf(10, "SupplierID", m.receipt ? partner : "0");
            b.start(10, m.receipt ? "ShipTo" : "ShipFrom");
            b.leaf(12, "WarehouseID", "DEP01");
            b.end(10, m.receipt ? "ShipTo" : "ShipFrom");
            b.leaf(10, "ProductCode", p.code);
            b.leaf(10, "StockAccountNo", "371");
            b.leaf_num(10, "Quantity", m.qty[static_cast<std::size_t>(k)]);
            b.leaf(10, "UnitOfMeasure", g.uom);
            b.leaf_num(10, "UOMToUOMPhysicalStockConversionFactor", 1);
            // Valued at purchase cost in both directions, the same value used for opening and
            // closing stock, so the stock values follow from the quantities.
            b.leaf_money(10, "BookValue", m.qty[static_cast<std::size_t>(k)] * g.cost);
            b.leaf(10, "MovementSubType", m.receipt ? "10" : "30");
            b.end(8, "StockMovementLine");
        }
        b.end(6, "StockMovement");
    }

    // -- bookkeeping of what was written -------------------------------------------------------
    void post(int account, bool debit, i64 v) {
        accounts_[static_cast<std::size_t>(account)].move += debit ? v : -v;
        if (debit)
            gl_debit_ += v;
        else
            gl_credit_ += v;
        ++st_.transaction_lines;
    }
    // Posts what the render functions for invoices have written: the lines and VAT on one side,
    // the gross amount on the partner's account on the other. A sale credits the lines, a purchase
    // debits them.
    void apply_invoice_tx(const Invoice& v) {
        Partner& p = v.sale ? customers_[static_cast<std::size_t>(v.partner)]
                            : suppliers_[static_cast<std::size_t>(v.partner)];
        const i64 gross = v.net + v.vat;
        for (int k = 0; k < v.n; ++k)
            post(v.lines[static_cast<std::size_t>(k)].account, !v.sale,
                 v.lines[static_cast<std::size_t>(k)].amount);
        post(v.sale ? a4427_ : a4426_, !v.sale, v.vat);
        post(p.account, v.sale, gross);
        // The partner moves by the same amount as its account, which keeps customers and suppliers
        // reconciled with 4111 and 401.
        p.move += v.sale ? gross : -gross;
        ++st_.transactions;
    }
    // Reverses on the partner what the invoice added. After invoice and payment the partner is
    // back at the balance it had before, and the amount has moved to 5121.
    void apply_bank_tx(const Invoice& v) {
        Partner& p = v.sale ? customers_[static_cast<std::size_t>(v.partner)]
                            : suppliers_[static_cast<std::size_t>(v.partner)];
        const i64 gross = v.net + v.vat;
        post(a5121_, v.sale, gross);
        post(p.account, !v.sale, gross);
        p.move += v.sale ? -gross : gross;
        ++st_.transactions;
    }

    // -- sizing ---------------------------------------------------------------------------------
    // Average bytes per unit measured on the first units (rendered again later, identically);
    // the counts follow from the shares, and stock movements fill the rest to the byte.
    void plan(u64 used) {
        Buf b;
        const u64 sample = 200;
        u64 sale_bytes = 0, purchase_bytes = 0, misc_bytes = 0;
        // A unit here is everything one index causes across the document: ledger entry and
        // invoice, and for paid ones also the bank entry and the payment. The bank number i + 1 is
        // not the real one, but ids are padded to a fixed width, so the size is representative.
        for (u64 i = 0; i < sample; ++i) {
            b.clear();
            const Invoice s = sale(i);
            render_sale_tx(b, s);
            render_invoice(b, s);
            if (s.paid) {
                render_bank_tx(b, s, i + 1);
                render_payment(b, s, i + 1);
            }
            sale_bytes += b.size();
            b.clear();
            const Invoice p = purchase(i);
            render_purchase_tx(b, p);
            render_invoice(b, p);
            if (p.paid) {
                render_bank_tx(b, p, i + 1);
                render_payment(b, p, i + 1);
            }
            purchase_bytes += b.size();
            b.clear();
            render_misc_tx(b, misc(i));
            misc_bytes += b.size();
        }
        // The end of the document depends on the assets alone, so it can be rendered now. Its
        // exact length is needed here and again when write_documents() decides whether another
        // movement fits.
        render_tail(tail_);
        // The last terms are estimates for parts that have not been measured. They need not be
        // exact, because the movement loop works with the real position.
        const u64 fixed = used + tail_.size() + 8 * TOTALS_W + 1200 + assets_.size() * 1800;
        // Unsigned subtraction would wrap for a small target, hence the comparison. With nothing
        // available the counts below become 1.
        const double avail = opt_.target_bytes > fixed ? static_cast<double>(opt_.target_bytes - fixed) : 0.0;
        // Sales get 40 percent of the space: with 600,000 bytes available and 10,000 per sale that
        // makes 24. Purchases get 20 and sundry entries 25 percent, which leaves 15 for stock
        // movements and for errors of the estimate. At least one unit keeps each section from
        // being empty.
        n_sales_ =
            std::max<u64>(1, static_cast<u64>(avail * 0.40 / (static_cast<double>(sale_bytes) / sample)));
        n_purchases_ =
            std::max<u64>(1, static_cast<u64>(avail * 0.20 / (static_cast<double>(purchase_bytes) / sample)));
        n_misc_ =
            std::max<u64>(1, static_cast<u64>(avail * 0.25 / (static_cast<double>(misc_bytes) / sample)));
    }

    // -- writing ----------------------------------------------------------------------------------
    void write_header(File& f) {
        Buf& b = f.buf();
        b.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AuditFile xmlns=\"");
        b.put(NS);
        b.put("\">\n");
        b.start(2, "Header");
        b.leaf(4, "AuditFileVersion", "2.4.9");
        b.leaf(4, "AuditFileCountry", "RO");
        b.leaf(4, "AuditFileDateCreated", "2025-04-18");
        b.leaf(4, "SoftwareCompanyName", "Softline Mureș SRL");
        b.leaf(4, "SoftwareID", "Gestiune Contabilă Mureș");
        b.leaf(4, "SoftwareVersion", "7.3.2");
        b.start(4, "Company");
        b.leaf(6, "RegistrationNumber", "38741257");
        b.leaf(6, "Name", "Lactis Mureș Distribuție SRL");
        b.start(6, "Address");
        b.leaf(8, "StreetName", "Strada Gheorghe Doja");
        b.leaf(8, "Number", "64");
        b.leaf(8, "City", "Târgu Mureș");
        b.leaf(8, "PostalCode", "540138");
        b.leaf(8, "Region", "MS");
        b.leaf(8, "Country", "RO");
        b.leaf(8, "AddressType", "StreetAddress");
        b.end(6, "Address");
        b.start(6, "Contact");
        b.start(8, "ContactPerson");
        b.leaf(10, "FirstName", "Ioana");
        b.leaf(10, "LastName", "Mureșan");
        b.end(8, "ContactPerson");
        b.leaf(8, "Telephone", "0265214530");
        b.leaf(8, "Email", "contabilitate@lactis-mures.ro");
        b.end(6, "Contact");
        b.start(6, "TaxRegistration");
        b.leaf(8, "TaxRegistrationNumber", "RO38741257");
        b.leaf(8, "TaxType", "300");
        b.leaf(8, "TaxAuthority", "ANAF");
        b.end(6, "TaxRegistration");
        b.start(6, "BankAccount");
        b.leaf(8, "IBANNumber", "RO45BTRLRONCRT0568931201");
        b.end(6, "BankAccount");
        b.start(6, "BankAccount");
        b.leaf(8, "BankAccountNumber", "0000060021873345");
        b.leaf(8, "BankAccountName", "Lactis Mureș Distribuție SRL - cont în euro");
        b.leaf(8, "SortCode", "RZBRROBU");
        b.end(6, "BankAccount");
        b.end(4, "Company");
        b.leaf(4, "DefaultCurrencyCode", "RON");
        b.start(4, "SelectionCriteria");
        // Has to agree with YEAR, MONTH and DAYS, as these two dates are not derived from them.
        b.leaf(6, "SelectionStartDate", "2025-03-01");
        b.leaf(6, "SelectionEndDate", "2025-03-31");
        b.end(4, "SelectionCriteria");
        b.leaf(4, "HeaderComment", "L");
        b.leaf(4, "SegmentIndex", "1");
        b.leaf(4, "TotalSegmentsInsequence", "1");
        b.leaf(4, "TaxAccountingBasis", "A");
        b.leaf(4, "TaxEntity", "Sediul social Târgu Mureș");
        b.end(2, "Header");
    }

    // The element name carries the side and the amount is written without a sign. A zero balance
    // is shown as debit.
    static void opening(Buf& b, int ind, i64 v) {
        if (v >= 0)
            b.leaf_money(ind, "OpeningDebitBalance", v);
        else
            b.leaf_money(ind, "OpeningCreditBalance", -v);
    }
    // Uses the same sign rule as opening(). The buffer ends with the line break from close(),
    // which is cut off.
    static std::string closing_text(int ind, i64 v) {
        Buf b;
        if (v >= 0)
            b.leaf_money(ind, "ClosingDebitBalance", v);
        else
            b.leaf_money(ind, "ClosingCreditBalance", -v);
        return std::string(b.data(), b.size() - 1);  // the reserved run keeps its own line break
    }

    // Writes one customer or supplier and notes where its closing balance goes, which is why the
    // partner is not const. The two kinds differ in element names only.
    void partner(File& f, Partner& p, bool customer) {
        Buf& b = f.buf();
        b.start(6, customer ? "Customer" : "Supplier");
        b.start(8, "CompanyStructure");
        b.leaf(10, "RegistrationNumber", p.id);
        b.leaf(10, "Name", p.name);
        // The house number comes from the last digit of the fiscal code: 5 gives 1 + 5 * 7 = 36.
        // It needs no random draw.
        address(b, 10, "Address", *p.place, 1 + static_cast<int>(p.id.back() - '0') * 7);
        b.start(10, "Contact");
        b.start(12, "ContactPerson");
        b.leaf(14, "FirstName", FIRST[static_cast<std::size_t>(p.first)]);
        b.leaf(14, "LastName", LAST[static_cast<std::size_t>(p.last)]);
        b.end(12, "ContactPerson");
        b.open(12, "Telephone");
        b.put("07");
        // The last eight digits of the code follow the prefix: 400000002 leaves 2, which is padded
        // to "0700000002".
        b.padded(std::stoull(p.id) % 100000000, 8);
        b.close("Telephone");
        b.end(10, "Contact");
        b.start(10, "TaxRegistration");
        b.open(12, "TaxRegistrationNumber");
        b.put("RO");
        b.put(p.id);
        b.close("TaxRegistrationNumber");
        b.end(10, "TaxRegistration");
        b.start(10, "BankAccount");
        b.leaf(12, "IBANNumber", p.iban_no);
        b.end(10, "BankAccount");
        b.end(8, "CompanyStructure");
        b.leaf(8, customer ? "CustomerID" : "SupplierID", p.id);
        b.leaf(8, "SelfBillingIndicator", "0");
        b.leaf(8, "AccountID", accounts_[static_cast<std::size_t>(p.account)].id);
        opening(b, 8, p.open);
        // The line break after the run is written right away and is not part of the reserved
        // width.
        p.patch_at = f.reserve(CLOSE_W);
        b.put('\n');
        b.end(6, customer ? "Customer" : "Supplier");
        f.maybe_flush();
    }

    // Writes the master tables and stores in accounts, partners and stocked products the offsets
    // that patch_master() needs. It runs before plan(), so its size is measured and not estimated.
    void write_master(File& f) {
        Buf& b = f.buf();
        b.start(2, "MasterFiles");
        b.start(4, "GeneralLedgerAccounts");
        for (auto& a : accounts_) {
            b.start(6, "Account");
            b.leaf(8, "AccountID", a.id);
            b.leaf(8, "AccountDescription", a.desc);
            b.leaf(8, "StandardAccountID", a.std_id);
            b.leaf(8, "AccountType", a.type);
            // Ids longer than four characters are the analytics such as "604.100"; they get the
            // later creation date.
            b.leaf(8, "AccountCreationDate", a.id.size() > 4 ? "2024-01-02" : "2018-02-14");
            opening(b, 8, a.open);
            a.patch_at = f.reserve(CLOSE_W);
            b.put('\n');
            b.end(6, "Account");
        }
        b.end(4, "GeneralLedgerAccounts");
        b.start(4, "Customers");
        for (auto& c : customers_) partner(f, c, true);
        b.end(4, "Customers");
        b.start(4, "Suppliers");
        for (auto& s : suppliers_) partner(f, s, false);
        b.end(4, "Suppliers");

        b.start(4, "TaxTable");
        b.start(6, "TaxTableEntry");
        b.leaf(8, "TaxType", "300");
        b.leaf(8, "Description", "Taxa pe valoarea adăugată");
        // Two passes over the rates: first the sales codes, then the purchase codes. Any code used
        // on a ledger or invoice line comes from the same list and is therefore declared here.
        for (int side = 0; side < 2; ++side) {
            for (const auto& rt : RATES) {
                b.start(8, "TaxCodeDetails");
                b.leaf(10, "TaxCode", side == 0 ? rt.sale : rt.purchase);
                b.leaf(10, "EffectiveDate", "2017-01-01");
                b.leaf(10, "ExpirationDate", "2025-07-31");
                b.open(10, "Description");
                b.put(side == 0 ? "Livrări de bunuri și prestări de servicii taxabile cu cota de "
                                : "Achiziții de bunuri și servicii taxabile cu cota de ");
                b.num(rt.pct);
                b.put('%');
                b.close("Description");
                b.leaf_num(10, "TaxPercentage", rt.pct);
                b.leaf_num(10, "BaseRate", 100);
                b.leaf(10, "Country", "RO");
                b.end(8, "TaxCodeDetails");
            }
        }
        b.end(6, "TaxTableEntry");
        b.start(6, "TaxTableEntry");
        b.leaf(8, "TaxType", "000");
        b.leaf(8, "Description", "Operațiuni fără taxă");
        b.start(8, "TaxCodeDetails");
        b.leaf(10, "TaxCode", "000000");
        b.leaf(10, "EffectiveDate", "2017-01-01");
        b.leaf(10, "Description", "Operațiune în afara sferei de aplicare a TVA");
        amount(b, 10, "FlatTaxRate", 0);
        b.leaf_num(10, "BaseRate", 0);
        b.leaf(10, "Country", "RO");
        b.end(8, "TaxCodeDetails");
        b.end(6, "TaxTableEntry");
        b.end(4, "TaxTable");

        b.start(4, "UOMTable");
        for (const auto& [u, d] : UOMS) {
            b.start(6, "UOMTableEntry");
            b.leaf(8, "UnitOfMeasure", u);
            b.leaf(8, "Description", d);
            b.end(6, "UOMTableEntry");
        }
        b.end(4, "UOMTable");
        b.start(4, "AnalysisTypeTable");
        for (std::size_t c = 0; c < CENTRES.size(); ++c) {
            b.start(6, "AnalysisTypeTableEntry");
            b.leaf(8, "AnalysisType", "CC");
            b.leaf(8, "AnalysisTypeDescription", "Centre de cost");
            b.open(8, "AnalysisID");
            b.put("CC");
            // Must number the centres as analysis() does, since these are the ids its references
            // point to.
            b.padded(c + 1, 2);
            b.close("AnalysisID");
            b.leaf(8, "AnalysisIDDescription", CENTRES[c]);
            b.end(6, "AnalysisTypeTableEntry");
        }
        b.end(4, "AnalysisTypeTable");
        b.start(4, "MovementTypeTable");
        for (const auto& [t, d] : MOVEMENT_TYPES) {
            b.start(6, "MovementTypeTableEntry");
            b.leaf(8, "MovementType", t);
            b.leaf(8, "Description", d);
            b.end(6, "MovementTypeTableEntry");
        }
        b.end(4, "MovementTypeTable");

        b.start(4, "Products");
        for (const auto& p : products_) {
            const Good& g = GOODS[static_cast<std::size_t>(p.good)];
            b.start(6, "Product");
            b.leaf(8, "ProductCode", p.code);
            b.leaf(8, "GoodsServicesID", g.service ? "02" : "01");
            b.leaf(8, "Description", g.desc);
            b.leaf(8, "ProductCommodityCode", g.nc);
            if (!g.service) b.leaf(8, "ValuationMethod", "CMP");
            b.leaf(8, "UOMBase", g.uom);
            b.leaf(8, "UOMStandard", g.uom);
            b.leaf_num(8, "UOMToUOMBaseConversionFactor", 1);
            b.start(8, "Tax");
            b.leaf(10, "TaxType", "300");
            b.leaf(10, "TaxCode", rate_of(g.rate).sale);
            b.end(8, "Tax");
            b.end(6, "Product");
        }
        b.end(4, "Products");
        f.maybe_flush();

        b.start(4, "PhysicalStock");
        for (auto& p : products_) {
            const Good& g = GOODS[static_cast<std::size_t>(p.good)];
            // Products without stock keep an offset of 0. patch_master() applies the same test,
            // and the two conditions have to stay alike.
            if (g.service) continue;
            b.start(6, "PhysicalStockEntry");
            b.leaf(8, "WarehouseID", "DEP01");
            b.leaf(8, "ProductCode", p.code);
            b.leaf(8, "StockAccountNo", "371");
            b.leaf(8, "ProductType", "Marfă");
            b.leaf(8, "StockAccountCommodityCode", g.nc);
            b.leaf(8, "OwnerID", "38741257");
            b.leaf(8, "UOMPhysicalStock", g.uom);
            b.leaf_num(8, "UOMToUOMBaseConversionFactor", 1);
            b.leaf_money(8, "UnitPrice", g.cost);
            b.leaf_num(8, "OpeningStockQuantity", p.open_qty);
            b.leaf_money(8, "OpeningStockValue", p.open_qty * g.cost);
            p.patch_at = f.reserve(STOCK_W);
            b.put('\n');
            b.start(8, "StockCharacteristics");
            b.leaf(10, "StockCharacteristic", "Gestiune");
            b.leaf(10, "StockCharacteristicValue", "Depozit central");
            b.end(8, "StockCharacteristics");
            b.end(6, "PhysicalStockEntry");
        }
        b.end(4, "PhysicalStock");
        b.start(4, "Owners");
        b.start(6, "Owner");
        b.start(8, "CompanyStructure");
        b.leaf(10, "RegistrationNumber", "38741257");
        b.leaf(10, "Name", "Lactis Mureș Distribuție SRL");
        address(b, 10, "Address", PLACES[7], 64);
        b.end(8, "CompanyStructure");
        b.leaf(8, "OwnerID", "38741257");
        b.leaf(8, "AccountID", "371");
        b.end(6, "Owner");
        b.end(4, "Owners");

        b.start(4, "Assets");
        for (const auto& a : assets_) {
            const Partner& s = suppliers_[static_cast<std::size_t>(a.supplier)];
            // Same calculation as the ledger entry, so the charge for the period and the closing
            // book value agree with the depreciation that write_ledger() posts.
            const i64 dep = depreciation(a);
            b.start(6, "Asset");
            b.leaf(8, "AssetID", a.id);
            b.leaf(8, "AccountID", accounts_[static_cast<std::size_t>(a.account)].id);
            b.leaf(8, "Description", a.desc);
            b.start(8, "AssetSupplier");
            b.leaf(10, "SupplierName", s.name);
            b.leaf(10, "SupplierID", s.id);
            address(b, 10, "PostalAddress", *s.place, 12);
            b.end(8, "AssetSupplier");
            // Year and month are written into the pattern digit by digit. November 2023 gives
            // "2023-11-15", and changing the day to 28 afterwards yields the start-up date in the
            // same month.
            char acq[11] = "2000-00-15";
            acq[0] = static_cast<char>('0' + a.acq_year / 1000);
            acq[1] = static_cast<char>('0' + a.acq_year / 100 % 10);
            acq[2] = static_cast<char>('0' + a.acq_year / 10 % 10);
            acq[3] = static_cast<char>('0' + a.acq_year % 10);
            acq[5] = static_cast<char>('0' + a.acq_month / 10);
            acq[6] = static_cast<char>('0' + a.acq_month % 10);
            b.leaf(8, "DateOfAcquisition", acq);
            acq[8] = '2';
            acq[9] = '8';
            b.leaf(8, "StartUpDate", acq);
            b.start(8, "Valuations");
            b.start(10, "Valuation");
            b.leaf(12, "AssetValuationType", "CONTABIL");
            b.leaf(12, "ValuationClass", a.klass);
            b.leaf_money(12, "AcquisitionAndProductionCostsBegin", a.cost);
            b.leaf_money(12, "AcquisitionAndProductionCostsEnd", a.cost);
            b.leaf_money(12, "InvestmentSupport", 0);
            b.leaf_num(12, "AssetLifeYear", a.life_years);
            b.leaf_money(12, "AssetAddition", 0);
            b.leaf_money(12, "Transfers", 0);
            b.leaf_money(12, "AssetDisposal", 0);
            b.leaf_money(12, "BookValueBegin", a.cost - a.acc_before);
            b.leaf(12, "DepreciationMethod", "LINIAR");
            b.open(12, "DepreciationPercentage");
            // money() prints hundredths, so the yearly percentage is passed multiplied by 100:
            // 10000 / 8 = 1250 appears as "12.50", and a life of 5 years gives "20.00".
            b.money(10000 / a.life_years);
            b.close("DepreciationPercentage");
            b.leaf_money(12, "DepreciationForPeriod", dep);
            b.leaf_money(12, "AppreciationForPeriod", 0);
            b.start(12, "ExtraordinaryDepreciationsForPeriod");
            b.start(14, "ExtraordinaryDepreciationForPeriod");
            b.leaf(16, "ExtraordinaryDepreciationMethod", "NU ESTE CAZUL");
            b.leaf_money(16, "ExtraordinaryDepreciationAmountForPeriod", 0);
            b.end(14, "ExtraordinaryDepreciationForPeriod");
            b.end(12, "ExtraordinaryDepreciationsForPeriod");
            b.leaf_money(12, "AccumulatedDepreciation", a.acc_before + dep);
            b.leaf_money(12, "BookValueEnd", a.cost - a.acc_before - dep);
            b.end(10, "Valuation");
            b.end(8, "Valuations");
            b.end(6, "Asset");
        }
        b.end(4, "Assets");
        b.end(2, "MasterFiles");
        f.maybe_flush();
    }

    // Writes the four journals and books each transaction right after rendering it. The totals
    // stand in front of the journals, so their place is reserved first and filled at the end of
    // this function.
    void write_ledger(File& f) {
        Buf& b = f.buf();
        b.start(2, "GeneralLedgerEntries");
        const u64 totals_at = f.reserve(TOTALS_W);
        b.put('\n');
        // Opens a journal and leaves it open; each block below closes its own. The lambda uses the
        // buffer by reference.
        auto journal = [&](std::string_view id, std::string_view desc) {
            b.start(4, "Journal");
            b.leaf(6, "JournalID", id);
            b.leaf(6, "Description", desc);
            b.leaf(6, "Type", id);
        };
        journal("VZ", "Jurnal de vânzări");
        for (u64 i = 0; i < n_sales_; ++i) {
            const Invoice v = sale(i);
            render_sale_tx(b, v);
            apply_invoice_tx(v);
            f.maybe_flush();
        }
        b.end(4, "Journal");
        journal("CP", "Jurnal de cumpărări");
        for (u64 i = 0; i < n_purchases_; ++i) {
            const Invoice v = purchase(i);
            render_purchase_tx(b, v);
            apply_invoice_tx(v);
            f.maybe_flush();
        }
        b.end(4, "Journal");
        journal("BA", "Registru de bancă");
        // Numbers receipts and then payments in one sequence, counting paid invoices only.
        // write_documents() repeats the same loops in the same order, which is how payments find
        // their bank entries.
        u64 n = 0;
        for (u64 i = 0; i < n_sales_; ++i) {
            const Invoice v = sale(i);
            if (!v.paid) continue;
            render_bank_tx(b, v, ++n);
            apply_bank_tx(v);
            f.maybe_flush();
        }
        for (u64 i = 0; i < n_purchases_; ++i) {
            const Invoice v = purchase(i);
            if (!v.paid) continue;
            render_bank_tx(b, v, ++n);
            apply_bank_tx(v);
            f.maybe_flush();
        }
        b.end(4, "Journal");
        journal("OD", "Note contabile diverse");
        for (u64 i = 0; i < n_misc_; ++i) {
            const Misc m = misc(i);
            render_misc_tx(b, m);
            // Uses the rule of render_misc_tx(): every line but the last is a debit. The loop
            // posts as many lines as were written, including the credit.
            for (int k = 0; k < m.n; ++k)
                post(m.acc[static_cast<std::size_t>(k)], k + 1 < m.n, m.amount[static_cast<std::size_t>(k)]);
            ++st_.transactions;
            f.maybe_flush();
        }
        // Depreciation entries go into the journal of sundry entries, after the entries from
        // misc(), and are counted as transactions too.
        for (std::size_t i = 0; i < assets_.size(); ++i) {
            render_depreciation_tx(b, i);
            post(a6811_, true, depreciation(assets_[i]));
            post(a2813_, false, depreciation(assets_[i]));
            ++st_.transactions;
        }
        b.end(4, "Journal");
        b.end(2, "GeneralLedgerEntries");

        // By now every posting is done. Total debit and total credit come out equal because each
        // transaction balances. The final line break is left out, since one already follows the
        // reserved run.
        Buf t;
        t.leaf_num(4, "NumberOfEntries", static_cast<i64>(st_.transactions));
        t.leaf_money(4, "TotalDebit", gl_debit_);
        t.leaf_money(4, "TotalCredit", gl_credit_);
        f.patch(totals_at, TOTALS_W, std::string_view(t.data(), t.size() - 1));
        f.maybe_flush();
    }

    // Totals block shared by the invoice and payment sections. It queues a patch at an offset
    // obtained from reserve(TOTALS_W), so the width must be the same constant.
    static void doc_totals(File& f, u64 at, i64 n, i64 debit, i64 credit) {
        Buf t;
        t.leaf_num(6, "NumberOfEntries", n);
        t.leaf_money(6, "TotalDebit", debit);
        t.leaf_money(6, "TotalCredit", credit);
        f.patch(at, TOTALS_W, std::string_view(t.data(), t.size() - 1));
    }

    // Renders everything after the last stock movement, beginning with the end tag of
    // MovementOfGoods that write_documents() opened. It has to depend on fixed data alone, as it
    // is produced before the ledger and inserted much later.
    void render_tail(std::string& out) const {
        Buf b;
        b.end(4, "MovementOfGoods");
        b.start(4, "AssetTransactions");
        b.leaf_num(6, "NumberOfAssetTransactions", static_cast<i64>(assets_.size()));
        for (std::size_t i = 0; i < assets_.size(); ++i) {
            const Asset& a = assets_[i];
            b.start(6, "AssetTransaction");
            b.open(8, "AssetTransactionID");
            b.put("TMF-");
            b.padded(i + 1, 6);
            b.close("AssetTransactionID");
            b.leaf(8, "AssetID", a.id);
            b.leaf(8, "AssetTransactionType", "30");
            b.leaf(8, "Description", "Amortizare lunară martie 2025");
            b.leaf(8, "AssetTransactionDate", date(DAYS));
            b.open(8, "TransactionID");
            tx_id(b, "AM-", i + 1);
            b.close("TransactionID");
            b.start(8, "AssetTransactionValuations");
            b.start(10, "AssetTransactionValuation");
            b.leaf(12, "AssetValuationType", "CONTABIL");
            b.leaf_money(12, "AcquisitionAndProductionCostsOnTransaction", 0);
            // Book value after the month's charge, equal to the BookValueEnd written in the asset
            // master data.
            b.leaf_money(12, "BookValueOnTransaction", a.cost - a.acc_before - depreciation(a));
            b.leaf_money(12, "AssetTransactionAmount", depreciation(a));
            b.end(10, "AssetTransactionValuation");
            b.end(8, "AssetTransactionValuations");
            b.end(6, "AssetTransaction");
        }
        b.end(4, "AssetTransactions");
        b.end(2, "SourceDocuments");
        b.put("</AuditFile>\n");
        out.assign(b.data(), b.size());
    }

    // Writes invoices, payments and stock movements, and ends the document with the prepared tail.
    // Invoices are generated again with the counts used by write_ledger(), so both sections
    // contain the same set.
    void write_documents(File& f) {
        Buf& b = f.buf();
        b.start(2, "SourceDocuments");
        // Sales first, then purchases. Net amounts are added on the credit side for sales and on
        // the debit side for purchases, so one of the two totals stays zero in each section.
        for (int side = 0; side < 2; ++side) {
            const bool s = side == 0;
            b.start(4, s ? "SalesInvoices" : "PurchaseInvoices");
            const u64 at = f.reserve(TOTALS_W);
            b.put('\n');
            i64 debit = 0, credit = 0;
            const u64 n = s ? n_sales_ : n_purchases_;
            for (u64 i = 0; i < n; ++i) {
                const Invoice v = s ? sale(i) : purchase(i);
                render_invoice(b, v);
                (s ? credit : debit) += v.net;
                f.maybe_flush();
            }
            b.end(4, s ? "SalesInvoices" : "PurchaseInvoices");
            doc_totals(f, at, static_cast<i64>(n), debit, credit);
            (s ? st_.sales_invoices : st_.purchase_invoices) = n;
        }

        b.start(4, "Payments");
        const u64 pay_at = f.reserve(TOTALS_W);
        b.put('\n');
        i64 pay_debit = 0, pay_credit = 0;
        // Starts again at zero and follows the order of the bank journal, sales before purchases
        // and unpaid invoices skipped. Any difference in order would attach payments to the wrong
        // transactions.
        u64 n = 0;
        for (int side = 0; side < 2; ++side) {
            const u64 count = side == 0 ? n_sales_ : n_purchases_;
            for (u64 i = 0; i < count; ++i) {
                const Invoice v = side == 0 ? sale(i) : purchase(i);
                if (!v.paid) continue;
                render_payment(b, v, ++n);
                (v.sale ? pay_credit : pay_debit) += v.net + v.vat;
                f.maybe_flush();
            }
        }
        b.end(4, "Payments");
        doc_totals(f, pay_at, static_cast<i64>(n), pay_debit, pay_credit);
        st_.payments = n;

        b.start(4, "MovementOfGoods");
        const u64 mog_at = f.reserve(TOTALS_W);
        b.put('\n');
        i64 lines = 0, received = 0, issued = 0;
        // Each movement is rendered here first, so that its size is known before it becomes part
        // of the file.
        Buf unit;
        // No count is planned for movements. They are added until one no longer fits, and the loop
        // ends because each accepted one increases the position.
        for (u64 i = 0;; ++i) {
            const Movement m = movement(i);
            unit.clear();
            render_movement(unit, m);
            // Reserves room for the tail, so the finished file does not pass the target once a
            // movement has been accepted. A movement that fits exactly is still written. The one
            // that fails the test is dropped before it is counted or booked.
            if (f.pos() + unit.size() + tail_.size() > opt_.target_bytes) break;
            b.put(unit.data(), unit.size());
            for (int k = 0; k < m.n; ++k) {
                Product& p = products_[static_cast<std::size_t>(m.product[static_cast<std::size_t>(k)])];
                const i64 q = m.qty[static_cast<std::size_t>(k)];
                // Receipts raise the stock and deliveries lower it. Only movements that were
                // written reach this point, so closing stock matches the document.
                p.move_qty += m.receipt ? q : -q;
                (m.receipt ? received : issued) += q;
            }
            lines += m.n;
            ++st_.stock_movements;
            f.maybe_flush();
        }
        // These are quantities, not money, and they add up pieces and kilograms alike.
        Buf t;
        t.leaf_num(6, "NumberOfMovementLines", lines);
        t.leaf_num(6, "TotalQuantityReceived", received);
        t.leaf_num(6, "TotalQuantityIssued", issued);
        f.patch(mog_at, TOTALS_W, std::string_view(t.data(), t.size() - 1));
        b.put(tail_);
        // Taken after the tail, when the logical position is the full length of the document.
        final_size_ = f.pos();
    }

    // Queues the closing figure of each account, partner and stocked product at the offset noted
    // by write_master(). It has to run after the ledger and the stock movements, and before
    // File::finish().
    void patch_master(File& f) {
        for (const auto& a : accounts_) f.patch(a.patch_at, CLOSE_W, closing_text(8, a.open + a.move));
        for (const auto& c : customers_) f.patch(c.patch_at, CLOSE_W, closing_text(8, c.open + c.move));
        for (const auto& s : suppliers_) f.patch(s.patch_at, CLOSE_W, closing_text(8, s.open + s.move));
        for (const auto& p : products_) {
            const Good& g = GOODS[static_cast<std::size_t>(p.good)];
            if (g.service) continue;
            // Opening quantity plus the net movement, valued at the cost shown as UnitPrice in the
            // same stock entry.
            const i64 q = p.open_qty + p.move_qty;
            Buf t;
            t.leaf_num(8, "ClosingStockQuantity", q);
            t.leaf_money(8, "ClosingStockValue", q * g.cost);
            f.patch(p.patch_at, STOCK_W, std::string_view(t.data(), t.size() - 1));
        }
    }

    Options opt_;
    // Standard accounts in the order of ACCOUNTS, then the analytics. Partners, lines, entries and
    // assets refer to accounts by position, so the order must not change after build_master().
    std::vector<Account> accounts_;
    std::vector<Partner> customers_, suppliers_;
    std::vector<Product> products_;
    std::vector<Asset> assets_;
    // Positions of the analytic accounts only; purchased services and sundry costs are posted to
    // these and not to the accounts above them.
    std::vector<int> expense_pool_;
    std::array<int, 4> credit_pool_{};
    int a4111_ = 0, a401_ = 0, a404_ = 0, a4426_ = 0, a4427_ = 0, a5121_ = 0, a371_ = 0, a707_ = 0, a704_ = 0,
        a6811_ = 0, a2813_ = 0, a1171_ = 0;
    // Unit counts fixed by plan(). The ledger and the documents loop over the same numbers, so
    // they must not change between the two.
    u64 n_sales_ = 0, n_purchases_ = 0, n_misc_ = 0;
    // Sums of debits and credits in bani, written as the control totals of the ledger.
    i64 gl_debit_ = 0, gl_credit_ = 0;
    // End of the document, prepared by plan() and appended by write_documents().
    std::string tail_;
    u64 final_size_ = 0;
    Stats st_;
};

}  // namespace detail

// Writes a synthetic declaration of about opt.target_bytes bytes to path. Throws
// std::runtime_error when the file cannot be written or the options are out of range.
inline Stats generate(const Options& opt, const std::string& path) {
    // A new generator per call, so that no balances or counters carry over from an earlier file.
    detail::Generator g(opt);
    return g.run(path);
}

}  // namespace gen_d406
