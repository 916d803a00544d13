#pragma once
// The markup parser and the document tree: a tolerant, HTML-like syntax in 8-bit Mac OS Roman or
// native UTF-16, turned into a tree of nodes; entity replacement in text; repair of badly nested
// tags with diagnostics; and the tree operations the renderer walks, edits and frees trees with.
//
// Trees of any depth are walked, renumbered and freed without recursion.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/core/lib_errors.h"
#include "lib/core/lib_hash.h"
#include "lib/core/lib_memory.h"

// Node kinds.
enum : int32_t {
    kImlNodeComment = -3,  // "<!--" up to, not including, the closing ">"
    kImlNodeRaw = -2,      // content of a raw-content element, unchanged
    kImlNodeText = -1,     // text between tags, named entities replaced
    kImlNodeEmpty = 1,     // a start tag ending with "/" or named in the empty-tag list
    kImlNodeElement = 2,   // a start tag collecting the following nodes until its end tag
    // 3 to 126: a special element, the code of the character after its "<" (# $ ( * + = ? @ [ { ~)
};

struct ImlNode {
    ImlNode* next = nullptr;        // next sibling
    ImlNode* firstChild = nullptr;
    int32_t kind = 0;
    std::string name;               // element kinds: upper-cased name (Mac OS Roman); else empty
    HashPrivate* attributes = nullptr;  // element kinds: case-insensitive table (UTF-16 keys and values in UTF-16 documents)
    std::string text;               // text kinds of 8-bit documents
    std::u16string text16;          // text kinds of UTF-16 documents
    uint32_t order = 0;             // position in document order, from 1
    int32_t sourceOffset = 0;       // byte offset of the first character in the parsed text
    bool isUtf16 = false;

    bool isElement() const { return kind == kImlNodeEmpty || kind == kImlNodeElement || kind > 126; }
    bool isText() const { return kind < 0; }
};

// One problem the parser repaired.
struct ImlDiagnostic {
    int32_t code = 0;
    int32_t flags[2] = {1, 1};
    int32_t offset = -1;      // bytes into the parsed text
    int32_t length = 0;       // bytes
    int32_t line = -1;        // from 1; -1 without a text position
    int32_t lineStart = -1;   // byte offset of that line
    int32_t lineLength = -1;  // bytes, without its end
    std::string message;      // at most 255 characters
};

constexpr const char* kImlRawTags = "SCRIPT";
constexpr const char* kImlEmptyTags = "LI BR P";

// Parses a document. The tag lists are space-separated names matched regardless of case (null or
// empty: none). 8-bit text has its 0 bytes replaced by spaces in the handle; UTF-16 text is parsed
// from a private copy. 0, -7004, or -7009 for a byte-order mark other than native UTF-16.
LibStatus Iml_Parse(MemHandle text, const char* rawTags, const char* emptyTags,
                    std::vector<ImlDiagnostic>* diagnostics, ImlNode** tree);

// Replaces named entities in place ("&amp;" gives "&"); numeric references and names the entity
// table lacks stay as written; in URL mode nothing is replaced.
void Iml_DecodeEntities(std::string& text, bool urlMode);
void Iml_DecodeEntities(std::u16string& text, bool urlMode);

// --- Tree operations; every change renumbers the whole tree
// A node for an element name (element kinds: upper-cased, empty attribute table) or a text (text
// kinds), given as bytes of the document's width; null when out of memory.
ImlNode* Iml_NewNode(int32_t kind, const void* text, size_t length, bool isUtf16);
// Puts a sibling chain in as the first or last children of parent (no parent: top level). With no
// tree the chain becomes the tree. Returns the chain.
ImlNode* Iml_InsertNodes(ImlNode** tree, ImlNode* parent, ImlNode* nodes, bool atFront);
// Takes a node out, with its children or leaving them in its place; frees it when asked.
ImlNode* Iml_RemoveNode(ImlNode** tree, ImlNode* node, bool dispose, bool withSubtree);
ImlNode* Iml_NextNode(ImlNode* tree, const ImlNode* node);    // pre-order successor, or null
ImlNode* Iml_ParentNode(ImlNode* tree, const ImlNode* node);  // the enclosing element, or null at the top
void Iml_RenumberTree(ImlNode* tree);
void Iml_DisposeTree(ImlNode* node);                          // a sibling chain and all below it
