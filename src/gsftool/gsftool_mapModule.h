#pragma once
// The map set and the PNG pictures need GDAL, GMT and librsvg, whose loading alone costs more
// than reading or fitting a survey: they live in a module of their own (qdat_gsf_maps.so) that
// the program loads on the first command needing it. The module's code finds the program's own
// (platform, GSF, fit) in the program itself, which exports it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gridfiles/unit_GSF.h"
#include "gsftool/gsftool_map.h"

namespace qdat {

// A TGsfMap made inside the module, which alone can destroy it.
class TGsfMapWriter {
public:
    virtual ~TGsfMapWriter() = default;
    // As writeMapSet.
    virtual std::vector<std::string> write(const TMapSet& set, const std::string& folder,
                                           const std::function<void(const std::string&)>& status) const = 0;
};

class TGsfMapModule {
public:
    // As the TGsfMap constructor.
    virtual std::unique_ptr<TGsfMapWriter> openMap(const TGSF& gsf, const std::string& fileName,
                                                   const TMapOptions& options) const = 0;
    // As mapColumnValues and renderSvgAsPng.
    virtual std::vector<double> columnValues(const TGSF& gsf, int32_t column) const = 0;
    virtual std::string svgAsPng(const std::string& svg) const = 0;

    // The module beside the program (in its build folder) or in the installed library folder,
    // both found from the program's own path; loaded once. Raises EQdatError naming the file
    // when it is missing, cannot be loaded or belongs to another version.
    static const TGsfMapModule& load();

protected:
    ~TGsfMapModule() = default;
};

}  // namespace qdat

// The module's one entry point. Its name carries the interface's generation: a module of an
// older layout has none of that name.
#define QDAT_GSF_MAP_MODULE_ENTRY qdat_gsf_map_module_1
#define QDAT_GSF_MAP_MODULE_ENTRY_NAME "qdat_gsf_map_module_1"
extern "C" const qdat::TGsfMapModule* QDAT_GSF_MAP_MODULE_ENTRY(const char** version);
