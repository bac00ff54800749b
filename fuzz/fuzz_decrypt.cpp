// Decrypts arbitrary text with every configured key and checks the round trips:
// decrypt(encrypt(x)) == x always, and encrypt(decrypt(t)) == t whenever t is in the
// encoder's canonical form. Reproduce a crash with: fuzz_decrypt <crash-file>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_encrypt.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::vector<uint16_t> keys = {qdat::calibrationKey(), 0, 0xFFFF};
    keys.insert(keys.end(), qdat::importerKeys().begin(), qdat::importerKeys().end());
    keys.insert(keys.end(), qdat::fixerKeys().begin(), qdat::fixerKeys().end());

    const bool canonical = qdat::encodeText6(qdat::decodeText6(input)) == input;
    for (uint16_t key : keys) {
        const std::string plain = qdat::decryptString(input, key);
        check(plain.size() == (size / 4) * 3 + (size % 4 == 0 ? 0 : size % 4 - 1));
        if (canonical) check(qdat::encryptString(plain, key) == input);
        check(qdat::decryptString(qdat::encryptString(input, key), key) == input);
    }
    return 0;
}
