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

protected:
    void exportFile() override;
};

}  // namespace qdat
