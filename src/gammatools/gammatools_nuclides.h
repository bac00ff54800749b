#pragma once
// Nuclide codes (1000 x atomic number + mass number; 99001 to 99003 for special components)
// and the factors between activity (Bq/kg) and mass concentrations (ppm; per cent for
// potassium) of the natural radionuclides, optionally referred to the element's oxide.
#include <cstdint>
#include <string>

namespace qdat {

inline constexpr int32_t kNuclideK40 = 19040;
inline constexpr int32_t kNuclideCo60 = 27060;
inline constexpr int32_t kNuclideCs137 = 55137;
inline constexpr int32_t kNuclideRn222 = 88222;
inline constexpr int32_t kNuclideTh232 = 90232;
inline constexpr int32_t kNuclideU238 = 92238;
inline constexpr int32_t kNuclideCosmics = 99001;
inline constexpr int32_t kNuclideCosmicsOuter = 99002;
inline constexpr int32_t kNuclideRn222at609 = 99003;

// "40-K", "60-Co", ..., "unknown code" for a code not in the table.
std::string nuclideCodeToName(int32_t code);
// Bq/kg -> mass unit, and the reverse; 1 for a code without a factor.
float Bq2PPM(int32_t code, bool oxide);
float PPM2Bq(int32_t code, bool oxide);
// Air absorbed dose rate in nGy/h per Bq/kg of 40-K, 238-U and 232-Th (UNSCEAR 2000); 0 for
// other codes.
double doseRatePerBq(int32_t code);

}  // namespace qdat
