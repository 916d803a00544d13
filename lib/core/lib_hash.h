#pragma once
// Attribute tables: ordered key and value entries (duplicates allowed) with a hash index, and
// their text form, a line of blank-separated entries such as "SORT='-$SCORE' LIMIT=11". The
// tracker protocol sends the writer's text as it is, so its form is fixed to the character.
//
// Keys are C strings, UTF-16 strings or counted bytes, by the table's flags. Values are counted
// bytes stored with two zero bytes after them, so a value handed out reads as a C string or,
// in UTF-16 tables, as a UTF-16 string. Value and key pointers stay valid until their entry is
// removed or the table disposed. A table is used by one thread at a time.
#include <cstddef>
#include <cstdint>

#include "lib/core/lib_errors.h"
#include "lib/core/lib_memory.h"

struct HashPrivate;  // opaque

using HashFlags = uint32_t;
constexpr HashFlags kHashCaseInsensitive = 1;  // keys stored upper-cased, found under any case
constexpr HashFlags kHashLarge = 2;            // 997 buckets instead of 23
constexpr HashFlags kHashUnique = 4;           // adding an existing key fails with -7006
constexpr HashFlags kHashExtended = 8;         // implies 1; '$' is a name character; any operator joins name and value
constexpr HashFlags kHashUtf16 = 0x1000000;    // keys (and the text to parse) are UTF-16
constexpr HashFlags kHashByteKeys = 0x2000000; // keys are byte strings with explicit lengths

// How a key argument is given.
using HashKeyKind = uint32_t;
constexpr HashKeyKind kHashKeyCString = 0;
constexpr HashKeyKind kHashKeyUtf16 = 0x1000000;
constexpr HashKeyKind kHashKeyBytes = 0x2000000;

constexpr ptrdiff_t kHashMeasure = -1;         // length argument: measure the string
constexpr size_t kHashParseEntryLimit = 4096;  // a text with more entries is refused by the parser

// --- Tables
HashPrivate* Hash_New(HashFlags flags);                        // empty table, or null out of memory
void Hash_Dispose(HashPrivate* t);                             // frees it and its entries; ignores what is not a live table
HashPrivate* Hash_Copy(const HashPrivate* t);                  // same flags, copies of the entries in order, or null
HashFlags Hash_GetFlags(const HashPrivate* t);                 // the flags (1 added when 8 was given)
bool Hash_IsEmpty(const HashPrivate* t);                       // true without entries

// --- Adding: 0, -7002 (key refused), -7004 (out of memory), -7006 (duplicate in a unique table)
// separator: 0 for a bare name, '=' or the operator that joined name and value. Lengths in bytes.
LibErr Hash_Insert(HashPrivate* t, const void* key, ptrdiff_t keyLength, const void* value, ptrdiff_t valueLength,
                   uint8_t separator, bool atFront, HashKeyKind kind);
LibErr Hash_AppendString(HashPrivate* t, const char* key, const char* value);    // '=' unless value is null or empty
LibErr Hash_PrependString(HashPrivate* t, const char* key, const char* value);   // the same, found before older entries
LibErr Hash_AppendData(HashPrivate* t, const char* key, const void* bytes, size_t length);   // '=' unless length is 0
LibErr Hash_PrependData(HashPrivate* t, const char* key, const void* bytes, size_t length);
LibErr Hash_PrependByteKeyData(HashPrivate* t, const void* key, size_t keyLength, const void* bytes, size_t length);
LibErr Hash_AppendUtf16Data(HashPrivate* t, const char16_t* key, const void* bytes, size_t length);
LibErr Hash_AppendUtf16String(HashPrivate* t, const char16_t* key, const char16_t* value);  // '=' when value has a character

// --- Finding: the first entry with the key, or given a value returned before, the next one
const char* Hash_GetValue(HashPrivate* t, const char* key, const char* previous);
const char16_t* Hash_GetUtf16(HashPrivate* t, const char16_t* key, const char16_t* previous);
const char* Hash_GetData(HashPrivate* t, const void* key, size_t keyLength, size_t* valueLength, const char* previous);
bool Hash_Remove(HashPrivate* t, const char* key);             // true when the first entry under key was removed
bool Hash_RemoveUtf16(HashPrivate* t, const char16_t* key);

// --- Walking in table order; rising indexes cost one step each. Past the end: null, outputs cleared.
const char* Hash_GetEntryInfoAt(HashPrivate* t, size_t index, const char** key, size_t* keyLength,
                                const char** value, size_t* valueLength);
const char* Hash_GetEntryAt(HashPrivate* t, size_t index, const char** key, const char** value);
uint8_t Hash_GetSeparatorAt(HashPrivate* t, size_t index);     // the entry's separator, 0 past the end

// --- Text form
HashPrivate* Hash_ParseHandle(HashFlags flags, MemHandle text);   // new table, or null (bad input, too many entries, memory)
HashPrivate* Hash_ParseString(HashFlags flags, const char* text); // null at once when flags ask for UTF-16
HashPrivate* Hash_ParseUtf16(HashFlags flags, const char16_t* text);  // adds kHashUtf16; null at once for byte keys
MemHandle Hash_ToText(HashPrivate* t);                         // new handle with the text form (UTF-16 for UTF-16 tables), or null
LibErr Hash_EscapeHandle(MemHandle h);                         // in place: bytes that must be escaped become %XX
LibErr Hash_UnescapeHandle(MemHandle h);                       // in place: %XX becomes its byte, %00 a space
