#pragma once
// A finished workbook read back before it takes its name: libxlsxwriter never checks the writes of
// the temporary files it assembles each part in, so a disk that fills up there gives a zip whose
// parts are cut (consistent sizes and CRCs of what was left) and no error. Every entry is
// inflated in fixed buffers (constant memory, one pass per entry): its size and CRC must be the
// central directory's, and an XML part must be whole (every element closed, in order, one root).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_saft::exports::book_check {

// Reads the zip at `path` on a thread of its own while it is being written (entry after entry,
// as the writer appends them), so that little is left to read once the writer is done.
class Check {
public:
    explicit Check(const std::filesystem::path& path);
    // Stops reading (the writer failed).
    ~Check();
    Check(const Check&) = delete;
    Check& operator=(const Check&) = delete;
    // The writer has closed the file: the rest is read and the central directory compared. What
    // is wrong (a short text for the error log), or nothing when every entry inflates whole.
    std::optional<std::string> finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The same for a finished file. A file that cannot be read is damaged too.
std::optional<std::string> damage(const std::filesystem::path& path);

// Whether XML text given in pieces closes every element it opens, in order, under one root.
class Whole {
public:
    void feed(std::string_view bytes);
    // True when the text so far is a whole document.
    bool whole() const noexcept { return !broken_ && seen_root_ && stack_.empty() && state_ == State::Text; }
    bool broken() const noexcept { return broken_; }

private:
    enum class State { Text, Lt, Name, EndName, Attrs, Quote, Special };
    void open_tag();
    State state_ = State::Text;
    bool closing_ = false, seen_root_ = false, broken_ = false, slash_ = false;
    char quote_ = 0;
    char special_prev_ = 0;
    std::string name_;
    std::string stack_;  // open element names, each ended by '\0'
};

}  // namespace velmora_saft::exports::book_check
