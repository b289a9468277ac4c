// gen_d406: writes a synthetic D406 declaration of a requested size (1 MB = 2^20 bytes).
//   gen_d406 --size-mb N --seed S --out FILE [--lines-per-tx K]
#include "gen_d406.h"
#include "velmora_saft/core/xmlinit.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace {

// Returns the exit code 2 so that main can leave with it directly; failures while generating give
// 1.
int usage() {
    std::fprintf(stderr,
                 "folosire: gen_d406 --size-mb N --seed S --out FIȘIER [--lines-per-tx K]\n"
                 "  N  mărimea dorită în MB (2^20 octeți), poate avea zecimale\n"
                 "  S  sămânța; aceeași sămânță dă același fișier\n"
                 "  K  liniile fiecărei note contabile (2-64); implicit între 2 și 6\n");
    return 2;
}

// Succeeds only if the whole text is a number: "12x" stops at the x and is refused, as are an
// empty text and a leading space.
template <class T>
bool parse(std::string_view s, T& out) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string num(std::uint64_t v) {
    // The largest 64-bit value has 20 digits, so the buffer cannot run short.
    char t[24];
    return std::string(t, std::to_chars(t, t + sizeof t, v).ptr);
}

std::string fixed(double v, int decimals) {
    char t[64];
    return std::string(t, std::to_chars(t, t + sizeof t, v, std::chars_format::fixed, decimals).ptr);
}

}  // namespace

int main(int argc, char** argv) {
    velmora_saft::core::xmlinit::ensure_libxml_initialised();  // before any thread starts
    gen_d406::Options opt;
    std::string out;
    // Stays negative unless the option is given, which the check after the loop uses to detect a
    // missing size.
    double size_mb = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Every option takes a value, so a last argument standing alone is an error, whatever it
        // is.
        if (i + 1 >= argc) return usage();
        const std::string_view v = argv[++i];
        if (a == "--size-mb") {
            // Written as !(size_mb > 0) so that "nan", which the parser accepts, is refused too.
            // The upper bound also stops infinity.
            if (!parse(v, size_mb) || !(size_mb > 0) || size_mb > 1e6) return usage();
        } else if (a == "--seed") {
            if (!parse(v, opt.seed)) return usage();
        } else if (a == "--out") {
            out = std::string(v);
        } else if (a == "--lines-per-tx") {
            if (!parse(v, opt.lines_per_tx) || opt.lines_per_tx < 2 || opt.lines_per_tx > 64) return usage();
        } else {
            return usage();
        }
    }
    if (size_mb <= 0 || out.empty()) return usage();
    // A fraction of a byte is dropped: 0.5 gives 524288 bytes.
    opt.target_bytes = static_cast<std::uint64_t>(size_mb * 1048576.0);

    try {
        const auto t0 = std::chrono::steady_clock::now();
        const gen_d406::Stats st = gen_d406::generate(opt, out);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::string msg = out + ": ";
        msg += num(st.bytes) + " octeți, " + num(st.transactions) + " note contabile (" +
               num(st.transaction_lines) + " linii), " + num(st.sales_invoices) + " facturi emise, " +
               num(st.purchase_invoices) + " facturi primite, " + num(st.payments) + " plăți, " +
               num(st.stock_movements) + " mișcări de stoc; " + fixed(s, 2) + " s, " +
               fixed(static_cast<double>(st.bytes) / 1048576.0 / (s > 0 ? s : 1e-9), 0) + " MB/s\n";
        std::fputs(msg.c_str(), stderr);
        // Allows one percent over the target: for 1 MB the warning starts above 1059061 bytes. The
        // file is kept and the exit code stays 0.
        if (st.bytes > opt.target_bytes + opt.target_bytes / 100)
            std::fputs("atenție: datele de bază singure depășesc mărimea cerută\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen_d406: %s\n", e.what());
        return 1;
    }
    return 0;
}
