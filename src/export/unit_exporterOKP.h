#pragma once
// The project file: the whole project as US-ASCII JSON text, one record per line.
#include <string>

#include "export/unit_exporterGeneric.h"

namespace qdat {

// Declared with the writer; no operation uses it.
enum TExportMode { emFast, emSmall, emCompressed };

class TExporterOKP : public TExporterGeneric {
public:
    explicit TExporterOKP(TKelvorProject& kelvorProject);

    bool compress = false;  // does not change what is written

    // Record text made US-ASCII: each character above 127 becomes "?", and control
    // characters (only possible inside string literals) get their JSON escapes, so that every
    // line stays valid JSON.
    static void appendASCII(std::string_view text, std::string& out);
    // A calibration text as a JSON string literal. Besides the JSON escapes, the structural
    // characters { } [ ] : , are written as \u escapes, so that a reader that counts braces
    // and separators byte by byte is not misled; scrambled texts hold none of them and come
    // out unchanged between the quotes.
    static void appendCalibrationText(std::string_view text, std::string& out);

protected:
    void exportFile() override;
};

}  // namespace qdat
