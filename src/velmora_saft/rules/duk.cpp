/*
 * Locates a validator kit, runs its Java program on one XML file and turns the errors file it
 * leaves into DukError records. A run goes from the confirmed dist folder through java() and a
 * temporary folder to the process, then through _decode and parse_errors. folder() adds a disk
 * search to the confirmed lookup, but run() never uses that search. Two pieces of state are
 * shared: the saved choice, written by set_folder and read back by saved_setting, and a per-thread
 * cancel probe that CancelScope swaps and run() falls back on.
 */
#include "velmora_saft/rules/duk.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "velmora_saft/core/errors.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/regex.h"
#include "velmora_saft/core/text.h"

namespace velmora_saft::rules::duk {

namespace platform = core::platform;
namespace paths = core::paths;
namespace text = core::text;
namespace num = core::num;
using core::regex::Pattern;

namespace {

// A location line: level letter, colon, the location. Digits are ASCII ([0-9]) wherever they
// become numbers.
const Pattern& loc_pattern() {
    // Compiled once, at the first call. `F: A (1)` gives the groups "F" and "A (1)"; a line with
    // nothing after the colon does not match.
    static const Pattern p(R"(^([FEAW]):\s*(.+)$)");
    return p;
}

// One segment of a location: name (position).
const Pattern& seg_pattern() {
    // Anchored at both ends: a piece with more than white space after the closing parenthesis is
    // no segment.
    static const Pattern p(R"(^\s*(\w+)\s*\(([0-9]+)\)\s*$)");
    return p;
}

// The whole text must be a number that fits 64 bits. Empty text and twenty nines both give none,
// so parse_errors drops the segment instead of keeping a wrong position.
std::optional<std::int64_t> to_int(std::string_view digits) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// Lines split at every line break a text may hold (\n, \r, \r\n, VT, FF, FS, GS, RS, NEL, LS, PS).
std::vector<std::string_view> split_lines(std::string_view s) {
    // The pieces are views into s, so s must outlive them. "a\n\nb" gives "a", "" and "b"; a break
    // at the very end adds no empty last line.
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t brk = 0;  // length of the line break at i
        // Taken as one break: as two, an empty line would come between a location and its message,
        // and parse_errors would take the empty one.
        if (c == '\r') brk = (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
        else if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) brk = 1;
        else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) brk = 2;
        else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
            brk = 3;
        if (brk) {
            out.push_back(s.substr(start, i - start));
            i += brk;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8_seq(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t n;
    // These bounds apply to the second byte only; the later ones need just the 10xxxxxx form.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        // Below 0x90 the value would fit in three bytes.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and this check keeps the reads below
    // inside it.
    if (i + n > s.size()) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

// Process output as text: invalid bytes become U+FFFD.
std::string utf8_replaced(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t n = utf8_seq(bytes, i)) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is passed over, so a good character after a broken lead byte survives:
            // C3 41 gives U+FFFD and then "A".
            ++i;
        }
    }
    return out;
}

// The last n code points of UTF-8 text.
std::string_view last_chars(std::string_view s, std::size_t n) {
    // Walks back from the end and counts only bytes that start a character, so the cut never falls
    // inside one. For "aé" and n = 1 it passes A9, stops at C3 and returns "é". Shorter text comes
    // back whole.
    std::size_t start = s.size();
    while (start > 0 && n > 0) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) --n;
    }
    return s.substr(start);
}

// Counted in code points: how much of the kit's own words run() puts after NO_RESULT.
constexpr std::size_t TAIL_CHARS = 300;

// Windows-1250, bytes 0x80-0xFF; 0 marks the five bytes the code page leaves undefined.
constexpr char16_t CP1250[128] = {
    0x20AC, 0,      0x201A, 0,      0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0,      0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0,      0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// Both files must be there. The error_code overloads make an unreadable folder "no kit" rather
// than an exception that would end the search.
bool is_kit(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / JAR, ec) && fs::is_regular_file(dir / VALIDATOR, ec);
}

// The non-hidden folders directly inside dir, by name; none when it cannot be listed.
std::vector<fs::path> subfolders(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    // A failed step ends the listing but keeps the folders gathered so far.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.filename().native().starts_with('.')) continue;
        // Kept apart from ec, so one entry that cannot be examined does not stop the loop.
        std::error_code ec2;
        if (fs::is_directory(p, ec2)) out.push_back(p);
    }
    // Directory order is unspecified; sorting makes the first kit found the same one on each call.
    std::sort(out.begin(), out.end());
    return out;
}

// Does not follow links, so a dangling link counts as present here; is_kit settles later whether
// it leads to a kit.
bool exists_at(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The saved choice: the text of "duk.txt", trimmed; empty when it cannot be read.
std::string saved_setting() {
    try {
        std::ifstream in(_setting(), std::ios::binary);
        if (!in) return {};
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!_is_utf8(bytes)) return {};  // not a path this program wrote
        return std::string(text::strip(bytes));
    } catch (const std::exception&) {
        return {};
    }
}

// Removes the run's temporary folder whatever way the run ends.
struct TempDir {
    fs::path path;
    ~TempDir() {
        // A destructor must not throw, so a folder that cannot be removed is left behind silently.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot read", p, std::make_error_code(std::errc::io_error));
    std::ostringstream s;
    // An empty file sets the fail bit on s alone, so it comes back as an empty string and does not
    // throw; run() then reports NO_RESULT.
    s << in.rdbuf();
    if (in.bad()) throw fs::filesystem_error("cannot read", p, std::make_error_code(std::errc::io_error));
    return s.str();
}

// UTF-8 bytes with forward slashes, the form in which run() hands both file paths to the kit.
std::string slashed(const fs::path& p) {
    const auto s = p.generic_u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

fs::path _setting() { return paths::data_root() / paths::from_utf8(SETTING_FILE); }

std::optional<fs::path> _valid(const fs::path& folder) {
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path base = fs::absolute(folder, ec);
    if (ec) return std::nullopt;
    // The order decides which kit wins: the folder itself, its dist, then one and two levels down.
    // The folder comes first so that a saved choice, which already is a dist folder, resolves to
    // itself.
    std::vector<fs::path> candidates{base, base / "dist"};
    const auto level1 = subfolders(base);
    for (const auto& a : level1)
        if (exists_at(a / "dist")) candidates.push_back(a / "dist");
    for (const auto& a : level1)
        for (const auto& b : subfolders(a))
            if (exists_at(b / "dist")) candidates.push_back(b / "dist");
    // Being named dist is not enough; the first candidate holding both jars is returned.
    for (const auto& c : candidates)
        if (is_kit(c)) return c;
    return std::nullopt;
}

namespace {

// The kit the user confirmed: VELMORA_DUK (deciding alone when set), else the saved choice.
// `decided` tells whether the variable settled the question, kit or no kit.
std::optional<fs::path> confirmed(bool& decided) {
    decided = false;
    // An empty variable counts as unset and leaves the decision to the saved choice.
    if (const auto env = platform::env(ENV_VAR.data()); env && !env->empty()) {
        decided = true;
        return _valid(paths::from_utf8(*env));
    }
    // The saved folder is examined again on each call, so a kit deleted since then gives none.
    if (const std::string saved = saved_setting(); !saved.empty()) return _valid(paths::from_utf8(saved));
    return std::nullopt;
}

}  // namespace

std::optional<KitFolder> folder() {
    bool decided = false;
    if (auto dist = confirmed(decided)) return KitFolder{*dist, true};
    // The variable was set but leads to no kit: searching now would go against its deciding alone.
    if (decided) return std::nullopt;

    std::vector<fs::path> roots = platform::drive_roots();
    for (const fs::path& p : {platform::home_dir(), platform::desktop_dir(), platform::downloads_dir(),
                              platform::documents_dir()})
        roots.push_back(p);
    for (const fs::path& p : platform::program_files_dirs()) roots.push_back(p);
    for (const fs::path& root : roots) {
        if (root.empty()) continue;
        for (const fs::path& dir : subfolders(root)) {
            // Only folders with "duk" somewhere in the name, in any ASCII case, are opened; _valid
            // then looks up to two levels below them.
            if (text::ascii_lower(paths::to_utf8(dir.filename())).find("duk") == std::string::npos) continue;
            if (auto dist = _valid(dir)) return KitFolder{*dist, false};
        }
    }
    return std::nullopt;
}

std::optional<fs::path> confirmed_folder() {
    bool decided = false;
    return confirmed(decided);  // no search: what it finds is never run
}

std::optional<fs::path> set_folder(const fs::path& chosen) {
    auto dist = _valid(chosen);
    if (!dist) return std::nullopt;
    const fs::path target = _setting();
    // Written beside the target, so the rename stays on one file system.
    const fs::path tmp = target.parent_path() / (target.filename().native() + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        fs::path native = *dist;
        out << paths::to_utf8(native.make_preferred());
        // Flushed before the check, so a failed write throws while the old choice is still
        // untouched. The block then closes the file ahead of the rename.
        out.flush();
        if (!out) throw fs::filesystem_error("cannot write", tmp, std::make_error_code(std::errc::io_error));
    }
    fs::rename(tmp, target);  // replaces the old choice in one step
    return dist;
}

std::optional<fs::path> java(const fs::path& dist) {
    // The kit's own Java comes first, jre8 before jre6; the first path that is a regular file
    // wins.
    for (const char* rel : {"jre8/bin/java.exe", "jre8/bin/java", "jre6/bin/java.exe"}) {
        const fs::path p = dist / rel;
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return fs::absolute(p, ec);
    }
    return platform::find_executable("java");
}

namespace {
// One probe per thread, so a scope never cancels runs on another thread. Empty means no cancel.
thread_local std::function<bool()> scope_cancelled;
}

// The old probe is kept before the new one takes its place, so scopes can nest. They must end in
// reverse order, on the thread that made them.
CancelScope::CancelScope(std::function<bool()> probe) : previous_(std::move(scope_cancelled)) {
    scope_cancelled = std::move(probe);
}

CancelScope::~CancelScope() { scope_cancelled = std::move(previous_); }

std::vector<DukError> run(const fs::path& xml, std::string_view declaration, int year, int month,
                          const RunOptions& options) {
    std::optional<fs::path> dist = options.dist;
    if (!dist) dist = confirmed_folder();
    if (!dist) throw std::runtime_error(std::string(NOT_INSTALLED));
    *dist = fs::absolute(*dist);
    const auto exe = java(*dist);
    if (!exe) throw std::runtime_error(std::string(NO_JAVA));

    // Made before the process starts and destroyed after the errors are read, so each throw below
    // also removes the folder.
    const TempDir tmp{platform::make_temp_dir("velmora-duk-")};
    const fs::path errors = tmp.path / ERRORS_FILE;
    // The process gets another working folder, so a relative path would no longer lead to the
    // file. A missing file throws here, before Java starts.
    const fs::path file = fs::canonical(xml);

    platform::ProcessOptions po;
    po.program = *exe;
    po.args = {"-Xms250m",
               "-Xmx4g",
               "-jar",
               std::string(JAR),
               "-v",
               declaration.empty() ? std::string("D406") : std::string(declaration),
               slashed(file),
               slashed(errors),
               "$",
               "an=" + num::integer(year),
               "luna=" + num::integer(month)};
    // JAR is passed as a relative path and is found only from the dist folder.
    po.working_dir = *dist;
    po.timeout = options.timeout;
    // The caller's own probe wins; the thread's scope only fills the gap.
    po.cancelled = options.cancelled ? options.cancelled : scope_cancelled;
    const platform::ProcessResult r = platform::run_process(po);
    if (r.cancelled) throw core::InterruptedError("Validatorul DUK a fost oprit la anulare.");
    if (r.timed_out) {
        // Cut to whole seconds: a limit of 1500 ms is shown as 1.
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(options.timeout).count();
        throw TimeoutError("Validatorul DUK a depășit limita de timp (" + num::integer(secs) +
                           " s) și a fost oprit.");
    }
    const std::string output(text::strip(utf8_replaced(r.output_tail)));

    std::error_code ec;
    if (!fs::exists(errors, ec))
        throw std::runtime_error(std::string(NO_RESULT) + std::string(last_chars(output, TAIL_CHARS)));
    const std::string decoded = _decode(read_bytes(errors));
    const std::string_view trimmed = text::strip(decoded);
    // White space around the word and its case do not matter.
    if (text::ascii_lower(trimmed) == "ok") return {};
    auto found = parse_errors(decoded);
    // Neither "ok" nor any error (an empty file, a stack trace): the kit did not finish its work.
    if (found.empty())
        throw std::runtime_error(std::string(NO_RESULT) +
                                 std::string(last_chars(trimmed.empty() ? std::string_view(output) : trimmed,
                                                        TAIL_CHARS)));
    return found;
}

std::optional<std::string> start_problem(const fs::path& dist, std::chrono::milliseconds timeout) {
    // A header of one month: enough for the kit to start, read it and write its errors file.
    static constexpr std::string_view PROBE =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AuditFile xmlns=\"mfp:anaf:dgti:d406:declaratie:v1\">"
        "<Header><AuditFileVersion>2.4.9</AuditFileVersion><AuditFileCountry>RO</AuditFileCountry>"
        "<AuditFileDateCreated>2025-02-01</AuditFileDateCreated><SoftwareCompanyName>V</SoftwareCompanyName>"
        "<SoftwareID>V</SoftwareID><SoftwareVersion>1</SoftwareVersion><Company>"
        "<RegistrationNumber>1</RegistrationNumber><Name>Proba</Name><Address><City>B</City><Country>RO</Country></Address></Company>"
        "<DefaultCurrencyCode>RON</DefaultCurrencyCode><SelectionCriteria><SelectionStartDate>2025-01-01"
        "</SelectionStartDate><SelectionEndDate>2025-01-31</SelectionEndDate></SelectionCriteria>"
        "<HeaderComment>L</HeaderComment><TaxAccountingBasis>A</TaxAccountingBasis></Header></AuditFile>\n";
    try {
        const TempDir tmp{platform::make_temp_dir("velmora-duk-")};
        const fs::path probe = tmp.path / "proba_d406.xml";
        {
            // The inner block closes the file before the kit opens it, and the flush turns a
            // failed write into an exception.
            std::ofstream out(probe, std::ios::binary);
            out << PROBE;
            if (!out.flush())
                throw fs::filesystem_error("cannot write", probe, std::make_error_code(std::errc::io_error));
        }
        // The returned errors are ignored on purpose: getting any readable answer proves that the
        // kit starts. No probe is given, so the thread's CancelScope still applies.
        run(probe, "D406", 2025, 1, RunOptions{dist, timeout});
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::vector<DukError> parse_errors(std::string_view text_in) {
    static constexpr std::string_view SEP = " sectiune ";
    const auto lines = split_lines(text_in);
    std::vector<DukError> out;
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string_view line = text::strip(lines[i]);
        const auto m = loc_pattern().match(line);
        // Lines outside a pair, such as blank ones, are passed over one at a time until the next
        // location.
        if (!m) {
            ++i;
            continue;
        }
        DukError e;
        e.level = std::string(m->str(1));
        std::string_view loc = m->str(2);
        // Cuts the location at each separator: "A (1) sectiune B (2)" gives the path {A, 1}, {B,
        // 2}. A piece that is no segment is left out while the others are kept.
        while (true) {
            const auto at = loc.find(SEP);
            const std::string_view piece = loc.substr(0, at);
            if (const auto s = seg_pattern().match(piece))
                if (const auto n = to_int(s->str(2))) e.path.emplace_back(std::string(s->str(1)), *n);
            if (at == std::string_view::npos) break;
            loc.remove_prefix(at + SEP.size());
        }
        // A location on the last line still gives an error, with an empty message.
        if (i + 1 < lines.size()) e.message = std::string(text::strip(lines[i + 1]));
        out.push_back(std::move(e));
        // The message line is consumed with its location, so it is never read as a location
        // itself, even if it looks like one.
        i += 2;
    }
    return out;
}

bool _is_utf8(std::string_view bytes) {
    // Steps by whole sequences and stops at the first bad byte. Empty input and plain ASCII count
    // as valid.
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_seq(bytes, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string _decode(std::string_view bytes) {
    // UTF-8 has to be tried first, because the fallback below accepts any bytes and would garble
    // valid UTF-8.
    if (_is_utf8(bytes)) {
        if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
            continue;
        }
        // The index starts at byte 0x80, so 0x81 reads entry 1, which is 0 and becomes U+FFFD.
        // Zero can mark a gap because byte 0x00 is ASCII and never gets here.
        const char16_t cp = CP1250[b - 0x80];
        text::append_utf8(out, cp ? cp : 0xFFFD);
    }
    return out;
}

}  // namespace velmora_saft::rules::duk
