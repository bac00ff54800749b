/*
 * Declares the accessor for the program's version text.
 */
#pragma once

namespace qdat {
const char* programVersion();
}
