#include "platform/platform_replacingFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform_error.h"
#include "platform/platform_fileSystem.h"

namespace qdat {

namespace {

[[noreturn]] void cannotCreate(const std::string& path, int error) {
    throw EQdatError("Cannot create file \"" + path + "\": " + std::strerror(error));
}

std::string randomTag() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = 0;
    // Only how soon a free name turns up depends on it: O_EXCL guards against a clash.
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
        bits = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(time(nullptr)) ^ (counter++ * 0x9E3779B97F4A7C15ULL);
    std::string tag;
    for (int i = 0; i < 8; ++i, bits /= 62) tag += kAlphabet[bits % 62];
    return tag;
}

// The file a symbolic link names; the path itself for anything else or a dangling link.
std::string followLink(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string target(resolved);
    std::free(resolved);
    return target;
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // a folder we may write into but not read: nothing more to do
    // Some file systems cannot sync a folder (EINVAL); the rename stands there as it is.
    const bool failed = fsync(fd) != 0 && errno != EINVAL;
    ::close(fd);
    if (failed) throw EQdatError("Stream write error");
}

}  // namespace

TReplacingFile::TOpened TReplacingFile::open(const std::string& path) {
    const std::string target = followLink(path);
    struct stat st {};
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) cannotCreate(path, EISDIR);
    // A file the user may not write stays protected, as it was when it was truncated in place.
    if (exists && access(target.c_str(), W_OK) != 0) cannotCreate(path, errno);
    if (exists && !S_ISREG(st.st_mode)) {
        std::FILE* file = std::fopen(target.c_str(), "wb");
        if (file == nullptr) cannotCreate(path, errno);
        return {file, std::string(), target};
    }

    const std::string folder = extractFilePath(target);
    std::string base = extractFileName(target);
    constexpr size_t kTagLength = 1 + 8 + 5;  // ".<tag>.part"
    if (base.size() + kTagLength > NAME_MAX) base.resize(NAME_MAX - kTagLength);
    for (int attempt = 0;; ++attempt) {
        std::string temporary = folder + base + "." + randomTag() + ".part";
        // 0666 lets the umask decide, as for any new file.
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100) continue;
            cannotCreate(path, errno);
        }
        if (exists) (void)fchmod(fd, st.st_mode & 0777);  // as the file it replaces; set-id bits never
        std::FILE* file = fdopen(fd, "w+b");
        if (file == nullptr) {
            const int error = errno;
            ::close(fd);
            unlink(temporary.c_str());
            cannotCreate(path, error);
        }
        return {file, std::move(temporary), target};
    }
}

TReplacingFile::TReplacingFile(const std::string& path) : TReplacingFile(path, open(path)) {}

TReplacingFile::TReplacingFile(const std::string& path, TOpened opened)
    : TFileStream(opened.file, path), temporary_(std::move(opened.temporary)), target_(std::move(opened.target)) {}

TReplacingFile::~TReplacingFile() {
    if (!finished_) discard();
}

void TReplacingFile::discard() {
    finished_ = true;
    if (std::FILE* f = releaseHandle()) std::fclose(f);
    if (!temporary_.empty()) unlink(temporary_.c_str());
}

void TReplacingFile::commit() {
    if (finished_) throw EQdatError("Stream is closed");
    std::FILE* f = handle();
    bool ok = std::fflush(f) == 0;
    // A device or FIFO written directly has nothing to sync.
    if (ok && !temporary_.empty()) ok = fsync(fileno(f)) == 0;
    releaseHandle();
    ok = std::fclose(f) == 0 && ok;
    if (ok && !temporary_.empty()) ok = std::rename(temporary_.c_str(), target_.c_str()) == 0;
    if (!ok) {
        discard();
        throw EQdatError("Stream write error");
    }
    finished_ = true;
    if (!temporary_.empty()) syncFolder(extractFilePath(target_));
}

void writeFileWhole(const std::string& path, std::string_view bytes, const std::string& failureMessage) {
    try {
        TReplacingFile file(path);
        file.write(bytes.data(), bytes.size());
        file.commit();
    } catch (const EQdatError&) {
        throw EQdatError(failureMessage);
    }
}

void replaceFileByName(const std::string& path, const std::function<void(const std::string& temporary)>& writeTo,
                       const std::string& failureMessage) {
    std::string temporary, target;
    mode_t mode = 0;
    bool keepMode = false;
    try {
        TReplacingFile reserved(path);
        if (reserved.temporaryName().empty()) {  // a device: nothing to rename over
            reserved.commit();
            writeTo(path);
            return;
        }
        struct stat st {};
        keepMode = stat(reserved.targetName().c_str(), &st) == 0;
        mode = st.st_mode & 0777;
        temporary = reserved.temporaryName();
        target = reserved.targetName();
    } catch (const EQdatError&) {
        throw EQdatError(failureMessage);
    }
    // The reserved name is given up for the library to create (some refuse an existing file);
    // its random part keeps it free meanwhile.
    unlink(temporary.c_str());
    try {
        writeTo(temporary);
    } catch (...) {
        unlink(temporary.c_str());
        throw;
    }
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok && keepMode) (void)fchmod(fd, mode);
    if (ok) ok = fsync(fd) == 0;
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        throw EQdatError(failureMessage);
    }
    try {
        syncFolder(extractFilePath(target));
    } catch (const EQdatError&) {
        throw EQdatError(failureMessage);
    }
}

}  // namespace qdat
