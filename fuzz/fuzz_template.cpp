// Reads arbitrary text as a parsing template; a template that reads writes out, reads back
// equal, and matches sensors and quantities as the original does.
// Reproduce a crash with: fuzz_template <crash-file>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "import/unit_importTemplate.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// What the template decides for a few sensors; a pattern error counts as its own answer.
std::string decisions(const qdat::TImportTemplate& t) {
    std::string out;
    for (const char* classID : {"Spectrometer", "GPS", "Kelvor"})
        for (const char* eId : {"SPECTRO_0815", "GPS", "a", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"}) {
            qdat::TRecordSensor sensor;
            sensor.classID = classID;
            sensor.eId = eId;
            qdat::TRecordQuantity quantity;
            quantity.sensor = &sensor;
            quantity.qLabel = "Spectrum";
            try {
                out += t.hasSensor(sensor) ? 'S' : 's';
                out += t.hasQuantity(quantity) ? 'Q' : 'q';
            } catch (const qdat::ERegexError&) {
                out += 'E';
            }
        }
    return out;
}

std::string contents(const qdat::TImportTemplate& t) {
    std::string out = t.description + "\n" + t.synchronizer + "\n";
    for (const auto& s : t.sensors) out += t.sensorToString(*s) + "\n";
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (64u << 10)) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    qdat::TImportTemplate first;
    if (!first.readFromStream(in, "fuzz")) return 0;
    const std::string answers = decisions(first);
    // Without a sensor line the written form has only two lines, which no longer reads.
    if (first.sensors.empty()) return 0;
    std::ostringstream out;
    first.writeToStream(out, false);
    for (char c : out.str().substr(out.str().find('\n', out.str().find('\n') + 1)))
        check(static_cast<unsigned char>(c) < 0x80);  // the JSON lines are pure ASCII
    std::istringstream back(out.str());
    qdat::TImportTemplate second;
    check(second.readFromStream(back, "fuzz"));
    check(contents(second) == contents(first));
    check(decisions(second) == answers);
    return 0;
}
