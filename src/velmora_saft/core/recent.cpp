#include "velmora_saft/core/recent.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <ctime>
#include <fstream>
#include <iterator>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "velmora_saft/core/json.h"
#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/platform.h"
#include "velmora_saft/core/store.h"
#include "velmora_saft/core/temp_file.h"
#include "velmora_saft/core/text.h"

#ifdef _WIN32
#include <process.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace velmora_saft::core::recent {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

void two_digits(std::string& out, int v) {
    out += static_cast<char>('0' + (v / 10) % 10);
    out += static_cast<char>('0' + v % 10);
}

// The local date and time of `t` to the minute, "2025-03-14 09:05".
std::string minute_text(std::time_t t) {
    const std::tm tm = platform::local_time(t);
    std::string out = num::integer(tm.tm_year + 1900);
    out += '-';
    two_digits(out, tm.tm_mon + 1);
    out += '-';
    two_digits(out, tm.tm_mday);
    out += ' ';
    two_digits(out, tm.tm_hour);
    out += ':';
    two_digits(out, tm.tm_min);
    return out;
}

long process_id() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<long>(::getpid());
#endif
}

bool process_alive(long pid) {
#ifdef _WIN32
    // OpenProcess(SYNCHRONIZE) and WaitForSingleObject(0) == WAIT_TIMEOUT.
    return true;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
#endif
}

// Members of one entry; anything unknown, missing or of the wrong type makes it unusable.
std::optional<RecentItem> from_json(const ordered_json& el) {
    if (!el.is_object() || !el.contains("db_path") || !el.contains("files")) return std::nullopt;
    RecentItem item;
    for (const auto& [key, v] : el.items()) {
        auto text = [&](std::string& field) {
            if (!v.is_string()) return false;
            field = v.get<std::string>();
            return true;
        };
        auto whole = [&](std::int64_t& field) {
            if (!v.is_number_integer()) return false;
            field = v.get<std::int64_t>();
            return true;
        };
        bool ok = false;
        if (key == "db_path") ok = text(item.db_path);
        else if (key == "company") ok = text(item.company);
        else if (key == "cui") ok = text(item.cui);
        else if (key == "period") ok = text(item.period);
        else if (key == "opened") ok = text(item.opened);
        else if (key == "errors") ok = whole(item.errors);
        else if (key == "warnings") ok = whole(item.warnings);
        else if (key == "earlier_version") {  // how the marks were kept before they had a list
            ok = v.is_boolean();
            if (ok) item.earlier = v.get<bool>();
        }
        else if (key == "score") {
            std::int64_t s = 0;
            ok = v.is_null() || whole(s);
            if (ok && !v.is_null()) item.score = s;
        } else if (key == "files" && v.is_array()) {
            ok = true;
            for (const auto& f : v) {
                if (!f.is_string()) { ok = false; break; }
                item.files.push_back(f.get<std::string>());
            }
        }
        if (!ok) return std::nullopt;
    }
    return item;
}

// A JSON string as the rest of the file is written (characters outside ASCII as themselves),
// except that a byte that is not UTF-8 (a Linux file name) is written as \udc80 … \udcff, which
// json::loads gives back as the byte.
void put_string(std::string& out, std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const char32_t cp = text::next_code_point(s, i);
            if (cp == 0xFFFD && s.substr(at, i - at) != "\xEF\xBF\xBD") {
                out += "\\udc";
                out += HEX[c >> 4];
                out += HEX[c & 0xF];
            } else {
                out.append(s.substr(at, i - at));
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += HEX[c >> 4];
                    out += HEX[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// One blank per nesting level, every member and element on its own line, "[]" when empty.
// The marks go last, as a list of the marked entries' paths: an element that is no object, which
// versions without marks skip, so they keep every entry.
std::string to_text(const std::vector<RecentItem>& items) {
    if (items.empty()) return "[]";
    std::vector<const std::string*> marked;
    for (const RecentItem& it : items)
        if (it.earlier) marked.push_back(&it.db_path);
    std::string text = "[\n";
    for (std::size_t k = 0; k < items.size(); ++k) {
        const RecentItem& it = items[k];
        // Each member but the last ends with ",\n"; the values are written in place.
        const auto member = [&](const char* key) {
            text += "  \"";
            text += key;
            text += "\": ";
        };
        const auto string_member = [&](const char* key, std::string_view value, bool last = false) {
            member(key);
            put_string(text, value);
            if (!last) text += ",\n";
        };
        const auto number_member = [&](const char* key, std::string value) {
            member(key);
            text += value + ",\n";
        };
        text += " {\n";
        string_member("db_path", it.db_path);
        member("files");
        if (it.files.empty()) {
            text += "[]";
        } else {
            text += "[\n";
            for (std::size_t f = 0; f < it.files.size(); ++f) {
                text += "   ";
                put_string(text, it.files[f]);
                text += f + 1 < it.files.size() ? ",\n" : "\n";
            }
            text += "  ]";
        }
        text += ",\n";
        string_member("company", it.company);
        string_member("cui", it.cui);
        string_member("period", it.period);
        number_member("score", it.score ? num::integer(*it.score) : std::string("null"));
        number_member("errors", num::integer(it.errors));
        number_member("warnings", num::integer(it.warnings));
        string_member("opened", it.opened, true);
        text += "\n }";
        text += k + 1 < items.size() || !marked.empty() ? ",\n" : "\n";
    }
    if (!marked.empty()) {
        text += " [\n";
        for (std::size_t m = 0; m < marked.size(); ++m) {
            text += "  ";
            put_string(text, *marked[m]);
            text += m + 1 < marked.size() ? ",\n" : "\n";
        }
        text += " ]\n";
    }
    text += "]";
#ifdef _WIN32
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    text = std::move(crlf);
#endif
    return text;
}

// Writes the whole text to the list's temporary file, made as every file written for the user is
// (exclusively, never through a link, still ours at the rename), and renames it over the target,
// so an interrupted write leaves the previous list in place.
void write_replacing(const fs::path& target, std::string_view text) {
    const fs::path tmp = _temp_path(target);
    std::unique_ptr<temp_file::TempFile> t;
    try {
        t = temp_file::TempFile::at(target, tmp);
    } catch (const fs::filesystem_error& e) {
        if (e.code() != std::errc::file_exists) throw;
        // No other live process has this id: what stands there was left by an ended process that
        // had it, or planted. Removed (a link goes, not what it names) and made anew.
        std::error_code ignored;
        if (!fs::is_directory(fs::symlink_status(tmp, ignored))) fs::remove(tmp, ignored);
        t = temp_file::TempFile::at(target, tmp);
    }
    while (!text.empty()) {
        const ssize_t n = ::write(t->fd(), text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw fs::filesystem_error("write", tmp, std::error_code(errno, std::generic_category()));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    t->commit();
}

// "<list>.<pid>.tmp" of a process that no longer runs: it was killed before its rename. Only that
// exact pattern, and never this process's own.
void remove_ended_temporaries(const fs::path& list) {
    const std::string prefix = list.filename().string() + ".";
    std::error_code ec;
    for (fs::directory_iterator it(list.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < prefix.size() + 4 || !name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        const std::string_view digits = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
        if (digits.empty() || digits.size() > 9 || digits.front() == '0' ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const long pid = std::stol(std::string(digits));
        if (pid == process_id() || process_alive(pid)) continue;
        std::error_code gone;
        if (!fs::is_directory(fs::symlink_status(it->path(), gone))) fs::remove(it->path(), gone);
    }
}

void write_items(const fs::path& data_root, const std::vector<RecentItem>& items) {
    write_replacing(_path(data_root), to_text(items));
}

using Change = std::function<bool(std::vector<RecentItem>&)>;

// The changes put off while another process held the lock, per data root, in order.
struct Waiting {
    std::mutex m;
    std::map<fs::path, std::vector<Change>> changes;
    std::function<void()> notice;
};

Waiting& waiting() {
    static Waiting* w = new Waiting;
    return *w;
}

std::vector<RecentItem> _load_repairing(const fs::path& data_root, bool& repaired);

// Load, change and write as one step for every process sharing the list: a change made between
// another's load and write would be lost. Changes put off before go first. False when the lock
// could not be had (`change` then waits with them).
bool change_locked(const fs::path& data_root, const Change* change, std::chrono::milliseconds wait) {
    Waiting& w = waiting();
    std::unique_lock guard(w.m);
    std::vector<Change>& queued = w.changes[data_root];
    fs::create_directories(data_root);
    platform::FileLock::Wait how;
    how.at_most = queued.empty() ? wait : std::chrono::milliseconds(0);
    const auto lock = platform::FileLock::try_for(_lock_path(data_root), how);
    if (!lock) {
        if (change) queued.push_back(*change);
        return false;
    }
    // Taken out first: a write that fails drops them with this change, whose error is told.
    const std::vector<Change> before = std::move(queued);
    w.changes.erase(data_root);
    remove_ended_temporaries(_path(data_root));
    bool repaired = false;
    std::vector<RecentItem> items = _load_repairing(data_root, repaired);
    bool changed = false;
    for (const Change& c : before) changed = c(items) || changed;
    if (change) changed = (*change)(items) || changed;
    if (changed || repaired) write_items(data_root, items);
    return true;
}

void change_list(const fs::path& data_root, Change change) {
    if (change_locked(data_root, &change, LOCK_WAIT)) return;
    std::function<void()> notice;
    {
        std::lock_guard guard(waiting().m);
        notice = waiting().notice;
    }
    if (notice) notice();
}

}  // namespace

std::string now_text() { return minute_text(std::time(nullptr)); }

fs::path _path(const fs::path& data_root) { return data_root / paths::from_utf8(FILE_NAME); }

fs::path _path() { return _path(paths::data_root()); }

fs::path _lock_path(const fs::path& data_root) { return data_root / paths::from_utf8(LOCK_NAME); }

fs::path _temp_path(const fs::path& file) {
    fs::path tmp = file;
    std::string suffix(".");
    suffix.append(num::integer(process_id())).append(".tmp");
    tmp += suffix;
    return tmp;
}

namespace {

// The elements of the list's text. A text that is not a JSON array (cut by its last bytes, a
// byte-order mark, a trailing comma, a quote lost) gives the elements that still parse on their
// own, and `damaged`. A text is never split across lines inside a string (the writer escapes line
// breaks), so a lost quote spoils one line, not the rest of the list.
std::vector<ordered_json> elements_of(std::string_view text, bool& damaged) {
    damaged = false;
    if (text.starts_with("\xEF\xBB\xBF")) {
        damaged = true;
        text.remove_prefix(3);
    }
    try {
        ordered_json doc = json::loads(text);
        if (doc.is_array()) return std::vector<ordered_json>(doc.begin(), doc.end());
        damaged = true;
        return {};
    } catch (const std::exception&) {
        damaged = true;
    }
    std::vector<ordered_json> out;
    int depth = 0;
    bool in_string = false, escaped = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            in_string = escaped = false;
            continue;
        }
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (depth == 1) start = i;
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) continue;
            if (--depth == 1) {
                try {
                    out.push_back(json::loads(text.substr(start, i + 1 - start)));
                } catch (const std::exception&) {
                }
            }
        }
    }
    return out;
}

// The list as the file holds it; `damaged` when its text did not read whole.
std::vector<RecentItem> read_list(const fs::path& data_root, bool& damaged, bool& present) {
    std::vector<RecentItem> out;
    damaged = present = false;
    std::vector<ordered_json> elements;
    try {
        std::ifstream in(_path(data_root), std::ios::binary);
        if (!in) return out;
        present = true;
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return out;
        elements = elements_of(text, damaged);
    } catch (const std::exception&) {
        return out;
    }
    std::set<std::string, std::less<>> marked;
    for (const auto& el : elements) {
        if (el.is_array()) {
            for (const auto& m : el)
                if (m.is_string()) marked.insert(m.get<std::string>());
            continue;
        }
        auto item = from_json(el);
        if (!item) continue;
        std::error_code ec;
        if (!fs::exists(paths::from_utf8(item->db_path), ec)) continue;  // pruned or deleted
        for (const std::string& f : item->files)
            if (!store::reachable(paths::from_utf8(f))) item->unreachable = true;
        out.push_back(std::move(*item));
    }
    for (RecentItem& it : out)
        if (marked.count(it.db_path)) it.earlier = true;
    return out;
}

std::string time_text(fs::file_time_type t) {
    const auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::system_clock::now() + (t - fs::file_time_type::clock::now()));
    return minute_text(std::chrono::system_clock::to_time_t(sys));
}

std::mutex& told_mutex() {
    static std::mutex m;
    return m;
}
std::optional<fs::path>& untold() {
    static std::optional<fs::path> p;
    return p;
}

// The analyses of the projects folder holding work that the list does not name.
std::vector<RecentItem> restored(const fs::path& data_root, const std::vector<RecentItem>& listed) {
    std::vector<RecentItem> out;
    for (const store::StoredProject& p : store::stored_projects(data_root)) {
        if (p.reach != store::Reach::read || !p.complete || p.set_aside || !p.may_hold_work()) continue;
        const std::string db = paths::to_utf8(p.path);
        if (std::any_of(listed.begin(), listed.end(), [&](const RecentItem& it) { return it.db_path == db; }))
            continue;
        RecentItem item;
        item.db_path = db;
        item.files = p.files;
        item.company = p.company;
        item.cui = p.cui;
        item.period = p.period;
        item.earlier = p.stale;
        item.unreachable = p.unreachable;
        item.opened = time_text(p.newest);
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<RecentItem> _load_repairing(const fs::path& data_root, bool& repaired) {
    bool damaged = false, present = false;
    std::vector<RecentItem> items = read_list(data_root, damaged, present);
    repaired = false;
    if (present && !damaged) return items;
    if (damaged) {
        // Kept beside the list as it was: what did not read may still be read by a person.
        const fs::path list = _path(data_root);
        for (int n = 1; n < 1000; ++n) {
            const fs::path kept = data_root / paths::from_utf8("recente.deteriorat-" + num::integer(n) + ".json");
            std::error_code ec;
            if (fs::exists(kept, ec) || ec) continue;
            if (fs::copy_file(list, kept, ec)) {
                const std::lock_guard told(told_mutex());
                untold() = kept;
            }
            break;
        }
    }
    // The analyses holding work come back from their projects, newest first among the others.
    std::vector<RecentItem> back = restored(data_root, items);
    if (back.empty() && !damaged) return items;
    std::sort(back.begin(), back.end(), [](const RecentItem& a, const RecentItem& b) { return a.opened > b.opened; });
    for (RecentItem& b : back) {
        const auto at = std::find_if(items.begin(), items.end(), [&](const RecentItem& it) { return it.opened < b.opened; });
        items.insert(at, std::move(b));
    }
    repaired = true;
    return items;
}

}  // namespace

std::vector<RecentItem> load(const fs::path& data_root) {
    bool damaged = false, present = false;
    return read_list(data_root, damaged, present);
}

std::optional<fs::path> take_set_aside() {
    const std::lock_guard told(told_mutex());
    std::optional<fs::path> out = std::move(untold());
    untold().reset();
    return out;
}

void repair(const fs::path& data_root) {
    change_list(data_root, [](std::vector<RecentItem>&) { return false; });
}

void repair() {
    try {
        repair(paths::data_root());
    } catch (const std::exception&) {
    }
}

std::vector<RecentItem> load() {
    fs::path root;
    try {
        root = paths::data_root();
    } catch (const std::exception&) {
        return {};
    }
    return load(root);
}

namespace {

// Whether each listed analysis may hold the user's work, as its project says; one that cannot be
// read (open in another window, damaged) may.
using Works = std::map<std::string, bool, std::less<>>;

bool holds_work(Works& works, const std::string& db_path) {
    auto at = works.find(db_path);
    if (at == works.end())
        at = works.emplace(db_path, store::look_at(paths::from_utf8(db_path)).may_hold_work()).first;
    return at->second;
}

// Looked at before the list's lock is taken, when the list is long enough for the cap to drop one.
Works works_of(const fs::path& data_root) {
    Works works;
    const std::vector<RecentItem> items = load(data_root);
    if (items.size() < MAX_ITEMS) return works;
    for (const RecentItem& it : items) holds_work(works, it.db_path);
    return works;
}

// The item first; the cap counts only the entries without work: those holding work are never
// dropped, so the way back to them stays.
void put_first(std::vector<RecentItem>& items, const RecentItem& item, Works& works) {
    std::size_t others = 0;
    for (const auto& it : items) others += it.db_path != item.db_path;
    std::vector<RecentItem> kept{item};
    std::size_t plain = others + 1 <= MAX_ITEMS || !holds_work(works, item.db_path) ? 1 : 0;
    for (auto& it : items) {
        if (it.db_path == item.db_path) continue;
        if (others + 1 <= MAX_ITEMS) {
            kept.push_back(std::move(it));
        } else if (holds_work(works, it.db_path)) {
            kept.push_back(std::move(it));
        } else if (plain < MAX_ITEMS) {
            kept.push_back(std::move(it));
            ++plain;
        }
    }
    items = std::move(kept);
}

}  // namespace

void remember(const RecentItem& item, const fs::path& data_root) {
    Works works = works_of(data_root);
    // Each change holds copies of what it needs: it may be made later (change_list).
    change_list(data_root, [item, works](std::vector<RecentItem>& items) mutable {
        put_first(items, item, works);
        return true;
    });
}

void remember(const RecentItem& item) { remember(item, paths::data_root()); }

void update(const RecentItem& item, const fs::path& data_root) {
    Works works = works_of(data_root);
    change_list(data_root, [item, works](std::vector<RecentItem>& items) mutable {
        const auto at =
            std::find_if(items.begin(), items.end(), [&](const RecentItem& it) { return it.db_path == item.db_path; });
        if (at == items.end()) {
            put_first(items, item, works);
            return true;
        }
        RecentItem kept = item;
        kept.opened = at->opened;
        kept.earlier = at->earlier;
        *at = std::move(kept);
        return true;
    });
}

void update(const RecentItem& item) { update(item, paths::data_root()); }

void mark_earlier(const std::vector<std::string>& files, std::string_view db_path, const fs::path& data_root) {
    // Told apart by what they read, outside the list's lock: an analysis of the same bytes (made
    // by an earlier version, or with the file touched since) is no earlier version. An analysis
    // that cannot be read now keeps its mark as it is.
    std::map<std::string, bool, std::less<>> earlier;
    for (const RecentItem& it : load(data_root)) {
        if (it.db_path == db_path || it.files != files) continue;
        if (const auto other = store::analysed_other_bytes(paths::from_utf8(it.db_path), paths::from_utf8(db_path)))
            earlier[it.db_path] = *other;
    }
    if (earlier.empty()) return;
    change_list(data_root, [earlier, files](std::vector<RecentItem>& items) {
        bool changed = false;
        for (RecentItem& it : items) {
            const auto e = earlier.find(it.db_path);
            if (e == earlier.end() || it.files != files || it.earlier == e->second) continue;
            it.earlier = e->second;
            changed = true;
        }
        return changed;
    });
}

void mark_earlier(const std::vector<std::string>& files, std::string_view db_path) {
    mark_earlier(files, db_path, paths::data_root());
}

void forget(std::string_view db_path, const fs::path& data_root) {
    change_list(data_root, [db_path = std::string(db_path)](std::vector<RecentItem>& items) {
        std::erase_if(items, [&](const RecentItem& it) { return it.db_path == db_path; });
        return true;
    });
}

void forget(std::string_view db_path) { forget(db_path, paths::data_root()); }

void set_busy_notice(std::function<void()> notice) {
    std::lock_guard guard(waiting().m);
    waiting().notice = std::move(notice);
}

bool retry_pending(std::chrono::milliseconds wait) {
    std::vector<fs::path> roots;
    {
        std::lock_guard guard(waiting().m);
        for (const auto& [root, changes] : waiting().changes)
            if (!changes.empty()) roots.push_back(root);
    }
    bool all = true;
    for (const fs::path& root : roots) all = change_locked(root, nullptr, wait) && all;
    return all;
}

}  // namespace velmora_saft::core::recent
