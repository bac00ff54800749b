#include "export/unit_exporterGSF.h"

#include <algorithm>
#include <span>
#include <unordered_map>
#include <vector>

#include "gammatools/gammatools_calibrationLoad.h"
#include "gridfiles/unit_GSF.h"
#include "model/unit_recordDataArray.h"
#include "platform/platform_error.h"
#include "platform/platform_exportFileWriter.h"
#include "platform/platform_fileSystem.h"

namespace qdat {

namespace {

constexpr const char* kSpectrumNoHeader = "Spectrum No";
constexpr const char* kTimestampHeader = "Timestamp";
constexpr const char* kStabHeader = "Stab";
constexpr const char* kLivetimeLabel = "Livetime";

std::string buildFailedMessage(const std::string& fileName, const std::string& reason) {
    return "Export to GSF file " + extractFileName(fileName) + " failed: " + reason;
}

// The measurement's array of the spectrum quantity (nullptr when it has none, or when its last
// value of that quantity is not an array) and the live time of that quantity's own sensor.
const TRecordDataArray* readSpectrumData(const TRecordMeasurement& measurement,
                                         const TRecordQuantity* spectrumQuantity, float& livetime) {
    livetime = 0.0f;
    if (spectrumQuantity == nullptr) return nullptr;
    const TRecordDataArray* channels = nullptr;
    const TRecordSensor* sensor = spectrumQuantity->sensor;
    for (const auto& record : measurement.data) {
        const TRecordQuantity* quantity = record->quantity;
        if (quantity == nullptr) continue;
        if (quantity == spectrumQuantity) {
            channels = dynamic_cast<const TRecordDataArray*>(record.get());
        } else if (sensor != nullptr && quantity->sensor == sensor && quantity->qLabel == kLivetimeLabel) {
            livetime = static_cast<float>(record->value);
        }
    }
    return channels;
}

std::span<const float> valuesOf(const TRecordDataArray* array) {
    return array != nullptr ? array->values() : std::span<const float>();
}

// The file's channels of an array, rebinned to 512 (zeros for none); scratch is reused from
// call to call.
void rebinnedChannels(std::span<const float> values, TMCASpectrum& channels, TMCASpectrum& scratch) {
    channels.resize(static_cast<size_t>(TExporterGSF::channels));
    scratch.assign(values.begin(), values.end());
    rebinSpectrum(scratch, channels);
}

// The file's channels of an array: its own when it has 512 of them, else rebinned.
void fileChannels(const TRecordDataArray* array, TMCASpectrum& channels, TMCASpectrum& scratch) {
    const std::span<const float> values = valuesOf(array);
    if (values.size() == static_cast<size_t>(TExporterGSF::channels)) {
        channels.assign(values.begin(), values.end());
        return;
    }
    rebinnedChannels(values, channels, scratch);
}

// The quantity whose arrays are the rows' spectra: the first required spectrum quantity.
const TRecordQuantity* spectrumSource(const std::vector<TRecordQuantity*>& required) {
    for (const TRecordQuantity* quantity : required)
        if (quantity != nullptr && quantity->isSpectrum()) return quantity;
    return nullptr;
}

}  // namespace

// The rows' channels, left in the project: the GSF takes each row's when it sums a group or
// writes the row, so the spectra are not held twice.
class TProjectSpectra final : public TSpectrumChannelSource {
public:
    void reserve(size_t rows) { arrays_.reserve(rows); }
    void addRow(const TRecordDataArray* array) { arrays_.push_back(array); }
    void channelsOf(int32_t index, TMCASpectrum& channels) const override {
        fileChannels(arrayOf(index), channels, scratch_);
    }
    // A row's array of 512 channels is read where it is: stabilising and saving copy nothing.
    std::span<const float> channelsView(int32_t index, TMCASpectrum& scratch) const override {
        const std::span<const float> values = valuesOf(arrayOf(index));
        if (values.size() == static_cast<size_t>(TExporterGSF::channels)) return values;
        rebinnedChannels(values, scratch, scratch_);
        return scratch;
    }

private:
    const TRecordDataArray* arrayOf(int32_t index) const {
        const auto row = static_cast<size_t>(index);
        return row < arrays_.size() ? arrays_[row] : nullptr;
    }

    std::vector<const TRecordDataArray*> arrays_;
    mutable TMCASpectrum scratch_;
};

// ---- rows

std::unique_ptr<TGammaSpectrum> TExporterGSF::makeSpectrum(const TRecordMeasurement& measurement,
                                                          const TRecordQuantity* spectrumQuantity) {
    auto spectrum = std::make_unique<TGammaSpectrum>(channels);
    float livetime = 0.0f;
    const TRecordDataArray* array = readSpectrumData(measurement, spectrumQuantity, livetime);
    TMCASpectrum values, scratch;
    fileChannels(array, values, scratch);
    spectrum->setData(measurement.timestamp, livetime, values, spectrum->A1, false);
    return spectrum;
}

std::string TExporterGSF::headerFor(const std::string& label, const TStringList& taken) {
    if (taken.indexOf(label) < 0) return label;
    for (int n = 2;; ++n) {
        std::string candidate = label + " (" + std::to_string(n) + ")";
        if (taken.indexOf(candidate) < 0) return candidate;
    }
}

void TExporterGSF::addHeaders(TStringList& headers) {
    TStringList reserved;  // ignoring case, as the grid's duplicate test does
    reserved.add(kSpectrumNoHeader);
    reserved.add(kTimestampHeader);
    const TRecordQuantity* first = requiredQuantities().empty() ? nullptr : requiredQuantities().front();
    if (first != nullptr && first->isSpectrum()) reserved.add(kStabHeader);
    TStringList taken;
    taken.addStrings(reserved);
    for (const TRecordQuantity* quantity : exportedQuantities()) taken.add(quantity->qLabel);
    for (const TRecordQuantity* quantity : exportedQuantities()) {
        if (reserved.indexOf(quantity->qLabel) < 0) {
            headers.add(quantity->qLabel);
            continue;
        }
        const std::string header = headerFor(quantity->qLabel, taken);
        taken.add(header);
        headers.add(header);
        reportNotice("The quantity " + quantity->qLabel + " is written to " + extractFileName(filename()) +
                     " as column " + header + ", since the export writes a column of that name.");
    }
}

// The columns "Spectrum No" and "Timestamp" are part of the grid from the start (rather than
// inserted in front afterwards), so a grid without exported quantities still holds its rows.
void TExporterGSF::fillGrid(TGSF& gsf, const TStringList& headers, TProjectSpectra& spectra) {
    // Rows are counted first, so the grid is allocated once, at its size.
    const auto& measurements = kelvorProject_.measurements;
    const size_t n = measurements.size();
    std::vector<uint8_t> exportedRow(n);
    int32_t rowCount = 0;
    for (size_t i = 0; i < n; ++i) {
        exportedRow[i] = isMeasurementExported(*measurements[i]) ? 1 : 0;
        rowCount += exportedRow[i];
    }
    TStringList columns;
    columns.add(kSpectrumNoHeader);
    columns.add(kTimestampHeader);
    columns.addStrings(headers);
    gsf.getSpectra().MCAchannels = rowCount > 0 ? channels : 0;
    gsf.getSpectra().setChannelSource(&spectra);
    spectra.reserve(static_cast<size_t>(rowCount));
    gsf.Initialize(columns, rowCount);
    gsf.ClearAllTags();

    constexpr int32_t firstQuantityColumn = 2;
    // Spectra go to the row's spectrum, never to their cell: only the other cells are looked
    // up, and only they can miss.
    std::unordered_map<const TRecordQuantity*, int32_t> columnOf;
    const auto& exported = exportedQuantities();
    for (size_t c = 0; c < exported.size(); ++c)
        if (!exported[c]->isSpectrum()) columnOf.emplace(exported[c], firstQuantityColumn + static_cast<int32_t>(c));
    const TRecordQuantity* source = spectrumSource(requiredQuantities());
    size_t valueColumns = 0;
    for (const TRecordQuantity* quantity : exported) valueColumns += quantity->isSpectrum() ? 0 : 1;
    std::vector<int32_t> filledInRow(exported.size(), -1);

    int32_t row = 0;
    for (size_t i = 0; i < n; ++i) {
        if (row % rowGrowth == 0) reportProgress(static_cast<float>(static_cast<double>(i) / n / 3.0));
        if (exportedRow[i] == 0) continue;
        const TRecordMeasurement& measurement = *measurements[i];
        gsf.setValue(0, row, row);
        gsf.setValue(1, row, measurement.timestamp);
        size_t filled = 0;
        for (const auto& record : measurement.data) {
            const auto it = columnOf.find(record->quantity);
            if (it == columnOf.end()) continue;
            gsf.setValue(it->second, row, record->value);
            int32_t& filledAt = filledInRow[static_cast<size_t>(it->second - firstQuantityColumn)];
            if (filledAt != row) ++filled;
            filledAt = row;
        }
        // The cell keeps 0.0, as the format has it; the bit tells readers it stands for nothing.
        if (filled < valueColumns) gsf.SetReason(row, TGSF::kMissingValuesReason);
        TGammaSpectrum& spectrum = *gsf.spectrum(row);
        spectrum.timeStamp = measurement.timestamp;
        spectrum.stabValid = false;
        spectra.addRow(readSpectrumData(measurement, source, spectrum.livetime));
        ++row;
    }
}

void TExporterGSF::gsfProgress(int32_t percentage, const std::string&) {
    reportProgress(static_cast<float>(1.0 / 3.0 + percentage / 300.0));
}

// ---- the file

void TExporterGSF::writeGSF(TGammaTools& tools, const std::string& target) {
    TProjectSpectra spectra;
    TGSF gsf;
    gsf.Filename = filename();
    gsf.gammaTools()->copyFrom(tools);
    // copyFrom leaves these out; borehole corrections of the file's readers need them.
    gsf.gammaTools()->ToolDiameter = tools.ToolDiameter;
    gsf.gammaTools()->OcfGUID = tools.OcfGUID;
    gsf.setProgress([this](int32_t percentage, const std::string& note) { gsfProgress(percentage, note); });

    TStringList headers;
    addHeaders(headers);
    fillGrid(gsf, headers, spectra);
    if (requiredQuantities().front()->isSpectrum()) {
        gsf.RedoStabilization(TStabilizationSettings{});
    } else {
        gsf.gammaTools()->setStabPar(0, 0.0f);
        gsf.gammaTools()->setStabPar(1, 1.0f);
        gsf.gammaTools()->setStabPar(2, 0.0f);
    }
    gsf.InitializeOutputGrid();
    try {
        gsf.SaveAs(target);
    } catch (const EQdatError&) {
        throw EQdatError(writingFailedMessage(filename()));
    }
}

void TExporterGSF::exportFile() {
    const auto& ocf = kelvorProject_.OCFStrings;
    if (ocf.empty()) return reportError(kNoOCFData);
    const std::unique_ptr<TGammaTools> tools = loadCalibration(ocf.front(), channels);
    if (!tools) return reportError(kInvalidOCFData);
    if (requiredQuantities().empty()) return reportError(kNoSpectra);

    try {
        writeGSF(*tools, filename());
    } catch (...) {
        const std::string message = TThread::currentExceptionMessage();
        throw EQdatError(message == writingFailedMessage(filename()) ? message
                                                                     : buildFailedMessage(filename(), message));
    }
}

}  // namespace qdat
