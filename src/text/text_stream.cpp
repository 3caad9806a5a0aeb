// Text-mode reading of byte streams.
#include "text/text_stream.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <span>

namespace snp {

int ReadTextModeChar(std::FILE* file, bool& ended, std::string* raw) {
    if (ended) return EOF;
    const int c = std::getc(file);
    if (c == EOF) return EOF;
    if (c == kEndOfTextInput) {
        ended = true;
        // The 0x1A goes back into the file so that it stays there, and `ended` keeps every later
        // call from reading it again.
        std::ungetc(c, file);
        return EOF;
    }
    if (raw != nullptr) raw->push_back(static_cast<char>(c));
    if (c != '\r') return c;
    const int next = std::getc(file);
    if (next == '\n') {
        if (raw != nullptr) raw->push_back('\n');
        return '\n';
    }
    // A lone CR stays; whatever followed it (a 0x1A included) is read next.
    if (next != EOF) std::ungetc(next, file);
    return '\r';
}

bool ReadTextModeLine(std::FILE* file, bool& ended, std::span<char> buffer) {
    if (buffer.empty()) return false;
    std::size_t n = 0;
    // One place is always kept for the terminator: a buffer of 4 bytes takes at most 3.
    while (n + 1 < buffer.size()) {
        const int c = ReadTextModeChar(file, ended);
        if (c == EOF) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    // A one-byte buffer reads nothing and still answers true with an empty text; only a larger
    // buffer that got no byte answers false and stays untouched.
    if (n == 0 && buffer.size() > 1) return false;
    buffer[n] = '\0';
    return true;
}

}  // namespace snp
