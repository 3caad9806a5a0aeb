// String helpers used by every part of the converter: trimming, upper-casing, cutting fields out
// of lines and finding separators.  They work on zero-terminated single-byte texts (every byte is
// one character; bytes 0x80..0xFF are ordinary characters), keep no state and never allocate.
//
// The buffers are passed as spans so that no helper can read or write outside them: a text whose
// terminator is missing is treated as ending at the end of its buffer.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "text/field.h"

namespace snp {

/// Removes trailing white space in place: exactly blank, tab and line feed (a carriage return is
/// text).  Leading white space stays.  Returns the buffer.
char* TrimRight(std::span<char> text);
template <std::size_t N>
Field<N>& TrimRight(Field<N>& f) {
    TrimRight(std::span<char>(f.bytes));
    return f;
}

/// Converts a..z to A..Z in place; every other byte, 0x80..0xFF included, stays unchanged.
char* UpperCase(std::span<char> text);
template <std::size_t N>
Field<N>& UpperCase(Field<N>& f) {
    UpperCase(std::span<char>(f.bytes));
    return f;
}

/// Position of the n-th occurrence (n counts from 1) of c in text; when there are fewer than n,
/// the position of the last occurrence; -1 when there is none or the text is empty.
int FindNthChar(std::string_view text, char c, int n);

/// Whether a locale's code set (as nl_langinfo(CODESET) names it) holds the converter's texts
/// byte for byte: ISO-8859-1 or code page 1252, in any of their usual spellings.
bool IsLatin1CodeSet(std::string_view codeset);

/// Up to `n` characters of `text` from `pos`; fewer, or none, where the text is shorter.  Fields
/// of a record are cut this way by position, without looking at what they hold.
inline std::string_view Chars(std::string_view text, std::size_t pos, std::size_t n) {
    if (pos >= text.size()) return {};
    return text.substr(pos, n);
}

/// The text held in a buffer: up to its first zero byte, never past the end of the buffer.
inline std::string_view TextOf(std::span<const char> buffer) {
    std::size_t n = 0;
    while (n < buffer.size() && buffer[n] != '\0') ++n;
    return {buffer.data(), n};
}

}  // namespace snp
