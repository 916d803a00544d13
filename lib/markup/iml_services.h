#pragma once
// Services of the markup library for tag handlers and for its own document code: the value
// syntaxes of the markup, searches of the document tree, attributes with inheritance, and the
// text style and text runs of an element's content.
//
// Attribute values are handed out as Mac OS Roman text (UTF-16 documents converted), with a
// UTF-16 form where the text is shown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/graphics/geometry.h"
#include "lib/markup/iml_parse.h"

// Text style bits.
enum : uint32_t {
    kImlStyleBold = 0x01,          // inside B or STRONG
    kImlStyleItalic = 0x02,        // I or EM
    kImlStyleUnderline = 0x04,     // U
    kImlStyleMonospaced = 0x08,    // TT
    kImlStylePreformatted = 0x10,  // PRE
    kImlStyleLink = 0x20,          // an enclosing A with HREF
    kImlStyleColoured = 0x40,      // an FGCOLOR applies
};

std::string Iml_UpperAscii(std::string_view text);  // a-z upper-cased, everything else kept

// --- Value syntaxes; malformed text gives the defaults, never an error
// Digits up to "," or the first other character; "-" before the first non-zero digit negates.
// Saturates at the 32-bit limits.
int32_t Iml_ParseInteger(std::string_view text);
// Four integers separated by ","; other characters are skipped, missing ones are 0.
IntRect Iml_ParseRect(std::string_view text);
// Element and context rectangles keep every coordinate within +-2^28, so that the elements'
// own arithmetic on them (insets, centres, offsets) cannot overflow; drawing clamps to 16 bits
// long before that.
constexpr int64_t kImlCoordinateLimit = int64_t(1) << 28;
IntRect Iml_BoundedRect(int64_t left, int64_t top, int64_t right, int64_t bottom);
inline IntRect Iml_BoundedRect(const IntRect& r) { return Iml_BoundedRect(r.left, r.top, r.right, r.bottom); }
// #RGB or #RRGGBB, opaque; anything else opaque white. 8-bit text skips leading "#"s; UTF-16
// text everything up to the first "#" (none: white).
ArgbColor Iml_ParseColour(bool isUtf16, std::string_view text);
uint32_t Iml_ColourValue(ArgbColor c);  // 0xAARRGGBB
bool Iml_ParseBoolean(std::string_view text);  // false for FALSE and NONE, any case
int Iml_ParseAlignment(std::string_view text);  // 1 RIGHT, -1 LEFT, 0 otherwise

// --- Tree searches. Element nodes are kinds 1, 2 and above 126 with a name.
bool Iml_IsElementNode(const ImlNode* node);
// The next element named `name` after `from` (from the start without it), past its subtree
// when asked; null when none.
ImlNode* Iml_FindElement(ImlNode* root, const ImlNode* from, const char* name, bool skipSubtree);
ImlNode* Iml_FindEnclosing(ImlNode* root, ImlNode* node, const char* name);  // the node itself or an ancestor
ImlNode* Iml_NextTextNode(ImlNode* root, const ImlNode* node);             // next non-empty text node
ImlNode* Iml_LastDescendant(ImlNode* node);                                // last node of its subtree
ImlNode* Iml_FindNodeByContent(ImlNode* root, const void* content);       // by attribute table or text

// A node's own attribute; nothing when it has none. A value-less attribute gives "".
std::optional<std::string> Iml_NodeAttribute(const ImlNode* node, const char* name);
std::optional<std::u16string> Iml_NodeAttributeUtf16(const ImlNode* node, const char* name);
bool Iml_NodeHasAttribute(const ImlNode* node, const char* name);
// The attribute of the node, or with `inherit` of the nearest enclosing element inside the
// INTERFACE that has it; `tags` (space-separated, or null) limits the elements considered.
std::optional<std::string> Iml_InheritedAttribute(ImlNode* root, ImlNode* node, const char* tags, const char* name,
                                                  bool inherit);

// The style that applies at a node.
struct ImlTextStyle {
    std::string face;      // FACE, inherited; empty for the standard face
    int32_t size = 0;      // SIZE, inherited; 0 for the standard size
    uint32_t bits = 0;
    ArgbColor colour{255, 0, 0, 0};  // FGCOLOR when bit 0x40 is set
    std::string link;      // HREF of the nearest enclosing A
};
ImlTextStyle Iml_NodeTextStyle(ImlNode* root, ImlNode* node);
// The next non-empty text node inside `element` after `cursor` (from the start without it), with
// its style and group (the order number of the element enclosing it); null after the last.
ImlNode* Iml_NextTextRun(ImlNode* root, ImlNode* element, const ImlNode* cursor, ImlTextStyle* style,
                         uint32_t* group);
// The same over nodes of every kind.
ImlNode* Iml_NextContentNode(ImlNode* root, ImlNode* element, const ImlNode* cursor, ImlTextStyle* style,
                             uint32_t* group);
