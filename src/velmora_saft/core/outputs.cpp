/*
 * Decides whether an output path may be written and words file errors for the user. refuse() asks
 * clash(), which compares the path with the sources and the project files through same_file(), and
 * throws before the caller writes. After a failed write the caller passes the error code to
 * write_failed() or unwritable_folder(). On the reading side require_input() probes a file and
 * read_failed() words the failure; both sides draw their causes from reason().
 */
#include "velmora_saft/core/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "velmora_saft/core/paths.h"
#include "velmora_saft/core/text.h"

namespace velmora_saft::core::outputs {

namespace {

// The path a write would reach: absolute, a trailing chain of symbolic links followed (also to a
// target that does not exist yet), then the folders' links and "..", "." resolved.
fs::path real(const fs::path& p) {
    std::error_code ec;
    fs::path q = fs::absolute(p, ec);
    if (ec) q = p;
    // Links are followed by hand because weakly_canonical() does not go through a last link whose
    // target is missing. The limit of 40 ends a cycle of links.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code e;
        if (!fs::is_symlink(fs::symlink_status(q, e)) || e) break;
        const fs::path target = fs::read_symlink(q, e);
        if (e) break;
        // A relative target counts from the link's own folder: /a/l pointing to ../b/x gives
        // /a/../b/x, tidied below.
        q = target.is_absolute() ? target : q.parent_path() / target;
    }
    // Resolves the part of the path that exists and keeps the rest, so an output not yet created
    // can be compared too. If even that fails, the dots are removed by text alone.
    const fs::path c = fs::weakly_canonical(q, ec);
    return ec ? q.lexically_normal() : c;
}

std::string name_of(const fs::path& p) { return paths::to_utf8(p.filename()); }

// Made absolute first, so that a bare file name shows the current folder and not an empty one.
std::string folder_of(const fs::path& p) {
    std::error_code ec;
    const fs::path abs = fs::absolute(p, ec);
    return paths::to_utf8((ec ? p : abs).parent_path());
}

}  // namespace

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Recognises hard links, which have different paths. It cannot settle the matter when a file
    // does not exist, so the resolved paths are compared next.
    if (fs::equivalent(a, b, ec) && !ec) return true;
#ifdef _WIN32
    // Windows: paths compare without regard to letter case (fill in with CompareStringOrdinal).
#endif
    return real(a) == real(b);
}

std::vector<fs::path> project_files(const fs::path& db_path) {
    // Without this an empty path would yield ".wal", a file in the current folder, as something to
    // protect.
    if (db_path.empty()) return {};
    fs::path wal = db_path;
    // Appends to the name itself, p.db giving p.db.wal, where the / operator would make a child
    // path.
    wal += ".wal";
    return {db_path, wal};
}

Clash clash(const fs::path& out, const std::vector<fs::path>& sources, const fs::path& db_path) {
    // Sources are tried first, so a path that is both a source and a project file is reported as a
    // source.
    for (const fs::path& s : sources)
        if (same_file(out, s)) return Clash::source;
    for (const fs::path& f : project_files(db_path))
        if (same_file(out, f)) return Clash::project;
    return Clash::none;
}

Clash clash(const fs::path& out, const std::vector<std::string>& sources, const fs::path& db_path) {
    return clash(out, std::vector<fs::path>(sources.begin(), sources.end()), db_path);
}

std::string clash_text(Clash c, const fs::path& out) {
    const std::string name = "„" + name_of(out) + "”";
    // Every value other than source gets the project sentence, so Clash::none must be ruled out
    // beforehand, as refuse() does.
    if (c == Clash::source)
        return "Fișierul " + name + " este chiar declarația analizată și nu poate fi înlocuit. Alegeți alt nume.";
    return "Fișierul " + name + " face parte din proiectul de analiză și nu poate fi înlocuit. Alegeți alt nume.";
}

void refuse(const fs::path& out, const std::vector<std::string>& sources, const fs::path& db_path) {
    const Clash c = clash(out, sources, db_path);
    if (c != Clash::none) throw OutputError(clash_text(c, out));
}

// Comparing with std::errc goes through error conditions, so codes of the system category match as
// well as generic ones.
std::string reason(std::error_code code) {
    using E = std::errc;
    if (code == E::read_only_file_system) return "discul sau folderul este protejat la scriere";
    if (code == E::no_space_on_device) return "nu mai este spațiu liber pe disc";
#ifdef EDQUOT
    // The quota error has no std::errc name, so its number is compared, and only in the generic
    // category, where that number is an errno value.
    if (code.category() == std::generic_category() && code.value() == EDQUOT)
        return "s-a depășit spațiul permis pe disc";
#endif
    if (code == E::file_too_large) return "fișierul depășește mărimea permisă";
    if (code == E::permission_denied || code == E::operation_not_permitted) return "lipsește dreptul de scriere";
    if (code == E::no_such_file_or_directory) return "folderul nu există";
    if (code == E::not_a_directory) return "o parte a căii nu este un folder";
    if (code == E::is_a_directory) return "există deja un folder cu acest nume";
    if (code == E::filename_too_long) return "numele este prea lung";
    if (code == E::too_many_symbolic_link_levels) return "în cale stă o legătură simbolică ce nu poate fi urmată";
    if (code == E::file_exists) return "există deja un fișier cu acest nume";
    if (code == E::device_or_resource_busy || code == E::text_file_busy) return "fișierul este folosit de alt program";
    if (code == E::too_many_files_open || code == E::too_many_files_open_in_system)
        return "sunt deschise prea multe fișiere";
    if (code == E::io_error) return "eroare de citire sau de scriere pe disc";
    // The number is kept so that an unlisted error can still be identified.
    return "eroare a sistemului de fișiere (codul " + num::integer(code.value()) + ")";
}

std::string write_failed(std::string_view subject, std::string_view participle, const fs::path& path,
                         std::error_code code) {
    return std::string(subject) + " „" + name_of(path) + "” nu a putut fi " + std::string(participle) +
           " în folderul „" + folder_of(path) + "”: " + reason(code) + ".";
}

std::optional<fs::path> unwritable_folder(const fs::path& path, std::error_code code) {
    if (code != std::errc::permission_denied && code != std::errc::operation_not_permitted) return std::nullopt;
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    fs::path dir = (ec ? path : abs).parent_path();
    // The search climbs from here to a folder that exists: for /a/b/c/x with only /a present, it
    // stops at /a.
    if (dir.empty()) dir = ".";
    // The folders of a copy may be still to be made: the first one that exists is where it fails.
    while (!fs::exists(dir, ec) && dir.has_relative_path()) dir = dir.parent_path();
    // As this process is held (its effective user and capabilities), not as its real user.
    // Windows: GetFileSecurity and AccessCheck for FILE_ADD_FILE here.
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return std::nullopt;
    // Creating an entry needs both write and search permission on the folder, hence the two flags
    // above. Errors other than these three do not prove that the folder refuses writing, so it is
    // not blamed.
    if (errno != EACCES && errno != EPERM && errno != EROFS) return std::nullopt;
    return dir;
}

std::string unwritable_folder_text(const fs::path& folder) {
    return "Aplicația nu poate scrie în folderul „" + text::valid_utf8(paths::to_utf8(folder)) +
           "”. Alegeți alt folder sau cereți dreptul de scriere.";
}

namespace {

// Why a file cannot be read, told from the system's error and what stands at the path.
std::string read_reason(const fs::path& path, std::error_code code) {
    using E = std::errc;
    std::error_code ec;
    // This one error covers several situations. symlink_status() looks at the link itself, so a
    // link found here has a missing target; next the folder is checked, and only then is the file
    // said to be missing.
    if (code == E::no_such_file_or_directory) {
        if (fs::is_symlink(fs::symlink_status(path, ec)))
            return "este o legătură simbolică spre un fișier care nu există";
        const fs::path abs = fs::absolute(path, ec);
        if (!ec && !fs::is_directory(abs.parent_path(), ec)) return "folderul nu există";
        return "fișierul nu există";
    }
    if (code == E::permission_denied || code == E::operation_not_permitted)
        return "lipsește dreptul de citire a fișierului sau de acces la folderul lui";
    if (code == E::is_a_directory) return "este un folder";
    return reason(code);
}

}  // namespace

std::string read_failed(const fs::path& path, std::error_code code) {
    return "Fișierul „" + text::valid_utf8(name_of(path)) + "” din folderul „" + text::valid_utf8(folder_of(path)) +
           "” nu poate fi citit: " + read_reason(path, code) + ".";
}

void refuse_input(const fs::path& path, std::error_code code) { throw InputError(read_failed(path, code)); }

void require_input(const fs::path& path) {
    struct stat st {};
    // stat() follows links, so dangling ones and loops fail here. errno is read before another
    // call can change it.
    if (::stat(path.c_str(), &st) != 0) refuse_input(path, std::error_code(errno, std::generic_category()));
    // Folders, pipes and devices are accepted without being opened, leaving the decision to the
    // caller.
    if (!S_ISREG(st.st_mode)) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a pipe put there since is not waited on
    // Opening lets the system judge the right to read, which the mode bits alone would not settle.
    // The descriptor is closed at once, so the caller's own open can still fail if the file
    // changes in between.
    if (fd < 0) refuse_input(path, std::error_code(errno, std::generic_category()));
    ::close(fd);
}

// Rethrowing is how the type behind the pointer is found, and the pointer must not be null. Other
// exceptions are swallowed, so the error log can call this for whatever it caught.
std::string technical_of(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const WriteError& e) {
        return e.technical().empty() ? std::string() : "Detaliu tehnic: " + e.technical() + "\n";
    } catch (...) {
        return {};
    }
}

}  // namespace velmora_saft::core::outputs
