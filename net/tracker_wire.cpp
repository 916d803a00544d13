// The tracker protocol's wire form: message text, time fields, transaction tags, compression
// and framing, and the verbs of incoming messages.
#include "net/tracker_wire.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "lib/core/lib_format.h"
#include "lib/core/lib_string.h"

namespace {

// Output of both directions grows by this many bytes per round; it is also the smallest first
// buffer of an inflation.
constexpr size_t kGrowStep = 4096;
// The largest compressed piece a frame holds: the framing caps a frame, prefix included, at the
// stream buffer's capacity.
constexpr size_t kMaxPrefixedLength = kTrackerStreamCapacity - 2;

// Folds ASCII letters alone, so the result does not depend on the locale. `a` needs no terminator,
// which lets a caller compare just the first bytes of a key; `b` must have one. Lengths are
// compared first, so a word that merely begins like the other does not match.
bool equalsIgnoringCase(const char* a, size_t aLength, const char* b) {
    const size_t bLength = std::strlen(b);
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Asked before keys are compared as bytes: the names in this module are byte strings and would not
// match UTF-16 keys.
bool isUtf16Table(HashPrivate* t) { return Hash_GetFlags(t) & kHashUtf16; }

// The key of entry `index` as bytes; false past the end.
bool keyAt(HashPrivate* t, size_t index, const char** key, size_t* keyLength) {
    const char* k = nullptr;
    Hash_GetEntryInfoAt(t, index, &k, keyLength, nullptr, nullptr);
    *key = k;
    // The end is told by a null key rather than a zero length.
    return k != nullptr;
}

// Appends to `copy` the entries of t that `keep` accepts, time fields shifted by delta when `shift`.
template <typename Keep>
bool appendEntries(HashPrivate* copy, HashPrivate* t, bool shift, int64_t delta, Keep keep) {
    const bool utf16 = isUtf16Table(t);
    // Entries are inserted with the source's key kind, so both tables must agree on it. After a
    // false return `copy` may already hold some of the entries; the callers dispose it then.
    if (utf16 != isUtf16Table(copy)) return false;
    const HashKeyKind kind = utf16 ? kHashKeyUtf16 : kHashKeyBytes;
    try {
        for (size_t i = 0;; ++i) {
            const char *key = nullptr, *value = nullptr;
            size_t keyLength = 0, valueLength = 0;
            Hash_GetEntryInfoAt(t, i, &key, &keyLength, &value, &valueLength);
            if (!key) break;
            if (!keep(key, keyLength)) continue;
            const uint8_t sep = Hash_GetSeparatorAt(t, i);
            // Lives for the whole round because `value` may point into it until Hash_Insert has
            // run.
            std::string shifted;
            // Anything but a short run of digits under a time key is copied as it stands. The cap
            // of 18 digits keeps v below 10^18, so the sum in this loop cannot overflow.
            if (shift && !utf16 && TrackerWire_IsTimeKey(key, keyLength) && valueLength > 0 &&
                valueLength <= 18) {
                int64_t v = 0;
                bool digits = true;
                // Stops at the first character that is no digit; v is meaningless then, and
                // `digits` keeps it from being used.
                for (size_t j = 0; j < valueLength && digits; ++j) {
                    digits = value[j] >= '0' && value[j] <= '9';
                    v = v * 10 + (value[j] - '0');
                }
                // A zero is not shifted: it stays 0 in local and in server time.
                if (digits && v != 0) {
                    // The offset comes from the server's clock: a wild one saturates rather than wraps.
                    constexpr int64_t kBound = int64_t(1) << 62;
                    // With |d| at most 2^62 (about 4.6 * 10^18) and v below 10^18, v + d + 30
                    // stays well inside 64 bits.
                    const int64_t d = delta > kBound ? kBound : delta < -kBound ? -kBound : delta;
                    int64_t r = v + d;
                    // Rounded only where the field states a time; comparisons keep the exact bound.
                    if (sep == '=' || sep == 0) r = (r + 30) / 60 * 60;
                    shifted = std::to_string(r);
                    value = shifted.data();
                    valueLength = shifted.size();
                }
            }
            // The source's separator goes along, so a comparison in the source is still a
            // comparison in the copy.
            if (Hash_Insert(copy, key, ptrdiff_t(keyLength), value, ptrdiff_t(valueLength), sep, false, kind) !=
                kLibErrNone)
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// A new table with t's flags holding the entries `keep` accepts.
template <typename Keep>
HashPrivate* copyEntries(HashPrivate* t, bool shift, int64_t delta, Keep keep) {
    // Null stands both for no table and for an entry that could not be added; a partly filled copy
    // is not handed out.
    HashPrivate* copy = Hash_New(Hash_GetFlags(t));
    if (copy && !appendEntries(copy, t, shift, delta, keep)) {
        Hash_Dispose(copy);
        return nullptr;
    }
    return copy;
}

// Meaningful while the tag says deflate or inflate; in the other states the pointer is null.
z_stream* zOf(TrackerZStream* z) { return static_cast<z_stream*>(z->stream); }

// The tag must be set after the reset, which zeroes the whole record. From then on readyStream
// refuses the record until TrackerZ_Reset makes it fresh for a new connection.
void failStream(TrackerZStream* z) {
    TrackerZ_Reset(z);
    z->tag = kTrackerZFailed;
}

LibStatus initResult(int rc) { return rc == Z_MEM_ERROR ? kLibErrNoMemory : kLibErrState; }

// Makes the record's stream of the wanted direction on first use; -7001 for a failed record
// or one of the other direction.
LibStatus readyStream(TrackerZStream* z, uint32_t wanted) {
    // Stream and tag are set together once zlib has accepted the stream, so TrackerZ_Reset does
    // not call an end function on a stream that was not set up. The tag also fixes the direction:
    // a record that has deflated cannot inflate before a reset.
    if (z->tag == wanted) return kLibErrNone;
    if (z->tag != kTrackerZNone) return kLibErrParam;
    // Zeroed memory matters: zlib reads the allocator fields during init, and null there selects
    // its default allocator.
    auto* zs = static_cast<z_stream*>(std::calloc(1, sizeof(z_stream)));
    if (!zs) return kLibErrNoMemory;
    const int rc = wanted == kTrackerZDeflate ? deflateInit(zs, Z_DEFAULT_COMPRESSION) : inflateInit(zs);
    if (rc != Z_OK) {
        std::free(zs);
        return initResult(rc);
    }
    z->stream = zs;
    z->tag = wanted;
    return kLibErrNone;
}

// Formats into a buffer of kTrackerFormatSize bytes, then cuts the string at the terminator so its
// size is the text's length. The caller keeps ownership of `args` and must end it.
LibStatus formatInto(std::string& text, const char* format, va_list args) {
    try {
        text.assign(kTrackerFormatSize, '\0');
    } catch (const std::bad_alloc&) {
        return kLibErrNoMemory;
    }
    Str_FormatV(text.data(), ptrdiff_t(text.size()), format, args);
    text.resize(std::strlen(text.c_str()));
    return kLibErrNone;
}

}  // namespace

// --- Compression streams

void TrackerZ_Reset(TrackerZStream* z) {
    // The end function must fit the direction and run before the free, since it releases the inner
    // state that the z_stream points to. A fresh or failed record has no stream and is merely
    // zeroed.
    if (z->stream) {
        if (z->tag == kTrackerZDeflate) deflateEnd(zOf(z));
        else if (z->tag == kTrackerZInflate) inflateEnd(zOf(z));
        std::free(z->stream);
    }
    *z = TrackerZStream{};
}

// The sync flush ends each piece on a byte boundary but keeps the compression history, so the
// receiver can decode a piece on arrival while later pieces may refer back to earlier ones. Pieces
// must therefore go out complete and in the order they were made.
LibStatus TrackerZ_Deflate(TrackerZStream* z, MemHandle h) {
    if (!h) return kLibErrParam;
    // Checked before the stream takes any input, so this refusal leaves the stream usable; the
    // result has to be written back into the same handle.
    if (Mem_IsHandleLocked(h)) return kLibErrState;
    if (const LibStatus err = readyStream(z, kTrackerZDeflate)) return err;
    z_stream* zs = zOf(z);
    const size_t n = Mem_GetHandleSize(h);
    // zlib counts input in a uInt; a larger size would be cut by the cast below.
    if (n > UINT_MAX) {
        failStream(z);
        return kLibErrParam;
    }
    std::string out;
    LibStatus err = kLibErrNone;
    try {
        // zlib reads straight from the handle's bytes, so the handle must not change during the
        // loop. The output is gathered in `out` and written back afterwards.
        zs->next_in = reinterpret_cast<Bytef*>(*h);
        zs->avail_in = uInt(n);
        for (;;) {
            const size_t used = out.size();
            // Each round adds a full step and then trims what zlib left unused. For 5000 bytes of
            // output, the first round fills 4096 and leaves no room, so a second one adds 904 and
            // ends with room to spare.
            out.resize(used + kGrowStep);
            zs->next_out = reinterpret_cast<Bytef*>(out.data() + used);
            zs->avail_out = uInt(kGrowStep);
            const int rc = deflate(zs, Z_SYNC_FLUSH);
            out.resize(used + (kGrowStep - zs->avail_out));
            // Nothing new since the last flush: an empty piece.
            if (rc == Z_BUF_ERROR && zs->avail_in == 0 && out.empty()) break;
            if (rc != Z_OK) {
                err = kLibErrState;
                break;
            }
            // Room left over means the flush is complete.
            if (zs->avail_out != 0 && zs->avail_in == 0) break;
        }
    } catch (const std::bad_alloc&) {
        err = kLibErrNoMemory;
    }
    if (err == kLibErrNone) err = Mem_SetHandleBytes(h, out.data(), out.size());
    // The stream has taken the input either way: the peer could no longer follow it.
    if (err != kLibErrNone) failStream(z);
    return err;
}

// Decodes one piece against the history of all earlier ones, so pieces must come in the order they
// were sent, with none left out or repeated.
LibStatus TrackerZ_Inflate(TrackerZStream* z, const uint8_t* bytes, size_t length, MemHandle* out) {
    *out = nullptr;
    if (const LibStatus err = readyStream(z, kTrackerZInflate)) return err;
    z_stream* zs = zOf(z);
    if (length > UINT_MAX) {
        failStream(z);
        return kLibErrNoMemory;
    }
    std::string text;
    LibStatus err = kLibErrNone;
    try {
        // Guesses twice the input, between 4096 bytes and the limit: 1000 bytes start with 4096,
        // 3000 with 6000, and above 131072 the whole 262144. Testing against half the limit first
        // also keeps 2 * length from overflowing.
        size_t cap = length > kTrackerTextLimit / 2 ? kTrackerTextLimit : std::max(kGrowStep, 2 * length);
        text.resize(cap);
        size_t used = 0;
        // The cast serves zlib's non-const field; inflate does not write to its input.
        zs->next_in = const_cast<Bytef*>(bytes);
        zs->avail_in = uInt(length);
        for (;;) {
            // The buffer is full but zlib may still hold output, even with all input taken. Below
            // the limit the buffer grows; at the limit a single byte is asked for instead.
            if (used == text.size()) {
                if (text.size() >= kTrackerTextLimit) {
                    // One byte beyond the limit tells a text that fits exactly from one that does not.
                    uint8_t probe = 0;
                    zs->next_out = &probe;
                    zs->avail_out = 1;
                    const int rc = inflate(zs, Z_SYNC_FLUSH);
                    // A byte delivered here means the text is too long. Otherwise Z_BUF_ERROR
                    // without input left just says nothing was pending, and a text of exactly the
                    // limit is accepted; the probe byte does not become part of it.
                    if (zs->avail_out == 0) err = kLibErrNoMemory;
                    else if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && zs->avail_in == 0))
                        err = kLibErrState;
                    else if (rc == Z_STREAM_END && zs->avail_in != 0) err = kLibErrState;
                    break;
                }
                text.resize(std::min(text.size() + kGrowStep, kTrackerTextLimit));
            }
            zs->next_out = reinterpret_cast<Bytef*>(text.data() + used);
            zs->avail_out = uInt(text.size() - used);
            const uInt before = zs->avail_out;
            const int rc = inflate(zs, Z_SYNC_FLUSH);
            // The room used up in this call is what it produced: 6000 before and 3500 after means
            // 2500 new bytes.
            used += before - zs->avail_out;
            if (rc == Z_STREAM_END) {
                if (zs->avail_in != 0) err = kLibErrState;  // bytes behind the stream's end
                break;
            }
            if (rc == Z_BUF_ERROR && zs->avail_in == 0) break;  // everything taken, nothing more to give
            if (rc != Z_OK) {
                err = kLibErrState;
                break;
            }
            // Input gone and room left over means zlib holds nothing back. With no room left there
            // may be more, so the loop goes round again.
            if (zs->avail_in == 0 && zs->avail_out != 0) break;
        }
        text.resize(used);
    } catch (const std::bad_alloc&) {
        err = kLibErrNoMemory;
    }
    if (err == kLibErrNone) {
        *out = Mem_NewHandleFromBytes(text.data(), text.size());
        if (!*out) err = kLibErrNoMemory;
    }
    // After a failure the inflater's history no longer matches the sender's, so later pieces could
    // not be decoded either.
    if (err != kLibErrNone) failStream(z);
    return err;
}

// --- Writing messages

MemHandle TrackerWire_TableText(HashPrivate* t, int64_t timeOffset) {
    // Server time is local time minus the offset, hence the negated delta: with an offset of 3600
    // a local 7200 is written as 3600. The shift works on a copy, so the caller's table keeps its
    // local times.
    HashPrivate* server = copyEntries(t, true, -timeOffset, [](const char*, size_t) { return true; });
    if (!server) return nullptr;
    MemHandle text = Hash_ToText(server);
    Hash_Dispose(server);
    return text;
}

LibStatus TrackerWire_EncodeText(uint32_t mode, TrackerZStream* deflater, MemHandle text) {
    if (!text) return kLibErrParam;
    // Each datagram is a zlib stream of its own, so a lost or reordered one does not affect the
    // decoding of others. This path leaves `deflater` alone, and it may be null.
    if (mode != kTrackerModeStream) return Mem_CompressHandle(text, kMemMethodZlib);
    if (!deflater) return kLibErrParam;
    if (const LibStatus err = TrackerZ_Deflate(deflater, text)) return err;
    // The handle now holds the compressed piece, and that size is what the prefix must state.
    const size_t n = Mem_GetHandleSize(text);
    if (n > kMaxPrefixedLength) {
        // The prefix could not say the length; the server's stream has lost its place.
        failStream(deflater);
        return kLibErrParam;
    }
    // High byte first: a piece of 1000 bytes gets 3 and 232, as 3 * 256 + 232 = 1000.
    const uint8_t prefix[2] = {uint8_t(n >> 8), uint8_t(n)};
    const LibStatus err = Mem_PrependBytes(text, prefix, 2);
    // The stream has already advanced past this piece; without its prefix it cannot be sent, and
    // the next piece would not decode at the receiver.
    if (err != kLibErrNone) failStream(deflater);
    return err;
}

LibStatus TrackerWire_EncodeTable(uint32_t mode, TrackerZStream* deflater, HashPrivate* t, int64_t timeOffset,
                                  MemHandle* out) {
    *out = nullptr;
    MemHandle text = TrackerWire_TableText(t, timeOffset);
    if (!text) return kLibErrNoMemory;
    // The text is encoded in place and still belongs to this function, so it is freed here on
    // failure; on success it passes to the caller.
    if (const LibStatus err = TrackerWire_EncodeText(mode, deflater, text)) {
        Mem_DisposeHandle(text);
        return err;
    }
    *out = text;
    return kLibErrNone;
}

LibStatus TrackerWire_EncodeFormat(uint32_t mode, TrackerZStream* deflater, MemHandle* out, const char* format, ...) {
    *out = nullptr;
    std::string text;
    va_list args;
    va_start(args, format);
    const LibStatus formatted = formatInto(text, format, args);
    // Ended before the result is looked at, so that each way out has closed the argument list.
    va_end(args);
    if (formatted != kLibErrNone) return formatted;
    MemHandle h = Mem_NewHandleFromBytes(text.data(), text.size());
    if (!h) return kLibErrNoMemory;
    if (const LibStatus err = TrackerWire_EncodeText(mode, deflater, h)) {
        Mem_DisposeHandle(h);
        return err;
    }
    *out = h;
    return kLibErrNone;
}

// Meant for texts that begin with the keyword: TrackerWire_Decode recognises plain text by it and
// would try to expand anything else as zlib data.
MemHandle TrackerWire_FormatPlain(const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    const LibStatus formatted = formatInto(text, format, args);
    va_end(args);
    if (formatted != kLibErrNone) return nullptr;
    return Mem_NewHandleFromBytes(text.data(), text.size());
}

// --- Reading messages

LibStatus TrackerWire_Decode(uint32_t mode, TrackerZStream* inflater, const uint8_t* bytes, size_t length,
                             MemHandle* out) {
    *out = nullptr;
    if (!bytes && length) return kLibErrParam;
    if (mode == kTrackerModeStream) {
        if (!inflater) return kLibErrParam;
        // The size test comes first because length - 2 would wrap below 2. A prefix of 0 and 5
        // fits exactly 7 received bytes; 6 or 8 fail the stream.
        if (length < 2 || ((size_t(bytes[0]) << 8) | bytes[1]) != length - 2) {
            // A message cut short or run together with the next: the stream cannot be followed.
            failStream(inflater);
            return kLibErrState;
        }
        return TrackerZ_Inflate(inflater, bytes + 2, length - 2, out);
    }
    const size_t keywordLength = std::strlen(kTrackerKeyword);
    // The length is tested before memcmp reads the keyword's bytes. Unlike
    // TrackerWire_RemoveKeyword this match is case-sensitive. The two forms cannot be confused:
    // the low four bits of a zlib stream's first byte are 8, while 'V' is 0x56.
    if (length > keywordLength - 1 && std::memcmp(bytes, kTrackerKeyword, keywordLength) == 0) {
        MemHandle h = Mem_NewHandleFromBytes(bytes, length);
        if (!h) return kLibErrNoMemory;
        // TrackerWire_SplitMessages parses its pieces as C strings, so a zero byte left in place
        // would hide the rest of its line.
        for (size_t i = 0; i < length; ++i)
            if ((*h)[i] == 0) (*h)[i] = ' ';
        *out = h;
        return kLibErrNone;
    }
    MemHandle h = Mem_NewHandleFromBytes(bytes, length);
    if (!h) return kLibErrNoMemory;
    // The limit stops a small datagram from expanding into an arbitrarily large text.
    if (const LibStatus err = Mem_ExpandHandle(h, kMemMethodZlib, nullptr, kTrackerTextLimit)) {
        Mem_DisposeHandle(h);
        return err;
    }
    *out = h;
    return kLibErrNone;
}

// A prefix of 0 and 10 gives a frame of 12 bytes. A prefix of 65535 with a capacity of 4096 gives
// 4096; if those bytes are then decoded, the prefix no longer matches and the stream fails there
// instead of waiting for bytes that could not fit.
int32_t TrackerWire_FrameLength(const uint8_t* bytes, size_t length, size_t capacity) {
    if (length < 2) return -1;
    const size_t frame = ((size_t(bytes[0]) << 8) | bytes[1]) + 2;
    return int32_t(std::min(frame, std::min(capacity, size_t(INT32_MAX))));
}

size_t TrackerWire_SplitMessages(const char* text, size_t length, TrackerMessageProc proc, void* user) {
    size_t handled = 0;
    size_t pos = 0;
    while (pos < length) {
        size_t end = pos;
        while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
        if (end > pos) {
            HashPrivate* message = nullptr;
            try {
                // The parser takes a C string, so the piece is copied to get a terminator of its
                // own. If memory runs out, `message` stays null, this piece is skipped and the
                // loop goes on with the next.
                const std::string piece(text + pos, end - pos);
                message = Hash_ParseString(kHashExtended, piece.c_str());
            } catch (const std::bad_alloc&) {
            }
            // Pieces that do not parse or hold no entries are dropped without a sign to the
            // caller, apart from a lower count.
            if (message && !Hash_IsEmpty(message)) {
                proc(user, message);
                ++handled;
            }
            // The table ends here, right after `proc` returns, so pointers into it must not
            // outlive the call.
            Hash_Dispose(message);
        }
        pos = end;
        while (pos < length && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    }
    return handled;
}

// --- Time fields

bool TrackerWire_IsTimeKey(const char* key, size_t keyLength) {
    // After "$TIME$" at least one more character is needed: "$time$a" is a time key, "$TIME$"
    // alone and "$TIMES" are not.
    if (equalsIgnoringCase(key, keyLength, "$TIME")) return true;
    return keyLength > 6 && equalsIgnoringCase(key, 6, "$TIME$");
}

// Given the offset that TrackerWire_TableText subtracts, this turns server times back into local
// ones, to within the rounding.
HashPrivate* TrackerWire_CopyShiftingTimes(HashPrivate* t, int64_t delta) {
    return copyEntries(t, true, delta, [](const char*, size_t) { return true; });
}

// --- Transaction tags

char* TrackerWire_FormatTag(char* tag, uint32_t id, uint32_t buildCount) {
    // The casts match %lu whatever type uint32_t is. Two 32-bit numbers, the slash and the
    // terminator take at most 22 bytes, but the size passed on is kTrackerTagSize, so `tag` must
    // have that much room.
    return Str_Format(tag, kTrackerTagSize, "%lu/%lu", (unsigned long)id, (unsigned long)buildCount);
}

bool TrackerWire_GetTagId(HashPrivate* message, uint32_t* id) {
    *id = 0;
    const char* tag = Hash_GetValue(message, "CXID", nullptr);
    if (!tag) return false;
    const char* slash = std::strchr(tag, '/');
    // Takes the part before the slash, or the whole text without one: "1000/1" gives 1000, while
    // "/1" leaves an empty number and is refused. On failure the caller sees an id of 0.
    const std::string number(tag, slash ? size_t(slash - tag) : std::strlen(tag));
    uint64_t v = 0;
    if (!TrackerWire_ParseDecimal(number.c_str(), UINT32_MAX, &v)) return false;
    *id = uint32_t(v);
    return true;
}

bool TrackerWire_ParseDecimal(const char* text, uint64_t max, uint64_t* out) {
    if (!text || !*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = uint64_t(*p - '0');
        // Tests before multiplying, so v cannot wrap. With max 255 and v = 25, digit 5 passes as
        // (255 - 5) / 10 = 25, but digit 6 fails as 249 / 10 = 24. The first test keeps max -
        // digit from wrapping when max is below 9.
        if (digit > max || v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

// --- Verbs

namespace {

struct VerbName {
    const char* name;
    TrackerVerb verb;
};
// Names must be unique, as the first match wins; the order has no other meaning. A verb without a
// row here is reported as kTrackerVerbOther.
constexpr VerbName kVerbs[] = {
    {"HELLO", kTrackerVerbHello},     {"PING", kTrackerVerbPing},       {"PROBE", kTrackerVerbProbe},
    {"INSERT", kTrackerVerbInsert},   {"SEARCH", kTrackerVerbSearch},   {"LOOKUP", kTrackerVerbLookup},
    {"VERSION", kTrackerVerbVersion}, {"MESSAGE", kTrackerVerbMessage}, {"INVITE", kTrackerVerbInvite},
    {"MATCH", kTrackerVerbMatch},     {"NOTIFY", kTrackerVerbNotify},   {"RESULT", kTrackerVerbResult},
    {"CANCEL", kTrackerVerbCancel},   {"GOODBYE", kTrackerVerbGoodbye}, {"ALLOW", kTrackerVerbAllow},
    {"BLOCK", kTrackerVerbBlock},
};

TrackerVerb verbOf(const char* word, size_t length) {
    for (const VerbName& v : kVerbs)
        if (equalsIgnoringCase(word, length, v.name)) return v.verb;
    return kTrackerVerbOther;
}

// Keeps two cases apart: kTrackerVerbNone says there is no entry at `index`, kTrackerVerbOther
// says there is one whose key is no known verb.
TrackerVerb verbAt(HashPrivate* t, size_t index) {
    if (isUtf16Table(t)) return kTrackerVerbOther;
    const char* key = nullptr;
    size_t keyLength = 0;
    if (!keyAt(t, index, &key, &keyLength)) return kTrackerVerbNone;
    return verbOf(key, keyLength);
}

}  // namespace

TrackerVerb TrackerWire_VerbOf(const char* word) { return verbOf(word, std::strlen(word)); }

// Must run before TrackerWire_GetVerb on messages that carry the keyword: the keyword is not in
// kVerbs, so the first entry would read as kTrackerVerbOther. A keyword further back is left
// alone.
bool TrackerWire_RemoveKeyword(HashPrivate* message) {
    const char* key = nullptr;
    size_t keyLength = 0;
    if (isUtf16Table(message) || !keyAt(message, 0, &key, &keyLength)) return false;
    if (!equalsIgnoringCase(key, keyLength, kTrackerKeyword)) return false;
    // Copied because the key belongs to the entry about to be removed and is known by its length,
    // while Hash_Remove takes a C string.
    const std::string stored(key, keyLength);
    return Hash_Remove(message, stored.c_str());
}

TrackerVerb TrackerWire_GetVerb(HashPrivate* message) { return verbAt(message, 0); }

// In "RESULT PING" the answer is PING. A RESULT that is the last entry gives kTrackerVerbNone, the
// same as a table without one.
TrackerVerb TrackerWire_GetAnsweredVerb(HashPrivate* message) {
    for (size_t i = 0;; ++i) {
        const TrackerVerb v = verbAt(message, i);
        if (v == kTrackerVerbNone) return kTrackerVerbNone;
        if (v == kTrackerVerbResult) return verbAt(message, i + 1);
    }
}

const char* TrackerWire_GetResult(HashPrivate* message) { return Hash_GetValue(message, "RESULT", nullptr); }

// --- Building requests and answers

const char* TrackerWire_RecordKindName(uint32_t recordKind) {
    switch (recordKind) {
        case 0: return "HOST";
        case 1: return "SCORE";
        case 2: return "DATA";
        default: return nullptr;
    }
}

// Works from back to front, since each entry goes before the ones already there. SEARCH with value
// HOST, tag 1000/1 and host 7 gives "VESKER SEARCH=HOST CXID=1000/1 HOSTID=7 ..." as a datagram
// and "SEARCH=HOST CXID=1000/1 ..." on TCP. After an error `t` may hold part of the head, so the
// builders discard it.
LibStatus TrackerWire_PrependHead(HashPrivate* t, uint32_t mode, const char* verb, const char* verbValue,
                                  const char* tag, uint32_t hostId) {
    const bool datagram = TrackerWire_IsDatagramMode(mode);
    if (datagram && hostId != 0) {
        char id[16];
        Str_FromUnsigned(id, hostId);
        if (const LibStatus err = Hash_PrependString(t, "HOSTID", id)) return err;
    }
    if (tag)
        if (const LibStatus err = Hash_PrependString(t, "CXID", tag)) return err;
    if (const LibStatus err = Hash_PrependString(t, verb, verbValue)) return err;
    if (datagram)
        if (const LibStatus err = Hash_PrependString(t, kTrackerKeyword, nullptr)) return err;
    return kLibErrNone;
}

namespace {

// A missing or empty value counts as success, so optional fields can stand in the builders' &&
// chains without ending them.
bool appendWhenGiven(HashPrivate* t, const char* key, const char* value) {
    return !value || !*value || Hash_AppendString(t, key, value) == kLibErrNone;
}

// Last step of the builders: passes the table on, or frees a half-built one so that the caller
// gets either a complete message or null.
HashPrivate* finish(HashPrivate* t, bool ok) {
    if (ok) return t;
    Hash_Dispose(t);
    return nullptr;
}

}  // namespace

HashPrivate* TrackerWire_BuildLogin(uint32_t mode, const char* kind, const char* user, const char* password) {
    HashPrivate* t = Hash_New(kHashExtended);
    if (!t) return nullptr;
    // The chain stops at the first failure. The body is appended first and the head put before it,
    // so in shared mode the message reads "VESKER HELLO PROBE=UDP ..." followed by the fields that
    // were given.
    const bool ok = (mode != kTrackerModeShared || Hash_AppendString(t, "PROBE", "UDP") == kLibErrNone) &&
                    appendWhenGiven(t, "$KIND", kind) && appendWhenGiven(t, "$USER", user) &&
                    appendWhenGiven(t, "$PASS", password) &&
                    TrackerWire_PrependHead(t, mode, "HELLO", nullptr, nullptr, 0) == kLibErrNone;
    return finish(t, ok);
}

HashPrivate* TrackerWire_BuildVersion(uint32_t mode, const char* tag, uint32_t hostId, const char* product) {
    HashPrivate* t = Hash_New(kHashExtended);
    if (!t) return nullptr;
    const bool ok = Hash_AppendString(t, "$PRODUCT", product) == kLibErrNone &&
                    TrackerWire_PrependHead(t, mode, "VERSION", nullptr, tag, hostId) == kLibErrNone;
    return finish(t, ok);
}

HashPrivate* TrackerWire_BuildJoin(uint32_t mode, bool invite, const char* tag, uint32_t hostId, const char* sender,
                                   const char* target, const char* method) {
    HashPrivate* t = Hash_New(kHashExtended);
    if (!t) return nullptr;
    // For an INVITE the method is ignored even when given; for a MATCH a null or empty one leaves
    // "$METHOD" out.
    const bool ok = Hash_AppendString(t, "$SENDER", sender) == kLibErrNone &&
                    Hash_AppendString(t, "$TARGET", target) == kLibErrNone &&
                    (invite || appendWhenGiven(t, "$METHOD", method)) &&
                    TrackerWire_PrependHead(t, mode, invite ? "INVITE" : "MATCH", "REQUEST", tag, hostId) ==
                        kLibErrNone;
    return finish(t, ok);
}

HashPrivate* TrackerWire_BuildMessage(uint32_t mode, const char* tag, uint32_t hostId, const char* target,
                                      HashPrivate* record) {
    HashPrivate* t = Hash_New(kHashExtended);
    if (!t) return nullptr;
    bool ok = appendWhenGiven(t, "$TARGET", target);
    // Time fields are copied unshifted, because TrackerWire_EncodeTable shifts them when the
    // message is encoded; doing it here too would apply the offset twice.
    if (ok && record) ok = appendEntries(t, record, false, 0, [](const char*, size_t) { return true; });
    // The head gets a null tag on purpose: the tag is appended behind the record's entries
    // instead.
    ok = ok && TrackerWire_PrependHead(t, mode, "MESSAGE", nullptr, nullptr, hostId) == kLibErrNone &&
         (!tag || Hash_AppendString(t, "CXID", tag) == kLibErrNone);
    return finish(t, ok);
}

// The request's own entries stay behind RESULT, which is where TrackerWire_GetAnsweredVerb looks
// for the verb. A PING becomes "RESULT PING ...", with the keyword in front in datagram modes.
HashPrivate* TrackerWire_BuildAnswer(uint32_t mode, HashPrivate* incoming, const char* result) {
    const TrackerVerb verb = TrackerWire_GetVerb(incoming);
    const bool echo = verb == kTrackerVerbPing || verb == kTrackerVerbNotify || verb == kTrackerVerbMessage;
    const bool join = verb == kTrackerVerbInvite || verb == kTrackerVerbMatch;
    // An answered MESSAGE drops the entries whose keys start with '$', so its content is not sent
    // back; the verb and entries such as CXID remain.
    HashPrivate* t = verb == kTrackerVerbMessage
                         ? copyEntries(incoming, false, 0, [](const char* key, size_t n) { return !(n > 0 && key[0] == '$'); })
                         : Hash_Copy(incoming);
    if (!t) return nullptr;
    const char* text = echo ? nullptr : join ? result : kTrackerUnexpectedRequest;
    bool ok = Hash_PrependString(t, "RESULT", text) == kLibErrNone;
    if (ok && (echo || join) && TrackerWire_IsDatagramMode(mode))
        ok = Hash_PrependString(t, kTrackerKeyword, nullptr) == kLibErrNone;
    return finish(t, ok);
}

// --- Formatting into a handle

MemHandle Vesker_FormatHandleV(const char* format, va_list args) {
    // First guess: the format's own length plus 1024 bytes for what the arguments add.
    size_t size = std::strlen(format) + 1024;
    MemHandle h = Mem_NewHandle(size);
    if (!h) return nullptr;
    for (;;) {
        // Formatting uses up an argument list, so every round works on a fresh copy and `args`
        // stays intact for a retry.
        va_list copy;
        va_copy(copy, args);
        Str_FormatV(*h, ptrdiff_t(size), format, copy);
        va_end(copy);
        const size_t length = std::strlen(*h);
        // One spare byte beyond the terminator proves that nothing was cut. With a size of 1034 a
        // text of 1032 is accepted; one of 1033 fills the buffer exactly and is formatted again
        // with 2068.
        if (length + 1 < size) {
            // Shrinks to the bare text, dropping the terminator: users must go by the handle's
            // size, not by strlen.
            if (Mem_SetHandleSize(h, length) != kLibErrNone) break;
            return h;
        }
        // The text may have been cut: try again with twice the room.
        if (size > size_t(PTRDIFF_MAX) / 2 || Mem_SetHandleSize(h, size * 2) != kLibErrNone) break;
        size *= 2;
    }
    // Reached when a resize failed or doubling would pass the largest ptrdiff_t; the handle still
    // belongs to this function.
    Mem_DisposeHandle(h);
    return nullptr;
}

MemHandle Vesker_FormatHandle(const char* format, ...) {
    va_list args;
    va_start(args, format);
    MemHandle h = Vesker_FormatHandleV(format, args);
    va_end(args);
    return h;
}
