#pragma once
// The recently opened analyses, newest first, kept in "recente.json" in the data root.
#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_saft::core::recent {

// The most entries that remember keeps.
inline constexpr std::size_t MAX_ITEMS = 30;

inline constexpr std::string_view FILE_NAME = "recente.json";
// Beside the list: held by a process while it loads, changes and writes the list.
inline constexpr std::string_view LOCK_NAME = "recente.lock";

// How long a change waits for the list's lock before it is put off (another window holds it: a
// stuck one would otherwise stop this one's window for as long).
inline constexpr std::chrono::milliseconds LOCK_WAIT{2000};
// Said when a change is put off so.
inline constexpr const char* BUSY_TEXT =
    "Lista analizelor recente este ocupată de altă fereastră a aplicației; va fi actualizată imediat ce se eliberează.";

// The local date and time to the minute, "2025-03-14 09:05".
std::string now_text();

struct RecentItem {
    std::string db_path;             // project file; the key of the list
    std::vector<std::string> files;  // the analysed SAF-T files
    std::string company;
    std::string cui;
    std::string period;              // "start – end"
    std::optional<std::int64_t> score;
    std::int64_t errors = 0;
    std::int64_t warnings = 0;
    // Made on an earlier version of its files: they changed after it. Kept in the file's list of
    // marked paths, not as a member of the entry.
    bool earlier = false;
    std::string opened = now_text();
    // Read, never written: a file's path cannot be looked at now (a link loop, a folder the user
    // may no longer enter). Such an entry is shown as unreachable and skipped by the questions.
    bool unreachable = false;

    bool operator==(const RecentItem&) const = default;
};

// The entries of the file, newest first. Never fails: a missing file reads as empty, a damaged one
// (cut, a byte-order mark, a stray comma or quote) as the entries that still read; an entry that is
// not an object, lacks db_path or files, has a member of the wrong type or an unknown member, or
// whose project file no longer exists, is skipped.
std::vector<RecentItem> load();
std::vector<RecentItem> load(const std::filesystem::path& data_root);

// Puts the item first (dropping any entry with the same db_path, compared as exact text), keeps
// MAX_ITEMS entries without work and every entry whose project may hold work (pending corrections,
// reviews, or it cannot be read), and rewrites the file. Write errors reach the caller; the previous file stays
// whole until the new one has been written.
void remember(const RecentItem& item);
void remember(const RecentItem& item, const std::filesystem::path& data_root);

// The summary of a listed analysis changed (a review): its entry takes the item's values where it
// stands, keeping its `opened`, the time the analysis was opened, and its `earlier` mark. An item
// not listed is remembered.
void update(const RecentItem& item);
void update(const RecentItem& item, const std::filesystem::path& data_root);

// `db_path` is the analysis of exactly these files as they are now: every other entry of them is
// marked `earlier` when its analysis read other bytes (store::analysed_other_bytes), and unmarked
// when it read the same; one that cannot be read keeps its mark. Rewrites the file only when a
// mark changed.
void mark_earlier(const std::vector<std::string>& files, std::string_view db_path);
void mark_earlier(const std::vector<std::string>& files, std::string_view db_path, const std::filesystem::path& data_root);

// Every change first mends a damaged list: the file as it was is kept beside it as
// "recente.deteriorat-N.json" (take_set_aside names it, once), and the analyses of the projects
// folder that hold work and are not listed come back from their projects. A missing list brings
// them back too. `repair` does only that.
void repair();
void repair(const std::filesystem::path& data_root);
// The damaged list this process set aside and has not yet told, once.
std::optional<std::filesystem::path> take_set_aside();

// Removes the entries with this db_path and rewrites the file, also when none matched.
void forget(std::string_view db_path);
void forget(std::string_view db_path, const std::filesystem::path& data_root);

// A change of the list (remember, update, mark_earlier, forget) whose lock another process holds
// for LOCK_WAIT (at once, while a change waits already) is kept in this process and made by the
// next change of that list or by retry_pending, in order; `notice` (set by the window; empty:
// none) is called when it is put off. Nothing is thrown for it.
void set_busy_notice(std::function<void()> notice);
// Makes the changes put off, waiting at most `wait` for the lock: true when none is left waiting.
bool retry_pending(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// The file's path; the version without a root asks the data root, which creates it.
std::filesystem::path _path();
std::filesystem::path _path(const std::filesystem::path& data_root);

// The lock file of the list in that data root.
std::filesystem::path _lock_path(const std::filesystem::path& data_root);

// The temporary file a rewrite goes through before it is renamed over the list: the list's name,
// the writing process's id and ".tmp". Made only under the list's lock, so one left by a process
// that has ended (killed between the write and the rename) is removed by the next change.
std::filesystem::path _temp_path(const std::filesystem::path& file);

}  // namespace velmora_saft::core::recent
