#pragma once
// C-string and Pascal-string helpers and the hex-dump line of the logs. Buffer sizes count the
// terminating zero; a bounded operation never writes outside the size it is given.
// A Pascal string is a length byte (0 to 255) followed by that many bytes.
#include <cstddef>
#include <cstdint>

// --- C strings
size_t Str_Length(const char* s);                                   // bytes before the terminator
char* Str_Copy(char* dst, const char* src);                         // unbounded copy; returns dst
char* Str_Concat(char* dst, const char* src);                       // unbounded append; returns dst
char* Str_CopyN(char* dst, const char* src, size_t size);           // at most size - 1 bytes, terminated; size 0 writes nothing
char* Str_ConcatN(char* dst, const char* src, size_t size);         // appends within size; dst without a terminator in size is untouched
char* Str_CopyUpper(char* dst, const char* src, size_t size);       // Str_CopyN turning a-z into A-Z
char* Str_ToUpper(char* s);                                         // a-z to A-Z in place
char* Str_ToLower(char* s);                                         // A-Z to a-z in place
int Str_Compare(const char* a, const char* b);                      // -1, 0 or 1, bytes unsigned
int Str_CompareN(const char* a, const char* b, size_t n);           // the same over at most n bytes
const char* Str_Find(const char* text, const char* pattern);        // first occurrence; an empty pattern is never found
char* Str_Find(char* text, const char* pattern);
const char* Str_FindAny(const char* text, const char* set);         // first character that is in the set, or null
char* Str_FindAny(char* text, const char* set);
char* Str_NextToken(char* text, char separator, char** cursor);     // next token, cutting text in place; null when none is left
char* Str_Duplicate(const char* s);                                 // copy in a new pointer block, or null
char* Str_FromUnsigned(char* buf, uint32_t value);                  // decimal without leading zeros; buf holds 11 bytes
uint32_t Str_ToUnsigned(const char* s);                             // leading decimal digits, modulo 2^32

// --- Pascal strings (conversions take the source first)
char* Str_PascalToC(const unsigned char* pascal, char* cbuf);       // cbuf holds 256 bytes; returns cbuf
unsigned char* Str_CToPascal(const char* cstr, unsigned char* pbuf);  // at most 255 bytes; returns pbuf
char* Str_PascalToCInPlace(unsigned char* s);                       // the same buffer as a C string
unsigned char* Str_CToPascalInPlace(char* s);                       // the same buffer as a Pascal string, at most 255 bytes
unsigned char* Str_PascalCopy(unsigned char* dst, const unsigned char* src);    // length byte and bytes
unsigned char* Str_PascalConcat(unsigned char* dst, const unsigned char* src);  // appends, cut at 255 bytes

// --- Hex dump: 16 bytes from `offset` as one log line
constexpr size_t kHexDumpHexSize = 37;   // 16 two-digit bytes, a blank after every fourth, terminator
constexpr size_t kHexDumpTextSize = 17;  // 16 characters and the terminator
// Fills either buffer (each may be null); bytes past `length` show as "::" and ':'.
// Returns offset + 16.
size_t Str_HexDumpLine(const void* data, size_t length, size_t offset, char* hex, char* text);
