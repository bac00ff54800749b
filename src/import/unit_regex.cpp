/*
 * Wraps PCRE2 for 8-bit UTF-8 patterns. The constructor compiles a pattern, JIT-compiles it when
 * it can, and makes one match buffer and one match context that carries the step and depth limits.
 * search and replace both run through that buffer and context, and every matcher error other than
 * no-match becomes an ERegexError through failMatch.
 */
#include "import/unit_regex.h"

#include <pcre2.h>

namespace qdat {

std::string regexErrorMessage(int errorCode) {
    PCRE2_UCHAR buffer[256];
    // A negative length means PCRE2 has no message for the code or the message does not fit, so
    // the number itself is reported.
    const int len = pcre2_get_error_message(errorCode, buffer, sizeof buffer);
    if (len < 0) return "error " + std::to_string(errorCode);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(len));
}

TRegex::TRegex(std::string_view pattern) : pattern_(pattern) {
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // Ids and patterns are UTF-8; invalid UTF-8 in a subject simply does not match.
    const uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), options,
                          &errorCode, &errorOffset, nullptr);
    if (code_ == nullptr)
        throw ERegexError("Invalid regular expression '" + pattern_ + "': " + regexErrorMessage(errorCode) +
                          " at offset " + std::to_string(errorOffset) + ".");
    // Without JIT support the interpreter runs under the same limits.
    static_cast<void>(pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE));
    // Sized for the pattern's capture groups and reused by every search and replace.
    matchData_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    context_ = pcre2_match_context_create(nullptr);
    // The PCRE2 free functions do nothing for a null pointer, so all three can be freed whichever
    // allocation failed.
    if (matchData_ == nullptr || context_ == nullptr) {
        pcre2_match_data_free(matchData_);
        pcre2_match_context_free(context_);
        pcre2_code_free(code_);
        throw ERegexError("Out of memory for regular expression '" + pattern_ + "'.");
    }
    pcre2_set_match_limit(context_, matchLimit);
    pcre2_set_depth_limit(context_, 10000);
}

TRegex::~TRegex() {
    pcre2_match_data_free(matchData_);
    pcre2_match_context_free(context_);
    pcre2_code_free(code_);
}

void TRegex::failMatch(int rc, std::string_view subject) const {
    throw ERegexError("Pattern '" + pattern_ + "' failed on '" + std::string(subject) +
                      "': " + regexErrorMessage(rc));
}

bool TRegex::search(std::string_view subject) const {
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                               matchData_, context_);
    if (rc >= 0) return true;
    // Only a plain no-match gives false; a hit limit or any other error throws, so a caller never
    // takes a give-up for a miss.
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    failMatch(rc, subject);
}

std::string TRegex::replace(std::string_view subject, std::string_view replacement, bool global) const {
    uint32_t options = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    if (global) options |= PCRE2_SUBSTITUTE_GLOBAL;
    // First guess at the output size: a 10-byte subject and a 4-byte replacement give 30 bytes.
    std::string out(subject.size() + replacement.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE outLen = out.size();
        const int rc = pcre2_substitute(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                        options, matchData_, context_,
                                        reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                                        reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLen);
        if (rc >= 0) {
            out.resize(outLen);
            return out;
        }
        // With PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, a buffer that is too small reports the length it
        // needs, so the second attempt gets a buffer of exactly that size; any other error throws
        // at once.
        if (rc != PCRE2_ERROR_NOMEMORY) failMatch(rc, subject);
        out.assign(outLen, '\0');  // outLen now holds the length needed
    }
    failMatch(PCRE2_ERROR_NOMEMORY, subject);
}

}  // namespace qdat
