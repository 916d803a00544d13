/*
 * Reads a property list, XML or binary, into a dictionary of its top-level entries, with libplist
 * doing the parsing. The bytes are first measured against the limits on file size, containers and,
 * for the binary form, expanded size, and texts holding a NUL are refused, so libplist is not
 * called on input that fails these checks. Only then is the tree built, its root required to be a
 * dictionary, and its entries copied out before the tree is freed. A failure gives nullopt and, if
 * the caller passed a string, a reason.
 */
#include "platform/plist_file.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <plist/plist.h>

#include "platform/file_io.h"

namespace platform {

namespace {

// The caller may pass null when it wants no reason. On success the string is left as it was.
void fail(std::string* error, const std::string& why) {
    if (error) *error = why;
}

// Anything without this exact eight-byte start is handled as XML, including input shorter than
// eight bytes.
bool isBinary(const uint8_t* bytes, size_t length) {
    return length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
}

// --- XML: a count of container tags ---------------------------------------------------------

// Every "<array" and "<dict" tag, wherever it stands (comments included), counts: the parser
// can nest no deeper than the number of containers it is given.
int64_t countXmlContainers(const uint8_t* bytes, size_t length) {
    int64_t count = 0;
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != '<') continue;
        for (const char* tag : {"array", "dict"}) {
            const size_t n = std::strlen(tag);
            // The length test comes first so that memcmp stays inside the buffer. Closing tags do
            // not match, because a slash follows their '<'.
            if (i + 1 + n > length || std::memcmp(bytes + i + 1, tag, n) != 0) continue;
            const size_t after = i + 1 + n;
            const uint8_t c = after < length ? bytes[after] : '>';
            // The name must end here, so "<dict>" and "<array/>" count but "<dictionary>" does
            // not. A tag cut off by the end of the input counts too, as if '>' followed.
            if (c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n') ++count;
        }
    }
    return count;
}

// A NUL in a key or a string trips an assertion inside libplist: refused before it gets there,
// whether the byte itself or a character reference to it (or to no character at all, which
// might wrap to it).
bool xmlHasNul(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == 0) return true;
        if (bytes[i] != '&' || i + 1 >= length || bytes[i + 1] != '#') continue;
        size_t j = i + 2;
        const bool hex = j < length && (bytes[j] == 'x' || bytes[j] == 'X');
        if (hex) ++j;
        uint64_t value = 0;
        size_t digits = 0;
        for (; j < length; ++j, ++digits) {
            const uint8_t c = bytes[j];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else break;
            value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
            // Testing after each digit also keeps value from overflowing, however long the
            // reference: it is at most 0x10FFFF before the next multiplication.
            if (value > 0x10FFFF) return true;
        }
        // "&#0;" and "&#x00;" are refused here; "&#;" has no digits and is passed over.
        if (digits > 0 && value == 0) return true;
    }
    return false;
}

// --- Binary: the object table walked without parsing ---------------------------------------

class BinaryCheck {
public:
    // Keeps only a pointer to the bytes, which must outlive the check. The members hold zeros
    // until run has read the trailer, and the other methods depend on the bounds run establishes
    // first.
    BinaryCheck(const uint8_t* bytes, size_t length) : b_(bytes), n_(length) {}

    bool run(std::string* error) {
        // Eight bytes of header and 32 of trailer are the least there can be; the trailer is then
        // read from the end of the file.
        if (n_ < 8 + 32) return bad(error, "the binary property list is cut off");
        const uint8_t* t = b_ + n_ - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        objects_ = be(t + 8, 8);
        top_ = be(t + 16, 8);
        tableAt_ = be(t + 24, 8);
        // The order matters: tableAt_ is held to n_ - 32 before the subtraction, which could
        // otherwise wrap, and dividing the room avoids overflow in objects_ * offsetSize_. With
        // 100 bytes, a table at 60 and one-byte offsets, 100 - 32 - 60 leaves room for 8 objects.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || objects_ == 0 ||
            top_ >= objects_ || tableAt_ < 8 || tableAt_ > n_ - 32 ||
            objects_ > (n_ - 32 - tableAt_) / offsetSize_)
            return bad(error, "the binary property list has a broken trailer");
        int64_t containers = 0;
        // Goes through the whole offset table, so objects the root never reaches are checked as
        // well. offsetOf must succeed before the marker at that offset is read.
        for (uint64_t i = 0; i < objects_; ++i) {
            uint64_t at;
            if (!offsetOf(i, at)) return bad(error, "a binary property list object lies outside the file");
            if (isContainer(b_[at]) && ++containers > kPlistMaxContainers)
                return bad(error, "the property list holds too many arrays and dictionaries");
            if (!textWithoutNul(at)) return bad(error, "a text of the property list is broken or holds a NUL");
        }
        // The file can be small and still expand hugely, because objects may be shared; this
        // second pass follows references from the root and adds up what they come to.
        uint64_t total = 0;
        if (!expandedSize(top_, 0, total)) return bad(error, "the binary property list is malformed or loops");
        if (total > kPlistMaxExpandedBytes) return bad(error, "the property list expands beyond the size allowed");
        return true;
    }

private:
    // The high four bits of a marker give the kind of object: array, set or dictionary here.
    static bool isContainer(uint8_t marker) {
        const int kind = marker >> 4;
        return kind == 0xA || kind == 0xC || kind == 0xD;
    }

    // Big-endian, so bytes 01 02 give 258. The caller must have checked that size bytes are
    // readable, and size must not exceed 8 or the top bytes are shifted out.
    static uint64_t be(const uint8_t* p, int size) {
        uint64_t v = 0;
        for (int i = 0; i < size; ++i) v = (v << 8) | p[i];
        return v;
    }

    static bool bad(std::string* error, const char* why) {
        fail(error, why);
        return false;
    }

    // The index must be below objects_. An accepted offset lies after the header and before the
    // offset table, so its marker byte can be read.
    bool offsetOf(uint64_t index, uint64_t& at) const {
        at = be(b_ + tableAt_ + index * offsetSize_, offsetSize_);
        return at >= 8 && at < tableAt_;
    }

    // False for an ASCII or UTF-16 text that runs past the objects or holds a NUL.
    bool textWithoutNul(uint64_t at) const {
        const int kind = b_[at] >> 4;
        if (kind != 0x5 && kind != 0x6) return true;
        uint64_t count, start;
        if (!countOf(at, count, start)) return false;
        const uint64_t unit = kind == 0x6 ? 2 : 1;
        // countOf leaves start no greater than tableAt_, so the subtraction cannot wrap; dividing
        // by unit avoids overflowing count * unit.
        if (count > (tableAt_ - start) / unit) return false;
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* p = b_ + start + i * unit;
            // A UTF-16 unit is a NUL only when both bytes are zero, so 00 41 passes.
            if (p[0] == 0 && (unit == 1 || p[1] == 0)) return false;
        }
        return true;
    }

    // The element count of the object at `at` and where its contents start.
    bool countOf(uint64_t at, uint64_t& count, uint64_t& start) const {
        count = b_[at] & 0x0F;
        start = at + 1;
        // Counts up to 14 fit in the marker. 15 means an integer object follows with the real
        // count: for 5F 10 14, size is 1, count becomes 20 and start is at + 3.
        if (count != 0x0F) return true;
        if (start >= tableAt_ || (b_[start] >> 4) != 0x1) return false;
        const int size = 1 << (b_[start] & 0x0F);
        if (size > 8 || start + 1 + size > tableAt_) return false;
        count = be(b_ + start + 1, size);
        start += 1 + size;
        return true;
    }

    // Saturates one above the limit, also when the sum wraps, so an oversized total stays
    // oversized through later additions and a plain comparison finds it.
    static uint64_t add(uint64_t a, uint64_t b) {
        return a + b < a || a + b > kPlistMaxExpandedBytes ? kPlistMaxExpandedBytes + 1 : a + b;
    }

    // The bytes the object would take once parsed: a node, plus its payload or its children.
    // Containers are remembered, so a shared one is measured once but counted at every use.
    bool expandedSize(uint64_t index, int depth, uint64_t& size) {
        uint64_t at;
        if (index >= objects_ || !offsetOf(index, at)) return false;
        const uint8_t marker = b_[at];
        constexpr uint64_t kNode = 32;
        if (!isContainer(marker)) {
            uint64_t count, start;
            switch (marker >> 4) {
            case 0x4: case 0x5:
                if (!countOf(at, count, start)) return false;
                size = add(kNode, count);
                return true;
            case 0x6:  // UTF-16, up to three UTF-8 bytes a unit
                if (!countOf(at, count, start)) return false;
                // A count already above the limit is passed on unmultiplied, as tripling it might
                // wrap to a small number; add saturates it anyway.
                size = add(kNode, count > kPlistMaxExpandedBytes ? count : count * 3);
                return true;
            default:
                size = kNode + 16;
                return true;
            }
        }
        if (auto known = sizes_.find(index); known != sizes_.end()) {
            // The container was met again beneath itself, as when array 0 lists object 0.
            // Following it would never end.
            if (known->second == kInProgress) return false;  // a loop
            size = known->second;
            return true;
        }
        if (depth > kPlistMaxContainers) return false;
        // Must be set before the children are visited, or a loop would not be noticed.
        sizes_[index] = kInProgress;
        uint64_t count, start;
        if (!countOf(at, count, start)) return false;
        // A dictionary stores a key reference and a value reference for each entry, so 3 entries
        // mean 6 references.
        const uint64_t refs = (marker >> 4) == 0xD ? count * 2 : count;
        // The test on count itself catches values so large that doubling them wrapped.
        if (count > tableAt_ || refs > (tableAt_ - start) / refSize_) return false;
        uint64_t total = kNode;
        // Stops once the limit is passed. Children left unvisited do not matter, since the
        // saturated total reaches the root and the file is refused.
        for (uint64_t r = 0; r < refs && total <= kPlistMaxExpandedBytes; ++r) {
            uint64_t child;
            if (!expandedSize(be(b_ + start + r * refSize_, refSize_), depth + 1, child)) return false;
            total = add(total, child);
        }
        // Replaces the mark with the finished total for later uses. An array of one integer
        // measures 32 + 48 = 80, and ten references to it add 800.
        sizes_[index] = total;
        size = total;
        return true;
    }

    // Marks a container in sizes_ whose children are still being added up; finished totals are
    // capped at kPlistMaxExpandedBytes + 1.
    static constexpr uint64_t kInProgress = ~uint64_t{0};
    const uint8_t* b_;
    size_t n_;
    int offsetSize_ = 0, refSize_ = 0;
    uint64_t objects_ = 0, top_ = 0, tableAt_ = 0;
    std::unordered_map<uint64_t, uint64_t> sizes_;
};

// --- Conversion -----------------------------------------------------------------------------

struct PlistFree {
    // Frees the whole tree from its root, so no node or text pointer taken from it may be used
    // afterwards.
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

// Copies one node into a value that no longer depends on the tree.
PlistValue valueOf(plist_t node) {
    PlistValue v;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        v.kind = PlistValue::Kind::kBoolean;
        v.boolean = b != 0;
        break;
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        v.kind = PlistValue::Kind::kInteger;
        v.integer = static_cast<int64_t>(u);  // negative integers are stored two's complement
        break;
    }
    case PLIST_REAL:
        v.kind = PlistValue::Kind::kReal;
        plist_get_real_val(node, &v.real);
        break;
    case PLIST_STRING: {
        uint64_t n = 0;
        // The pointer belongs to the node, so the text is copied, by length, and not freed here.
        const char* p = plist_get_string_ptr(node, &n);
        v.kind = PlistValue::Kind::kString;
        if (p) v.text.assign(p, static_cast<size_t>(n));
        break;
    }
    case PLIST_DATA: {
        uint64_t n = 0;
        const char* p = plist_get_data_ptr(node, &n);
        v.kind = PlistValue::Kind::kData;
        if (p && n > 0) v.data.assign(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + n);
        break;
    }
    // Other types, nested arrays and dictionaries among them, leave the value as constructed; its
    // key still appears in the result.
    default:
        break;
    }
    return v;
}

}  // namespace

std::optional<PlistDictionary> parsePlistDictionary(const uint8_t* bytes, size_t length,
                                                    std::string* error) {
    if (!bytes || length == 0) {
        fail(error, "the file is empty");
        return std::nullopt;
    }
    // The casts to uint32_t further down lose nothing only while kPlistMaxFileBytes fits in 32
    // bits.
    if (length > kPlistMaxFileBytes) {
        fail(error, "the property list is larger than allowed");
        return std::nullopt;
    }
    const bool binary = isBinary(bytes, length);
    if (binary) {
        if (!BinaryCheck(bytes, length).run(error)) return std::nullopt;
    } else if (countXmlContainers(bytes, length) > kPlistMaxContainers) {
        fail(error, "the property list holds too many arrays and dictionaries");
        return std::nullopt;
    } else if (xmlHasNul(bytes, length)) {
        fail(error, "a text of the property list holds a NUL");
        return std::nullopt;
    }

    plist_t raw = nullptr;
    const char* chars = reinterpret_cast<const char*>(bytes);
    if (binary) plist_from_bin(chars, static_cast<uint32_t>(length), &raw);
    else plist_from_xml(chars, static_cast<uint32_t>(length), &raw);
    // Owns the tree from here on, so the early returns below free it too.
    const std::unique_ptr<void, PlistFree> root(raw);
    if (!raw) {
        fail(error, binary ? "the file is not a readable binary property list"
                           : "the file is not a readable XML property list");
        return std::nullopt;
    }
    // Must precede the iteration, which works on dictionaries only.
    if (plist_get_node_type(raw) != PLIST_DICT) {
        fail(error, "the property list is not a dictionary");
        return std::nullopt;
    }

    PlistDictionary out;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(raw, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        // The key is a fresh allocation to be freed on each round, while the value still belongs
        // to the tree. A null value marks the end.
        plist_dict_next_item(raw, iter, &key, &value);
        if (!value) {
            std::free(key);
            break;
        }
        // When a key is repeated, the last value wins.
        if (key) out.insert_or_assign(std::string(key), valueOf(value));
        std::free(key);
    }
    std::free(iter);
    return out;
}

std::optional<PlistDictionary> readPlistDictionaryFile(const std::string& path, std::string* error) {
    // The size limit is applied while reading, and an empty optional gives no cause, so one
    // message covers the possible ones.
    const auto bytes = readWholeFile(path, kPlistMaxFileBytes);
    if (!bytes) {
        fail(error, "the file is missing, unreadable or larger than allowed");
        return std::nullopt;
    }
    return parsePlistDictionary(bytes->data(), bytes->size(), error);
}

}  // namespace platform
