/*
 * Compiles a pattern once with PCRE2 and then runs it against any number of texts. The constructor
 * either leaves a compiled pattern or throws, and the three public matching methods differ only in
 * the anchoring options they hand to run. Each run allocates its own match data, so a Pattern
 * keeps nothing from one call to the next. Groups come back as views, so the subject's bytes must
 * outlive the Match.
 */
#include "velmora_saft/core/regex.h"

// Has to stand before the include: pcre2.h uses it to map the generic names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace velmora_saft::core::regex {

struct Pattern::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

std::optional<std::string_view> Match::group(std::size_t i) const {
    return i < groups_.size() ? groups_[i] : std::nullopt;
}

Pattern::Pattern(std::string_view pattern, unsigned flags) : code_(std::make_unique<Code>()) {
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (flags & DOTALL) options |= PCRE2_DOTALL;
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    // A line break is "\n" alone, whatever the library was built with.
    if (cc) pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                &err, &offset, cc);
    pcre2_compile_context_free(cc);
    if (!code_->code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        // The throw still releases code_, an already built member; pcre2_code_free accepts the
        // null pointer it then holds.
        throw std::invalid_argument("regex " + std::string(pattern) + ": " +
                                    reinterpret_cast<const char*>(buf));
    }
}

// Defined here because unique_ptr needs the complete Code to delete it. A moved-from Pattern holds
// no Code and may only be assigned to or destroyed.
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

std::optional<Match> Pattern::run(std::string_view subject, unsigned options) const {
    struct DataFree {
        void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
    };
    std::unique_ptr<pcre2_match_data, DataFree> data(
        pcre2_match_data_create_from_pattern(code_->code, nullptr));
    if (!data) throw std::bad_alloc();
    const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                               subject.size(), 0, options, data.get(), nullptr);
    // No match, and also a match that ran into the library's limits: both read as "not found".
    if (rc < 0) {
        if (rc == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
        return std::nullopt;
    }
    std::uint32_t groups = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    Match m;
    m.groups_.resize(groups + 1);
    // rc is the highest group that matched plus one. For (a)|(b) on "a" it is 2 while groups is 2,
    // so entry 2 stays empty and size() is still 3.
    for (std::uint32_t i = 0; i <= groups && i < static_cast<std::uint32_t>(rc); ++i) {
        // A group below the highest one can also be unset: (a)|(b) on "b" leaves group 1 so.
        if (ov[2 * i] == PCRE2_UNSET) continue;
        m.groups_[i] = subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]);
    }
    return m;
}

std::optional<Match> Pattern::match(std::string_view subject) const {
    return run(subject, PCRE2_ANCHORED);
}

std::optional<Match> Pattern::search(std::string_view subject) const { return run(subject, 0); }

std::optional<Match> Pattern::fullmatch(std::string_view subject) const {
    return run(subject, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

}  // namespace velmora_saft::core::regex
