// The tracker's wire form. Expected texts and bytes are written out by hand from the message
// layouts (entry order, keyword, quoting of the attribute text form, zlib stored blocks), never
// taken from the writer, so a writer and reader that agree only with each other still fail.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/core/lib_hash.h"
#include "lib/core/lib_memory.h"
#include "net/tracker_wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The length comes from the handle, as these texts carry no terminator. A null handle gives a
// marker, so a failed call shows as a mismatch in the expectation and not as a null dereference.
std::string textOf(MemHandle h) { return h ? std::string(*h, Mem_GetHandleSize(h)) : std::string("<null>"); }
// Needs a non-null handle, which it dereferences at once; the tests assert the status of the call
// that made it first.
Bytes bytesOf(MemHandle h) { return Bytes(reinterpret_cast<uint8_t*>(*h), reinterpret_cast<uint8_t*>(*h) + Mem_GetHandleSize(h)); }
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Joins hand-written parts such as header, text and trailer. The left operand is taken by value
// and returned with the right one appended, so the caller's vectors stay as they are.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Owns a table for the length of a test.
struct Table {
    // Takes the table over: it is disposed with this object, so the caller must neither dispose it
    // nor give it to a second Table.
    explicit Table(HashPrivate* t) : t(t) {}
    explicit Table(const char* text) : t(Hash_ParseString(kHashExtended, text)) {}
    ~Table() { Hash_Dispose(t); }
    // A copy would dispose the same table twice.
    Table(const Table&) = delete;
    HashPrivate* t;
};

// Owns a handle.
struct Handle {
    explicit Handle(MemHandle h = nullptr) : h(h) {}
    // Some calls, such as TrackerWire_EncodeText, change the contents of a handle in place. They
    // are given `h` directly, and the handle is still disposed here.
    ~Handle() { Mem_DisposeHandle(h); }
    Handle(const Handle&) = delete;
    MemHandle h;
};

// Owns a compression stream record.
struct ZStream {
    ZStream() = default;
    // Runs also when a failed ASSERT leaves the test early, so the state of the stream is released
    // on that path too.
    ~ZStream() { TrackerZ_Reset(&z); }
    ZStream(const ZStream&) = delete;
    // Starts value-initialised, tied to neither direction. The first use settles that: a record
    // that has received is refused for sending.
    TrackerZStream z{};
};

// The text a table has on the wire. `offset` is how far the local clock is ahead of the server's
// and is subtracted from time fields. The last entry is followed by a blank too, which is why the
// expected texts end in one.
std::string wireText(HashPrivate* t, int64_t offset = 0) {
    Handle h(TrackerWire_TableText(t, offset));
    return textOf(h.h);
}

// An incoming message as the client sees it: parsed, keyword removed.
HashPrivate* incoming(const char* text) {
    // The caller owns the result. The keyword is removed from the table in place, and a text that
    // does not parse is passed on as null for the test to assert on.
    HashPrivate* t = Hash_ParseString(kHashExtended, text);
    if (t) TrackerWire_RemoveKeyword(t);
    return t;
}

// --- Texts of the messages the client builds

TEST(TrackerWireText, RequestsHaveTheirEntriesInWireOrder) {
    struct Case {
        const char* name;
        // Owned by the loop below, which wraps it in a Table. An entry whose table already has an
        // owner must therefore be a copy.
        HashPrivate* table;
        const char* expected;
    };
    Table record("$TEXT='hi there' $LEVEL=3");
    Table search("LIMIT=100 $KIND=ZARNOK $LEVEL=3");
    // Changes the table itself, so it runs before the list is made. The mode decides the head:
    // both calls pass host id 77, but it appears with the keyword for datagrams, and a stream gets
    // neither.
    ASSERT_EQ(TrackerWire_PrependHead(search.t, kTrackerModeDatagram, "SEARCH", "HOST", "1/1", 77), 0);
    Table searchTcp("COUNT $KIND=ZARNOK");
    ASSERT_EQ(TrackerWire_PrependHead(searchTcp.t, kTrackerModeStream, "SEARCH", "SCORE", "2/1", 77), 0);
    // Two details are easy to miss. The TCP invitation has no $METHOD entry, while the UDP match
    // names its method. And the CXID of a message stands at the end, where it can be added later
    // to a table built without one; other requests have it near the front.
    const Case cases[] = {
        {"login, shared endpoint", TrackerWire_BuildLogin(kTrackerModeShared, "Zarnok", "Ann", "p w"),
         "VESKER HELLO PROBE=UDP $KIND=Zarnok $USER=Ann $PASS=\"p w\" "},
        {"login, own endpoint, no user", TrackerWire_BuildLogin(kTrackerModeDatagram, "Zarnok", nullptr, ""),
         "VESKER HELLO $KIND=Zarnok "},
        {"login over TCP", TrackerWire_BuildLogin(kTrackerModeStream, "Zarnok", "Ann", nullptr),
         "HELLO $KIND=Zarnok $USER=Ann "},
        {"version", TrackerWire_BuildVersion(kTrackerModeDatagram, "1000/1", 77, "Zarnok Prime"),
         "VESKER VERSION CXID=\"1000/1\" HOSTID=77 $PRODUCT=\"Zarnok Prime\" "},
        {"version before the host id is known", TrackerWire_BuildVersion(kTrackerModeShared, "1000/2", 0, "Zarnok"),
         "VESKER VERSION CXID=\"1000/2\" $PRODUCT=Zarnok "},
        {"version over TCP carries no host id", TrackerWire_BuildVersion(kTrackerModeStream, "1000/1", 77, "Zarnok"),
         "VERSION CXID=\"1000/1\" $PRODUCT=Zarnok "},
        {"invitation", TrackerWire_BuildJoin(kTrackerModeShared, true, "1001/1", 77, "10.0.0.1:42024", "127.0.0.2:5000", "TCP"),
         "VESKER INVITE=REQUEST CXID=\"1001/1\" HOSTID=77 $SENDER=\"10.0.0.1:42024\" $TARGET=\"127.0.0.2:5000\" "},
        {"match", TrackerWire_BuildJoin(kTrackerModeShared, false, "1002/1", 77, "10.0.0.1:42024", "127.0.0.2:5000", "UDP"),
         "VESKER MATCH=REQUEST CXID=\"1002/1\" HOSTID=77 $SENDER=\"10.0.0.1:42024\" $TARGET=\"127.0.0.2:5000\" "
         "$METHOD=UDP "},
        {"message to one client", TrackerWire_BuildMessage(kTrackerModeDatagram, "1003/1", 77, "127.0.0.2:5000", record.t),
         "VESKER MESSAGE HOSTID=77 $TARGET=\"127.0.0.2:5000\" $TEXT=\"hi there\" $LEVEL=3 CXID=\"1003/1\" "},
        {"message to everyone, tag added later", TrackerWire_BuildMessage(kTrackerModeDatagram, nullptr, 77, nullptr, record.t),
         "VESKER MESSAGE HOSTID=77 $TEXT=\"hi there\" $LEVEL=3 "},
        {"search head", Hash_Copy(search.t), "VESKER SEARCH=HOST CXID=\"1/1\" HOSTID=77 LIMIT=100 $KIND=ZARNOK $LEVEL=3 "},
        {"search head over TCP", Hash_Copy(searchTcp.t), "SEARCH=SCORE CXID=\"2/1\" COUNT $KIND=ZARNOK "},
    };
    for (const Case& c : cases) {
        Table t(c.table);
        ASSERT_NE(t.t, nullptr) << c.name;
        EXPECT_EQ(wireText(t.t), c.expected) << c.name;
    }
    EXPECT_EQ(wireText(record.t), "$TEXT=\"hi there\" $LEVEL=3 ") << "the caller's record is left alone";
}

TEST(TrackerWireText, AnswersEchoOrRefuseTheIncomingRequest) {
    struct Case {
        uint32_t mode;
        const char* received;
        // Null means the caller has no complaint. A known request is then answered as accepted,
        // while an unexpected one still gets the standard refusal.
        const char* result;
        const char* expected;
    };
    // What is echoed depends on the verb: PING, NOTIFY and the join requests keep their entries,
    // but a MESSAGE just its CXID, so its text is not sent back. Unexpected verbs, HELLO among
    // them, are answered without the keyword even over datagrams.
    const Case cases[] = {
        {kTrackerModeDatagram, "VESKER PING $INSTANCE=5", nullptr, "VESKER RESULT PING $INSTANCE=5 "},
        {kTrackerModeShared, "VESKER NOTIFY CXID=1000/2", nullptr, "VESKER RESULT NOTIFY CXID=\"1000/2\" "},
        {kTrackerModeDatagram, "VESKER MESSAGE CXID=9/1 $TEXT=hi $FROM=Ann", nullptr,
         "VESKER RESULT MESSAGE CXID=\"9/1\" "},
        {kTrackerModeDatagram, "VESKER INVITE=REQUEST $SENDER=1.2.3.4:5 $TARGET=5.6.7.8:9", nullptr,
         "VESKER RESULT INVITE=REQUEST $SENDER=\"1.2.3.4:5\" $TARGET=\"5.6.7.8:9\" "},
        {kTrackerModeDatagram, "VESKER INVITE=REQUEST $SENDER=nowhere", kTrackerBadInviteSender,
         "VESKER RESULT=\"Invalid $SENDER in INVITE packet\" INVITE=REQUEST $SENDER=nowhere "},
        {kTrackerModeShared, "VESKER MATCH=REQUEST $TARGET=x", kTrackerBadMatchTarget,
         "VESKER RESULT=\"Invalid $TARGET in MATCH packet\" MATCH=REQUEST $TARGET=x "},
        {kTrackerModeDatagram, "VESKER FROB X=1", nullptr, "RESULT=\"Unexpected or invalid request\" FROB X=1 "},
        {kTrackerModeDatagram, "VESKER HELLO", nullptr, "RESULT=\"Unexpected or invalid request\" HELLO "},
        {kTrackerModeStream, "PING $INSTANCE=5", nullptr, "RESULT PING $INSTANCE=5 "},
    };
    for (const Case& c : cases) {
        // The keyword is already gone from `in`, so a VESKER in the expected text was put there by
        // TrackerWire_BuildAnswer, to suit the mode.
        Table in(incoming(c.received));
        ASSERT_NE(in.t, nullptr) << c.received;
        Table answer(TrackerWire_BuildAnswer(c.mode, in.t, c.result));
        ASSERT_NE(answer.t, nullptr) << c.received;
        EXPECT_EQ(wireText(answer.t), c.expected) << c.received;
    }
}

TEST(TrackerWireText, FixedTextsFormatAsTheyStand) {
    // The ul suffix matters: variadic arguments are not converted to what a format names, so the
    // type has to be right at the call.
    Handle ping(TrackerWire_FormatPlain(kTrackerPingFormat, 77ul));
    // Unlike the text of a table, a formatted text ends without a blank.
    EXPECT_EQ(textOf(ping.h), "VESKER PING HOSTID=77");
    Handle cancel(TrackerWire_FormatPlain(kTrackerCancelFormat, "1000/3", 77ul));
    EXPECT_EQ(textOf(cancel.h), "VESKER CANCEL CXID=1000/3 HOSTID=77");
    Handle ranges(TrackerWire_FormatPlain(kTrackerLookupRangesFormat, "1000/1", 77ul, "7-12,3"));
    EXPECT_EQ(textOf(ranges.h), "VESKER LOOKUP CXID=1000/1 HOSTID=77 RECORDS='7-12,3'");
    Handle version(TrackerWire_FormatPlain(kTrackerVersionFormat, "Zarnok Prime"));
    EXPECT_EQ(textOf(version.h), "VESKER VERSION $PRODUCT='Zarnok Prime'");
    // A formatted text never passes its buffer.
    const std::string huge(10000, 'a');
    // Ten thousand letters go in and kTrackerFormatSize - 1 come out, one place being kept for the
    // terminator. The result is a shortened text and not a null handle.
    Handle cut(TrackerWire_FormatPlain("%s", huge.c_str()));
    EXPECT_EQ(textOf(cut.h), huge.substr(0, kTrackerFormatSize - 1));
}

// --- Time fields

TEST(TrackerWireTime, TimeFieldsTravelInServerTime) {
    struct Case {
        const char* local;
        int64_t offset;
        const char* wire;
    };
    // The offset is subtracted, and a value behind '=' then goes to the nearest minute: 7230 -
    // 3600 = 3630 becomes 3660, 7230 + 60 = 7290 becomes 7320, and 7230 - 40 = 7190 becomes 7200.
    // A 0 and a value that is no number stay as they are. A time key is recognised in small
    // letters too and goes out in capitals.
    const Case cases[] = {
        {"$TIME=7230", 3600, "$TIME=3660 "},  // 3630 rounded to the minute
        {"$TIME>7230", 3600, "$TIME>=3630 "},  // a comparison keeps the exact bound
        {"$TIME<=7230", 3600, "$TIME<=3630 "},
        {"$TIME$START=7230", 3600, "$TIME$START=3660 "},
        {"$time=7230", 3600, "$TIME=3660 "},
        {"$TIMES=7230 $TIME$=7230", 3600, "$TIMES=7230 $TIME$=7230 "},  // neither is a time key
        {"$TIME=0", 3600, "$TIME=0 "},
        {"$TIME=12ab", 3600, "$TIME=12ab "},
        {"$TIME=7230", -60, "$TIME=7320 "},
        {"A=1 $TIME=7230 B=2 $TIME$END=100", 0, "A=1 $TIME=7260 B=2 $TIME$END=120 "},
        {"A=1 $TIME=7230 B=2 $TIME$END=100", 40, "A=1 $TIME=7200 B=2 $TIME$END=60 "},
    };
    for (const Case& c : cases) {
        Table t(c.local);
        // The text is taken before and after because the shift must not touch the caller's table:
        // a table sent a second time would otherwise be shifted twice.
        Handle before(Hash_ToText(t.t));
        EXPECT_EQ(wireText(t.t, c.offset), c.wire) << c.local;
        Handle after(Hash_ToText(t.t));
        EXPECT_EQ(textOf(after.h), textOf(before.h)) << c.local << ": the table sent is a copy";
    }
}

TEST(TrackerWireTime, ReceivedTimesBecomeLocal) {
    // On the way in the offset is added: 100 + 3600 = 3700, which becomes 3720 behind '=' and
    // stays 3700 behind '>'.
    Table in("RESULT LOOKUP $TIME=100 $TIME$END>100 $NAME=Ann");
    Table local(TrackerWire_CopyShiftingTimes(in.t, 3600));
    ASSERT_NE(local.t, nullptr);
    EXPECT_STREQ(Hash_GetValue(local.t, "$TIME", nullptr), "3720");
    EXPECT_STREQ(Hash_GetValue(local.t, "$TIME$END", nullptr), "3700");
    // RESULT, LOOKUP and $TIME come first, so index 3 is $TIME$END; its separator has to survive
    // the copy.
    EXPECT_EQ(Hash_GetSeparatorAt(local.t, 3), uint8_t('>'));
    EXPECT_STREQ(Hash_GetValue(in.t, "$TIME", nullptr), "100");

    // An offset from a server clock far out saturates instead of wrapping round.
    Table far(TrackerWire_CopyShiftingTimes(in.t, INT64_MAX));
    ASSERT_NE(far.t, nullptr);
    // The offset is held to 2^62 in either direction before it is added, so the sum with a
    // received time of 100 stays inside 64 bits.
    EXPECT_STREQ(Hash_GetValue(far.t, "$TIME$END", nullptr), std::to_string((int64_t(1) << 62) + 100).c_str());
    Table back(TrackerWire_CopyShiftingTimes(in.t, INT64_MIN));
    ASSERT_NE(back.t, nullptr);
    EXPECT_STREQ(Hash_GetValue(back.t, "$TIME$END", nullptr), std::to_string(-(int64_t(1) << 62) + 100).c_str());
}

// --- Tags and verbs

TEST(TrackerWireTags, TagNamesTransactionAndBuild) {
    char tag[kTrackerTagSize];
    EXPECT_STREQ(TrackerWire_FormatTag(tag, 1000, 3), "1000/3");
    // The largest 32-bit id has ten digits, and the tag made from it must still fit
    // kTrackerTagSize.
    EXPECT_STREQ(TrackerWire_FormatTag(tag, 4294967295u, 1), "4294967295/1");
    struct Case {
        const char* text;
        bool present;
        uint32_t id;
    };
    // 4294968296 is 2^32 + 1000, so cut to 32 bits it would name transaction 1000, a different one
    // that may be running. The key is found in either letter case, and the value with or without
    // quotes.
    const Case cases[] = {
        {"RESULT SEARCH CXID=1000/3 COUNT=4", true, 1000},
        {"RESULT SEARCH cxid=\"17/1\"", true, 17},
        {"RESULT SEARCH CXID=4294967295/2", true, 4294967295u},
        // An id that is no number, or too large for one, names no transaction (never another one).
        {"NOTIFY CXID=abc", false, 0},
        {"RESULT SEARCH CXID=4294968296/1", false, 0},
        {"RESULT SEARCH CXID=/1", false, 0},
        {"RESULT PING", false, 0},
    };
    for (const Case& c : cases) {
        Table t(c.text);
        // Neither 0 nor an id from the list, so the value checked below must have been written by
        // the call, also when it finds no tag.
        uint32_t id = 99;
        EXPECT_EQ(TrackerWire_GetTagId(t.t, &id), c.present) << c.text;
        EXPECT_EQ(id, c.id) << c.text;
    }
}

TEST(TrackerWireVerbs, IncomingMessagesAreClassified) {
    struct Case {
        const char* text;
        bool keyword;
        TrackerVerb verb;
        // The request that a RESULT answers. It is kTrackerVerbNone for a message that is no
        // RESULT and for a RESULT that names nothing.
        TrackerVerb answered;
        // Null for a message that is no answer, "" for an answer without a complaint, and
        // otherwise the complaint itself.
        const char* result;
    };
    // The keyword counts as a whole word and in first place, in either letter case and with or
    // without a value. VESKERX PING therefore keeps its first entry and becomes an unknown verb,
    // and in PING VESKER the keyword is left where it is.
    const Case cases[] = {
        {"VESKER RESULT HELLO $HOSTID=5", true, kTrackerVerbResult, kTrackerVerbHello, ""},
        {"vesker result probe $ADDRESS=1.2.3.4:5", true, kTrackerVerbResult, kTrackerVerbProbe, ""},
        {"VESKER=7 RESULT=Gone PING", true, kTrackerVerbResult, kTrackerVerbPing, "Gone"},
        {"RESULT INSERT CXID=1/1", false, kTrackerVerbResult, kTrackerVerbInsert, ""},
        {"VESKER RESULT", true, kTrackerVerbResult, kTrackerVerbNone, ""},
        {"VESKER RESULT GOODBYE", true, kTrackerVerbResult, kTrackerVerbGoodbye, ""},
        {"VESKER RESULT FROB", true, kTrackerVerbResult, kTrackerVerbOther, ""},
        {"VESKER INVITE=REQUEST $SENDER=x", true, kTrackerVerbInvite, kTrackerVerbNone, nullptr},
        {"VESKER NOTIFY CXID=5/1", true, kTrackerVerbNotify, kTrackerVerbNone, nullptr},
        {"VESKER", true, kTrackerVerbNone, kTrackerVerbNone, nullptr},
        {"VESKERX PING", false, kTrackerVerbOther, kTrackerVerbNone, nullptr},
        {"PING VESKER", false, kTrackerVerbPing, kTrackerVerbNone, nullptr},
    };
    for (const Case& c : cases) {
        Table t(c.text);
        ASSERT_NE(t.t, nullptr) << c.text;
        // Has to come before the other calls: it changes the table, and the verb is read from the
        // entry that then stands first.
        EXPECT_EQ(TrackerWire_RemoveKeyword(t.t), c.keyword) << c.text;
        EXPECT_EQ(TrackerWire_GetVerb(t.t), c.verb) << c.text;
        EXPECT_EQ(TrackerWire_GetAnsweredVerb(t.t), c.answered) << c.text;
        const char* result = TrackerWire_GetResult(t.t);
        if (c.result) EXPECT_STREQ(result, c.result) << c.text;
        else EXPECT_EQ(result, nullptr) << c.text;
    }
}

// --- Splitting decoded text

struct Collected {
    std::vector<std::string> texts;
    // The splitter's callback; `user` is the Collected handed to it along with the function. The
    // message is turned into text during the call, so nothing here relies on the table afterwards.
    static void add(void* user, HashPrivate* message) {
        Handle h(Hash_ToText(message));
        static_cast<Collected*>(user)->texts.push_back(textOf(h.h));
    }
};

TEST(TrackerWireSplit, EachLineIsOneMessageInOrder) {
    struct Case {
        const char* text;
        std::vector<std::string> messages;
    };
    // Line ends may be \r\n or \n\r and may come several in a row. A line that is empty or holds
    // just blanks yields no message, and a last line needs no line end.
    const Case cases[] = {
        {"VESKER RESULT PING\r\nVESKER NOTIFY CXID=5/1", {"VESKER RESULT PING ", "VESKER NOTIFY CXID=\"5/1\" "}},
        {"A=1\n\r\n\rB=2\r\n", {"A=1 ", "B=2 "}},
        {"\r\n\r\n", {}},
        {"   \r\n\tC\r\n", {"C "}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Collected got;
        // The return value counts the messages handed over, not the lines, so blank lines are not
        // in it.
        EXPECT_EQ(TrackerWire_SplitMessages(c.text, std::strlen(c.text), &Collected::add, &got), c.messages.size())
            << c.text;
        EXPECT_EQ(got.texts, c.messages) << c.text;
    }
    // The length bounds the read, whatever follows.
    const char text[] = "A=1\r\nB=2";
    Collected got;
    // Four bytes are A=1 and the \r, so B=2 lies past the end although it follows in memory.
    TrackerWire_SplitMessages(text, 4, &Collected::add, &got);
    EXPECT_EQ(got.texts, std::vector<std::string>{"A=1 "});
}

// --- Datagram bytes

// A zlib stream of one stored block, written out by hand: header 78 01, final stored block, Adler-32.
const Bytes kTwoMessagesZlib = Bytes{0x78, 0x01, 0x01, 0x23, 0x00, 0xDC, 0xFF} +
                               bytesOf(std::string("RESULT PING\r\nRESULT HELLO $HOSTID=9")) +
                               Bytes{0xA8, 0x4F, 0x09, 0x3D};

std::string decodeDatagram(const Bytes& b, LibStatus* status) {
    // Not null to begin with, so a Decode that fails has to set it to null itself.
    MemHandle out = reinterpret_cast<MemHandle>(1);
    *status = TrackerWire_Decode(kTrackerModeDatagram, nullptr, b.data(), b.size(), &out);
    Handle h(out);
    // An empty datagram decodes to "" as well, so callers need the status to tell it from a
    // failure.
    return *status == 0 ? textOf(out) : (out ? "<handle on failure>" : "");
}

TEST(TrackerWireDatagram, ReceivedDatagramsDecode) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string text;
    };
    // The start decides: six bytes of keyword in capitals mean plain text, whatever follows, and
    // anything else that is not empty has to be a zlib stream. The second case states its length
    // of 38 because it contains a zero byte, at which a C string would end.
    const Case cases[] = {
        {"zlib stream", kTwoMessagesZlib, "RESULT PING\r\nRESULT HELLO $HOSTID=9"},
        {"plain, zero bytes become blanks", bytesOf(std::string("VESKER RESULT PROBE\0$ADDRESS=1.2.3.4:5", 38)),
         "VESKER RESULT PROBE $ADDRESS=1.2.3.4:5"},
        {"plain when the keyword runs on", bytesOf(std::string("VESKERPING")), "VESKERPING"},
        {"the keyword alone", bytesOf(std::string("VESKER")), "VESKER"},
        {"empty", Bytes{}, ""},
    };
    for (const Case& c : cases) {
        // Starts at a value that is not success, so the 0 expected must come from the call. The
        // tests of refusals start at 0 for the same reason.
        LibStatus status = 1;
        EXPECT_EQ(decodeDatagram(c.bytes, &status), c.text) << c.name;
        EXPECT_EQ(status, 0) << c.name;
    }
}

Bytes zlibOf(const std::string& text) {
    // The largest size the output can need. compress then stores the real size in the same
    // variable, and the buffer is cut to it.
    uLongf size = compressBound(text.size());
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
    out.resize(size);
    return out;
}

TEST(TrackerWireDatagram, BadDatagramsAreRefused) {
    // The last four bytes are the Adler-32 of the text. Without them the stream does not reach its
    // end, and with one bit changed they no longer match. In both cases the text itself could be
    // unpacked in full, so it is the check that must refuse it.
    Bytes truncated(kTwoMessagesZlib.begin(), kTwoMessagesZlib.end() - 4);
    Bytes badCheck = kTwoMessagesZlib;
    badCheck.back() ^= 1;
    // Blanks shrink to a small datagram, so the limit has to apply to the unpacked text and not to
    // what came in. One byte decides: kTrackerTextLimit blanks pass and one more is refused.
    const Bytes bomb = zlibOf(std::string(kTrackerTextLimit + 1, ' '));
    const Bytes fits = zlibOf(std::string(kTrackerTextLimit, ' '));
    struct Case {
        const char* name;
        Bytes bytes;
        LibStatus status;
    };
    // The status tells damage from size: kLibErrState for bytes that cannot be read,
    // kLibErrNoMemory for a text over the limit.
    const Case cases[] = {
        {"truncated", truncated, kLibErrState},
        {"bad check value", badCheck, kLibErrState},
        {"five bytes of the keyword", bytesOf(std::string("VESKE")), kLibErrState},
        {"lowercase keyword is not plain", bytesOf(std::string("vesker ping")), kLibErrState},
        {"more than the text limit", bomb, kLibErrNoMemory},
    };
    for (const Case& c : cases) {
        LibStatus status = 0;
        // An empty string here means more than no text: decodeDatagram would return its marker if
        // a handle had been left behind.
        EXPECT_EQ(decodeDatagram(c.bytes, &status), "") << c.name;
        EXPECT_EQ(status, c.status) << c.name;
    }
    LibStatus status = 1;
    EXPECT_EQ(decodeDatagram(fits, &status).size(), kTrackerTextLimit);
    EXPECT_EQ(status, 0);
}

std::string inflateIndependently(const Bytes& b) {
    // Room for 65,536 bytes; a longer text would fail the Z_OK check. Unpacking goes through
    // zlib's own uncompress, so a mistake shared by the encoder and TrackerWire_Decode cannot
    // hide.
    std::string out(1 << 16, '\0');
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, b.data(), b.size()), Z_OK);
    out.resize(size);
    return out;
}

TEST(TrackerWireDatagram, SentMessagesAreOneZlibStream) {
    MemHandle out = nullptr;
    ASSERT_EQ(TrackerWire_EncodeFormat(kTrackerModeShared, nullptr, &out, kTrackerPingFormat, 77ul), 0);
    Handle ping(out);
    const Bytes bytes = bytesOf(ping.h);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0x78);
    EXPECT_EQ(bytes[1], 0x9C) << "default level";
    EXPECT_EQ(inflateIndependently(bytes), "VESKER PING HOSTID=77");

    Table login(TrackerWire_BuildLogin(kTrackerModeDatagram, "Zarnok", "Ann", nullptr));
    Table timed("VESKER INSERT=HOST CXID=1/1 $TIME=7230 $NAME=\"Ann B\"");
    // `out` is used again for each encode, so each result goes into a Handle of its own before the
    // next call overwrites the pointer.
    ASSERT_EQ(TrackerWire_EncodeTable(kTrackerModeDatagram, nullptr, login.t, 0, &out), 0);
    Handle a(out);
    EXPECT_EQ(inflateIndependently(bytesOf(a.h)), "VESKER HELLO $KIND=Zarnok $USER=Ann ");
    ASSERT_EQ(TrackerWire_EncodeTable(kTrackerModeDatagram, nullptr, timed.t, 3600, &out), 0);
    Handle b(out);
    EXPECT_EQ(inflateIndependently(bytesOf(b.h)), "VESKER INSERT=HOST CXID=\"1/1\" $TIME=3660 $NAME=\"Ann B\" ");

    // And back: what was sent decodes and parses into the same entries.
    LibStatus status = 1;
    // Decoding leaves time fields in server time, so 3660 comes back as it was sent. Making it
    // local is a separate step, TrackerWire_CopyShiftingTimes.
    const std::string text = decodeDatagram(bytesOf(b.h), &status);
    ASSERT_EQ(status, 0);
    Collected got;
    TrackerWire_SplitMessages(text.data(), text.size(), &Collected::add, &got);
    EXPECT_EQ(got.texts, std::vector<std::string>{"VESKER INSERT=HOST CXID=\"1/1\" $TIME=3660 $NAME=\"Ann B\" "});
}

// --- TCP bytes

// Two pieces of one zlib stream, each a non-final stored block behind its length, by hand.
const Bytes kTcpFirst = Bytes{0x00, 0x14, 0x78, 0x01, 0x00, 0x0D, 0x00, 0xF2, 0xFF} + bytesOf(std::string("PING HOSTID=5"));
// Has no 78 01 header because it continues the first stream, so it can be read just after
// kTcpFirst and with the same record. Its length 0x11 is 17: five bytes of block header and twelve
// characters, without the two length bytes themselves.
const Bytes kTcpSecond = Bytes{0x00, 0x11, 0x00, 0x0C, 0x00, 0xF3, 0xFF} + bytesOf(std::string("RESULT HELLO"));

// `z` carries the unpacking state from one piece to the next, so the pieces of a connection must
// go through the same record in the order they were made.
std::string decodeTcp(TrackerZStream* z, const Bytes& b, LibStatus* status) {
    MemHandle out = reinterpret_cast<MemHandle>(1);
    *status = TrackerWire_Decode(kTrackerModeStream, z, b.data(), b.size(), &out);
    Handle h(out);
    return *status == 0 ? textOf(out) : (out ? "<handle on failure>" : "");
}

TEST(TrackerWireStream, PiecesOfOneStreamDecodeInOrder) {
    ZStream in;
    LibStatus status = 1;
    EXPECT_EQ(decodeTcp(&in.z, kTcpFirst, &status), "PING HOSTID=5");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(decodeTcp(&in.z, kTcpSecond, &status), "RESULT HELLO");
    EXPECT_EQ(status, 0);
}

TEST(TrackerWireStream, ThreeHundredCompressedBytesTravelAsThreeHundredAndTwo) {
    // 78 01, then a stored block of 293 bytes (25 01, complement DA FE): 300 bytes behind 01 2C.
    const std::string text = std::string(293, 'x');
    const Bytes piece = Bytes{0x01, 0x2C, 0x78, 0x01, 0x00, 0x25, 0x01, 0xDA, 0xFE} + bytesOf(text);
    ASSERT_EQ(piece.size(), 302u);
    // The result includes the prefix: 0x012C is 300, plus the two bytes that say so.
    EXPECT_EQ(TrackerWire_FrameLength(piece.data(), piece.size(), kTrackerStreamCapacity), 302);
    ZStream in;
    LibStatus status = 1;
    EXPECT_EQ(decodeTcp(&in.z, piece, &status), text);
    EXPECT_EQ(status, 0);
}

// A single repeated letter compresses well, so what is tested here is the limit on the text and
// not the size of the frame.
TEST(TrackerWireStream, TextUpToTheLimitDecodes) {
    ZStream out, in;
    Handle h(Mem_NewHandleFromBytes(std::string(kTrackerTextLimit, 'a').data(), kTrackerTextLimit));
    // Replaces the text in the handle by the finished piece, prefix included, which is why the
    // same handle feeds the decoder below.
    ASSERT_EQ(TrackerWire_EncodeText(kTrackerModeStream, &out.z, h.h), 0);
    LibStatus status = 1;
    EXPECT_EQ(decodeTcp(&in.z, bytesOf(h.h), &status), std::string(kTrackerTextLimit, 'a'));
    EXPECT_EQ(status, 0);
}

TEST(TrackerWireStream, BadPiecesFailTheStreamUntilReset) {
    Bytes shortLength = kTcpFirst;
    // kTcpFirst has 0x14 = 20 bytes behind its prefix. 0x13 claims 19 and 0x15 claims 21, so
    // neither agrees with what came.
    shortLength[1] = 0x13;
    Bytes longLength = kTcpFirst;
    longLength[1] = 0x15;
    Bytes badHeader = kTcpFirst;
    // Index 3 is the second byte of the zlib header, behind the two length bytes. The header read
    // as one 16-bit number must divide by 31: 0x7801 does, 0x7802 does not.
    badHeader[3] = 0x02;
    const std::string zeros(kTrackerTextLimit + 1, '\0');
    ZStream bombMaker;
    Handle bomb(Mem_NewHandleFromBytes(zeros.data(), zeros.size()));
    // Encoding accepts a text one byte over the limit; it is the decoder that enforces it, since a
    // few bytes received may unpack to far more.
    ASSERT_EQ(TrackerWire_EncodeText(kTrackerModeStream, &bombMaker.z, bomb.h), 0);
    struct Case {
        const char* name;
        Bytes bytes;
        LibStatus status;
    };
    const Case cases[] = {
        {"no length", Bytes{0x00}, kLibErrState},
        {"length says less than came", shortLength, kLibErrState},
        {"length says more than came", longLength, kLibErrState},
        {"not a zlib header", badHeader, kLibErrState},
        {"more than the text limit", bytesOf(bomb.h), kLibErrNoMemory},
    };
    for (const Case& c : cases) {
        // A new record for each case, because a failure stays with the record until it is reset.
        ZStream in;
        LibStatus status = 0;
        EXPECT_EQ(decodeTcp(&in.z, c.bytes, &status), "") << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(in.z.tag, kTrackerZFailed) << c.name;
        // A good piece this time, refused for the state of the record alone. After a failure the
        // place in the stream is lost, so later pieces could not be unpacked correctly.
        EXPECT_EQ(decodeTcp(&in.z, kTcpFirst, &status), "") << c.name;
        EXPECT_EQ(status, kLibErrParam) << c.name << ": a failed stream is refused";
        // Clears the failure and the old stream, so kTcpFirst with its header is accepted as the
        // start of a new one.
        TrackerZ_Reset(&in.z);
        EXPECT_EQ(decodeTcp(&in.z, kTcpFirst, &status), "PING HOSTID=5") << c.name << ": a new connection";
    }
}

// Text that deflate cannot shrink much, so its compressed form passes 255 bytes.
std::string noisyText(size_t n) {
    std::string s;
    // The seed is fixed, so a given length yields the same text on every run, and a shorter text
    // is the beginning of a longer one.
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps modulo 2^32 by definition. The characters come from bit 16
        // upwards, as the lowest bits of such a generator repeat after a short cycle; % 90 gives
        // printable characters from '!' to 'z'.
        x = x * 1103515245u + 12345u;
        s.push_back(char('!' + (x >> 16) % 90));
    }
    return s;
}

TEST(TrackerWireStream, SentPiecesCarryTheirLengthAndFollowOneStream) {
    // Both records live through the whole loop: the pieces form one stream, and `in` must see them
    // in the order in which `out` made them.
    ZStream out, in;
    // The 600 noisy characters push the length over 255. The empty text in third place checks that
    // a piece with nothing in it does not upset the one after it.
    const std::vector<std::string> texts = {"VESKER PING HOSTID=77", noisyText(600), "", "RESULT PING"};
    for (const std::string& text : texts) {
        Handle h(Mem_NewHandleFromBytes(text.data(), text.size()));
        ASSERT_EQ(TrackerWire_EncodeText(kTrackerModeStream, &out.z, h.h), 0);
        const Bytes bytes = bytesOf(h.h);
        ASSERT_GE(bytes.size(), 2u);
        const size_t n = bytes.size() - 2;
        // High byte first, and the two bytes are not counted themselves: 300 would be 01 2C.
        EXPECT_EQ(bytes[0], n >> 8);
        EXPECT_EQ(bytes[1], n & 0xFF);
        if (text.size() == 600) {
            EXPECT_GT(bytes[0], 0) << "a length above 255 needs its high byte";
        }
        // A sync flush ends every piece with an empty stored block; an empty text adds nothing.
        if (!text.empty()) {
            EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
        }
        EXPECT_EQ(TrackerWire_FrameLength(bytes.data(), bytes.size(), kTrackerStreamCapacity), int32_t(bytes.size()));
        LibStatus status = 1;
        EXPECT_EQ(decodeTcp(&in.z, bytes, &status), text);
        EXPECT_EQ(status, 0);
    }
}

TEST(TrackerWireStream, OversizedOrFailedSendsAreRefused) {
    // The largest frame the receiving side takes is 4096 bytes, its prefix included: noise of
    // 4,000 bytes compresses into one, noise of 6,000 bytes (over 4,094 compressed) is refused.
    {
        ZStream z;
        // 90 different characters carry about 6.5 bits each. 4,000 of them therefore take some
        // 3,250 bytes, under the 4,094 that a frame has room for, and 6,000 take some 4,870, over
        // it.
        const std::string text = noisyText(4000);
        Handle piece(Mem_NewHandleFromBytes(text.data(), text.size()));
        ASSERT_EQ(TrackerWire_EncodeText(kTrackerModeStream, &z.z, piece.h), kLibErrNone);
        EXPECT_LE(Mem_GetHandleSize(piece.h), kTrackerStreamCapacity);
        EXPECT_EQ(TrackerWire_FrameLength(reinterpret_cast<const uint8_t*>(*piece.h), Mem_GetHandleSize(piece.h),
                                          kTrackerStreamCapacity),
                  int32_t(Mem_GetHandleSize(piece.h)));
        ZStream fresh;  // the same noise again would compress to almost nothing in one stream
        const std::string more = noisyText(6000);
        Handle tooBig(Mem_NewHandleFromBytes(more.data(), more.size()));
        EXPECT_EQ(TrackerWire_EncodeText(kTrackerModeStream, &fresh.z, tooBig.h), kLibErrParam);
        // The other side will not get this piece, so whatever was compressed after it in the same
        // stream could not be unpacked there. The record is marked failed and takes nothing more
        // until it is reset.
        EXPECT_EQ(fresh.z.tag, kTrackerZFailed);
    }
    ZStream out;
    // Noise of this length stays above 65,535 bytes when compressed, more than the two length
    // bytes can state at all.
    const std::string big = noisyText(120000);
    Handle h(Mem_NewHandleFromBytes(big.data(), big.size()));
    EXPECT_EQ(TrackerWire_EncodeText(kTrackerModeStream, &out.z, h.h), kLibErrParam);
    EXPECT_EQ(out.z.tag, kTrackerZFailed);
    Handle ping(Mem_NewHandleFromBytes("PING", 4));
    // Four letters would fit easily; it is the failed record that is refused.
    EXPECT_EQ(TrackerWire_EncodeText(kTrackerModeStream, &out.z, ping.h), kLibErrParam);
    EXPECT_EQ(textOf(ping.h), "PING") << "a refused send leaves the text alone";
    // A record made for receiving is not used for sending.
    ZStream in;
    LibStatus status = 1;
    decodeTcp(&in.z, kTcpFirst, &status);
    EXPECT_EQ(TrackerWire_EncodeText(kTrackerModeStream, &in.z, ping.h), kLibErrParam);
    // The piece would replace the contents of the handle in place, and a locked handle is refused
    // with kLibErrState, unlike the kLibErrParam for a record that cannot be used.
    Mem_LockHandle(ping.h, true);
    ZStream fresh;
    EXPECT_EQ(TrackerWire_EncodeText(kTrackerModeStream, &fresh.z, ping.h), kLibErrState);
    // Unlocked again before the Handle disposes it at the end of the test.
    Mem_LockHandle(ping.h, false);
}

TEST(TrackerWireStream, FramingFindsEachMessage) {
    struct Case {
        Bytes bytes;
        size_t capacity;
        // -1 asks for more bytes, as the length cannot be read before two have come. From then on
        // the frame is known whether or not its body has arrived: 01 2C alone gives 302.
        int32_t frame;
    };
    // 0x0FFE is 4094 and makes exactly 4096 with the prefix. 0x0FFF and 0xFFFF would pass the
    // capacity and are cut to it, so a reader does not wait for more than its buffer can hold.
    const Case cases[] = {
        {{}, 4096, -1},
        {{0x01}, 4096, -1},
        {{0x00, 0x00}, 4096, 2},
        {{0x01, 0x2C}, 4096, 302},
        {{0x01, 0x2C, 0x78}, 4096, 302},
        {{0x0F, 0xFE}, 4096, 4096},
        {{0x0F, 0xFF}, 4096, 4096},
        {{0xFF, 0xFF}, 4096, 4096},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrackerWire_FrameLength(c.bytes.data(), c.bytes.size(), c.capacity), c.frame)
            << c.bytes.size() << " bytes";
}

// --- Formatting into a handle

TEST(TrackerWireFormat, HandleHoldsTheWholeTextWithoutTerminator) {
    // The first handle holds the format's length plus 1024 bytes: 1026 for "%s".
    for (const size_t n : {size_t(0), size_t(1024), size_t(1025), size_t(1026), size_t(5000)}) {
        const std::string text(n, 'x');
        // The sizes lie around the 1026 bytes of the first handle: 1025 leaves one byte over, 1026
        // leaves none for a terminator, and 5000 needs a larger handle. An empty text must still
        // give a handle and not null.
        Handle h(Vesker_FormatHandle("%s", text.c_str()));
        ASSERT_NE(h.h, nullptr) << n;
        // textOf goes by the size of the handle, so a terminator or spare room left in it would
        // show as extra characters.
        EXPECT_EQ(textOf(h.h), text) << n;
    }
    // Several arguments of different types, and line ends inside the format, which must come
    // through as they stand.
    Handle request(Vesker_FormatHandle("GET %s HTTP/1.1\r\nHOST: %s:%d\r\n\r\n", "/desc.xml", "127.0.0.1", 5000));
    EXPECT_EQ(textOf(request.h), "GET /desc.xml HTTP/1.1\r\nHOST: 127.0.0.1:5000\r\n\r\n");
}

}  // namespace
