#include "velmora_saft/core/platform.h"

#include "velmora_saft/core/text.h"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <atomic>
#include <system_error>
#include <thread>

#ifdef _WIN32
// Also: make_temp_dir (GetTempPathW + CreateDirectoryW), find_executable (PATH with PATHEXT),
// drive_roots ("C:/", "D:/"), program_files_dirs (ProgramFiles, else "C:/Program Files"; then
// ProgramFiles(x86), else "C:/Program Files (x86)").
#error "Windows: fill in GlobalMemoryStatusEx, SHGetKnownFolderPath and CreateProcessW (CREATE_NO_WINDOW, job object) here"
#else
#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace velmora_saft::core::platform {

namespace fs = std::filesystem;

std::tm local_time(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    return tm;
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::uint64_t> total_physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path();
    return exe.parent_path();
}

fs::path home_dir() {
    if (auto h = env("HOME"); h && !h->empty()) return *h;
    return {};
}

fs::path local_app_data() {
    if (auto v = env("LOCALAPPDATA"); v && !v->empty()) return *v;
    if (auto v = env("XDG_DATA_HOME"); v && !v->empty()) return *v;
    const fs::path home = home_dir();
    return home.empty() ? fs::path{} : home / ".local" / "share";
}

static fs::path home_child(const char* name) {
    const fs::path home = home_dir();
    return home.empty() ? fs::path{} : home / name;
}

fs::path desktop_dir() { return home_child("Desktop"); }
fs::path downloads_dir() { return home_child("Downloads"); }
fs::path documents_dir() { return home_child("Documents"); }

std::vector<fs::path> program_files_dirs() {
    std::vector<fs::path> out;
    for (const char* name : {"ProgramFiles", "ProgramFiles(x86)"})
        if (auto v = env(name); v && !v->empty()) out.emplace_back(*v);
    return out;
}

std::vector<fs::path> drive_roots() { return {fs::path("/")}; }

fs::path make_temp_dir(std::string_view prefix) {
    std::string templ = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(templ.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + templ);
    return templ;
}

std::optional<fs::path> find_executable(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const auto path = env("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(*path);
    while (true) {
        const auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (dir.empty()) dir = ".";  // an empty entry is the current folder
        const fs::path candidate = fs::path(dir) / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return fs::absolute(candidate, ec);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

bool locked_by_other_process(const fs::path& file) {
    // Windows: a file open in another process cannot be deleted there anyway (sharing violation).
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;  // conflicts with any lock, shared or exclusive
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    const int rc = ::fcntl(fd, F_GETLK, &fl);
    ::close(fd);
    return rc == 0 && fl.l_type != F_UNLCK;
}

bool access_denied(const fs::path& file) {
    // Windows: CreateFileW with GENERIC_READ | GENERIC_WRITE failing with ERROR_ACCESS_DENIED.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM || errno == EROFS;
}

// Windows: CreateFileW (OPEN_ALWAYS, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
// FILE_SHARE_DELETE) and LockFileEx with LOCKFILE_EXCLUSIVE_LOCK (| LOCKFILE_FAIL_IMMEDIATELY for a
// look); a removed lock file is FILE_DISPOSITION_INFO before the handle is closed.
bool FileLock::take(const fs::path& file) {
    for (;;) {
        // Reading and writing where allowed (a lock over NFS needs it), else reading only.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
            fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
        // flock, not fcntl: its lock belongs to this descriptor, so it also keeps out other threads.
        int rc;
        while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
        if (rc != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) return false;
            throw std::system_error(err, std::generic_category(), "flock " + file.string());
        }
        // A lock file its last holder removed meanwhile: the name now belongs to another file.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            fd_ = fd;
            return true;
        }
        ::close(fd);
    }
}

std::unique_ptr<FileLock> FileLock::try_for(const fs::path& file, const Wait& wait) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + wait.at_most;
    std::unique_ptr<FileLock> lock(new FileLock());
    auto slice = std::chrono::milliseconds(1);
    while (!lock->take(file)) {
        const auto now = clock::now();
        if (now >= deadline || (wait.cancelled && wait.cancelled())) return nullptr;
        std::this_thread::sleep_for(std::min<clock::duration>(slice, deadline - now));
        slice = std::min(slice * 2, std::chrono::milliseconds(10));  // often enough not to be passed over
    }
    if (wait.remove) lock->remove_ = file;
    return lock;
}

FileLock::~FileLock() {
    if (fd_ < 0) return;
    // Removed while still held: whoever opened it meanwhile finds it gone and takes a new one.
    if (!remove_.empty()) {
        struct stat held {}, named {};
        if (::fstat(fd_, &held) == 0 && ::stat(remove_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            ::unlink(remove_.c_str());
    }
    ::close(fd_);  // releases the lock
}

namespace {

struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() { if (fd >= 0) ::close(fd); fd = -1; }
};

void keep_tail(std::string& tail, const char* data, std::size_t n, std::size_t limit) {
    tail.append(data, n);
    if (tail.size() > limit) tail.erase(0, tail.size() - limit);
}

}  // namespace

ProcessResult run_process(const ProcessOptions& options) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    Fd read_end{pipefd[0]}, write_end{pipefd[1]};

    std::vector<std::string> argv_store;
    argv_store.push_back(options.program.string());
    argv_store.insert(argv_store.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        const auto key = entry.substr(0, entry.find('='));
        if (!options.extra_env.count(std::string(key))) env_store.emplace_back(entry);
    }
    for (const auto& [k, v] : options.extra_env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!options.working_dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so the time limit kills the child's children too; none of the signals a
    // SignalWatch blocks here stays blocked in the child (a program it opens must still end on them).
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn " + argv_store[0]);
    write_end.reset();

    // The time limit is on the child itself, not on its output: a child may close its output and go
    // on, or exit while something it started still holds the pipe. Its exit is noticed without
    // reaping it, so its process group id cannot be reused by another program while we signal it.
    using clock = std::chrono::steady_clock;
    constexpr auto SLICE = std::chrono::milliseconds(20);   // how often the child's state is looked at
    constexpr auto GRACE = std::chrono::seconds(2);         // reading on after the child's exit
    ProcessResult result;
    const bool limited = options.timeout.count() > 0;
    const auto deadline = clock::now() + options.timeout;
    bool pipe_open = true;
    bool exited = false;
    clock::time_point drain_until{};
    char buf[8192];
    for (;;) {
        if (!exited) {
            siginfo_t info{};
            const int w = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if ((w == 0 && info.si_pid == pid) || (w < 0 && errno != EINTR)) {
                exited = true;
                // Whatever it left running in its group; the unreaped child keeps the group ours.
                ::kill(-pid, SIGKILL);
                drain_until = clock::now() + GRACE;
                if (limited && deadline < drain_until) drain_until = deadline;
            }
        }
        if (exited && !pipe_open) break;
        if (options.cancelled && options.cancelled()) {
            result.cancelled = true;
            if (!exited) ::kill(-pid, SIGKILL);  // not reaped yet: the group is still ours
            break;
        }
        const auto now = clock::now();
        if (!exited && limited && now >= deadline) {
            result.timed_out = true;
            ::kill(-pid, SIGKILL);  // not reaped yet: the group is still ours
            break;
        }
        if (exited && now >= drain_until) break;
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(SLICE);
        const auto until = exited ? drain_until : limited ? deadline : now + SLICE;
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(until - now) +
                                  std::chrono::milliseconds(1));
        if (!pipe_open) {
            ::poll(nullptr, 0, static_cast<int>(wait.count()));
            continue;
        }
        pollfd p{read_end.fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (n < 0) {
            if (errno == EINTR) continue;
            pipe_open = false;
            continue;
        }
        if (n == 0) continue;
        const ssize_t got = ::read(read_end.fd, buf, sizeof buf);
        if (got > 0) keep_tail(result.output_tail, buf, static_cast<std::size_t>(got), options.tail_bytes);
        else if (got == 0 || errno != EINTR) pipe_open = false;
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!result.timed_out && !result.cancelled && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

bool open_with_default_program(const fs::path& file) {
    ProcessOptions opts;
    opts.program = "xdg-open";
    opts.args = {file.string()};
    opts.timeout = std::chrono::seconds(10);
    try {
        auto r = run_process(opts);
        return r.exit_code && *r.exit_code == 0;
    } catch (const std::system_error&) {
        return false;
    }
}

struct SignalWatch::State {
    std::function<void(int)> on_signal;
    sigset_t set{};
    sigset_t old{};
    std::atomic<bool> done{false};
    std::thread thread;
};

SignalWatch::SignalWatch(std::function<void(int)> on_signal) : state_(std::make_unique<State>()) {
    State* s = state_.get();
    s->on_signal = std::move(on_signal);
    sigemptyset(&s->set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&s->set, sig);
    if (int err = pthread_sigmask(SIG_BLOCK, &s->set, &s->old); err != 0)
        throw std::system_error(err, std::generic_category(), "pthread_sigmask");
    s->thread = std::thread([s] {
        while (!s->done.load()) {
            const timespec tick{0, 100 * 1000 * 1000};
            const int sig = sigtimedwait(&s->set, nullptr, &tick);
            if (sig > 0) s->on_signal(sig);
        }
    });
}

SignalWatch::~SignalWatch() {
    State* s = state_.get();
    s->done = true;
    if (s->thread.joinable()) s->thread.join();
    const timespec now{0, 0};
    for (int sig; (sig = sigtimedwait(&s->set, nullptr, &now)) > 0;) s->on_signal(sig);
    pthread_sigmask(SIG_SETMASK, &s->old, nullptr);
}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "semnalul " + num::integer(signal);
    }
}

bool readable_as_file(const fs::path& file) {
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (ec || st.type() == fs::file_type::not_found) return true;
    return st.type() == fs::file_type::regular;
}

}  // namespace velmora_saft::core::platform
