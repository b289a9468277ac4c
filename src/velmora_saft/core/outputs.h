#pragma once
// The files the application writes for the user (the batch report, workbooks, corrected copies
// and their change logs). Before anything is written, an output is checked against the sources of
// the declaration and the files of its project: none of them may ever be replaced. Files are
// compared by what they are, not by how they are spelt (links, "..", hard links). A write that
// fails is told in Romanian, naming the file and its folder; the system's own text is kept for
// the error log. A file the user named that cannot be read is told the same way.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "velmora_saft/core/errors.h"

namespace velmora_saft::core::outputs {

namespace fs = std::filesystem;

// True when a and b name one file: the same device and inode when both exist, otherwise the same
// absolute path once "." / ".." and symbolic links (a dangling last one too) are resolved.
bool same_file(const fs::path& a, const fs::path& b);

// The files of the project at db_path that no output may replace: the database and its ".wal".
std::vector<fs::path> project_files(const fs::path& db_path);

enum class Clash { none, source, project };

// What `out` would replace: one of `sources`, a file of the project at db_path (empty: no project),
// or nothing.
Clash clash(const fs::path& out, const std::vector<fs::path>& sources, const fs::path& db_path);
Clash clash(const fs::path& out, const std::vector<std::string>& sources, const fs::path& db_path);

// The user's sentence for a clash, naming the file.
std::string clash_text(Clash c, const fs::path& out);

// An output refused because it would replace a source or the project; nothing was written.
class OutputError : public SaftError {
public:
    using SaftError::SaftError;
};

// Throws OutputError when `out` clashes.
void refuse(const fs::path& out, const std::vector<std::string>& sources, const fs::path& db_path);

// A write that failed: the message is the user's sentence; technical() keeps the system's text and
// code() its error.
class WriteError : public SaftError {
public:
    WriteError(const std::string& message, std::string technical, std::error_code code, bool folder = false)
        : SaftError(message), technical_(std::move(technical)), code_(code), folder_(folder) {}
    const std::string& technical() const noexcept { return technical_; }
    const std::error_code& code() const noexcept { return code_; }
    // The permission refused is the folder's (unwritable_folder): no file there is held by another
    // program, and the message names the folder.
    bool unwritable_folder() const noexcept { return folder_; }

private:
    std::string technical_;
    std::error_code code_;
    bool folder_ = false;
};

// For a write of `path` the system refused for lack of permission (`code`): the folder this
// process may not write in, the file's own or, when that is still to be made, the nearest one
// that exists. None for any other error, or when it may write there (the refusal is then the
// file's: held by another program, or one that may not be replaced).
std::optional<fs::path> unwritable_folder(const fs::path& path, std::error_code code);

// "Aplicația nu poate scrie în folderul „folder”. Alegeți alt folder sau cereți dreptul de scriere."
std::string unwritable_folder_text(const fs::path& folder);

// The reason of a file-system error in Romanian ("nu mai este spațiu liber pe disc").
std::string reason(std::error_code code);

// subject + " „name” nu a putut fi " + participle + " în folderul „folder”: " + reason + "."
// ("Copia corectată", "scrisă"; "Fișierul Excel", "scris").
std::string write_failed(std::string_view subject, std::string_view participle, const fs::path& path,
                         std::error_code code);

// A file the user named that cannot be read (missing, a dangling link, a loop of links, no right to
// read it or to enter its folder).
class InputError : public SaftError {
public:
    using SaftError::SaftError;
};

// "Fișierul „name” din folderul „folder” nu poate fi citit: " + the reason + "."
std::string read_failed(const fs::path& path, std::error_code code);
[[noreturn]] void refuse_input(const fs::path& path, std::error_code code);

// Throws InputError when `path` cannot be opened for reading; anything else (a folder, a pipe) is
// for the caller to judge.
void require_input(const fs::path& path);

// The system's text of a WriteError, as "Detaliu tehnic: …" and a line break; empty for any other
// error. For the error log.
std::string technical_of(std::exception_ptr error);

}  // namespace velmora_saft::core::outputs
