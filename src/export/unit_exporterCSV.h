#pragma once
// Delimited text table: a header line, then one line per exported measurement with its time
// stamp and one cell per exported quantity; spectra sit inside one cell.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "export/unit_exporterGeneric.h"

namespace qdat {

class TExportFileWriter;

class TExporterCSV : public TExporterGeneric {
public:
    explicit TExporterCSV(TKelvorProject& kelvorProject);

    std::string valuesDelimiter = ",";    // between the cells of a line and the header labels
    std::string spectrumDelimiter = ",";  // between the channel values of one spectrum
    bool roundSpectrumChannels = false;   // channel values as whole numbers
    std::string newLine = "\r\n";
    int32_t spectrumlength = -1;  // channels to resample spectra to; below 1: no resampling

    // Area-preserving rebinning of source onto target.size() bins. An empty source gives
    // zeros; nothing outside the source is ever read.
    static void resampleSpectrum(std::span<const float> source, std::span<float> target);

    // Cell text of one data record, appended to out; `worker` picks the scratch space of the
    // thread that formats it.
    void formatDataValue(const TRecordData& data, std::string& out, unsigned worker = 0);

protected:
    void exportFile() override;

private:
    void writeHeader(TExportFileWriter& file);
    void writeData(TExportFileWriter& file);
    void appendHeaderLabel(const TRecordQuantity& quantity, std::string& out) const;
    void appendChannels(std::span<const float> channels, const std::string& pattern,
                        std::string& out) const;

    void appendRow(const TRecordMeasurement& measurement, unsigned worker, std::string& out);

    std::vector<float> resampled_[2];  // per formatting thread
};

}  // namespace qdat
