// Takes arbitrary bytes as the text form of an attribute table, in every syntax the first byte
// picks, and checks the round trip: what the writer makes of the parsed table parses to the same
// entries, and writing that again gives the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/lib_hash.h"
#include "lib/core/lib_memory.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/hash_entries.h"

namespace {

using fuzz_support::check;
using Entry = testing_support::HashEntryValue;
using testing_support::hashEntries;

// A written entry with an empty value and the separator '=' reads back as a bare name.
std::vector<Entry> asWritten(std::vector<Entry> list) {
    for (Entry& e : list)
        if (e.separator == '=' && e.value.empty()) e.separator = 0;
    return list;
}

std::string textOf(HashPrivate* t) {
    MemHandle h = Hash_ToText(t);
    check(h != nullptr);
    std::string s(*h, Mem_GetHandleSize(h));
    Mem_DisposeHandle(h);
    return s;
}

HashPrivate* parse(HashFlags flags, const std::string& text) {
    MemHandle h = Mem_NewHandleFromBytes(text.data(), text.size());
    check(h != nullptr);
    HashPrivate* t = Hash_ParseHandle(flags, h);
    Mem_DisposeHandle(h);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const HashFlags kFlags[] = {0, kHashExtended, kHashByteKeys, kHashExtended | kHashByteKeys};
    const HashFlags flags = kFlags[data[0] % 4];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    HashPrivate* first = parse(flags, text);
    if (!first) return 0;  // too many entries
    const std::string written = textOf(first);
    HashPrivate* second = parse(flags, written);
    check(second != nullptr);
    // Every key the parser makes is a name the writer writes: every entry comes back as it was.
    check(hashEntries(second) == asWritten(hashEntries(first)));
    check(textOf(second) == written);
    Hash_Dispose(first);
    Hash_Dispose(second);
    return 0;
}
