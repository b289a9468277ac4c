/*
 * Puts complete files under their final names: bytes go to an exclusively created neighbour, are
 * synced and closed, and one rename moves it over the target. Each object that holds a temporary
 * name is listed in one process-wide registry with the device and inode found there, and the
 * destructor and remove_all delete a name only while it still leads to that inode. Creating and
 * listing happen under one hold of the registry's mutex, as do unlisting and renaming, so
 * remove_all never meets a half-made entry. Once remove_all has run, new files are refused until
 * _reopen.
 */
#include "velmora_saft/core/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora_saft::core::temp_file {

namespace {

// A copy of what identifies the file, so remove_all can work from the registry without reading the
// TempFile objects themselves.
struct Live {
    fs::path name;
    dev_t dev = 0;
    ino_t ino = 0;
};

struct Registry {
    std::mutex m;
    std::map<const TempFile*, Live> live;
    std::vector<fs::path> folders;
    bool closed = false;  // the process is ending on a signal
    std::function<void(const fs::path&)> before_create, after_place;
    // Recursive, so a thread that already holds a Placing can open another or run remove_all
    // without blocking on itself.
    std::recursive_mutex placing;  // taken before m, never inside it
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: a signal may come while statics go
    return *r;
}

// The error number is a parameter because a close or unlink made before the throw may overwrite
// errno.
[[noreturn]] void fail(const char* what, const fs::path& target, const fs::path& tmp, int err) {
    throw fs::filesystem_error(what, target, tmp, std::error_code(err, std::generic_category()));
}

// Uses lstat, so a symbolic link standing under the name is compared as itself and not as the file
// it leads to. A missing name counts as not ours.
bool names(const fs::path& name, dev_t dev, ino_t ino) noexcept {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

void call(std::function<void(const fs::path&)> Registry::*which, const fs::path& target) {
    std::function<void(const fs::path&)> hook;
    {
        // The hook is copied under the lock and run after it is released: the mutex is not
        // recursive, and a hook that made a TempFile or set another hook would otherwise block on
        // it.
        std::lock_guard lock(registry().m);
        hook = registry().*which;
    }
    if (hook) hook(target);
}

void before_create(const fs::path& target) { call(&Registry::before_create, target); }

void write_all(int fd, std::string_view bytes, const fs::path& target, const fs::path& tmp) {
    while (!bytes.empty()) {
        // A write may take fewer bytes than offered: of 10 bytes with 4 taken, the next round
        // offers the last 6. An interrupted call took nothing and is repeated.
        const ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            fail("write", target, tmp, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
}

}  // namespace

fs::path unique_name(const fs::path& target) {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread needs no lock. Two draws of random_device fill the upper and lower
    // halves of its 64-bit seed.
    thread_local std::mt19937_64 gen([] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }());
    std::string tag;
    // sizeof counts the closing zero too, so 37 - 1 leaves the 36 usable characters.
    for (int i = 0; i < 12; ++i) tag += ALPHABET[gen() % (sizeof ALPHABET - 1)];
    fs::path t = target;
    t += "." + tag + ".tmp";
    return t;
}

bool is_temp_of(const fs::path& name, const fs::path& target) {
    const std::string n = name.native(), t = target.native() + ".";
    // 16 is the 12 random characters plus ".tmp"; for "a.xml" the prefix has 6 characters, so the
    // name must have 22. The 12 characters themselves are not checked, and paths are compared as
    // text, without normalising.
    return n.size() == t.size() + 16 && n.starts_with(t) && n.ends_with(".tmp");
}

// The caller must hold the registry's mutex and undo the file if this throws. The identity is read
// through the name, which also serves keep(), where no descriptor exists.
void TempFile::enrol() {
    struct stat st {};
    if (::lstat(tmp_.c_str(), &st) != 0) fail("stat", target_, tmp_, errno);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    registry().live[this] = {tmp_, dev_, ino_};
}

TempFile::TempFile(fs::path target) : target_(std::move(target)) {
    before_create(target_);
    Registry& r = registry();
    // Held until the file is listed. Were it released between open and enrol, remove_all could run
    // in the gap and miss the new file.
    std::lock_guard lock(r.m);
    if (r.closed) fail("open", target_, {}, EINTR);
    // Windows: CreateFileW(CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT) here.
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp_ = unique_name(target_);
        fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a taken name is worth another try; any other error would come back with the next
        // name too.
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) fail("open", target_, tmp_, errno);
    // A constructor that throws gets no destructor call, so the descriptor and the name are given
    // up by hand here.
    try {
        enrol();
    } catch (...) {
        ::close(fd_);
        ::unlink(tmp_.c_str());
        throw;
    }
}

std::unique_ptr<TempFile> TempFile::at(fs::path target, fs::path name) {
    before_create(target);
    std::unique_ptr<TempFile> t(new TempFile());
    t->target_ = std::move(target);
    t->tmp_ = std::move(name);
    Registry& r = registry();
    // Declared after t, so on a throw the mutex is released before t's destructor locks it again.
    std::lock_guard lock(r.m);
    if (r.closed) fail("open", t->target_, {}, EINTR);
    t->fd_ = ::open(t->tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // The identity is still zero at this point, so the destructor does not take a file already
    // standing under this name for its own.
    if (t->fd_ < 0) fail("open", t->target_, t->tmp_, errno);
    try {
        t->enrol();
    } catch (...) {
        ::close(t->fd_);
        // Keeps the destructor from closing the number a second time, when it may already belong
        // to another file.
        t->fd_ = -1;
        ::unlink(t->tmp_.c_str());
        t->placed_ = true;  // nothing of it is left for the destructor
        throw;
    }
    return t;
}

std::unique_ptr<TempFile> TempFile::keep(const fs::path& existing) {
    before_create(existing);
    std::unique_ptr<TempFile> t(new TempFile());
    t->target_ = existing;
    {
        // This block ends before the fallback copy, because the TempFile constructor used there
        // locks the same mutex.
        Registry& r = registry();
        std::lock_guard lock(r.m);
        if (r.closed) fail("link", existing, {}, EINTR);
        int err = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            t->tmp_ = unique_name(existing);
            // The link shares the existing file's inode, so no bytes are copied and fd_ stays -1,
            // which makes a later sync() return at once.
            if (::link(existing.c_str(), t->tmp_.c_str()) == 0) {
                err = 0;
                break;
            }
            err = errno;
            if (err != EEXIST) break;
        }
        if (err == 0) {
            try {
                t->enrol();
            } catch (...) {
                ::unlink(t->tmp_.c_str());
                throw;
            }
            return t;
        }
        // Only a file system without hard links gets a copy.
        if (err != EPERM && err != EXDEV && err != ENOTSUP && err != EOPNOTSUPP && err != EMLINK)
            fail("link", existing, t->tmp_, err);
    }
    // From here on a throw destroys the copy object, which removes the partly written file. The
    // constructor runs the before-create hook a second time for this path.
    auto copy = std::make_unique<TempFile>(existing);
    const int in = ::open(existing.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail("open", existing, {}, errno);
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close may change errno.
            const int e = errno;
            ::close(in);
            fail("read", existing, {}, e);
        }
        if (n == 0) break;
        try {
            write_all(copy->fd(), std::string_view(buf.data(), static_cast<std::size_t>(n)), existing, copy->path());
        } catch (...) {
            ::close(in);
            throw;
        }
    }
    ::close(in);
    // Leaves the copy with its descriptor closed, the same state in which a linked one is
    // returned.
    copy->sync();
    return copy;
}

TempFile::~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    Registry& r = registry();
    std::lock_guard lock(r.m);
    // Checked and removed under the mutex, so remove_all cannot work on the same entry in between.
    if (!placed_ && names(tmp_, dev_, ino_)) ::unlink(tmp_.c_str());
    r.live.erase(this);
}

bool TempFile::still_own() const noexcept { return names(tmp_, dev_, ino_); }

void TempFile::sync() {
    if (fd_ < 0) return;
    if (::fsync(fd_) != 0) fail("fsync", target_, tmp_, errno);
    const int fd = fd_;
    // Cleared before close: even when close reports an error the destructor must not close the
    // number again. After a failed fsync it is still set, and the destructor closes it.
    fd_ = -1;
    if (::close(fd) != 0) fail("close", target_, tmp_, errno);
}

void TempFile::commit() {
    sync();
    {
        Registry& r = registry();
        std::lock_guard lock(r.m);
        placed_ = true;  // from here the destructor leaves the name alone
        // Unlisted under the same lock as the rename, so remove_all either removes the temporary
        // file before this or finds it no longer listed.
        r.live.erase(this);
        if (!still_own()) {
            // Another program took the name (or a signal's clean-up removed our file): what stands
            // there is neither put in place nor ours to remove.
            fail("rename", target_, tmp_, EBUSY);
        }
        if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
            const int err = errno;
            ::unlink(tmp_.c_str());
            fail("rename", target_, tmp_, err);
        }
    }
    // Runs without the mutex and after the rename, so an exception from the hook leaves the new
    // file in place.
    call(&Registry::after_place, target_);
    // The rename itself is durable only once the folder is synced.
    const fs::path dir = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
    // A folder that cannot be opened or synced raises no error, as the target has already been
    // replaced.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void write_file(const fs::path& target, std::string_view bytes) {
    // If writing throws, the destructor of t removes the partial file and the target stays as it
    // was.
    TempFile t(target);
    write_all(t.fd(), bytes, target, t.path());
    t.commit();
}

void remove_all() noexcept {
    Registry& r = registry();
    // Taken before m, the order a commit inside a Placing also follows; the reverse order could
    // deadlock.
    std::lock_guard hold(r.placing);
    std::lock_guard lock(r.m);
    r.closed = true;
    // Entries stay listed. Each object's destructor erases its own later and by then normally
    // finds no file of its own under the name.
    for (const auto& [_, l] : r.live)
        if (names(l.name, l.dev, l.ino)) ::unlink(l.name.c_str());
    for (const fs::path& f : r.folders) {
        // A scratch file caught between its making and its unlinking would keep the folder.
        if (DIR* dir = ::opendir(f.c_str())) {
            while (const dirent* e = ::readdir(dir))
                if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
                    ::unlinkat(::dirfd(dir), e->d_name, 0);
            ::closedir(dir);
        }
        ::rmdir(f.c_str());
    }
}

void enrol_folder(const fs::path& folder) {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    r.folders.push_back(folder);
}

void forget_folder(const fs::path& folder) {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    // Drops every equal entry, so a folder enrolled twice is forgotten by one call; an unknown
    // folder changes nothing.
    std::erase(r.folders, folder);
}

// Takes only this mutex and leaves m free for the commits made meanwhile. It must be released on
// the thread that took it.
Placing::Placing() { registry().placing.lock(); }

Placing::~Placing() { registry().placing.unlock(); }

void _reopen() noexcept {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    r.closed = false;
}

void _set_before_create(std::function<void(const fs::path&)> hook) {
    Registry& r = registry();
    // An empty function turns the hook off. A call that has already copied the old one may still
    // run it after this returns.
    std::lock_guard lock(r.m);
    r.before_create = std::move(hook);
}

void _set_after_place(std::function<void(const fs::path&)> hook) {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    r.after_place = std::move(hook);
}

}  // namespace velmora_saft::core::temp_file
