#pragma once
// An exact text dump of a project: every record and value, numbers to their last bit. Shared
// by the import tests and the importer fuzzer, which compare projects built in two ways.
#include <cstdio>
#include <sstream>
#include <string>

#include "model/unit_kelvorProject.h"

namespace qdat::test {

inline std::string exact(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// Every record and value of the project, numbers to their last bit.
inline std::string dumpProject(const TKelvorProject& project) {
    std::ostringstream out;
    out << "system " << project.system().asJSONString() << "\n";
    for (const auto& s : project.OCFStrings) out << "ocf " << s << "\n";
    for (const auto& s : project.sensors) out << "sensor " << s->asJSONString() << "\n";
    for (const auto& u : project.units) out << "unit " << u->asJSONString() << "\n";
    for (const auto& q : project.quantities)
        out << "quantity " << (q->sensor ? q->sensor->eId : "-") << " " << (q->qUnit ? q->qUnit->asJSONString() : "-")
            << " " << q->asJSONString() << "\n";
    for (const auto& m : project.measurements) {
        out << "measurement " << m->id << " " << exact(m->timestamp) << " file " << m->fileNr << "\n";
        for (const auto& d : m->data) {
            const TRecordQuantity* q = d->quantity;
            out << "  " << (q && q->sensor ? q->sensor->eId : "-") << "." << (q ? q->qLabel : "-") << " set "
                << (d->dSet ? d->dSet->sLabel : "-") << " ";
            if (const auto* a = dynamic_cast<const TRecordDataArray*>(d.get())) {
                out << "[";
                for (float f : a->values()) out << exact(f) << ",";
                out << "]\n";
            } else {
                out << exact(d->value) << "\n";
            }
        }
    }
    return out.str();
}

}  // namespace qdat::test
