// The answer's bytes as the wide characters libedit edits, and back, by the character set of
// LC_CTYPE at the call. Every byte survives the way there and back: a byte that starts no
// character of the set is carried as an escaped byte. Includes no other unit of the console room;
// line_editing uses it.
#ifndef DOUBLE_THRESHOLD_WIDE_CHARACTERS_H
#define DOUBLE_THRESHOLD_WIDE_CHARACTERS_H

#include <cstddef>

// Bytes that are no character of the set are the wide characters ESCAPED_BYTE + byte (lone
// surrogates, which no character set decodes to), and turned back into the same bytes.
constexpr wchar_t ESCAPED_BYTE = 0xDC00;

// Decodes the character at the start of bytes (count of them, at least one) into *out; returns
// the bytes it took. A byte that starts no character stands for itself, as an escaped byte.
// When more bytes may follow (complete false) and the bytes are the start of a character,
// returns 0.
std::size_t decode_char(const unsigned char *bytes, std::size_t count, bool complete, wchar_t *out);

// Writes the bytes that count wide characters of from stand for into out (room for size);
// returns how many, at most size: the rest is left out.
std::size_t encode_wide(const wchar_t *from, std::size_t count, char *out, std::size_t size);

// Decodes length bytes into out (room for size wide characters and a terminator); a character
// cut at the end is left out unless complete is set.
void decode_bytes(const char *bytes, std::size_t length, bool complete, wchar_t *out,
                  std::size_t size);

#endif
