#pragma once
// Where the programs' front ends write; every write is flushed at once so progress shows
// while a worker runs.
#include <functional>
#include <string_view>

namespace qdat {

using TConsoleWriter = std::function<void(std::string_view text)>;
TConsoleWriter stdoutWriter();

}  // namespace qdat
