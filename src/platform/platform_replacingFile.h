#pragma once
// A file written whole. The bytes go to a temporary next to the target (same folder, a name
// no other file or run can hold); commit() flushes it to the disk and renames it over the
// target, then syncs the folder, so a crash, a kill or a full disk leaves either the earlier
// file, byte for byte, or the finished new one. Without commit() the temporary is removed.
//
// The new file gets the permission bits of the file it replaces (set-id bits dropped), or
// those of a new file (umask) where there was none; a file we may not write is refused. The
// folder must be writable. A symbolic link is followed: the file it names is replaced and the
// link stays (a dangling link is itself replaced). A hard link is not followed: the other
// names keep the earlier file. A target that exists but is no regular file (a device, a
// FIFO) is written directly, as there is nothing to rename over.
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform_stream.h"

namespace qdat {

class TReplacingFile final : public TFileStream {
public:
    // Raises "Cannot create file \"<path>\": <reason>" as TFileStream's fmCreate does.
    explicit TReplacingFile(const std::string& path);
    ~TReplacingFile() override;

    // Raises "Stream write error" on any failure (flush, fsync, close, rename); the
    // temporary is then gone and the earlier file untouched.
    void commit();

    // Empty when the target is written directly.
    const std::string& temporaryName() const { return temporary_; }
    // The file replaced: a symbolic link's target.
    const std::string& targetName() const { return target_; }

    void close() = delete;  // commit() is the only way to finish

private:
    struct TOpened {
        std::FILE* file;
        std::string temporary;
        std::string target;
    };
    static TOpened open(const std::string& path);
    explicit TReplacingFile(const std::string& path, TOpened opened);
    void discard();

    std::string temporary_;
    std::string target_;
    bool finished_ = false;
};

// bytes as the whole file path; any failure raises failureMessage and leaves the earlier file.
void writeFileWhole(const std::string& path, std::string_view bytes, const std::string& failureMessage);

// For libraries that create their file by name (GDAL): writeTo creates the temporary, which is
// then synced and renamed over path as commit() does. What writeTo raises passes through (the
// temporary removed); a failure of the rest raises failureMessage.
void replaceFileByName(const std::string& path, const std::function<void(const std::string& temporary)>& writeTo,
                       const std::string& failureMessage);

}  // namespace qdat
