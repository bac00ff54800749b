#pragma once
#include <string>
#include <string_view>

namespace qdat {

// Lower case of the ASCII letters A to Z only; every other byte is kept.
std::string lowerAscii(std::string_view text);

}  // namespace qdat
