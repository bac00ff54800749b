/*
 * Holds a detector calibration: one code, count, standard spectrum and scaling factor per nuclide,
 * plus detector data, and builds a TFitEngine from it. Files hold a binary section, then a marker,
 * then the text form. Loading looks for the marker first. If there is one, the text form is read,
 * and the binary section in front only supplies the fields the text lacks. Without it, the binary
 * section is read into a staging record and applied only once it is complete. Every bulk change
 * ends in initializeRuntime, which rebuilds the engine; SetSS and setAnalysisWindow update the
 * existing engine in place.
 */
#include "gammatools/gammatools_GammaTools.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "gammatools/gammatools_nuclides.h"
#include "platform/platform_error.h"
#include "platform/platform_fileSystem.h"
#include "platform/platform_replacingFile.h"
#include "platform/platform_stream.h"

namespace qdat {

namespace {

// The binary reader takes this version as one with the geometry byte and reservedInt but no tool
// diameter, so files written here get their diameter from the detector ID on reading.
constexpr int32_t kWrittenVersion = 1004;
// Bytes of one nuclide in the binary section: code, count, standard spectrum.
constexpr int64_t kBytesPerNuclide = 4 + 4 + 4 * kEnergyChannels;

// The message names the operation, e.g. "Index out of bounds in TGammaTools.getSS.".
[[noreturn]] void indexError(const char* operation) {
    throw EQdatError(std::string("Index out of bounds in TGammaTools.") + operation + ".");
}

// The sign is tested before the cast, so a negative index can't wrap to a huge size_t and pass;
// any container with size() fits, whether fixed-size or a vector.
template <class Array>
void checkIndex(const Array& array, int index, const char* operation) {
    if (index < 0 || static_cast<size_t>(index) >= array.size()) indexError(operation);
}

// Only a minimum: extra entries are accepted here and cut off by setNuclideArrays.
void requireEntries(size_t have, size_t need, const char* what) {
    if (have < need) {
        throw EQdatError("Invalid calibration data: " + std::to_string(need) +
                         " nuclide codes but " + std::to_string(have) + " " + what + ".");
    }
}

// More standard spectra than energy channels can never be fitted, and the engine's matrices
// grow with the square of their number: a count from a damaged file must not size them.
void requireFittableCount(size_t n) {
    if (n > static_cast<size_t>(kEnergyChannels)) {
        throw EQdatError("Invalid calibration data: " + std::to_string(n) +
                         " nuclide codes, more than the " + std::to_string(kEnergyChannels) +
                         " energy channels.");
    }
}

// Only spaces and tabs are removed; any other character stays part of the text.
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The channels of the window that lie on the energy scale; an empty window activates none.
void applyAnalysisWindow(TFitEngine& engine, const TAnalysisWindow& window) {
    // Both ends are clamped on their own before they are compared, so an inverted window (e.g. LLD
    // 10, ULD 5) takes the else branch.
    const int32_t lld = std::clamp<int32_t>(window.LLD, 0, kEnergyChannels - 1);
    const int32_t uld = std::clamp<int32_t>(window.ULD, 0, kEnergyChannels - 1);
    if (lld <= uld) {
        engine.setAnalysisWindow(static_cast<uint16_t>(lld), static_cast<uint16_t>(uld));
    } else {
        engine.clearAnalysisWindows();
    }
}

// No count is written; the reader learns how many spectra follow from the nuclide count written
// before them.
void writeSpectra(TStream& stream, const TEnergySpectra& spectra) {
    for (const TEnergySpectrum& s : spectra) writeSingles(stream, s.data(), s.size());
}

void writeInt32s(TStream& stream, const TIntArray& values) {
    for (int32_t v : values) writeInt32(stream, v);
}

void writeStabPar(TStream& stream, const TStabPar& par) {
    writeSingles(stream, par.data(), par.size());
}

// The number of values read comes from the fixed size of TStabPar, matching writeStabPar.
TStabPar readStabPar(TStream& stream) {
    TStabPar par{};
    readSingles(stream, par.data(), par.size());
    return par;
}

}  // namespace

// Test spectra draw from one generator per object, seeded once from the clock.
TGammaTools::TGammaTools()
    : random_(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())) {}
TGammaTools::~TGammaTools() = default;

// An exception from LoadFromFile propagates and the new object is destroyed; a text form that
// fails to parse does not throw but leaves validState false.
std::unique_ptr<TGammaTools> TGammaTools::CreateFromFile(const std::string& filename) {
    auto tools = std::make_unique<TGammaTools>();
    tools->LoadFromFile(filename);
    return tools;
}

void TGammaTools::LoadFromFile(const std::string& filename) {
    // Stored before reading so that a version error can name the file; it stays stored even when
    // loading fails.
    fileName_ = filename;
    TFileStream file(filename, TFileMode::fmOpenRead);
    serializeFromStream(file);
}

void TGammaTools::Save() {
    // Without a file name nothing is written and no error is raised.
    if (fileName_.empty()) return;
    TReplacingFile file(fileName_);
    serializeToStream(file);
    // Reached only when serializeToStream returned without throwing.
    file.commit();
}

void TGammaTools::SaveAs(const std::string& newFileName) {
    // The new name is kept even if the save then throws; an empty name writes nothing.
    fileName_ = newFileName;
    Save();
}

// --- maintenance ---

void TGammaTools::setNuclideArrays(const TIntArray& codes, const TSingleArray& counts,
                                   const TEnergySpectra& spectra,
                                   const TSingleArray& scalingFactors) {
    const size_t n = codes.size();
    // All four checks run before any member changes, so a refused call leaves the arrays as they
    // were.
    requireFittableCount(n);
    requireEntries(counts.size(), n, "nuclide counts");
    requireEntries(spectra.size(), n, "standard spectra");
    requireEntries(scalingFactors.size(), n, "scaling factors");
    // Copies first: the arguments may be this object's own arrays.
    TIntArray newCodes(codes);
    // The code count n decides the length: with 3 codes and 5 counts, only the first 3 counts are
    // kept.
    TSingleArray newCounts(counts.begin(), counts.begin() + static_cast<ptrdiff_t>(n));
    TEnergySpectra newSpectra(spectra.begin(), spectra.begin() + static_cast<ptrdiff_t>(n));
    TSingleArray newFactors(scalingFactors.begin(),
                            scalingFactors.begin() + static_cast<ptrdiff_t>(n));
    NuclideCodes_ = std::move(newCodes);
    NuclideCts_ = std::move(newCounts);
    NuclideSpectra_ = std::move(newSpectra);
    Scalingfactors_ = std::move(newFactors);
}

void TGammaTools::SetOCFdata(const std::string& DetectorID, const TStringList& CalibrationData,
                             int32_t MCAChannels, const TStabPar& StabPar,
                             const TAnalysisWindow& AnalysisWindowValue, double reservedDateValue,
                             const TStringList& NuclideNamesValue, const TIntArray& NuclideCodes,
                             const TSingleArray& NuclideCts, const TEnergySpectra& NuclideSpectra,
                             const TSingleArray& ScalingFactors, const TStabPar& ResolutionValue,
                             int32_t DetectorTypeValue, float TypicalCountRateValue,
                             int32_t ToolDiameterValue, const TSTabInterval& StabInterval) {
    // Checked before anything changes, so a refused call leaves the object as it was.
    setNuclideArrays(NuclideCodes, NuclideCts, NuclideSpectra, ScalingFactors);
    detectorID = DetectorID;
    setCalibrationData(CalibrationData);
    mcaChannels = MCAChannels;
    StabPars = StabPar;
    AnalysisWindow = AnalysisWindowValue;
    reservedDate = reservedDateValue;
    SetNuclideNames(NuclideNamesValue);
    Resolution = ResolutionValue;
    DetectorType = DetectorTypeValue;
    TypicalCountRate = TypicalCountRateValue;
    ToolDiameter = ToolDiameterValue;
    Stabinterval = StabInterval;
    // The engine is rebuilt from the new spectra and analysis window; the earlier engine and its
    // cached state are dropped.
    initializeRuntime();
}

// The fields copyFrom and a load from the text form have in common; the caller rebuilds the
// engine.
void TGammaTools::copyCommonFieldsFrom(const TGammaTools& source) {
    // ToolDiameter, OcfGUID, reservedDate and reservedInt are left to the callers: copyFrom copies
    // only reservedDate, so this object keeps its own tool diameter, GUID and reservedInt.
    setNuclideArrays(source.NuclideCodes_, source.NuclideCts_, source.NuclideSpectra_,
                     source.Scalingfactors_);
    detectorID = source.detectorID;
    setCalibrationData(source.Calibrationdata);
    mcaChannels = source.mcaChannels;
    StabPars = source.StabPars;
    AnalysisWindow = source.AnalysisWindow;
    SetNuclideNames(source.NuclideNames);
    Resolution = source.Resolution;
    DetectorType = source.DetectorType;
    TypicalCountRate = source.TypicalCountRate;
    Stabinterval = source.Stabinterval;
}

void TGammaTools::copyFrom(const TGammaTools& source) {
    // Copying from itself changes nothing and does not rebuild the engine.
    if (&source == this) return;
    copyCommonFieldsFrom(source);
    reservedDate = source.reservedDate;
    initializeRuntime();
}

void TGammaTools::copyJSONFieldsFrom(const TGammaTools& source) {
    if (&source == this) return;
    copyCommonFieldsFrom(source);
    ToolDiameter = source.ToolDiameter;
    OcfGUID = source.OcfGUID;
    // Zeroed here; readTextForm may then restore them from the binary section in front of the
    // marker.
    reservedDate = 0;
    reservedInt = 0;
    initializeRuntime();
}

void TGammaTools::initializeRuntime() {
    // Cleared first: if building the new engine throws, fitEngine_ stays null and the null checks
    // in setAnalysisWindow and SetSS skip it, rather than a stale engine staying in use.
    fitEngine_.reset();
    // At most kEnergyChannels nuclides: every way in checks the count.
    const auto n = static_cast<uint16_t>(NuclideCodes_.size());
    auto engine = std::make_unique<TFitEngine>(n, static_cast<uint16_t>(kEnergyChannels));
    // A window from a file may lie outside the scale: the engine gets the part inside it.
    applyAnalysisWindow(*engine, AnalysisWindow);
    // setNuclideArrays leaves NuclideSpectra_ with exactly n entries, so every index is valid; the
    // bool result is not checked.
    for (uint16_t i = 0; i < n; ++i) engine->setStandardSpectrum(i, NuclideSpectra_[i]);
    // Published only once its window and every spectrum are set.
    fitEngine_ = std::move(engine);
}

float TGammaTools::getStabPar(int index) const {
    checkIndex(StabPars, index, "getStabPar");
    return StabPars[static_cast<size_t>(index)];
}

void TGammaTools::setStabPar(int index, float value) {
    checkIndex(StabPars, index, "setStabPar");
    StabPars[static_cast<size_t>(index)] = value;
}

void TGammaTools::setAnalysisWindow(const TAnalysisWindow& window) {
    // The raw window is stored; the engine gets its clamped part, and getNuclideCounts clamps the
    // stored window again on each call.
    AnalysisWindow = window;
    if (fitEngine_) applyAnalysisWindow(*fitEngine_, AnalysisWindow);
}

TEnergySpectrum TGammaTools::getSS(int index) const {
    checkIndex(NuclideSpectra_, index, "getSS");
    return NuclideSpectra_[static_cast<size_t>(index)];
}

void TGammaTools::SetSS(int index, const TEnergySpectrum& spectrum) {
    checkIndex(NuclideSpectra_, index, "SetSS");
    NuclideSpectra_[static_cast<size_t>(index)] = spectrum;
    // Storing a spectrum in the engine makes its cached singularity check run again on the next
    // solve.
    if (fitEngine_) fitEngine_->setStandardSpectrum(static_cast<uint16_t>(index), spectrum);
}

std::string TGammaTools::getNuclideName(int index) const {
    // Names are checked against their own list, whose length need not match the number of nuclide
    // codes.
    if (index < 0 || index >= NuclideNames.count()) indexError("getNuclideName");
    return NuclideNames.get(index);
}

void TGammaTools::setNuclideName(int index, const std::string& name) {
    if (index < 0 || index >= NuclideNames.count()) indexError("setNuclideName");
    NuclideNames.set(index, name);
}

void TGammaTools::SetNuclideNames(const TStringList& names) {
    // Without this guard, clearing the list would also empty the source before it is copied.
    if (&names == &NuclideNames) return;
    NuclideNames.clear();
    for (int i = 0; i < names.count(); ++i) NuclideNames.add(names.get(i));
}

void TGammaTools::setCalibrationData(const TStringList& lines) {
    if (&lines == &Calibrationdata) return;
    Calibrationdata.clear();
    for (int i = 0; i < lines.count(); ++i) Calibrationdata.add(lines.get(i));
}

int32_t TGammaTools::getNuclideCode(int index) const {
    checkIndex(NuclideCodes_, index, "getNuclideCode");
    return NuclideCodes_[static_cast<size_t>(index)];
}

float TGammaTools::fitValueFactor(int32_t k, bool asPPM) const {
    const auto n = static_cast<int32_t>(NuclideCodes_.size());
    // k may run over two blocks of n: with n = 3, k = 4 uses nuclide 1. Indices outside 0 to 2n -
    // 1, or asPPM false, give 1.
    if (!asPPM || k < 0 || k >= 2 * n) return 1.0f;
    return Bq2PPM(NuclideCodes_[static_cast<size_t>(k % n)], false);
}

void TGammaTools::setNuclideCode(int index, int32_t code) {
    checkIndex(NuclideCodes_, index, "setNuclideCode");
    NuclideCodes_[static_cast<size_t>(index)] = code;
}

float TGammaTools::getScalingFactor(int index) const {
    checkIndex(Scalingfactors_, index, "getScalingFactor");
    return Scalingfactors_[static_cast<size_t>(index)];
}

void TGammaTools::setScalingFactor(int index, float value) {
    checkIndex(Scalingfactors_, index, "setScalingFactor");
    Scalingfactors_[static_cast<size_t>(index)] = value;
}

int TGammaTools::nuclideCode2index(int32_t nCode) const {
    // Searches from the last index down, so with duplicate codes the highest index is returned; -1
    // when no code matches.
    for (int i = getNoOfSS() - 1; i >= 0; --i) {
        if (NuclideCodes_[static_cast<size_t>(i)] == nCode) return i;
    }
    return -1;
}

float TGammaTools::getNuclideCounts(int index, int32_t LLD, int32_t ULD) const {
    checkIndex(NuclideSpectra_, index, "getNuclideCounts");
    // -1 for either bound takes that bound from the stored analysis window; other negative LLD
    // values become 0 below.
    if (LLD == -1) LLD = AnalysisWindow.LLD;
    if (ULD == -1) ULD = AnalysisWindow.ULD;
    // Windows from files may reach beyond the scale: only channels on it are summed.
    LLD = std::max<int32_t>(LLD, 0);
    ULD = std::min<int32_t>(ULD, kEnergyChannels - 1);
    const TEnergySpectrum& s = NuclideSpectra_[static_cast<size_t>(index)];
    const float factor = Scalingfactors_[static_cast<size_t>(index)];
    float sum = 0;
    // Inclusive sum, each channel divided by the nuclide's scaling factor: channels 10 to 12
    // holding 4, 6 and 8 with factor 2 give 9. An inverted window sums nothing and gives 0.
    for (int32_t k = LLD; k <= ULD; ++k) sum += s[static_cast<size_t>(k)] / factor;
    return sum;
}

float TGammaTools::getResolutionAsPercent(float GammaEnergy) const {
    // Coefficient 1 at -1 is the value version 1002 files get by default.
    if (Resolution[1] == -1.0f) return -1.0f;  // resolution unknown
    const double c0 = Resolution[0], c1 = Resolution[1], c2 = Resolution[2];
    const double e = GammaEnergy;
    return static_cast<float>((c0 + c1 * std::sqrt(e + c2 * e * e)) * 153.29 / e);
}

TToolDiameterTable parseToolDiameterSetting(std::string_view setting) {
    TToolDiameterTable table;
    // Comma-separated "id=value" items: "A=90, B = 120,C=x" gives A 90 and B 120, and C is
    // skipped.
    while (!setting.empty()) {
        const size_t comma = setting.find(',');
        const std::string_view item = setting.substr(0, comma);
        // With no comma left, the rest becomes empty and the loop ends after this item; an empty
        // item between commas has no '=' and is skipped.
        setting = comma == std::string_view::npos ? std::string_view() : setting.substr(comma + 1);
        // The last '=' splits the item, so any earlier '=' stays part of the id.
        const size_t eq = item.rfind('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view id = trimBlanks(item.substr(0, eq));
        const std::string_view digits = trimBlanks(item.substr(eq + 1));
        int32_t mm = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mm);
        // Items with an empty id, a value with trailing characters, a sign from_chars rejects, a
        // value out of int32 range, or a negative value are dropped.
        if (id.empty() || digits.empty() || ec != std::errc() ||
            end != digits.data() + digits.size() || mm < 0) {
            continue;
        }
        // A later item with the same id replaces the earlier one.
        table.insert_or_assign(std::string(id), mm);
    }
    return table;
}

int32_t toolDiameterFromDetectorID(std::string_view detectorID) {
    // Parsed once, on the first call; later changes to the environment variable are not seen.
    // Detector IDs not in the table get 255.
    static const TToolDiameterTable table = parseToolDiameterSetting(getEnvironmentVariable("QDAT_TOOL_DIAMETERS"));
    auto it = table.find(detectorID);
    return it == table.end() ? 255 : it->second;
}

// --- the stream form ---

// A search over large blocks that overlap by the marker's length less one, so a marker across
// a border is seen.
int64_t find_JSON_STARTS_HERE(TStream& stream) {
    // Returns the position just behind the first marker and leaves the stream there, or -1.
    const int64_t size = stream.size();
    const auto markerLength = static_cast<int64_t>(kJsonMarker.size());
    stream.setPosition(0);
    // Small streams (a calibration alone) get a buffer of their own size.
    const size_t block = static_cast<size_t>(std::clamp<int64_t>(size, 1, int64_t{1} << 20));
    // The extra marker length of space holds the carried-over tail plus a full block.
    std::string buffer(block + kJsonMarker.size(), '\0');
    int64_t blockStart = 0;  // stream position of buffer[0]
    size_t kept = 0;         // bytes carried over from the previous block
    for (;;) {
        const size_t got = stream.read(buffer.data() + kept, block);
        const size_t have = kept + got;
        // Only the first match counts; a copy of the marker inside the binary section is found
        // before the writer's own, and readTextForm deals with that.
        const size_t at = std::string_view(buffer.data(), have).find(kJsonMarker);
        if (at != std::string_view::npos) {
            const int64_t p = blockStart + static_cast<int64_t>(at);
            // A marker that ends exactly at the end is not taken; no later one can follow.
            if (p >= size - markerLength) return -1;
            stream.setPosition(p + markerLength);
            return p + markerLength;
        }
        // Tested after the search, so the bytes of the last read are still searched.
        if (got == 0) return -1;
        // For a marker of length L and a full first block of B bytes, L - 1 bytes are carried over
        // and blockStart becomes B - (L - 1), the stream position of the first byte kept.
        kept = std::min(have, kJsonMarker.size() - 1);
        std::memmove(buffer.data(), buffer.data() + have - kept, kept);
        blockStart += static_cast<int64_t>(have - kept);
    }
}

void TGammaTools::serializeToStream(TStream& stream) const {
    // The order here must match readSection. The counts, spectra and scaling factors are written
    // without lengths; the nuclide count written before them stands for all of them.
    writeInt32(stream, kWrittenVersion);
    writeText(stream, detectorID);
    writeText(stream, Calibrationdata.commaText());
    writeInt32(stream, mcaChannels);
    writeStabPar(stream, StabPars);
    writeInt32(stream, AnalysisWindow.LLD);
    writeInt32(stream, AnalysisWindow.ULD);
    writeDouble(stream, reservedDate);
    writeByte(stream, 5);  // geometry byte, no longer used
    writeText(stream, NuclideNames.commaText());
    writeInt32(stream, static_cast<int32_t>(NuclideCodes_.size()));
    writeInt32s(stream, NuclideCodes_);
    writeSingles(stream, NuclideCts_.data(), NuclideCts_.size());
    writeSpectra(stream, NuclideSpectra_);
    writeSingles(stream, Scalingfactors_.data(), Scalingfactors_.size());
    writeStabPar(stream, Resolution);
    writeInt32(stream, DetectorType);
    writeSingle(stream, TypicalCountRate);
    writeSingle(stream, Stabinterval.Min);
    writeSingle(stream, Stabinterval.Max);
    writeInt32(stream, reservedInt);
    writeBytes(stream, kJsonMarker);
    // The text form follows the marker, so a later load takes the text path.
    writeBytes(stream, calibrationToString(*this, true));
}

namespace {

// The binary section as read, applied to an object only when it is complete.
struct TBinarySection {
    int32_t version = 0;
    std::string detectorID;
    TStringList calibrationData{true};
    int32_t mcaChannels = 0;
    TStabPar stabPars{};
    TAnalysisWindow window;
    double reservedDate = 0;
    TStringList nuclideNames{true};
    TIntArray codes;
    TSingleArray counts;
    TEnergySpectra spectra;
    TSingleArray scalingFactors;
    // Below version 1002 these keep what the object holds (hasTail false).
    bool hasTail = false;
    TStabPar resolution{};
    int32_t detectorType = 0;
    float typicalCountRate = 0;
    TSTabInterval stabInterval;
    int32_t reservedInt = 0;
    int32_t toolDiameter = 0;
};

int32_t readNuclideCount(TStream& stream) {
    // kBytesPerNuclide is 64-bit, so the product cannot overflow. A count of 0 is accepted.
    const int32_t n = readInt32(stream);
    // Checked against the bytes left before anything is allocated.
    if (n < 0 || n * kBytesPerNuclide > stream.remaining()) throw EQdatError("Stream read error");
    return n;
}

void readSection(TStream& stream, TBinarySection& b) {
    // The caller sets version before this call; the branches below choose fields by it.
    b.detectorID = readText(stream);
    b.calibrationData.setCommaText(readText(stream));
    b.mcaChannels = readInt32(stream);
    b.stabPars = readStabPar(stream);
    b.window.LLD = readInt32(stream);
    b.window.ULD = readInt32(stream);
    b.reservedDate = readDouble(stream);
    if (b.version <= 1004) readByte(stream);  // geometry byte, ignored
    b.nuclideNames.setCommaText(readText(stream));
    // The number of names is not compared with this count.
    const auto n = static_cast<size_t>(readNuclideCount(stream));
    b.codes.resize(n);
    for (int32_t& code : b.codes) code = readInt32(stream);
    b.counts.resize(n);
    readSingles(stream, b.counts.data(), n);
    b.spectra.resize(n);
    for (TEnergySpectrum& s : b.spectra) readSingles(stream, s.data(), s.size());
    // Version 1003 and later carry scaling factors and the tail.
    if (b.version > 1002) {
        b.scalingFactors.resize(n);
        readSingles(stream, b.scalingFactors.data(), n);
        b.hasTail = true;
        b.resolution = readStabPar(stream);
        b.detectorType = readInt32(stream);
        b.typicalCountRate = readSingle(stream);
        b.stabInterval.Min = readSingle(stream);
        b.stabInterval.Max = readSingle(stream);
    } else {
        // Version 1002 documents these defaults; older versions get the same factors so
        // that a fit never meets unsized arrays.
        b.scalingFactors.assign(n, 1.0f);
        if (b.version == 1002) {
            b.hasTail = true;
            b.resolution = {-1, -1, -1};
            b.detectorType = -1;
            b.typicalCountRate = -1;
            b.stabInterval = {-1, -1};
        }
    }
    // Below 1004 there is no reserved int in the stream, so it reads as 0.
    b.reservedInt = b.version < 1004 ? 0 : readInt32(stream);
    b.toolDiameter =
        b.version < 1005 ? toolDiameterFromDetectorID(b.detectorID) : readInt32(stream);
}

// The binary section at the start of a stream with a marker, when it reads cleanly; `end` is
// the position behind it.
struct TLeadingSection {
    TBinarySection section;
    int64_t end = 0;
};

// Reads from position 0 whatever the stream's position was. Only EQdatError is caught and turned
// into nullopt; other exceptions propagate.
std::optional<TLeadingSection> readLeadingSection(TStream& stream) {
    TLeadingSection lead;
    try {
        stream.setPosition(0);
        lead.section.version = readInt32(stream);
        readSection(stream, lead.section);
    } catch (const EQdatError&) {
        return std::nullopt;
    }
    lead.end = stream.position();
    return lead;
}

// Whether the marker starts at `position` and ends before the end of the stream.
bool markerAt(TStream& stream, int64_t position) {
    // Needs at least one byte behind the marker: with size 100 and a 10-byte marker, the last
    // position accepted is 89.
    if (position > stream.size() - static_cast<int64_t>(kJsonMarker.size()) - 1) return false;
    stream.setPosition(position);
    return readBytes(stream, kJsonMarker.size()) == kJsonMarker;
}

std::unique_ptr<TGammaTools> calibrationBehind(TStream& stream, int64_t textStart) {
    stream.setPosition(textStart);
    // Everything from textStart to the end is parsed; a null result means the text did not parse,
    // and readTextForm treats it as failure.
    return calibrationFromString(readBytes(stream, static_cast<size_t>(stream.remaining())));
}

}  // namespace

void TGammaTools::serializeFromStream(TStream& stream) {
    const int64_t textStart = find_JSON_STARTS_HERE(stream);
    if (textStart >= 0) {
        // The loaded form is recorded before the text is parsed and stays recorded when parsing
        // fails.
        setLoadedForm(2019, true);
        readTextForm(stream, textStart);
        return;
    }

    stream.setPosition(0);
    TBinarySection b;
    try {
        // Read on its own so that a stream too short for a version gets an error naming the file.
        b.version = readInt32(stream);
    } catch (const EQdatError&) {
        throw EQdatError("cannot read OCF objectversion in " + fileName_);
    }
    setLoadedForm(b.version, false);
    // Errors from here propagate before any member is assigned; the staged values are applied only
    // after the whole section was read.
    readSection(stream, b);
    // Applied first because it can still refuse the count, and it does so before any other member
    // changes.
    setNuclideArrays(b.codes, b.counts, b.spectra, b.scalingFactors);
    detectorID = std::move(b.detectorID);
    setCalibrationData(b.calibrationData);
    mcaChannels = b.mcaChannels;
    StabPars = b.stabPars;
    AnalysisWindow = b.window;
    reservedDate = b.reservedDate;
    SetNuclideNames(b.nuclideNames);
    if (b.hasTail) {
        Resolution = b.resolution;
        DetectorType = b.detectorType;
        TypicalCountRate = b.typicalCountRate;
        Stabinterval = b.stabInterval;
    }
    reservedInt = b.reservedInt;
    ToolDiameter = b.toolDiameter;
    initializeRuntime();
}

void TGammaTools::readTextForm(TStream& stream, int64_t textStart) {
    std::unique_ptr<TGammaTools> loaded = calibrationBehind(stream, textStart);
    // Read after the first parse attempt.
    const std::optional<TLeadingSection> lead = readLeadingSection(stream);
    // The marker's bytes may also occur inside the binary section (in a calibration line, a
    // name or a spectrum); the writer's own marker follows the section.
    if (!loaded && lead && lead->end + static_cast<int64_t>(kJsonMarker.size()) > textStart &&
        markerAt(stream, lead->end)) {
        textStart = lead->end + static_cast<int64_t>(kJsonMarker.size());
        loaded = calibrationBehind(stream, textStart);
    }
    if (!loaded) {
        // No exception: apart from the loaded form set earlier, only validState changes, and the
        // other fields keep their values.
        validState = false;
        return;
    }
    copyJSONFieldsFrom(*loaded);
    // The text form has no count rate nor reserved fields: the binary section in front of the
    // marker, which every writer writes, keeps those it carries.
    if (lead && lead->end + static_cast<int64_t>(kJsonMarker.size()) <= textStart) {
        const TBinarySection& binary = lead->section;
        reservedDate = binary.reservedDate;
        if (binary.version > 1002) TypicalCountRate = binary.typicalCountRate;
        if (binary.version >= 1004) reservedInt = binary.reservedInt;
    }
}

}  // namespace qdat
