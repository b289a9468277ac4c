#pragma once
// A file the program writes for the user goes first to a temporary file beside it, under a name of
// its own ("<target>.<12 random characters>.tmp", created exclusively, never through a link), and
// replaces the target by one rename only when complete. At that rename the name must still hold
// the very file this process made: another writer aimed at the same target never gets its
// unfinished file put in place by us. Every live temporary file is known to the process, so a
// signal that ends it can remove them all (remove_all).
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace velmora_saft::core::temp_file {

namespace fs = std::filesystem;

class TempFile {
public:
    // Creates the temporary file beside `target`. Throws fs::filesystem_error naming the target
    // (path1) when it cannot, or when the process is ending on a signal.
    explicit TempFile(fs::path target);
    // A second name for the existing file `existing` (a hard link; a copy where the file system has
    // none), kept beside it: commit() puts the file back under its name. Throws like the constructor.
    static std::unique_ptr<TempFile> keep(const fs::path& existing);
    // A temporary file for `target` under exactly `name` (one that says whose it is), made as the
    // constructor makes one. Throws like it; a name already taken gives errc::file_exists.
    static std::unique_ptr<TempFile> at(fs::path target, fs::path name);
    // Removes the temporary name unless it was put in place or no longer holds this file.
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const noexcept { return fd_; }
    const fs::path& path() const noexcept { return tmp_; }
    const fs::path& target() const noexcept { return target_; }
    // Puts the bytes on disk and closes the descriptor.
    void sync();
    // sync(), checks that the temporary name still holds this file, renames it over the target and
    // syncs the folder. Throws fs::filesystem_error naming the target; a name that holds another
    // file by then is left alone (EBUSY: another program took it), any other failure removes the
    // temporary file.
    void commit();
    // True while the temporary name holds the file this object made.
    bool still_own() const noexcept;

private:
    TempFile() = default;
    void enrol();
    fs::path target_;
    fs::path tmp_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool placed_ = false;
};

// "<target>.<12 random characters>.tmp" (the name is not reserved).
fs::path unique_name(const fs::path& target);

// True for a temporary name made for `target`.
bool is_temp_of(const fs::path& name, const fs::path& target);

// Writes `bytes` to `target` through a TempFile: the target is replaced whole or not at all.
void write_file(const fs::path& target, std::string_view bytes);

// Removes every temporary file of this process not yet put in place, and refuses new ones from
// then on: for a signal that ends the process. Safe from any thread; waits for a Placing in hand.
void remove_all() noexcept;

// Held while files that belong together (a copy and its log) are put in place: remove_all waits
// until it is dropped, so a signal never leaves one placed without the other. Only renames and
// their undoing belong inside.
class Placing {
public:
    Placing();
    ~Placing();
    Placing(const Placing&) = delete;
    Placing& operator=(const Placing&) = delete;
};
// A folder of scratch files whose names go as soon as they are made (the workbook library's):
// remove_all removes it too, with any file still named in it. Forget it before removing it.
void enrol_folder(const fs::path& folder);
void forget_folder(const fs::path& folder);

// Test seam: undoes remove_all's refusal of new temporary files.
void _reopen() noexcept;

// Test seam: called with the target before each temporary file is made (it may throw).
void _set_before_create(std::function<void(const fs::path& target)> hook);
// Test seam: called with the target after each temporary file is renamed over it.
void _set_after_place(std::function<void(const fs::path& target)> hook);

}  // namespace velmora_saft::core::temp_file
