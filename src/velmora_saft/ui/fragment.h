#pragma once
// The XML text of one record, read straight from the declaration file by the line the reader
// recorded for it, and its leaves (path, value, parent). The expert tab of the row correction
// dialog shows them. No Qt here: saft-bench times the reader without the window libraries.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_saft::ui::fragment {

// A record still open after this many lines (plus one) is not returned.
inline constexpr int MAX_LINES = 5000;
// Line numbers above this once came from a 16-bit counter that gave the line after the start tag;
// such records are also looked for one line up.
inline constexpr std::int64_t LINE_CAP = 65535;
// More collected text than this is not returned (a whole file on one line would otherwise be
// loaded into memory).
inline constexpr std::size_t MAX_BYTES = std::size_t{64} << 20;
// The scanner's read size.
inline constexpr std::size_t BLOCK = std::size_t{1} << 20;

// The record element `tag` (local name, any prefix) that starts on `line` (1-based; below 1 reads
// as 1, numbered as the reader numbers lines: only "\n" ends one, a lone "\r" stays inside its
// line), from the "<" of its start tag to the end of its end tag; line ends become "\n" and bytes
// that are not UTF-8 read as U+FFFD. Past LINE_CAP the line before is searched when `line` has no
// start tag. None when no start tag is there, when another record of the tag starts on that line
// after this one ends (several records share the line number, as in a file on one line), when the
// record is still open after max_lines + 1 lines or MAX_BYTES, or when the file ends first. Tags
// are found as TagScanner finds them, from the start of the line.
// std::system_error when the file cannot be opened or read.
std::optional<std::string> read_fragment(const std::filesystem::path& path, std::int64_t line,
                                         std::string_view tag, int max_lines = MAX_LINES);

// The tags of one element name (local name, any prefix) in XML text read piece by piece, as an XML
// parser sees them: nothing inside a comment, a CDATA section, a processing instruction or the
// document type declaration is a tag. The scan starts in element content and keeps only a few
// bytes of state between pieces, so a file written on one line is never held whole.
class TagScanner {
public:
    enum class Kind : std::uint8_t { Open, SelfClose, Close };
    struct Tag {
        Kind kind;
        std::uint64_t at;   // offset of the "<" (SelfClose: of its start tag's "<")
        std::uint64_t end;  // offset past the ">"; 0 for Open, which is told as soon as its name is read
        bool operator==(const Tag&) const = default;
    };

    explicit TagScanner(std::string_view name);

    // The next piece of text; offsets count every byte fed since the start. What next() has not
    // yet read of the previous piece is dropped. The bytes must stay valid while next() reads them.
    void feed(std::string_view piece);
    // The next tag in the piece, none once it is read.
    std::optional<Tag> next();

private:
    enum class State : std::uint8_t {
        Text, Lt, Name, NameCp, InTag, EndTail, Bang, BangDash, CdataOpen, Comment, Cdata, Pi, Doctype
    };
    std::optional<Tag> name_ended();
    bool skip_to_end(char run_char, std::size_t need);
    State after_markup() const noexcept { return in_doctype_ ? State::Doctype : State::Text; }

    std::string name_;
    std::string_view piece_;
    std::size_t pos_ = 0;
    std::uint64_t base_ = 0;  // offset of piece_[0]
    State state_ = State::Text;
    std::uint64_t lt_at_ = 0;    // the "<" of the markup being read
    std::uint64_t open_at_ = 0;  // the "<" of the start tag being read
    std::size_t match_ = 0;      // bytes of name_ matched by the local part so far
    std::size_t run_ = 0;        // closing characters just read ("-", "]" or "?")
    std::uint8_t cdata_ = 0;     // bytes of "CDATA[" read
    char quote_ = 0;             // the open quote of an attribute or a literal
    char cp_[4] = {};            // a code point after the name, read to tell white space
    std::uint8_t cp_len_ = 0, cp_need_ = 0;
    bool closing_ = false;  // an end tag's name
    bool ok_ = false;       // the local part still matches
    bool colon_ = false;    // a prefix was read
    bool slash_ = false;    // "/" just before the start tag's ">"
    bool in_doctype_ = false;
    bool subset_ = false;  // inside the doctype's "[ ]"
};

// One leaf of a record: its path below the record ("TaxInformation[2]/TaxType": an index only on
// names repeated under one parent), its trimmed text, and the local name of the element holding it.
struct Leaf {
    std::string path;
    std::string value;
    std::string parent;
    bool operator==(const Leaf&) const = default;
};

// The XML parser's syntax error, its message as the parser words it.
class FragmentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The leaves of a fragment from read_fragment, in document order. Every prefix used in it is bound
// to `namespace_uri` (the declaration's namespace; may be empty). Strict parse: no recovery, no
// network, no entity definitions; FragmentError when not well-formed.
std::vector<Leaf> fragment_leaves(std::string_view fragment, std::string_view namespace_uri);

}  // namespace velmora_saft::ui::fragment
