/*
 * Implements a keyed byte scrambler and a 6-bit text encoding without padding, joined by
 * encryptString and decryptString, and reads their keys from environment settings. Each byte is
 * XORed with the key's high byte, and the scrambled byte feeds the next key, so both directions
 * walk the same key sequence. Encoding packs each 3-byte group, first byte lowest, into four
 * alphabet characters, and a tail of 1 or 2 bytes into 2 or 3. unscrambleToJSON tries keys in
 * order until one yields JSON the caller accepts. Settings are parsed once into function-local
 * statics, with built-in defaults as fallback.
 */
#include "platform/platform_encrypt.h"

#include <array>
#include <charconv>
#include <utility>

#include "platform/platform_fileSystem.h"

namespace qdat {

namespace {

constexpr TScrambleSchedule kDefaultSchedule{0x9EF5, 0x3A71};
constexpr uint16_t kDefaultCalibrationKey = 0x5C3E;
constexpr uint16_t kDefaultImporterKeys[] = {0x1B7A, 0xE04D};
constexpr uint16_t kDefaultFixerSecondKey = 0xA613;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 256> makeDecodeTable() {
    std::array<uint8_t, 256> t{};  // characters outside the alphabet count as 0
    // Maps each alphabet character back to its 6-bit index; the 256 entries let any byte index the
    // table.
    for (uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
    return t;
}
constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

// Arithmetic in 32 bits: uint16_t would promote to int and could overflow.
inline uint16_t nextKey(uint32_t scrambled, uint32_t key, TScrambleSchedule s) {
    // For example, with m 3, a 1, scrambled byte 2 and key 4: (2 + 4) × 3 + 1 = 19, kept to 16
    // bits.
    return static_cast<uint16_t>((scrambled + key) * s.m + s.a);
}

// Only the first (length mod 65536) bytes take part.
inline size_t scrambledLength(size_t length) { return length & 0xFFFFu; }

// An unset variable reads as empty, which no parser accepts: the default stays.
uint16_t keySetting(const char* name, uint16_t fallback) {
    return parseKeySetting(getEnvironmentVariable(name)).value_or(fallback);
}

std::vector<uint16_t> keyListSetting(const char* name, std::vector<uint16_t> fallback) {
    auto parsed = parseKeyListSetting(getEnvironmentVariable(name));
    // An invalid list keeps the whole fallback; a bad entry is not skipped on its own.
    return parsed ? std::move(*parsed) : std::move(fallback);
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

void scrambleBytes(std::string& bytes, uint16_t key, TScrambleSchedule schedule) {
    const size_t n = scrambledLength(bytes.size());
    for (size_t i = 0; i < n; ++i) {
        // The scrambled output, not the plain byte, drives the next key.
        const auto out = static_cast<uint8_t>(static_cast<uint8_t>(bytes[i]) ^ (key >> 8));
        bytes[i] = static_cast<char>(out);
        key = nextKey(out, key, schedule);
    }
}

void unscrambleBytes(std::string& bytes, uint16_t key, TScrambleSchedule schedule) {
    const size_t n = scrambledLength(bytes.size());
    for (size_t i = 0; i < n; ++i) {
        const auto in = static_cast<uint8_t>(bytes[i]);
        bytes[i] = static_cast<char>(in ^ (key >> 8));
        // The next key comes from the scrambled input byte, just as scrambleBytes used its output,
        // so both key sequences match.
        key = nextKey(in, key, schedule);
    }
}

std::string encodeText6(std::string_view bytes) {
    const size_t full = bytes.size() / 3;
    const size_t rest = bytes.size() % 3;
    // 4 characters per full group plus rest + 1 for a tail; for example, 5 bytes give 4 + 3 = 7
    // characters.
    std::string out(full * 4 + (rest == 0 ? 0 : rest + 1), '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* o = out.data();
    for (size_t g = 0; g < full; ++g, in += 3, o += 4) {
        // The first byte supplies the lowest 6 bits of the group.
        const uint32_t v = in[0] | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16);
        o[0] = kAlphabet[v & 63];
        o[1] = kAlphabet[(v >> 6) & 63];
        o[2] = kAlphabet[(v >> 12) & 63];
        o[3] = kAlphabet[(v >> 18) & 63];
    }
    if (rest > 0) {
        uint32_t v = in[0];
        if (rest == 2) v |= uint32_t{in[1]} << 8;
        // One tail byte needs 2 characters for its 8 bits and two need 3 for 16; the unused high
        // bits are zero.
        for (size_t j = 0; j <= rest; ++j) o[j] = kAlphabet[(v >> (6 * j)) & 63];
    }
    return out;
}

std::string decodeText6(std::string_view text) {
    const size_t full = text.size() / 4;
    const size_t rest = text.size() % 4;  // a lone last character carries no whole byte
    // For example, 7 characters give 3 + 2 = 5 bytes, the inverse of the encoding example; a
    // remainder of 1 adds no byte.
    std::string out(full * 3 + (rest == 0 ? 0 : rest - 1), '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    char* o = out.data();
    for (size_t g = 0; g < full; ++g, in += 4, o += 3) {
        const uint32_t v = kDecode[in[0]] | (uint32_t{kDecode[in[1]]} << 6) |
                           (uint32_t{kDecode[in[2]]} << 12) | (uint32_t{kDecode[in[3]]} << 18);
        o[0] = static_cast<char>(v & 0xFF);
        o[1] = static_cast<char>((v >> 8) & 0xFF);
        // Four 6-bit values make 24 bits, so v >> 16 already fits a byte.
        o[2] = static_cast<char>(v >> 16);
    }
    if (rest > 1) {
        uint32_t v = 0;
        for (size_t j = 0; j < rest; ++j) v |= uint32_t{kDecode[in[j]]} << (6 * j);
        // Only rest - 1 bytes are kept; the leftover high bits of the last character are dropped.
        for (size_t j = 0; j + 1 < rest; ++j) o[j] = static_cast<char>((v >> (8 * j)) & 0xFF);
    }
    return out;
}

std::string encryptString(std::string_view text, uint16_t key, TScrambleSchedule schedule) {
    std::string bytes(text);
    scrambleBytes(bytes, key, schedule);
    return encodeText6(bytes);
}

std::string decryptString(std::string_view text, uint16_t key, TScrambleSchedule schedule) {
    // Decodes first, then unscrambles: the reverse of encryptString's order.
    std::string bytes = decodeText6(text);
    unscrambleBytes(bytes, key, schedule);
    return bytes;
}

std::string encryptString(std::string_view text, uint16_t key) {
    return encryptString(text, key, scrambleSchedule());
}

std::string decryptString(std::string_view text, uint16_t key) {
    return decryptString(text, key, scrambleSchedule());
}

std::optional<TJSONValue> unscrambleToJSON(std::string_view text, std::span<const uint16_t> keys,
                                           const TUnscrambledTest& accept) {
    for (const uint16_t key : keys) {
        // A key whose result does not parse, or that accept rejects, is passed over; an empty keys
        // span gives nullopt.
        std::optional<TJSONValue> plain = TJSONValue::parse(decryptString(text, key));
        if (plain && accept(*plain)) return plain;
    }
    return std::nullopt;
}

std::optional<uint16_t> parseKeySetting(std::string_view text) {
    text = trimBlanks(text);
    int base = 10;
    // The size must exceed 2, so a bare "0x" is not taken as hex; it then fails as decimal at the
    // end check.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    // Empty or all-blank text, such as an unset variable, gives nullopt.
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    // from_chars takes no sign or blank, so any leftover character fails the end check; parsing
    // into 32 bits lets values above 0xFFFF be caught by the range check.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size() || value > 0xFFFF)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::optional<std::vector<uint16_t>> parseKeyListSetting(std::string_view text) {
    std::vector<uint16_t> keys;
    for (;;) {
        // Each piece between commas is parsed alone, so blanks around entries are allowed, but an
        // empty piece such as a trailing comma fails the whole list.
        const size_t comma = text.find(',');
        const auto key = parseKeySetting(text.substr(0, comma));
        if (!key) return std::nullopt;
        keys.push_back(*key);
        if (comma == std::string_view::npos) return keys;
        text.remove_prefix(comma + 1);
    }
}

TScrambleSchedule scrambleSchedule() {
    // Static locals are initialised once and thread-safely, so the environment is read only on the
    // first call, and later changes to it are not seen.
    static const TScrambleSchedule s{keySetting("QDAT_SCRAMBLE_M", kDefaultSchedule.m),
                                     keySetting("QDAT_SCRAMBLE_A", kDefaultSchedule.a)};
    return s;
}

uint16_t calibrationKey() {
    static const uint16_t key = keySetting("QDAT_CALIBRATION_KEY", kDefaultCalibrationKey);
    return key;
}

const std::vector<uint16_t>& importerKeys() {
    static const std::vector<uint16_t> keys = keyListSetting(
        "QDAT_IMPORT_KEYS", {std::begin(kDefaultImporterKeys), std::end(kDefaultImporterKeys)});
    return keys;
}

const std::vector<uint16_t>& fixerKeys() {
    static const std::vector<uint16_t> keys =
        keyListSetting("QDAT_FIXER_KEYS", {calibrationKey(), kDefaultFixerSecondKey});
    return keys;
}

}  // namespace qdat
