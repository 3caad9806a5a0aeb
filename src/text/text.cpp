// String helpers over zero-terminated single-byte texts held in bounded buffers.
#include "text/text.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace snp {

namespace {

// Length of the text in a buffer: up to its first zero byte, or the whole buffer without one.
std::size_t TextLength(std::span<const char> buffer) {
    return TextOf(buffer).size();
}

bool IsTrimmedSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

char* TrimRight(std::span<char> text) {
    std::size_t end = TextLength(text);
    if (end == 0) return text.data();
    const std::size_t original_end = end;
    while (end > 0 && IsTrimmedSpace(text[end - 1])) --end;
    // Writing the terminator at `end` stays inside the buffer: end < original_end <= size.
    if (end < original_end) text[end] = '\0';
    return text.data();
}

char* UpperCase(std::span<char> text) {
    // Only a..z, whatever the process locale: bytes 0x80..0xFF stay as they are.
    for (std::size_t i = TextLength(text); i > 0; --i) {
        char& c = text[i - 1];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text.data();
}

int FindNthChar(std::string_view text, char c, int n) {
    int count = 0;
    int last = -1;
    for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
        if (text[i] != c) continue;
        last = static_cast<int>(i);
        if (++count == n) return last;
    }
    // Fewer than n: the last one found, which makes a single separator serve as both the first
    // and the second.
    return last;
}

bool IsLatin1CodeSet(std::string_view codeset) {
    // Compared without case and without the separators the spellings differ in.
    std::string name;
    for (const char c : codeset) {
        if (c == '-' || c == '_') continue;
        name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return name == "ISO88591" || name == "LATIN1" || name == "CP1252" || name == "WINDOWS1252";
}

}  // namespace snp
