// The entry point of qdat_gsf_maps.so.
#include "gsftool/gsftool_map.h"
#include "gsftool/gsftool_mapModule.h"
#include "gsftool/gsftool_pngPicture.h"

namespace qdat {
namespace {

// Owns the TGsfMap, so it is built and destroyed by module code; the program only holds it through
// TGsfMapWriter's virtual destructor.
class TMapWriter final : public TGsfMapWriter {
public:
    TMapWriter(const TGSF& gsf, const std::string& fileName, const TMapOptions& options)
        : map_(gsf, fileName, options) {}
    std::vector<std::string> write(const TMapSet& set, const std::string& folder,
                                   const std::function<void(const std::string&)>& status) const override {
        return writeMapSet(map_, set, folder, status);
    }

private:
    TGsfMap map_;
};

// Each method forwards to the module's own function of the same purpose.
class TMapModule final : public TGsfMapModule {
public:
    std::unique_ptr<TGsfMapWriter> openMap(const TGSF& gsf, const std::string& fileName,
                                           const TMapOptions& options) const override {
        return std::make_unique<TMapWriter>(gsf, fileName, options);
    }
    std::vector<double> columnValues(const TGSF& gsf, int32_t column) const override {
        return mapColumnValues(gsf, column);
    }
    std::string svgAsPng(const std::string& svg) const override { return renderSvgAsPng(svg); }
};

}  // namespace
}  // namespace qdat

// C linkage and default visibility keep the plain name that the loader looks up with dlsym.
extern "C" __attribute__((visibility("default"))) const qdat::TGsfMapModule* QDAT_GSF_MAP_MODULE_ENTRY(
    const char** version) {
    // One instance for the process; version points at a literal, valid for as long as the module
    // stays loaded.
    static const qdat::TMapModule module;
    *version = QDAT_VERSION;
    return &module;
}
