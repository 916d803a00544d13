#pragma once
// A tolerant XML reader for UPnP device descriptions and SOAP replies: it builds a tree of nodes
// from 8-bit text and offers two lookups by element name over that tree. Names are matched
// without regard to ASCII letter case; the lookups ignore namespace prefixes. Comments, CDATA and
// declarations ("<!") are syntax errors. Nothing here recurses with the depth of the text.
#include <cstdint>

#include "lib/core/lib_errors.h"

struct XmlNode {
    XmlNode* next;        // next node with the same parent
    XmlNode* firstChild;
    char* name;           // element name as written, prefix included; null for text and "<?...?>"
    char* attributes;     // raw text between the name and the ">" (or "/") closing the tag
    char* text;           // a text node's characters (entities decoded), or a whole "<?...?>"
};

// Owned by the caller, usually on the stack; Xml_Parse fills it, Xml_Finish empties it.
struct XmlParser {
    XmlNode* document;   // the node without name that holds the top-level nodes
    XmlNode* openChain;  // innermost open element; each one's `next` is the element around it
    XmlNode* pending;    // the tag being read
    int32_t state;       // 0 to 12, or -1 after a syntax error
    uint32_t spaceFlag;  // the last character added to attribute text was a blank
    char quote;          // the quote of the attribute value being read, or 0
    uint32_t endTag;     // the tag being read is an end tag
    char* text;          // growing text buffer
    int32_t capacity;    // characters the buffer holds before it grows
    int32_t length;
    char entity[256];    // the entity being read, "&" included
};

constexpr int32_t kXmlSyntaxError = -1;

// Zero-fills the parser and reads the whole text. 0, also after a syntax error (state -1);
// -7004 when memory runs out, with the parser already emptied.
LibStatus Xml_Parse(XmlParser* parser, const char* text);
// The document node (the caller frees it with Xml_Free), or null after a syntax error or when
// the text ended inside a tag. Frees everything else and zero-fills the parser.
XmlNode* Xml_Finish(XmlParser* parser);
// Frees the node, every node after it in its sibling list and all their descendants.
void Xml_Free(XmlNode* node);

// The first node at a slash-separated path of element names below node ("a/b": a child b of a
// child a) that comes after `after` (a previous result, or null for the first).
XmlNode* Xml_FindPath(XmlNode* node, XmlNode* after, const char* path);
// The first element called `name` anywhere below node, in document order, after `after`;
// calling again with the previous result walks them all.
XmlNode* Xml_FindDescendant(XmlNode* node, XmlNode* after, const char* name);

// True when the node is an element called `name`: case ignored, namespace prefix ignored.
bool Xml_NameIs(const XmlNode* node, const char* name);

// Steps of the parser, for the parser itself.
LibStatus Xml_AppendChar(XmlParser* parser, char c);     // one character onto the text buffer
char* Xml_TakeText(XmlParser* parser);                     // the buffer as a new string, or null when empty
void Xml_AddNode(XmlParser* parser, XmlNode* node, int how);  // links a finished node into the tree
