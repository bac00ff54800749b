#pragma once
// Raster form of the pictures: an SVG text drawn at its own pixel size into a PNG.
#include <string>

namespace qdat {

// The PNG file's bytes; raises EQdatError with the renderer's reason when the text cannot be
// drawn.
std::string renderSvgAsPng(const std::string& svg);

}  // namespace qdat
