#include "server/statement_log.h"

#include <cerrno>
#include <cstring>

namespace tdslite {

std::unique_ptr<StatementLog> StatementLog::Open(const std::string& path, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) {
        if (error) *error = "cannot open log " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    auto log = std::make_unique<StatementLog>();
    log->file_.reset(f);
    return log;
}

std::string StatementLog::Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
                break;
        }
    }
    return out;
}

void StatementLog::Write(int connection, std::string_view text) {
    if (!file_) return;
    const std::string line = std::to_string(connection) + "\t" + Escape(text) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fflush(file_.get());
}

}  // namespace tdslite
