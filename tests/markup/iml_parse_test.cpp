/*
 * Exercises the markup parser by comparing compact one-line text forms of its results with
 * expected strings. Source text goes through parseBytes into a Parsed, which holds status, tree
 * and diagnostics; dump then renders the tree and messages the diagnostics. The table cases run in
 * both 8-bit and UTF-16 form, while separate tests cover exact positions, encodings and deep
 * nesting. A second fixture parses one small document afresh for its tests, then edits the tree
 * and checks shape, order numbers and parents. Lib_Init has to succeed before the library is used.
 */
#include "lib/markup/iml_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/core/lib_runtime.h"
#include "lib/core/lib_unicode.h"

namespace {

// The tree as one line: text "x", raw content raw"x", comments !"x", elements NAME(ATTR=v,FLAG)
// followed by {children} for elements with content, / for empty ones, and special ones with their
// character in front.
std::string utf8Of(const std::u16string& s) { return Text_CreateCFStringFromUtf16(s.c_str(), s.size()); }

// Reads entries by index until the hash reports none, so repeated attributes show up in source
// order. The opening bracket is written with the first entry, which leaves an element without
// attributes with no brackets at all.
std::string attributesOf(const ImlNode* node) {
    std::string out;
    for (size_t i = 0;; ++i) {
        const char *key = nullptr, *value = nullptr;
        size_t keyLength = 0, valueLength = 0;
        if (!Hash_GetEntryInfoAt(node->attributes, i, &key, &keyLength, &value, &valueLength)) break;
        out += out.empty() ? "(" : ",";
        // Lengths come back in bytes even for UTF-16 entries, so they are halved to count char16_t
        // units.
        if (node->isUtf16) out += utf8Of(std::u16string(reinterpret_cast<const char16_t*>(key), keyLength / 2));
        else out.append(key, keyLength);
        // The separator tells NAME=v from a bare flag. An attribute written as V= with nothing
        // after it also prints as plain V, as the ValuesAsWritten case expects.
        if (Hash_GetSeparatorAt(node->attributes, i)) {
            out += "=";
            if (node->isUtf16) out += utf8Of(std::u16string(reinterpret_cast<const char16_t*>(value), valueLength / 2));
            else out.append(value, valueLength);
        }
    }
    return out.empty() ? out : out + ")";
}

// Siblings are walked in a loop but children by recursion, so this suits shallow trees; the deep
// nesting test follows the links itself instead of calling it.
std::string dump(const ImlNode* node) {
    std::string out;
    for (; node; node = node->next) {
        if (!out.empty()) out += " ";
        const std::string text = node->isUtf16 ? utf8Of(node->text16) : node->text;
        switch (node->kind) {
        case kImlNodeText: out += "\"" + text + "\""; break;
        case kImlNodeRaw: out += "raw\"" + text + "\""; break;
        case kImlNodeComment: out += "!\"" + text + "\""; break;
        default:
            // For kinds above kImlNodeElement the kind value is itself the opening character, so
            // <?xml ...> prints as ?XML and <[NAME ...]> as [NAME.
            if (node->kind > kImlNodeElement) out += static_cast<char>(node->kind);
            out += node->name + attributesOf(node);
            // The slash depends on the kind, not on having no children: an element left open with
            // nothing inside prints {}, as in A(HREF=a,B,IML){}.
            out += node->kind == kImlNodeEmpty ? "/" : "{" + dump(node->firstChild) + "}";
        }
    }
    return out;
}

// Owns the tree and disposes of it on destruction. Pass it by reference, since a copy would
// dispose of the same tree twice. Tests that edit the tree hand &p.tree to the library so that the
// destructor sees the current first node.
struct Parsed {
    LibStatus status = 0;
    ImlNode* tree = nullptr;
    std::vector<ImlDiagnostic> diagnostics;
    ~Parsed() { Iml_DisposeTree(tree); }
    // Joins line:message pairs with a bar in the order they were reported, which makes that order
    // part of what a test checks: for <A><B>x the inner B comes before A.
    std::string messages() const {
        std::string out;
        for (const ImlDiagnostic& d : diagnostics) out += (out.empty() ? "" : "|") + std::to_string(d.line) + ":" + d.message;
        return out;
    }
};

// The source handle is gone before the caller looks at the tree, so nodes and diagnostics must not
// point into it.
void parseBytes(const std::string& bytes, Parsed& p) {
    MemHandle h = Mem_NewHandleFromBytes(bytes.data(), bytes.size());
    p.status = Iml_Parse(h, kImlRawTags, kImlEmptyTags, &p.diagnostics, &p.tree);
    Mem_DisposeHandle(h);
}

// Copies the units in the machine's own byte order, so a leading U+FEFF comes out as a native
// mark.
std::string utf16Bytes(const std::u16string& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }

class MarkupParser : public testing::Test {
protected:
    // Runs once per suite, and the derived fixtures inherit it, so Lib_Init is called several
    // times in one process and must succeed on repeated calls.
    static void SetUpTestSuite() { ASSERT_EQ(Lib_Init(), kLibErrNone); }
};

// One expected tree and one diagnostics string serve both character widths, so a case belongs here
// only if the two forms parse alike.
struct ParseCase {
    const char* name;
    std::string text;
    std::string tree;
    std::string diagnostics;
};
// GoogleTest finds this by argument-dependent lookup and shows the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParsesTo : public MarkupParser, public testing::WithParamInterface<ParseCase> {};

TEST_P(ParsesTo, TreeAndDiagnostics) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "UTF-16" : "8-bit");
        std::string bytes = GetParam().text;
        if (wide) {
            std::u16string units(1, u'\xFEFF');
            // Each byte becomes one unit; going through uint8_t stops a char above 127 from being
            // sign-extended where char is signed.
            for (const char c : GetParam().text) units += static_cast<char16_t>(static_cast<uint8_t>(c));
            bytes = utf16Bytes(units);
        }
        Parsed p;
        parseBytes(bytes, p);
        ASSERT_EQ(p.status, kLibErrNone);
        EXPECT_EQ(dump(p.tree), GetParam().tree);
        EXPECT_EQ(p.messages(), GetParam().diagnostics);
    }
}

const std::string kOpenA = "1:Unbalanced or badly nested tag <A>";

INSTANTIATE_TEST_SUITE_P(
    Syntax, ParsesTo,
    testing::Values(
        ParseCase{"EmptyTagList", "<P>one<P>two", "P/ \"one\" P/ \"two\"", ""},
        ParseCase{"Nested", "<B>x<I>y</I>z</B>", "B{\"x\" I{\"y\"} \"z\"}", ""},
        ParseCase{"ClosesInnerOnOuterEnd", "<B><I>x</B>", "B{I{\"x\"}}", "1:Unbalanced or badly nested tag <I>"},
        ParseCase{"StrayEndTag", "</X>", "X{}", "1:Unbalanced or badly nested tag </X>"},
        ParseCase{"UnclosedAtEnd", "<A><B>x", "A{B{\"x\"}}",
                  "1:Unbalanced or badly nested tag <B>|1:Unbalanced or badly nested tag <A>"},
        ParseCase{"UnquotedValueKeepsHash", "<A HREF=page.iml#two>", "A(HREF=page.iml#two){}", kOpenA},
        ParseCase{"SlashEndsUnquotedValue", "<A HREF=a/>", "A(HREF=a)/", ""},
        ParseCase{"SlashThenMoreAttributes", "<A HREF=a/b.iml>", "A(HREF=a,B,IML){}", kOpenA},
        ParseCase{"QuotedValueKeepsSlash", "<A HREF='a/b.iml'/>", "A(HREF=a/b.iml)/", ""},
        ParseCase{"ValuesAsWritten", "<A T=\"&amp; %41\" U=`x` V=>", "A(T=&amp; %41,U=x,V){}", kOpenA},
        ParseCase{"AttributeWithoutValue", "<IMG SRC='a.png' NOBORDER>", "IMG(SRC=a.png,NOBORDER){}",
                  "1:Unbalanced or badly nested tag <IMG>"},
        ParseCase{"RepeatedAttribute", "<X NAME=1 NAME=2/>", "X(NAME=1,NAME=2)/", ""},
        ParseCase{"NamesUpperCased", "<a href=x>y</A>", "A(HREF=x){\"y\"}", ""},
        ParseCase{"EndTagIgnoresItsRest", "<B>x</B junk='1' %>", "B{\"x\"}", ""},
        ParseCase{"UnexpectedCharacterOnce", "<A %B $ C>x</A>", "A(B,C){\"x\"}", "1:Unexpected character in tag"},
        ParseCase{"SpaceBeforeSlashIsUnexpected", "<BR CLEAR />", "BR(CLEAR)/", "1:Unexpected character in tag"},
        ParseCase{"OneEntityPass", "&amp;lt; &#65; &lt&gt; &abcdefg; a&b &amp", "\"&lt; &#65; &lt> &abcdefg; a&b &amp\"", ""},
        ParseCase{"RawContent", "<SCRIPT>if (a<b) x();</SCRIPT>", "SCRIPT{raw\"if (a<b) x();\"}", ""},
        ParseCase{"EmptyRawContent", "<SCRIPT></SCRIPT><B>x</B>", "SCRIPT{raw\"\"} B{\"x\"}", ""},
        ParseCase{"RawEndTagWithBlanks", "<script>&amp;< / Script >y", "SCRIPT{raw\"&amp;\"} \"y\"", ""},
        ParseCase{"RawToTheEnd", "<SCRIPT>a</B>", "SCRIPT{raw\"a</B>\"}", "1:Unbalanced or badly nested tag <SCRIPT>"},
        ParseCase{"ProcessingInstruction", "<?xml version='1.0'?>x", "?XML(VERSION=1.0){\"x\"}",
                  "1:Unbalanced or badly nested tag <XML>"},
        ParseCase{"SpecialWithPartner", "<[NAME A=1]>", "[NAME(A=1){}", "1:Unbalanced or badly nested tag <NAME>"},
        ParseCase{"Comment", "a<!-- x -- y -->b", "\"a\" !\"<!-- x -- y --\" \"b\"", ""},
        ParseCase{"CommentToTheEnd", "<!-- open", "!\"<!-- open\"", ""},
        ParseCase{"EmptyText", "", "\"\"", ""},
        ParseCase{"WhiteSpaceOnly", " \n\t", "\" \n\t\"", ""},
        ParseCase{"DoubleOpener", "<<B>x</B>", "B{\"x\"}", ""},
        ParseCase{"DoubleOpenerAlone", "<<", "\"\"", ""},
        ParseCase{"LoneOpener", "a<", "\"a\"", ""},
        ParseCase{"OpenerDropsCharacterBeforeNext", "<B x<I/>y</B>", "B{I/ \"y\"}", ""},
        ParseCase{"QuoteRecurringOnLine", "<A T=\"x>y\">z</A>", "A(T=x>y){\"z\"}", ""},
        ParseCase{"UnterminatedQuote", "<A T=\"x>text", "A(T){\"text\"}", kOpenA},
        ParseCase{"CodeInQuotedRun", "<A T=\"f(a>b)\">z</A>", "A(T=f(a>b)){\"z\"}", ""},
        ParseCase{"TagWithoutName", "< >a</>", "\"a\"", ""},
        ParseCase{"LineFeeds", "a\nb\n</X>", "\"a\nb\n\" X{}", "3:Unbalanced or badly nested tag </X>"},
        ParseCase{"CarriageReturns", "a\rb\r</X>", "\"a\rb\r\" X{}", "3:Unbalanced or badly nested tag </X>"},
        ParseCase{"CrLfCountsOnce", "a\r\nb\r\n\n</X>", "\"a\r\nb\r\n\n\" X{}", "4:Unbalanced or badly nested tag </X>"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST_F(MarkupParser, DiagnosticPositions) {
    Parsed p;
    parseBytes("line one\r\n  <B %x>", p);
    ASSERT_EQ(p.diagnostics.size(), 2u);
    const ImlDiagnostic& bad = p.diagnostics[0];
    EXPECT_EQ(bad.message, "Unexpected character in tag");
    EXPECT_EQ(bad.offset, 15);  // the "%"
    EXPECT_EQ(bad.length, 2);   // to the end of the tag
    EXPECT_EQ(bad.line, 2);
    EXPECT_EQ(bad.lineStart, 10);
    EXPECT_EQ(bad.lineLength, 8);
    EXPECT_EQ(bad.code, 0);
    EXPECT_EQ(bad.flags[0], 1);
    EXPECT_EQ(p.diagnostics[1].offset, 12);  // the unclosed <B>
    EXPECT_EQ(p.tree->next->sourceOffset, 12);
}

// The parser writes into the handle it is given, turning a zero byte into a space, and leaves the
// handle unlocked. Null is accepted for both tag lists and for the diagnostics.
TEST_F(MarkupParser, ZeroBytesBecomeSpacesInTheCallersText) {
    const char bytes[] = {'a', 0, 'b'};
    MemHandle h = Mem_NewHandleFromBytes(bytes, 3);
    ImlNode* tree = nullptr;
    ASSERT_EQ(Iml_Parse(h, nullptr, nullptr, nullptr, &tree), kLibErrNone);
    EXPECT_EQ(std::string(*h, 3), "a b");
    EXPECT_EQ(dump(tree), "\"a b\"");
    EXPECT_FALSE(Mem_IsHandleLocked(h));
    Iml_DisposeTree(tree);
    Mem_DisposeHandle(h);
}

TEST_F(MarkupParser, Utf16Forms) {
    std::u16string body = u"<B T='\u00E9'>&eacute;\u2013";
    // The zero unit is added on its own because appending a literal stops at its first zero.
    body += u'\0';
    body += u"x</B>";
    struct Form {
        const char* name;
        std::string bytes;
        LibStatus status;
    };
    std::u16string swapped;
    // The cast drops the bits that the left shift pushes above 16, since the arithmetic is done in
    // int.
    for (const char16_t u : u"\xFEFF" + body) swapped += static_cast<char16_t>((u >> 8) | (u << 8));
    const Form forms[] = {
        {"WithMark", utf16Bytes(u"\xFEFF" + body), kLibErrNone},
        {"WithoutMark", utf16Bytes(body), kLibErrNone},
        {"ByteSwapped", utf16Bytes(swapped), kLibErrEncoding},
        {"SwappedWithoutMark", utf16Bytes(swapped.substr(1)), kLibErrEncoding},
        {"Utf8Mark", "\xEF\xBB\xBF<B>x</B>", kLibErrEncoding},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        Parsed p;
        parseBytes(f.bytes, p);
        EXPECT_EQ(p.status, f.status);
        if (f.status != kLibErrNone) {
            EXPECT_EQ(p.tree, nullptr);
            continue;
        }
        // The entity and the literal letter end up the same, and the zero unit appears as the
        // space before x.
        EXPECT_EQ(dump(p.tree), "B(T=\u00E9){\"\u00E9\u2013 x\"}");
        EXPECT_TRUE(p.tree->isUtf16);
        // Holds with and without the mark, so source offsets do not count the mark.
        EXPECT_EQ(p.tree->sourceOffset, 0);
        EXPECT_EQ(p.diagnostics.size(), 0u);
        const char16_t key[] = u"t";
        // The lower-case key finds the attribute T, so lookup ignores case here.
        EXPECT_EQ(std::u16string(Hash_GetUtf16(p.tree->attributes, key, nullptr)), u"\u00E9");
    }
}

// The widths differ for a bare <!--: UTF-16 makes it a comment, while 8-bit text yields the same
// single empty text node as empty input.
TEST_F(MarkupParser, Utf16CommentNeedsOnlyFourCharacters) {
    Parsed wide, narrow;
    parseBytes(utf16Bytes(u"\xFEFF<!--"), wide);
    parseBytes("<!--", narrow);
    EXPECT_EQ(dump(wide.tree), "!\"<!--\"");
    EXPECT_EQ(dump(narrow.tree), "\"\"");  // a nameless tag adds nothing
}

// The hash keeps both entries, as the RepeatedAttribute case shows, but lookup by name returns the
// earlier one.
TEST_F(MarkupParser, FirstOfRepeatedAttributesIsFound) {
    Parsed p;
    parseBytes("<X NAME=1 NAME=2/>", p);
    EXPECT_STREQ(Hash_GetValue(p.tree->attributes, "name", nullptr), "1");
}

// A document nested far deeper than any stack would allow recursion for.
TEST_F(MarkupParser, DeepNestingWithoutRecursion) {
    // Being above 65535, this depth would also expose an order number kept in 16 bits. Each
    // unclosed A yields one diagnostic, and the text inside is node 70001.
    constexpr size_t kDepth = 70000;
    std::string text;
    for (size_t i = 0; i < kDepth; ++i) text += "<A>";
    text += "x";
    Parsed p;
    parseBytes(text, p);
    ASSERT_EQ(p.status, kLibErrNone);
    EXPECT_EQ(p.diagnostics.size(), kDepth);
    const ImlNode* last = p.tree;
    while (last->firstChild) last = last->firstChild;
    EXPECT_EQ(last->text, "x");
    EXPECT_EQ(last->order, kDepth + 1);
    EXPECT_EQ(Iml_NextNode(p.tree, p.tree)->order, 2u);
    // Takes out the second A and lifts its content; the former third node must then be renumbered
    // to 2.
    Iml_RemoveNode(&p.tree, p.tree->firstChild, true, false);
    EXPECT_EQ(p.tree->firstChild->order, 2u);
}

class MarkupTree : public MarkupParser {
protected:
    void SetUp() override { parseBytes("<A>1<B>2<C/>3</B>4</A>5", p); }
    // Returns the first match in document order, or null. Names are stored in upper case, so look
    // for "HR" even if the node was made from "hr".
    ImlNode* find(const char* name) {
        for (ImlNode* n = p.tree; n; n = Iml_NextNode(p.tree, n))
            if (n->name == name) return n;
        return nullptr;
    }
    // Writes order, then name or text, then ^ and the parent's name, with - at top level. So 21^A
    // is node 2, text "1", inside A.
    std::string walk() {
        std::string out;
        for (ImlNode* n = p.tree; n; n = Iml_NextNode(p.tree, n)) {
            const ImlNode* parent = Iml_ParentNode(p.tree, n);
            out += std::to_string(n->order) + (n->name.empty() ? n->text : n->name) + "^" +
                   (parent ? parent->name : "-") + " ";
        }
        return out;
    }
    Parsed p;
};

TEST_F(MarkupTree, WalksInDocumentOrder) {
    EXPECT_EQ(walk(), "1A^- 21^A 3B^A 42^B 5C^B 63^B 74^A 85^- ");
}

TEST_F(MarkupTree, RemovingWithoutSubtreeLiftsTheChildren) {
    Iml_RemoveNode(&p.tree, find("B"), true, false);
    EXPECT_EQ(dump(p.tree), "A{\"1\" \"2\" C/ \"3\" \"4\"} \"5\"");
    EXPECT_EQ(walk(), "1A^- 21^A 32^A 4C^A 53^A 64^A 75^- ");
}

TEST_F(MarkupTree, RemovingWithSubtreeAndReinserting) {
    ImlNode* b = find("B");
    // The third argument decides whether the node is disposed of and the fourth whether its
    // subtree goes with it. With false and true, B stays alive with its children and can be
    // inserted again.
    Iml_RemoveNode(&p.tree, b, false, true);
    EXPECT_EQ(dump(p.tree), "A{\"1\" \"4\"} \"5\"");
    // True puts the nodes before the parent's existing children; false, used in InsertingNewNodes,
    // puts them after.
    Iml_InsertNodes(&p.tree, find("A"), b, true);
    EXPECT_EQ(dump(p.tree), "A{B{\"2\" C/ \"3\"} \"1\" \"4\"} \"5\"");
    EXPECT_EQ(walk(), "1A^- 2B^A 32^B 4C^B 53^B 61^A 74^A 85^- ");
}

// The library must update the caller's pointer here, otherwise p.tree would refer to a disposed
// node and the destructor would use it.
TEST_F(MarkupTree, RemovingTheFirstTopLevelNodeMovesTheTree) {
    Iml_RemoveNode(&p.tree, p.tree, true, true);
    EXPECT_EQ(dump(p.tree), "\"5\"");
    EXPECT_EQ(p.tree->order, 1u);
}

TEST_F(MarkupTree, InsertingNewNodes) {
    ImlNode* text = Iml_NewNode(kImlNodeText, "new", 3, false);
    ImlNode* element = Iml_NewNode(kImlNodeEmpty, "hr", 2, false);
    ASSERT_TRUE(text && element);
    // Nodes linked through next go in together with a single insert call.
    text->next = element;
    Iml_InsertNodes(&p.tree, find("B"), text, false);
    EXPECT_EQ(dump(p.tree), "A{\"1\" B{\"2\" C/ \"3\" \"new\" HR/} \"4\"} \"5\"");
    // A null parent means the top level.
    Iml_InsertNodes(&p.tree, nullptr, Iml_NewNode(kImlNodeText, "top", 3, false), false);
    EXPECT_EQ(dump(p.tree), "A{\"1\" B{\"2\" C/ \"3\" \"new\" HR/} \"4\"} \"5\" \"top\"");
    EXPECT_EQ(find("HR")->order, 8u);

    // Inserting into an empty tree makes the new node its root and returns it. This tree is
    // outside the fixture, so it is disposed of by hand.
    ImlNode* none = nullptr;
    ImlNode* only = Iml_NewNode(kImlNodeText, "only", 4, false);
    EXPECT_EQ(Iml_InsertNodes(&none, nullptr, only, false), only);
    EXPECT_EQ(none, only);
    EXPECT_EQ(only->order, 1u);
    Iml_DisposeTree(none);
}

// Removing a node that is not in the tree changes nothing, and the node remains the caller's to
// dispose of.
TEST_F(MarkupTree, NodesOfAnotherTreeAreLeftAlone) {
    ImlNode* stranger = Iml_NewNode(kImlNodeText, "x", 1, false);
    Iml_RemoveNode(&p.tree, stranger, false, true);
    EXPECT_EQ(dump(p.tree), "A{\"1\" B{\"2\" C/ \"3\"} \"4\"} \"5\"");
    Iml_DisposeTree(stranger);
}

// Uses no fixture, so it has to initialise the library itself.
TEST(MarkupEntities, ReplacedInPlace) {
    ASSERT_EQ(Lib_Init(), kLibErrNone);
    std::string narrow = "&lt;&copy;&eacute;&#u2013;%41&";
    Iml_DecodeEntities(narrow, false);
    EXPECT_EQ(narrow, "<\xA9\x8E&#u2013;%41&");
    std::string url = "&lt;%u2013";
    // With true as the second argument, even &lt; is left in place.
    Iml_DecodeEntities(url, true);
    EXPECT_EQ(url, "&lt;%u2013");
    // Replaced text is not scanned again: &amp;amp; becomes &amp; and stops there.
    std::u16string wide = u"&eacute;&amp;amp;&nbsp;";
    Iml_DecodeEntities(wide, false);
    EXPECT_EQ(wide, u"\u00E9&amp;\u00A0");
}

}  // namespace
