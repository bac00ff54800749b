/*
 * Finds, loads and checks the map module once per run. moduleCandidates derives two paths from the
 * program's own executable, and open takes the first of them that exists. open then loads it with
 * dlopen, looks up the generation-named entry point and compares the version the module reports
 * with the program's own. load runs open under call_once, so concurrent first callers wait for one
 * load and all share its pointer; if open throws, the flag stays unset and the next call tries
 * again.
 */
#include "gsftool/gsftool_mapModule.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/platform_error.h"

namespace qdat {

namespace {

// Only the program's own path leads to the module: no search path, variable or working folder
// can put another file in its place.
std::vector<std::filesystem::path> moduleCandidates() {
    std::error_code error;
    // /proc/self/exe is the Linux link to the running executable, so a symlink to the program does
    // not change where the module is sought.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw EQdatError("The program's own path cannot be read to find " QDAT_GSF_MODULE_NAME ": " + error.message());
    const std::filesystem::path dir = program.parent_path();
    return {dir / QDAT_GSF_MODULE_NAME, (dir / QDAT_GSF_MODULE_RELATIVE_DIR / QDAT_GSF_MODULE_NAME).lexically_normal()};
}

const TGsfMapModule* open() {
    const std::vector<std::filesystem::path> candidates = moduleCandidates();
    // With neither path present, the last (installed) path is the one the missing-file message
    // names.
    std::filesystem::path file = candidates.back();
    for (const std::filesystem::path& candidate : candidates)
        if (std::error_code error; std::filesystem::exists(candidate, error)) {
            file = candidate;
            break;
        }
    const std::string name = file.string();
    const std::string what = "The map and PNG module " + name;
    if (std::error_code error; !std::filesystem::exists(file, error))
        throw EQdatError(what + " is missing: " + std::strerror(ENOENT) + ".");
    // Kept loaded for the rest of the run: the map set's child processes run its code.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw EQdatError(what + " cannot be loaded: " + (reason != nullptr ? reason : "unknown reason") + ".");
    }
    using TEntry = const TGsfMapModule* (*)(const char**);
    const auto entry = reinterpret_cast<TEntry>(dlsym(handle, QDAT_GSF_MAP_MODULE_ENTRY_NAME));
    if (entry == nullptr) {
        dlclose(handle);
        throw EQdatError(what + " is not one: it has no entry point of this program.");
    }
    const char* version = nullptr;
    const TGsfMapModule* module = entry(&version);
    // A module that reports no version at all counts as a mismatch too.
    if (version == nullptr || std::strcmp(version, QDAT_VERSION) != 0) {
        const std::string theirs = version != nullptr ? version : "?";
        throw EQdatError(what + " belongs to version " + theirs + ", not " + QDAT_VERSION + ".");
    }
    return module;
}

}  // namespace

const TGsfMapModule& TGsfMapModule::load() {
    static std::once_flag once;
    static const TGsfMapModule* module = nullptr;
    std::call_once(once, [] { module = open(); });
    return *module;
}

}  // namespace qdat
