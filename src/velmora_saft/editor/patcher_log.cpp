// The change log beside each corrected copy: UTF-8 with a byte-order mark (spreadsheet programs
// then read the diacritics right), ";" between fields, CRLF after every record. Values that a
// spreadsheet would run as formulas are written as text.
#include <ctime>

#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/text.h"
#include "velmora_saft/editor/patcher.h"

namespace velmora_saft::editor::patcher {

namespace {

// A plain number, sign and one decimal mark allowed ("-5.00", "+12,5").
bool plain_number(std::string_view v) {
    std::size_t i = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
    bool digits = false, mark = false, after = true;
    for (; i < v.size(); ++i) {
        if (v[i] >= '0' && v[i] <= '9') {
            digits = true;
            after = true;
        } else if ((v[i] == '.' || v[i] == ',') && digits && !mark) {
            mark = true;
            after = false;
        } else {
            return false;
        }
    }
    return digits && after;
}

void field(std::string& out, std::string_view given) {
    // The log is UTF-8: a file name's bytes that are not become U+FFFD.
    const std::string text = core::text::valid_utf8(given);
    const std::string_view raw = text;
    // A spreadsheet runs a cell that starts with one of these as a formula: such a value from the
    // file is written behind an apostrophe, so it shows as the text it is.
    std::string guarded;
    std::string_view v = raw;
    if (!raw.empty() && std::string_view("=+-@\t\r").find(raw[0]) != std::string_view::npos && !plain_number(raw)) {
        guarded = "'" + std::string(raw);
        v = guarded;
    }
    if (v.find_first_of(";\"\r\n") == std::string_view::npos) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void record(std::string& out, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) out += ';';
        first = false;
        field(out, f);
    }
    out += "\r\n";
}

std::string two(int v) {
    std::string s = core::num::integer(v);
    return s.size() < 2 ? "0" + s : s;
}

std::string now_stamp() {
    const std::time_t t = std::time(nullptr);
    const std::tm tm = core::platform::local_time(t);
    return core::num::integer(tm.tm_year + 1900) + "-" + two(tm.tm_mon + 1) + "-" + two(tm.tm_mday) + " " +
           two(tm.tm_hour) + ":" + two(tm.tm_min);
}

}  // namespace

fs::path log_path(const fs::path& dst) {
    return dst.parent_path() / (dst.stem().string() + "_jurnal_corecturi.csv");
}

std::string _log_bytes(const std::vector<Edit>& applied, const fs::path& src, std::string_view stamp) {
    std::string out = "\xEF\xBB\xBF";
    record(out, {"Data", "Fișier original", "Secțiune", "Linia în XML", "Câmp", "Valoare veche", "Valoare nouă",
                 "Sursa", "Observații"});
    const std::string name = src.filename().string();
    for (const Edit& e : applied) {
        // A note's field names the note's start tag, as the corrections list does.
        const std::int64_t at = model::named_line(e);
        const std::string line = at ? core::num::integer(at) : std::string();
        record(out, {stamp, name, e.table, line, e.column, e.old ? std::string_view(*e.old) : "(lipsea — adăugat)",
                     e.new_, e.source, e.note});
    }
    return out;
}

std::unique_ptr<TempFile> _write_log_tmp(const fs::path& dst, const std::vector<Edit>& applied, const fs::path& src) {
    auto tmp = std::make_unique<TempFile>(log_path(dst));
    _write_all(tmp->fd(), _log_bytes(applied, src, now_stamp()));
    tmp->sync();
    return tmp;
}

fs::path write_log(const fs::path& dst, const std::vector<Edit>& applied, const fs::path& src) {
    _write_log_tmp(dst, applied, src)->commit();
    return log_path(dst);
}

}  // namespace velmora_saft::editor::patcher
