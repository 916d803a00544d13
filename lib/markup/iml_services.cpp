/*
 * Reads markup attribute values and answers questions about the node tree for the code that lays
 * out and runs elements. The parsers turn text into numbers, rectangles, colours and flags, and
 * fall back to a default on malformed input instead of failing. The attribute readers hide whether
 * a document is 8-bit or UTF-16. The searches step through the tree with Iml_NextNode and climb it
 * with Iml_ParentNode, both from the given root. Content walks stop by comparing order numbers, so
 * the tree must be numbered in document order when they run.
 */
#include "lib/markup/iml_services.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "lib/core/lib_unicode.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }


// Decimal digits with the sign rule of the markup; the magnitude stops growing at the limit.
struct Accumulator {
    // Held in 64 bits, so that multiplying the capped value by ten can't overflow.
    int64_t magnitude = 0;
    bool negative = false;
    void add(char c) {
        // A minus counts while the magnitude is still 0, so "-5" and "0-5" both give -5; in "5-3"
        // it is ignored here.
        if (c == '-' && magnitude == 0) {
            negative = true;
        } else if (isDigit(c)) {
            // The cap is 2^31, one more than the largest int32_t, because the negative side
            // reaches that far.
            magnitude = std::min<int64_t>(magnitude * 10 + (c - '0'), int64_t(1) << 31);
        }
    }
    int32_t value() const {
        // At the cap this gives exactly -2147483648, which fits; a positive number has to be cut
        // to 2147483647 below.
        if (negative) return static_cast<int32_t>(-magnitude);
        return static_cast<int32_t>(std::min<int64_t>(magnitude, std::numeric_limits<int32_t>::max()));
    }
};

// Characters that are not hexadecimal digits count as 0.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Splits on spaces and upper-cases. Repeated spaces add no empty names, and a null list gives an
// empty result.
std::vector<std::string> names(const char* list) {
    std::vector<std::string> out;
    std::string name;
    for (const char* p = list; p && *p; ++p) {
        if (*p == ' ') {
            if (!name.empty()) out.push_back(Iml_UpperAscii(name));
            name.clear();
        } else {
            name += *p;
        }
    }
    if (!name.empty()) out.push_back(Iml_UpperAscii(name));
    return out;
}

bool named(const ImlNode* node, const char* name) { return Iml_IsElementNode(node) && node->name == Iml_UpperAscii(name); }

}  // namespace

// Changes only a to z, whatever the locale, so accented Mac OS Roman letters keep their bytes.
std::string Iml_UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Stops at the first character that can't continue the number: "12px" gives 12, while " 5" gives 0
// because of the leading space.
int32_t Iml_ParseInteger(std::string_view text) {
    Accumulator a;
    for (const char c : text) {
        if (c == ',' || !(isDigit(c) || (c == '-' && a.magnitude == 0))) break;
        a.add(c);
    }
    return a.value();
}

// Takes left, top, right and bottom separated by commas. Unlike Iml_ParseInteger it passes over
// stray characters, so "10, 20,30,40" works despite the space. Missing values are 0, as in "5,6"
// giving 5, 6, 0, 0, and values after the fourth are dropped.
IntRect Iml_ParseRect(std::string_view text) {
    int32_t values[4] = {0, 0, 0, 0};
    size_t index = 0;
    Accumulator a;
    for (const char c : text) {
        if (c == ',') {
            if (index < 4) values[index] = a.value();
            ++index;
            a = Accumulator();
        } else {
            a.add(c);
        }
    }
    // The last value has no comma after it, so it is stored here.
    if (index < 4) values[index] = a.value();
    return IntRect{values[0], values[1], values[2], values[3]};
}

// Takes 64-bit edges so that callers can pass sums too large for 32 bits. Each edge is limited on
// its own; a right edge left of the left one stays that way.
IntRect Iml_BoundedRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    const auto bound = [](int64_t v) {
        return static_cast<int32_t>(std::clamp(v, -kImlCoordinateLimit, kImlCoordinateLimit));
    };
    return IntRect{bound(left), bound(top), bound(right), bound(bottom)};
}

// In UTF-16 documents a "#" is required and the text before it is skipped; in 8-bit ones it is
// optional. Lengths other than 3 or 6 digits give white.
ArgbColor Iml_ParseColour(bool isUtf16, std::string_view text) {
    const ArgbColor white{255, 255, 255, 255};
    if (isUtf16) {
        const size_t hash = text.find('#');
        if (hash == std::string_view::npos) return white;
        text.remove_prefix(hash + 1);
    } else {
        while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    }
    auto channel = [&](size_t i, size_t width) {
        // One digit is doubled by multiplying with 17, so "F80" gives 255, 136, 0; with two digits
        // "FF8000" gives 255, 128, 0.
        return width == 1 ? static_cast<uint8_t>(hexValue(text[i]) * 0x11)
                          : static_cast<uint8_t>(hexValue(text[2 * i]) * 16 + hexValue(text[2 * i + 1]));
    };
    if (text.size() == 3) return ArgbColor{255, channel(0, 1), channel(1, 1), channel(2, 1)};
    if (text.size() == 6) return ArgbColor{255, channel(0, 2), channel(1, 2), channel(2, 2)};
    return white;
}

// Alpha goes in the top byte and blue in the lowest: opaque 255, 128, 0 packs to 0xFFFF8000.
uint32_t Iml_ColourValue(ArgbColor c) {
    return (uint32_t(c.alpha) << 24) | (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
}

// Anything but FALSE and NONE is true, an empty value included.
bool Iml_ParseBoolean(std::string_view text) {
    const std::string u = Iml_UpperAscii(text);
    return u != "FALSE" && u != "NONE";
}

int Iml_ParseAlignment(std::string_view text) {
    const std::string u = Iml_UpperAscii(text);
    return u == "RIGHT" ? 1 : u == "LEFT" ? -1 : 0;
}

bool Iml_IsElementNode(const ImlNode* node) { return node && node->isElement() && !node->name.empty(); }

// Follows the last child down level by level. The result carries the highest order number in the
// subtree and is the node itself when it has no children, so its successor is the first node
// outside the subtree.
ImlNode* Iml_LastDescendant(ImlNode* node) {
    if (!node) return nullptr;
    while (ImlNode* child = node->firstChild) {
        while (child->next) child = child->next;
        node = child;
    }
    return node;
}

// Without a start node the root itself can match; with one, the search begins after it, or after
// its whole subtree when that is skipped.
ImlNode* Iml_FindElement(ImlNode* root, const ImlNode* from, const char* name, bool skipSubtree) {
    ImlNode* n = root;
    if (from) {
        const ImlNode* last = skipSubtree ? Iml_LastDescendant(const_cast<ImlNode*>(from)) : from;
        n = Iml_NextNode(root, last);
    }
    const std::string wanted = Iml_UpperAscii(name);
    for (; n; n = Iml_NextNode(root, n))
        if (Iml_IsElementNode(n) && n->name == wanted) return n;
    return nullptr;
}

// The node itself is tested first, so it can be its own answer.
ImlNode* Iml_FindEnclosing(ImlNode* root, ImlNode* node, const char* name) {
    for (ImlNode* n = node; n; n = Iml_ParentNode(root, n))
        if (named(n, name)) return n;
    return nullptr;
}

ImlNode* Iml_NextTextNode(ImlNode* root, const ImlNode* node) {
    for (ImlNode* n = Iml_NextNode(root, node); n; n = Iml_NextNode(root, n))
        if (n->kind == kImlNodeText && !(n->isUtf16 ? n->text16.empty() : n->text.empty())) return n;
    return nullptr;
}

// Compares addresses, not contents: the pointer must be a node's attribute table or text buffer as
// it is now, since editing a string can move its buffer. The null check keeps a null pointer from
// matching nodes without a table.
ImlNode* Iml_FindNodeByContent(ImlNode* root, const void* content) {
    for (ImlNode* n = root; n; n = Iml_NextNode(root, n)) {
        if (n->attributes && n->attributes == content) return n;
        if (n->isText() && (n->text.data() == content || n->text16.data() == content)) return n;
    }
    return nullptr;
}

std::optional<std::u16string> Iml_NodeAttributeUtf16(const ImlNode* node, const char* name) {
    if (!node || !node->attributes) return std::nullopt;
    if (node->isUtf16) {
        std::u16string key;
        // Widens each byte as it stands, which is right for ASCII attribute names.
        for (const char* p = name; *p; ++p) key += static_cast<char16_t>(static_cast<uint8_t>(*p));
        const char16_t* v = Hash_GetUtf16(node->attributes, key.c_str(), nullptr);
        if (!v) return std::nullopt;
        return std::u16string(v);
    }
    const char* v = Hash_GetValue(node->attributes, name, nullptr);
    if (!v) return std::nullopt;
    // Each Mac OS Roman byte becomes one UTF-16 unit, so the byte length is also the result's
    // length; the buffer size is passed in bytes, hence the doubling.
    std::u16string out(std::strlen(v) + 1, u'\0');
    Text_MacRomanToUtf16(out.data(), v, static_cast<ptrdiff_t>(out.size() * 2), kTextNoLimit);
    out.resize(std::strlen(v));
    return out;
}

// An attribute that is present but empty gives an empty string, not nullopt; Iml_NodeHasAttribute
// depends on that difference.
std::optional<std::string> Iml_NodeAttribute(const ImlNode* node, const char* name) {
    if (!node || !node->attributes) return std::nullopt;
    if (!node->isUtf16) {
        const char* v = Hash_GetValue(node->attributes, name, nullptr);
        if (!v) return std::nullopt;
        return std::string(v);
    }
    const auto wide = Iml_NodeAttributeUtf16(node, name);
    if (!wide) return std::nullopt;
    std::string out(wide->size() + 1, '\0');
    Text_Utf16ToMacRoman(out.data(), wide->c_str(), static_cast<ptrdiff_t>(out.size()), kTextNoLimit);
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool Iml_NodeHasAttribute(const ImlNode* node, const char* name) { return Iml_NodeAttribute(node, name).has_value(); }

// The nearest element with the attribute wins. A tag list limits which elements may supply it, and
// without inherit just the node itself is asked.
std::optional<std::string> Iml_InheritedAttribute(ImlNode* root, ImlNode* node, const char* tags, const char* name,
                                                  bool inherit) {
    const std::vector<std::string> filter = names(tags);
    for (ImlNode* n = node; n; n = inherit ? Iml_ParentNode(root, n) : nullptr) {
        if (!Iml_IsElementNode(n)) continue;
        // An enclosing INTERFACE ends the climb before its own attributes are read, but a search
        // that starts on an INTERFACE may use them.
        if (n != node && n->name == "INTERFACE") break;
        if (!filter.empty() && std::find(filter.begin(), filter.end(), n->name) == filter.end()) continue;
        if (auto v = Iml_NodeAttribute(n, name)) return v;
    }
    return std::nullopt;
}

ImlTextStyle Iml_NodeTextStyle(ImlNode* root, ImlNode* node) {
    ImlTextStyle style;
    bool linkSeen = false;
    for (ImlNode* n = node; n; n = Iml_ParentNode(root, n)) {
        if (!Iml_IsElementNode(n)) continue;
        if (n->name == "INTERFACE") break;
        const std::string& t = n->name;
        if (t == "B" || t == "STRONG") style.bits |= kImlStyleBold;
        if (t == "I" || t == "EM") style.bits |= kImlStyleItalic;
        if (t == "U") style.bits |= kImlStyleUnderline;
        if (t == "TT") style.bits |= kImlStyleMonospaced;
        if (t == "PRE") style.bits |= kImlStylePreformatted;
        if (t == "A" && !linkSeen) {
            // Set before HREF is looked up, so an inner A without HREF hides the link of an outer
            // one.
            linkSeen = true;
            if (auto href = Iml_NodeAttribute(n, "HREF")) {
                style.bits |= kImlStyleLink;
                style.link = *href;
            }
        }
    }
    if (auto face = Iml_InheritedAttribute(root, node, nullptr, "FACE", true)) style.face = *face;
    if (auto size = Iml_InheritedAttribute(root, node, nullptr, "SIZE", true)) style.size = Iml_ParseInteger(*size);
    if (auto colour = Iml_InheritedAttribute(root, node, nullptr, "FGCOLOR", true)) {
        style.bits |= kImlStyleColoured;
        style.colour = Iml_ParseColour(node->isUtf16, *colour);
    }
    return style;
}

namespace {

// Finds the next node inside the element after the cursor, or after the element's own start when
// the cursor is null. Callers pass each result back as the next cursor until null comes.
ImlNode* nextInContent(ImlNode* root, ImlNode* element, const ImlNode* cursor, bool textOnly, ImlTextStyle* style,
                       uint32_t* group) {
    if (!element) return nullptr;
    const uint32_t last = Iml_LastDescendant(element)->order;
    // For an element of order 4 whose last descendant is 9, nodes 5 to 9 qualify. A childless
    // element is its own last descendant, so the loop ends at once.
    for (ImlNode* n = Iml_NextNode(root, cursor ? cursor : element); n && n->order <= last; n = Iml_NextNode(root, n)) {
        if (textOnly && (n->kind != kImlNodeText || (n->isUtf16 ? n->text16.empty() : n->text.empty()))) continue;
        ImlNode* const parent = Iml_ParentNode(root, n);
        // The style is that of the surroundings: a returned B element does not count as bold
        // through its own tag.
        if (style) *style = Iml_NodeTextStyle(root, parent ? parent : n);
        // Nodes with the same parent share a group number; 0 marks the top level, since order
        // numbers start at 1.
        if (group) *group = parent ? parent->order : 0;
        return n;
    }
    return nullptr;
}

}  // namespace

ImlNode* Iml_NextTextRun(ImlNode* root, ImlNode* element, const ImlNode* cursor, ImlTextStyle* style,
                         uint32_t* group) {
    return nextInContent(root, element, cursor, true, style, group);
}

// Unlike Iml_NextTextRun this also returns elements, comments, raw content and empty text.
ImlNode* Iml_NextContentNode(ImlNode* root, ImlNode* element, const ImlNode* cursor, ImlTextStyle* style,
                             uint32_t* group) {
    return nextInContent(root, element, cursor, false, style, group);
}
