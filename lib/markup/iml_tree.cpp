/*
 * Builds and edits a forest of markup nodes linked by next and firstChild, where each node carries
 * a pre-order number. Insertion and removal relink the chains and then renumber the whole tree,
 * because the lookups for the next node and the parent steer by those numbers instead of following
 * back links. A tree relinked by hand therefore needs Iml_RenumberTree before either lookup is
 * used.
 */
#include <new>
#include <vector>

#include "lib/core/lib_encoding.h"
#include "lib/core/lib_unicode.h"
#include "lib/markup/iml_parse.h"

namespace {

ImlNode* lastOf(ImlNode* chain) {
    while (chain && chain->next) chain = chain->next;
    return chain;
}

void freeNode(ImlNode* node) {
    Hash_Dispose(node->attributes);
    delete node;
}

}  // namespace

// The length is in bytes for both encodings, so UTF-16 text has length / 2 units. A negative kind
// keeps its text as given; any other kind stores an upper-case name, so "br" becomes "BR", and
// gets an attribute table. Returns null when memory runs out, with the partly built node freed.
ImlNode* Iml_NewNode(int32_t kind, const void* text, size_t length, bool isUtf16) {
    ImlNode* node = new (std::nothrow) ImlNode;
    if (!node) return nullptr;
    node->kind = kind;
    node->isUtf16 = isUtf16;
    try {
        if (kind < 0) {
            if (isUtf16) node->text16.assign(static_cast<const char16_t*>(text), length / 2);
            else node->text.assign(static_cast<const char*>(text), length);
        } else {
            if (isUtf16) {
                const auto* units = static_cast<const char16_t*>(text);
                for (size_t i = 0; i < length / 2; ++i) {
                    const char32_t upper = Text_ToUpper(units[i]);
                    node->name += static_cast<char>(Text_UnicodeToMacRoman(upper));
                }
            } else {
                const auto* bytes = static_cast<const char*>(text);
                for (size_t i = 0; i < length; ++i) {
                    const char c = bytes[i];
                    node->name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
                }
            }
            node->attributes = Hash_New(kHashCaseInsensitive | (isUtf16 ? kHashUtf16 : 0));
            if (!node->attributes) throw std::bad_alloc();
        }
    } catch (const std::bad_alloc&) {
        freeNode(node);
        return nullptr;
    }
    return node;
}

// Frees the node, its descendants and also every sibling after it, so a caller that wants one
// subtree gone must clear next first. For A(B, C), D the chain becomes A, B, C, D and is freed as
// D, C, B, A.
void Iml_DisposeTree(ImlNode* node) {
    // Children are spliced in behind their parent, so the tree is taken apart flat; the nodes are
    // freed newest first, the cheap order for the attribute tables' registry.
    std::vector<ImlNode*> nodes;
    try {
        for (ImlNode* n = node; n; n = n->next) {
            if (ImlNode* children = n->firstChild) {
                n->firstChild = nullptr;
                lastOf(children)->next = n->next;
                n->next = children;
            }
            nodes.push_back(n);
        }
    } catch (const std::bad_alloc&) {
        // Without room for the list, free what is left of the flat chain front to back.
        for (ImlNode* n = nodes.empty() ? node : nodes.back()->next; n;) {
            if (ImlNode* children = n->firstChild) {
                n->firstChild = nullptr;
                lastOf(children)->next = n->next;
                n->next = children;
            }
            ImlNode* const next = n->next;
            freeNode(n);
            n = next;
        }
    }
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) freeNode(*it);
}

// Numbers in pre-order from 1: A(B, C), D gets A=1, B=2, C=3, D=4. An explicit stack replaces
// recursion, so deep nesting does not use up the call stack.
void Iml_RenumberTree(ImlNode* tree) {
    std::vector<ImlNode*> pending;  // next siblings still to visit, innermost last
    uint32_t order = 0;
    ImlNode* node = tree;
    while (node) {
        node->order = ++order;
        if (node->firstChild) {
            if (node->next) pending.push_back(node->next);
            node = node->firstChild;
        } else if (node->next) {
            node = node->next;
        } else if (!pending.empty()) {
            node = pending.back();
            pending.pop_back();
        } else {
            node = nullptr;
        }
    }
}

// In A=1(B=2, C=3), D=4, the node after C has target 4, and A steps straight to D. After A the
// target is 2, which lies before D, so the walk descends to B. Past the last node the result is
// null.
ImlNode* Iml_NextNode(ImlNode* tree, const ImlNode* node) {
    if (!tree || !node) return nullptr;
    const uint32_t target = node->order + 1;
    // A subtree holds a consecutive range of numbers: move along the siblings while the next one
    // starts at or before the target, otherwise descend.
    ImlNode* at = tree;
    while (at && at->order != target) {
        if (at->order > target) return nullptr;
        if (at->next && at->next->order <= target) at = at->next;
        else at = at->firstChild;
    }
    return at;
}

// Descends by number as Iml_NextNode does, remembering the node it last went down from. Null means
// either a top-level node or one that is not in the tree.
ImlNode* Iml_ParentNode(ImlNode* tree, const ImlNode* node) {
    if (!tree || !node) return nullptr;
    ImlNode* parent = nullptr;
    ImlNode* at = tree;
    while (at && at != node) {
        if (at->order > node->order) return nullptr;
        if (at->next && at->next->order <= node->order) {
            at = at->next;
        } else {
            parent = at;
            at = at->firstChild;
        }
    }
    return at ? parent : nullptr;
}

// Takes a single node or a whole sibling chain and links it in as one piece. The tree pointer
// itself must not be null, though it may point to an empty tree.
ImlNode* Iml_InsertNodes(ImlNode** tree, ImlNode* parent, ImlNode* nodes, bool atFront) {
    if (!nodes) return nodes;
    ImlNode** head = parent ? &parent->firstChild : tree;
    if (atFront || !*head) {
        lastOf(nodes)->next = *head;
        *head = nodes;
    } else {
        lastOf(*head)->next = nodes;
    }
    Iml_RenumberTree(*tree ? *tree : nodes);
    return nodes;
}

ImlNode* Iml_RemoveNode(ImlNode** tree, ImlNode* node, bool dispose, bool withSubtree) {
    if (!tree || !*tree || !node) return tree ? *tree : nullptr;
    ImlNode* const parent = Iml_ParentNode(*tree, node);
    // A null parent leads to a search of the top-level chain, which also sorts out nodes that are
    // not in the tree.
    ImlNode** link = parent ? &parent->firstChild : tree;
    while (*link && *link != node) link = &(*link)->next;
    if (!*link) return *tree;  // not in this tree
    if (withSubtree || !node->firstChild) {
        *link = node->next;
    } else {
        ImlNode* const children = node->firstChild;
        // Detaching the children first keeps a later dispose from freeing them. They take the
        // node's place: removing A from A(B, C), D leaves B, C, D.
        node->firstChild = nullptr;
        lastOf(children)->next = node->next;
        *link = children;
    }
    // Iml_DisposeTree follows next, so without this the remaining siblings would be freed too. An
    // undisposed node is left to the caller.
    node->next = nullptr;
    if (dispose) Iml_DisposeTree(node);
    Iml_RenumberTree(*tree);
    return *tree;
}
