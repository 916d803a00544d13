/*
 * Exercises a table of key, separator and value entries that can be filled by calls or parsed from
 * text such as A=1 B='x', and written back as text. Keys stay in order and may repeat, and flags
 * given at creation decide which characters a key may hold and whether case or repetition matters.
 * The text tests run parser and writer against each other, since what one writes the other must
 * read. The table tests cover lookup, removal, the indexed walk, copying, byte keys and UTF-16.
 */
#include "lib/core/lib_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/core/lib_memory.h"
#include "support/hash_entries.h"

namespace {

using Entry = testing_support::HashEntryValue;

std::vector<Entry> entries(HashPrivate* t) { return testing_support::hashEntries(t); }

// The writer hands over a new handle that the caller must dispose of. The text is copied by the
// handle's size, not up to a terminator.
std::string text(HashPrivate* t) {
    MemHandle h = Hash_ToText(t);
    EXPECT_NE(h, nullptr);
    if (!h) return {};
    std::string s(*h, Mem_GetHandleSize(h));
    Mem_DisposeHandle(h);
    return s;
}

// Owns a table for one test.
struct Table {
    HashPrivate* t;
    explicit Table(HashPrivate* table) : t(table) {}
    // Runs also when a failed ASSERT leaves the test early. A parse that failed leaves t null,
    // which Hash_Dispose ignores.
    ~Table() { Hash_Dispose(t); }
    operator HashPrivate*() const { return t; }
};

TEST(HashText, TrackerQueryParsesAndWritesBack) {
    Table t(Hash_ParseString(kHashExtended, "$GAMETIME>1 SORT='>$GAMETIME' LIMIT=11"));
    ASSERT_NE(t.t, nullptr);
    EXPECT_EQ(entries(t), (std::vector<Entry>{{"$GAMETIME", '>', "1"}, {"SORT", '=', ">$GAMETIME"}, {"LIMIT", '=', "11"}}));
    // The writer does not repeat the source text: '>' becomes ">=", single quotes become double
    // quotes, and a blank follows the last entry too. The parser takes both spellings of the
    // operator to the same separator.
    EXPECT_EQ(text(t), "$GAMETIME>=1 SORT=\">$GAMETIME\" LIMIT=11 ");

    Table scores(Hash_ParseString(kHashExtended, "SORT='-$SCORE' LIMIT=11"));
    ASSERT_NE(scores.t, nullptr);
    // The lower-case key is found because the extended syntax brings case-insensitive keys with
    // it.
    EXPECT_STREQ(Hash_GetValue(scores, "sort", nullptr), "-$SCORE");
    EXPECT_EQ(text(scores), "SORT=\"-$SCORE\" LIMIT=11 ");
}

TEST(HashText, ParsesTheTextForms) {
    struct Case {
        HashFlags flags;
        const char* text;
        std::vector<Entry> want;
    };
    // A separator of 0 marks a bare name, as opposed to '=' with an empty value. In "$A<=5" the
    // '<' is stored and the '=' skipped. In "%41%00b" the first escape gives 'A' and the zero byte
    // becomes a blank, while a '%' without two hex digits, as in "50%" or "%4g%", is kept as it
    // stands.
    const Case cases[] = {
        {kHashExtended,
         "$KIND='Zarnok' $MEMBERID=0 $LOCKED=0 SORT='>$PLAYERS,>$ISIDLE,<$TIME$IDLE,$NAME,$LOCATION'",
         {{"$KIND", '=', "Zarnok"},
          {"$MEMBERID", '=', "0"},
          {"$LOCKED", '=', "0"},
          {"SORT", '=', ">$PLAYERS,>$ISIDLE,<$TIME$IDLE,$NAME,$LOCATION"}}},
        {0, "$KIND='Zarnok'", {{"KIND", '=', "Zarnok"}}},  // without the extended syntax '$' is a blank
        {kHashExtended, "$INVITE", {{"$INVITE", 0, ""}}},
        {0, "A B  C", {{"A", 0, ""}, {"B", 0, ""}, {"C", 0, ""}}},
        {0, "A B ", {{"A", 0, ""}, {"B", 0, ""}}},  // a trailing bare name adds no empty key
        {0, "  A\t\r\n", {{"A", 0, ""}}},
        {0, "A=", {{"A", '=', ""}}},
        {0, "A = 5 B", {{"A", '=', "5"}, {"B", 0, ""}}},
        {0, "A =   ", {{"A", '=', ""}}},
        {0, "V=%41%00b W=50% X=%4g%", {{"V", '=', "A b"}, {"W", '=', "50%"}, {"X", '=', "%4g%"}}},
        {0, "Q=\"two words\" R=`tick` S='open", {{"Q", '=', "two words"}, {"R", '=', "tick"}, {"S", '=', "open"}}},
        {0, "E=\"\" F=x", {{"E", '=', ""}, {"F", '=', "x"}}},
        {kHashExtended, "$A<=5 $B>=6 $C!x $D~y $E:z", {{"$A", '<', "5"}, {"$B", '>', "6"}, {"$C", '!', "x"},
                                                       {"$D", '~', "y"}, {"$E", ':', "z"}}},
        {kHashExtended, "$A<>5", {{"$A", '<', "5"}}},  // a second operator counts as a blank
        {kHashExtended, "$A >  7", {{"$A", '>', "7"}}},
        {0, "A>1", {{"A", 0, ""}, {"1", 0, ""}}},   // operators other than '=' need the extended syntax
        {0, "'q' \"A\" x", {{"Q", 0, ""}, {"A", 0, ""}, {"X", 0, ""}}},  // quotes outside values are blanks
        {0, "", {}},
        {0, "= %% ''", {}},
    };
    for (const Case& c : cases) {
        // Keys of the basic syntax are compared by case unless flag 1 is given; use it throughout.
        Table t(Hash_ParseString(c.flags | kHashCaseInsensitive, c.text));
        ASSERT_NE(t.t, nullptr) << c.text;
        // The flag added above also stores keys in upper case, which is why 'q' is expected as
        // "Q".
        EXPECT_EQ(entries(t), c.want) << c.text;
    }
}

TEST(HashText, ParserIsBoundedByItsInput) {
    // The handle holds no terminator; the parser must stop at its end.
    const std::string body = "A=1 B='x";
    MemHandle h = Mem_NewHandleFromBytes(body.data(), body.size());
    Table t(Hash_ParseHandle(0, h));
    ASSERT_NE(t.t, nullptr);
    EXPECT_EQ(entries(t), (std::vector<Entry>{{"A", '=', "1"}, {"B", '=', "x"}}));
    // A zero byte ends the text.
    const std::string withZero("A=1\0B=2", 7);
    // The same handle is filled again with seven bytes, the length given because the text contains
    // a zero. Refilling it is possible since parsing leaves the handle with the caller, who
    // disposes of it at the end.
    ASSERT_EQ(Mem_SetHandleBytes(h, withZero.data(), withZero.size()), kLibErrNone);
    Table z(Hash_ParseHandle(0, h));
    EXPECT_EQ(entries(z), (std::vector<Entry>{{"A", '=', "1"}}));
    Mem_DisposeHandle(h);
}

TEST(HashText, ParserRefusesTooManyEntries) {
    std::string many;
    // Exactly kHashParseEntryLimit entries are accepted. One bare name more makes the whole parse
    // return null; the caller does not get a table cut off at the limit.
    for (size_t i = 0; i < kHashParseEntryLimit; ++i) many += "K" + std::to_string(i) + "=1 ";
    Table ok(Hash_ParseString(0, many.c_str()));
    ASSERT_NE(ok.t, nullptr);
    EXPECT_EQ(entries(ok).size(), kHashParseEntryLimit);
    many += "ONE_MORE";
    EXPECT_EQ(Hash_ParseString(0, many.c_str()), nullptr);
}

TEST(HashText, WriterChoosesTheFirstFormThatFits) {
    struct Case {
        std::string value;
        std::string written;
    };
    // The forms are tried in order: bare, double quotes, single quotes, then double quotes with
    // escapes. A value holding both kinds of quote fits neither plain form, so its quotes become
    // %27 and %22. Once something is encoded, a final '%' must be encoded too, as in
    // "tab%09here%25"; with nothing encoded it may stay.
    const Case cases[] = {
        {"plain_99", "K=plain_99 "},
        {"50%", "K=50% "},
        {"two words", "K=\"two words\" "},
        {"it's", "K=\"it's\" "},
        {"say \"hi\"", "K='say \"hi\"' "},
        {"both ' and \"", "K=\"both %27 and %22\" "},
        {"100%", "K=100% "},
        {"a%b", "K=\"a%25b\" "},
        {"a b 5%", "K=\"a b 5%\" "},         // a final '%' stays when nothing before it was encoded
        {"tab\there%", "K=\"tab%09here%25\" "},
        {"caf\xE9", "K=\"caf%E9\" "},
        {"x&y", "K=\"x%26y\" "},             // '&' must be escaped: quotes alone do not do
        {"`{}`", "K=\"`{}`\" "},
        {"$VAR", "K=\"$VAR\" "},
    };
    for (const Case& c : cases) {
        Table t(Hash_New(0));
        ASSERT_EQ(Hash_AppendString(t, "K", c.value.c_str()), kLibErrNone);
        const std::string written = text(t);
        EXPECT_EQ(written, c.written) << c.value;
        // What the writer writes, the parser reads back.
        Table back(Hash_ParseString(0, written.c_str()));
        // The key must come back with '=' and the exact original bytes, so a change to the
        // writer's choice of form is caught here even when its output looks reasonable.
        EXPECT_EQ(entries(back), (std::vector<Entry>{{"K", '=', c.value}})) << written;
    }
}

TEST(HashText, WriterBareNamesOperatorsAndSkippedKeys) {
    // Byte keys are used so that names the text syntax cannot express get into the table at all.
    Table t(Hash_New(kHashByteKeys));
    ASSERT_EQ(Hash_AppendString(t, "BARE", nullptr), kLibErrNone);
    ASSERT_EQ(Hash_AppendString(t, "EMPTY", ""), kLibErrNone);
    ASSERT_EQ(Hash_Insert(t, "EQ", -1, "", 0, '=', false, kHashKeyCString), kLibErrNone);
    ASSERT_EQ(Hash_Insert(t, "GT", -1, "", 0, '>', false, kHashKeyCString), kLibErrNone);
    ASSERT_EQ(Hash_Insert(t, "LT", -1, "3", 1, '<', false, kHashKeyCString), kLibErrNone);
    ASSERT_EQ(Hash_AppendString(t, "BAD KEY", "1"), kLibErrNone);  // byte keys take any bytes
    ASSERT_EQ(Hash_AppendString(t, "", "1"), kLibErrNone);
    ASSERT_EQ(Hash_PrependByteKeyData(t, "Z\0Z", 3, "v", 1), kLibErrNone);
    // "BAD KEY", the empty key and the key with a zero byte are missing from the text because the
    // parser could not read them back as single names. An empty value after '=' is written as the
    // bare name, but after another operator it needs the pair of quotes.
    EXPECT_EQ(text(t), "BARE EMPTY EQ GT>='' LT<=3 ");

    // A name followed by '=' and no value is written back as the bare name.
    Table parsed(Hash_ParseString(kHashExtended, "A=\"\" B C="));
    // The '=' is lost on this trip: A and C were parsed with it and an empty value, and reading
    // the result back would give them the separator 0.
    EXPECT_EQ(text(parsed), "A B C ");
}

// The parser skips blanks between an operator and its value. Without the quotes, "A!= B=1" would
// therefore make B the value of A and swallow the next entry.
TEST(HashText, AnEmptyValueAfterAnOperatorKeepsTheNextEntryApart) {
    // An echoed tracker message must keep every entry, the ones after an empty "!=" included.
    for (const uint8_t op : {'!', ':', '<', '>', '~'}) {
        Table t(Hash_New(kHashExtended));
        ASSERT_EQ(Hash_Insert(t, "A", -1, "", 0, op, false, kHashKeyCString), kLibErrNone);
        ASSERT_EQ(Hash_AppendString(t, "B", "1"), kLibErrNone);
        ASSERT_EQ(Hash_AppendString(t, "$CXID", "77"), kLibErrNone);
        const std::string written = text(t);
        EXPECT_EQ(written, std::string("A") + char(op) + "='' B=1 $CXID=77 ");
        Table back(Hash_ParseString(kHashExtended, written.c_str()));
        EXPECT_EQ(entries(back), (std::vector<Entry>{{"A", op, ""}, {"B", '=', "1"}, {"$CXID", '=', "77"}})) << written;
    }
}

TEST(HashTable, KeysOutsideTheNameClassAreRefused) {
    Table basic(Hash_New(0));
    Table extended(Hash_New(kHashExtended));
    struct Case {
        const char* key;
        LibErr basic, extended;
    };
    // A basic key may hold letters, digits and '_'; the extended syntax adds '$'. Refusing other
    // characters when the key is added keeps the table writable as text.
    const Case cases[] = {
        {"NAME_1", kLibErrNone, kLibErrNone},
        {"$NAME", kLibErrState, kLibErrNone},
        {"TWO WORDS", kLibErrState, kLibErrState},
        {"A-B", kLibErrState, kLibErrState},
        {"caf\xE9", kLibErrState, kLibErrState},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hash_AppendString(basic, c.key, "v"), c.basic) << c.key;
        EXPECT_EQ(Hash_AppendString(extended, c.key, "v"), c.extended) << c.key;
    }
    // Giving the key as bytes with a length does not relax the rule; only a table made with
    // kHashByteKeys takes a zero inside a key.
    EXPECT_EQ(Hash_Insert(basic, "A\0B", 3, "v", 1, '=', false, kHashKeyBytes), kLibErrState);
}

TEST(HashTable, LookupOrderAndRepeatedFinds) {
    Table t(Hash_New(0));
    ASSERT_EQ(Hash_AppendString(t, "K", "first"), kLibErrNone);
    ASSERT_EQ(Hash_AppendString(t, "OTHER", "x"), kLibErrNone);
    ASSERT_EQ(Hash_AppendString(t, "K", "second"), kLibErrNone);
    ASSERT_EQ(Hash_PrependString(t, "K", "front"), kLibErrNone);
    std::vector<std::string> found;
    // Null starts the search, and passing the value just returned continues behind that entry. The
    // pointer itself marks the place, so a copy of the text would not do. Table order puts the
    // prepended value first.
    for (const char* v = Hash_GetValue(t, "K", nullptr); v; v = Hash_GetValue(t, "K", v)) found.push_back(v);
    EXPECT_EQ(found, (std::vector<std::string>{"front", "first", "second"}));
    EXPECT_EQ(Hash_GetValue(t, "k", nullptr), nullptr);  // keys compared by case here
    EXPECT_EQ(Hash_GetValue(t, "MISSING", nullptr), nullptr);
    EXPECT_EQ(entries(t).front(), (Entry{"K", '=', "front"}));

    // Only the first match is removed, here "front", so "first" becomes visible. Three entries
    // share the key, so the fourth removal finds nothing.
    EXPECT_TRUE(Hash_Remove(t, "K"));
    EXPECT_STREQ(Hash_GetValue(t, "K", nullptr), "first");
    EXPECT_TRUE(Hash_Remove(t, "K"));
    EXPECT_TRUE(Hash_Remove(t, "K"));
    EXPECT_FALSE(Hash_Remove(t, "K"));
    EXPECT_EQ(entries(t), (std::vector<Entry>{{"OTHER", '=', "x"}}));
    EXPECT_TRUE(Hash_Remove(t, "OTHER"));
    EXPECT_TRUE(Hash_IsEmpty(t));
}

TEST(HashTable, CaseInsensitiveAndUniqueKeys) {
    Table t(Hash_New(kHashCaseInsensitive | kHashUnique));
    ASSERT_EQ(Hash_AppendString(t, "MixedCase", "1"), kLibErrNone);
    // Stored keys are folded to upper case, so the other spellings collide. Adding at either end
    // reports the duplicate and leaves the first value in place.
    EXPECT_EQ(Hash_AppendString(t, "MIXEDCASE", "2"), kLibErrDuplicate);
    EXPECT_EQ(Hash_PrependString(t, "mixedcase", "3"), kLibErrDuplicate);
    EXPECT_STREQ(Hash_GetValue(t, "mixedCASE", nullptr), "1");
    EXPECT_EQ(entries(t), (std::vector<Entry>{{"MIXEDCASE", '=', "1"}}));

    // The parser treats duplicates differently from the direct calls: it drops the later ones
    // without failing, so "$A" keeps 1. The flags read back show case folding, which was not asked
    // for but comes with the extended syntax.
    Table parsed(Hash_ParseString(kHashUnique | kHashExtended, "$A=1 $a=2 $B $A=3"));
    ASSERT_NE(parsed.t, nullptr);
    EXPECT_EQ(entries(parsed), (std::vector<Entry>{{"$A", '=', "1"}, {"$B", 0, ""}}));
    EXPECT_EQ(Hash_GetFlags(parsed), kHashUnique | kHashExtended | kHashCaseInsensitive);
}

// Indexed access remembers where the last call ended, so a walk need not start from the first
// entry each time. Changes to the table must not leave that place pointing at the wrong index.
TEST(HashTable, IndexedWalkAndItsCursor) {
    Table t(Hash_New(kHashLarge));
    for (const char* k : {"A", "B", "C", "D"}) ASSERT_EQ(Hash_AppendString(t, k, k), kLibErrNone);
    const char* key = nullptr;
    const char* value = nullptr;
    EXPECT_STREQ(Hash_GetEntryAt(t, 2, &key, &value), "C");
    EXPECT_STREQ(key, "C");
    EXPECT_STREQ(Hash_GetEntryAt(t, 3, &key, nullptr), "D");
    EXPECT_STREQ(Hash_GetEntryAt(t, 0, &key, nullptr), "A");  // going back starts again from the first
    EXPECT_STREQ(Hash_GetEntryAt(t, 2, nullptr, nullptr), "C");
    // The cursor stood at index 2 on C. Without B the order is A, C, D, so a cursor left in place
    // would wrongly give C for index 2.
    EXPECT_TRUE(Hash_Remove(t, "B"));
    EXPECT_STREQ(Hash_GetEntryAt(t, 2, nullptr, nullptr), "D");  // the removal reset the cursor
    // Now a key goes in at the front, making Z, A, C, D. Index 2 moves from D back to C, which
    // again shows an outdated cursor.
    ASSERT_EQ(Hash_PrependString(t, "Z", "z"), kLibErrNone);
    EXPECT_STREQ(Hash_GetEntryAt(t, 2, nullptr, nullptr), "C");
    // The outputs start with leftover values to prove that an index past the end clears them, both
    // pointers and both lengths. The valid index asked for afterwards must still work.
    size_t kl = 9, vl = 9;
    value = "stale";
    EXPECT_EQ(Hash_GetEntryInfoAt(t, 4, &key, &kl, &value, &vl), nullptr);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(kl, 0u);
    EXPECT_EQ(vl, 0u);
    EXPECT_STREQ(Hash_GetEntryAt(t, 3, nullptr, nullptr), "D");
}

TEST(HashTable, CopyKeepsFlagsAndOrderAndIsIndependent) {
    Table t(Hash_ParseString(kHashExtended, "$B=2 $A=1 $B>3"));
    Table c(Hash_Copy(t));
    ASSERT_NE(c.t, nullptr);
    EXPECT_EQ(Hash_GetFlags(c), Hash_GetFlags(t));
    EXPECT_EQ(entries(c), entries(t));
    EXPECT_EQ(text(c), "$B=2 $A=1 $B>=3 ");
    // Removing the first "$B" from the source must leave the copy's entry alone; its value 2 is
    // still found there.
    EXPECT_TRUE(Hash_Remove(t, "$b"));
    EXPECT_STREQ(Hash_GetValue(c, "$b", nullptr), "2");
}

// Hash_Dispose has to tell a live table from other pointers before it frees anything. A second
// dispose, null and the address of an int are all passed over.
TEST(HashTable, DisposeIgnoresWhatIsNotALiveTable) {
    HashPrivate* t = Hash_New(0);
    Hash_Dispose(t);
    Hash_Dispose(t);  // no longer live: ignored
    Hash_Dispose(nullptr);
    int notATable = 0;
    Hash_Dispose(reinterpret_cast<HashPrivate*>(&notATable));
}

TEST(HashTable, DataValuesAndByteKeys) {
    Table t(Hash_New(kHashByteKeys));
    // The two keys differ only behind a zero byte, so comparing them as C strings would make them
    // equal. The prefix of length 2 must not match either, and a failed lookup sets the length to
    // 0.
    const char keyA[] = {'k', 0, 'a'};
    const char keyB[] = {'k', 0, 'b'};
    ASSERT_EQ(Hash_PrependByteKeyData(t, keyA, 3, "\0\1\2", 3), kLibErrNone);
    ASSERT_EQ(Hash_PrependByteKeyData(t, keyB, 3, "bb", 2), kLibErrNone);
    size_t n = 0;
    const char* v = Hash_GetData(t, keyA, 3, &n, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, n), std::string("\0\1\2", 3));
    EXPECT_EQ(v[n], 0);  // values are terminated
    EXPECT_EQ(Hash_GetData(t, keyA, 2, &n, nullptr), nullptr);
    EXPECT_EQ(n, 0u);
    // A C-string key handed to a byte-key table is measured and taken as bytes.
    ASSERT_EQ(Hash_AppendString(t, "name", "v"), kLibErrNone);
    EXPECT_STREQ(Hash_GetData(t, "name", 4, nullptr, nullptr), "v");
    EXPECT_STREQ(Hash_GetValue(t, "name", nullptr), "v");

    Table c(Hash_New(0));
    ASSERT_EQ(Hash_AppendData(c, "BLOB", "x\0y", 3), kLibErrNone);
    ASSERT_EQ(Hash_PrependData(c, "NONE", "", 0), kLibErrNone);
    // The zero byte in the value is written as %00. The parser turns that into a blank, so binary
    // values of this kind do not survive a trip through the text form.
    EXPECT_EQ(text(c), "NONE BLOB=\"x%00y\" ");
}

TEST(HashTable, Utf16KeysAndValues) {
    Table t(Hash_New(kHashUtf16 | kHashCaseInsensitive));
    ASSERT_EQ(Hash_AppendUtf16String(t, u"caf\u00E9", u"v1"), kLibErrNone);
    ASSERT_EQ(Hash_AppendUtf16Data(t, u"Raw", "\x01\x02", 2), kLibErrNone);
    ASSERT_EQ(Hash_AppendUtf16String(t, u"bare", nullptr), kLibErrNone);
    const char16_t* v = Hash_GetUtf16(t, u"CAF\u00C9", nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::u16string(v), u"v1");
    EXPECT_NE(Hash_GetUtf16(t, u"raw", nullptr), nullptr);
    EXPECT_NE(Hash_GetValue(t, "RAW", nullptr), nullptr);  // a UTF-8 key is converted for the lookup
    const char* key = nullptr;
    size_t keyLength = 0;
    Hash_GetEntryInfoAt(t, 0, &key, &keyLength, nullptr, nullptr);
    // Key lengths are counted in bytes, so they are halved for UTF-16 units. The stored key shows
    // that folding covers the accented letter too.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(key), keyLength / 2), u"CAF\u00C9");
    EXPECT_EQ(Hash_GetSeparatorAt(t, 2), 0);
    EXPECT_TRUE(Hash_RemoveUtf16(t, u"Caf\u00E9"));
    EXPECT_EQ(Hash_GetUtf16(t, u"caf\u00E9", nullptr), nullptr);
}

TEST(HashText, Utf16TextParsesAndWritesUtf16) {
    const std::u16string src = u"na\u00EFve='%41 \U0001F600' \u00E9t\u00E9 N=x%C3%A9";
    Table t(Hash_ParseUtf16(kHashCaseInsensitive, src.c_str()));
    ASSERT_NE(t.t, nullptr);
    EXPECT_EQ(Hash_GetFlags(t) & kHashUtf16, kHashUtf16);
    EXPECT_EQ(std::u16string(Hash_GetUtf16(t, u"NA\u00CFVE", nullptr)), u"A \U0001F600");
    EXPECT_NE(Hash_GetUtf16(t, u"\u00C9T\u00C9", nullptr), nullptr);
    EXPECT_EQ(std::u16string(Hash_GetUtf16(t, u"n", nullptr)), u"x\u00E9");  // decoded in UTF-8 form

    MemHandle h = Hash_ToText(t);
    ASSERT_NE(h, nullptr);
    const std::u16string written(reinterpret_cast<const char16_t*>(*h), Mem_GetHandleSize(h) / 2);
    // The first value needs quotes because of its blanks, while the accented letter stays as it
    // is, even in a bare value. In a byte table the same letter, held as the byte E9, would be
    // written as an escape.
    EXPECT_EQ(written, u"NA\u00CFVE=\"A \U0001F600\" \u00C9T\u00C9 N=x\u00E9 ");
    Table back(Hash_ParseHandle(kHashUtf16 | kHashCaseInsensitive, h));
    ASSERT_NE(back.t, nullptr);
    EXPECT_EQ(std::u16string(Hash_GetUtf16(back, u"na\u00EFve", nullptr)), u"A \U0001F600");
    Mem_DisposeHandle(h);

    // The flags must suit the form of the input: byte keys are refused for UTF-16 text and the
    // UTF-16 flag for a plain C string. Both calls give null.
    EXPECT_EQ(Hash_ParseUtf16(kHashByteKeys, u"A=1"), nullptr);
    EXPECT_EQ(Hash_ParseString(kHashUtf16, "A=1"), nullptr);
}

TEST(HashText, EscapeAndUnescapeHandles) {
    const std::string raw("a b%\"'&\x01\xFF", 9);
    MemHandle h = Mem_NewHandleFromBytes(raw.data(), raw.size());
    ASSERT_EQ(Hash_EscapeHandle(h), kLibErrNone);
    // Blanks pass through, while '%', '&', both quotes and bytes outside printable ASCII become
    // '%' and two upper-case hex digits. The handle is changed in place and grows as needed.
    EXPECT_EQ(std::string(*h, Mem_GetHandleSize(h)), "a b%25%22%27%26%01%FF");
    ASSERT_EQ(Hash_UnescapeHandle(h), kLibErrNone);
    EXPECT_EQ(std::string(*h, Mem_GetHandleSize(h)), raw);
    ASSERT_EQ(Mem_SetHandleBytes(h, "%00%zz%4", 8), kLibErrNone);
    ASSERT_EQ(Hash_UnescapeHandle(h), kLibErrNone);
    // The eight bytes shrink to six: %00 turns into a blank, and the two incomplete escapes are
    // left alone.
    EXPECT_EQ(std::string(*h, Mem_GetHandleSize(h)), " %zz%4");
    // Both directions rewrite the handle and can change its size, so they refuse a locked one with
    // kLibErrState.
    Mem_LockHandle(h, true);
    EXPECT_EQ(Hash_EscapeHandle(h), kLibErrState);
    EXPECT_EQ(Hash_UnescapeHandle(h), kLibErrState);
    Mem_LockHandle(h, false);
    Mem_DisposeHandle(h);
}

}  // namespace
