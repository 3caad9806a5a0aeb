// The real file operations of the run.
#include "run/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace snp {

int FileSystem::Open(const char* path, int flags, int mode) {
    int fd;
    do {
        fd = ::open(path, flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

long FileSystem::Write(int fd, const char* bytes, std::size_t count) {
    return static_cast<long>(::write(fd, bytes, count));
}

int FileSystem::Sync(int fd) {
    return ::fsync(fd);
}

int FileSystem::Close(int fd) {
    return ::close(fd);
}

int FileSystem::Truncate(int fd, long long size) {
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int FileSystem::Reserve(int fd, long long size) {
    if (size <= 0) return 0;
    // posix_fallocate answers with the error number instead of setting errno; where the file
    // system cannot reserve space, the C library writes zeros instead.
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error == 0) return 0;
    errno = error;
    return -1;
}

int FileSystem::Rename(const char* from, const char* to) {
    return std::rename(from, to);
}

int FileSystem::Remove(const char* path) {
    return ::unlink(path);
}

int FileSystem::SyncFolderOf(const char* path) {
    const std::string name(path);
    const std::size_t slash = name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : name.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int rc = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    // A file system that cannot sync a folder (some answer EINVAL) keeps its names as it can.
    if (rc != 0 && saved == EINVAL) return 0;
    errno = saved;
    return rc;
}

FileSystem& RealFiles() {
    static FileSystem files;
    return files;
}

bool WriteAll(FileSystem& files, int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const long n = files.Write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace snp
