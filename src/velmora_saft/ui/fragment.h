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
// as 1), from the "<" of its start tag to the end of its end tag; line ends become "\n" and bytes
// that are not UTF-8 read as U+FFFD. Past LINE_CAP the line before is searched when `line` has no
// start tag. None when no start tag is there, when another record of the tag starts on that line
// after this one ends (several records share the line number, as in a file on one line), when the
// record is still open after max_lines + 1 lines or MAX_BYTES, or when the file ends first.
// std::system_error when the file cannot be opened or read.
std::optional<std::string> read_fragment(const std::filesystem::path& path, std::int64_t line,
                                         std::string_view tag, int max_lines = MAX_LINES);

// The pattern of `tag`'s start tag (local name, any prefix), as read_fragment finds a record.
std::string open_tag_pattern(std::string_view tag);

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
