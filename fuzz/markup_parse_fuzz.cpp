// Parses arbitrary bytes as an interface document, once as given (8-bit, or UTF-16 when they
// start like it) and once as native UTF-16, then walks and edits the tree. Any access outside
// the text shows up under the sanitizers; the checks stop on a tree that breaks its own order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/lib_runtime.h"
#include "lib/markup/iml_parse.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void walk(ImlNode*& tree) {
    uint32_t expected = 0;
    ImlNode* firstElementWithChildren = nullptr;
    for (ImlNode* n = tree; n; n = Iml_NextNode(tree, n)) {
        check(n->order == ++expected);
        const ImlNode* parent = Iml_ParentNode(tree, n);
        check(!parent || parent->order < n->order);
        if (n->isElement()) check(n->attributes != nullptr && !n->name.empty());
        if (!firstElementWithChildren && n->firstChild) firstElementWithChildren = n;
        if (expected > 4096) break;  // the walk is quadratic; the parser has seen it all anyway
    }
    if (firstElementWithChildren) {
        Iml_RemoveNode(&tree, firstElementWithChildren, true, false);
        check(tree && tree->order == 1);
    }
}

void parse(const void* bytes, size_t size) {
    MemHandle h = Mem_NewHandleFromBytes(bytes, size);
    if (!h) return;
    std::vector<ImlDiagnostic> diagnostics;
    ImlNode* tree = nullptr;
    const LibStatus status = Iml_Parse(h, kImlRawTags, kImlEmptyTags, &diagnostics, &tree);
    check((status == kLibErrNone) == (tree != nullptr));
    for (const ImlDiagnostic& d : diagnostics) check(d.offset >= 0 && d.line >= 1 && d.length >= 0);
    if (tree) walk(tree);
    Iml_DisposeTree(tree);
    Mem_DisposeHandle(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Lib_Init() == kLibErrNone;
    check(started);
    parse(data, size);
    std::string wide = "\xFF\xFE";
    wide.append(reinterpret_cast<const char*>(data), size);
    parse(wide.data(), wide.size());
    return 0;
}
