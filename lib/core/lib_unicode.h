#pragma once
// Unicode text of the library: native-order UTF-16 strings ending with a zero unit, and the
// conversions between UTF-32, UTF-16, UTF-8 and MacRoman.
//
// A character is one unit, or a surrogate pair (high 0xD800-0xDBFF, then low 0xDC00-0xDFFF)
// standing for one code point above 0xFFFF; a surrogate without its partner is a character of
// its own. Buffer sizes are in bytes and include the terminator; a negative size or character
// limit (kTextNoLimit) means no limit. No operation reads past a source's terminator or end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/core/lib_memory.h"

constexpr ptrdiff_t kTextNoLimit = -1;
constexpr char16_t kTextRefusedChar = 0x13;  // stands in for input the strict converters refuse
constexpr uint8_t kTextFallbackByte = 0x1A;  // stands in for a character an 8-bit text cannot hold

// --- Conversion core
// Results of the three converters.
enum TextConvStatus : int {
    kTextConvZero = 0,        // a zero character was met without kTextConvZeros; it is not converted
    kTextConvDone = 1,        // the source end was reached
    kTextConvTruncated = 2,   // UTF-8 source only: it ends inside a multi-byte sequence
    kTextConvTargetFull = 3,  // the next character does not fit; the source stays before it
    kTextConvLimit = 4,       // the character count ran out
    kTextConvIllegal = 5,     // strict mode refused the input; the source stays before it
};
constexpr uint32_t kTextConvStrict = 1;  // refuse surrogate values, values above U+10FFFF, lone surrogates, bad UTF-8
constexpr uint32_t kTextConvZeros = 2;   // convert zero characters too (else a zero ends the text)

// Each converter reads from *src up to srcEnd and writes units from target[*targetPos] up to
// target[targetEnd]; both positions advance past what was converted. A null target only counts.
// charsLeft (null or negative: no limit) goes down by one per character converted.
TextConvStatus Text_ConvertUtf32ToUtf16(const char32_t** src, const char32_t* srcEnd, char16_t* target,
                                        size_t* targetPos, size_t targetEnd, ptrdiff_t* charsLeft, uint32_t flags);
TextConvStatus Text_ConvertUtf16ToUtf8(const char16_t** src, const char16_t* srcEnd, char* target,
                                       size_t* targetPos, size_t targetEnd, ptrdiff_t* charsLeft, uint32_t flags);
TextConvStatus Text_ConvertUtf8ToUtf16(const char** src, const char* srcEnd, char16_t* target,
                                       size_t* targetPos, size_t targetEnd, ptrdiff_t* charsLeft, uint32_t flags);
bool Text_IsLegalUtf8(const char* sequence, size_t length);  // one whole sequence of 1 to 4 bytes

// --- Converting and sizing (strict; refused input becomes kTextRefusedChar, one unit at a time)
// With `terminate` a zero ends the output and its room is reserved. Each returns target.
char16_t* Text_Utf8ToUtf16Into(char16_t* target, const char* utf8, ptrdiff_t targetBytes, ptrdiff_t charLimit, bool terminate);
char* Text_Utf16ToUtf8Into(char* target, const char16_t* utf16, ptrdiff_t targetBytes, ptrdiff_t charLimit, bool terminate);
char16_t* Text_Utf32ToUtf16Into(char16_t* target, const char32_t* utf32, ptrdiff_t targetBytes, ptrdiff_t charLimit, bool terminate);
size_t Text_Utf8ToUtf16Size(const char* utf8, ptrdiff_t capacityBytes);     // bytes of the result, no terminator
size_t Text_Utf16ToUtf8Size(const char16_t* utf16, ptrdiff_t capacityBytes);
size_t Text_Utf32ToUtf16Size(const char32_t* utf32, ptrdiff_t capacityBytes);
char16_t* Text_Utf32ToUtf16(char16_t* target, const char32_t* utf32, ptrdiff_t targetBytes, ptrdiff_t charLimit);  // always terminated

// --- UTF-16 strings
size_t Text_Utf16ByteLength(const char16_t* s);                            // bytes before the terminator
size_t Text_Utf16CharCount(const char16_t* s);                             // characters
size_t Text_Utf16CharOffset(const char16_t* s, size_t n);                  // byte offset of character n (from 0); past the terminator when shorter
size_t Text_Utf16CountChars(const char16_t* s, size_t byteCount);          // whole characters in the first byteCount bytes
char32_t Text_Utf16CharAt(const char16_t* s, size_t n);                    // code point of character n; 0 at or past the end
const char16_t* Text_Utf16CharPtr(const char16_t* s, size_t n);            // character n, or the terminator
const char16_t* Text_Utf16NextChar(const char16_t* pos, char32_t* cp);     // code point at pos (cp may be null); the position after it, never past the terminator
bool Text_Utf16ReadChar(const char16_t** pos, char32_t* cp);               // reads and advances; false at the terminator, which it does not pass
int Text_Utf16Compare(const char16_t* a, const char16_t* b);               // code-point order: negative, 0 or positive
int Text_Utf16CompareN(const char16_t* a, const char16_t* b, size_t n);    // the same over at most n characters
const char16_t* Text_Utf16FindAny(const char16_t* s, const char16_t* set); // first character of s found in set, or null
char16_t* Text_Utf16Copy(char16_t* dst, const char16_t* src, ptrdiff_t dstBytes, ptrdiff_t charLimit);       // whole characters, terminated
char16_t* Text_Utf16CopyUpper(char16_t* dst, const char16_t* src, ptrdiff_t dstBytes, ptrdiff_t charLimit);  // the same, upper-cased
char16_t* Text_Utf16Concat(char16_t* dst, const char16_t* src, ptrdiff_t totalBytes, ptrdiff_t totalChars);   // limits count what dst holds
char16_t* Text_Utf16AppendMacRoman(char16_t* dst, const char* macRoman, ptrdiff_t totalBytes, ptrdiff_t totalChars);
char16_t* Text_Utf16Duplicate(const char16_t* s);                          // new pointer block with the terminator, or null
size_t Text_Utf16SizeOfCString(const char* s);                             // twice its length
char16_t* Text_MacRomanToUtf16(char16_t* dst, const char* macRoman, ptrdiff_t dstBytes, ptrdiff_t srcLimit);  // terminated
char* Text_Utf16ToMacRoman(char* dst, const char16_t* s, ptrdiff_t dstSize, ptrdiff_t charLimit);            // terminated; 0x1A for the rest
MemHandle Text_MacRomanHandleToUtf16(MemHandle h, bool addMark);           // new handle, 2 bytes per byte, no terminator; null out of memory
MemHandle Text_Utf16HandleToMacRoman(MemHandle h);                         // new handle, one byte per character; null out of memory
char32_t Text_ToUpper(char32_t cp);                                        // simple upper-case mapping of early Unicode
const char16_t* Text_InternUtf32(const char32_t* literal);                 // UTF-16 copy kept for the process's life

// --- Bridges to the program's own strings (UTF-8); ill-formed input becomes U+FFFD
std::string Text_CreateCFStringFromHandle(MemHandle h);           // Unicode by its byte-order mark or leading '<', else MacRoman
std::string Text_CreateCFStringFromUtf16(const char16_t* s, size_t n);  // at most n characters
