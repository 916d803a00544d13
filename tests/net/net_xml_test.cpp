// The XML reader on device-description-like text: tree shape, entities, attribute text,
// refusals, truncated input and the two lookups.
#include <gtest/gtest.h>

#include <string>

#include "net/net_xml.h"

namespace {

// Owns a parsed document.
struct Doc {
    // Xml_Finish is called whatever Xml_Parse returned: it hands the tree over to root and leaves
    // the parser empty, which the three checks confirm. From then on this object alone owns the
    // tree.
    explicit Doc(const std::string& text) {
        XmlParser parser;
        status = Xml_Parse(&parser, text.c_str());
        root = Xml_Finish(&parser);
        EXPECT_EQ(parser.document, nullptr);
        EXPECT_EQ(parser.text, nullptr);
        EXPECT_EQ(parser.state, 0);
    }
    // A refused text leaves root null, so Xml_Free is called with null as well.
    ~Doc() { Xml_Free(root); }
    // A copy would hold the same root and free the tree twice.
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
    LibStatus status = 0;
    XmlNode* root = nullptr;
};

// The tree in one line: elements as name[attributes]{children}, text as 'text', "<?" as ?text.
std::string shape(const XmlNode* n) {
    std::string out;
    // Siblings are handled by the loop and children by recursion, so stack use grows with the
    // depth of the tree. Keep this helper away from very deep documents.
    for (; n; n = n->next) {
        if (n->name) {
            out += n->name;
            if (n->attributes) out += std::string("[") + n->attributes + "]";
            out += "{" + shape(n->firstChild) + "}";
        } else if (n->text && std::string(n->text).rfind("<?", 0) == 0) {
            // The node's text keeps its own "<?", so a declaration shows up as "?<?xml ...?>".
            out += std::string("?") + n->text;
        } else {
            out += std::string("'") + (n->text ? n->text : "") + "'";
        }
    }
    return out;
}

struct ShapeCase {
    const char* text;
    const char* prelude;  // the document node's text, or null
    const char* children;
};

class XmlShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(XmlShape, BuildsTheTree) {
    const ShapeCase& c = GetParam();
    const Doc doc(c.text);
    ASSERT_EQ(doc.status, 0);
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(doc.root->name, nullptr);
    // A null prelude is stricter than an empty one: the document node must have no text at all.
    if (c.prelude) EXPECT_STREQ(doc.root->text, c.prelude);
    else EXPECT_EQ(doc.root->text, nullptr);
    EXPECT_EQ(shape(doc.root->firstChild), c.children);
}

// Entity names ignore case, and the second case shows what each becomes: &apos; and &#65; both
// give '*', while &Copy; gives the single byte A9. Runs of blanks between attributes shrink to
// one, but a blank before "/>" stays, as in [x="1" ]. Text ahead of the first tag belongs to the
// document node; after a declaration it becomes a child instead. When the text ends early,
// finished top-level elements are kept and the unfinished entity in "tail&am" is dropped, leaving
// 'tail'.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlShape,
    ::testing::Values(
        ShapeCase{"<a>x &amp; y</a>", nullptr, "a{'x & y'}"},
        ShapeCase{"<a>&lt;&GT;&quot;&apos;&#65;&Copy;</a>", nullptr, "a{'<>\"**\xA9'}"},
        ShapeCase{"<a><b/></a>", nullptr, "a{b{}}"},
        ShapeCase{"<a x=\"1 > 2\"  y='z'   w=3></a>", nullptr, "a[x=\"1 > 2\" y='z' w=3]{}"},
        ShapeCase{"<a x=\"1\" />", nullptr, "a[x=\"1\" ]{}"},
        ShapeCase{"<a >t</a >", nullptr, "a{'t'}"},
        ShapeCase{"<?xml version=\"1.0\"?>\n<root xmlns=\"urn:x\">\n <s:URLBase>u</s:URLBase>\n</root>\n",
                  nullptr, "?<?xml version=\"1.0\"?>'\n'root[xmlns=\"urn:x\"]{'\n 's:URLBase{'u'}'\n'}'\n'"},
        ShapeCase{"  lead<r>1<i>2</i>3<j/>4</r>", "  lead", "r{'1'i{'2'}'3'j{}'4'}"},
        ShapeCase{"&amp;<r/>", "&", "r{}"},
        ShapeCase{"<A>x</a>", nullptr, "A{'x'}"},
        ShapeCase{"< r>< /r>", nullptr, "r{}"},
        ShapeCase{"plain text", "plain text", ""},
        ShapeCase{"", nullptr, ""},
        // Truncated: inside a quoted value the element is dropped; an open element is not kept.
        ShapeCase{"<r><a/><b x=\"unfinished", nullptr, ""},
        ShapeCase{"<a/><b x=\"unfinished", nullptr, "a{}"},
        ShapeCase{"<a/>tail&am", nullptr, "a{}'tail'"},
        ShapeCase{"<r><a/>", nullptr, ""}));

class XmlRefused : public ::testing::TestWithParam<const char*> {};

// Refusal is not reported through the status, which is 0 here too. Callers have to check the root
// for null.
TEST_P(XmlRefused, GivesNoDocument) {
    const Doc doc(GetParam());
    EXPECT_EQ(doc.status, 0);
    EXPECT_EQ(doc.root, nullptr);
}

// The groups are closing tags that don't match or have nothing open, comments and DOCTYPE, '_' or
// '.' in a name, misplaced slashes and attributes, text that ends inside a tag, and an overlong
// entity name. Ending inside an unquoted value, "<a x=1", is refused, whereas ending inside a
// quoted one is accepted in the shape cases.
INSTANTIATE_TEST_SUITE_P(Cases, XmlRefused,
                         ::testing::Values("<a><b></a></b>", "</a>", "<a></a></a>", "<a><!-- c --></a>",
                                           "<!DOCTYPE x><a/>", "<a_b/>", "<a.b/>", "<a></a/>", "<a></a />",
                                           "<a></a x/>", "<a/ x>", "<?pi? x>", "<a><",
                                           "<a", "<a x", "<a/", "</", "<a x=1",
                                           "<a>&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                           "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                           "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                                           "aaaaaaa;</a>"));

TEST(XmlLimits, DeepAndWideTextsNeedNoStack) {
    const int n = 200000;
    std::string deep, wide = "<r>";
    // 200000 nested elements would exhaust a typical stack if parsing, searching or freeing used a
    // call per level.
    for (int i = 0; i < n; ++i) deep += "<d>";
    deep += "<leaf/>";
    for (int i = 0; i < n; ++i) deep += "</d>";
    const int across = 5000;  // walking every match restarts each lookup, so keep this modest
    for (int i = 0; i < across; ++i) wide += "<w/>";
    wide += "</r>";
    {
        const Doc doc(deep);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_NE(Xml_FindDescendant(doc.root, nullptr, "leaf"), nullptr);
    }
    {
        const Doc doc(wide);
        ASSERT_NE(doc.root, nullptr);
        int count = 0;
        // Passing the previous match back asks for the next one. As each call starts over from the
        // top, 5000 matches cost about 5000 * 5000 / 2 = 12.5 million steps.
        for (XmlNode* w = nullptr; (w = Xml_FindPath(doc.root, w, "r/w")) != nullptr;) ++count;
        EXPECT_EQ(count, across);
    }
    // An unclosed deep text is freed with the parser.
    const Doc open(deep.substr(0, deep.size() / 3));
    // The text is 1400007 characters long, so a third is 466669: 155556 open "<d>" tags and a lone
    // "<". Ending inside a tag means refusal, and all those open elements have to be released
    // without a root to free them through.
    EXPECT_EQ(open.root, nullptr);
}

// URLBaseX comes before URLBase so that matching by prefix would find "wrong". The nested device
// has a namespace prefix and two services, and the last device has no deviceType.
constexpr const char* kDescription =
    "<root>"
    "<URLBaseX>wrong</URLBaseX><URLBase>http://10.0.0.1:5000/</URLBase>"
    "<device><deviceType>top</deviceType>"
    "<deviceList>"
    "<u:device><deviceType>wan</deviceType>"
    "<serviceList><service><serviceType>a</serviceType></service>"
    "<service><serviceType>b</serviceType></service></serviceList>"
    "</u:device>"
    "</deviceList>"
    "</device>"
    "<device><serviceList><service><serviceType>c</serviceType></service></serviceList></device>"
    "</root>";

std::string textOf(const XmlNode* n) {
    // Gives "" for a missing node, one without children, or one whose first child has no text, so
    // it can't tell these apart.
    return n && n->firstChild && n->firstChild->text ? n->firstChild->text : "";
}

TEST(XmlLookups, FindPathMatchesWholeLocalNames) {
    const Doc doc(kDescription);
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(textOf(Xml_FindPath(doc.root, nullptr, "root/URLBase")), "http://10.0.0.1:5000/");
    // Names are compared without regard to case, but in full: the next check drops the last letter
    // and finds nothing.
    EXPECT_EQ(textOf(Xml_FindPath(doc.root, nullptr, "ROOT/urlbase")), "http://10.0.0.1:5000/");
    EXPECT_EQ(Xml_FindPath(doc.root, nullptr, "root/URLBas"), nullptr);
    EXPECT_EQ(Xml_FindPath(doc.root, nullptr, "URLBase"), nullptr);  // only children of the node given
    // Walking every match of a path, across several parents.
    std::string types;
    // The first device has no serviceList of its own, so the search has to move on to the second
    // to find "c". Services in the nested device are not on this path.
    for (XmlNode* s = nullptr; (s = Xml_FindPath(doc.root, s, "root/device/serviceList/service")) != nullptr;)
        types += textOf(Xml_FindPath(s, nullptr, "serviceType"));
    EXPECT_EQ(types, "c");
    types.clear();
    for (XmlNode* s = nullptr;
         (s = Xml_FindPath(doc.root, s, "root/device/deviceList/device/serviceList/service")) != nullptr;)
        types += textOf(Xml_FindPath(s, nullptr, "serviceType"));
    // The "device" step after deviceList matched <u:device>, so the prefix is left out of the
    // comparison. Both services under it are found, in order.
    EXPECT_EQ(types, "ab");
}

TEST(XmlLookups, FindDescendantWalksInDocumentOrder) {
    const Doc doc(kDescription);
    ASSERT_NE(doc.root, nullptr);
    std::string found;
    for (XmlNode* d = nullptr; (d = Xml_FindDescendant(doc.root, d, "device")) != nullptr;)
        found += std::string(d->name) + "=" + textOf(Xml_FindPath(d, nullptr, "deviceType")) + ";";
    // The path lookup sees direct children only, so the last device gives an empty type rather
    // than one from elsewhere. An outer device comes before the one nested in it.
    EXPECT_EQ(found, "device=top;u:device=wan;device=;");
    found.clear();
    for (XmlNode* s = nullptr; (s = Xml_FindDescendant(doc.root, s, "serviceType")) != nullptr;) found += textOf(s);
    EXPECT_EQ(found, "abc");
    // Below one device only, and starting after a match whose descendants come next.
    XmlNode* const top = Xml_FindDescendant(doc.root, nullptr, "device");
    XmlNode* const inner = Xml_FindDescendant(top, nullptr, "device");
    ASSERT_NE(inner, nullptr);
    EXPECT_STREQ(inner->name, "u:device");
    // The other device in the document is a sibling of top, not below it, so the search ends here.
    EXPECT_EQ(Xml_FindDescendant(top, inner, "device"), nullptr);
    // The search resumes with the children of inner, not after its closing tag, so its first
    // serviceType is found.
    EXPECT_EQ(textOf(Xml_FindDescendant(top, inner, "serviceType")), "a");
    // A descendant's name must match in full too; deviceList is not found by its beginning.
    EXPECT_EQ(Xml_FindDescendant(doc.root, nullptr, "devicelis"), nullptr);
}

}  // namespace
