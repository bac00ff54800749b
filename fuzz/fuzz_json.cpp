// Parses the input; a value that parses must write as pure ASCII and parse back equal,
// and its numbers must convert consistently. The text after the input's first line feed,
// built into the line parser's tree of the text before it, must give the value a fresh
// parse gives. Run with a file argument to reproduce.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/unit_jsonLineParser.h"
#include "platform/platform_error.h"
#include "platform/platform_json.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

void require(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "fuzz_json: %s\n", what);
        std::abort();
    }
}

template <typename Read>
bool converts(Read read) {
    try {
        read();
        return true;
    } catch (const qdat::EQdatError&) {
        return false;
    }
}

void checkNumber(const qdat::TJSONValue& v) {
    int64_t wide = 0;
    if (converts([&] { wide = v.asInt64(); })) require(double(wide) == v.asDouble(), "Int64 and Double differ");
    int32_t narrow = 0;
    if (converts([&] { narrow = v.asInteger(); })) require(narrow == wide, "Integer and Int64 differ");
    uint32_t cardinal = 0;
    if (converts([&] { cardinal = v.asCardinal(); })) require(int64_t(cardinal) == wide, "Cardinal and Int64 differ");
    converts([&] { v.asSingle(); });
}

void walk(const qdat::TJSONValue& v) {
    if (v.isNumber()) checkNumber(v);
    for (const auto& element : v.elements()) walk(element);
    for (const auto& member : v.members()) {
        require(v.find(member.first) != nullptr, "member not found by its key");
        walk(member.second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const size_t cut = text.find('\n'); cut != std::string_view::npos) {
        qdat::TJSONLineParser lines;
        static_cast<void>(lines.tree(text.substr(0, cut)));
        const qdat::TJSONValue* kept = lines.tree(text.substr(cut + 1));
        const auto fresh = qdat::TJSONValue::parse(text.substr(cut + 1));
        require((kept != nullptr) == fresh.has_value(), "a rebuilt tree and a fresh parse disagree on validity");
        if (kept) require(*kept == *fresh && kept->toJSON() == fresh->toJSON(), "a rebuilt tree differs");
    }
    const auto first = qdat::TJSONValue::parse(text);
    if (!first) return 0;

    const std::string written = first->toJSON();
    for (const unsigned char c : written) require(c < 0x80, "output is not ASCII");
    const auto second = qdat::TJSONValue::parse(written);
    require(second.has_value(), "written text does not parse");
    require(*second == *first, "written text parses to another value");
    require(second->toJSON() == written, "second writing differs");

    const qdat::TJSONValue copy(*first);
    require(copy == *first, "copy differs");
    walk(*first);
    return 0;
}
