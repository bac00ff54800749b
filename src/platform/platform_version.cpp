/*
 * Returns the text of the QDAT_VERSION macro as the program version.
 */
#include "platform/platform_version.h"

namespace qdat {
const char* programVersion() { return QDAT_VERSION; }
}  // namespace qdat
