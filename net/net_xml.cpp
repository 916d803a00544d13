// The XML reader: a character-at-a-time state machine building a tree of nodes.
//
// While reading, the children of open elements (and of the document) are kept newest first, so
// that adding a node never walks a sibling list; each list is put into document order once, when
// its element closes (the document's in Xml_Finish).
#include "net/net_xml.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "lib/core/lib_memory.h"
#include "net/net_ascii_case.h"

namespace {

// Turns a text into a tree by feeding it to step one character at a time; the parser record
// carries everything between characters: the state, a growing text buffer, the pending tag, the
// chain of open elements and the document. step collects characters, takeInto and addTextNode move
// them into a node, and Xml_AddNode places it. Xml_Parse clears the record and must run before
// Xml_Finish, which gives the tree to the caller and frees the rest. Lack of memory travels as
// false or an error code, bad syntax as a state that ends the loop. The searches then walk the
// tree by name, ignoring letter case and prefixes.
enum State : int32_t {
    kBeforeFirstTag = 0,
    kText = 1,
    kEntity = 2,
    kAfterOpen = 3,
    kAfterOpenSpace = 4,
    kInstruction = 5,
    kAfterSlash = 6,
    kAfterSlashSpace = 7,
    kName = 8,
    kAfterName = 9,
    kAttributes = 10,
    kQuoted = 11,
    kExpectClose = 12,
};

// A leaf is complete when added, a start opens an element, and an end is used only for its name
// and then freed.
enum AddHow { kAddLeaf = 0, kAddStart = 1, kAddEnd = 2 };

constexpr int32_t kFirstCapacity = 1024;
// Counts the "&" and the ";". With the terminator, step writes up to index 255, so the entity
// array needs 256 bytes.
constexpr size_t kEntityMax = 255;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The first character of a name, after "<" or "</"; false when memory runs out.
bool startName(XmlParser* p, char c) {
    // Bad syntax still returns true, because false is kept for lack of memory. Any other first
    // character is refused, so "<!" and "<_a>" both end the parse here.
    if (!isLetter(c) && !isDigit(c)) {
        p->state = kXmlSyntaxError;
        return true;
    }
    if (Xml_AppendChar(p, c) != kLibErrNone) return false;
    p->state = kName;
    return true;
}

// Frees only the strings; the node itself and its children remain the caller's to free.
void freeStrings(XmlNode* n) {
    Mem_DisposePtr(n->name);
    Mem_DisposePtr(n->attributes);
    Mem_DisposePtr(n->text);
}

// Relinks in place in one pass: 3, 2, 1 becomes 1, 2, 3. The old head ends up last, so callers
// must store the returned pointer.
XmlNode* reversed(XmlNode* list) {
    XmlNode* out = nullptr;
    while (list) {
        XmlNode* const next = list->next;
        list->next = out;
        out = list;
        list = next;
    }
    return out;
}

// The innermost open element, or the document when none is open.
XmlNode* currentParent(XmlParser* p) { return p->openChain ? p->openChain : p->document; }

// A name counts without its namespace prefix.
std::string_view localName(const char* name) {
    // Cuts at the first colon: "x:item" counts as "item", and "a:b:c" as "b:c".
    const std::string_view n(name);
    const size_t colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Only the node's name loses its prefix. A wanted name is compared whole, so "item" finds <x:item>
// but "x:item" does not. Text nodes have no name and never match.
bool nameMatches(const XmlNode* n, std::string_view wanted) {
    return n->name && netEqualIgnoringCase(localName(n->name), wanted);
}

char decodeEntity(const char* entity) {
    const std::string_view e(entity);
    if (e == "&LT;") return '<';
    if (e == "&GT;") return '>';
    if (e == "&AMP;") return '&';
    if (e == "&QUOT;") return '"';
    if (e == "&COPY;") return char(0xA9);
    return '*';
}

void syntaxError(XmlParser* p) { p->state = kXmlSyntaxError; }

// The buffer's text into *out; false only when memory runs out.
bool takeInto(XmlParser* p, char** out) {
    Mem_DisposePtr(*out);
    *out = nullptr;
    // An empty buffer is a success that leaves *out null. This has to be settled first, since
    // Xml_TakeText returns null both for no text and for no memory.
    if (p->length == 0) return true;
    *out = Xml_TakeText(p);
    return *out != nullptr;
}

// The collected text as a text node; false when memory runs out.
bool addTextNode(XmlParser* p, bool evenWhenEmpty) {
    // Between tags an empty run makes no node, but white space counts as text and does. Before the
    // first tag the node is made even when empty, because it becomes the document that holds the
    // rest.
    if (p->length == 0 && !evenWhenEmpty) return true;
    XmlNode* const n = static_cast<XmlNode*>(Mem_NewPtrClear(sizeof(XmlNode)));
    if (!n) return false;
    if (!takeInto(p, &n->text)) {
        Mem_DisposePtr(n);
        return false;
    }
    Xml_AddNode(p, n, kAddLeaf);
    return true;
}

bool newPending(XmlParser* p) {
    if (p->pending) {
        freeStrings(p->pending);
        Mem_DisposePtr(p->pending);
    }
    p->pending = static_cast<XmlNode*>(Mem_NewPtrClear(sizeof(XmlNode)));
    // Both flags belong to a single tag. If endTag stayed set, the tag after "</a>" would be taken
    // for another end tag.
    p->endTag = 0;
    p->spaceFlag = 0;
    return p->pending != nullptr;
}

void addPending(XmlParser* p, int how) {
    XmlNode* const n = p->pending;
    // Let go of the node before handing it over: Xml_AddNode frees end tags, and resetParser would
    // otherwise free the same node again.
    p->pending = nullptr;
    Xml_AddNode(p, n, how);
}

void freeOpenChain(XmlParser* p) {
    // Open elements are linked through `next`; their children are their own.
    Xml_Free(p->openChain);
    p->openChain = nullptr;
}

// Open elements hang in the tree only once they are closed, so the document and the open chain
// share no nodes and each needs its own freeing. The zero fill also returns the state to
// kBeforeFirstTag.
void resetParser(XmlParser* p) {
    Xml_Free(p->document);
    freeOpenChain(p);
    if (p->pending) {
        freeStrings(p->pending);
        Mem_DisposePtr(p->pending);
    }
    Mem_DisposePtr(p->text);
    std::memset(p, 0, sizeof *p);
}

// One character; false when memory runs out.
bool step(XmlParser* p, char c) {
    switch (p->state) {
        case kBeforeFirstTag:
        case kText:
            if (c == '&') {
                p->entity[0] = '&';
                p->entity[1] = 0;
                p->state = kEntity;
            } else if (c == '<') {
                // The text so far must become a node before the tag begins, because the tag's name
                // is collected in the same buffer.
                if (!addTextNode(p, p->state == kBeforeFirstTag)) return false;
                if (!newPending(p)) return false;
                p->state = kAfterOpen;
            } else if (Xml_AppendChar(p, c) != kLibErrNone) {
                return false;
            }
            return true;
        case kEntity: {
            const size_t n = std::strlen(p->entity);
            if (n >= kEntityMax) {
                syntaxError(p);
                return true;
            }
            p->entity[n] = upper(c);
            p->entity[n + 1] = 0;
            if (c == ';') {
                // The decoded character joins the text around it, so "a&lt;b" stays one text,
                // "a<b", and the "<" opens no tag.
                if (Xml_AppendChar(p, decodeEntity(p->entity)) != kLibErrNone) return false;
                p->entity[0] = 0;
                p->state = kText;
            }
            return true;
        }
        case kAfterOpen:
        case kAfterOpenSpace:
            if (isSpace(c)) {
                p->state = kAfterOpenSpace;
            } else if (c == '?') {
                // An instruction is kept whole as the text of a nameless node, so the "<?" already
                // passed over is put back.
                if (Xml_AppendChar(p, '<') != kLibErrNone || Xml_AppendChar(p, '?') != kLibErrNone) return false;
                p->state = kInstruction;
            } else if (c == '/') {
                p->endTag = 1;
                p->state = kAfterSlash;
            } else {
                return startName(p, c);
            }
            return true;
        case kInstruction:
            if (Xml_AppendChar(p, c) != kLibErrNone) return false;
            // The first "?" ends the instruction. Its ">" is added here because kExpectClose
            // consumes the real one without storing it; any other character there except white
            // space is a syntax error.
            if (c == '?') {
                if (Xml_AppendChar(p, '>') != kLibErrNone || !takeInto(p, &p->pending->text)) return false;
                p->state = kExpectClose;
            }
            return true;
        case kAfterSlash:
        case kAfterSlashSpace:
            if (isSpace(c)) {
                p->state = kAfterSlashSpace;
            } else {
                return startName(p, c);
            }
            return true;
        case kName:
            // Digits, colons and hyphens may follow the first character; an underscore or a dot
            // ends the parse as a syntax error.
            if (isLetter(c) || isDigit(c) || c == ':' || c == '-') {
                if (Xml_AppendChar(p, c) != kLibErrNone) return false;
            } else if (isSpace(c)) {
                if (!takeInto(p, &p->pending->name)) return false;
                p->state = kAfterName;
            } else if (c == '/') {
                if (!takeInto(p, &p->pending->name)) return false;
                if (p->endTag) syntaxError(p);
                else p->state = kExpectClose;
            } else if (c == '>') {
                if (!takeInto(p, &p->pending->name)) return false;
                // The state is set before the node is added: a wrong end tag makes Xml_AddNode set
                // the error state, which this line would otherwise overwrite.
                p->state = kText;
                addPending(p, p->endTag ? kAddEnd : kAddStart);
            } else {
                syntaxError(p);
            }
            return true;
        case kAfterName:
            if (c == '/') {
                // "</a />" closes nothing and opens nothing: refused like "</a/>".
                if (p->endTag) syntaxError(p);
                else p->state = kExpectClose;
            } else if (c == '>') {
                p->state = kText;
                addPending(p, p->endTag ? kAddEnd : kAddStart);
            } else if (!isSpace(c)) {
                if (Xml_AppendChar(p, c) != kLibErrNone) return false;
                p->spaceFlag = 0;
                if (c == '"' || c == '\'') {
                    p->quote = c;
                    p->state = kQuoted;
                } else {
                    p->state = kAttributes;
                }
            }
            return true;
        case kAttributes:
            // A slash outside quotes ends the tag, so href="x/y" is accepted but href=x/y fails at
            // the y.
            if (c == '/') {
                if (p->endTag) {
                    syntaxError(p);
                    return true;
                }
                if (!takeInto(p, &p->pending->attributes)) return false;
                p->state = kExpectClose;
            } else if (c == '>') {
                if (!takeInto(p, &p->pending->attributes)) return false;
                p->state = kText;
                addPending(p, p->endTag ? kAddEnd : kAddStart);
            } else if (isSpace(c)) {
                // A run of white space becomes one space, whatever it was made of. One before the
                // end of the tag is kept too: <a b="1" /> stores b="1" with a trailing space.
                if (!p->spaceFlag && Xml_AppendChar(p, ' ') != kLibErrNone) return false;
                p->spaceFlag = 1;
            } else {
                if (Xml_AppendChar(p, c) != kLibErrNone) return false;
                p->spaceFlag = 0;
                if (c == '"' || c == '\'') {
                    p->quote = c;
                    p->state = kQuoted;
                }
            }
            return true;
        case kQuoted:
            // Quoted text is copied as it is: ">" and "/" do not end the tag, spaces are not
            // merged and entities are not decoded. Only the quote character that opened the value
            // closes it.
            if (Xml_AppendChar(p, c) != kLibErrNone) return false;
            if (c == p->quote) {
                p->quote = 0;
                p->state = kAttributes;
            }
            return true;
        case kExpectClose:
            if (c == '>') {
                p->state = kText;
                // Reached by empty elements and by instructions; neither can have children, so
                // they never enter the open chain.
                addPending(p, kAddLeaf);
            } else if (!isSpace(c)) {
                syntaxError(p);
            }
            return true;
        default: return true;
    }
}

}  // namespace

LibStatus Xml_AppendChar(XmlParser* p, char c) {
    if (p->length >= p->capacity) {
        // Stops before doubling could overflow the 32-bit capacity. Growth goes 1024, 2048, 4096
        // and so on; a failure leaves the old buffer and its text untouched.
        if (p->capacity > INT32_MAX / 2 - 1) return kLibErrNoMemory;
        const int32_t grown = p->capacity == 0 ? kFirstCapacity : p->capacity * 2;
        // Capacity leaves out the terminator, hence the extra byte. Because the text is terminated
        // after every character, Xml_TakeText can copy length + 1 bytes.
        char* const bigger = static_cast<char*>(Mem_NewPtr(size_t(grown) + 1));
        if (!bigger) return kLibErrNoMemory;
        if (p->text) std::memcpy(bigger, p->text, size_t(p->length));
        Mem_DisposePtr(p->text);
        p->text = bigger;
        p->capacity = grown;
    }
    p->text[p->length++] = c;
    p->text[p->length] = 0;
    return kLibErrNone;
}

char* Xml_TakeText(XmlParser* p) {
    if (p->length == 0) return nullptr;
    char* const s = static_cast<char*>(Mem_NewPtr(size_t(p->length) + 1));
    if (!s) return nullptr;
    std::memcpy(s, p->text, size_t(p->length) + 1);
    // Only the length is reset; the buffer stays with the parser for the next name or text. The
    // copy belongs to the caller.
    p->length = 0;
    p->text[0] = 0;
    return s;
}

void Xml_AddNode(XmlParser* p, XmlNode* node, int how) {
    // The first node becomes the document whatever `how` says. In Xml_Parse this is the text
    // before the first tag, possibly empty, so even a single root element is a child of the
    // document.
    if (!p->document) {
        node->next = nullptr;
        p->document = node;
        return;
    }
    if (how == kAddStart) {
        // An open element uses `next` for the element around it, not for a sibling. It joins its
        // parent's children only when its end tag arrives.
        node->next = p->openChain;
        p->openChain = node;
        return;
    }
    if (how == kAddEnd) {
        XmlNode* const open = p->openChain;
        // Only the innermost open element may be closed, and by its full name: "</A>" closes <a>,
        // but "</x:a>" does not. The result is worked out before the end tag's node and name are
        // freed.
        const bool matches = open && node->name && open->name &&
                             netEqualIgnoringCase(open->name, node->name);
        freeStrings(node);
        Mem_DisposePtr(node);
        if (!matches) {
            syntaxError(p);
            return;
        }
        // Taking the element off the chain first makes currentParent below return the one around
        // it. After "<a><b></b>", b lands among the children of a, which is still open.
        p->openChain = open->next;
        open->firstChild = reversed(open->firstChild);
        node = open;
    }
    XmlNode* const parent = currentParent(p);
    node->next = parent->firstChild;
    parent->firstChild = node;
}

LibStatus Xml_Parse(XmlParser* parser, const char* text) {
    // Overwrites the record without freeing, so a parser that still holds a tree must go through
    // Xml_Finish first.
    std::memset(parser, 0, sizeof *parser);
    if (!text) return kLibErrNone;
    for (const char* c = text; *c && parser->state != kXmlSyntaxError; ++c) {
        if (!step(parser, *c)) {
            resetParser(parser);
            return kLibErrNoMemory;
        }
    }
    // A syntax error also ends here with success; the caller learns of it when Xml_Finish returns
    // null.
    return kLibErrNone;
}

XmlNode* Xml_Finish(XmlParser* p) {
    XmlNode* result = nullptr;
    bool ok = true;
    switch (p->state) {
        case kBeforeFirstTag: ok = addTextNode(p, true); break;
        case kText:
        case kEntity: ok = addTextNode(p, false); break;  // an unfinished entity is dropped
        case kQuoted: break;                              // so is the tag it belongs to
        default: ok = false; break;                       // inside a tag, or a syntax error
    }
    // Happens when the text stops in an entity with nothing before it, such as "&am". The caller
    // then gets an empty node, since null would mean failure.
    if (ok && !p->document) {
        XmlNode* const empty = static_cast<XmlNode*>(Mem_NewPtrClear(sizeof(XmlNode)));
        if (empty) Xml_AddNode(p, empty, kAddLeaf);
    }
    if (ok && p->document) {
        // The document never gets an end tag, so its children are still newest first until this
        // line.
        p->document->firstChild = reversed(p->document->firstChild);
        result = p->document;
        // Must be cleared, or resetParser would free the tree being returned. The caller now owns
        // it and frees it with Xml_Free. Elements still open were never attached, so they are
        // freed with the chain: "<a><b/>" yields a document without a.
        p->document = nullptr;
    }
    resetParser(p);
    return result;
}

// Follows `next` as well, so it frees the node, everything below it and all its later siblings. It
// is therefore meant for the head of a list, not for a node inside a tree still in use.
void Xml_Free(XmlNode* node) {
    // Each node's children are spliced in after it, so no walk needs a stack.
    while (node) {
        if (XmlNode* const child = node->firstChild) {
            XmlNode* tail = child;
            while (tail->next) tail = tail->next;
            // With A holding B and C and followed by D, the list becomes A, B, C, D. `next` must
            // be read after this splice, or B and C would be lost.
            tail->next = node->next;
            node->next = child;
            node->firstChild = nullptr;
        }
        XmlNode* const next = node->next;
        freeStrings(node);
        Mem_DisposePtr(node);
        node = next;
    }
}

namespace {

// Matches of the path below `node`, in document order; returns the first after `after`.
XmlNode* findPath(XmlNode* node, std::string_view path, XmlNode* after, bool* passed) {
    const size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    for (XmlNode* child = node->firstChild; child; child = child->next) {
        if (!nameMatches(child, segment)) continue;
        // Meeting `after` switches on results for the rest of the walk; `passed` is shared by all
        // levels, so that holds in other branches too. An `after` that the path never reaches
        // gives null.
        if (child == after) {
            *passed = true;
            if (last) continue;
        }
        if (last) {
            if (*passed) return child;
            continue;
        }
        // The depth is the number of segments in the caller's path.
        if (XmlNode* const found = findPath(child, path.substr(slash + 1), after, passed)) return found;
    }
    return nullptr;
}

}  // namespace

bool Xml_NameIs(const XmlNode* node, const char* name) { return node && name && nameMatches(node, name); }

// Passing each result back as `after` lists the matches one by one. Every call walks again from
// the start, so `after` must still be in the tree.
XmlNode* Xml_FindPath(XmlNode* node, XmlNode* after, const char* path) {
    if (!node || !path) return nullptr;
    bool passed = after == nullptr;
    return findPath(node, path, after, &passed);
}

XmlNode* Xml_FindDescendant(XmlNode* node, XmlNode* after, const char* name) {
    if (!node || !name) return nullptr;
    const std::string_view wanted(name);
    bool passed = after == nullptr;
    std::vector<XmlNode*> resume;  // the next siblings of the nodes whose children are being walked
    XmlNode* n = node->firstChild;
    while (n) {
        // `after` itself is never returned, but its descendants can be, as they follow it in
        // document order. The starting node is not tested either.
        if (n == after) passed = true;
        else if (passed && nameMatches(n, wanted)) return n;
        if (n->firstChild) {
            resume.push_back(n->next);
            n = n->firstChild;
        } else {
            n = n->next;
        }
        // At the end of a sibling list, go back up to the nearest level with nodes left. Null
        // entries, pushed for last siblings, are popped on the way.
        while (!n && !resume.empty()) {
            n = resume.back();
            resume.pop_back();
        }
    }
    return nullptr;
}
