#pragma once
// The one exception type of the program: it carries the exact message text that
// callers compare or show.
#include <stdexcept>
#include <string>

namespace qdat {

class EQdatError : public std::runtime_error {
public:
    explicit EQdatError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace qdat
