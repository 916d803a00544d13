/*
 * Turns markup text into a tree of nodes and goes on past malformed markup, which it reports as
 * diagnostics if the caller gave a list for them. Iml_Parse chooses the byte or the UTF-16 parser
 * by the text's byte order mark; Parser::run then alternates between the text up to the next "<"
 * and the comment or tag that starts there. For a tag, findTagEnd settles its extent, tokenize
 * reads its name and attributes, and tag makes it a leaf, opens an element or closes one. Open
 * elements wait on a stack, gathering their children, and join their parent only when they close.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "lib/core/lib_encoding.h"
#include "lib/core/lib_unicode.h"
#include "lib/markup/iml.h"
#include "lib/markup/iml_parse.h"

namespace {

constexpr const char* kUnbalancedOpen = "Unbalanced or badly nested tag <%s>";
constexpr const char* kUnbalancedClose = "Unbalanced or badly nested tag </%s>";
constexpr const char* kUnexpectedCharacter = "Unexpected character in tag";

// The class bits of a character: bytes directly, wider characters through Mac OS Roman.
template <typename Unit>
uint8_t classOf(Unit c) {
    const auto v = static_cast<uint32_t>(c);
    if (v <= 0xFF) return ImlCharClass[v];
    return ImlCharClass[Text_UnicodeToMacRoman(v)];
}

// In UTF-16 text everything above 127 counts as a name character; in byte text the class table
// decides for those too.
template <typename Unit>
bool isNameChar(Unit c) {
    if (sizeof(Unit) == 2 && static_cast<uint32_t>(c) > 127) return true;
    return (classOf(c) & kImlClassName) != 0;
}

template <typename Unit>
bool isWhite(Unit c) {
    return (classOf(c) & kImlClassWhiteSpace) != 0;
}

// The backquote counts as a quote as well. A quoted value ends only at the character that opened
// it.
bool isQuote(uint32_t c) { return c == '"' || c == '\'' || c == '`'; }

uint32_t upperAscii(uint32_t c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// The character that may stand before the ">" of a special tag: brackets are mirrored, and
// anything else pairs with itself.
uint32_t closingPartner(uint32_t c) {
    switch (c) {
    case '[': return ']';
    case '{': return '}';
    case '(': return ')';
    default: return c;
    }
}

// A space-separated tag-name list as upper-cased Mac OS Roman names.
std::vector<std::string> tagList(const char* list) {
    std::vector<std::string> names;
    if (!list) return names;
    std::string name;
    for (const char* p = list;; ++p) {
        if (*p == '\0' || *p == ' ' || *p == '\t') {
            // Runs of blanks give no empty names. The end of the string acts as a separator, so
            // the last name is stored before the loop ends.
            if (!name.empty()) names.push_back(name);
            name.clear();
            if (*p == '\0') break;
        } else {
            name += static_cast<char>(upperAscii(static_cast<uint8_t>(*p)));
        }
    }
    return names;
}

// The comparison is exact, so a tag is found only if its node carries the upper-case name that
// tagList builds.
bool inList(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// A NodePtr owns a node until release hands it to the tree, so an exception on the way frees it.
struct NodeDeleter {
    void operator()(ImlNode* n) const { Iml_DisposeTree(n); }
};
using NodePtr = std::unique_ptr<ImlNode, NodeDeleter>;

// Positions are counted in units of the text and become byte counts only when they are stored in
// nodes and diagnostics. The text and both tag lists are not copied, so they have to outlive the
// parser.
template <typename Unit>
class Parser {
public:
    Parser(const Unit* text, size_t length, const std::vector<std::string>& raw, const std::vector<std::string>& empty,
           std::vector<ImlDiagnostic>* diagnostics)
        : s_(text), n_(length), raw_(raw), empty_(empty), diagnostics_(diagnostics) {}

    // Frees what an exception left behind. An open element's children are not yet linked under its
    // node, so the two are disposed of separately. After a normal run there is nothing left to
    // free.
    ~Parser() {
        Iml_DisposeTree(top_.first);
        for (const Open& o : open_) {
            Iml_DisposeTree(o.children.first);
            Iml_DisposeTree(o.node);
        }
    }

    // Throws std::bad_alloc when memory runs out.
    ImlNode* run() {
        size_t pos = 0;
        while (true) {
            const size_t lt = find('<', pos);
            if (lt > pos) addText(pos, lt);
            if (lt >= n_) break;
            if (startsComment(lt)) {
                pos = comment(lt);
                continue;
            }
            pos = tag(lt);
        }
        // Has to come before top_ is read, as it moves the elements still open into the tree.
        finish();
        ImlNode* tree = top_.first;
        // The tree now belongs to the caller; without this the destructor would free it.
        top_ = {};
        // Empty text, or nothing but a nameless tag such as "<>", still gives a tree: one empty
        // text node.
        if (!tree) tree = newNode(kImlNodeText, 0, 0);
        Iml_RenumberTree(tree);
        return tree;
    }

private:
    static constexpr bool kWide = sizeof(Unit) == 2;

    // Siblings in order; keeping the last one lets append work without walking the list.
    struct Chain {
        ImlNode* first = nullptr;
        ImlNode* last = nullptr;
        void append(ImlNode* node) {
            if (last) last->next = node;
            else first = node;
            last = node;
        }
    };
    struct Open {
        ImlNode* node;
        Chain children;
        size_t tagStart, tagEnd;  // the start tag, for its diagnostic
    };

    uint32_t at(size_t i) const { return static_cast<uint32_t>(s_[i]); }

    // Gives n_ when the character does not occur, which callers take as the end of the text.
    size_t find(uint32_t c, size_t from) const {
        while (from < n_ && at(from) != c) ++from;
        return from;
    }

    // --- Nodes
    ImlNode* newNode(int32_t kind, size_t from, size_t to) {
        ImlNode* node = Iml_NewNode(kind, s_ + from, (to - from) * sizeof(Unit), kWide);
        if (!node) throw std::bad_alloc();
        // In bytes: unit 5 is offset 10 in UTF-16 text and 5 in byte text. For a tag this is first
        // the start of its name, and tag() then moves it back to the "<".
        node->sourceOffset = static_cast<int32_t>(from * sizeof(Unit));
        return node;
    }

    void addLeaf(ImlNode* node) {
        if (open_.empty()) top_.append(node);
        else open_.back().children.append(node);
    }

    void close(Open& o) {
        o.node->firstChild = o.children.first;
        // o refers to the top of the stack and dies with pop_back, so the node is saved first.
        // addLeaf has to follow the pop, or the element would be added to its own children.
        ImlNode* const node = o.node;
        open_.pop_back();
        addLeaf(node);
    }

    void addText(size_t from, size_t to) {
        // Decoding can run out of memory, so the node keeps an owner until it joins the tree.
        NodePtr node(newNode(kImlNodeText, from, to));
        if (kWide) Iml_DecodeEntities(node->text16, false);
        else Iml_DecodeEntities(node->text, false);
        addLeaf(node.release());
    }

    // --- Comments
    bool startsComment(size_t lt) const {
        const size_t left = n_ - lt;
        // The opener takes four units. With exactly those four left, UTF-16 text starts a comment
        // while byte text treats them as a tag.
        if (kWide ? left < 4 : left <= 4) return false;
        return at(lt + 1) == '!' && at(lt + 2) == '-' && at(lt + 3) == '-';
    }

    size_t comment(size_t lt) {
        // The search for the closing dashes begins behind the opener, whose own dashes therefore
        // cannot end the comment. The comment then runs to the first ">" at or after the dashes,
        // even if other text stands between. Lacking either, it takes the rest of the text.
        size_t dashes = lt + 4;
        while (dashes + 1 < n_ && !(at(dashes) == '-' && at(dashes + 1) == '-')) ++dashes;
        const size_t end = dashes + 1 < n_ ? find('>', dashes) : n_;
        addLeaf(newNode(kImlNodeComment, lt, end));
        return end < n_ ? end + 1 : n_;
    }

    // --- Tags
    // Whether a quoted run holding a ">" goes on past it: its quote recurs an odd number of times
    // in the rest of the line.
    bool oddQuotesOnLine(size_t from, uint32_t quote) const {
        size_t count = 0;
        for (size_t i = from; i < n_ && at(i) != '\r' && at(i) != '\n'; ++i)
            if (at(i) == quote) ++count;
        return count % 2 == 1;
    }

    static bool marksCodeInRun(uint32_t c) {
        // The limit of 128 is needed because the cast keeps only the low byte: U+0123 would
        // otherwise pass for "#", which is 0x23.
        return std::string_view("#$&(*+,;=@[{|").find(static_cast<char>(c)) != std::string_view::npos && c < 128;
    }

    // The tag opened at lt: its content [lt + 1, contentEnd) and where the text goes on.
    void findTagEnd(size_t lt, size_t& contentEnd, size_t& resume) const {
        uint32_t quote = 0;
        // Set once the quoted run has held a code character or another kind of quote. From then on
        // a ">" no longer ends the tag, and only the run's own quote closes it, so a script with
        // comparisons can stand in a value.
        bool runClosed = false;
        for (size_t i = lt + 1; i < n_; ++i) {
            const uint32_t c = at(i);
            if (quote == 0) {
                if (isQuote(c)) {
                    quote = c;
                    runClosed = false;
                } else if (c == '>') {
                    contentEnd = i;
                    resume = i + 1;
                    return;
                } else if (c == '<') {
                    // The character before the "<" stands for the missing ">"; in "<<" that is
                    // the tag's own opener, so the tag is empty.
                    contentEnd = std::max(i - 1, lt + 1);
                    // The "<" is not consumed, so run finds it again as the start of the next tag.
                    resume = i;
                    return;
                }
            } else if (c == quote) {
                quote = 0;
            } else if (c == '>') {
                // Guards against a missing closing quote that would swallow the text behind it.
                // After the ">" in b="x>y" one quote follows on the line, an odd count, so the run
                // goes on. If none follows, the tag ends at this ">".
                if (!runClosed && !oddQuotesOnLine(i + 1, quote)) {
                    contentEnd = i;
                    resume = i + 1;
                    return;
                }
            } else if (marksCodeInRun(c) || isQuote(c)) {
                runClosed = true;
            }
        }
        // A tag that never ends takes the rest of the text as its content.
        contentEnd = n_;
        resume = n_;
    }

    size_t tag(size_t lt) {
        size_t contentEnd = 0, resume = 0;
        findTagEnd(lt, contentEnd, resume);
        size_t from = lt + 1, to = contentEnd;
        uint32_t special = 0;
        if (from < to && (classOf(s_[from]) & kImlClassSpecialTag)) {
            special = at(from);
            ++from;
            // The partner is optional. Testing from against to again keeps the opening character
            // from being taken for its own partner when nothing else is in the tag.
            if (from < to && at(to - 1) == closingPartner(special)) --to;
        }
        Token t;
        tokenize(from, to, t);
        // Without a name there is no node, and the tag leaves no trace in the tree.
        if (!t.node) return resume;
        NodePtr node(t.node);
        node->sourceOffset = static_cast<int32_t>(lt * sizeof(Unit));
        if (inList(empty_, node->name)) t.empty = true;
        // A special tag has its opening character as its kind, even when it is empty.
        if (special) node->kind = static_cast<int32_t>(special);
        else node->kind = t.empty ? kImlNodeEmpty : kImlNodeElement;
        // End tags are settled before the empty test, so one whose name is on the empty list still
        // looks for an open element.
        if (t.isEnd) {
            endTag(std::move(node), lt, resume);
            return resume;
        }
        if (t.empty) {
            addLeaf(node.release());
            return resume;
        }
        // A tag with an unexpected character, or a special one, does not start raw content; what
        // follows it is parsed as markup.
        const bool rawContent = !t.error && !special && inList(raw_, node->name);
        const std::string name = node->name;
        open_.push_back(Open{node.get(), {}, lt, resume});
        // Released only after the push, so that the node is freed if the stack cannot grow.
        node.release();
        if (!rawContent) return resume;
        const size_t end = rawEnd(resume, name);
        // Added even when it is empty. The end tag is left in place: run meets it next and closes
        // the element through endTag.
        addLeaf(newNode(kImlNodeRaw, resume, end));
        return end;
    }

    // Where the raw content starting at from ends: the "<" of its end tag, or the end of the text.
    size_t rawEnd(size_t from, const std::string& name) const {
        // Tries each "<" in turn. White space may stand on either side of the "/".
        for (size_t lt = find('<', from); lt < n_; lt = find('<', lt + 1)) {
            size_t i = lt + 1;
            while (i < n_ && isWhite(s_[i])) ++i;
            if (i >= n_ || at(i) != '/') continue;
            ++i;
            while (i < n_ && isWhite(s_[i])) ++i;
            // Too little text is left for the name; this also keeps at(i + k) in range.
            if (n_ - i < name.size()) continue;
            bool same = true;
            for (size_t k = 0; k < name.size() && same; ++k) {
                uint32_t c = at(i + k);
                // Node names are Mac OS Roman bytes, so a wide character is upper-cased and
                // converted before it is compared.
                if (kWide && c > 0x7F) c = Text_UnicodeToMacRoman(Text_ToUpper(c));
                same = upperAscii(c) == static_cast<uint8_t>(name[k]);
            }
            if (same) return lt;
        }
        return n_;
    }

    void endTag(NodePtr node, size_t tagStart, size_t tagEnd) {
        // Counts down from the innermost element and ends one above the index of the match, so 0
        // means that no open element has this name.
        size_t match = open_.size();
        while (match > 0 && open_[match - 1].node->name != node->name) --match;
        if (match == 0) {
            report(kUnbalancedClose, node->name, tagStart, tagEnd);
            // A stray end tag is reported but kept as a leaf, so it is not lost from the tree.
            addLeaf(node.release());
            return;
        }
        while (open_.size() > match) {
            Open& inner = open_.back();
            report(kUnbalancedOpen, inner.node->name, inner.tagStart, inner.tagEnd);
            close(inner);
        }
        // An end tag that found its element is not kept in the tree.
        node.reset();
        close(open_.back());
    }

    void finish() {
        // Innermost first, so that each element closes into its parent while that is still open.
        while (!open_.empty()) {
            Open& inner = open_.back();
            report(kUnbalancedOpen, inner.node->name, inner.tagStart, inner.tagEnd);
            close(inner);
        }
    }

    // --- The tag's state machine
    struct Token {
        // Comes out of tokenize without an owner, so tag puts it into a NodePtr at once. Null if
        // the tag has no name.
        ImlNode* node = nullptr;
        bool isEnd = false;
        bool empty = false;
        bool error = false;
    };

    // Reads the tag's content in one pass, with state saying what the next character may be. An
    // attribute is stored only when it is clear whether a value belongs to it: in "a b=1" the name
    // a is stored when the b is reached, and b when its value ends.
    void tokenize(size_t from, size_t to, Token& t) {
        enum { kBeforeName, kName, kBeforeAttr, kAttrName, kAfterAttrName, kBeforeValue, kValue, kQuoted };
        int state = kBeforeName;
        size_t nameStart = 0, attrStart = 0, attrEnd = 0, valueStart = 0;
        // True from the end of an attribute's name until the attribute is stored.
        bool attrPending = false;
        uint32_t quote = 0;
        NodePtr node;
        auto fail = [&](size_t i) {
            // Only a tag's first unexpected character is reported, with the range from there to
            // the end of the content. Reading goes on after it.
            if (!t.error) {
                t.error = true;
                reportAt(kUnexpectedCharacter, i, to);
            }
        };
        auto storeAttr = [&](bool withValue, size_t vFrom, size_t vTo) {
            attribute(node.get(), attrStart, attrEnd, withValue, vFrom, vTo);
            attrPending = false;
        };
        size_t i = from;
        for (; i < to; ++i) {
            const Unit c = s_[i];
            const uint32_t v = at(i);
            switch (state) {
            case kBeforeName:
                if (isWhite(c)) break;
                // A "/" ahead of the name makes this an end tag; one after the name marks an empty
                // tag.
                if (v == '/') t.isEnd = true;
                else if (isNameChar(c)) nameStart = i, state = kName;
                else fail(i);
                break;
            case kName:
                if (isNameChar(c)) break;
                node.reset(newNode(kImlNodeElement, nameStart, i));
                if (v == '/') t.empty = true;
                // Attributes of an end tag are not read: this jumps to the last character, and the
                // loop then ends.
                if (t.isEnd) i = to - 1;
                state = kBeforeAttr;
                break;
            case kBeforeAttr:
                if (isWhite(c)) break;
                // The mark holds only while no attribute follows; the next name takes it back.
                if (v == '/') t.empty = true;
                else if (isNameChar(c)) attrStart = i, state = kAttrName, t.empty = false;
                else fail(i);
                break;
            case kAttrName:
                if (isNameChar(c)) break;
                attrEnd = i;
                attrPending = true;
                if (v == '=') state = kBeforeValue;
                else if (v == '/') t.empty = true, state = kAfterAttrName;
                else state = kAfterAttrName;
                break;
            case kAfterAttrName:
                if (isWhite(c)) break;
                if (v == '=') {
                    state = kBeforeValue;
                } else if (isNameChar(c)) {
                    storeAttr(false, 0, 0);
                    attrStart = i, state = kAttrName, t.empty = false;
                } else {
                    fail(i);
                }
                break;
            case kBeforeValue:
                if (isWhite(c)) break;
                t.empty = false;
                if (isQuote(v)) quote = v, valueStart = i + 1, state = kQuoted;
                else valueStart = i, state = kValue;
                break;
            case kValue:
                // An unquoted value ends at a "/" as well as at white space, so a path with a "/"
                // in it has to be quoted.
                if (isWhite(c) || v == '/') {
                    storeAttr(true, valueStart, i);
                    if (v == '/') t.empty = true;
                    state = kBeforeAttr;
                }
                break;
            case kQuoted:
                if (v == quote) {
                    storeAttr(true, valueStart, i);
                    state = kBeforeAttr;
                }
                break;
            }
        }
        if (state == kName) node.reset(newNode(kImlNodeElement, nameStart, to));
        if (state == kAttrName) attrEnd = to, attrPending = true;
        // Comes before the pending test because storing the value clears attrPending; otherwise
        // the attribute would be stored a second time without it.
        if (state == kValue) storeAttr(true, valueStart, to);
        // What is still pending is stored without a value: a bare name at the end, a name whose
        // "=" has nothing after it, or one whose quoted value never closes.
        if (attrPending) storeAttr(false, 0, 0);
        t.node = node.release();
    }

    void attribute(ImlNode* node, size_t nameFrom, size_t nameTo, bool withValue, size_t vFrom, size_t vTo) {
        if (!node || node->name.empty() || !node->attributes) return;
        if (!withValue) vFrom = vTo = 0;
        // The '=' or 0 handed over with the entry tells a name with an empty value from a bare
        // name, since both have an empty value range.
        const LibErr err = Hash_Insert(node->attributes, s_ + nameFrom, (nameTo - nameFrom) * sizeof(Unit),
                                       s_ + vFrom, (vTo - vFrom) * sizeof(Unit), withValue ? '=' : 0, false,
                                       kWide ? kHashKeyUtf16 : kHashKeyCString);
        // Only running out of memory stops the parse; any other error from the table is passed
        // over.
        if (err == kLibErrNoMemory) throw std::bad_alloc();
    }

    // --- Diagnostics
    void report(const char* format, const std::string& name, size_t from, size_t to) {
        if (!diagnostics_) return;
        char message[256];
        std::snprintf(message, sizeof message, format, name.c_str());
        reportAt(message, from, to);
    }

    void reportAt(const char* message, size_t from, size_t to) {
        if (!diagnostics_) return;
        ImlDiagnostic d;
        d.offset = static_cast<int32_t>(from * sizeof(Unit));
        d.length = static_cast<int32_t>((to - from) * sizeof(Unit));
        if (lineStarts_.empty()) {
            // Every line's start, and where its text ends (at its first CR or LF).
            lineStarts_.push_back(0);
            for (size_t i = 0; i < n_; ++i) {
                const bool cr = at(i) == '\r', lf = at(i) == '\n';
                // Recorded once for each line, so the LF of a CR LF pair adds no second end.
                if ((cr || lf) && lineEnds_.size() < lineStarts_.size()) lineEnds_.push_back(i);
                // In a CR LF pair only the LF starts a new line. "a", CR, LF, "b" has starts 0 and
                // 3 and ends 1 and 4.
                if (lf || (cr && !(i + 1 < n_ && at(i + 1) == '\n'))) lineStarts_.push_back(i + 1);
            }
            if (lineEnds_.size() < lineStarts_.size()) lineEnds_.push_back(n_);
        }
        // The line holding `from`: the last start at or before it.
        const auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), from);
        const auto line = static_cast<int32_t>(it - lineStarts_.begin());
        const size_t lineStart = lineStarts_[line - 1];
        const size_t lineEnd = lineEnds_[line - 1];
        d.line = line;
        d.lineStart = static_cast<int32_t>(lineStart * sizeof(Unit));
        d.lineLength = static_cast<int32_t>((lineEnd - lineStart) * sizeof(Unit));
        d.message.assign(message, std::min<size_t>(std::strlen(message), 255));
        diagnostics_->push_back(std::move(d));
    }

    const Unit* s_;
    size_t n_;
    const std::vector<std::string>& raw_;
    const std::vector<std::string>& empty_;
    std::vector<ImlDiagnostic>* diagnostics_;
    Chain top_;
    std::vector<Open> open_;
    std::vector<size_t> lineStarts_, lineEnds_;  // built with the first diagnostic
};

// Named entities: "&" and a name of at most six characters and ";".
template <typename Str, typename Lookup>
void decodeEntities(Str& text, bool urlMode, Lookup lookup) {
    if (urlMode) return;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') continue;
        // Numeric references are stepped over and stay in the text as they are. The loop adds 1 to
        // i, hence j - 1.
        if (i + 1 < text.size() && text[i + 1] == '#') {
            size_t j = i + 2;
            if (j < text.size() && text[j] == 'u') ++j;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
            i = j - 1;
            continue;
        }
        // 0 can stand for "not found" because the search begins behind the "&", at index 1 or
        // later.
        size_t semicolon = 0;
        for (size_t j = i + 1; j < text.size() && j <= i + 7; ++j) {
            // Another "&" ends the search, so that it can begin a reference of its own.
            if (text[j] == '&') break;
            if (text[j] == ';') {
                semicolon = j;
                break;
            }
        }
        if (!semicolon) continue;
        std::string reference;
        bool ascii = true;
        for (size_t j = i; j <= semicolon; ++j) {
            const auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<typename Str::value_type>>(text[j]));
            // Such a character cannot be looked up as a plain C string, and in wide text the cast
            // below would cut it to one byte, so the reference is left alone.
            if (c == 0 || c > 0x7E) ascii = false;
            reference += static_cast<char>(c);
        }
        if (!ascii) continue;
        Str replacement;
        // The lookup gets the reference whole, with its "&" and ";". Unknown names stay in the
        // text. The scan goes on behind the replacement's first unit, so an "&" that came out of
        // "&amp;" does not start another reference.
        if (lookup(reference.c_str(), replacement)) text.replace(i, semicolon - i + 1, replacement);
    }
}

}  // namespace

void Iml_DecodeEntities(std::string& text, bool urlMode) {
    decodeEntities(text, urlMode, [](const char* reference, std::string& out) {
        const uint8_t byte = Text_EntityToMacRoman(reference);
        if (!byte) return false;
        out.assign(1, static_cast<char>(byte));
        return true;
    });
}

void Iml_DecodeEntities(std::u16string& text, bool urlMode) {
    decodeEntities(text, urlMode, [](const char* reference, std::u16string& out) {
        const char32_t cp = Text_EntityToUnicode(reference);
        if (!cp) return false;
        out.clear();
        // Code points past 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (cp > 0xFFFF) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        return true;
    });
}

// The tree pointer is cleared before the other checks, so a failed call leaves null there. On
// success the caller owns the tree.
LibStatus Iml_Parse(MemHandle text, const char* rawTags, const char* emptyTags,
                    std::vector<ImlDiagnostic>* diagnostics, ImlNode** tree) {
    if (!tree) return kLibErrParam;
    *tree = nullptr;
    if (!text) return kLibErrParam;
    uint32_t marker = kTextMarkerNone;
    const bool marked = Text_DetectBom(text, nullptr, &marker) != nullptr;
    // Of the marked encodings only little-endian UTF-16 is accepted. Text without a mark is parsed
    // as bytes.
    if (marked && marker != kTextMarkerUtf16LE) return kLibErrEncoding;
    try {
        const std::vector<std::string> raw = tagList(rawTags);
        const std::vector<std::string> empty = tagList(emptyTags);
        const size_t size = Mem_GetHandleSize(text);
        if (marked) {
            std::u16string units(size / 2, u'\0');
            std::memcpy(units.data(), *text, units.size() * 2);
            // With the mark removed, offsets in nodes and diagnostics count from the first unit
            // after it.
            if (!units.empty() && units[0] == 0xFEFF) units.erase(0, 1);
            std::replace(units.begin(), units.end(), u'\0', u' ');
            *tree = Parser<char16_t>(units.data(), units.size(), raw, empty, diagnostics).run();
        } else {
            // Changes the caller's own text, where the UTF-16 branch works on a copy. Zero bytes
            // become spaces, so the length and all offsets stay the same.
            std::replace(*text, *text + size, '\0', ' ');
            // The parser keeps a plain pointer into the block, which therefore must not move while
            // nodes are being allocated.
            const bool wasLocked = Mem_LockHandle(text, true);
            *tree = Parser<uint8_t>(reinterpret_cast<const uint8_t*>(*text), size, raw, empty, diagnostics).run();
            Mem_LockHandle(text, wasLocked);
        }
    } catch (const std::bad_alloc&) {
        Mem_LockHandle(text, false);
        *tree = nullptr;
        return kLibErrNoMemory;
    }
    return kLibErrNone;
}
