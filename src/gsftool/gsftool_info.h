#pragma once
// The summary of a GSF file that "qdat_gsf info" prints: its grid, time range, calibration,
// spectra, stabilization groups and result grids.
#include <cstdint>
#include <string>
#include <vector>

#include "gridfiles/unit_GSF.h"

namespace qdat {

// A run of rows that were stabilized together.
struct TStabGroup {
    int32_t first = 0;
    int32_t last = 0;  // included
    float A1 = 0;
    bool valid = false;
};

// The message for a GSF file that did not load (the reader's message given): the file named,
// and where its first bytes or the failure tell, that it is no GSF file or is cut short.
std::string gsfReadFailure(const std::string& fileName, const std::string& message);
// A GSF file that loads may still have lost the end of its calibration text; its reader then
// leaves the calibration invalid.
bool calibrationReadable(const TGSF& gsf);
std::string calibrationFailure(const std::string& fileName);

class TGsfInfo {
public:
    // Groups as the program's GSF export forms them (its count, channel and live-time
    // limits), when every row of each such group carries the group's gain and flag; otherwise
    // the runs of rows with equal gain and flag, and groupsRecomputed() is false.
    explicit TGsfInfo(const TGSF& gsf);

    const std::vector<TStabGroup>& groups() const { return groups_; }
    bool groupsRecomputed() const { return recomputed_; }
    // The report, one line per entry; fileName is shown as given.
    std::vector<std::string> lines(const std::string& fileName) const;

    // "3-5, 9, 12-20": rows as ranges, at most maxRanges of them, then ", ... (n more)".
    static std::string rangesText(const std::vector<std::pair<int32_t, int32_t>>& ranges, size_t maxRanges);

private:
    bool exportGroups();
    void runGroups();
    std::string timeRangeLine() const;
    std::string spectraLine() const;
    void stabilizationLines(std::vector<std::string>& out) const;
    void resultGridLines(std::vector<std::string>& out) const;

    const TGSF& gsf_;
    std::vector<TStabGroup> groups_;
    bool recomputed_ = false;
};

}  // namespace qdat
