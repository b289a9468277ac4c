#include "velmora_saft/exports/excel.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <random>
#include <thread>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <ctime>
#include <cwctype>
#include <stdexcept>

#ifdef _WIN32
#include <locale.h>
#include <process.h>
#else
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/db.h"
#include "velmora_saft/core/outputs.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/schema.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/core/threads.h"
#include "velmora_saft/exports/analysis.h"
#include "velmora_saft/exports/book_check.h"
#include "velmora_saft/rules/engine.h"

namespace velmora_saft::exports::excel {

namespace S = core::schema;
namespace text = core::text;
namespace num = core::num;
namespace db = core::db;
namespace engine = rules::engine;
using core::Date;
using core::Frame;
using core::Timestamp;
using core::ValueType;

namespace {

constexpr std::size_t MAX_TEXT = 32000;
constexpr std::size_t WIDTH_SAMPLE = 500;
// Rows handed from the fetching thread to the writer at a time: a few batches of 50 000 rows in
// flight at once held hundreds of megabytes. At least WIDTH_SAMPLE, so the first hand-over holds
// the rows the widths are measured on.
constexpr std::size_t FETCH_ROWS = 4096;
static_assert(FETCH_ROWS >= WIDTH_SAMPLE);
constexpr std::string_view NO_DATA = "Nu există date în fișier pentru acest tabel.";

lxw_color_t color(std::string_view hex) {
    return static_cast<lxw_color_t>(std::stoul(std::string(hex.substr(1)), nullptr, 16));
}

lxw_row_t row_of(std::int64_t r) {
    if (r < 0 || r >= MAX_ROWS) throw ExcelError("rândul " + num::integer(r) + " este în afara foii");
    return static_cast<lxw_row_t>(r);
}

std::string pad2(unsigned v) { return (v < 10 ? "0" : "") + num::integer(v); }

std::string dmy(const Date& d) {
    int y = 0;
    unsigned m = 0, day = 0;
    d.ymd(y, m, day);
    std::string year = num::integer(y);
    while (year.size() < 4) year.insert(year.begin(), '0');
    return pad2(day) + "." + pad2(m) + "." + year;
}

}  // namespace

TargetError _target_error(const fs::path& path, std::error_code ec) {
    if (const auto folder = core::outputs::unwritable_folder(path, ec))
        return TargetError(core::outputs::unwritable_folder_text(*folder), ec.message() + " [" + path.string() + "]",
                           ec, true);
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return TargetError(std::string(LOCKED_TEXT), ec.message() + " [" + path.string() + "]", ec);
    return TargetError(core::outputs::write_failed("Fișierul Excel", "scris", path, ec),
                       ec.message() + " [" + path.string() + "]", ec);
}

void check(int error, std::string_view call) {
    if (error != LXW_NO_ERROR)
        throw ExcelError(std::string(call) + ": " + lxw_strerror(static_cast<lxw_error>(error)));
}

// ---------------------------------------------------------------- the numeric locale of a book

// libxlsxwriter prints numbers, widths and heights with printf: the thread gets the "C" numeric
// locale while any book lives on it (counted, so books may nest), the rest of its locale kept.
struct _Book::NumericLocale {
#ifdef _WIN32
    NumericLocale() {
        if (depth()++ > 0) return;
        mode() = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
        const char* p = std::setlocale(LC_NUMERIC, nullptr);
        prev() = p ? p : "C";
        std::setlocale(LC_NUMERIC, "C");
    }
    ~NumericLocale() {
        if (--depth() > 0) return;
        std::setlocale(LC_NUMERIC, prev().c_str());
        _configthreadlocale(mode());
    }
    static int& depth() { thread_local int d = 0; return d; }
    static int& mode() { thread_local int m = 0; return m; }
    static std::string& prev() { thread_local std::string p; return p; }
#else
    NumericLocale() {
        if (depth() > 0) {
            ++depth();
            return;
        }
        locale_t base = duplocale(uselocale(static_cast<locale_t>(nullptr)));
        if (!base) throw std::runtime_error("duplocale");
        locale_t c = newlocale(LC_NUMERIC_MASK, "C", base);
        if (!c) {
            freelocale(base);
            throw std::runtime_error("newlocale");
        }
        mine() = c;
        prev() = uselocale(c);
        ++depth();
    }
    ~NumericLocale() {
        if (--depth() > 0) return;
        uselocale(prev());
        freelocale(mine());
        mine() = nullptr;
    }
    static int& depth() { thread_local int d = 0; return d; }
    static locale_t& mine() { thread_local locale_t l = nullptr; return l; }
    static locale_t& prev() { thread_local locale_t l = nullptr; return l; }
#endif
};

// ---------------------------------------------------------------- exact number texts

// libxlsxwriter prints a number cell with "%.16G": 998.07 goes into the sheet as
// 998.0700000000001, 0.07 as 0.07000000000000001, 123456789012345.67 as 123456789012345.7 (another
// number), and a spreadsheet then compares and looks up what it read. Each sheet's row file is
// written through this filter, which puts the shortest text of the double _number wrote (what
// reads back as that very double, "998.07") in place of the library's.
//
// The filter belongs to its stream: closing the stream closes the row file and ends the filter
// (a stream the library leaves open keeps it alive, so nothing ever writes through a freed one).
// Windows has no such streams: there the library's texts stay.
namespace {

class ExactNumbers {
public:
    // Puts the filter between the sheet and its row file; false (nothing changed) when it cannot.
    static bool install(lxw_worksheet* ws) {
#ifdef _WIN32
        (void)ws;
        return false;
#else
        if (!ws->optimize_tmpfile || ws->file != ws->optimize_tmpfile) return false;
        auto* me = new ExactNumbers(ws);
        cookie_io_functions_t io{&ExactNumbers::read, &ExactNumbers::write, &ExactNumbers::seek,
                                 &ExactNumbers::close};
        std::FILE* f = fopencookie(me, "w+", io);
        if (!f) {
            delete me;
            return false;
        }
        // The row file unbuffered, this stream buffered: a failed write (a full disk) shows on this
        // stream, which close() checks before the library assembles the sheet.
        std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
        std::setvbuf(me->inner_, nullptr, _IONBF, 0);
        me->stream_ = f;
        {
            std::lock_guard lock(mutex());
            sheets()[ws] = me;
            live()[me->id_] = me;
            generation().fetch_add(1, std::memory_order_release);
        }
        ws->optimize_tmpfile = ws->file = f;
        return true;
#endif
    }

    void note(lxw_row_t row, lxw_col_t col, double v) {
        // Only the current row is pending in constant-memory mode; older keys are cells
        // written again as another kind.
        if (numbers_.size() > 4 * 16384) std::erase_if(numbers_, [&](const auto& e) { return (e.first >> 16) < row; });
        numbers_[key(row, col)] = v;
    }

    // Called before the library writes the number v into a cell of ws.
    static void note(const lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, double v) {
        if (printed_exactly(v)) return;  // most amounts: nothing to replace, nothing to look for
        // A book's cells are written on its own thread: the filter found last is kept until any
        // filter comes or goes.
        thread_local const lxw_worksheet* last_ws = nullptr;
        thread_local ExactNumbers* last = nullptr;
        thread_local std::uint64_t seen = 0;
        const std::uint64_t now = generation().load(std::memory_order_acquire);
        if (ws != last_ws || now != seen) {
            std::lock_guard lock(mutex());
            const auto it = sheets().find(ws);
            last_ws = ws;
            last = it == sheets().end() ? nullptr : it->second;
            seen = generation().load(std::memory_order_relaxed);
        }
        if (last) last->note(row, col, v);
    }

    // Before the library closes the book: its sheets take no more numbers, and their addresses,
    // freed with the book, may come back as another book's sheets. Returns the book's filters.
    static std::vector<std::uint64_t> detach(lxw_workbook* wb) {
        std::vector<std::uint64_t> ids;
        std::lock_guard lock(mutex());
        lxw_worksheet* ws = nullptr;
        STAILQ_FOREACH(ws, wb->worksheets, list_pointers) {
            const auto it = sheets().find(ws);
            if (it == sheets().end()) continue;
            it->second->ws_ = nullptr;
            ids.push_back(it->second->id_);
            sheets().erase(it);
            generation().fetch_add(1, std::memory_order_release);
        }
        return ids;
    }

    // The library leaves the row file of an empty sheet open, and every one when it fails: the
    // filters of those still open are ended here, with their files.
    static void end(const std::vector<std::uint64_t>& ids) {
        for (const std::uint64_t id : ids) {
            std::FILE* f = nullptr;
            {
                std::lock_guard lock(mutex());
                const auto it = live().find(id);
                if (it != live().end()) f = it->second->stream_;
            }
            if (f) std::fclose(f);
        }
    }
    // Whether the library's "%.16G" already prints the shortest text of v (letter case aside).
    static bool printed_exactly(double v) {
        char shortest[64], printed[64];
        const auto a = std::to_chars(shortest, shortest + sizeof shortest, v);
        const auto b = std::to_chars(printed, printed + sizeof printed, v, std::chars_format::general, 16);
        return a.ec == std::errc() && b.ec == std::errc() &&
               std::string_view(shortest, static_cast<std::size_t>(a.ptr - shortest)) ==
                   std::string_view(printed, static_cast<std::size_t>(b.ptr - printed));
    }

private:
    explicit ExactNumbers(lxw_worksheet* ws) : ws_(ws), inner_(ws->optimize_tmpfile) {}

    static constexpr std::string_view START = "<c r=\"";
    static constexpr std::size_t MAX_CELL = 4096;  // a formula's text; numbers are short

    static std::uint64_t key(lxw_row_t row, lxw_col_t col) { return static_cast<std::uint64_t>(row) << 16 | col; }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<const lxw_worksheet*, ExactNumbers*>& sheets() {
        static std::map<const lxw_worksheet*, ExactNumbers*> s;
        return s;
    }
    // Every filter whose stream is open, by a number never used twice.
    static std::map<std::uint64_t, ExactNumbers*>& live() {
        static std::map<std::uint64_t, ExactNumbers*> l;
        return l;
    }
    // Changes whenever a filter is installed or leaves its sheet.
    static std::atomic<std::uint64_t>& generation() {
        static std::atomic<std::uint64_t> g{1};
        return g;
    }
    static std::uint64_t next_id() {
        static std::atomic<std::uint64_t> n{0};
        return ++n;
    }

    // The sheet's bytes in arbitrary pieces. Only the value of a number cell is ever changed:
    // the stretches between go out as they came, in one append each; a cell cut by the end of a
    // piece waits for the next one.
    void feed(const char* p, std::size_t n) {
        if (held_.empty()) {
            scan(p, n);
            return;
        }
        held_.append(p, n);
        std::string work;
        work.swap(held_);
        scan(work.data(), work.size());
    }

    // Finds the cells of buf[0, n); what may be the start of an unfinished cell is held.
    void scan(const char* buf, std::size_t n) {
        std::size_t emit = 0, at = 0;
        while (at < n) {
            const void* hit = numbers_.empty() ? nullptr : ::memmem(buf + at, n - at, START.data(), START.size());
            if (!hit) {
                // The last few bytes may begin "<c r=\"" in the next piece.
                std::size_t keep = 0;
                if (!numbers_.empty())
                    for (std::size_t k = std::min(START.size() - 1, n - at); k > 0; --k)
                        if (std::string_view(buf + n - k, k) == START.substr(0, k)) {
                            keep = k;
                            break;
                        }
                out_.append(buf + emit, n - keep - emit);
                held_.assign(buf + n - keep, keep);
                return;
            }
            const std::size_t s = static_cast<std::size_t>(static_cast<const char*>(hit) - buf);
            const auto* gt = static_cast<const char*>(std::memchr(buf + s, '>', n - s));
            const auto* close = gt ? static_cast<const char*>(::memmem(gt, static_cast<std::size_t>(buf + n - gt), "</c>", 4)) : nullptr;
            const std::size_t tag_end = gt ? static_cast<std::size_t>(gt - buf) + 1 : n;
            const std::string_view tag(buf + s, tag_end - s);
            // A typed cell (text, boolean, formula text, error) or an empty one holds no number.
            if (gt && (tag.ends_with("/>") || tag.find(" t=\"") != std::string_view::npos)) {
                at = tag_end;
                continue;
            }
            if (!close) {
                if (n - s > MAX_CELL) {  // not a number cell after all: it goes as it is
                    at = tag_end;
                    continue;
                }
                out_.append(buf + emit, s - emit);
                held_.assign(buf + s, n - s);
                return;
            }
            const std::size_t end = static_cast<std::size_t>(close - buf) + 4;
            const std::string_view cell(buf + s, end - s);
            std::size_t from = 0, to = 0;
            if (exact(cell, from, to)) {
                out_.append(buf + emit, s + from - emit);
                out_ += text_;
                emit = s + to;
            }
            at = end;
        }
        out_.append(buf + emit, n - emit);
    }

    // A cell cut by a seek or the end goes as it is.
    void pass() {
        out_ += held_;
        held_.clear();
    }

    // cell is `<c r="B5" s="3"><v>998.0700000000001</v></c>`: the value written for B5, in text_,
    // for the bytes [from, to) of the cell.
    bool exact(std::string_view cell, std::size_t& from, std::size_t& to) {
        const std::size_t ref_end = cell.find('"', START.size());
        const std::size_t v = cell.find("><v>");
        if (ref_end == std::string::npos || v == std::string::npos || !cell.ends_with("</v></c>")) return false;
        std::uint64_t col = 0, row = 0;
        std::size_t i = START.size();
        for (; i < ref_end && cell[i] >= 'A' && cell[i] <= 'Z'; ++i) col = col * 26 + static_cast<unsigned>(cell[i] - 'A' + 1);
        for (; i < ref_end && cell[i] >= '0' && cell[i] <= '9'; ++i) row = row * 10 + static_cast<unsigned>(cell[i] - '0');
        if (i != ref_end || col == 0 || row == 0) return false;
        const auto it = numbers_.find(key(static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(col - 1)));
        if (it == numbers_.end()) return false;
        const double value = it->second;
        numbers_.erase(it);
        from = v + 4;
        to = cell.size() - 8;
        double printed = 0;
        const auto [end, ec] = std::from_chars(cell.data() + from, cell.data() + to, printed);
        // The library's text of this very value, 16 digits: anything else is left alone.
        if (ec != std::errc() || end != cell.data() + to || std::fabs(printed - value) > std::fabs(value) * 1e-15)
            return false;
        char buf[64];
        const auto [stop, err] = std::to_chars(buf, buf + sizeof buf, value);
        if (err != std::errc()) return false;
        for (char* c = buf; c != stop; ++c)
            if (*c == 'e') *c = 'E';
        if (std::string_view(buf, static_cast<std::size_t>(stop - buf)) == cell.substr(from, to - from)) return false;
        text_.assign(buf, stop);
        return true;
    }

    bool drain() {
        if (out_.empty()) return true;
        const bool ok = std::fwrite(out_.data(), 1, out_.size(), inner_) == out_.size();
        out_.clear();
        return ok;
    }

#ifndef _WIN32
    static ssize_t write(void* self, const char* buf, std::size_t n) {
        auto* me = static_cast<ExactNumbers*>(self);
        me->feed(buf, n);
        return me->drain() ? static_cast<ssize_t>(n) : 0;
    }
    static ssize_t read(void* self, char* buf, std::size_t n) {
        auto* me = static_cast<ExactNumbers*>(self);
        const std::size_t got = std::fread(buf, 1, n, me->inner_);
        return got == 0 && std::ferror(me->inner_) ? -1 : static_cast<ssize_t>(got);
    }
    static int seek(void* self, off64_t* at, int whence) {
        auto* me = static_cast<ExactNumbers*>(self);
        me->pass();  // a cell cut by the seek goes as it is
        if (!me->drain() || std::fflush(me->inner_) != 0 || fseeko64(me->inner_, *at, whence) != 0) return -1;
        *at = ftello64(me->inner_);
        return *at < 0 ? -1 : 0;
    }
    static int close(void* self) {
        auto* me = static_cast<ExactNumbers*>(self);
        me->pass();
        const bool ok = me->drain();
        const int rc = std::fclose(me->inner_);
        {
            std::lock_guard lock(mutex());
            if (me->ws_) sheets().erase(me->ws_);
            generation().fetch_add(1, std::memory_order_release);
            live().erase(me->id_);
        }
        delete me;
        return ok && rc == 0 ? 0 : EOF;
    }
#endif

    const lxw_worksheet* ws_;  // none once its book is closed
    const std::uint64_t id_ = next_id();
    std::FILE* inner_;
    std::FILE* stream_ = nullptr;  // the filter's own stream, which the sheet writes to
    std::string held_, out_, text_;
    std::unordered_map<std::uint64_t, double> numbers_;
};

}  // namespace

// ---------------------------------------------------------------- _Book

namespace {

std::mutex& place_mutex() {
    static std::mutex m;
    return m;
}
std::function<fs::path(const fs::path&)>& place_hook() {
    static std::function<fs::path(const fs::path&)> h;
    return h;
}

// A folder only this process may enter, made exclusively in `dir` under a name of its own
// ("<target name>.<12 random characters>.tmp.d").
fs::path make_private(const fs::path& dir, const fs::path& target, std::error_code& ec) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = core::temp_file::unique_name(dir / target.filename());
        p += ".d";
        // Known to a signal's clean-up before it exists, so no instant leaves it behind.
        core::temp_file::enrol_folder(p);
        if (::mkdir(p.c_str(), 0700) == 0) {
            ec.clear();
            return p;
        }
        const int err = errno;
        core::temp_file::forget_folder(p);
        errno = err;
        if (errno != EEXIST) {
            ec = std::error_code(errno, std::generic_category());
            return {};
        }
    }
    ec = std::make_error_code(std::errc::file_exists);
    return {};
}

std::string shown(const fs::path& p) { return text::valid_utf8(core::paths::to_utf8(p)); }

}  // namespace

void _set_work_place(std::function<fs::path(const fs::path& target)> place) {
    std::lock_guard lock(place_mutex());
    place_hook() = std::move(place);
}

void _Book::make_work_folder() {
    fs::path place;
    {
        std::lock_guard lock(place_mutex());
        if (place_hook()) place = place_hook()(path);
    }
    std::error_code ec;
    if (place.empty()) {
        std::error_code abs_ec;
        const fs::path target = fs::absolute(path, abs_ec);
        work_ = make_private((abs_ec ? path : target).parent_path(), path, ec);
        if (!work_.empty()) return;
        try {
            place = core::paths::data_root();
        } catch (const std::exception&) {
            return;  // the system's folder; the read-back still stops a damaged workbook
        }
    }
    work_beside_ = false;
    work_ = make_private(place, path, ec);
}

TargetError _Book::work_error(std::error_code ec, const std::string& technical) const {
    const std::string name = "„" + shown(path.filename()) + "”";
    std::error_code abs_ec;
    const fs::path target = fs::absolute(path, abs_ec);
    const fs::path folder = work_beside_ || work_.empty() ? (abs_ec ? path : target).parent_path() : work_.parent_path();
    const std::string where = "„" + shown(folder) + "”";
    std::string message;
    if (ec) {
        message = work_beside_ ? core::outputs::write_failed("Fișierul Excel", "scris", path, ec)
                               : "Fișierul Excel " + name + " nu a putut fi pregătit în folderul de lucru " + where +
                                     ": " + core::outputs::reason(ec) + ".";
    } else if (work_beside_) {
        message = "Fișierul Excel " + name + " nu a putut fi scris în folderul " + where +
                  ": registrul nu a ieșit întreg, de obicei pentru că nu mai este spațiu liber pe disc. "
                  "Eliberați spațiu și reîncercați.";
    } else {
        message = "Fișierul Excel " + name + " nu a putut fi scris: registrul, pregătit în folderul de lucru " + where +
                  ", nu a ieșit întreg, de obicei pentru că nu mai este spațiu liber pe disc acolo. "
                  "Eliberați spațiu și reîncercați.";
    }
    return TargetError(message, technical + " [" + work_.string() + "]",
                       ec ? ec : std::make_error_code(std::errc::io_error));
}

_Book::_Book(fs::path target) : path(std::move(target)), locale_(std::make_unique<NumericLocale>()) {
    // The temporary file is ours alone (core/temp_file). A failure here is the target's failure,
    // raised by close().
    std::string writer_name;
    try {
        temp_ = std::make_unique<core::temp_file::TempFile>(path);
        // The library opens the file by name when it closes the workbook: through the descriptor's
        // own entry it reaches this very file, whatever the name points to by then.
        const fs::path own = fs::path("/proc/self/fd") / num::integer(temp_->fd());
        std::error_code ec;
        writer_name = fs::exists(own, ec) ? own.string() : temp_->path().string();
    } catch (const fs::filesystem_error& e) {
        temp_error_ = e.code();
        writer_name = core::temp_file::unique_name(path).string();  // never written: close() fails first
    }

    make_work_folder();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    // Never the system's temporary folder: a small one there (or a nearly full disk) cut the parts.
    options.tmpdir = work_.empty() ? nullptr : const_cast<char*>(work_.c_str());
    options.use_zip64 = LXW_FALSE;
    wb = workbook_new_opt(writer_name.c_str(), &options);
    if (!wb) throw ExcelError("workbook_new_opt: registrul nu a putut fi creat");

    auto add = [&]() {
        lxw_format* f = workbook_add_format(wb);
        if (!f) throw ExcelError("workbook_add_format: memorie insuficientă");
        return f;
    };
    const lxw_color_t grey = color("#BFBFBF");
    auto grey_border = [&](lxw_format* f) {
        format_set_border(f, LXW_BORDER_THIN);
        format_set_border_color(f, grey);
    };

    f_head = add();
    format_set_bold(f_head);
    format_set_bg_color(f_head, color(HEAD_BG));
    format_set_border(f_head, LXW_BORDER_THIN);
    format_set_text_wrap(f_head);
    format_set_align(f_head, LXW_ALIGN_VERTICAL_TOP);

    f_thead = add();
    format_set_bold(f_thead);
    format_set_font_color(f_thead, color("#FFFFFF"));
    format_set_bg_color(f_thead, color(TABLE_HEAD_BG));
    format_set_border(f_thead, LXW_BORDER_THIN);
    format_set_text_wrap(f_thead);
    format_set_align(f_thead, LXW_ALIGN_CENTER);
    format_set_align(f_thead, LXW_ALIGN_VERTICAL_CENTER);

    f_title = add();
    format_set_bold(f_title);
    format_set_font_size(f_title, 16);
    format_set_font_color(f_title, color(BRAND));

    f_chapter = add();
    format_set_bold(f_chapter);
    format_set_font_size(f_chapter, 12);
    format_set_font_color(f_chapter, color(BRAND));
    format_set_bottom(f_chapter, LXW_BORDER_MEDIUM);
    format_set_bottom_color(f_chapter, color(BRAND));

    f_sub = add();
    format_set_bold(f_sub);
    format_set_font_size(f_sub, 11);
    format_set_font_color(f_sub, color("#334155"));

    f_note = add();
    format_set_text_wrap(f_note);
    format_set_align(f_note, LXW_ALIGN_VERTICAL_TOP);
    format_set_bg_color(f_note, color(NOTE_BG));
    format_set_italic(f_note);
    format_set_font_size(f_note, 9);
    grey_border(f_note);

    f_bold = add();
    format_set_bold(f_bold);
    f_err = add();
    format_set_bold(f_err);
    format_set_font_color(f_err, color("#D42024"));
    f_ok = add();
    format_set_bold(f_ok);
    format_set_font_color(f_ok, color("#1B7F3B"));
    f_warn = add();
    format_set_bold(f_warn);
    format_set_font_color(f_warn, color("#B26A00"));

    static constexpr const char* NUM_FORMAT[4] = {nullptr, "#,##0.00", "0", "dd.mm.yyyy"};
    for (int k = 0; k < 4; ++k)
        for (int s = 0; s < 2; ++s) {
            lxw_format* f = add();
            if (NUM_FORMAT[k]) format_set_num_format(f, NUM_FORMAT[k]);
            grey_border(f);
            if (s) format_set_bg_color(f, color(REPEAT_BG));
            cell_[k][s] = f;
        }
    f_money = cell_[static_cast<int>(CellKind::Money)][0];
    f_date = cell_[static_cast<int>(CellKind::Date)][0];

    a_label = add();
    format_set_bold(a_label);
    format_set_bg_color(a_label, color(LABEL_BG));
    format_set_text_wrap(a_label);
    format_set_align(a_label, LXW_ALIGN_VERTICAL_TOP);
    grey_border(a_label);

    a_text = add();
    format_set_text_wrap(a_text);
    format_set_align(a_text, LXW_ALIGN_VERTICAL_TOP);
    grey_border(a_text);

    a_list = add();
    format_set_align(a_list, LXW_ALIGN_VERTICAL_CENTER);
    grey_border(a_list);

    a_money = add();
    format_set_num_format(a_money, "#,##0.00");
    format_set_align(a_money, LXW_ALIGN_VERTICAL_TOP);
    grey_border(a_money);

    a_int = add();
    format_set_num_format(a_int, "#,##0");
    format_set_align(a_int, LXW_ALIGN_VERTICAL_TOP);
    grey_border(a_int);

    a_bad = add();
    format_set_num_format(a_bad, "#,##0.00");
    format_set_bg_color(a_bad, color(BAD_BG));
    format_set_font_color(a_bad, color(BAD_FG));
    format_set_bold(a_bad);
    format_set_align(a_bad, LXW_ALIGN_VERTICAL_TOP);
    grey_border(a_bad);

    a_total_text = add();
    format_set_bold(a_total_text);
    format_set_bg_color(a_total_text, color(TOTAL_BG));
    grey_border(a_total_text);

    a_total_money = add();
    format_set_bold(a_total_money);
    format_set_bg_color(a_total_money, color(TOTAL_BG));
    format_set_num_format(a_total_money, "#,##0.00");
    grey_border(a_total_money);
}

_Book::~_Book() {
    if (wb) {
        // The library's free leaves each sheet's temporary row file open (and its disk space held
        // until the process ends): close them first.
        lxw_worksheet* ws = nullptr;
        STAILQ_FOREACH(ws, wb->worksheets, list_pointers) {
            if (ws->optimize_tmpfile) {
                std::fclose(ws->optimize_tmpfile);
                ws->optimize_tmpfile = nullptr;
            }
        }
        lxw_workbook_free(wb);
    }
    temp_.reset();  // an unclosed book leaves nothing
    if (!work_.empty()) {  // the library's files in it went with their streams
        core::temp_file::forget_folder(work_);
        ::rmdir(work_.c_str());
    }
}

lxw_format* _Book::format(std::string_view name) const {
    static const std::map<std::string_view, lxw_format* _Book::*> BY_NAME{
        {"f_head", &_Book::f_head},       {"f_thead", &_Book::f_thead},
        {"f_title", &_Book::f_title},     {"f_chapter", &_Book::f_chapter},
        {"f_sub", &_Book::f_sub},         {"f_note", &_Book::f_note},
        {"f_bold", &_Book::f_bold},       {"f_err", &_Book::f_err},
        {"f_ok", &_Book::f_ok},           {"f_warn", &_Book::f_warn},
        {"f_money", &_Book::f_money},     {"f_date", &_Book::f_date},
        {"a_label", &_Book::a_label},     {"a_text", &_Book::a_text},
        {"a_list", &_Book::a_list},       {"a_money", &_Book::a_money},
        {"a_int", &_Book::a_int},         {"a_bad", &_Book::a_bad},
        {"a_total_text", &_Book::a_total_text}, {"a_total_money", &_Book::a_total_money}};
    return this->*BY_NAME.at(name);
}

std::string _lower(std::string_view s) {
#ifndef _WIN32
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
#endif
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = text::next_code_point(s, i);
        if (cp == U'\u0130') {  // İ lower-cases to i and a combining dot
            out += "i\u0307";
            continue;
        }
        char32_t low = cp;
        if (cp < 0x80) {
            if (cp >= 'A' && cp <= 'Z') low = cp + 32;
        } else {
#ifdef _WIN32
            if (cp <= 0xFFFF) low = static_cast<char32_t>(std::towlower(static_cast<wint_t>(cp)));
#else
            if (utf8) low = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
#endif
        }
        text::append_utf8(out, low);
    }
    return out;
}

std::string _Book::sheet_name(std::string_view base) {
    std::string s;
    for (char ch : text::valid_utf8(base)) {
        if (ch == '[' || ch == ']' || ch == ':' || ch == '*' || ch == '?' || ch == '/' || ch == '\\') ch = ' ';
        // A removed ":" next to a blank must not leave two ("Header  localitatea").
        if (ch != ' ' || s.empty() || s.back() != ' ') s += ch;
    }
    std::string_view stem = text::cut(text::strip(s), 31);
    // The library refuses a name that begins or ends with an apostrophe; a cut title can.
    while (!stem.empty() && stem.front() == '\'') stem.remove_prefix(1);
    while (!stem.empty() && stem.back() == '\'') stem.remove_suffix(1);
    const std::string root = stem.empty() ? std::string("Sheet") : std::string(stem);
    std::string name = root;
    for (int n = 2; names.count(_lower(name)); ++n) {
        const std::string suffix = " (" + num::integer(n) + ")";
        name = std::string(text::cut(root, 31 - text::length(suffix))) + suffix;
    }
    names.insert(_lower(name));
    return name;
}

lxw_worksheet* _Book::add_worksheet(const std::string& name) {
    if (!wb) throw std::logic_error("registrul a fost deja închis");
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
    if (!ws) throw ExcelError("workbook_add_worksheet: foaia „" + name + "” nu a putut fi adăugată");
    ExactNumbers::install(ws);
    return ws;
}

void _Book::close() {
    if (!wb) throw std::logic_error("registrul a fost deja închis");
    // Whatever the outcome, the library's folder goes now (its files have no names by then).
    struct DropWork {
        const fs::path& work;
        ~DropWork() {
            if (work.empty()) return;
            core::temp_file::forget_folder(work);
            ::rmdir(work.c_str());
        }
    } drop_work{work_};
    if (temp_error_) throw _target_error(path, temp_error_);  // the destructor frees the workbook
    // The library never checks the writes of a sheet's row file: a full disk there would give a
    // damaged workbook reported as written.
    // The rows are in the library's temporary folder: a failure there is that folder's.
    lxw_worksheet* ws = nullptr;
    STAILQ_FOREACH(ws, wb->worksheets, list_pointers) {
        if (!ws->optimize_tmpfile) continue;
        errno = 0;
        if (std::fflush(ws->optimize_tmpfile) != 0 || std::ferror(ws->optimize_tmpfile))
            throw work_error(std::error_code(errno ? errno : EIO, std::generic_category()), "rândurile foilor");
    }
    // Read back while the library writes it, entry after entry: its own temporary files are never
    // checked, a full disk there leaves parts cut short in a zip that is otherwise sound.
    const fs::path own = fs::path("/proc/self/fd") / num::integer(temp_->fd());
    std::error_code own_ec;
    book_check::Check whole(fs::exists(own, own_ec) ? own : temp_->path());
    const std::vector<std::uint64_t> filters = ExactNumbers::detach(wb);
    const lxw_error err = workbook_close(wb);
    const int saved_errno = errno;
    wb = nullptr;
    ExactNumbers::end(filters);
    if (err == LXW_ERROR_CREATING_TMPFILE) {
        temp_.reset();
        throw work_error(std::error_code(saved_errno ? saved_errno : EIO, std::generic_category()), "workbook_close");
    }
    // The workbook's own file that cannot be made or written (a full disk among them) is the target's failure.
    const bool file_error = err == LXW_ERROR_CREATING_XLSX_FILE ||
                            ((err == LXW_ERROR_ZIP_FILE_OPERATION || err == LXW_ERROR_ZIP_FILE_ADD ||
                              err == LXW_ERROR_ZIP_CLOSE) && saved_errno != 0);
    if (file_error) {
        temp_.reset();
        throw _target_error(path, std::error_code(saved_errno ? saved_errno : EIO, std::generic_category()));
    }
    if (err != LXW_NO_ERROR) {
        temp_.reset();
        check(err, "workbook_close");
    }
    if (const auto bad = whole.finish()) {
        temp_.reset();
        throw work_error({}, "registrul citit înapoi: " + *bad);
    }
    // On disk before it replaces the target, and still the file this book created.
    try {
        temp_->commit();
    } catch (const fs::filesystem_error& e) {
        temp_.reset();
        throw _target_error(path, e.code());
    }
    temp_.reset();
}

// ---------------------------------------------------------------- cells

void _number(lxw_worksheet* ws, std::int64_t r, int c, double v, lxw_format* fmt) {
    const lxw_row_t row = row_of(r);
    const auto col = static_cast<lxw_col_t>(c);
    if (std::isnan(v)) {
        check(worksheet_write_formula_str(ws, row, col, "#NUM!", fmt, "#NUM!"), "worksheet_write_formula_str");
    } else if (std::isinf(v)) {
        check(worksheet_write_formula_str(ws, row, col, v > 0 ? "1/0" : "-1/0", fmt, "#DIV/0!"),
              "worksheet_write_formula_str");
    } else {
        ExactNumbers::note(ws, row, col, v);
        check(worksheet_write_number(ws, row, col, v, fmt), "worksheet_write_number");
    }
}

void _string(lxw_worksheet* ws, std::int64_t r, int c, std::string_view v, lxw_format* fmt) {
    // A sheet is XML in UTF-8: bytes that are not (a file's name) would make it unreadable.
    const std::string cut(text::cut(text::valid_utf8(v), MAX_TEXT));
    check(worksheet_write_string(ws, row_of(r), static_cast<lxw_col_t>(c), cut.c_str(), fmt), "worksheet_write_string");
}

namespace {

void write_datetime(lxw_worksheet* ws, std::int64_t r, int c, const Value& v, lxw_format* fmt) {
    lxw_datetime dt{};
    Date day;
    std::int64_t micros_of_day = 0;
    if (v.type() == ValueType::Date) {
        day = v.as_date();
    } else {
        const std::int64_t micros = v.as_timestamp().micros;
        constexpr std::int64_t PER_DAY = 86400LL * 1000000LL;
        std::int64_t days = micros / PER_DAY;
        micros_of_day = micros % PER_DAY;
        if (micros_of_day < 0) {
            micros_of_day += PER_DAY;
            --days;
        }
        day = Date{static_cast<std::int32_t>(days)};
    }
    int y = 0;
    unsigned m = 0, d = 0;
    day.ymd(y, m, d);
    if (y < 1900 || y > 9999) {  // Excel has no such day: show what the file holds
        _string(ws, r, c, v.to_string(), fmt);
        return;
    }
    dt.year = y;
    dt.month = static_cast<int>(m);
    dt.day = static_cast<int>(d);
    dt.hour = static_cast<int>(micros_of_day / 3600000000LL);
    dt.min = static_cast<int>(micros_of_day / 60000000LL % 60);
    dt.sec = static_cast<double>(micros_of_day % 60000000LL) / 1e6;
    check(worksheet_write_datetime(ws, row_of(r), static_cast<lxw_col_t>(c), &dt, fmt), "worksheet_write_datetime");
}

}  // namespace

void _cell(lxw_worksheet* ws, std::int64_t r, int c, const Value& v, _Book& book, bool shade) {
    switch (v.type()) {
        case ValueType::Null:
            if (shade) {
                check(worksheet_write_blank(ws, row_of(r), static_cast<lxw_col_t>(c), book.cell(CellKind::Text, true)),
                      "worksheet_write_blank");
                ++book.cells;
            }
            return;
        case ValueType::Bool:
            check(worksheet_write_boolean(ws, row_of(r), static_cast<lxw_col_t>(c), v.as_bool() ? 1 : 0,
                                          book.cell(CellKind::Text, shade)),
                  "worksheet_write_boolean");
            break;
        case ValueType::Double: {
            const double d = v.as_double();
            if (!std::isfinite(d)) return;
            _number(ws, r, c, d, book.cell(CellKind::Money, shade));
            break;
        }
        case ValueType::Decimal:
            _number(ws, r, c, v.as_decimal().to_double(), book.cell(CellKind::Money, shade));
            break;
        case ValueType::Int:
            _number(ws, r, c, static_cast<double>(v.as_int()), book.cell(CellKind::Int, shade));
            break;
        case ValueType::Timestamp:
        case ValueType::Date:
            write_datetime(ws, r, c, v, book.cell(CellKind::Date, shade));
            break;
        case ValueType::Text: {
            const std::string& t = v.as_text();
            if (t.size() <= MAX_TEXT)  // no more characters than bytes: nothing to cut, no copy
                check(worksheet_write_string(ws, row_of(r), static_cast<lxw_col_t>(c), t.c_str(),
                                             book.cell(CellKind::Text, shade)),
                      "worksheet_write_string");
            else
                _string(ws, r, c, t, book.cell(CellKind::Text, shade));
            break;
        }
    }
    ++book.cells;
}

int _width(const std::vector<const Value*>& values, std::string_view head) {
    std::size_t longest = text::length(head) + 2;
    for (const Value* v : values) {
        if (!v || v->is_null()) continue;
        std::size_t n = 0;
        switch (v->type()) {
            case ValueType::Double:
            case ValueType::Decimal: {
                std::string t;
                if (v->type() == ValueType::Decimal) {
                    t = v->as_decimal().rescaled(2).to_string();
                } else if (std::isfinite(v->as_double())) {
                    t = num::fixed(v->as_double(), 2);
                } else {
                    t = v->to_string();
                }
                n = num::group_thousands(t, ',').size();
                break;
            }
            case ValueType::Date:
            case ValueType::Timestamp:
                n = 10;
                break;
            default:
                n = text::length(v->to_string());
        }
        longest = std::max(longest, n);
    }
    return static_cast<int>(std::clamp<std::size_t>(longest + 2, 9, 48));
}

std::string internal_link(std::string_view sheet) {
    std::string out = "internal:'";
    for (char ch : sheet) {
        out += ch;
        if (ch == '\'') out += '\'';
    }
    return out + "'!A1";
}

std::string _now_text() {
    const std::time_t t = std::time(nullptr);
    const std::tm tm = core::platform::local_time(t);
    const Date d = Date::from_ymd(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                  static_cast<unsigned>(tm.tm_mday));
    return dmy(d) + " " + pad2(static_cast<unsigned>(tm.tm_hour)) + ":" + pad2(static_cast<unsigned>(tm.tm_min));
}

// ---------------------------------------------------------------- query sheets

namespace {

std::string empty_count_sql(const std::string& query, const std::vector<std::string>& cols) {
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (i) sql += ", ";
        sql += "COUNT(NULLIF(TRIM(CAST(" + db::quote_ident(cols[i]) + " AS VARCHAR)), ''))";
    }
    return sql + " FROM (" + query + ")";
}

std::set<std::string, std::less<>> empty_from(const Frame& f, const std::vector<std::string>& cols) {
    std::set<std::string, std::less<>> out;
    if (f.rows.empty()) return out;
    for (std::size_t i = 0; i < cols.size() && i < f.rows[0].size(); ++i)
        if (f.rows[0][i].is_number() && f.rows[0][i].as_double() == 0) out.insert(cols[i]);
    return out;
}

// The empty-column count on a connection of its own, in a thread of its own, while the rows are
// written: the count is a whole second pass over the query. Dropped early, it interrupts the query.
class EmptyCount {
public:
    EmptyCount(Project& project, const std::string& query, std::vector<std::string> cols)
        : cols_(std::move(cols)), con_(project.con.cursor()) {
        if (cols_.empty()) return;
        thread_ = core::threads::start("coloane goale", [this, sql = empty_count_sql(query, cols_)] {
            try {
                result_ = con_.query(sql);
            } catch (const std::exception&) {
                failed_ = true;  // nothing is hidden
            }
        });
    }
    EmptyCount(const EmptyCount&) = delete;
    EmptyCount& operator=(const EmptyCount&) = delete;
    ~EmptyCount() {
        if (thread_.joinable()) {
            con_.interrupt();
            thread_.join();
        }
    }
    std::set<std::string, std::less<>> get() {
        if (thread_.joinable()) thread_.join();
        if (cols_.empty() || failed_) return {};
        return empty_from(result_, cols_);
    }

private:
    std::vector<std::string> cols_;
    db::Connection con_;
    Frame result_;
    bool failed_ = false;
    std::thread thread_;
};

// Where the rows of a query sheet come from: parts of exactly the part size (the last may be
// shorter). next() runs on the prefetch thread; cancel() may be called from any thread.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual const std::vector<std::string>& columns() const = 0;
    // The next part into `out`; false when no row was left.
    virtual bool next(Frame& out) = 0;
    virtual void cancel() {}
};

// One streaming result.
class StreamSource : public RowSource {
public:
    explicit StreamSource(db::StreamingResult result) : result_(std::move(result)) {}
    const std::vector<std::string>& columns() const override { return result_.columns(); }
    bool next(Frame& out) override { return result_.next(out); }

private:
    db::StreamingResult result_;
};

// A paged query, one page after the other on one cursor, its rows handed on in parts of the part
// size across the pages' bounds.
class PagedSource : public RowSource {
public:
    PagedSource(db::Connection& cursor, const PagedQuery& query, std::size_t part)
        : cursor_(cursor), query_(query), part_(std::max<std::size_t>(part, 1)) {
        if (query_.page < 1) query_.page = 1;
        open(query_.first);  // runs even for an empty range: the columns come from it
    }
    const std::vector<std::string>& columns() const override { return columns_; }
    bool next(Frame& out) override {
        out.columns = columns_;
        out.types = types_;
        out.rows.clear();
        while (out.rows.size() < part_) {
            if (carry_pos_ == carry_.rows.size()) {
                if (page_->next(carry_)) {
                    carry_pos_ = 0;
                    continue;
                }
                carry_.rows.clear();
                carry_pos_ = 0;
                if (done_ || cancelled_) break;
                open(next_first_);
                continue;
            }
            const std::size_t take = std::min(part_ - out.rows.size(), carry_.rows.size() - carry_pos_);
            for (std::size_t i = 0; i < take; ++i) out.rows.push_back(std::move(carry_.rows[carry_pos_ + i]));
            carry_pos_ += take;
        }
        return !out.rows.empty();
    }
    void cancel() override { cancelled_ = true; }

private:
    // Runs the page that starts at `a`.
    void open(std::int64_t a) {
        const std::int64_t last = query_.last;
        const std::int64_t b = last < a || last - a < query_.page - 1 ? last : a + (query_.page - 1);
        done_ = b >= last;
        next_first_ = done_ ? last : b + 1;
        page_.reset();  // one result at a time on the cursor
        page_.emplace(cursor_.stream(query_.sql, {Value(a), Value(b)}, part_));
        if (columns_.empty()) {
            columns_ = page_->columns();
            types_ = page_->types();
        }
    }

    db::Connection& cursor_;
    PagedQuery query_;
    std::size_t part_;
    std::optional<db::StreamingResult> page_;
    std::vector<std::string> columns_;
    std::vector<ValueType> types_;
    Frame carry_;  // rows of the page read but not yet handed on
    std::size_t carry_pos_ = 0;
    std::int64_t next_first_ = 0;
    bool done_ = false;
    std::atomic<bool> cancelled_{false};
};

// Fetches the next part on a thread of its own while the current one is written.
class Prefetch {
public:
    Prefetch(db::Connection& cursor, RowSource& source) : cursor_(cursor), source_(source) {
        thread_ = core::threads::start("citire în avans", [this] {
            for (;;) {
                Frame batch;
                bool more = false;
                std::exception_ptr error;
                try {
                    more = source_.next(batch);
                } catch (...) {
                    error = std::current_exception();
                }
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return !ready_ || stop_; });
                if (stop_) return;
                ready_ = true;
                more_ = more && !error;
                error_ = error;
                batch_ = std::move(batch);
                cv_.notify_all();
                if (!more_) return;
            }
        });
    }
    Prefetch(const Prefetch&) = delete;
    Prefetch& operator=(const Prefetch&) = delete;
    ~Prefetch() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        source_.cancel();
        cursor_.interrupt();
        thread_.join();
    }
    // The next batch into `out`; false when none is left. A fetch's error is raised here.
    bool next(Frame& out) {
        std::unique_lock lock(m_);
        if (finished_) return false;
        cv_.wait(lock, [&] { return ready_; });
        ready_ = false;
        if (error_) std::rethrow_exception(error_);
        finished_ = !more_;
        out = std::move(batch_);
        cv_.notify_all();
        return more_;
    }

private:
    db::Connection& cursor_;
    RowSource& source_;
    std::mutex m_;
    std::condition_variable cv_;
    Frame batch_;
    bool ready_ = false, more_ = false, stop_ = false, finished_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

// The blanks TRIM removes: the Unicode space separators (category Zs).
bool trimmed_blank(char32_t cp) noexcept {
    return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::set<std::string, std::less<>> empty_columns(Project& project, const std::string& query,
                                                 const std::vector<std::string>& cols) {
    if (cols.empty()) return {};
    try {
        return empty_from(project.sql(empty_count_sql(query, cols)), cols);
    } catch (const db::DbError&) {
        return {};
    }
}

bool _counts(const Value& v) noexcept {
    if (v.is_null()) return false;
    if (v.type() != ValueType::Text) return true;  // the text of a number, date or flag is never blank
    const std::string& t = v.as_text();
    for (std::size_t i = 0; i < t.size();) {
        if (static_cast<unsigned char>(t[i]) < 0x80 && t[i] != ' ') return true;
        if (!trimmed_blank(text::next_code_point(t, i))) return true;
    }
    return false;
}

std::set<std::string, std::less<>> repeated_columns(std::string_view table, const std::vector<std::string>& cols) {
    std::set<std::string, std::less<>> out;
    const auto it = LINE_START.find(table);
    if (it == LINE_START.end()) return out;
    const auto first = std::find(cols.begin(), cols.end(), it->second);
    if (first == cols.end()) return out;
    out.insert(cols.begin(), first);
    return out;
}

namespace {

std::size_t part_rows(const QueryOptions& options) { return std::clamp<std::size_t>(options.batch, 1, FETCH_ROWS); }

// Writes the rows of `source` (read on `cursor`) into sheets. Empty columns are counted by a second
// pass of `count_query` when one is given, else from the rows as they are written.
std::vector<std::string> write_rows(_Book& book, Project& project, std::string_view base_name, db::Connection& cursor,
                                    RowSource& source, const std::string* count_query, const QueryOptions& options) {
    const std::vector<std::string>& columns = source.columns();
    std::vector<std::size_t> kept;
    std::vector<std::string> kept_names, headers;
    std::size_t line_col = std::string::npos;  // line 0 (a whole-file total) is left blank
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].starts_with("_") && columns[i] != "_line") continue;
        if (columns[i] == "_line") line_col = kept.size();
        kept.push_back(i);
        kept_names.push_back(columns[i]);
        headers.push_back(columns[i] == "_line" ? std::string(LINE_HEADER) : columns[i]);
    }
    const std::size_t ncols = kept.size();
    std::vector<bool> shaded(ncols, false);
    for (std::size_t j = 0; j < ncols; ++j) shaded[j] = options.shade.count(kept_names[j]) > 0;
    // The hidden flags are known only when the count ends: the columns are set once more then
    // (the library writes column settings when the workbook is closed).
    std::optional<EmptyCount> empty;
    if (options.hide_empty && count_query) empty.emplace(project, *count_query, kept_names);
    // Shown columns with a value so far, when they are counted here.
    const bool count_here = options.hide_empty && !count_query;
    std::vector<bool> seen(count_here ? ncols : 0, false);
    std::size_t unseen = seen.size();

    std::vector<int> widths;
    std::vector<std::string> sheets;
    std::vector<lxw_worksheet*> sheet_handles;
    lxw_worksheet* ws = nullptr;
    std::int64_t next_row = 0;
    std::int64_t count = 0;

    auto set_column = [&](lxw_worksheet* sheet, std::size_t c, double width, bool hidden) {
        lxw_row_col_options o{};
        o.hidden = hidden ? 1 : 0;
        check(worksheet_set_column_opt(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width, nullptr, &o),
              "worksheet_set_column_opt");
    };
    auto width_of = [&](std::size_t c) {
        return !widths.empty() ? static_cast<double>(widths[c])
                               : static_cast<double>(std::clamp<std::size_t>(text::length(headers[c]) + 4, 10, 40));
    };
    auto new_sheet = [&]() {
        const std::string label = sheets.empty()
                                      ? std::string(base_name)
                                      : std::string(text::cut(base_name, 24)) + " (" +
                                            num::integer(static_cast<std::int64_t>(sheets.size()) + 1) + ")";
        const std::string name = book.sheet_name(label);
        sheets.push_back(name);
        ws = book.add_worksheet(name);
        sheet_handles.push_back(ws);
        for (std::size_t c = 0; c < ncols; ++c) {
            _string(ws, 0, static_cast<int>(c), headers[c], book.f_head);
            set_column(ws, c, width_of(c), false);
        }
        check(worksheet_set_row(ws, 0, 30, nullptr), "worksheet_set_row");
        worksheet_freeze_panes(ws, 1, !headers.empty() && headers[0] == LINE_HEADER ? 1 : 0);
        check(worksheet_autofilter(ws, 0, 0, 0, static_cast<lxw_col_t>(ncols > 0 ? ncols - 1 : 0)),
              "worksheet_autofilter");
        next_row = 1;
    };

    // Progress once per batch, after its rows are written, and once for the last short batch.
    const auto batch = static_cast<std::int64_t>(std::max<std::size_t>(options.batch, 1));
    auto report = [&] {
        if (options.progress)
            options.progress(std::string(base_name) + ": " + num::group_thousands(num::integer(count), '.') +
                             " rânduri");
    };

    new_sheet();
    {
        Prefetch fetch(cursor, source);
        Frame part;
        while (fetch.next(part)) {
            if (widths.empty()) {
                const std::size_t sample = std::min(part.rows.size(), WIDTH_SAMPLE);
                std::vector<const Value*> values(sample);
                for (std::size_t j = 0; j < ncols; ++j) {
                    for (std::size_t i = 0; i < sample; ++i) values[i] = &part.rows[i][kept[j]];
                    widths.push_back(_width(values, headers[j]));
                    set_column(ws, j, widths.back(), false);
                }
            }
            for (const auto& row : part.rows) {
                if (next_row > options.max_rows) new_sheet();
                for (std::size_t j = 0; j < ncols; ++j) {
                    const Value& v = row[kept[j]];
                    const bool no_line = j == line_col && v.type() == ValueType::Int && v.as_int() == 0;
                    _cell(ws, next_row, static_cast<int>(j), no_line ? Value() : v, book, shaded[j]);
                }
                if (unseen)
                    for (std::size_t j = 0; j < ncols; ++j)
                        if (!seen[j] && _counts(row[kept[j]])) {
                            seen[j] = true;
                            --unseen;
                        }
                ++next_row;
                ++count;
                if (count % batch == 0) report();
            }
        }
        if (count % batch != 0) report();
    }
    if (empty) {
        const auto hidden = empty->get();
        for (std::size_t j = 0; j < ncols; ++j)
            if (hidden.count(kept_names[j]))
                for (lxw_worksheet* sheet : sheet_handles) set_column(sheet, j, width_of(j), true);
    }
    if (count_here)
        for (std::size_t j = 0; j < ncols; ++j)
            if (!seen[j])
                for (lxw_worksheet* sheet : sheet_handles) set_column(sheet, j, width_of(j), true);
    return sheets;
}

}  // namespace

std::vector<std::string> write_query(_Book& book, Project& project, std::string_view base_name,
                                     const std::string& query, const QueryOptions& options) {
    db::Connection cursor = project.con.cursor();
    StreamSource source(cursor.stream(query, {}, part_rows(options)));
    return write_rows(book, project, base_name, cursor, source, &query, options);
}

std::vector<std::string> write_query(_Book& book, Project& project, std::string_view base_name,
                                     const PagedQuery& query, const QueryOptions& options) {
    db::Connection cursor = project.con.cursor();
    PagedSource source(cursor, query, part_rows(options));
    return write_rows(book, project, base_name, cursor, source, nullptr, options);
}

// ---------------------------------------------------------------- report

fs::path export_report(Project& project, const std::vector<engine::Result>& results, const fs::path& path,
                       const ReportOptions& options) {
    core::outputs::refuse(path, project.meta().files, project.db_path);
    _Book book(path);
    const auto reviews = engine::reviews(project);
    const core::store::Header header = project.header();
    auto head_text = [&](std::string_view column) -> std::string {
        const Value* v = core::store::header_value(header, column);
        if (!v || v->is_null()) return "";
        if (v->type() == ValueType::Date) return dmy(v->as_date());
        return v->to_string();
    };

    lxw_worksheet* sum = book.add_worksheet(book.sheet_name("Sumar"));
    worksheet_gridlines(sum, LXW_HIDE_ALL_GRIDLINES);
    static constexpr double WIDTHS[12] = {12, 55, 26, 14, 14, 12, 18, 30, 70, 16, 30, 12};
    static constexpr const char* HEADINGS[12] = {"Test",         "Descriere",        "Secțiunea", "Severitate",
                                                 "Rezultat",     "Nr. probleme",     "Valoare afectată",
                                                 "Sursa",        "Explicație",       "Revizuire",
                                                 "Comentariu",   "Detalii"};
    for (int c = 0; c < 12; ++c) check(worksheet_set_column(sum, c, c, WIDTHS[c], nullptr), "worksheet_set_column");

    // The analysis sheet stands second: the library cannot reorder sheets, so it is added now and
    // written last, as the detail sheets are.
    lxw_worksheet* analysis_ws = nullptr;
    std::string analysis_name;
    if (options.d300) analysis_ws = _add_analysis_sheet(book, analysis_name);

    _string(sum, 0, 0, "Raport de verificare SAF-T · SAF-T Lumeris (Velmora)", book.f_title);
    std::string files;
    for (const auto& f : project.meta().files) {
        if (!files.empty()) files += ", ";
        files += fs::path(f).filename().string();
    }
    const std::pair<const char*, std::string> ident[6] = {
        {"Companie", head_text("Name")},
        {"CUI", head_text("RegistrationNumber")},
        {"Perioadă", head_text("SelectionStartDate") + " – " + head_text("SelectionEndDate")},
        {"Fișiere", files},
        {"Scor de conformitate", num::integer(engine::score(results)) + " / 100"},
        {"Generat la", _now_text()},
    };
    for (int i = 0; i < 6; ++i) {
        _string(sum, 2 + i, 0, ident[i].first, book.f_bold);
        _string(sum, 2 + i, 1, ident[i].second, nullptr);
    }
    check(worksheet_set_row(sum, 9, 30, nullptr), "worksheet_set_row");
    for (int c = 0; c < 12; ++c) _string(sum, 9, c, HEADINGS[c], book.f_thead);
    worksheet_freeze_panes(sum, 10, 0);

    std::map<std::string, std::string> detail;
    if (options.include_rows) {
        for (const auto& res : results) {
            if (!res.failed()) continue;
            if (options.progress) options.progress("Export " + res.rule.id);
            QueryOptions q;
            q.progress = options.progress;
            q.max_rows = options.max_rows;
            const auto sheets = write_query(book, project, res.rule.id + " " + res.rule.title,
                                            "SELECT * FROM " + db::quote_ident(engine::table_name(res.rule.id)), q);
            detail[res.rule.id] = sheets.front();
        }
    }

    for (std::size_t k = 0; k < results.size(); ++k) {
        const auto& res = results[k];
        const std::int64_t r = 10 + static_cast<std::int64_t>(k);
        const std::string_view sev = engine::to_string(res.rule.severity);
        _string(sum, r, 0, res.rule.id, nullptr);
        _string(sum, r, 1, res.rule.title, nullptr);
        _string(sum, r, 2, res.rule.section_label(), nullptr);
        const auto sev_fmt = SEV_FMT.find(sev);
        _string(sum, r, 3, engine::label(res.rule.severity),
                sev_fmt == SEV_FMT.end() ? nullptr : book.format(sev_fmt->second));
        const auto status = STATUS_LABEL.find(res.status);
        _string(sum, r, 4, status == STATUS_LABEL.end() ? std::string_view(res.status) : status->second,
                res.failed() ? book.f_err : res.status == engine::STATUS_OK ? book.f_ok : nullptr);
        _number(sum, r, 5, static_cast<double>(res.count), nullptr);
        if (res.amount) _number(sum, r, 6, *res.amount, book.f_money);
        _string(sum, r, 7, res.rule.source, nullptr);
        _string(sum, r, 8, res.note.empty() ? res.rule.explanation : res.rule.explanation + " " + res.note, nullptr);
        if (const auto rv = reviews.find(res.rule.id); rv != reviews.end()) {
            _string(sum, r, 9, rv->second.first, nullptr);
            _string(sum, r, 10, rv->second.second, nullptr);
        }
        if (const auto d = detail.find(res.rule.id); d != detail.end()) {
            const std::string url = internal_link(d->second);
            check(worksheet_write_url_opt(sum, row_of(r), 11, url.c_str(), nullptr, "Deschide", nullptr),
                  "worksheet_write_url_opt");
        }
    }

    if (analysis_ws) _write_blocks(book, analysis_ws, analysis::blocks(project));
    book.close();
    if (options.cells) *options.cells = book.cells;
    return path;
}

// ---------------------------------------------------------------- data export

fs::path export_tables(Project& project, const fs::path& path, const TablesOptions& options) {
    core::outputs::refuse(path, project.meta().files, project.db_path);
    _Book book(path);
    const bool filtered = options.tables && !options.tables->empty();
    const bool with_analysis = options.analysis ? *options.analysis : !filtered;
    if (with_analysis) {
        if (options.progress) options.progress("Foaia Analiză");
        write_analysis(book, project);
    }
    for (const S::Table* t : S::ALL_TABLES) {
        if (filtered && std::find(options.tables->begin(), options.tables->end(), t->name) == options.tables->end())
            continue;
        if (project.count(t->name) == 0) continue;
        if (!filtered && std::find(S::HIDDEN_TABLES.begin(), S::HIDDEN_TABLES.end(), t->name) != S::HIDDEN_TABLES.end())
            continue;
        std::vector<std::string> cols;
        for (const auto& c : t->cols) cols.push_back(c.name);
        QueryOptions q;
        q.progress = options.progress;
        q.max_rows = options.max_rows;
        q.shade = repeated_columns(t->name, cols);
        q.batch = options.batch;
        // Read in _row ranges: one ORDER BY over a whole table holds the whole table (and its
        // joined VAT blocks) in the database's memory before the first row comes out.
        const Frame range = project.sql("SELECT MIN(_row), MAX(_row), COUNT(*) FROM " + db::quote_ident(t->name));
        PagedQuery pq;
        pq.sql = S::line_range_sql(t->name, false);
        const auto& r = range.rows.at(0);
        if (!r[0].is_null()) {
            pq.first = r[0].as_int();
            pq.last = r[1].as_int();
            // Row ids are 1..n; were they sparse, a page still holds about one batch of lines.
            const std::int64_t n = std::max<std::int64_t>(r[2].as_int(), 1);
            const std::int64_t spread = std::max<std::int64_t>(1, (pq.last - pq.first) / n + 1);
            pq.page = static_cast<std::int64_t>(std::max<std::size_t>(options.batch, 1)) * spread;
        }
        write_query(book, project, t->short_name(), pq, q);
    }
    book.close();
    if (options.cells) *options.cells = book.cells;
    return path;
}

// ---------------------------------------------------------------- analysis sheet

bool _is_list_col(std::string_view col) {
    return col.starts_with("Coduri") || col.starts_with("Conturi") || col.ends_with("-uri");
}

void _analysis_cell(lxw_worksheet* ws, std::int64_t r, int c, const Value& v, std::string_view col, _Book& book,
                    bool first, bool total) {
    const auto type = v.type();
    if (type == ValueType::Null || (type == ValueType::Double && !std::isfinite(v.as_double()))) {
        check(worksheet_write_blank(ws, row_of(r), static_cast<lxw_col_t>(c), total ? book.a_total_text : book.a_text),
              "worksheet_write_blank");
        return;
    }
    if (type == ValueType::Int || type == ValueType::Double || type == ValueType::Decimal) {
        const double d = v.as_double();
        lxw_format* fmt = book.a_money;
        if (total) fmt = book.a_total_money;
        else if (col.starts_with("Diferență") && std::fabs(d) > 1) fmt = book.a_bad;
        else if (type == ValueType::Int || col.starts_with("Nr.") || col.starts_with("Linii") ||
                 col.starts_with("Număr"))
            fmt = book.a_int;
        _number(ws, r, c, d, fmt);
        return;
    }
    const std::string t = type == ValueType::Bool ? std::string(v.as_bool() ? "Da" : "Nu") : v.to_string();
    lxw_format* fmt = total ? book.a_total_text : first ? book.a_label : _is_list_col(col) ? book.a_list : book.a_text;
    _string(ws, r, c, t, fmt);
}

lxw_worksheet* _add_analysis_sheet(_Book& book, std::string& name) {
    name = book.sheet_name("Analiză");
    lxw_worksheet* ws = book.add_worksheet(name);
    worksheet_set_tab_color(ws, color(BRAND));
    for (std::size_t c = 0; c < ANALYSIS_WIDTHS.size(); ++c)
        check(worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), ANALYSIS_WIDTHS[c], nullptr),
              "worksheet_set_column");
    worksheet_gridlines(ws, LXW_HIDE_ALL_GRIDLINES);
    return ws;
}

void _write_blocks(_Book& book, lxw_worksheet* ws, const std::vector<analysis::Block>& blocks) {
    const auto last = static_cast<lxw_col_t>(ANALYSIS_WIDTHS.size() - 1);
    _string(ws, 0, 0, "Analiza fișierului SAF-T · SAF-T Lumeris (Velmora)", book.f_title);
    _string(ws, 1, 0, "Generat la " + _now_text(), nullptr);
    std::int64_t r = 3;
    for (const auto& b : blocks) {
        if (b.level == 1) {
            ++r;
            check(worksheet_set_row(ws, row_of(r), 20, nullptr), "worksheet_set_row");
            const std::string title(text::cut(b.title, MAX_TEXT));
            check(worksheet_merge_range(ws, row_of(r), 0, row_of(r), last, title.c_str(), book.f_chapter),
                  "worksheet_merge_range");
        } else {
            _string(ws, r, 0, b.title, book.f_sub);
        }
        ++r;
        if (!b.note.empty()) {
            const std::size_t chars = text::length(b.note);
            const std::size_t lines = std::max<std::size_t>(1, (chars + 149) / 150);
            check(worksheet_set_row(ws, row_of(r), 13.0 * static_cast<double>(lines) + 4, nullptr), "worksheet_set_row");
            const std::string note(text::cut(b.note, MAX_TEXT));
            check(worksheet_merge_range(ws, row_of(r), 0, row_of(r), last, note.c_str(), book.f_note),
                  "worksheet_merge_range");
            ++r;
        }
        if (b.df.columns.empty() || b.df.rows.empty()) {
            _string(ws, r, 0, NO_DATA, book.a_text);
            r += 2;
            continue;
        }
        check(worksheet_set_row(ws, row_of(r), 30, nullptr), "worksheet_set_row");
        for (std::size_t j = 0; j < b.df.columns.size(); ++j)
            _string(ws, r, static_cast<int>(j), b.df.columns[j], book.f_thead);
        ++r;
        for (std::size_t i = 0; i < b.df.rows.size(); ++i) {
            const bool total = b.total_row && i + 1 == b.df.rows.size();
            const auto& row = b.df.rows[i];
            for (std::size_t j = 0; j < row.size() && j < b.df.columns.size(); ++j)
                _analysis_cell(ws, r, static_cast<int>(j), row[j], b.df.columns[j], book, j == 0, total);
            ++r;
        }
        ++r;
    }
}

std::string write_analysis(_Book& book, Project& project) {
    std::string name;
    lxw_worksheet* ws = _add_analysis_sheet(book, name);
    _write_blocks(book, ws, analysis::blocks(project));
    return name;
}

}  // namespace velmora_saft::exports::excel
