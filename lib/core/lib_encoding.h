#pragma once
// Character sets and text encodings: one character table relating MacRoman, ISO-8859-1,
// Windows-1252, Unicode and the markup's entity names; encoding detection of a text; conversion
// of a text handle in place to native UTF-16; entity and MacRoman lookups.
//
// The tables are built once (Text_InitTables, run by Lib_Init) and only read afterwards, from
// any thread. Native UTF-16 is little-endian, as on every machine the library runs on.
#include <cstdint>

#include "lib/core/lib_errors.h"
#include "lib/core/lib_memory.h"

// Encoding codes.
constexpr uint32_t kTextEncodingAscii = 0;
constexpr uint32_t kTextEncodingMacRoman = memFourCC("MAC ");
constexpr uint32_t kTextEncodingWindows1252 = memFourCC("WIN ");
constexpr uint32_t kTextEncodingIso8859_1 = memFourCC("ISO ");
constexpr uint32_t kTextEncodingUtf8 = memFourCC("UTF8");
constexpr uint32_t kTextEncodingUtf16 = memFourCC("UT16");
constexpr uint32_t kTextEncodingUtf32 = memFourCC("UT32");
constexpr uint32_t kTextEncodingUnknown = 0xFFFFFFFF;

// Kinds of encoding.
constexpr int32_t kTextKindAscii = 0;
constexpr int32_t kTextKind8Bit = 2;
constexpr int32_t kTextKindUnicode = 3;
constexpr int32_t kTextKindUnknown = -1;

// Byte-order markers: the first bytes read big-endian, padded with 0xFF for shorter marks.
constexpr uint32_t kTextMarkerNone = 0;
constexpr uint32_t kTextMarkerUtf8 = 0xEFBBBFFF;
constexpr uint32_t kTextMarkerUtf16BE = 0xFEFFFFFF;
constexpr uint32_t kTextMarkerUtf16LE = 0xFFFEFFFF;         // native
constexpr uint32_t kTextMarkerUtf32BE = 0x0000FEFF;
constexpr uint32_t kTextMarkerUtf32BE2143 = 0x0000FFFE;     // big-endian with the bytes of each half swapped
constexpr uint32_t kTextMarkerUtf32LE3412 = 0xFEFF0000;     // little-endian with the bytes of each half swapped
constexpr uint32_t kTextMarkerUtf32LE = 0xFFFE0000;

constexpr size_t kTextNameSize = 256;  // name buffers, terminator included

struct TextCharRow;

// What an encoding name stands for.
struct TextEncodingRecord {
    char displayName[kTextNameSize];
    uint32_t code;
    int32_t kind;
    const TextCharRow* decodingTable;  // 256 rows for the 8-bit encodings, else null
};

// Lib_Init runs Text_InitTables and registers Text_FreeTables with the library's exit procedures.
LibErr Text_InitTables();   // builds the tables once; -7004 when one cannot be made (nothing is kept then)
void Text_FreeTables();     // disposes of the tables; the next use builds them again

const char* Text_DetectBom(MemHandle h, uint32_t* code, uint32_t* marker);  // "UTF-8", "UTF-16", "UTF-32" or null; outputs may be null
uint32_t TextDetectEncoding(MemHandle h, char* name, int32_t* kind, uint32_t* marker);  // encoding code; name (256 bytes), kind, marker may be null
bool Text_IsUsableAsIs(MemHandle h);        // plain ASCII, MacRoman (declared or by statistics), native UTF-16
bool Text_GetBomName(MemHandle h, char* name);  // true with a byte-order mark; its name (256 bytes) or "" into name (may be null)
bool Text_IsNativeUtf16(MemHandle h);       // marker kTextMarkerUtf16LE
LibErr Text_ConvertToUtf16(MemHandle h, const char* encodingName);  // in place; null or "" detects the encoding
LibErr Text_AddBom(MemHandle h);            // puts U+FEFF in front; -7002 when already there
LibErr Text_RemoveBom(MemHandle h);         // removes a UTF-16 mark; -7009 when there is none
uint8_t Text_UnicodeToMacRoman(char32_t cp);              // the fallback 0x1A when MacRoman has no such character
uint8_t Text_EntityToMacRoman(const char* entity);        // "&name;": the byte; 0 unknown; 0x1A without a MacRoman form
char32_t Text_EntityToUnicode(const char* entity);        // "&name;": the code point; 0 unknown
const TextEncodingRecord* Text_FindEncoding(const char* name);  // by any of its names, any case, - or _; null when unknown; valid until Text_FreeTables
