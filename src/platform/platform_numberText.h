#pragma once
// Locale-independent number text: "." as decimal separator, never a thousands separator.
#include <string>
#include <string_view>

namespace qdat {

// General number text: 15 significant digits, half away from zero, trailing zeros removed,
// scientific form ("1E-7", "3.40282346638529E38") when the exponent is < -4 or >= 15,
// "NAN", "INF", "-INF". Rounding applies to the exact binary value; zero, -0.0 included, is "0".
std::string numberToText(double value);
void appendNumberToText(std::string& out, double value);

// Pattern number text for the patterns "", "0", "0." and "0." followed by n zeros: the value is
// rounded to 18 significant digits, then to the pattern's decimals, both half away from zero.
// A result of zero has no sign ("0.00" for -0.001). Magnitudes from 1E18, NaN, infinities, the
// empty pattern and any other pattern give the general text above.
std::string formatNumber(std::string_view pattern, double value);
void appendFormatNumber(std::string& out, std::string_view pattern, double value);

// Pattern number text as a JSON document can hold it, for the texts the program reads back:
// NaN and infinities, which JSON has no number for, as the strings "NaN", "Infinity" and
// "-Infinity" (quotes included), and a value whose rounded text lies beyond the double range
// (near its largest values) as its shortest exact digits.
void appendJSONNumber(std::string& out, std::string_view pattern, double value);
// The value of one of those three strings (without quotes); false for any other text.
bool nonFiniteOfText(std::string_view text, double& value);

// Backslashes doubled, then double quotes escaped; nothing else changes.
std::string toJSONSafe(std::string_view text);
void appendJSONSafe(std::string& out, std::string_view text);

}  // namespace qdat
