/*
 * Keeps a program's settings in memory as a map and moves them to and from a property-list file.
 * Loading passes the bytes through the structure checks, lets libplist build a node tree and
 * copies that tree into PrefValue objects. Changes touch only the map and raise dirty_;
 * synchronize turns the whole map into nodes and XML and replaces the file. The state left by the
 * last load decides whether writing is allowed, so a file that could not be read or moved away is
 * not overwritten.
 */
#include "platform/preferences.h"

#include "platform/plist_file.h"

#include <plist/plist.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/user_folders.h"

namespace platform {

namespace {

// A real value read as an integer: truncated toward zero, NaN as 0, beyond the range saturated.
int32_t realToInt32(double v) {
    // NaN would pass both range tests below and reach the cast, which is undefined for it and for
    // values out of range; hence the three tests come first. 3e9 gives 2147483647.
    if (v != v) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// A file nesting deeper, or a binary file whose shared objects would expand to more values, is
// refused before the property-list reader sees it: that reader recurses without a bound and
// copies shared objects.

constexpr size_t kBinaryTrailer = 32;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

size_t skipSpace(std::string_view s, size_t i) {
    while (i < s.size() && isSpace(s[i])) ++i;
    return i;
}

int32_t saturate32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

int32_t leadingInt(std::string_view s) {
    size_t i = skipSpace(s, 0);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        v = v * 10 + (s[i] - '0');
        // Stopping here keeps v far from int64 overflow however many digits follow: 99999999999
        // stops at 9999999999, which saturates to 2147483647.
        if (v > int64_t{1} << 32) break;  // already beyond what 32 bits can take
    }
    return saturate32(negative ? -v : v);
}

// Scans the longest leading number by hand, then gives just that span, without its sign, to
// from_chars. The digit counts show whether there was a number at all and, when from_chars finds
// it out of range, on which side it fell.
double leadingDouble(std::string_view s) {
    size_t i = skipSpace(s, 0);
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const size_t start = i;
    size_t intDigits = 0, leadingZeros = 0, fracZeros = 0;
    bool significant = false;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        if (s[i] != '0') significant = true;
        if (significant) ++intDigits; else ++leadingZeros;
    }
    size_t fracDigits = 0;
    if (i < s.size() && s[i] == '.') {
        size_t j = i + 1;
        for (; j < s.size() && isDigit(s[j]); ++j) {
            // Counts the zeros between the point and the first nonzero digit when the integer part
            // is zero: "0.001" gives 2.
            if (!significant && s[j] == '0') ++fracZeros; else significant = true;
            ++fracDigits;
        }
        if (intDigits + leadingZeros + fracDigits > 0) i = j;
    }
    if (intDigits + leadingZeros + fracDigits == 0) return 0.0;
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        bool expNegative = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) expNegative = s[j++] == '-';
        if (j < s.size() && isDigit(s[j])) {
            // The cap holds the exponent to six digits, so a long run of digits cannot overflow
            // it.
            for (; j < s.size() && isDigit(s[j]); ++j)
                if (exponent < 100000) exponent = exponent * 10 + (s[j] - '0');
            if (expNegative) exponent = -exponent;
            i = j;
        }
    }
    double v = 0.0;
    auto [end, ec] = std::from_chars(s.data() + start, s.data() + i, v, std::chars_format::general);
    (void)end;
    // from_chars leaves v unchanged here, so the side follows from the place of the first nonzero
    // digit: 1e400 gives 0 + 400, infinity; 0.001e-400 gives -2 - 1 - 400, zero.
    if (ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: overflow gives infinity, underflow zero.
        const long magnitude = intDigits > 0 ? static_cast<long>(intDigits) - 1 + exponent
                                             : -static_cast<long>(fracZeros) - 1 + exponent;
        v = magnitude > 0 ? HUGE_VAL : 0.0;
    } else if (ec != std::errc()) {
        v = 0.0;
    }
    return negative ? -v : v;
}

// Only the first character after the sign and zeros decides: "007" is true, but "0.5" stops at the
// point and is false, although leadingDouble reads it as 0.5.
bool leadingBool(std::string_view s) {
    size_t i = skipSpace(s, 0);
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// ---- Conversion between the reader's nodes and PrefValue ----

struct PlistDeleter {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct MallocDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Copies a node and everything under it into a PrefValue. The recursion has no depth limit of its
// own and relies on checkPlistBytes having run before the tree was built.
std::optional<PrefValue> fromNode(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return PrefValue::boolean(v != 0);
    }
    case PLIST_UINT: {
        // Integers are signed on disk; the reader hands them over as their 64-bit pattern.
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // -1 arrives as 18446744073709551615, and the cast turns it back into -1.
        return PrefValue::integer(static_cast<int64_t>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return PrefValue::real(v);
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        std::unique_ptr<char, MallocDeleter> own(s);
        return PrefValue::string(s ? std::string(s) : std::string());
    }
    case PLIST_DATA: {
        char* d = nullptr;
        uint64_t n = 0;
        plist_get_data_val(node, &d, &n);
        std::unique_ptr<char, MallocDeleter> own(d);
        const auto* p = reinterpret_cast<const uint8_t*>(d);
        return PrefValue::data(p ? PrefValue::Data(p, p + n) : PrefValue::Data());
    }
    case PLIST_ARRAY: {
        PrefValue::Array out;
        const uint32_t n = plist_array_get_size(node);
        // Items are borrowed from the array, so they are not freed here. An item of an unsupported
        // kind is skipped and later ones move down: [1, date, 2] becomes [1, 2].
        for (uint32_t k = 0; k < n; ++k)
            if (auto v = fromNode(plist_array_get_item(node, k))) out.push_back(std::move(*v));
        return PrefValue::array(std::move(out));
    }
    case PLIST_DICT: {
        PrefValue::Dictionary out;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        std::unique_ptr<void, MallocDeleter> ownIter(it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            std::unique_ptr<char, MallocDeleter> ownKey(key);
            // A null item marks the end; unlike the key, an item still belongs to the tree.
            if (!item) break;
            if (auto v = fromNode(item)) out.emplace_back(key ? key : "", std::move(*v));
        }
        return PrefValue::dictionary(std::move(out));
    }
    default:
        return std::nullopt;  // dates, UIDs: never stored by the programs
    }
}

// Builds a new tree in which each container owns the nodes added to it, so the caller frees only
// the topmost one.
plist_t toNode(const PrefValue& v) {
    switch (v.kind()) {
    case PrefValue::Kind::Integer: return plist_new_uint(static_cast<uint64_t>(*v.asInteger()));
    case PrefValue::Kind::Real: return plist_new_real(*v.asReal());
    case PrefValue::Kind::Boolean: return plist_new_bool(*v.asBoolean() ? 1 : 0);
    case PrefValue::Kind::String: return plist_new_string(v.asString()->c_str());
    case PrefValue::Kind::Data: {
        const auto& d = *v.asData();
        return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case PrefValue::Kind::Array: {
        plist_t a = plist_new_array();
        for (const auto& item : *v.asArray()) plist_array_append_item(a, toNode(item));
        return a;
    }
    case PrefValue::Kind::Dictionary: {
        plist_t d = plist_new_dict();
        for (const auto& [key, item] : *v.asDictionary()) plist_dict_set_item(d, key.c_str(), toNode(item));
        return d;
    }
    }
    return plist_new_bool(0);
}

// ---- Files ----

// Makes the folders above `path`.
bool makeParentFolders(const std::string& path) {
    // A bare file name, or a file directly under the root, has no folder to make; "/a/b/c.plist"
    // asks for "/a/b".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    return makeFolders(path.substr(0, slash));
}

}  // namespace

// ---- PrefValue ----

int32_t PrefValue::intValue() const {
    switch (kind()) {
    case Kind::Integer: return saturate32(*asInteger());
    case Kind::Real: return realToInt32(*asReal());
    case Kind::Boolean: return *asBoolean() ? 1 : 0;
    case Kind::String: return leadingInt(*asString());
    default: return 0;
    }
}

double PrefValue::doubleValue() const {
    switch (kind()) {
    case Kind::Integer: return static_cast<double>(*asInteger());
    case Kind::Real: return *asReal();
    case Kind::Boolean: return *asBoolean() ? 1.0 : 0.0;
    case Kind::String: return leadingDouble(*asString());
    default: return 0.0;
    }
}

bool PrefValue::boolValue() const {
    switch (kind()) {
    case Kind::Integer: return *asInteger() != 0;
    // Nothing is truncated first, so 0.5 is true although intValue gives 0; NaN is true as well,
    // since it differs from 0.
    case Kind::Real: return *asReal() != 0.0;
    case Kind::Boolean: return *asBoolean();
    case Kind::String: return leadingBool(*asString());
    default: return false;
    }
}

std::optional<std::string> PrefValue::stringValue() const {
    switch (kind()) {
    case Kind::String: return *asString();
    case Kind::Integer: return std::to_string(*asInteger());
    case Kind::Boolean: return std::string(*asBoolean() ? "1" : "0");
    case Kind::Real: {
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *asReal());
        if (ec != std::errc()) return std::nullopt;
        return std::string(buf, end);
    }
    default: return std::nullopt;
    }
}

// ---- Reading and writing the form on disk ----

std::optional<std::map<std::string, PrefValue>> parsePropertyListDictionary(const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    // This has to precede plist_from_memory: checking the finished tree would be too late to bound
    // the parser's work.
    if (!checkPlistBytes(bytes.data(), bytes.size())) return std::nullopt;

    plist_t raw = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &raw);
    // Owns the tree from here on, so each return below frees it; raw remains a borrowed pointer.
    PlistPtr root(raw);
    if (!root || plist_get_node_type(raw) != PLIST_DICT) return std::nullopt;
    auto dict = fromNode(raw);
    if (!dict || !dict->asDictionary()) return std::nullopt;
    std::map<std::string, PrefValue> out;
    for (const auto& [key, value] : *dict->asDictionary()) out.insert_or_assign(key, value);
    return out;
}

// Keys are added in map order, so the order in which they were set does not show in the file. An
// empty result means libplist gave no buffer, which synchronize treats as a failure.
std::string propertyListXml(const std::map<std::string, PrefValue>& values) {
    PlistPtr root(plist_new_dict());
    for (const auto& [key, value] : values) plist_dict_set_item(root.get(), key.c_str(), toNode(value));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    std::string out = xml ? std::string(xml, length) : std::string();
    if (xml) plist_to_xml_free(xml);
    return out;
}

// ---- Preferences ----

std::string Preferences::pathForDomain(const std::string& domain) {
    // The domain becomes a single folder name, so a name that would lead to another level is
    // refused. The empty path returned makes a store that stays Fresh and cannot be written.
    if (domain.empty() || domain == "." || domain == ".." || domain.find('/') != std::string::npos)
        return std::string();
    const std::string home = userConfigHome();
    if (home.empty()) return std::string();
    return home + "/" + domain + "/preferences.plist";
}

Preferences Preferences::forDomain(const std::string& domain) { return Preferences(pathForDomain(domain)); }

Preferences::Preferences(std::string path) : path_(std::move(path)) { load(); }

// Everything but the path is reset first, so no early return leaves values from the previous load.
Preferences::LoadState Preferences::load() {
    values_.clear();
    setAside_.clear();
    dirty_ = false;
    state_ = LoadState::Fresh;
    if (path_.empty()) return state_;

    struct stat st;
    if (::stat(path_.c_str(), &st) != 0) {
        // A missing file or folder is a normal first start; after another error, such as EACCES, a
        // file may well exist, so writing is barred.
        if (errno != ENOENT && errno != ENOTDIR) state_ = LoadState::Unreadable;
        return state_;
    }
    // A folder, pipe or device under this name is neither read nor renamed.
    if (!S_ISREG(st.st_mode)) return state_ = LoadState::Unreadable;

    std::optional<std::map<std::string, PrefValue>> parsed;
    // A larger file is not read: parsed stays empty, and the file goes the way of a damaged one.
    if (static_cast<uint64_t>(st.st_size) <= kMaxFileBytes) {
        auto bytes = readWholeFile(path_, kMaxFileBytes);
        // A failed read says nothing about the contents, so the file stays where it is instead of
        // being set aside.
        if (!bytes) return state_ = LoadState::Unreadable;
        parsed = parsePropertyListDictionary(*bytes);
    }
    if (parsed) {
        values_ = std::move(*parsed);
        return state_ = LoadState::Loaded;
    }

    // Damaged: keep it aside under a name no earlier damaged copy has.
    if (auto aside = setAside(path_)) {
        setAside_ = std::move(*aside);
        return state_ = LoadState::SetAside;
    }
    // The damaged file is still in place, and this state keeps synchronize from replacing it.
    return state_ = LoadState::Unreadable;
}

bool Preferences::synchronize() {
    // Tested before dirty_, so such a store reports failure even when nothing has changed.
    if (state_ == LoadState::Unreadable || path_.empty()) return false;
    if (!dirty_) return true;
    if (!makeParentFolders(path_)) return false;
    const std::string xml = propertyListXml(values_);
    // On failure dirty_ stays set, and the next call tries again.
    if (xml.empty() || !writeFileAtomically(path_, xml.data(), xml.size())) return false;
    dirty_ = false;
    return true;
}

// The pointer refers into values_: setting the key again changes what it points to, and remove of
// that key or load makes it invalid.
const PrefValue* Preferences::get(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

// Nothing is returned only for a missing key; a value without a number form, such as a list, gives
// 0.
std::optional<int32_t> Preferences::getInt(const std::string& key) const {
    const PrefValue* v = get(key);
    return v ? std::optional<int32_t>(v->intValue()) : std::nullopt;
}

std::optional<double> Preferences::getDouble(const std::string& key) const {
    const PrefValue* v = get(key);
    return v ? std::optional<double>(v->doubleValue()) : std::nullopt;
}

std::optional<bool> Preferences::getBool(const std::string& key) const {
    const PrefValue* v = get(key);
    return v ? std::optional<bool>(v->boolValue()) : std::nullopt;
}

std::optional<std::string> Preferences::getString(const std::string& key) const {
    const PrefValue* v = get(key);
    return v ? v->stringValue() : std::nullopt;
}

std::optional<PrefValue::Data> Preferences::getData(const std::string& key) const {
    const PrefValue* v = get(key);
    if (!v || !v->asData()) return std::nullopt;
    return *v->asData();
}

std::optional<std::vector<std::string>> Preferences::getStringArray(const std::string& key) const {
    const PrefValue* v = get(key);
    if (!v || !v->asArray()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *v->asArray()) {
        // One item of another kind rejects the whole list; an empty list gives an empty vector,
        // not nothing.
        if (!item.asString()) return std::nullopt;
        out.push_back(*item.asString());
    }
    return out;
}

void Preferences::set(const std::string& key, PrefValue value) {
    const auto it = values_.find(key);
    // Equality includes the kind, so replacing integer 1 by boolean true is a change, while
    // setting the same text again causes no write.
    if (it != values_.end() && it->second == value) return;
    values_.insert_or_assign(key, std::move(value));
    dirty_ = true;
}

void Preferences::remove(const std::string& key) {
    if (values_.erase(key) != 0) dirty_ = true;
}

}  // namespace platform
