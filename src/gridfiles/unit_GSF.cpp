/*
 * Implements the GSF object: a TMPA table whose rows pair one to one with the gamma spectra in
 * GammaSpectra, plus three backgrounds, an output grid, named extra output grids (outputEX with
 * outputEXGrids), a project log and a calibration object (gammaTools_). The stream is the TMPA
 * section followed by the GSF sections in a fixed order, and reading branches on the stored
 * version to know which sections exist. Reading fills a fresh TGSF that is moved into this one
 * only when every section was read. Each row-changing override runs the TMPA operation first and
 * then brings the spectra to the row count through matchSpectraToRows.
 */
#include "gridfiles/unit_GSF.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "gammatools/gammatools_nuclides.h"
#include "platform/platform_blockStream.h"
#include "platform/platform_error.h"
#include "platform/platform_randomAccessFile.h"
#include "platform/platform_replacingFile.h"

namespace qdat {

namespace {

// Channel count that both initializeForImport overloads give every spectrum slot.
constexpr int32_t kImportChannels = 512;
// Search step passed to UpdateStabilization for each group in RedoStabilization.
constexpr float kSearchStep = 0.01f;
// Versions that mark where sections were added to the stream.
constexpr int32_t kFirstEmbeddedCalibration = 1235;
constexpr int32_t kFirstOutputEX = 1236;
constexpr int32_t kFirstCosmicCarrier = 1237;
constexpr int32_t kFirstFullBackgrounds = 1238;
constexpr int32_t kFirstLog = 1239;
constexpr int32_t kFirstOxides = 1240;
// Files up to this version get their Cosmics column refilled by fixCosmics.
constexpr int32_t kLastCosmicsCorrection = 1240;
// Up to this version the calibration follows the project log; later files store it last, after the
// outputEX grids.
constexpr int32_t kLastEmbeddedCalibration = 1241;
// Older writers stored 300 bytes of each background, not its 1200: 75 values.
constexpr size_t kOldBackgroundValues = 300 / sizeof(float);

// Booleans are stored as int32, -1 for true and 0 for false; reading treats any non-zero value as
// true.
int32_t storedBoolean(bool value) { return value ? -1 : 0; }

std::string duplicateColumn(const std::string& header) {
    return "A column with name " + header + " already exists";
}

// Rounds to single precision; magnitudes beyond its range become infinities instead of an
// undefined conversion.
double toSingle(double v) {
    // For example 1e39 exceeds the float maximum and becomes +infinity; NaN and infinities pass
    // through the cast unchanged.
    if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
        return v > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    return static_cast<float>(v);
}

// Descriptors as stored: one per line, so a line end inside one would split it.
std::string descriptorText(const TStringList& descriptors) {
    std::string text;
    for (int i = 0; i < descriptors.count(); ++i) {
        // Replacing line ends keeps one line per descriptor, which readOutputEX relies on to read
        // exactly one grid per line.
        for (char c : descriptors[i]) text += (c == '\r' || c == '\n') ? ' ' : c;
        text += '\n';
    }
    return text;
}

void skipBytes(TStream& stream, int64_t count) {
    // A negative count, or one beyond the bytes left, raises instead of seeking past the end of
    // the stream.
    if (count < 0 || count > stream.remaining()) throw EQdatError("Stream read error");
    stream.seek(count, TSeekOrigin::soCurrent);
}

void skipText(TStream& stream) {
    const int32_t length = readInt32(stream);
    // A length of zero or below means an empty text with no bytes after it.
    if (length > 0) skipBytes(stream, length);
}

// The length of the calibration's binary form starting at the position (which is kept): the
// layout of its versions up to 1005, walked without reading the data.
int64_t binaryCalibrationLength(TStream& stream) {
    // The start is kept so that the position can be restored after the walk.
    const int64_t start = stream.position();
    const int32_t version = readInt32(stream);
    skipText(stream);                  // detector identifier
    skipText(stream);                  // calibration lines
    // 28 bytes in all, skipped without interpretation.
    skipBytes(stream, 4 + 12 + 8 + 8);  // channels, a0 to a2, analysis window, reserved date
    if (version <= 1004) skipBytes(stream, 1);  // geometry byte
    skipText(stream);                           // nuclide names
    const int32_t n = readInt32(stream);
    if (n < 0) throw EQdatError("Stream read error");
    // Each of n entries takes 8 bytes plus 4 per energy channel; n is widened to 64 bits so that
    // the product cannot overflow.
    skipBytes(stream, static_cast<int64_t>(n) * (4 + 4 + 4 * kEnergyChannels));
    if (version > 1002) skipBytes(stream, static_cast<int64_t>(n) * 4 + 12 + 4 + 4 + 8);
    if (version >= 1004) skipBytes(stream, 4);  // reserved integer
    if (version >= 1005) skipBytes(stream, 4);  // tool diameter
    const int64_t length = stream.position() - start;
    // Restored so that the caller can read the whole block from its first byte.
    stream.setPosition(start);
    return length;
}

// The embedded calibration block of versions 1235 to 1241: its binary form, and when the
// marker follows that, the text form behind it up to the end of the stream.
int64_t embeddedCalibrationLength(TStream& stream) {
    const int64_t start = stream.position();
    const int64_t binary = binaryCalibrationLength(stream);
    // When fewer bytes than the marker follow the binary form, no text form can be there.
    if (stream.remaining() - binary < static_cast<int64_t>(kJsonMarker.size())) return binary;
    stream.seek(binary, TSeekOrigin::soCurrent);
    const std::string next = readBytes(stream, kJsonMarker.size());
    stream.setPosition(start);
    // Marker present: the text form runs to the end, so the whole remainder belongs to the block.
    return next == kJsonMarker ? stream.remaining() : binary;
}

}  // namespace

// Every GSF starts with its own calibration object and output grid, so these pointers are set from
// construction on.
TGSF::TGSF() : gammaTools_(std::make_unique<TGammaTools>()), output_(std::make_unique<TMPA>()) {}

TGSF::~TGSF() = default;

// ---- streams

void TGSF::serializeToStream(TStream& stream) const {
    // The order here is the one readSections expects: table, version, two flags, three full
    // backgrounds, spectra, output grid, log, descriptors, one grid per descriptor, then the
    // calibration.
    TMPA::serializeToStream(stream);
    writeInt32(stream, objectVersion);
    writeInt32(stream, storedBoolean(concInPPM));
    writeInt32(stream, storedBoolean(asOxides_));
    for (const TEnergySpectrum* s : {&BGSpectrum, &CosmicBG, &CarrierBG})
        writeSingles(stream, s->data(), s->size());
    GammaSpectra.serializeToStream(stream);
    output_->serializeToStream(stream);
    projectLog_.serializetoStream(stream);
    writeText(stream, descriptorText(outputEX));
    // Grids are written in outputEX order, so the i-th descriptor line pairs with the i-th grid
    // when read.
    for (const auto& grid : outputEXGrids) grid->serializeToStream(stream);
    // The calibration is written last because its text form is read up to the end of the stream.
    gammaTools_->serializeToStream(stream);
}

void TGSF::serializeFromStream(TStream& stream) {
    // Read into a new object, so that a failure leaves this one as it was.
    TGSF loaded;
    // The random-access handle is handed to the loaded object for the spectrum reader and cleared
    // here.
    loaded.loadingFrom_ = std::exchange(loadingFrom_, nullptr);
    loaded.Filename = Filename;
    loaded.cosmicsCorrectionDetectorID = cosmicsCorrectionDetectorID;
    // The qualified call reads only the TMPA section; the virtual call would come back into this
    // function.
    loaded.TMPA::serializeFromStream(stream);
    loaded.readSections(stream);
    // Nothing is moved into this object until both the table and the sections have been read.
    takeOver(loaded);
}

void TGSF::Save() {
    // The stream goes through a block writer into a replacing file; the buffer is flushed before
    // commit, so commit sees every byte.
    TReplacingFile file(Filename);
    TBlockWriter writer(file);
    serializeToStream(writer);
    writer.flush();
    file.commit();
}

void TGSF::LoadFromFile(const std::string& filename, TChannelPlace place) {
    Filename = filename;
    TFileStream file(filename, TFileMode::fmOpenRead);
    TBlockReader reader(file);
    // With cpLeftInFile the file is also opened for random access and passed on through
    // loadingFrom_.
    if (place == TChannelPlace::cpLeftInFile) loadingFrom_ = TRandomAccessFile::open(filename);
    try {
        serializeFromStream(reader);
    } catch (...) {
        // On failure the handle is dropped, so no later load finds it.
        loadingFrom_.reset();
        throw;
    }
    file.close();
}

void TGSF::readSections(TStream& stream) {
    int32_t version = 0;
    try {
        // A read error here is raised again with a message naming the version field.
        version = readInt32(stream);
    } catch (const EQdatError&) {
        throw EQdatError("cannot read objectversion in Unit_GSF");
    }
    concInPPM = readInt32(stream) != 0;
    // Files before 1240 have no oxides flag; the && skips the read for them.
    asOxides_ = version >= kFirstOxides && readInt32(stream) != 0;
    readBackgrounds(stream, version);
    GammaSpectra.serializeFromStream(stream, loadingFrom_);
    // One spectrum per row is required; the message gives rows minus spectra, so 10 rows and 8
    // spectra report 2.
    if (GammaSpectra.count() != rows()) {
        throw EQdatError("Amount of spectra in this GSF differs from the rowcount: " +
                         std::to_string(static_cast<int64_t>(rows()) - GammaSpectra.count()));
    }
    output_->serializeFromStream(stream);
    if (version >= kFirstLog) projectLog_.serializeFromStream(stream);
    bool ended = false;
    // Versions 1235 to 1241 embed the calibration after the log; when its text form takes the rest
    // of the stream, nothing else follows.
    if (version >= kFirstEmbeddedCalibration && version <= kLastEmbeddedCalibration) {
        readCalibrationBlock(stream, embeddedCalibrationLength(stream));
        ended = stream.remaining() == 0;
    }
    // Extra output grids exist from version 1236 on.
    if (!ended && version >= kFirstOutputEX) readOutputEX(stream);
    // The calibration comes last: its text form runs to the end of the stream.
    if (!ended && version > kLastEmbeddedCalibration) readCalibrationBlock(stream, stream.remaining());
    // Runs after every section, as it needs the calibration's detector ID and the spectra.
    fixCosmics(version);
}

void TGSF::readBackgrounds(TStream& stream, int32_t version) {
    // Zeroed first, so that old files that store only 75 values leave the remaining channels at 0.
    BGSpectrum.fill(0.0f);
    CosmicBG.fill(0.0f);
    CarrierBG.fill(0.0f);
    if (version >= kFirstFullBackgrounds) {
        for (TEnergySpectrum* s : {&BGSpectrum, &CosmicBG, &CarrierBG}) readSingles(stream, s->data(), s->size());
    } else {
        readSingles(stream, BGSpectrum.data(), kOldBackgroundValues);
        // Only version 1237 stores the cosmic and carrier backgrounds in the short form; earlier
        // files have none.
        if (version == kFirstCosmicCarrier) {
            readSingles(stream, CosmicBG.data(), kOldBackgroundValues);
            readSingles(stream, CarrierBG.data(), kOldBackgroundValues);
        }
    }
    // -1 marks the sum as unknown, so hasBackground recomputes it from the values just read.
    hasBG = -1.0f;
    hasBackground();
}

void TGSF::readOutputEX(TStream& stream) {
    TStringList descriptors;
    // The descriptor text gives one grid per line; an empty text reads no grids.
    descriptors.setText(readTextStrict(stream));
    for (int i = 0; i < descriptors.count(); ++i) {
        auto grid = std::make_unique<TMPA>();
        grid->serializeFromStream(stream);
        // A descriptor already present replaces that grid rather than adding one.
        addOutputEX(std::move(grid), descriptors[i]);
    }
}

// The calibration reader searches its marker from the start of the stream it is given and
// reads the text form to its end: it gets the block alone, in memory.
void TGSF::readCalibrationBlock(TStream& stream, int64_t length) {
    TMemoryStream block(readBytes(stream, static_cast<size_t>(length)));
    gammaTools_->serializeFromStream(block);
}

void TGSF::fixCosmics(int32_t version) {
    // Only files up to version 1240 whose calibration has the configured detector ID are
    // corrected; an empty ID turns the correction off.
    if (version > kLastCosmicsCorrection || cosmicsCorrectionDetectorID.empty() ||
        gammaTools_->detectorID != cosmicsCorrectionDetectorID)
        return;
    // The first column whose header contains "Cosmics", ignoring case.
    const int32_t column = HeaderToColumnIndex("Cosmics");
    if (column < 0) return;
    TMCASpectrum scratch;
    for (int32_t r = 0; r < rows(); ++r) {
        const TMCASpectrum& channels = GammaSpectra.channelsOf(r, scratch);
        // Rows whose spectrum has no channel kCosmicsChannel keep their value.
        if (channels.size() > static_cast<size_t>(kCosmicsChannel)) setValue(column, r, channels[kCosmicsChannel]);
    }
    // Logged once per load, and only when the Cosmics column exists.
    log(0, kCosmicsFixedNote);
}

void TGSF::takeOver(TGSF& loaded) {
    // Filename, loadingFrom_ and cosmicsCorrectionDetectorID stay as they are; everything read is
    // taken over.
    Headers = std::move(loaded.Headers);
    Data = std::move(loaded.Data);
    Tags = std::move(loaded.Tags);
    GammaSpectra = std::move(loaded.GammaSpectra);
    gammaTools_ = std::move(loaded.gammaTools_);
    BGSpectrum = loaded.BGSpectrum;
    CosmicBG = loaded.CosmicBG;
    CarrierBG = loaded.CarrierBG;
    hasBG = loaded.hasBG;
    output_ = std::move(loaded.output_);
    concInPPM = loaded.concInPPM;
    asOxides_ = loaded.asOxides_;
    projectLog_ = std::move(loaded.projectLog_);
    outputEX = std::move(loaded.outputEX);
    outputEXGrids = std::move(loaded.outputEXGrids);
    // Cleared because its size follows the previous calibration; getFitresults rebuilds it.
    fitResults.reset();
}

// ---- row operations

std::unique_ptr<TGammaSpectrum> TGSF::newSpectrum() const { return GammaSpectra.newSlot(); }

// Removes spectra from the end or appends new slots until there is exactly one per row.
void TGSF::matchSpectraToRows() {
    const int32_t n = rows();
    if (GammaSpectra.count() != n) GammaSpectra.holdChannels();
    if (GammaSpectra.count() > n) GammaSpectra.removeSpectra(n, GammaSpectra.count() - n);
    while (GammaSpectra.count() < n) GammaSpectra.Spectra.push_back(newSpectrum());
}

int32_t TGSF::addCol(const std::string& header) {
    // The output grids share the column only when the output grid has at least as many columns as
    // the table; the column then goes at index cols() of the output grid, in front of the
    // fit-result columns, and at the end of each extra grid.
    const bool intoOutputs = output_->cols() >= cols();
    const auto refuseDuplicate = [&header](const TMPA& grid) {
        if (grid.getHeaders().indexOf(header) >= 0) throw EQdatError(duplicateColumn(header));
    };
    // Every grid is asked first, so that either all of them take the column or none does.
    refuseDuplicate(*this);
    if (intoOutputs) {
        refuseDuplicate(*output_);
        for (const auto& grid : outputEXGrids) refuseDuplicate(*grid);
        output_->InsertCol(cols(), header);
        for (const auto& grid : outputEXGrids) grid->InsertCol(grid->cols(), header);
    }
    // The table takes the column last, after every duplicate check has passed.
    return TMPA::addCol(header);
}

int32_t TGSF::InsertRow(int32_t index) {
    const int32_t row = TMPA::InsertRow(index);
    // A row index of -1 means the table has no columns and no row was added, so the spectra stay
    // as they are.
    if (row >= 0) GammaSpectra.holdChannels();
    if (row >= 0) GammaSpectra.Spectra.insert(GammaSpectra.Spectra.begin() + row, newSpectrum());
    return row;
}

void TGSF::appendRow(const TMPA_Row& aRow) {
    TMPA::appendRow(aRow);
    matchSpectraToRows();
}

void TGSF::addRow() {
    TMPA::addRow();
    matchSpectraToRows();
}

void TGSF::addRows(int32_t count) {
    TMPA::addRows(count);
    matchSpectraToRows();
}

void TGSF::removeRow(int32_t index, int32_t count) {
    TMPA::removeRow(index, count);
    // TMPA::removeRow raises on a bad range before anything changes, so the spectra are removed
    // only for a valid range.
    GammaSpectra.removeSpectra(index, count);
}

void TGSF::Initialize(const TStringList& headers, int32_t rowCount) {
    TMPA::Initialize(headers, rowCount);
    matchSpectraToRows();
}

bool TGSF::MergeMPA(const TMPA& merger) {
    const auto* other = dynamic_cast<const TGSF*>(&merger);
    TSpectra copies;  // taken first: merger may be this GSF
    // Copies are made only when the column counts match, as TMPA::MergeMPA refuses otherwise; a
    // merger that is not a GSF gets new slots through matchSpectraToRows.
    if (other != nullptr && merger.cols() == cols()) {
        for (int32_t i = 0; i < other->GammaSpectra.count(); ++i) copies.push_back(other->GammaSpectra.copySpectrum(i, 1));
    }
    if (!TMPA::MergeMPA(merger)) return false;
    GammaSpectra.holdChannels();
    for (auto& copy : copies) GammaSpectra.Spectra.push_back(std::move(copy));
    matchSpectraToRows();
    return true;
}

void TGSF::removeCol(int32_t index, int32_t count) {
    TMPA::removeCol(index, count);
    matchSpectraToRows();
}

void TGSF::readVersion1MPAfile(TStream& stream) {
    TMPA::readVersion1MPAfile(stream);
    matchSpectraToRows();
}

// ---- spectra

void TGSF::setSpectra(TSpectra spectra) {
    // The list must hold exactly one spectrum per row.
    if (spectra.size() != static_cast<size_t>(rows()))
        throw EQdatError("Amount of spectra differs from the rowcount in TGSF.setSpectra");
    GammaSpectra.assignSpectra(std::move(spectra));
}

bool TGSF::checkSpectrum(const TMCASpectrum& spectrum, float livetime) {
    // A positive livetime with no negative channel passes; an empty spectrum with a positive
    // livetime passes too.
    return livetime > 0 && std::none_of(spectrum.begin(), spectrum.end(), [](float v) { return v < 0; });
}

void TGSF::setSpectrum(int32_t row, const TMCASpectrum& channels, float livetime, double acqTime) {
    spectrum(row);  // raises for a row out of range before the channels are given back
    GammaSpectra.holdChannels();
    spectrum(row)->setData(acqTime, livetime, channels, -1.0f, false);
}

int32_t TGSF::indexOf(int32_t spectrumReference) const {
    // Column 0 holds spectrum references; the search runs from the last row, so the latest
    // duplicate wins.
    if (Data.empty()) return -1;
    const TMPA_Column& references = Data[0];
    for (int32_t r = rows() - 1; r >= 0; --r) {
        const double v = references[static_cast<size_t>(r)];
        // NaN and infinities are skipped, and values are rounded to the nearest integer, so 41.6
        // matches reference 42.
        if (std::isfinite(v) && std::nearbyint(v) == spectrumReference) return r;
    }
    return -1;
}

// ---- stabilisation and fitting

void TGSF::RedoStabilization(const TStabilizationSettings& settings) {
    // A1 is carried from group to group: it starts at the calibration's parameter 1 and changes
    // only after a group passes.
    float A1 = gammaTools_->getStabPar(1);
    bool lastOK = false;
    const int32_t n = rows();
    int32_t index = 0;
    // nextStabilizationGroup moves index past the rows it summed, so each pass covers rows start
    // to index - 1.
    while (index < n) {
        const int32_t start = index;
        std::unique_ptr<TGammaSpectrum> summed = nextStabilizationGroup(index, settings);
        summed->A1 = A1;
        // A full update is done for the first group, after a failed group, or when the settings
        // ask for it.
        const float q = gammaTools_->UpdateStabilization(*summed, !lastOK || settings.fullUpdate, kSearchStep);
        // A group passes when its q is below Chi2.
        lastOK = settings.Chi2 > q;
        if (lastOK) A1 = summed->A1;
        for (int32_t i = start; i < index; ++i) {
            spectrum(i)->setStabilization(A1, lastOK);
            // The failed-stabilisation bit is added to the reason bits the row already has.
            if (!lastOK) Tag(i, GetReason(i) | kFailedStabilizationReason);
        }
        // The percentage uses a 64-bit product, so row 150 of 600 reports 25.
        if (ProgressNotifier) ProgressNotifier(static_cast<int32_t>(static_cast<int64_t>(index) * 100 / n), "");
    }
    StoreA1InMPA();
}

std::unique_ptr<TGammaSpectrum> TGSF::nextStabilizationGroup(int32_t& index,
                                                             const TStabilizationSettings& settings) const {
    return GammaSpectra.getSpectrumSummedTC(index, static_cast<float>(settings.counts), settings.LLD, INT32_MAX,
                                            settings.minElapsedLifetime);
}

void TGSF::StoreA1InMPA() {
    // Writes each spectrum's A1 into the column that addCol("Stab") returns.
    const int32_t c = addCol("Stab");
    for (int32_t r = 0; r < rows(); ++r) setValue(c, r, spectrum(r)->A1);
}

TMPA_Row TGSF::fitSpectra(int32_t index, int32_t count) {
    if (index < 0 || index >= rows() || count < 1) throw EQdatError("Index out of bounds in TGSF.fitSpectra.");
    // The count is clipped to the rows left: index 8 with count 5 in 10 rows sums 2 spectra.
    const int32_t n = std::min(count, rows() - index);
    const std::unique_ptr<TGammaSpectrum> summed = GammaSpectra.copySpectrum(index, n);
    // The background is subtracted only when its channel sum is positive.
    const TEnergySpectrum energy = hasBackground() ? gammaTools_->StabilizeAndSubtractBG(*summed, BGSpectrum)
                                                   : gammaTools_->Stabilize(*summed, 1.0f);
    gammaTools_->ChiSqFit(energy, summed->livetime, getFitresults());
    // The result is the averaged table row followed by the fit values.
    return AppendFitresultstoMPARow(getRowsAsAverage(index, n), false, false, false);
}

TMPA_Row TGSF::AppendFitresultstoMPARow(const TMPA_Row& aRow, bool asPPM, bool asOxides, bool asRelErrors) {
    const TSingleArray values = gammaTools_->getFitresultsAsValues(*getFitresults(), asPPM, asOxides, asRelErrors);
    TMPA_Row row(aRow);
    row.insert(row.end(), values.begin(), values.end());
    return row;
}

TFitresults* TGSF::getFitresults() {
    // The subspectrum count is clamped to 16 bits to fit NoSS.
    const auto n = static_cast<uint16_t>(std::min(gammaTools_->getNoOfSS(), static_cast<int>(UINT16_MAX)));
    // Results sized for an earlier calibration would be read past their ends.
    if (!fitResults || fitResults->NoSS != n) fitResults = std::make_unique<TFitresults>(n);
    return fitResults.get();
}

void TGSF::replaceGammatoolsObject(std::unique_ptr<TGammaTools> newTools) {
    // A null argument is replaced by a fresh default object, so gammaTools_ never becomes null.
    if (!newTools) newTools = std::make_unique<TGammaTools>();
    if (newTools.get() == gammaTools_.get())
        static_cast<void>(newTools.release());  // the object held already: one owner only
    else
        gammaTools_ = std::move(newTools);
    fitResults.reset();
    // The output grid is rebuilt with the new calibration's fit-result headers and no rows.
    InitializeOutputGrid();
}

// ---- backgrounds

void TGSF::setBGSpectrum(const TEnergySpectrum& spectrum) {
    BGSpectrum = spectrum;
    // -1 makes the next hasBackground sum the new values.
    hasBG = -1.0f;
}

void TGSF::clearBGSpectrum() {
    BGSpectrum.fill(0.0f);
    hasBG = 0.0f;
}

bool TGSF::hasBackground() const {
    // The sum is cached; an all-zero background gives 0 and counts as no background.
    if (hasBG == -1.0f) {
        float sum = 0.0f;
        for (const float v : BGSpectrum) sum += v;
        hasBG = sum;
    }
    return hasBG > 0;
}

TEnergySpectrum TGSF::getCosmicBG(float cosmicScaler) const {
    TEnergySpectrum out;
    // CosmicBG scaled channel by channel; getCosmicPlusCarrierBG below adds CarrierBG to the same
    // scaled values.
    for (size_t i = 0; i < out.size(); ++i) out[i] = CosmicBG[i] * cosmicScaler;
    return out;
}

TEnergySpectrum TGSF::getCosmicPlusCarrierBG(float cosmicScaler) const {
    TEnergySpectrum out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = cosmicScaler * CosmicBG[i] + CarrierBG[i];
    return out;
}

// ---- output grids

void TGSF::InitializeOutputGrid() { output_->Initialize(getheadersIncludingFitResults(), 0); }

TStringList TGSF::getheadersIncludingFitResults() const {
    TStringList headers;
    // Table headers first, then fit-result headers, matching where addCol inserts into the output
    // grid.
    headers.addStrings(Headers);
    headers.addStrings(gammaTools_->getFitresultHeaders());
    return headers;
}

TMPA* TGSF::getOutputEX(const std::string& descriptor) const {
    return getOutputEX(static_cast<int32_t>(outputEX.indexOf(descriptor)));
}

TMPA* TGSF::getOutputEX(int32_t index) const {
    // An unknown descriptor (index -1) or an index past the list gives nullptr.
    if (index < 0 || index >= outputEX.count()) return nullptr;
    return outputEXGrids[static_cast<size_t>(index)].get();
}

TMPA* TGSF::createOutputEX(const std::string& descriptor, const TStringList& headers) {
    // An existing descriptor is refused here, whereas addOutputEX replaces its grid.
    if (outputEX.indexOf(descriptor) >= 0)
        throw EQdatError("Error in TGS.createOutputEX\r\nAn MPA with name " + descriptor + " exists already");
    auto grid = std::make_unique<TMPA>();
    grid->Initialize(headers, 0);
    TMPA* result = grid.get();
    addOutputEX(std::move(grid), descriptor);
    return result;
}

int TGSF::outputEXIndex(const TMPA* grid) const {
    for (size_t i = 0; i < outputEXGrids.size(); ++i)
        if (outputEXGrids[i].get() == grid) return static_cast<int>(i);
    return -1;
}

bool TGSF::addOutputEX(std::unique_ptr<TMPA> mpa, const std::string& descriptor) {
    if (!mpa) throw EQdatError("Error in TGS.addOutputEX\r\nNo MPA given");
    const int at = outputEX.indexOf(descriptor);
    const int held = outputEXIndex(mpa.get());
    // The same grid already registered under this descriptor: the pointer is released because
    // outputEXGrids already owns it, and nothing is added.
    if (at >= 0 && held == at) {
        static_cast<void>(mpa.release());  // registered there already
        return false;
    }
    // A grid held under another descriptor, the GSF itself or its output grid would get a second
    // owner; the pointer is released before raising, so it is not deleted while still in use.
    if (held >= 0 || mpa.get() == this || mpa.get() == output_.get()) {
        static_cast<void>(mpa.release());  // owned here already: never a second owner
        throw EQdatError("Error in TGS.addOutputEX\r\nThe MPA is held by this GSF already");
    }
    TMPA* grid = mpa.get();
    // An existing descriptor: the old grid is destroyed and replaced, and false is returned
    // because no entry was added.
    if (at >= 0) {
        outputEXGrids[static_cast<size_t>(at)] = std::move(mpa);
        outputEX.setObject(at, grid);
        return false;
    }
    outputEXGrids.push_back(std::move(mpa));
    // outputEX and outputEXGrids stay parallel: entry i of one pairs with entry i of the other.
    outputEX.add(descriptor, grid);
    return true;
}

bool TGSF::removeOutputEX(const std::string& descriptor) {
    const int at = outputEX.indexOf(descriptor);
    if (at < 0) return false;
    // Both lists are erased at the same index to stay parallel; the grid is destroyed.
    outputEX.erase(at);
    outputEXGrids.erase(outputEXGrids.begin() + at);
    return true;
}

// ---- import

void TGSF::initializeForImport(const std::string& OCFfileName, const TStringList& MPAHeaders, int32_t rowCount) {
    // The calibration is loaded into a new object first, so a failed load leaves the GSF as it
    // was.
    auto tools = std::make_unique<TGammaTools>();
    tools->LoadFromFile(OCFfileName);
    TMPA::Initialize(MPAHeaders, rowCount);
    gammaTools_ = std::move(tools);
    fitResults.reset();
    // Spectra are set to 512 channels for rowCount rows, then matched to the actual row count,
    // which is 0 when there are no headers.
    GammaSpectra.InitSpectra(kImportChannels, rowCount);
    matchSpectraToRows();
    SetAllValid(true);
    log(0, "Imported " + OCFfileName);
}

void TGSF::initializeForImport(const TGammaTools& tools, const TStringList& MPAHeaders, int32_t rowCount) {
    TMPA::Initialize(MPAHeaders, rowCount);
    // Copied into the existing calibration object, which stays the same object.
    gammaTools_->copyFrom(tools);
    fitResults.reset();
    GammaSpectra.InitSpectra(kImportChannels, rowCount);
    matchSpectraToRows();
    SetAllValid(true);
    log(0, "Imported " + gammaTools_->detectorID);
}

// ---- units

void TGSF::interpolateOldSDF() {
    // Zeros are treated as gaps: trailing zeros take the last non-zero value, and zeros between
    // two non-zero values are interpolated linearly, so 2,0,0,8 becomes 2,4,6,8 and 5,0 becomes
    // 5,5.
    for (TMPA_Column& column : Data) {
        if (column.empty()) continue;
        size_t last = 0;  // row of the last non-zero value; row 0 counts whatever it holds
        for (size_t j = 1; j < column.size(); ++j) {
            // The copied value is only a placeholder; it is overwritten if a later non-zero value
            // closes the gap.
            if (column[j] == 0.0) {
                column[j] = column[last];
                continue;
            }
            const double from = column[last];
            const double to = column[j];
            for (size_t k = last + 1; k < j; ++k)
                column[k] = from + (to - from) * static_cast<double>(k - last) / static_cast<double>(j - last);
            last = j;
        }
    }
}

float TGSF::indexedBq2PPM(int nuclideIndex, bool Oxide) const {
    return Bq2PPM(gammaTools_->getNuclideCode(nuclideIndex), Oxide);
}

float TGSF::indexedPPM2Bq(int nuclideIndex, bool Oxide) const {
    return PPM2Bq(gammaTools_->getNuclideCode(nuclideIndex), Oxide);
}

void TGSF::convertConcentrations(TMPA& grid, int32_t column, float factor) {
    if (column >= grid.cols()) return;  // fewer nuclides than columns assumed
    // Products are rounded to single precision.
    for (int32_t r = 0; r < grid.rows(); ++r) grid.setValue(column, r, toSingle(grid.value(column, r) * factor));
}

void TGSF::setConcUnits(bool asPPM, bool asOxides) {
    // Nothing changes when both units already match.
    if (asPPM == concInPPM && asOxides == asOxides_) return;
    const int32_t c = cols();
    const int s = gammaTools_->getNoOfSS();
    for (int g = 0; g < s; ++g) {
        float f = 1.0f;
        // Bq to ppm uses the new oxide flag; ppm to ppm goes back to Bq with the old flag, then to
        // ppm with the new one; ppm to Bq uses the old flag; Bq to Bq keeps factor 1.
        if (!concInPPM && asPPM)
            f = indexedBq2PPM(g, asOxides);
        else if (concInPPM && asPPM)
            f = indexedPPM2Bq(g, asOxides_) * indexedBq2PPM(g, asOxides);
        else if (concInPPM)
            f = indexedPPM2Bq(g, asOxides_);
        // Nuclide g's value sits after the table's columns and its error s columns further on;
        // with 6 table columns and 4 nuclides, nuclide 1 is at 7 and 11.
        convertConcentrations(*output_, c + g, f);
        convertConcentrations(*output_, c + g + s, f);
        // In the extra grids only the first three nuclides are converted, at the same columns
        // after the table's.
        if (g < 3)
            for (const auto& grid : outputEXGrids) convertConcentrations(*grid, c + g, f);
    }
    concInPPM = asPPM;
    asOxides_ = asOxides;
}

}  // namespace qdat
