// The run's file operations in one place: the output file, the remainder and the folder that holds
// them are opened, written, synced, cut, renamed, removed and closed only through a FileSystem,
// so that a test can make any one of these calls fail and watch what the run makes of it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace snp {

/// A file the run writes, with the name it was opened under (for a test that fails the calls on
/// one file).
struct RunFile {
    platform::File file;
    std::string path;
};

/// Each call behaves as its platform call: true on success, false with the system's error code in
/// `error` on failure.  The defaults are the real calls; a test overrides what it wants to fail.
class FileSystem {
  public:
    using ErrorCode = platform::ErrorCode;
    virtual ~FileSystem() = default;

    /// Opens `path` for writing at its start; file.is_open() tells whether that worked and
    /// file.error() why not.
    virtual RunFile Open(const char* path, platform::File::Mode mode);
    /// Writes all of `bytes`.
    virtual bool Write(RunFile& file, std::string_view bytes, ErrorCode& error);
    /// Makes what was written to the file durable.
    virtual bool Sync(RunFile& file, ErrorCode& error);
    virtual bool Close(RunFile& file, ErrorCode& error);
    /// Cuts the file at `size` bytes; writing goes on there.
    virtual bool Truncate(RunFile& file, std::uint64_t size, ErrorCode& error);
    /// Gives the file `size` bytes of disk space from its start, so that writing that many bytes
    /// later cannot fail for want of space (see platform::File::Reserve).
    virtual bool Reserve(RunFile& file, std::uint64_t size, ErrorCode& error);
    /// Puts `from` in the place of `to`, replacing it.
    virtual bool Rename(const char* from, const char* to, ErrorCode& error);
    /// Removes `path`; true also when there is none.
    virtual bool Remove(const char* path, ErrorCode& error);
    /// Makes the names in the folder holding `path` durable (a file created, renamed or removed
    /// there).
    virtual bool SyncFolderOf(const char* path, ErrorCode& error);
};

/// The real file system.
FileSystem& RealFiles();

}  // namespace snp
