#pragma once
// A Perl-compatible regular expression compiled once (PCRE2 with its JIT when available),
// matched under a match limit so that no pattern can hang the program.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;

namespace qdat {

// A pattern that does not compile, or a match that hits a limit.
class ERegexError : public EQdatError {
public:
    using EQdatError::EQdatError;
};

class TRegex {
public:
    // Limit on the matcher's internal steps per match; real sensor ids need a few hundred.
    static constexpr uint32_t matchLimit = 1000000;

    // Throws ERegexError "Invalid regular expression '<pattern>': <reason> at offset <n>."
    explicit TRegex(std::string_view pattern);
    TRegex(const TRegex&) = delete;
    TRegex& operator=(const TRegex&) = delete;
    ~TRegex();

    const std::string& pattern() const { return pattern_; }

    // Unanchored, case-sensitive search. Throws ERegexError when the matcher gives up
    // ("Pattern '<p>' failed on '<subject>': match limit exceeded").
    // Not for concurrent use: the match buffer is shared.
    bool search(std::string_view subject) const;
    // Replaces the first (or every) match; the replacement refers to groups as ${1}, "$$" is a
    // literal "$".
    std::string replace(std::string_view subject, std::string_view replacement, bool global) const;

private:
    [[noreturn]] void failMatch(int rc, std::string_view subject) const;

    std::string pattern_;
    pcre2_real_code_8* code_ = nullptr;
    pcre2_real_match_data_8* matchData_ = nullptr;
    pcre2_real_match_context_8* context_ = nullptr;
};

// Message of a PCRE2 error code.
std::string regexErrorMessage(int errorCode);

}  // namespace qdat
