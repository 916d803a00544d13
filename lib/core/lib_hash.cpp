/*
 * Keeps tables of keys and values that remember the order of their entries, and reads and writes
 * them as text such as a=1 b="x y". storedKey gives a key the table's representation and case
 * before it is hashed, compared or kept. Each entry sits in a bucket chain and in an ordered list.
 * The parser feeds names and values to Hash_Insert; the writer walks the ordered list and picks a
 * quoting the parser can read back. A mutex guards the list of live tables but not their entries,
 * so threads sharing a table must take turns.
 */
#include "lib/core/lib_hash.h"

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "lib/core/lib_text_tables.h"
#include "lib/core/lib_unicode.h"
#include "lib/core/mac_roman.h"

namespace {

// --- Character classes of the text form

constexpr uint8_t kClassDollar = 0x01;
// Hash_New adds kClassDollar to this mask for extended tables, so '$' belongs to a name there and
// ends one elsewhere.
constexpr uint8_t kClassName = 0x02;
constexpr uint8_t kClassSpace = 0x04;
// Characters an extended table accepts between a name and its value; other tables accept just '='.
constexpr uint8_t kClassOperator = 0x08;
constexpr uint8_t kClassPunct = 0x10;
constexpr uint8_t kClassEscape = 0x20;
constexpr uint8_t kClassBracket = 0x40;

// Built at compile time and indexed by byte value, so a lookup needs an unsigned index: a plain
// char may be negative.
constexpr auto kClasses = [] {
    std::array<uint8_t, 256> c{};
    for (int i = 0; i < 256; ++i) {
        uint8_t v = 0;
        const bool name = (i >= '0' && i <= '9') || (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z') || i == '_';
        if (i == '$') v |= kClassDollar;
        if (name) v |= kClassName;
        if (i == '\t' || i == '\n' || i == '\r' || i == ' ') v |= kClassSpace;
        if (i == '!' || i == ':' || i == '<' || i == '=' || i == '>' || i == '~') v |= kClassOperator;
        if (i == ' ' || (i > 32 && i < 127 && !name)) v |= kClassPunct;
        // A blank is not in this class, because the writer puts a value with blanks in quotes
        // instead of escaping them. The backtick is missing too: the parser takes it as a quote,
        // but the writer does not quote with it.
        if (i < 32 || i == '"' || i == '%' || i == '&' || i == '\'' || i >= 127) v |= kClassEscape;
        if (i == '[' || i == '\\' || i == ']' || i == '^' || i == '`' || i == '{' || i == '|' || i == '}')
            v |= kClassBracket;
        c[size_t(i)] = v;
    }
    return c;
}();

// Class of a character of the text; above 127 in UTF-16 text a character names and is a value.
uint8_t classOf(char32_t c, bool utf16) {
    if (c < 128) return kClasses[c];
    return utf16 ? kClassName : kClasses[c & 0xFF];
}

// Gives -1 for a character that is no hex digit, so callers test for >= 0.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// '%' and two hex digits become that byte, %00 a space; any other '%' stays.
std::string percentDecode(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // The bound lets an escape end the string: "%41" has size 3 and i + 2 is 2. A cut-off "%4"
        // or a "%G1" fails the test and is copied unchanged.
        if (in[i] == '%' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            const char b = char(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            out.push_back(b ? b : ' ');
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

// --- Entries and tables

enum class KeyMode { CString, Utf16, Bytes };

// One memory block holds this record, then the value with its padding, then the key. An entry is
// linked both in its bucket chain and in the table's ordered list, so removing one means unlinking
// it from both.
struct HashEntry {
    HashEntry* nextInBucket;
    HashEntry* prev;
    HashEntry* next;
    // Points into this same block, so it is not freed on its own.
    const char* key;
    size_t keyLength;
    size_t valueLength;
    // The operator that stood between name and value, or 0 for none; the writer puts it back into
    // the text.
    uint8_t separator;

    char* value() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(HashEntry) % 8 == 0);  // values start 8-aligned: callers store records in them

// Two bytes make a zero UTF-16 unit, so a value can be read as a terminated string in either
// width. The stored lengths leave them out.
constexpr size_t kTerminator = 2;  // zero bytes after a value and after a key
// Rounds up to a multiple of 8: 7 gives 8, 8 stays 8 and 9 gives 16. The key behind the value
// therefore starts 8-aligned within the block as well.
size_t padded(size_t n) { return (n + 7) & ~size_t(7); }

// Guards gTables and the nextTable links, nothing inside a table.
std::mutex gTablesMutex;
HashPrivate* gTables = nullptr;

}  // namespace

// Hash_New fixes the bucket count, flags and mode for the life of the table. The bucket array does
// not grow, so more entries mean longer chains.
struct HashPrivate {
    HashPrivate* nextTable;
    uint32_t bucketCount;
    HashFlags flags;
    KeyMode mode;         // the key representation; also picks the hash routine
    bool upperKeys;       // case-insensitive
    uint8_t nameMask;
    // The place entryAt reached last; a null cursorEntry means there is none. Code that shifts
    // indexes or frees an entry must clear the pair, or the next walk starts from a wrong or dead
    // entry.
    size_t cursorIndex;
    HashEntry* cursorEntry;
    HashEntry* first;
    HashEntry* last;
    HashEntry** buckets;  // bucketCount heads, in the same block after this record
};

namespace {

// Byte keys win when both flags are set.
KeyMode modeOf(HashFlags flags) {
    if (flags & kHashByteKeys) return KeyMode::Bytes;
    if (flags & kHashUtf16) return KeyMode::Utf16;
    return KeyMode::CString;
}

// The top three bits come back in at the bottom instead of being lost. For "AB", 65 is followed by
// (65 << 2) ^ 66 = 326, which is bucket 4 of 23.
uint32_t mix(uint32_t h, uint32_t v) { return (h << 2) ^ (h >> 29) ^ v; }

// The bucket hash of a key already in stored form (upper-cased where the table wants it).
uint32_t hashKey(const HashPrivate* t, const std::string& key) {
    uint32_t h = 0;
    if (t->mode == KeyMode::Utf16) {
        std::u16string u(key.size() / 2, u'\0');
        std::memcpy(u.data(), key.data(), u.size() * 2);
        // nextChar moves i on, by two units for a surrogate pair, so the loop has no step of its
        // own.
        for (size_t i = 0; i < u.size();) h = mix(h, text_detail::nextChar(u.data(), u.size(), i));
    } else {
        for (unsigned char b : key) h = mix(h, b);
    }
    return h;
}

// Counts units before the zero, not bytes; callers double the result for UTF-16.
template <typename T>
size_t measure(const T* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

std::u16string toUtf16Units(const std::string& s) { return text_detail::utf8BytesToUtf16(s.data(), s.size()); }

// The key as the table stores it: converted to the table's representation and upper-cased for
// case-insensitive tables. Throws std::bad_alloc.
std::string storedKey(const HashPrivate* t, const void* key, ptrdiff_t length, HashKeyKind kind) {
    std::string bytes;
    if (kind == kHashKeyUtf16) {
        const auto* u = static_cast<const char16_t*>(key);
        // A given length is in bytes even for UTF-16 keys, so it is halved, and an odd last byte
        // is dropped.
        const size_t units = length < 0 ? measure(u) : size_t(length) / 2;
        // A table of C string keys keeps a UTF-16 key as UTF-8; the other two modes keep its units
        // byte for byte.
        if (t->mode == KeyMode::CString) {
            const std::u16string z(u, units);
            bytes.resize(Text_Utf16ToUtf8Size(z.c_str(), kTextNoLimit));
            Text_Utf16ToUtf8Into(bytes.data(), z.c_str(), ptrdiff_t(bytes.size()), kTextNoLimit, false);
        } else {
            bytes.assign(static_cast<const char*>(key), units * 2);
        }
    } else {
        const auto* c = static_cast<const char*>(key);
        const size_t n = length < 0 ? std::strlen(c) : size_t(length);
        // Byte keys are not converted: in a UTF-16 table they must already be UTF-16 units.
        if (t->mode == KeyMode::Utf16 && kind == kHashKeyCString) {
            const std::u16string u = toUtf16Units(std::string(c, n));
            bytes.assign(reinterpret_cast<const char*>(u.data()), u.size() * 2);
        } else {
            bytes.assign(c, n);
        }
    }
    // A byte key can have an odd length, but the steps below and hashKey read whole units, so the
    // half unit is cut off here.
    if (t->mode == KeyMode::Utf16 && (bytes.size() & 1)) bytes.pop_back();
    if (t->upperKeys) {
        if (t->mode == KeyMode::Utf16) {
            std::u16string u(bytes.size() / 2, u'\0');
            std::memcpy(u.data(), bytes.data(), bytes.size());
            // The extra unit leaves room for the terminator that measure looks for below.
            std::u16string up(u.size() + 1, u'\0');
            Text_Utf16CopyUpper(up.data(), u.c_str(), ptrdiff_t(up.size() * 2), kTextNoLimit);
            // A zero unit inside the key ends the upper-cased copy; keep the rest as it was.
            const size_t done = measure(up.c_str());
            std::memcpy(bytes.data(), up.data(), done * 2);
        } else {
            // Changes ASCII letters alone; the bytes of a longer UTF-8 sequence stay as they are.
            for (char& ch : bytes)
                if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
        }
    }
    return bytes;
}

// Compares length and bytes, so keys may contain zeros. Case was settled by storedKey, which is
// why both sides must be in stored form.
bool sameKey(const HashEntry* e, const std::string& key) {
    return e->keyLength == key.size() && std::memcmp(e->key, key.data(), key.size()) == 0;
}

// Copies key and value into a new block, so the caller keeps its own buffers. The entry is not
// linked yet; null means no memory.
HashEntry* newEntry(const std::string& key, const void* value, size_t valueLength, uint8_t separator) {
    const size_t valueRoom = padded(valueLength + kTerminator);
    auto* e = static_cast<HashEntry*>(Mem_NewPtr(sizeof(HashEntry) + valueRoom + key.size() + kTerminator));
    if (!e) return nullptr;
    e->nextInBucket = e->prev = e->next = nullptr;
    char* v = e->value();
    if (valueLength) std::memcpy(v, value, valueLength);
    // Clears the terminator and the padding together: a value of 5 bytes needs 7, gets room for 8
    // and has 3 zero bytes behind it.
    std::memset(v + valueLength, 0, valueRoom - valueLength);
    char* k = v + valueRoom;
    if (!key.empty()) std::memcpy(k, key.data(), key.size());
    std::memset(k + key.size(), 0, kTerminator);
    e->key = k;
    e->keyLength = key.size();
    e->valueLength = valueLength;
    e->separator = separator;
    return e;
}

// Puts the entry at the same end of the bucket chain and of the ordered list. Entries with equal
// keys thus keep the same order in both, and find meets the earliest in list order first. The
// entry's links must be null on entry, as newEntry leaves them.
void link(HashPrivate* t, HashEntry* e, uint32_t bucket, bool atFront) {
    HashEntry** head = &t->buckets[bucket];
    if (atFront) {
        e->nextInBucket = *head;
        *head = e;
        e->next = t->first;
        if (t->first) t->first->prev = e;
        t->first = e;
        if (!t->last) t->last = e;
        // A new first entry raises every index by one, so the remembered place is wrong. Appending
        // shifts nothing and leaves the cursor alone.
        t->cursorEntry = nullptr;
        t->cursorIndex = 0;
    } else {
        while (*head) head = &(*head)->nextInBucket;
        *head = e;
        e->prev = t->last;
        if (t->last) t->last->next = e;
        t->last = e;
        if (!t->first) t->first = e;
    }
}

// Adds an entry whose key is already in stored form.
LibErr addStored(HashPrivate* t, const std::string& key, const void* value, size_t valueLength, uint8_t separator,
                 bool atFront) {
    const uint32_t bucket = hashKey(t, key) % t->bucketCount;
    // Without this flag equal keys may stand side by side. With it the entry already present keeps
    // its value and the new one is refused, before any memory is taken for it.
    if (t->flags & kHashUnique) {
        for (HashEntry* e = t->buckets[bucket]; e; e = e->nextInBucket)
            if (sameKey(e, key)) return kLibErrDuplicate;
    }
    HashEntry* e = newEntry(key, value, valueLength, separator);
    if (!e) return kLibErrNoMemory;
    link(t, e, bucket, atFront);
    return kLibErrNone;
}

// The entry after `previous` (a value pointer handed out before) with the key, or the first one.
HashEntry* find(HashPrivate* t, const std::string& key, const char* previous) {
    // Equal stored keys hash alike, so one chain holds all candidates.
    HashEntry* e = t->buckets[hashKey(t, key) % t->bucketCount];
    // The search resumes behind the entry that owns this value pointer. A pointer that belongs to
    // no entry of this bucket ends the search with null.
    if (previous) {
        while (e && e->value() != previous) e = e->nextInBucket;
        if (!e) return nullptr;
        e = e->nextInBucket;
    }
    while (e && !sameKey(e, key)) e = e->nextInBucket;
    return e;
}

// Running out of memory while converting the key looks the same to the caller as a key that is
// absent.
HashEntry* findKey(HashPrivate* t, const void* key, HashKeyKind kind, const char* previous) {
    try {
        return find(t, storedKey(t, key, kHashMeasure, kind), previous);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Removes the first entry with the key and leaves later ones with the same key in place.
bool removeKey(HashPrivate* t, const void* key, HashKeyKind kind) {
    t->cursorEntry = nullptr;
    t->cursorIndex = 0;
    HashEntry* e = findKey(t, key, kind, nullptr);
    if (!e) return false;
    // The entry's key is already in stored form, so hashing it again leads to its own bucket
    // without a second conversion. The entry must be in that chain, hence the loop below has no
    // test for its end.
    std::string stored(e->key, e->keyLength);
    HashEntry** p = &t->buckets[hashKey(t, stored) % t->bucketCount];
    while (*p != e) p = &(*p)->nextInBucket;
    *p = e->nextInBucket;
    (e->prev ? e->prev->next : t->first) = e->next;
    (e->next ? e->next->prev : t->last) = e->prev;
    // The value shares this block, so value pointers handed out for the entry end here.
    Mem_DisposePtr(e);
    return true;
}

// Only tables of C string keys restrict their keys: every byte must be in the name mask, which
// shuts out zeros and bytes above 127. An empty key passes.
bool keyAllowed(const HashPrivate* t, const std::string& key) {
    if (t->mode != KeyMode::CString) return true;
    for (unsigned char c : key)
        if (c == 0 || !(kClasses[c] & t->nameMask)) return false;
    return true;
}

}  // namespace

// --- Tables

HashPrivate* Hash_New(HashFlags flags) {
    // Done before the flags are stored, so Hash_GetFlags and Hash_Copy see the added flag too.
    if (flags & kHashExtended) flags |= kHashCaseInsensitive;
    const uint32_t buckets = (flags & kHashLarge) ? 997 : 23;
    // The cleared block gives empty buckets, an empty list and no cursor without further steps.
    auto* t = static_cast<HashPrivate*>(Mem_NewPtrClear(sizeof(HashPrivate) + buckets * sizeof(HashEntry*)));
    if (!t) return nullptr;
    t->bucketCount = buckets;
    t->flags = flags;
    t->mode = modeOf(flags);
    t->upperKeys = flags & kHashCaseInsensitive;
    t->nameMask = (flags & kHashExtended) ? (kClassDollar | kClassName) : kClassName;
    t->buckets = reinterpret_cast<HashEntry**>(t + 1);
    std::lock_guard<std::mutex> lock(gTablesMutex);
    t->nextTable = gTables;
    gTables = t;
    return t;
}

// Accepts null. The pointer is compared with the live tables before it is used, so one that is not
// in the list is ignored.
void Hash_Dispose(HashPrivate* t) {
    if (!t) return;
    {
        std::lock_guard<std::mutex> lock(gTablesMutex);
        HashPrivate** p = &gTables;
        while (*p && *p != t) p = &(*p)->nextTable;
        if (!*p) return;
        *p = t->nextTable;
    }
    // The entries are freed after the table has left the list and the lock is released; next is
    // read first because the entry's block goes away.
    for (HashEntry* e = t->first; e;) {
        HashEntry* next = e->next;
        Mem_DisposePtr(e);
        e = next;
    }
    Mem_DisposePtr(t);
}

// Keys are copied in stored form and linked directly, so they are neither converted nor checked
// again. Appending in list order keeps the order of the original, and the same flags give the same
// bucket count and key mode.
HashPrivate* Hash_Copy(const HashPrivate* t) {
    HashPrivate* copy = Hash_New(t->flags);
    if (!copy) return nullptr;
    try {
        for (const HashEntry* e = t->first; e; e = e->next) {
            const std::string key(e->key, e->keyLength);
            HashEntry* c = newEntry(key, const_cast<HashEntry*>(e)->value(), e->valueLength, e->separator);
            if (!c) throw std::bad_alloc();
            link(copy, c, hashKey(copy, key) % copy->bucketCount, false);
        }
    } catch (const std::bad_alloc&) {
        // Frees the partial copy with the entries linked so far.
        Hash_Dispose(copy);
        return nullptr;
    }
    return copy;
}

HashFlags Hash_GetFlags(const HashPrivate* t) { return t->flags; }

bool Hash_IsEmpty(const HashPrivate* t) { return t->first == nullptr; }

// --- Adding

LibErr Hash_Insert(HashPrivate* t, const void* key, ptrdiff_t keyLength, const void* value, ptrdiff_t valueLength,
                   uint8_t separator, bool atFront, HashKeyKind kind) {
    try {
        const std::string stored = storedKey(t, key, keyLength, kind);
        // The check runs on the stored form, so a UTF-16 key is judged by its UTF-8 bytes in a
        // table of C string keys.
        if (!keyAllowed(t, stored)) return kLibErrState;
        // A null value is stored as an empty one, whatever length is given. A negative length
        // means the value is measured, as UTF-16 units or as a C string depending on the kind of
        // the key.
        size_t n = 0;
        if (value && valueLength < 0)
            n = kind == kHashKeyUtf16 ? 2 * measure(static_cast<const char16_t*>(value))
                                      : std::strlen(static_cast<const char*>(value));
        else if (value)
            n = size_t(valueLength);
        return addStored(t, stored, value, n, separator, atFront);
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
}

LibErr Hash_AppendString(HashPrivate* t, const char* key, const char* value) {
    // An empty value gets no separator, so the writer puts out the bare name.
    const uint8_t sep = (value && *value) ? '=' : 0;
    return Hash_Insert(t, key, kHashMeasure, value, kHashMeasure, sep, false, kHashKeyCString);
}

LibErr Hash_PrependString(HashPrivate* t, const char* key, const char* value) {
    const uint8_t sep = (value && *value) ? '=' : 0;
    return Hash_Insert(t, key, kHashMeasure, value, kHashMeasure, sep, true, kHashKeyCString);
}

LibErr Hash_AppendData(HashPrivate* t, const char* key, const void* bytes, size_t length) {
    return Hash_Insert(t, key, kHashMeasure, bytes, ptrdiff_t(length), length ? '=' : 0, false, kHashKeyCString);
}

LibErr Hash_PrependData(HashPrivate* t, const char* key, const void* bytes, size_t length) {
    return Hash_Insert(t, key, kHashMeasure, bytes, ptrdiff_t(length), length ? '=' : 0, true, kHashKeyCString);
}

// The key is taken as raw bytes and may hold zeros, except in a table of C string keys, where
// keyAllowed refuses them.
LibErr Hash_PrependByteKeyData(HashPrivate* t, const void* key, size_t keyLength, const void* bytes, size_t length) {
    return Hash_Insert(t, key, ptrdiff_t(keyLength), bytes, ptrdiff_t(length), length ? '=' : 0, true, kHashKeyBytes);
}

// The kind describes the key; the value bytes are stored as given, in any table.
LibErr Hash_AppendUtf16Data(HashPrivate* t, const char16_t* key, const void* bytes, size_t length) {
    return Hash_Insert(t, key, kHashMeasure, bytes, ptrdiff_t(length), length ? '=' : 0, false, kHashKeyUtf16);
}

LibErr Hash_AppendUtf16String(HashPrivate* t, const char16_t* key, const char16_t* value) {
    const uint8_t sep = (value && *value) ? '=' : 0;
    return Hash_Insert(t, key, kHashMeasure, value, kHashMeasure, sep, false, kHashKeyUtf16);
}

// --- Finding

const char* Hash_GetValue(HashPrivate* t, const char* key, const char* previous) {
    // Passing the last result back as previous steps through the entries that share the key; null
    // starts at the first one.
    HashEntry* e = findKey(t, key, kHashKeyCString, previous);
    return e ? e->value() : nullptr;
}

const char16_t* Hash_GetUtf16(HashPrivate* t, const char16_t* key, const char16_t* previous) {
    HashEntry* e = findKey(t, key, kHashKeyUtf16, reinterpret_cast<const char*>(previous));
    return e ? reinterpret_cast<const char16_t*>(e->value()) : nullptr;
}

const char* Hash_GetData(HashPrivate* t, const void* key, size_t keyLength, size_t* valueLength, const char* previous) {
    HashEntry* e = nullptr;
    try {
        e = find(t, storedKey(t, key, ptrdiff_t(keyLength), kHashKeyBytes), previous);
    } catch (const std::bad_alloc&) {
    }
    // Set on failure too, so a caller sees length 0 when nothing was found.
    if (valueLength) *valueLength = e ? e->valueLength : 0;
    return e ? e->value() : nullptr;
}

bool Hash_Remove(HashPrivate* t, const char* key) { return removeKey(t, key, kHashKeyCString); }

bool Hash_RemoveUtf16(HashPrivate* t, const char16_t* key) { return removeKey(t, key, kHashKeyUtf16); }

// --- Walking

namespace {

// Remembers where it stopped, so walking the indexes upwards costs one step per call. With the
// cursor at 5, index 6 is one step away, while index 3 starts again from the first entry. Since it
// writes the cursor, even reading by index changes the table.
HashEntry* entryAt(HashPrivate* t, size_t index) {
    HashEntry* e = t->first;
    size_t i = 0;
    if (t->cursorEntry && t->cursorIndex <= index) {
        e = t->cursorEntry;
        i = t->cursorIndex;
    }
    for (; e && i < index; ++i) e = e->next;
    if (!e) {
        t->cursorEntry = nullptr;
        t->cursorIndex = 0;
        return nullptr;
    }
    t->cursorEntry = e;
    t->cursorIndex = index;
    return e;
}

}  // namespace

// Each output pointer may be null. Past the end the outputs become null or 0. An empty value still
// has an address inside its entry, so a null result means there is no such entry.
const char* Hash_GetEntryInfoAt(HashPrivate* t, size_t index, const char** key, size_t* keyLength, const char** value,
                                size_t* valueLength) {
    HashEntry* e = entryAt(t, index);
    if (key) *key = e ? e->key : nullptr;
    if (keyLength) *keyLength = e ? e->keyLength : 0;
    if (value) *value = e ? e->value() : nullptr;
    if (valueLength) *valueLength = e ? e->valueLength : 0;
    return e ? e->value() : nullptr;
}

const char* Hash_GetEntryAt(HashPrivate* t, size_t index, const char** key, const char** value) {
    return Hash_GetEntryInfoAt(t, index, key, nullptr, value, nullptr);
}

// Gives 0 both for an entry without a separator and for an index past the end.
uint8_t Hash_GetSeparatorAt(HashPrivate* t, size_t index) {
    HashEntry* e = entryAt(t, index);
    return e ? e->separator : 0;
}

// --- Text form: parser

namespace {

// The text as characters: bytes, or code points of UTF-16 (a lone surrogate stands for itself).
// It ends at its first zero or at its end.
std::vector<char32_t> charsOf(const char* bytes, size_t size, bool utf16) {
    std::vector<char32_t> chars;
    if (!utf16) {
        for (size_t i = 0; i < size && bytes[i]; ++i) chars.push_back(uint8_t(bytes[i]));
        return chars;
    }
    const size_t n = size / 2;
    std::u16string units(n, u'\0');
    // Copying the bytes into units first means the text need not be aligned for char16_t; an odd
    // last byte is left out.
    std::memcpy(units.data(), bytes, n * 2);
    for (size_t i = 0; i < n && units[i];) chars.push_back(text_detail::nextChar(units.data(), n, i));
    return chars;
}

// A state machine that visits each character once and adds an entry as soon as its name and value
// are complete. It keeps a reference to the characters, so they must outlive it.
class Parser {
public:
    Parser(HashPrivate* t, const std::vector<char32_t>& chars, bool utf16) : t_(t), chars_(chars), utf16_(utf16) {}

    // False on a failure that must drop the table (memory, too many entries).
    bool run() {
        enum { kBetween, kName, kAfterName, kAfterSep, kBeforeValue, kUnquoted, kQuoted } state = kBetween;
        const bool extended = t_->flags & kHashExtended;
        size_t nameStart = 0, nameEnd = 0, valueStart = 0;
        uint8_t sep = 0;
        char32_t quote = 0;
        // Runs one step past the last character with c as 0, so that the end of the text closes an
        // open value. In a=1 b the blank ends the value 1, and b is still an open name when the
        // loop ends.
        for (size_t pos = 0; pos <= chars_.size(); ++pos) {
            const char32_t c = pos < chars_.size() ? chars_[pos] : 0;
            const uint8_t cls = classOf(c, utf16_);
            const bool space = (cls & kClassSpace) || c == 0;
            const bool name = c != 0 && (cls & t_->nameMask);
            const bool op = extended ? (cls & kClassOperator) : c == '=';
            bool startValue = false;
            switch (state) {
                case kBetween:
                    if (name) {
                        nameStart = pos;
                        state = kName;
                    }
                    break;
                case kName:
                    // A name that reaches the end of the text stays open here and is added after
                    // the loop.
                    if (name || c == 0) break;
                    nameEnd = pos;
                    if (op) {
                        sep = uint8_t(c);
                        state = kAfterSep;
                    } else {
                        sep = 0;
                        state = kAfterName;
                    }
                    break;
                case kAfterName:
                    // The earlier name had no value, so it is added bare, and this character
                    // starts the next name. Blanks and other characters are skipped in this state,
                    // so a = 5 reads like a=5.
                    if (name || c == 0) {
                        if (!add(nameStart, nameEnd, 0, nullptr)) return false;
                        if (c == 0) return true;  // no name starts at the end of the text
                        nameStart = pos;
                        state = kName;
                    } else if (op) {
                        sep = uint8_t(c);
                        state = kAfterSep;
                    }
                    break;
                case kAfterSep:
                    // An '=' behind the operator is swallowed: in an extended table a<=5 gives the
                    // separator '<' and the value 5. The writer relies on this.
                    if (c == '=') break;
                    if (space && c != 0) state = kBeforeValue;
                    else if (op) state = kBeforeValue;  // a second operator counts as a blank
                    else startValue = true;
                    break;
                case kBeforeValue:
                    if (!space) startValue = true;
                    break;
                case kUnquoted:
                    // Blanks and the end of the text are what ends an unquoted value; quotes and
                    // operators inside it are part of it.
                    if (space) {
                        if (!add(nameStart, nameEnd, sep, &chars_[0] + valueStart, pos - valueStart)) return false;
                        state = kBetween;
                    }
                    break;
                case kQuoted:
                    if (c == quote || c == 0) {
                        // An unclosed quote runs to the end of the text. A quote as the last
                        // character makes valueStart equal to the size, so the address is computed
                        // from the first element instead of by an index out of range.
                        if (!add(nameStart, nameEnd, sep, &chars_[0] + valueStart, pos - valueStart)) return false;
                        state = kBetween;
                    }
                    break;
            }
            if (startValue) {
                if (c == '"' || c == '\'' || c == '`') {
                    quote = c;
                    valueStart = pos + 1;
                    state = kQuoted;
                } else if (c == 0) {
                    if (!add(nameStart, nameEnd, sep, nullptr, 0)) return false;
                    state = kBetween;
                } else {
                    valueStart = pos;
                    state = kUnquoted;
                }
            }
        }
        // Only a name still open at the end lacks its end position; it has no separator either.
        // After "a= " the name keeps its '=' and gets an empty value.
        if (state == kName) nameEnd = chars_.size();
        if (state == kName || state == kAfterName || state == kAfterSep || state == kBeforeValue)
            return add(nameStart, nameEnd, state == kName ? 0 : sep, nullptr);
        return true;
    }

private:
    bool add(size_t nameStart, size_t nameEnd, uint8_t sep, const char32_t* value, size_t valueLength = 0) {
        if (nameEnd <= nameStart) return true;
        // Counts every entry found in the text, including duplicates that are then refused.
        if (++count_ > kHashParseEntryLimit) return false;
        std::string key = encode(&chars_[nameStart], nameEnd - nameStart);
        std::string decoded;
        if (value) {
            // Percent escapes stand for UTF-8 bytes, so the value goes through UTF-8 and back:
            // %C3%A9 becomes the single unit U+00E9.
            if (utf16_) {
                std::string asUtf8;
                for (size_t i = 0; i < valueLength; ++i) {
                    const char32_t c = value[i];
                    // A lone surrogate has no UTF-8 form and is replaced before the conversion.
                    utf8::append(asUtf8, (c >= 0xD800 && c <= 0xDFFF) ? char32_t(kTextRefusedChar) : c);
                }
                const std::u16string back = toUtf16Units(percentDecode(asUtf8));
                decoded.assign(reinterpret_cast<const char*>(back.data()), back.size() * 2);
            } else {
                decoded = percentDecode(encode(value, valueLength));
            }
        }
        // The key is already in the text's own form, so it is passed with its length in bytes and
        // is not measured.
        const HashKeyKind kind = utf16_ ? kHashKeyUtf16 : kHashKeyBytes;
        LibErr err = Hash_Insert(t_, key.data(), ptrdiff_t(key.size()), decoded.data(), ptrdiff_t(decoded.size()), sep,
                                 false, kind);
        // In a table with unique keys the first of several equal names wins, and the text still
        // parses.
        return err == kLibErrNone || err == kLibErrDuplicate;
    }

    // Characters back to the text's own form: bytes, or UTF-16 units.
    std::string encode(const char32_t* c, size_t n) const {
        std::string out;
        if (!utf16_) {
            for (size_t i = 0; i < n; ++i) out.push_back(char(c[i]));
            return out;
        }
        for (size_t i = 0; i < n; ++i) text_detail::appendUtf16Bytes(out, c[i]);
        return out;
    }

    HashPrivate* t_;
    const std::vector<char32_t>& chars_;
    bool utf16_;
    size_t count_ = 0;
};

// Returns a new table the caller must dispose of, or null. A failure part way drops the entries
// read so far, so no half-filled table gets out.
HashPrivate* parse(HashFlags flags, const char* bytes, size_t size) {
    HashPrivate* t = Hash_New(flags);
    if (!t) return nullptr;
    try {
        const bool utf16 = flags & kHashUtf16;
        const std::vector<char32_t> chars = charsOf(bytes, size, utf16);
        if (Parser(t, chars, utf16).run()) return t;
    } catch (const std::bad_alloc&) {
    }
    Hash_Dispose(t);
    return nullptr;
}

}  // namespace

HashPrivate* Hash_ParseHandle(HashFlags flags, MemHandle text) {
    // The block stays locked while parse reads through *text; afterwards the handle gets back the
    // lock state it came with.
    const bool wasLocked = Mem_LockHandle(text, true);
    HashPrivate* t = parse(flags, *text, Mem_GetHandleSize(text));
    Mem_LockHandle(text, wasLocked);
    return t;
}

HashPrivate* Hash_ParseString(HashFlags flags, const char* text) {
    // The flag would make parse read these bytes as UTF-16 units.
    if (flags & kHashUtf16) return nullptr;
    return parse(flags, text, std::strlen(text));
}

HashPrivate* Hash_ParseUtf16(HashFlags flags, const char16_t* text) {
    // In modeOf byte keys win over UTF-16, so the table would not be a UTF-16 one.
    if (flags & kHashByteKeys) return nullptr;
    return parse(flags | kHashUtf16, reinterpret_cast<const char*>(text), measure(text) * 2);
}

// --- Text form: writer

namespace {

// Builds the text entry by entry in the table's own width. Each value gets the plainest form that
// reads back: bare, then in double quotes, then in single quotes, and percent escapes as the last
// choice.
class Writer {
public:
    explicit Writer(const HashPrivate* t) : utf16_(t->mode == KeyMode::Utf16), nameMask_(t->nameMask) {}

    void entry(const HashEntry* e) {
        const std::vector<char32_t> key = chars(e->key, e->keyLength);
        // Entries with an empty key, or with a character that cannot be in a name, are left out of
        // the text, as the parser could not read them back.
        if (key.empty()) return;
        for (char32_t c : key)
            if (!(classOf(c, utf16_) & nameMask_)) return;
        put(key);
        const uint8_t sep = e->separator;
        // Another operator goes in front of the '=': separator '<' with value 5 is written as <=5,
        // which an extended table reads back as '<' and 5.
        if (sep != '=' && sep != 0 && (kClasses[sep] & kClassOperator)) put(sep);
        const std::vector<char32_t> value = chars(const_cast<HashEntry*>(e)->value(), e->valueLength);
        if ((sep == 0 || sep == '=') && value.empty()) {
            put(' ');
            return;
        }
        put('=');
        // Tested first because nameOnly is true for an empty value.
        if (value.empty()) {
            // After an operator a bare "=" would take the next entry as its value.
            quoted(value, '\'');
        } else if (nameOnly(value) || digitsAndPercent(value)) {
            put(value);
        } else if (!holdsEscape(value, '"', '\'')) {
            // Allows the other quote inside, so it's is written as "it's", and a value with double
            // quotes but no single ones goes into single quotes below.
            quoted(value, '"');
        } else if (!holdsEscape(value, '\'', '"')) {
            quoted(value, '\'');
        } else {
            quoted(percentEncoded(value), '"');
        }
        put(' ');
    }

    const std::string& text() const { return out_; }

private:
    std::vector<char32_t> chars(const char* bytes, size_t n) const {
        if (!utf16_) {
            std::vector<char32_t> c;
            for (size_t i = 0; i < n; ++i) c.push_back(uint8_t(bytes[i]));
            return c;
        }
        return charsOf(bytes, n, true);
    }

    // Tests kClassName and not the table's mask, so a value with '$' is quoted even in an extended
    // table.
    bool nameOnly(const std::vector<char32_t>& v) const {
        for (char32_t c : v)
            if (!(classOf(c, utf16_) & kClassName)) return false;
        return true;
    }

    // Lets a value like 100% stand without quotes; percentDecode leaves a '%' with no digits
    // behind it alone.
    static bool digitsAndPercent(const std::vector<char32_t>& v) {
        if (v.size() < 2 || v.back() != '%') return false;
        for (size_t i = 0; i + 1 < v.size(); ++i)
            if (v[i] < '0' || v[i] > '9') return false;
        return true;
    }

    // True when v holds `quote` or a character that must be escaped other than `allowed`.
    bool holdsEscape(const std::vector<char32_t>& v, char32_t quote, char32_t allowed) const {
        for (char32_t c : v)
            if (c == quote || (c != allowed && (classOf(c, utf16_) & kClassEscape))) return true;
        return false;
    }

    std::vector<char32_t> percentEncoded(const std::vector<char32_t>& v) const {
        static const char kHex[] = "0123456789ABCDEF";
        std::vector<char32_t> out;
        bool encoded = false;
        for (size_t i = 0; i < v.size(); ++i) {
            const char32_t c = v[i];
            // A '%' at the very end can stay when nothing before it was escaped: ab% stays ab%,
            // but a%b% becomes a%25b%25.
            const bool finalPercent = c == '%' && i + 1 == v.size() && !encoded;
            // Two hex digits are enough: in UTF-16 text characters above 127 are not in this
            // class, and otherwise c is a byte.
            if ((classOf(c, utf16_) & kClassEscape) && !finalPercent) {
                out.push_back('%');
                out.push_back(char32_t(kHex[(c >> 4) & 0xF]));
                out.push_back(char32_t(kHex[c & 0xF]));
                encoded = true;
            } else {
                out.push_back(c);
            }
        }
        return out;
    }

    void quoted(const std::vector<char32_t>& v, char32_t quote) {
        put(quote);
        put(v);
        put(quote);
    }

    void put(const std::vector<char32_t>& v) {
        for (char32_t c : v) put(c);
    }

    void put(char32_t c) {
        if (utf16_) text_detail::appendUtf16Bytes(out_, c);
        else out_.push_back(char(c));
    }

    bool utf16_;
    uint8_t nameMask_;
    std::string out_;
};

}  // namespace

// Writes the entries in list order, each followed by a blank, the last one too.
MemHandle Hash_ToText(HashPrivate* t) {
    try {
        Writer w(t);
        for (const HashEntry* e = t->first; e; e = e->next) w.entry(e);
        return Mem_NewHandleFromBytes(w.text().data(), w.text().size());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Escapes every byte of the class, a final '%' included, so 50% becomes 50%25. Blanks stay as they
// are.
LibErr Hash_EscapeHandle(MemHandle h) {
    static const char kHex[] = "0123456789ABCDEF";
    // The new text may need a block of another size, so a locked handle is refused.
    if (Mem_IsHandleLocked(h)) return kLibErrState;
    try {
        std::string out;
        const size_t n = Mem_GetHandleSize(h);
        for (size_t i = 0; i < n; ++i) {
            const auto c = uint8_t((*h)[i]);
            if (kClasses[c] & kClassEscape) {
                out.push_back('%');
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
            } else {
                out.push_back(char(c));
            }
        }
        // The result is built aside and stored in one step; running out of memory before this
        // leaves the handle's text unchanged.
        return Mem_SetHandleBytes(h, out.data(), out.size());
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
}

// Reverses Hash_EscapeHandle except for zero bytes: they were written as %00 and come back as
// blanks.
LibErr Hash_UnescapeHandle(MemHandle h) {
    if (Mem_IsHandleLocked(h)) return kLibErrState;
    try {
        const std::string out = percentDecode(std::string(*h, Mem_GetHandleSize(h)));
        return Mem_SetHandleBytes(h, out.data(), out.size());
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
}
