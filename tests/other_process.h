#pragma once
// Another process of the application as tests need one: holding a project's database lock,
// holding the recent list's lock as a stuck window does, or a window of the test binary itself
// (`--hold-project DB`) holding a project open.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace saft_test {

namespace detail {

// A forked child that takes a lock of `file` with `hold`, says whether it holds it, and keeps it
// until released (its pipe closed) or for `at_most` (negative: no bound).
class Holder {
public:
    Holder(const std::filesystem::path& file, std::chrono::milliseconds at_most, bool (*hold)(const char*)) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {  // only async-signal-safe calls from here
            ::close(ready[0]);
            ::close(release[1]);
            const char ok = hold(file.c_str()) ? '1' : '0';
            if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
            pollfd p{release[0], POLLIN, 0};
            ::poll(&p, 1, at_most.count() < 0 ? -1 : static_cast<int>(at_most.count()));
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char ok = '0';
        if (::read(ready[0], &ok, 1) != 1) ok = '0';
        ::close(ready[0]);
        held_ = ok == '1';
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { release(); }
    void release() {
        if (pid_ <= 0) return;
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

inline bool fcntl_lock(const char* file) {
    const int fd = ::open(file, O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0;
}

inline bool flock_lock(const char* file) {
    const int fd = ::open(file, O_RDWR | O_CREAT, 0644);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
}

}  // namespace detail

// Another process holding the write lock of a file as DuckDB takes it (another window's project),
// until destroyed.
class OtherProcessLock : public detail::Holder {
public:
    explicit OtherProcessLock(const std::filesystem::path& file)
        : Holder(file, std::chrono::milliseconds(-1), &detail::fcntl_lock) {}
    bool locked() const { return held(); }
};

// Another process holding the recent list's lock (a window stuck in its change) until released,
// or for `at_most` at the longest.
class StuckHolder : public detail::Holder {
public:
    StuckHolder(const std::filesystem::path& lock, std::chrono::milliseconds at_most)
        : Holder(lock, at_most, &detail::flock_lock) {}
};

// Another window of the application, in a process of its own, holding a project open
// (the test binary run as `--hold-project DB`, which says "ready" once it holds it).
class OtherWindow {
public:
    explicit OtherWindow(const std::filesystem::path& db) {
        int in[2], out[2];
        // Close-on-exec: the child keeps only its own ends, so it sees the end of its input.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(self.c_str(), self.c_str(), "--hold-project", db.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        release_ = in[1];
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        said_ = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
        ::close(out[0]);
    }
    OtherWindow(const OtherWindow&) = delete;
    OtherWindow& operator=(const OtherWindow&) = delete;
    ~OtherWindow() { close(); }
    void close() {
        if (pid_ <= 0) return;
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool holds() const { return said_ == "ready\n"; }
    const std::string& said() const { return said_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    std::string said_;
};

}  // namespace saft_test
