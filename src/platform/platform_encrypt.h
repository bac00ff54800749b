#pragma once
// Byte scrambler and 6-bit text encoding of calibration strings and scrambled data lines.
//
// encryptString scrambles the bytes with a 16-bit key, then encodes them with the Base64
// alphabet taken from the least significant end of each 3-byte group, without padding.
// decryptString undoes both. Texts are std::string used as bytes. Neither routine throws;
// decoding foreign text yields meaningless bytes, which callers detect by a failed JSON parse.
//
// Only the first (length mod 65536) bytes are scrambled, the rest is copied unchanged: the
// stored form depends on it, so it is kept.
//
// Keys and the key-schedule constants are settings. Each has a built-in default that an
// environment variable overrides (decimal or 0x hex, 0 to 65535; an invalid value keeps the
// default). They are read once, on first use:
//   QDAT_SCRAMBLE_M, QDAT_SCRAMBLE_A  key schedule k := ((b + k) * M + A) mod 65536
//   QDAT_CALIBRATION_KEY              calibration strings
//   QDAT_IMPORT_KEYS="k1,k2"          data-file importer: recognises encrypted files
//   QDAT_FIXER_KEYS="k1,k2"           legacy fixer: recognises bare calibration records
// The fixer's default table starts with the calibration key, so a bare record it recognises
// can later be read as a calibration string. The importer's default table must not contain
// the calibration key (such a record on a later line is invalid data, not an encrypted file).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_json.h"

namespace qdat {

struct TScrambleSchedule {
    uint16_t m;
    uint16_t a;
};

std::string encryptString(std::string_view text, uint16_t key);
std::string decryptString(std::string_view text, uint16_t key);
std::string encryptString(std::string_view text, uint16_t key, TScrambleSchedule schedule);
std::string decryptString(std::string_view text, uint16_t key, TScrambleSchedule schedule);

// The two halves, in place or as text, for callers and tests that need one step alone.
void scrambleBytes(std::string& bytes, uint16_t key, TScrambleSchedule schedule);
void unscrambleBytes(std::string& bytes, uint16_t key, TScrambleSchedule schedule);
std::string encodeText6(std::string_view bytes);
std::string decodeText6(std::string_view text);

// Scrambled lines and records are recognised by what they unscramble to: the JSON value of
// text unscrambled with the first of keys whose result parses and is taken by accept; nullopt
// when no key gives one. Every reader that tries keys goes through here.
using TUnscrambledTest = std::function<bool(const TJSONValue&)>;
std::optional<TJSONValue> unscrambleToJSON(std::string_view text, std::span<const uint16_t> keys,
                                           const TUnscrambledTest& accept);

// Settings (read once, thread-safe).
TScrambleSchedule scrambleSchedule();
uint16_t calibrationKey();
const std::vector<uint16_t>& importerKeys();
const std::vector<uint16_t>& fixerKeys();

// Setting parsers: nullopt for anything but a whole number 0..65535 in decimal or 0x hex
// (surrounding blanks allowed), or a comma-separated list of at least one such number.
std::optional<uint16_t> parseKeySetting(std::string_view text);
std::optional<std::vector<uint16_t>> parseKeyListSetting(std::string_view text);

}  // namespace qdat
