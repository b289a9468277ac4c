#pragma once
// The thin layer over the operating system. The Linux implementation is complete and tested; the
// Windows branches are marked where the desktop build must fill in the platform call.
#include <chrono>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_saft::core::platform {

// Total physical memory in bytes, or none when the system does not say.
std::optional<std::uint64_t> total_physical_memory();

// Folder of the running executable (resolved).
std::filesystem::path executable_dir();

// The user's folders. local_app_data is LOCALAPPDATA on Windows, XDG_DATA_HOME (or
// ~/.local/share) elsewhere; an unknown folder is empty.
std::filesystem::path home_dir();
std::filesystem::path local_app_data();
std::filesystem::path desktop_dir();
std::filesystem::path downloads_dir();
std::filesystem::path documents_dir();
// ProgramFiles and ProgramFiles(x86) where set (Windows only), and the drive roots.
std::vector<std::filesystem::path> program_files_dirs();
std::vector<std::filesystem::path> drive_roots();

// Environment variable, none when unset.
std::optional<std::string> env(const char* name);

// A new, empty folder below the system's folder for temporary files, open to this user only; its
// name starts with `prefix`. Throws std::system_error when it cannot be made.
std::filesystem::path make_temp_dir(std::string_view prefix);

// The full path of a program found on the executable search path (PATH; with PATHEXT on Windows),
// none when there is none. A name with a folder part is not searched.
std::optional<std::filesystem::path> find_executable(std::string_view name);

// True when another process holds a lock on the file (a database open in another instance of the
// application). Locks of this process and files that cannot be opened do not count.
bool locked_by_other_process(const std::filesystem::path& file);

// True when the file exists and this process may not open it for reading and writing (its
// permissions, a read-only file system). Like locked_by_other_process, it opens and closes the
// file: not for a file this process holds a lock on (closing would drop that lock).
bool access_denied(const std::filesystem::path& file);

// An exclusive lock on `file` (created when missing), held until destroyed, between processes and
// between threads of one process: whoever else takes one on the same file waits. A file the user
// may read but not write still serves (the lock needs no more than reading).
class FileLock {
public:
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    struct Wait {
        std::chrono::milliseconds at_most{0};   // 0: one look, no waiting
        std::function<bool()> cancelled;        // asked while waiting; true gives up
        // The lock file is removed when the lock is let go (a lock of its own beside what it
        // guards, so none is left behind); a taker that finds it removed under it takes it anew.
        bool remove = false;
    };
    // Waits as `wait` says: none when another process or thread held the file all that time (or
    // the wait was cancelled). Throws std::system_error when the file cannot be made or locked.
    static std::unique_ptr<FileLock> try_for(const std::filesystem::path& file, const Wait& wait);

private:
    FileLock() = default;
    // One attempt: true with the lock taken, false while another holds it.
    bool take(const std::filesystem::path& file);
    int fd_ = -1;
    std::filesystem::path remove_;  // set when the file goes with the lock
};

struct ProcessOptions {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path working_dir;              // empty: the caller's
    std::chrono::milliseconds timeout{0};           // 0: no limit
    std::size_t tail_bytes = 64 * 1024;             // how much of the output is kept
    std::map<std::string, std::string> extra_env;   // added to the inherited environment
    std::function<bool()> cancelled;                // asked while waiting; true ends the child
};

struct ProcessResult {
    std::optional<int> exit_code;  // none when killed by a signal or at the time limit
    bool timed_out = false;
    bool cancelled = false;        // ended because `cancelled` said so
    std::string output_tail;       // last tail_bytes of stdout and stderr, interleaved
};

// Runs a child process (no console window on Windows) with both pipes drained, killing it and its
// children at the time limit. The limit holds the child itself, whatever becomes of its output;
// once it has exited, what it left running in its group is killed and its output is read for at
// most 2 s more (within the limit). A cancel kills it as the limit does, at the next look (20 ms at
// most). Throws std::system_error when the program cannot be started.
ProcessResult run_process(const ProcessOptions& options);

// Opens a file with the program the desktop associates with it; false when that failed.
bool open_with_default_program(const std::filesystem::path& file);

// SIGINT, SIGTERM and SIGHUP taken from their default action (which ends the process at once,
// leaving its temporary files behind) and handed to `on_signal`, on a thread of its own, with the
// signal's number. Make it before any other thread: threads started later inherit the blocked
// signals. Destroyed, it stops watching, hands over the signals that came meanwhile and restores
// the mask. (Windows: SetConsoleCtrlHandler.)
class SignalWatch {
public:
    explicit SignalWatch(std::function<void(int)> on_signal);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// "SIGINT", "SIGTERM", "SIGHUP"; "semnalul N" for another.
std::string signal_name(int signal);

// True for a file that can be read as a stream of bytes to its end: a regular file, links
// followed. A FIFO, a device or a folder is not; a missing file is left to its reader.
bool readable_as_file(const std::filesystem::path& file);

// The local calendar time of `t` (localtime_s on Windows, localtime_r elsewhere).
std::tm local_time(std::time_t t);

}  // namespace velmora_saft::core::platform
