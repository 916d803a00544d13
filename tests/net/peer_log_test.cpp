// The session log, line by line as the disconnect log shows it, and the bounds of its writer.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_runtime.h"
#include "net/peer_log.h"

namespace {

// A pool-style buffer: the datagram buffer, its data, then its NT_BufferInfo.
struct PoolBuffer {
    // Owns the whole block. buf and info are plain pointers into it, so they are good only as long
    // as the PoolBuffer lives.
    std::unique_ptr<uint8_t[]> block;
    NetDatagramBuffer* buf;
    NT_BufferInfo* info;
    explicit PoolBuffer(const std::vector<uint8_t>& bytes) {
        // The block has room for a full datagram whatever the length of the test data, because the
        // info sits at a fixed place behind kNT_DatagramLimit bytes, not behind the last byte in
        // use.
        const size_t size = sizeof(NetDatagramBuffer) + kNT_DatagramLimit + sizeof(NT_BufferInfo);
        // The empty parentheses zero the block, and the tests lean on that: an info they leave
        // unset still prints as "Raw 0, Time=0x00000000".
        block.reset(new uint8_t[size]());
        buf = reinterpret_cast<NetDatagramBuffer*>(block.get());
        buf->capacity = kNT_DatagramLimit;
        buf->length = uint32_t(bytes.size());
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!bytes.empty()) std::memcpy(NetBuffer_Data(buf), bytes.data(), bytes.size());
        info = reinterpret_cast<NT_BufferInfo*>(NetBuffer_Data(buf) + kNT_DatagramLimit);
        buf->header.userWord = info;
    }
    // The link is part of the buffer's own header, so a queue borrows the PoolBuffer instead of
    // copying it, and the PoolBuffer has to outlive any use of that queue.
    LibQueueElement* element() { return &buf->header.link; }
};

// Splits at "\r\n" and drops the terminators. Text behind the last terminator comes back marked,
// so "a\r\nb" gives "a" and "<unterminated>b" and fails a comparison instead of passing for a good
// line. Empty text gives no lines.
std::vector<std::string> lines(const char* text) {
    std::vector<std::string> out;
    const std::string s(text);
    size_t at = 0;
    while (at < s.size()) {
        const size_t end = s.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back("<unterminated>" + s.substr(at));
            break;
        }
        out.push_back(s.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// Builds a two-member session by hand, so that a figure in the expected lines can be traced to a
// value in SetUp. Member 0 is the own side and member 1 the peer.
class PeerLog : public ::testing::Test {
protected:
    void SetUp() override {
        Lib_SetClockSource(&clock_);
        ASSERT_EQ(Lib_Init(), 0);
        s_ = std::make_unique<NT_SessionPrivate>();
        members_ = std::make_unique<NT_Member[]>(2);
        NT_SessionPrivate* s = s_.get();
        std::strcpy(s->kind, "Zarnok");
        s->slots = 2;
        s->memberCount = 2;
        s->ownIndex = 0;
        s->authority = 0;
        s->validMask = s->activeMask = 3;
        s->flags = 1u << kNT_FlagOpen;
        // Session time is the clock less this base, so the log shows Time=0x00001234 wherever the
        // manual clock starts. The unsigned subtraction may wrap without changing that.
        s->clockBase = uint32_t(Lib_GetMilliseconds()) - 0x1234;
        s->lastSentPacketId = 7;
        s->members = members_.get();
        for (uint32_t i = 0; i < kNT_TolCount; ++i) s->tolerance.value[i] = NT_DefaultTolerance(i);
        for (uint16_t i = 0; i < 2; ++i) {
            members_[i].index = i;
            members_[i].state = kNT_Active;
        }
        // The own state is not a second copy but member 0's field, so this pointer has to agree
        // with ownIndex.
        s->ownState = &members_[0].state;
        NetAddr_MakeIP(&members_[0].address, htons(13698), htonl(0x7F000001));
        NetAddr_MakeIP(&members_[1].address, htons(5000), htonl(0x7F000002));
        members_[1].nextHeartbeat = 0x1300;
        members_[1].lastRecvPacketId = 9;
        members_[1].lastSentRequestId = 5;
        members_[1].lastRecvResponseId = 4;
        members_[1].lastRecvRequestId = 3;
        members_[1].ackedResponseId = 2;
        members_[1].tolerance[kNT_ReasonBlg] = 10;
        members_[1].tolerance[kNT_ReasonTmt] = 20;
        members_[1].tolerance[kNT_ReasonLcy] = 30;
        members_[1].tolerance[kNT_ReasonFlr] = 40;
        members_[1].tolerance[kNT_ReasonErr] = 50;
        members_[1].tolerance[kNT_ReasonStl] = 99;  // not shown: the stall figure is the own one
        // Comes out as stl=5% in member 1's part, among that member's own 10, 20, 30, 40 and 50.
        members_[0].tolerance[kNT_ReasonStl] = 5;
    }
    // clock_ dies with the fixture, so the library has to let go of it first.
    void TearDown() override { Lib_SetClockSource(nullptr); }

    // Bit i of the mask asks for member i's part: 0 gives the session part alone, 3 adds both
    // members. The buffer is filled with X, not zeros, so the text ends only where the writer
    // itself put a terminator.
    std::vector<std::string> write(uint32_t mask, size_t size = 16384) {
        std::vector<char> text(size, 'X');
        NT_SessionWriteLog(s_.get(), mask, text.data(), size);
        return lines(text.data());
    }

    LibManualClock clock_;
    std::unique_ptr<NT_SessionPrivate> s_;
    std::unique_ptr<NT_Member[]> members_;
};

// The session part down to the first queue, as the values in SetUp produce it; a value changed
// there has to be changed here too. The closing line of one space is how the log writes a blank
// line.
const std::vector<std::string> kSessionHead = {
    "*** Start Session Log ***",
    "  Kind='Zarnok'  Pass=''",
    "  Members=2/2, Self=0, Auth=0",
    "  Valid=0x00000003, Active=0x00000003, Recent=0x00000000",
    "  State=Active, Flags=0x00000010, Time=0x00001234",
    "  Last Sent Packet ID=7, Current Request Member=0",
    "  Link Layer  : min=0, avg=0, p80=0, max=0",
    "  Transaction : min=0, avg=0, p80=0, max=0",
    "  Bandwidth   : snd=0/0, rcv=0/0, try=0, err=0",
    "  Tolerance   : pkt=8+4, blg=32, stl=1000, tmt=5000",
    "                lcy=100-1000, flr=3, err=20",
    " ",
};

// An empty queue takes a single line, without the "End Queue" line that a filled one gets. The
// session's closing lines are included, so a test with buffers in these queues spells out its own
// list.
const std::vector<std::string> kEmptyQueues = {
    "  --- Queue: Incoming Packets, Count: 0",
    "  --- Queue: Incoming Requests, Count: 0",
    "  --- Queue: Incoming Responses, Count: 0",
    "  --- Queue: Incoming Raw Packets, Count: 0",
    "  --- Queue: Pending Sends, Count: 0",
    "  --- Queue: Pending Recvs, Count: 0",
    "***  End Session Log  ***",
    " ",
};

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Compares the complete output, so an extra, missing or misplaced line fails just like a wrong
// figure.
TEST_F(PeerLog, QuietSessionWithDefaults) {
    EXPECT_EQ(write(0), join({kSessionHead, kEmptyQueues}));
}

TEST_F(PeerLog, PasswordIsNeverShownAndEventLineOnlyWhileDelivering) {
    std::strcpy(s_->password, "secret");
    // Adds bit 2 to the open flag's bit 4, hence 0x10 + 0x04 = 0x14 in the State line.
    s_->flags |= 1u << kNT_FlagDelivering;
    s_->eventCode = 3;
    s_->eventMember = 1;
    s_->joinsPending = 2;
    const auto got = write(0);
    // Ends the test on a short log, since the checks below index up to got[5].
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(got[1], std::string("  Kind='Zarnok'  Pass='") + kNT_LogPasswordPlaceholder + "'");
    EXPECT_EQ(got[1].find("secret"), std::string::npos);
    EXPECT_EQ(got[4], "  State=Active, Flags=0x00000014, Time=0x00001234");
    // In a quiet session index 5 holds the "Last Sent Packet ID" line, so this also pins where the
    // event line goes.
    EXPECT_EQ(got[5], "  Event=3  Member=1  Joins=0x00000002  Leaves=0x00000000");
}

TEST_F(PeerLog, QueuedDatagramsAreDumpedAndKeptInOrder) {
    PoolBuffer bare({'P', 'I', 'N', 'G', '!'});
    NetAddr_MakeIP(&bare.buf->address, htons(13698), htonl(0x7F000005));
    bare.info->flags = kNT_ClassUser;
    PoolBuffer second({1, 2});
    NetAddr_MakeIP(&second.buf->address, htons(9), htonl(0x7F000006));
    Queue_Enqueue(&s_->incomingRaw, bare.element());
    Queue_Enqueue(&s_->incomingRaw, second.element());

    // A packet on its way to members 2 and 3 through the transport: dumped decoded, left scrambled.
    std::vector<uint8_t> plain = {0x00, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x05, 0x01,
                                  0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x41, 0x42};
    std::vector<uint8_t> wire = plain;
    // Scrambled in place, so the plain bytes can turn up in the dump only if the writer decodes
    // them.
    NT_Scramble(wire.data(), uint16_t(wire.size()), true);
    PoolBuffer sent(wire);
    // The info repeats the packet's header: 0x0501 and 8 are bytes 8 to 11 of plain, and 0x0C has
    // bits 2 and 3 set for the two members.
    sent.info->flags = 0x0501;
    sent.info->id = 8;
    sent.info->word = 0x0C;
    sent.info->destinationMask = 0x0C;
    sent.info->sendTime = 0x0C;
    // The log lists this queue under "Pending Sends".
    Queue_Enqueue(&s_->sendReturn, sent.element());

    const auto got = write(0);
    // A dump row holds 16 bytes in groups of four. Colons fill the places past the end and an
    // asterisk stands for an unprintable byte, so {1, 2} reads "0102::::" and starts with "**" on
    // the right. The 18-byte packet needs a second row for its last two bytes, "AB".
    const std::vector<std::string> queues = {
        "  --- Queue: Incoming Packets, Count: 0",
        "  --- Queue: Incoming Requests, Count: 0",
        "  --- Queue: Incoming Responses, Count: 0",
        "  --- Queue: Incoming Raw Packets, Count: 2",
        " ",
        "    Recv 5 bytes from 127.0.0.5:13698 - Raw 0, Time=0x00000000",
        "    | 50494E47 21:::::: :::::::: :::::::: | PING!:::::::::::",
        " ",
        "    Recv 2 bytes from 127.0.0.6:9 - Raw 0, Time=0x00000000",
        "    | 0102:::: :::::::: :::::::: :::::::: | **::::::::::::::",
        " ",
        "  ---  End Queue",
        " ",
        "  --- Queue: Pending Sends, Count: 1",
        " ",
        "    Send 18 bytes to members0x0000000C - Pkt 8, Time=0x0000000C",
        "    | 00120000 0000000C 05010008 00000000 | ****************",
        "    | 4142:::: :::::::: :::::::: :::::::: | AB::::::::::::::",
        " ",
        "  ---  End Queue",
        " ",
        "  --- Queue: Pending Recvs, Count: 0",
        "***  End Session Log  ***",
        " ",
    };
    EXPECT_EQ(got, join({kSessionHead, queues}));
    EXPECT_EQ(std::vector<uint8_t>(NetBuffer_Data(sent.buf), NetBuffer_Data(sent.buf) + wire.size()), wire);
    // The same elements in the same order show that the log left the queues as they were.
    // Dequeuing also unlinks the local buffers before they are destroyed.
    EXPECT_EQ(Queue_Dequeue(&s_->incomingRaw), bare.element());
    EXPECT_EQ(Queue_Dequeue(&s_->incomingRaw), second.element());
    EXPECT_EQ(Queue_Dequeue(&s_->sendReturn), sent.element());
}

TEST_F(PeerLog, MemberParts) {
    // A request to member 1, resent twice, waiting for its answer.
    std::vector<uint8_t> wire = {0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                 0x06, 0x02, 0x00, 0x05, 0x00, 0x03, 0x00, 0x04};
    NT_Scramble(wire.data(), 16, true);
    PoolBuffer req(wire);
    req.info->flags = 0x0602;
    req.info->id = 5;
    req.info->member = 1;
    req.info->state = kNT_BufferSenderKnown;
    // For a request, word is printed as Time and sendTime as Retry, followed by the number of
    // resends.
    req.info->word = 0x1000;
    req.info->sendTime = 0x1200;
    req.info->retries = 2;
    Queue_Enqueue(&members_[1].outgoingRequests, req.element());
    s_->changes[1].start = 0x1100;
    s_->changes[1].pending = 4;
    // A pending change with an address is logged as CHANGE:INSERT. Clearing the address further
    // down turns the same change into CHANGE:REMOVE.
    NetAddr_MakeIP(&s_->changes[1].address, htons(5000), htonl(0x7F000002));
    s_->members[1].stats.rtt[kNT_WindowLink][0] = 40;  // one sample fills the window
    // With 32 equal samples min, avg, p80 and max must all be 40, however the percentile is
    // picked. The transaction window is left alone and stays at 0, so mixing up the two would
    // show.
    for (uint32_t i = 1; i < 32; ++i) s_->members[1].stats.rtt[kNT_WindowLink][i] = 40;

    const auto got = write(3);
    // The own member gets a short part with address, state and outgoing requests; the peer gets
    // the full one. Both follow the end line of the session part.
    const std::vector<std::string> members = {
        "*** Start Member #0 (SELF) ***",
        "  Addr=127.0.0.1:13698",
        "  State=Active",
        " ",
        "  --- Queue: Outgoing Requests, Count: 0",
        "***  End Member #0  ***",
        " ",
        "*** Start Member #1 (CHANGE:INSERT) ***",
        "  Addr=127.0.0.2:5000",
        "  State=Active,  Heartbeat=0x00001300,  Changes=0x00000004",
        "  Last Recv Packet ID=9",
        "  Last Sent Request ID=5,  Last Recv Response ID=4",
        "  Last Recv Request ID=3,  Last Acked Response ID=2",
        "  Link Layer  : min=40, avg=40, p80=40, max=40",
        "  Transaction : min=0, avg=0, p80=0, max=0",
        "  Bandwidth   : snd=0/0, rcv=0/0, try=0, err=0",
        "  Tolerance: blg=10%, tmt=20%, stl=5%, lcy=30%, flr=40%, err=50%",
        " ",
        "  --- Queue: Incoming Requests, Count: 0",
        "  --- Queue: Incoming Responses, Count: 0",
        "  --- Queue: Outgoing Requests, Count: 1",
        " ",
        "    Send 16 bytes to member 1 - Req 5 (ADMIN), Time=0x00001000, Retry=0x00001200 (2 times)",
        "    | 00100000 00001000 06020005 00030004 | ****************",
        " ",
        "  ---  End Queue",
        " ",
        "  --- Queue: Outgoing Response, Count: 0",
        "***  End Member #1  ***",
        " ",
    };
    EXPECT_EQ(got, join({kSessionHead, kEmptyQueues, members}));

    // A slot that is not valid, and a removal change.
    s_->validMask = 1;
    // Member 1's state field is still active. INACTIVE in the heading comes from the valid mask,
    // which is why the next line goes on to say State=Active.
    NetAddr_Clear(&s_->changes[1].address);
    const auto second = write(2);
    ASSERT_GT(second.size(), kSessionHead.size() + kEmptyQueues.size() + 1);
    // The session part has 12 + 8 = 20 lines, and mask 2 leaves out member 0, so member 1's
    // heading is at index 20.
    const size_t at = kSessionHead.size() + kEmptyQueues.size();
    EXPECT_EQ(second[at], "*** Start Member #1 (INACTIVE) (CHANGE:REMOVE) ***");
    EXPECT_EQ(second[at + 1], "  State=Active,  Heartbeat=0x00001300,  Changes=0x00000004");
}

TEST_F(PeerLog, WriterStopsBeforeTheLineThatDoesNotFit) {
    struct Case {
        size_t size;
        const char* expected;
    };
    // A line needs room for one character, "\r\n" and the final zero, so 4 is the smallest size
    // that yields text. The first line takes 25 + 2 bytes: sizes 29 and 30 leave 2 and 3 bytes,
    // too few to begin the next one.
    for (const Case& c : {Case{1, ""}, Case{3, ""}, Case{4, "*\r\n"}, Case{5, "**\r\n"},
                          Case{29, "*** Start Session Log ***\r\n"}, Case{30, "*** Start Session Log ***\r\n"}}) {
        // The writer is told of c.size bytes only; the eight behind them keep their X unless it
        // runs over.
        std::vector<char> text(c.size + 8, 'X');
        NT_SessionWriteLog(s_.get(), 3, text.data(), c.size);
        EXPECT_STREQ(text.data(), c.expected) << c.size;
        EXPECT_EQ(text[c.size], 'X') << "wrote past the buffer, size " << c.size;
    }
    // Cut anywhere: every line written is terminated, and nothing after the cut is begun.
    std::vector<char> whole(16384);
    NT_SessionWriteLog(s_.get(), 3, whole.data(), whole.size());
    const std::string full(whole.data());
    // Smaller sizes give empty text, which the length check below would reject. Staying under
    // full.size() makes sure that the log is cut in each round.
    for (size_t size = 4; size < full.size(); size += 37) {
        std::vector<char> text(size);
        NT_SessionWriteLog(s_.get(), 3, text.data(), size);
        const std::string got(text.data());
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got.substr(got.size() - 2), "\r\n") << size;
        EXPECT_LT(got.size(), size);
        // A cut line is the start of the real one; every earlier line is whole.
        const size_t lastStart = got.rfind("\r\n", got.size() - 3);
        const size_t prefix = lastStart == std::string::npos ? 0 : lastStart + 2;
        EXPECT_EQ(full.compare(0, prefix, got, 0, prefix), 0) << size;
    }
}

TEST_F(PeerLog, ExtraLogIsEmpty) {
    // Seven letters and the zero fill the array, so the empty result has to come from the call.
    char text[8] = "garbage";
    NT_SessionWriteExtraLog(s_.get(), text, sizeof(text));
    EXPECT_STREQ(text, "");
}

}  // namespace
