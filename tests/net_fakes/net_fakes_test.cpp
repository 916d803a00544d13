// The fixtures checked on their own: golden texts of their attribute text and of a whole tracker
// exchange over UDP and TCP, the router's answers byte for byte, the lossy link's repeatability
// and the guard.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "fake_router.h"
#include "lossy_link.h"
#include "net_test_guard.h"
#include "test_tracker.h"

namespace netfake {
namespace {

// Each case is parsed, counted and written again, so `out` shows the writer's canonical form
// rather than the input: ">1" gains an equals sign, '120' loses its quotes, and "a%20b" is decoded
// and then quoted for its blank.
TEST(FakeText, ReadsAndWritesGoldenTexts) {
    struct Case {
        const char* in;
        const char* out;
        size_t entries;
    } cases[] = {
        {"$GAMETIME>1 SORT='>$GAMETIME' LIMIT=11", "$GAMETIME>=1 SORT=\">$GAMETIME\" LIMIT=11 ", 3},
        {"$KIND='Zarnok' $MEMBERID=0 $LOCKED=0 SORT='>$PLAYERS,>$ISIDLE,<$TIME$IDLE,$NAME,$LOCATION'",
         "$KIND=Zarnok $MEMBERID=0 $LOCKED=0 SORT=\">$PLAYERS,>$ISIDLE,<$TIME$IDLE,$NAME,$LOCATION\" ", 4},
        {"VESKER RESULT='Bad password' HELLO", "VESKER RESULT=\"Bad password\" HELLO ", 3},
        {"$SCORE>='120' COUNT", "$SCORE>=120 COUNT ", 2},
        {"$LEVEL=50% $NAME=\"a%20b\"", "$LEVEL=50% $NAME=\"a b\" ", 2},
    };
    for (const Case& c : cases) {
        const Message m = ParseMessage(c.in);
        EXPECT_EQ(m.size(), c.entries) << c.in;
        EXPECT_EQ(WriteMessage(m), c.out) << c.in;
    }
    // No escapes inside quotes: a value holding both quote kinds is percent-encoded.
    Message both;
    Set(both, "$MESSAGE", "it's \"x\"");
    // The apostrophe is byte 0x27 and the double quote 0x22; the blanks need no encoding inside
    // quotes.
    EXPECT_EQ(WriteMessage(both), "$MESSAGE=\"it%27s %22x%22\" ");
    EXPECT_EQ(Get(ParseMessage(WriteMessage(both)), "$MESSAGE"), "it's \"x\"");
    // The double CR LF is one cut, and the last line holds only blanks, so two messages remain.
    // The lower-case lookup below also relies on keys matching without regard to case.
    const auto lines = ParseLines("VESKER PING HOSTID=3\r\n\r\nVESKER NOTIFY CXID=1/1 \n  \r\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Get(lines[1], "cxid"), "1/1");
}

// A client written from plain sockets: sends texts, reads decoded answers.
class ScriptedClient {
public:
    // A TCP client connects right here, before the tracker is polled: the kernel completes the
    // handshake for a listening socket, so one thread can play both ends. A UDP client binds at
    // once, so self() is known before anything is sent.
    ScriptedClient(TestTracker& tracker, bool tcp) : tracker_(tracker), tcp_(tcp) {
        if (tcp) {
            fd_ = TcpConnect(tracker.tcp());
        } else {
            fd_ = UdpBind(Loopback(1));
        }
    }
    Peer self() const { return LocalPeer(fd_.get()); }

    void Send(std::string text) {
        if (tcp_) {
            // Tests write the same text for both transports; the leading keyword is taken off for
            // TCP only.
            if (text.rfind("VESKER ", 0) == 0) text.erase(0, 7);
            // Every call advances the shared compression stream, so each piece made must also be
            // sent, and in order, or the receiver can no longer inflate what follows.
            SendAll(fd_.get(), Frame(out_.Piece(text)));
        } else {
            SendTo(fd_.get(), tracker_.udp(), DeflateWhole(text));
        }
    }

    // Polls the tracker until `count` messages have come back (or the tracker's limit has passed).
    std::vector<std::string> Receive(size_t count) {
        std::vector<std::string> got;
        // The predicate drains the client's socket between the tracker's turns. The result can
        // hold fewer messages than asked for after a timeout, or more if several came together,
        // which is why callers check the size.
        tracker_.PollUntil([&] {
            Drain(&got);
            return got.size() >= count;
        });
        return got;
    }

private:
    // Returns void because ASSERT_TRUE leaves a function with a plain return; the messages go out
    // through the pointer.
    void Drain(std::vector<std::string>* got) {
        std::string bytes, text;
        if (tcp_) {
            // The result is ignored on purpose of the loop below: frames that arrived before a
            // close are still in the inbox and get decoded.
            RecvSome(fd_.get(), &inbox_);
            while (inbox_.size() >= 2) {
                const size_t len = (size_t(uint8_t(inbox_[0])) << 8) | uint8_t(inbox_[1]);
                // An incomplete frame stays in the inbox for a later call. With length bytes 1 and
                // 44 the frame is 300 bytes long, so 302 must be there.
                if (inbox_.size() < len + 2) break;
                ASSERT_TRUE(in_.Piece(inbox_.substr(2, len), &text));
                inbox_.erase(0, len + 2);
                // One frame may carry several lines. Each is parsed and written again, so the
                // golden texts below show this writer's quoting, such as CXID="1000/1", whatever
                // quoting the tracker used.
                for (const Message& m : ParseLines(text)) got->push_back(WriteMessage(m));
            }
            return;
        }
        Peer from;
        while (RecvFrom(fd_.get(), &bytes, &from)) {
            ASSERT_TRUE(InflateWhole(bytes, &text));
            for (const Message& m : ParseLines(text)) got->push_back(WriteMessage(m));
        }
    }

    // Held by reference, so the tracker must outlive the client.
    TestTracker& tracker_;
    bool tcp_;
    Fd fd_;
    // Stream state for the TCP form, one object per direction; it lasts as long as the connection
    // and is unused for UDP.
    DeflatePieces out_;
    InflatePieces in_;
    std::string inbox_;
};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, as an empty string is found everywhere and the
    // loop would not end.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// The parameter chooses the transport: true for TCP, false for UDP.
class TrackerExchange : public testing::TestWithParam<bool> {};

TEST_P(TrackerExchange, MatchesGoldenTexts) {
    const bool tcp = GetParam();
    NetTestGuard_Isolate();
    // A fixed clock makes every $TIME in the answers a constant that the golden texts can spell
    // out.
    TestTracker tracker([] { return 1700000000.0; });
    ASSERT_TRUE(tracker.ok());
    // Nineteen records with scores from 10 to 190, so the one inserted later with 205 sorts first.
    for (int i = 1; i <= 19; ++i) {
        Message r = ParseMessage("$KIND=ZARNOK $NAME=p" + std::to_string(i) + " $SCORE=" + std::to_string(i * 10));
        tracker.AddRecord("SCORE", r);
    }
    ScriptedClient a(tracker, tcp), b(tracker, tcp);
    // Answers over TCP are expected without the leading keyword, so it is a separate prefix.
    const std::string kw = tcp ? "" : "VESKER ";
    // The ports are picked by the system on each run; placeholders stand in for them so the
    // expected texts stay constant.
    auto golden = [&](std::string s) {
        s = Replace(s, a.self().Text(), "{A}");
        s = Replace(s, b.self().Text(), "{B}");
        return Replace(s, tracker.probe().Text(), "{PROBE}");
    };

    a.Send("VESKER HELLO $KIND=Zarnok $USER=ann $PASS=secret ");
    auto got = a.Receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(golden(got[0]), kw + "RESULT HELLO $TIME=1700000000 $HOSTID=5001 $ADDRESS=\"{A}\" "
                                   "$PROBE=\"{PROBE}\" $MOTD=Welcome $MOTD$URL=\"http://127.0.0.1/motd\" $INSTANCE=1 ");
    // The order of the two logins matters: the first client is given host id 5001, and the later
    // texts use 5002 for this one.
    b.Send("VESKER HELLO $KIND=Zarnok $USER=bob ");
    ASSERT_EQ(b.Receive(1).size(), 1u);

    a.Send("VESKER INSERT=SCORE CXID=1000/1 HOSTID=5001 $KIND=ZARNOK $NAME=ann $SCORE=205 ");
    got = a.Receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], kw + "RESULT INSERT=SCORE CXID=\"1000/1\" ");

    // The search leaves a standing request through NOTIFY, and its CXID is reused by the lookups
    // and by the notification further down. COUNT is 20: the 19 prepared records and the one just
    // inserted.
    a.Send("VESKER SEARCH=SCORE CXID=1001/1 HOSTID=5001 LIMIT=100 NOTIFY $KIND=ZARNOK SORT='-$SCORE' ");
    got = a.Receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], kw + "RESULT SEARCH=SCORE CXID=\"1001/1\" $KIND=ZARNOK COUNT=20 ");

    std::vector<std::string> lookups;
    for (const char* range : {"1-6", "7-12", "13-18", "19-20"}) {
        a.Send(std::string("VESKER LOOKUP CXID=1001/1 HOSTID=5001 RECORDS='") + range + "'");
        const std::string r = range;
        // The ranges cover 20 records as 6 + 6 + 6 + 2, and one answer is expected for each
        // record.
        const size_t n = r == "19-20" ? 2 : 6;
        got = a.Receive(n);
        ASSERT_EQ(got.size(), n) << range;
        lookups.insert(lookups.end(), got.begin(), got.end());
    }
    // Descending order puts 205 first and 10 last. The unique ids follow insertion instead, so the
    // first result has 20 and the last has 1.
    EXPECT_EQ(lookups[0], kw + "RESULT LOOKUP CXID=\"1001/1\" RECORD=1 $KIND=ZARNOK $NAME=ann $SCORE=205 "
                               "$UNIQUEID=20 $TIME=1700000000 $LOCATION=\"Testville, Loopland\" ");
    EXPECT_EQ(lookups[19], kw + "RESULT LOOKUP CXID=\"1001/1\" RECORD=20 $KIND=ZARNOK $NAME=p1 $SCORE=10 "
                                "$UNIQUEID=1 $TIME=1700000000 $LOCATION=\"Testville, Loopland\" ");
    // Record numbers must run from 1 to 20 without a gap across the four lookups, in the order
    // received.
    for (size_t i = 0; i < lookups.size(); ++i)
        EXPECT_EQ(Get(ParseMessage(lookups[i]), "RECORD"), std::to_string(i + 1));

    // This record matches the first client's search, so two messages result: the answer to the
    // sender and a notification to the searcher.
    b.Send("VESKER INSERT=SCORE CXID=3000/1 HOSTID=5002 $KIND=ZARNOK $NAME=bob $SCORE=7 ");
    ASSERT_EQ(b.Receive(1).size(), 1u);
    got = a.Receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], kw + "NOTIFY CXID=\"1001/1\" ");

    b.Send("VESKER MESSAGE HOSTID=5002 $MESSAGE='hello there' CXID=3001/1 ");
    got = b.Receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], kw + "RESULT MESSAGE CXID=\"3001/1\" ");
    got = a.Receive(1);
    ASSERT_EQ(got.size(), 1u);
    // The sender is the other client's address as the tracker saw it, hence the {B} placeholder.
    // The CXID has digits only and so is written without quotes.
    EXPECT_EQ(golden(got[0]), kw + "MESSAGE CXID=70001 $MESSAGE=\"hello there\" $SENDER=\"{B}\" ");

    // Every message was recorded with its time; the password came in and never went out.
    EXPECT_EQ(tracker.arrivals().size(), 10u);
    EXPECT_EQ(tracker.arrivals()[0].time, 1700000000.0);
    EXPECT_EQ(tracker.arrivals()[0].tcp, tcp);
    for (const std::string& s : tracker.sent()) EXPECT_EQ(s.find("secret"), std::string::npos);
}

// The name function makes the runs end in Udp and Tcp instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Wire, TrackerExchange, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

TEST(TestTrackerScript, CountOverrideRefusalAndDroppedLookups) {
    TestTracker tracker([] { return 10.0; });
    ASSERT_TRUE(tracker.ok());
    for (int i = 0; i < 3; ++i) tracker.AddRecord("HOST", ParseMessage("$KIND=ZARNOK $NAME=h" + std::to_string(i)));
    ScriptedClient c(tracker, false);
    // A text here makes the tracker answer a login with that text as RESULT; it has to be cleared
    // before the next login can succeed.
    tracker.script().refuseLogin = "Bad password";
    c.Send("VESKER HELLO $KIND=Zarnok ");
    auto got = c.Receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "VESKER RESULT=\"Bad password\" HELLO ");

    tracker.script().refuseLogin.clear();
    c.Send("VESKER HELLO $KIND=Zarnok ");
    ASSERT_EQ(c.Receive(1).size(), 1u);
    // The largest unsigned 32-bit value, far from the three records present. It must come back
    // digit for digit.
    tracker.script().countOverride = 4294967295;
    c.Send("VESKER SEARCH=HOST CXID=9/1 HOSTID=5001 LIMIT=100 $KIND=ZARNOK ");
    got = c.Receive(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Get(ParseMessage(got[0]), "COUNT"), "4294967295");

    // Empties the log so that the count of sent datagrams at the end covers the lookup alone.
    tracker.ClearLog();
    // Of records 1, 2 and 3, dropping 2 leaves 1 and 3, repeating 3 makes three answers, and
    // reversing gives 3, 3, 1. Three lines are just what one datagram may hold here.
    tracker.script().dropLookups = {2};
    tracker.script().repeatLookups = {3};
    tracker.script().reverseLookups = true;
    tracker.script().linesPerDatagram = 3;
    c.Send("VESKER LOOKUP CXID=9/1 HOSTID=5001 RECORDS='1-3'");
    got = c.Receive(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(Get(ParseMessage(got[0]), "RECORD"), "3");
    EXPECT_EQ(Get(ParseMessage(got[1]), "RECORD"), "3");
    EXPECT_EQ(Get(ParseMessage(got[2]), "RECORD"), "1");
    EXPECT_EQ(tracker.sent().size(), 1u);  // three answers in one datagram
}

TEST(TestTrackerScript, HostileBytesStaySmallOnTheWire) {
    // 64 MiB of zeros. Deflate shrinks by about 1000 to 1 at best, so roughly 65,000 bytes remain,
    // below the bound of 100,000.
    const std::string bomb = ZlibBomb(size_t(64) << 20);
    EXPECT_LT(bomb.size(), 100000u);
    std::string out;
    EXPECT_FALSE(InflateWhole(bomb, &out));  // beyond the 256 KiB limit
    // InflateWhole checks the limit after each 4096-byte chunk, so the output may pass it by one
    // chunk at most: 262144 + 4096 bytes.
    EXPECT_LE(out.size(), (size_t(256) << 10) + 4096);
}

TEST(FakeRouterAnswers, NatPmpSsdpAndHttpByteForByte) {
    NetTestGuard_Isolate();
    FakeRouter router;
    ASSERT_TRUE(router.ok());
    Fd c = UdpBind(Loopback(1));

    // The explicit length is needed because the bytes are zeros, which would otherwise end the
    // string at once. Version 0 with opcode 0 asks for the external address.
    SendTo(c.get(), router.natPmp(), std::string("\0\0", 2));
    router.Poll(100);
    std::string reply;
    Peer from;
    ASSERT_TRUE(RecvFrom(c.get(), &reply, &from));
    EXPECT_EQ(from, router.natPmp());
    EXPECT_EQ(reply, std::string("\x00\x80\x00\x00\x00\x00\x04\xB0\xC6\x33\x64\x07", 12));

    router.natPmpScript().resultCode = 2;
    // Opcode 1 maps a UDP port: internal and suggested port are 0x3582 = 13698 and the lifetime is
    // 0xE10 = 3600 seconds. The script sets neither port nor lifetime, so both come back as
    // requested, along with result code 2.
    SendTo(c.get(), router.natPmp(), std::string("\x00\x01\x00\x00\x35\x82\x35\x82\x00\x00\x0E\x10", 12));
    router.Poll(100);
    ASSERT_TRUE(RecvFrom(c.get(), &reply, &from));
    EXPECT_EQ(reply, std::string("\x00\x81\x00\x02\x00\x00\x04\xB0\x35\x82\x35\x82\x00\x00\x0E\x10", 16));

    router.natPmpScript().silent = true;
    SendTo(c.get(), router.natPmp(), std::string("\0\0", 2));
    router.Poll(50);
    // Silence affects only the answer; the request is still recorded, which makes three.
    EXPECT_FALSE(RecvFrom(c.get(), &reply, &from));
    EXPECT_EQ(router.natPmpRequests().size(), 3u);

    const std::string search = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
                               "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n";
    SendTo(c.get(), router.ssdp(), search);
    router.Poll(100);
    ASSERT_TRUE(RecvFrom(c.get(), &reply, &from));
    EXPECT_EQ(from, router.ssdp());
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                     "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                     "USN: uuid:00000000-0000-0000-0000-000000000001::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                     "EXT:\r\nSERVER: Loop/1.0 UPnP/1.0 Router/1.0\r\nLOCATION: http://" +
                         router.http().Text() + "/rootDesc.xml\r\n\r\n");
    EXPECT_EQ(router.ssdpRequests().at(0), search);

    // Client and router share one thread, so the router gets a turn before each read. The loop
    // ends when the router closes the connection, or after 100 rounds if it never does.
    auto get = [&](const std::string& path) {
        Fd h = TcpConnect(router.http());
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + router.http().Text() + "\r\nConnection: close\r\n\r\n";
        SendAll(h.get(), request);
        std::string answer;
        for (int i = 0; i < 100; ++i) {
            router.Poll(10);
            // The last bytes may come together with the close; they are already in `answer` when
            // this returns false.
            if (!RecvSome(h.get(), &answer)) break;
        }
        EXPECT_EQ(router.httpRequests().back(), request);
        return answer;
    };
    const std::string description = get("/rootDesc.xml");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(description.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(description.find("<URLBase>http://" + router.http().Text() + "/</URLBase>"), std::string::npos);
    EXPECT_NE(description.find("<modelName>Loop Router 1</modelName>"), std::string::npos);
    EXPECT_EQ(get("/missing").rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);

    // The three false values switch off the URL base, the nesting and the model name, in field
    // order; the two texts repeat the defaults.
    router.SetDescription(DescriptionOptions{false, false, false, "/ctl/IPConn", "urn:schemas-upnp-org:service:WANIPConnection:1"});
    router.SetSoapError(725, "OnlyPermanentLeasesSupported");
    // A plain GET is enough here, as the test only needs the error the control URL now answers
    // with.
    const std::string fault = get("/ctl/IPConn");
    EXPECT_EQ(fault.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
    EXPECT_NE(fault.find("<errorCode>725</errorCode><errorDescription>OnlyPermanentLeasesSupported"), std::string::npos);
    const std::string plain = get("/rootDesc.xml");
    EXPECT_EQ(plain.find("URLBase"), std::string::npos);
    EXPECT_EQ(plain.find("modelName"), std::string::npos);
}

TEST(LossyLinkRules, OneSeedDropsTheSameDatagramsEveryRun) {
    LinkRules rules;
    rules.drop = 0.2;
    // Two pipes with the same seed must agree on every datagram; the third, one seed further, must
    // not.
    LossyPipe first(42, rules), second(42, rules), other(43, rules);
    for (int i = 0; i < 1000; ++i) {
        const std::string d = "d" + std::to_string(i);
        first.Push(d, i);
        second.Push(d, i);
        other.Push(d, i);
    }
    EXPECT_EQ(first.dropped(), second.dropped());
    EXPECT_NE(first.dropped(), other.dropped());
    const auto lost = size_t(std::count(first.dropped().begin(), first.dropped().end(), true));
    // At a rate of 0.2 about 200 of 1000 are lost, with a standard deviation near 13, so the
    // bounds are wide. The seed is fixed, so the count is the same in every run.
    EXPECT_GT(lost, 150u);
    EXPECT_LT(lost, 250u);
    // Without a delay everything kept is due by 1000, and dropped datagrams were never held.
    EXPECT_EQ(first.Pop(1000).size(), 1000 - lost);

    // Over real sockets the relay lets exactly the undropped datagrams through, in order.
    NetTestGuard_Isolate();
    Fd a = UdpBind(Loopback(1)), b = UdpBind(Loopback(1));
    LossyLink link(LocalPeer(a.get()), LocalPeer(b.get()), 42, rules, LinkRules{});
    ASSERT_TRUE(link.ok());
    std::vector<std::string> expected, got;
    for (int i = 0; i < 100; ++i) {
        SendTo(a.get(), link.portForA(), "d" + std::to_string(i));
        // Polling after each send gives the relay one datagram at a time, so entry i of dropped()
        // belongs to the text "d" + i. The wait lets the datagram arrive first.
        link.Poll(i, 20);
    }
    for (int i = 0; i < 100; ++i)
        if (!link.aToB().dropped()[size_t(i)]) expected.push_back("d" + std::to_string(i));
    std::string bytes;
    Peer from;
    // Bounded, so a missing datagram ends in a failed comparison rather than a hang.
    for (int spin = 0; spin < 50 && got.size() < expected.size(); ++spin) {
        link.Poll(1000, 5);
        while (RecvFrom(b.get(), &bytes, &from)) got.push_back(bytes);
    }
    EXPECT_EQ(got, expected);
    // `from` still holds the sender of the last datagram received, because a RecvFrom that finds
    // nothing leaves it alone.
    EXPECT_EQ(from, link.portForB());
}

TEST(LossyLinkRules, DuplicatesDelaysAndReorders) {
    LinkRules rules;
    // Random numbers stay below 1, so a rate of 1 doubles every datagram.
    rules.duplicate = 1;
    rules.delayMs = 100;
    LossyPipe p(7, rules);
    p.Push("x", 0);
    // Pushed at 0 with a delay of 100, both copies are due at 100: not yet at 99, and at 100
    // exactly they are released.
    EXPECT_TRUE(p.Pop(99).empty());
    EXPECT_EQ(p.Pop(100), (std::vector<std::string>{"x", "x"}));

    LinkRules window;
    // Eight datagrams fill the window, so Pop shuffles and releases them at once instead of
    // waiting for more.
    window.reorder = 8;
    LossyPipe r(7, window);
    std::vector<std::string> in;
    for (int i = 0; i < 8; ++i) {
        in.push_back(std::to_string(i));
        r.Push(in.back(), 0);
    }
    std::vector<std::string> out = r.Pop(0);
    ASSERT_EQ(out.size(), 8u);
    // The fixed seed makes this shuffle the same each time, so the check does not depend on luck.
    // Sorting afterwards shows that nothing was lost or doubled.
    EXPECT_NE(out, in);
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, in);
}

// The name table for the guard: only tracker.test has an entry, and it leads to loopback. The
// targets keep a pointer to it, so it lives at namespace scope.
const std::map<std::string, std::string> kTable{{"tracker.test", "127.0.0.9"}};

TEST(NetTestGuardCheck, LoopbackOrNothingOnly) {
    // The first three are accepted: a loopback address, a name under .invalid and a name the table
    // maps to loopback. The others each have one fault, such as an outside address, a name without
    // a table entry, no table at all, a private gateway or the multicast search address.
    struct Case {
        NetTestTargets t;
        bool safe;
    } cases[] = {
        {{"127.0.0.1:42024", "none", "", &kTable}, true},
        {{"tracker.invalid:42024", "none", "", &kTable}, true},
        {{"tracker.test:42024", "127.0.0.1", "127.0.0.1:1900", &kTable}, true},
        {{"192.0.2.1:42024", "none", "", &kTable}, false},
        {{"10.0.0.7:42024", "none", "", &kTable}, false},
        {{"tracker.example:42024", "none", "", &kTable}, false},
        {{"tracker.test:42024", "none", "", nullptr}, false},
        {{"127.0.0.1:42024", "192.168.1.1", "", &kTable}, false},
        {{"127.0.0.1:42024", "none", "239.255.255.250:1900", &kTable}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetTestGuard_Problem(c.t).empty(), c.safe) << c.t.trackerServer << " " << c.t.gateway << " " << c.t.ssdpTarget;
}

// A free function, because EXPECT_FATAL_FAILURE runs its statement where the locals and `this` of
// the test cannot be reached.
void GuardedTestBody() {
    static const NetTestTargets outside{"198.51.100.4:42024", "none", "", &kTable};
    static bool sent = false;
    NET_TEST_GUARD(outside);
    sent = true;  // never reached
    FAIL() << sent;
}

TEST(NetTestGuardCheck, StopsATestWhoseTrackerIsOutsideLoopback) {
    // The message must contain this text. If the guard let the body run on, FAIL would report
    // something else and this check would fail too.
    EXPECT_FATAL_FAILURE(GuardedTestBody(), "outside 127.0.0.0/8");
}

// The server keeps a host record under the address it came from, unless the record names one:
// that address is what the other players join and invite.
TEST(TestTrackerRecords, HostRecordsCarryTheSendersAddress) {
    TestTracker tracker([] { return 10.0; });
    ASSERT_TRUE(tracker.ok());
    ScriptedClient c(tracker, false);
    c.Send("VESKER HELLO $KIND=Zarnok ");
    ASSERT_EQ(c.Receive(1).size(), 1u);
    c.Send("VESKER INSERT=HOST CXID=1/1 HOSTID=5001 $KIND=ZARNOK $NAME=ann ");
    ASSERT_EQ(c.Receive(1).size(), 1u);
    // This record names its own address, which must be kept instead of the sender's.
    c.Send("VESKER INSERT=HOST CXID=2/1 HOSTID=5001 $KIND=OTHER $NAME=bob $ADDRESS=\"127.0.0.9:4000\" ");
    ASSERT_EQ(c.Receive(1).size(), 1u);
    c.Send("VESKER INSERT=SCORE CXID=3/1 HOSTID=5001 $KIND=ZARNOK $NAME=ann $SCORE=3 ");
    ASSERT_EQ(c.Receive(1).size(), 1u);
    ASSERT_EQ(tracker.records().size(), 3u);
    // Records are read by index in the order of insertion. The first takes the client's address,
    // the second keeps the one it named, and the score record gets none, since only host records
    // are given an address.
    EXPECT_EQ(Get(tracker.records()[0].fields, "$ADDRESS"), c.self().Text());
    EXPECT_EQ(Get(tracker.records()[1].fields, "$ADDRESS"), "127.0.0.9:4000");
    EXPECT_FALSE(Has(tracker.records()[2].fields, "$ADDRESS"));
}

}  // namespace
}  // namespace netfake
