#pragma once
// Regular expressions on PCRE2 (std::regex recurses per character and overflows its stack on long
// texts). Patterns and subjects are UTF-8; \w, \d and \s are Unicode-aware, as in the patterns'
// usual Perl-style reading. A subject with invalid UTF-8 is matched as far as it is valid.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora_saft::core::regex {

enum Flags : unsigned {
    NONE = 0,
    DOTALL = 1,  // "." also matches line breaks
};

// The groups of one match, as views into the subject.
class Match {
public:
    // The text of group i (0: the whole match); none when the group took no part.
    std::optional<std::string_view> group(std::size_t i) const;
    // The same, with the empty text for a group that took no part.
    std::string_view str(std::size_t i) const { return group(i).value_or(std::string_view{}); }
    std::size_t size() const noexcept { return groups_.size(); }

private:
    friend class Pattern;
    std::vector<std::optional<std::string_view>> groups_;
};

class Pattern {
public:
    // Throws std::invalid_argument when the pattern does not compile.
    explicit Pattern(std::string_view pattern, unsigned flags = NONE);
    ~Pattern();
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // A match that starts at the beginning of the subject.
    std::optional<Match> match(std::string_view subject) const;
    // The first match anywhere in the subject.
    std::optional<Match> search(std::string_view subject) const;
    // A match of the whole subject.
    std::optional<Match> fullmatch(std::string_view subject) const;

private:
    std::optional<Match> run(std::string_view subject, unsigned options) const;
    struct Code;
    std::unique_ptr<Code> code_;
};

}  // namespace velmora_saft::core::regex
