/*
 * Walks a table by index and copies each entry into strings of its own, so that two tables compare
 * with == and a mismatch can be printed.
 */
#pragma once
// The entries of an attribute table in order, as plain values, for comparing tables.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "lib/core/lib_hash.h"

namespace testing_support {

struct HashEntryValue {
    std::string key;
    uint8_t separator;
    std::string value;
    bool operator==(const HashEntryValue&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const HashEntryValue& e) {
    // A zero separator is shown as the digit 0, since a raw NUL byte would not be visible.
    return os << e.key << " [" << (e.separator ? char(e.separator) : '0') << "] '" << e.value << "'";
}

inline std::vector<HashEntryValue> hashEntries(HashPrivate* t) {
    std::vector<HashEntryValue> out;
    const char* key = nullptr;
    const char* value = nullptr;
    size_t keyLength = 0, valueLength = 0;
    // The walk ends at the first index the lookup refuses; explicit lengths keep any NUL bytes
    // inside a key or value.
    for (size_t i = 0; Hash_GetEntryInfoAt(t, i, &key, &keyLength, &value, &valueLength); ++i)
        out.push_back({std::string(key, keyLength), Hash_GetSeparatorAt(t, i), std::string(value, valueLength)});
    return out;
}

}  // namespace testing_support
