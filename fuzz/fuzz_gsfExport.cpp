// Feeds the input as one data file through the whole GSF path: the default template of the
// file, the import, the synchronization and the GSF export to a temporary file. A file that
// was written must read back with the GSF reader into one 512-channel spectrum per row, with
// the export's own columns first, and its stream must read back to the same bytes. A failed
// export must leave no file.
// Reproduce a crash with: fuzz_gsfExport <crash-file>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/Unit_qDATparser.h"
#include "gridfiles/unit_GSF.h"
#include "import/unit_importTemplate.h"
#include "platform/platform_error.h"
#include "platform/platform_stream.h"

namespace {

constexpr size_t kMaxInput = 256 * 1024;

#define check(ok) checkAt((ok), __LINE__)
void checkAt(bool ok, int line) {
    if (ok) return;
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

const std::string& scratchDir() {
    static const std::string dir = [] {
        const auto path = std::filesystem::temp_directory_path() / ("qdat_fuzz_gsf_" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return dir;
}

std::string streamBytes(const qdat::TGSF& gsf) {
    qdat::TMemoryStream stream;
    gsf.serializeToStream(stream);
    return stream.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string input = scratchDir() + "/input.json";
    const std::string output = scratchDir() + "/out.gsf";
    {
        std::ofstream file(input, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::remove(output.c_str());

    qdat::TQDATParser probe;
    probe.waitForThreads = true;
    probe.keepMeasurements = false;
    probe.addFile(input);
    probe.importFiles();
    auto tmpl = probe.createDefaultTemplate();
    if (!tmpl) return 0;

    qdat::TQDATParser parser;
    parser.waitForThreads = true;
    parser.setTemplate(std::move(tmpl));
    bool exportFailed = false;
    parser.onError = [&exportFailed, &parser](qdat::TQDATParser&, const std::string&) {
        if (parser.parseState() == qdat::psExporting) exportFailed = true;
    };
    parser.addFile(input);
    parser.importFiles();
    parser.synchronize();
    parser.exportToFile(output);
    check(parser.parseState() == qdat::psIdle);
    check(!std::filesystem::exists(output + ".part"));
    if (!std::filesystem::exists(output)) {
        check(exportFailed);
        return 0;
    }

    qdat::TGSF gsf;
    gsf.LoadFromFile(output);
    check(gsf.getSpectra().count() == gsf.rows());
    for (int32_t r = 0; r < gsf.rows(); ++r) check(gsf.spectrum(r)->getLength() == 512);
    check(gsf.cols() >= 2 && gsf.getHeaders()[0] == "Spectrum No" && gsf.getHeaders()[1] == "Timestamp");
    check(gsf.getOutput().rows() == 0);
    const std::string bytes = streamBytes(gsf);
    qdat::TMemoryStream stream(bytes);
    qdat::TGSF again;
    again.serializeFromStream(stream);
    check(streamBytes(again) == bytes);
    return 0;
}
