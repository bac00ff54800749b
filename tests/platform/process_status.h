#pragma once
// Memory figures of the test process, for tests that bound what something keeps resident.
#include <cstdint>
#include <fstream>
#include <string>

namespace qdat::test {

// Makes the kernel start the peak ("VmHWM") afresh from the current size.
inline void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A field of /proc/self/status ("VmRSS", "VmHWM"), in bytes; 0 when absent.
inline uint64_t statusField(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

}  // namespace qdat::test
