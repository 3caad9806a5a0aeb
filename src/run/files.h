// The run's file operations in one place: the output file, the remainder and the folder that holds
// them are opened, written, synced, cut, renamed, removed and closed only through a FileSystem,
// so that a test can make any one of these calls fail and watch what the run makes of it.
#pragma once

#include <cstddef>
#include <string_view>

namespace snp {

/// Each call behaves as its system call: 0 (or a descriptor, or a count) on success, -1 with
/// errno set on failure.  The defaults are the real calls; a test overrides what it wants to fail.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    virtual int Open(const char* path, int flags, int mode);
    virtual long Write(int fd, const char* bytes, std::size_t count);
    /// Makes what was written to the file durable.
    virtual int Sync(int fd);
    virtual int Close(int fd);
    virtual int Truncate(int fd, long long size);
    /// Gives the file `size` bytes of disk space from its start, so that writing that many bytes
    /// later cannot fail for want of space.
    virtual int Reserve(int fd, long long size);
    virtual int Rename(const char* from, const char* to);
    virtual int Remove(const char* path);
    /// Makes the names in the folder holding `path` durable (a file created, renamed or removed
    /// there).
    virtual int SyncFolderOf(const char* path);
};

/// The real file system.
FileSystem& RealFiles();

/// Writes all of `bytes`, going on after a partial write or an interruption.  False, with errno
/// set, when a write failed.
bool WriteAll(FileSystem& files, int fd, std::string_view bytes);

}  // namespace snp
