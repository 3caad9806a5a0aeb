// The real file operations of the run.
#include "run/files.h"

namespace snp {

// The path is kept beside the file so that a test overriding these calls can tell files apart; a
// failed open still returns a RunFile, checked through file.is_open().
RunFile FileSystem::Open(const char* path, platform::File::Mode mode) {
    return RunFile{platform::File(path, mode), path};
}

// On failure the platform file's own error is copied into `error`; Sync, Close and Truncate below
// follow the same pattern.
bool FileSystem::Write(RunFile& file, std::string_view bytes, ErrorCode& error) {
    if (file.file.Write(bytes)) return true;
    error = file.file.error();
    return false;
}

bool FileSystem::Sync(RunFile& file, ErrorCode& error) {
    if (file.file.Sync()) return true;
    error = file.file.error();
    return false;
}

bool FileSystem::Close(RunFile& file, ErrorCode& error) {
    if (file.file.Close()) return true;
    error = file.file.error();
    return false;
}

bool FileSystem::Truncate(RunFile& file, std::uint64_t size, ErrorCode& error) {
    if (file.file.Truncate(size)) return true;
    error = file.file.error();
    return false;
}

// A size of 0 succeeds without a platform call, so an empty upload never fails its reservation.
bool FileSystem::Reserve(RunFile& file, std::uint64_t size, ErrorCode& error) {
    if (size == 0 || file.file.Reserve(size)) return true;
    error = file.file.error();
    return false;
}

bool FileSystem::Rename(const char* from, const char* to, ErrorCode& error) {
    return platform::MoveReplacing(from, to, &error);
}

bool FileSystem::Remove(const char* path, ErrorCode& error) {
    return platform::RemoveFile(path, &error);
}

bool FileSystem::SyncFolderOf(const char* path, ErrorCode& error) {
    return platform::SyncFolderOf(path, &error);
}

// One function-local static, created on first call and shared by every caller.
FileSystem& RealFiles() {
    static FileSystem files;
    return files;
}

}  // namespace snp
