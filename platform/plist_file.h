#pragma once
// Property-list files (XML and binary) read through libplist, for files that come from other
// people: the size of the file, the number of containers and the size the list would expand
// to are checked before libplist sees the bytes, since its parsers recurse without a limit and
// copy a shared binary object once per reference.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One value of a dictionary. Containers and dates are not opened: they read as kOther.
struct PlistValue {
    enum class Kind { kBoolean, kInteger, kReal, kString, kData, kOther };
    Kind kind = Kind::kOther;
    bool boolean = false;
    int64_t integer = 0;  // a negative integer keeps its sign
    double real = 0;
    std::string text;           // UTF-8
    std::vector<uint8_t> data;
};

// The entries of the top-level dictionary, by key.
using PlistDictionary = std::map<std::string, PlistValue>;

// Limits on what is handed to libplist.
inline constexpr size_t kPlistMaxFileBytes = 32u << 20;
inline constexpr int32_t kPlistMaxContainers = 1000;      // arrays, sets and dictionaries
inline constexpr uint64_t kPlistMaxExpandedBytes = 64u << 20;

// A property list in either form whose top object is a dictionary; nothing, with a reason in
// `error`, when the bytes are not one or exceed the limits above.
std::optional<PlistDictionary> parsePlistDictionary(const uint8_t* bytes, size_t length,
                                                    std::string* error = nullptr);
// The same for a file; a missing, unreadable or too large file is refused likewise.
std::optional<PlistDictionary> readPlistDictionaryFile(const std::string& path,
                                                       std::string* error = nullptr);

}  // namespace platform
