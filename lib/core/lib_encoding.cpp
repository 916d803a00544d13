/*
 * Finds out how the text in a handle is encoded, converts it to UTF-16, and looks up characters,
 * entities and encoding names. Detection tries a leading mark first, then a declared name in the
 * first line, then the bytes themselves. Two layers of tables serve this: the arrays from
 * derived(), made once and kept, and the alias and entity hashes, which are built under
 * gBuildMutex on first need and can be freed and built again. Conversion uses the detected or
 * named encoding and replaces the handle's contents.
 */
#include "lib/core/lib_encoding.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/lib_hash.h"
#include "lib/core/lib_text_tables.h"
#include "lib/core/lib_unicode.h"

// Native UTF-16 is taken to be little-endian throughout (the marks FF FE are "native").
static_assert(std::endian::native == std::endian::little);

namespace {

using text_tables::kCharRowCount;
using text_tables::kCharRows;

// One bit for each 8-bit encoding in which a byte is valid; ANDing the bits of all high bytes
// leaves the encodings that fit the whole text.
constexpr uint8_t kValidIso = 0x04;
constexpr uint8_t kValidWin = 0x02;
constexpr uint8_t kValidMac = 0x01;

// The tables derived from the character rows; they never change, so they are made on first use.
struct DerivedTables {
    // Indexed by encoding, then by byte; each slot holds a full character row, so a byte leads
    // straight to its code point.
    TextCharRow decode[3][256];
    uint8_t validity[256];
    std::vector<std::pair<uint16_t, uint8_t>> toMacRoman;  // by code point; equal code points in row order
};

// The static local is initialised once even when threads race, and it outlives Text_FreeTables, so
// pointers into it stay valid when the hashes are rebuilt.
const DerivedTables& derived() {
    static const DerivedTables tables = [] {
        DerivedTables t{};
        // Slots that no row claims, byte 0 among them, decode to kTextFallbackByte in every
        // column.
        const TextCharRow fallback = {kTextFallbackByte, kTextFallbackByte, kTextFallbackByte, kTextFallbackByte, ""};
        for (auto& table : t.decode) {
            for (int b = 0; b < 256; ++b) {
                const auto c = uint8_t(b);
                table[b] = (b > 0 && b < 128) ? TextCharRow{c, c, c, c, ""} : fallback;
            }
        }
        // Row 0 is left out. A zero in an encoding's column means the row has no byte there, and
        // when two rows claim the same byte the later one wins.
        for (size_t i = 1; i < kCharRowCount; ++i) {
            const TextCharRow& r = kCharRows[i];
            const uint8_t bytes[3] = {r.iso8859_1, r.windows1252, r.macRoman};
            for (int e = 0; e < 3; ++e)
                if (bytes[e]) t.decode[e][bytes[e]] = r;
            // Code points below 128 are left out because Text_UnicodeToMacRoman returns those
            // directly.
            if (r.unicode >= 128 && r.macRoman && t.toMacRoman.size() < 256)
                t.toMacRoman.emplace_back(r.unicode, r.macRoman);
        }
        // Stability matters: with equal code points in row order, the lower_bound in
        // Text_UnicodeToMacRoman lands on the earliest row.
        std::stable_sort(t.toMacRoman.begin(), t.toMacRoman.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (int b = 1; b < 128; ++b) t.validity[b] = 0xFF;
        for (int b = 128; b < 256; ++b) {
            uint8_t v = 0;
            // A byte is valid in an encoding when its slot names that same byte in the encoding's
            // own column; an unclaimed slot holds the fallback byte there instead.
            if (t.decode[text_tables::kDecodeIso8859_1][b].iso8859_1 == b) v |= kValidIso;
            if (t.decode[text_tables::kDecodeWindows1252][b].windows1252 == b) v |= kValidWin;
            if (t.decode[text_tables::kDecodeMacRoman][b].macRoman == b) v |= kValidMac;
            t.validity[b] = v;
        }
        return t;
    }();
    return tables;
}

// --- The attribute tables of names and entities

std::mutex gBuildMutex;
// Set with release order after both hashes are filled, so a thread that reads true with acquire
// order also sees their contents without taking the mutex.
std::atomic<bool> gBuilt{false};
HashPrivate* gAliases = nullptr;
HashPrivate* gEntities = nullptr;

// Unused entries of names are null and skipped when the hash is filled. All aliases of a group
// lead to equal records, whose display name is the spelling TextDetectEncoding compares with.
struct AliasGroup {
    const char* names[4];
    const char* display;
    uint32_t code;
    int32_t kind;
    int table;  // index of the decoding table, or -1
};

// Aliases are spelled with underscores because Text_FindEncoding turns hyphens into them:
// "Latin-1" is sought as "LATIN_1" and meets "Latin_1" in the case-insensitive hash.
constexpr AliasGroup kAliasGroups[] = {
    {{"US_ASCII", "ASCII"}, "US-ASCII", kTextEncodingAscii, kTextKindAscii, -1},
    {{"MacRoman"}, "MacRoman", kTextEncodingMacRoman, kTextKind8Bit, text_tables::kDecodeMacRoman},
    {{"Windows_1252", "MS_ANSI", "CP1252"}, "Windows-1252", kTextEncodingWindows1252, kTextKind8Bit,
     text_tables::kDecodeWindows1252},
    {{"ISO_8859_1", "Latin_1", "Latin1", "CP819"}, "ISO-8859-1", kTextEncodingIso8859_1, kTextKind8Bit,
     text_tables::kDecodeIso8859_1},
    {{"UTF_8"}, "UTF-8", kTextEncodingUtf8, kTextKindUnicode, -1},
};

// The caller holds gBuildMutex. Clearing gBuilt makes the next ensureTables build both hashes
// again.
void freeTablesLocked() {
    Hash_Dispose(gAliases);
    Hash_Dispose(gEntities);
    gAliases = gEntities = nullptr;
    gBuilt.store(false, std::memory_order_release);
}

// The caller holds gBuildMutex. Once ok turns false nothing more is inserted, and both hashes are
// dropped together, so a half-filled table is never announced through gBuilt.
LibErr buildTablesLocked() {
    gAliases = Hash_New(kHashCaseInsensitive | kHashUnique);
    gEntities = Hash_New(kHashByteKeys | kHashLarge | kHashUnique);
    bool ok = gAliases && gEntities;
    for (const AliasGroup& g : kAliasGroups) {
        TextEncodingRecord rec{};
        // The record starts zeroed and the copy stops one byte short, which keeps the name
        // terminated.
        std::strncpy(rec.displayName, g.display, sizeof rec.displayName - 1);
        rec.code = g.code;
        rec.kind = g.kind;
        rec.decodingTable = g.table < 0 ? nullptr : derived().decode[g.table];
        for (const char* name : g.names)
            if (ok && name) ok = Hash_AppendData(gAliases, name, &rec, sizeof rec) == kLibErrNone;
    }
    for (size_t i = 1; ok && i < kCharRowCount; ++i) {
        if (!kCharRows[i].entity[0]) continue;
        // Keys carry the ampersand and semicolon, so lookups must pass the complete entity: a
        // field "amp" is stored as "&amp;".
        const std::string key = std::string("&") + kCharRows[i].entity + ";";
        // The value is the row index in a single byte, which entityRow reads back; rows with an
        // entity must therefore stay below index 256.
        const auto row = uint8_t(i);
        ok = Hash_Insert(gEntities, key.data(), ptrdiff_t(key.size()), &row, 1, '=', false, kHashKeyBytes) ==
             kLibErrNone;
    }
    if (!ok) {
        freeTablesLocked();
        return kLibErrNoMemory;
    }
    gBuilt.store(true, std::memory_order_release);
    return kLibErrNone;
}

// The unlocked check keeps the usual path cheap; Text_InitTables checks again under the mutex, so
// threads arriving together build the hashes once.
bool ensureTables() {
    if (gBuilt.load(std::memory_order_acquire)) return true;
    return Text_InitTables() == kLibErrNone;
}

// The row of an entity text, or null: as given, then upper case when it starts with a capital,
// then lower case.
const TextCharRow* entityRow(const char* entity) {
    if (!ensureTables()) return nullptr;
    std::string text(entity, strnlen(entity, 255));
    const auto lookup = [&](const std::string& key) -> const TextCharRow* {
        const char* v = Hash_GetData(gEntities, key.data(), key.size(), nullptr, nullptr);
        return v ? &kCharRows[uint8_t(*v)] : nullptr;
    };
    if (const TextCharRow* r = lookup(text)) return r;
    // Index 0 is the ampersand, so index 1 is the first letter. "&Amp;" is tried as given, then as
    // "&AMP;", then as "&amp;"; the exact spelling goes first because case can tell two entities
    // apart.
    if (text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z') {
        std::string up = text;
        for (char& c : up)
            if (c >= 'a' && c <= 'z') c = char(c - 32);
        if (const TextCharRow* r = lookup(up)) return r;
    }
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return lookup(text);
}

// The buffer must hold kTextNameSize bytes. strncpy leaves a name that is too long unterminated,
// hence the explicit zero.
void copyName(char* out, const char* name) {
    if (!out) return;
    std::strncpy(out, name, kTextNameSize - 1);
    out[kTextNameSize - 1] = 0;
}

const char* nameOfCode(uint32_t code) {
    switch (code) {
        case kTextEncodingAscii: return "US-ASCII";
        case kTextEncodingIso8859_1: return "ISO-8859-1";
        case kTextEncodingWindows1252: return "Windows-1252";
        case kTextEncodingMacRoman: return "MacRoman";
        default: return "Unknown";
    }
}

// The name declared by "encoding=..." in the first line, upper-cased, or empty.
std::string declaredEncoding(const char* text, size_t size) {
    std::string line;
    for (size_t i = 0; i < size && text[i] != '\r' && text[i] != '\n'; ++i) {
        const char c = text[i];
        line.push_back((c >= 'a' && c <= 'z') ? char(c - 32) : c);
    }
    // Only the first ENCODING in the line counts. Blanks around the equals sign and an opening
    // quote are skipped, and the name ends at the first character that is not a letter, digit or
    // hyphen, so encoding = "utf-8" yields UTF-8.
    size_t p = line.find("ENCODING");
    if (p == std::string::npos) return {};
    p += 8;
    const auto blanks = [&] {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    };
    blanks();
    if (p >= line.size() || line[p] != '=') return {};
    ++p;
    blanks();
    if (p < line.size() && (line[p] == '"' || line[p] == '\'')) ++p;
    std::string name;
    for (; p < line.size() && name.size() < 255; ++p) {
        const char c = line[p];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) break;
        name.push_back(c);
    }
    return name;
}

// Reverses each whole unit and leaves a partial one at the end untouched: bytes 1 2 3 4 5 with
// unit 2 become 2 1 4 3 5.
void swapUnits(std::string& bytes, size_t unit) {
    for (size_t i = 0; i + unit <= bytes.size(); i += unit) std::reverse(bytes.begin() + i, bytes.begin() + i + unit);
}

// Little-endian UTF-32 bytes to UTF-16 units; a partial last unit is refused input.
std::u16string utf32LeToUtf16(const std::string& bytes) {
    std::u32string units(bytes.size() / 4, U'\0');
    std::memcpy(units.data(), bytes.data(), units.size() * 4);
    std::u16string out = text_detail::utf32UnitsToUtf16(units.data(), units.size());
    if (bytes.size() % 4) out.push_back(kTextRefusedChar);
    return out;
}

LibErr replaceWithUnits(MemHandle h, const std::u16string& units) {
    return Mem_SetHandleBytes(h, units.data(), units.size() * 2);
}

LibErr convertUnicode(MemHandle h, uint32_t marker) {
    // Works on a copy, since the handle's contents are replaced by the result.
    std::string bytes(*h, Mem_GetHandleSize(h));
    switch (marker) {
        case kTextMarkerUtf16LE:
            return kLibErrNone;
        case kTextMarkerUtf16BE:
            swapUnits(bytes, 2);
            return Mem_SetHandleBytes(h, bytes.data(), bytes.size());
        case kTextMarkerUtf8:
            return replaceWithUnits(h, text_detail::utf8BytesToUtf16(bytes.data(), bytes.size()));
        case kTextMarkerUtf32BE2143:
            // Two swaps undo this order: '<' stored as 00 00 3C 00 becomes 00 00 00 3C after the
            // pairs are swapped, then 3C 00 00 00 after the whole unit is reversed.
            swapUnits(bytes, 2);
            swapUnits(bytes, 4);
            return replaceWithUnits(h, utf32LeToUtf16(bytes));
        case kTextMarkerUtf32BE:
            swapUnits(bytes, 4);
            return replaceWithUnits(h, utf32LeToUtf16(bytes));
        case kTextMarkerUtf32LE3412:
            // Swapping the bytes of each half gives little-endian order.
            swapUnits(bytes, 2);
            return replaceWithUnits(h, utf32LeToUtf16(bytes));
        case kTextMarkerUtf32LE:
            return replaceWithUnits(h, utf32LeToUtf16(bytes));
        default:
            return kLibErrEncoding;  // UTF-8 declared but without its mark
    }
}

}  // namespace

namespace text_tables {

const TextCharRow* decodingTable(DecodeTable which) { return derived().decode[which]; }

}  // namespace text_tables

LibErr Text_InitTables() {
    // The lock is taken outside the try block, so it is still held when the handler frees the
    // tables.
    std::lock_guard<std::mutex> lock(gBuildMutex);
    if (gBuilt.load(std::memory_order_acquire)) return kLibErrNone;
    try {
        derived();
        return buildTablesLocked();
    } catch (const std::bad_alloc&) {
        freeTablesLocked();
        return kLibErrNoMemory;
    }
}

void Text_FreeTables() {
    std::lock_guard<std::mutex> lock(gBuildMutex);
    freeTablesLocked();
}

const char* Text_DetectBom(MemHandle h, uint32_t* code, uint32_t* marker) {
    // Contents shorter than four bytes are padded with zeros, so the comparisons below stay within
    // b.
    uint8_t b[4] = {0, 0, 0, 0};
    std::memcpy(b, *h, std::min<size_t>(4, Mem_GetHandleSize(h)));
    // Unmarked text is recognised by a leading '<' and the zeros around it. The second pair
    // separates the widths: 3C 00 3F 00 is UTF-16, while 3C 00 00 00 is one UTF-32 unit.
    const bool zeroPair = b[2] == 0 && b[3] == 0;
    const char* name = nullptr;
    uint32_t c = kTextEncodingUnknown, m = kTextMarkerNone;
    const auto is = [&](std::initializer_list<uint8_t> prefix) { return std::equal(prefix.begin(), prefix.end(), b); };
    if (is({0xEF, 0xBB, 0xBF})) {
        name = "UTF-8", c = kTextEncodingUtf8, m = kTextMarkerUtf8;
    } else if (is({0xFE, 0xFF}) || (is({0x00, 0x3C}) && !zeroPair)) {
        name = "UTF-16", c = kTextEncodingUtf16, m = kTextMarkerUtf16BE;
    } else if (is({0xFF, 0xFE}) || (is({0x3C, 0x00}) && !zeroPair)) {
        name = "UTF-16", c = kTextEncodingUtf16, m = kTextMarkerUtf16LE;
    } else if (is({0x00, 0x00, 0xFE, 0xFF}) || is({0x00, 0x00, 0x00, 0x3C})) {
        name = "UTF-32", c = kTextEncodingUtf32, m = kTextMarkerUtf32BE;
    } else if (is({0x00, 0x00, 0xFF, 0xFE}) || is({0x00, 0x00, 0x3C, 0x00})) {
        name = "UTF-32", c = kTextEncodingUtf32, m = kTextMarkerUtf32BE2143;
    } else if (is({0x00, 0x3C, 0x00, 0x00})) {
        name = "UTF-32", c = kTextEncodingUtf32, m = kTextMarkerUtf32LE3412;
    } else if (is({0x3C, 0x00, 0x00, 0x00})) {
        name = "UTF-32", c = kTextEncodingUtf32, m = kTextMarkerUtf32LE;
    }
    if (code) *code = c;
    if (marker) *marker = m;
    return name;
}

uint32_t TextDetectEncoding(MemHandle h, char* name, int32_t* kind, uint32_t* marker) {
    uint32_t code = kTextEncodingUnknown, mark = kTextMarkerNone;
    int32_t k = kTextKindUnknown;
    std::string found;
    const size_t size = Mem_GetHandleSize(h);
    if (size == 0) {
        code = kTextEncodingAscii, k = kTextKindAscii, found = "US-ASCII";
    } else if (const char* bom = Text_DetectBom(h, &code, &mark)) {
        k = kTextKindUnicode, found = bom;
    } else {
        if (size > 3) {
            const std::string declared = declaredEncoding(*h, size);
            if (!declared.empty()) {
                const TextEncodingRecord* rec = Text_FindEncoding(declared.c_str());
                // A known alias is replaced by its display name, which the comparisons below
                // expect; an unknown name is kept as declared, in upper case.
                found = rec ? rec->displayName : declared;
                // The 8-bit names set the code but leave k unknown, so the byte scan still runs
                // and reports US-ASCII if there is no high byte.
                if (found == "US-ASCII") code = kTextEncodingAscii, k = kTextKindAscii;
                else if (found == "UTF-8") code = kTextEncodingUtf8, k = kTextKindUnicode;
                else if (found == "ISO-8859-1") code = kTextEncodingIso8859_1;
                else if (found == "Windows-1252") code = kTextEncodingWindows1252;
                else if (found == "MacRoman") code = kTextEncodingMacRoman;
            }
        }
        // The scan needs a kind pointer. Without one, text with neither mark nor declaration
        // returns kTextEncodingUnknown.
        if (k == kTextKindUnknown && kind) {
            const uint8_t* validity = derived().validity;
            uint8_t v = 0xFF;
            bool high = false;
            // Stops at the first zero byte, or once no encoding fits any more.
            for (size_t i = 0; i < size && (*h)[i] && v; ++i) {
                const auto b = uint8_t((*h)[i]);
                if (b < 128) continue;
                high = true;
                v &= validity[b];
            }
            if (!high) {
                code = kTextEncodingAscii, k = kTextKindAscii, found = "US-ASCII";
            } else {
                k = kTextKind8Bit;
                if (code == kTextEncodingUnknown) {
                    // At least one high byte has been ANDed in, so only the three validity bits
                    // can be left. A byte valid in ISO-8859-1 and Windows-1252 (6) followed by one
                    // valid in Windows-1252 alone (2) gives 6 & 2 = 2, Windows-1252. A value
                    // without a case leaves the code unknown.
                    switch (v & ~0x40) {
                        case kValidIso | kValidWin: code = kTextEncodingIso8859_1; break;
                        case kValidWin: code = kTextEncodingWindows1252; break;
                        case kValidMac: code = kTextEncodingMacRoman; break;
                        default: break;
                    }
                    // A declared name that the tables do not know stays when the bytes name nothing either.
                    if (code != kTextEncodingUnknown || found.empty()) found = nameOfCode(code);
                }
            }
        }
    }
    if (found.empty()) found = "Unknown";
    copyName(name, found.c_str());
    if (kind) *kind = k;
    if (marker) *marker = mark;
    return code;
}

bool Text_IsUsableAsIs(MemHandle h) {
    int32_t kind = kTextKindUnknown;
    uint32_t marker = kTextMarkerNone;
    // Passing &kind is what makes the byte scan run; the MacRoman test could otherwise succeed
    // only for a declared name.
    const uint32_t code = TextDetectEncoding(h, nullptr, &kind, &marker);
    return kind == kTextKindAscii || code == kTextEncodingMacRoman || marker == kTextMarkerUtf16LE;
}

bool Text_GetBomName(MemHandle h, char* name) {
    const char* bom = Text_DetectBom(h, nullptr, nullptr);
    copyName(name, bom ? bom : "");
    return bom != nullptr;
}

// Also true for unmarked text that starts with '<' in little-endian order, as Text_DetectBom gives
// it the same marker.
bool Text_IsNativeUtf16(MemHandle h) {
    uint32_t marker = kTextMarkerNone;
    Text_DetectBom(h, nullptr, &marker);
    return marker == kTextMarkerUtf16LE;
}

LibErr Text_ConvertToUtf16(MemHandle h, const char* encodingName) {
    if (Mem_IsHandleLocked(h)) return kLibErrState;
    uint32_t code = kTextEncodingUnknown, marker = kTextMarkerNone;
    int32_t kind = kTextKindUnknown;
    if (encodingName && *encodingName) {
        const TextEncodingRecord* rec = Text_FindEncoding(encodingName);
        if (!rec) return kLibErrEncoding;
        code = rec->code;
        kind = rec->kind;
        // The name alone does not settle the byte layout; convertUnicode chooses by marker and
        // refuses text that has none.
        if (kind == kTextKindUnicode) Text_DetectBom(h, nullptr, &marker);
    } else {
        code = TextDetectEncoding(h, nullptr, &kind, &marker);
        if (code == kTextEncodingUnknown) return kLibErrEncoding;
    }
    try {
        if (kind == kTextKindUnicode) return convertUnicode(h, marker);
        if (kind == kTextKind8Bit && (code == kTextEncodingIso8859_1 || code == kTextEncodingWindows1252)) {
            const TextCharRow* table = text_tables::decodingTable(
                code == kTextEncodingIso8859_1 ? text_tables::kDecodeIso8859_1 : text_tables::kDecodeWindows1252);
            const size_t n = Mem_GetHandleSize(h);
            // One extra unit in front holds the byte order mark, so 2 bytes of text become 3
            // units, or 6 bytes. The result is complete before the handle it is read from is
            // replaced.
            std::u16string units(n + 1, u'\0');
            units[0] = 0xFEFF;
            for (size_t i = 0; i < n; ++i) units[i + 1] = table[uint8_t((*h)[i])].unicode;
            return replaceWithUnits(h, units);
        }
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    // ASCII and MacRoman text arrives here and counts as success with its contents unchanged.
    return kLibErrNone;
}

LibErr Text_AddBom(MemHandle h) {
    static const uint8_t kMark[2] = {0xFF, 0xFE};
    if (Mem_GetHandleSize(h) >= 2 && std::memcmp(*h, kMark, 2) == 0) return kLibErrState;
    return Mem_PrependBytes(h, kMark, 2);
}

LibErr Text_RemoveBom(MemHandle h) {
    if (Mem_GetHandleSize(h) < 2) return kLibErrEncoding;
    const auto b0 = uint8_t((*h)[0]), b1 = uint8_t((*h)[1]);
    // Either UTF-16 byte order is accepted; a UTF-8 mark is not and gives kLibErrEncoding.
    if (!((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE))) return kLibErrEncoding;
    return Mem_ReplaceBytes(h, 0, 2, nullptr, 0);
}

uint8_t Text_UnicodeToMacRoman(char32_t cp) {
    if (cp < 128) return uint8_t(cp);
    const auto& list = derived().toMacRoman;
    // The list holds 16-bit code points, so a larger cp runs to the end and gets the fallback
    // byte.
    const auto it = std::lower_bound(list.begin(), list.end(), cp,
                                     [](const std::pair<uint16_t, uint8_t>& e, char32_t c) { return e.first < c; });
    return (it != list.end() && it->first == cp) ? it->second : kTextFallbackByte;
}

// Returns 0 for an unknown entity, but the fallback byte for a known one that has no MacRoman
// character.
uint8_t Text_EntityToMacRoman(const char* entity) {
    const TextCharRow* r = entityRow(entity);
    if (!r) return 0;
    return r->macRoman ? r->macRoman : kTextFallbackByte;
}

char32_t Text_EntityToUnicode(const char* entity) {
    const TextCharRow* r = entityRow(entity);
    return r ? r->unicode : 0;
}

const TextEncodingRecord* Text_FindEncoding(const char* name) {
    if (!ensureTables()) return nullptr;
    char key[kTextNameSize];
    size_t n = 0;
    // Brings the name into the form of the alias keys, cut to kTextNameSize - 1 characters:
    // "iso-8859-1" becomes "ISO_8859_1". A null result means an unknown name or tables that could
    // not be built.
    for (; name[n] && n < kTextNameSize - 1; ++n) {
        const char c = name[n];
        key[n] = (c >= 'a' && c <= 'z') ? char(c - 32) : c == '-' ? '_' : c;
    }
    key[n] = 0;
    return reinterpret_cast<const TextEncodingRecord*>(Hash_GetValue(gAliases, key, nullptr));
}
