// Delivery between members: requests answered exactly once and in order over a lossy link,
// packets never twice, the out-of-order queues, gap windows and resend requests, one buffer for
// a packet to several members, the empty responses of a removed member, and the resend rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/peer_link.h"
#include "net/peer_test_support.h"

namespace {

using peer_test::LinkConditions;
using peer_test::MemberGroup;
using peer_test::payloadWord;
using peer_test::takeQueued;

// Leaves both bool results as the session set them, so going past a tolerance gets no reaction
// from this callback. The lossy runs depend on it, since they check that both members are still
// valid at the end.
void keepEveryone(NT_Session, void*, uint16_t, uint16_t, uint16_t, bool*, bool*) {}

// Puts the library on a manual clock, so time passes in a test only when the test advances it.
// SetUp has to run before a MemberGroup is built, because the group's constructor reads the
// library time for each session's clock base.
class PeerDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        Lib_SetClockSource(&clock_);
        ASSERT_EQ(Lib_Init(), 0);
    }
    // clock_ dies with the fixture, so the library must stop pointing at it here.
    void TearDown() override { Lib_SetClockSource(nullptr); }

    LibManualClock clock_;
};

// One member's view of the exchange. The counts double as expected numbers: requestsIn is the
// number the other side's next request must carry, and responsesIn the number the next answer to
// an own request must carry. lastPacket starts at 0, below the first packet number 1.
struct Tally {
    uint32_t sent = 0, answered = 0, requestsIn = 0, responsesIn = 0, packetsSent = 0;
    uint32_t lastPacket = 0;
    bool orderBroken = false;
};

// Both members send `total` requests (at most 20 waiting at a time) and a packet every step; each
// answers every request with its number; numbers must arrive in order and exactly once.
uint32_t exchange(MemberGroup& g, LibManualClock& clock, uint32_t total, Tally tally[2]) {
    // A run that never completes ends at 20000 steps and returns 20000, which the caller's "less
    // than 20000" check turns into a failure instead of a hang.
    uint32_t step = 0;
    for (; step < 20000; ++step) {
        bool done = true;
        for (uint16_t i = 0; i < 2; ++i) {
            NT_SessionPrivate* s = g.sessions[i];
            const uint16_t j = 1 - i;
            NT_Member* m = &s->members[j];
            Tally& t = tally[i];
            // The waiting requests are counted as the difference of the member's two sequence
            // counters, not from the tally, so the limit of 20 also applies when the IDs start at
            // 65530 instead of fresh.
            while (t.sent < total && m->lastSentRequestId - m->lastRecvResponseId < 20) {
                uint8_t payload[40] = {};
                // The sender's index goes into the top byte and the running count below it, so
                // member 1's sixth request carries 0x01000005. A request or answer that ended up
                // with the wrong member would show as broken order.
                NT_Put32(payload, (uint32_t(i) << 24) | t.sent);
                EXPECT_EQ(NT_SendRequest(s, j, payload, sizeof payload, kNT_ClassUser), 0);
                ++t.sent;
            }
            uint8_t packet[4];
            // Packets are not resent by this loop and may be lost, so the receiving side asks only
            // for rising numbers. A repeated or late packet shows up as a number at or below the
            // last one.
            NT_Put32(packet, ++t.packetsSent);
            NT_SendPacket(s, 1u << j, packet, 4, kNT_ClassUser);
            while (NetDatagramBuffer* b = takeQueued(&s->incomingRequests)) {
                uint32_t number = payloadWord(b);
                if (number != ((uint32_t(j) << 24) | t.requestsIn)) t.orderBroken = true;
                ++t.requestsIn;
                uint8_t answer[4];
                NT_Put32(answer, number);
                // The answer echoes the request's number, which lets the asker match it against
                // its own count. The request buffer is passed along with the answer and not freed
                // here, unlike the buffers in the two loops below.
                EXPECT_EQ(NT_SendResponse(s, j, b, answer, 4, kNT_ClassUser), 0);
            }
            while (NetDatagramBuffer* b = takeQueued(&s->incomingResponses)) {
                if (payloadWord(b) != ((uint32_t(i) << 24) | t.responsesIn)) t.orderBroken = true;
                ++t.responsesIn;
                NT_FreeBuffer(s, b);
            }
            while (NetDatagramBuffer* b = takeQueued(&s->incomingPackets)) {
                const uint32_t number = payloadWord(b);
                if (number <= t.lastPacket) t.orderBroken = true;
                t.lastPacket = number;
                NT_FreeBuffer(s, b);
            }
            // One turn checks the answers this member got and the requests the other one received;
            // after both turns all four counts have been compared with total.
            done = done && t.responsesIn == total && tally[j].requestsIn == total;
            NT_SessionIdleOne(s);
        }
        if (done) break;
        // Deliveries come before the clock moves, so a datagram is handed over at the time it was
        // sent plus whole 50 ms steps, and the timer pass then sees the state after those
        // arrivals.
        g.link.pump();
        clock.advanceMilliseconds(50);
        g.timerPass();
    }
    return step;
}

TEST_F(PeerDelivery, RequestsArriveOnceAndInOrderOverALossyLink) {
    struct Case {
        const char* what;
        uint32_t loss;
        uint32_t startId;  // 0: fresh sequences
    };
    // Starting at 65530 makes the seventh request, ID 65537, pass the 16-bit range early in the
    // run; after 1000 requests the counter stands at 66530.
    for (const Case& c : {Case{"20 % loss", 20, 0}, Case{"30 % loss", 30, 0}, Case{"20 % loss over the wrap", 20, 65530},
                          Case{"30 % loss over the wrap", 30, 65530}}) {
        // 10 % duplicates and overtaking by up to 6 places in each case. The seed depends on the
        // case (27 for the first, 37 for the second), so a failing run can be repeated exactly.
        MemberGroup g(2, LinkConditions{c.loss, 10, 6, 7 + c.loss + c.startId});
        for (NT_SessionPrivate* s : g.sessions) s->toleranceProc = keepEveryone;
        if (c.startId) {
            // Each direction has its own sequences, so both ends are moved to the same start, each
            // in the slot it keeps for the other. With one end alone moved, the first request
            // would look far out of sequence.
            NT_StartSequencesAt(g.sessions[0], 1, c.startId);
            NT_StartSequencesAt(g.sessions[1], 0, c.startId);
        }
        Tally tally[2];
        const uint32_t steps = exchange(g, clock_, 1000, tally);
        EXPECT_LT(steps, 20000u) << c.what;
        for (const Tally& t : tally) {
            EXPECT_EQ(t.requestsIn, 1000u) << c.what;
            EXPECT_EQ(t.responsesIn, 1000u) << c.what;
            EXPECT_FALSE(t.orderBroken) << c.what;
        }
        // Guards against a link that was too kind to prove anything. The 2000 requests and 2000
        // responses alone, at 20 % loss, lead to about 800 lost datagrams, well above the bound.
        EXPECT_GT(g.link.lost, 500u) << c.what;
        EXPECT_GT(g.link.duplicated, 100u) << c.what;
        if (c.startId) {
            // The IDs really went past 16 bits, and the counter kept the full value instead of
            // starting over.
            EXPECT_GT(g.sessions[0]->members[1].lastSentRequestId, 65536u) << c.what;
        }
        for (NT_SessionPrivate* s : g.sessions) EXPECT_EQ(s->validMask, 0x3u) << c.what;
    }
}

TEST_F(PeerDelivery, ARawDatagramLeavesThePacketSequenceAlone) {
    MemberGroup g(2);
    NT_SessionPrivate* a = g.sessions[0];
    NT_SessionPrivate* b = g.sessions[1];
    const uint8_t bytes[3] = {1, 2, 3};
    // Packets take a bit mask of members, so 2 means member 1. Requests and responses take a
    // member index, and raw datagrams an address.
    ASSERT_EQ(NT_SendPacket(a, 2, bytes, 3, kNT_ClassUser), 0);
    g.settle();
    const uint32_t last = b->members[0].lastRecvPacketId;
    EXPECT_EQ(last, 2u) << "the first packet carries ID 2";
    ASSERT_EQ(NT_SendRaw(a, &g.addresses[1], bytes, 3, kNT_ClassUser, false), 0);
    g.settle();
    EXPECT_EQ(b->members[0].lastRecvPacketId, last);
    NetDatagramBuffer* raw = takeQueued(&b->incomingRaw);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->length, 16u + 3u) << "a raw datagram to a member carries the header";
    NT_FreeBuffer(b, raw);
    // A raw datagram to an address that is no member goes out bare.
    g.link.keepLog = true;
    NetworkAddress stranger;
    NetAddr_MakeIP(&stranger, htons(9), htonl(0x7F000063));
    ASSERT_EQ(NT_SendRaw(a, &stranger, bytes, 3, kNT_ClassUser, false), 0);
    ASSERT_EQ(g.link.log.size(), 1u);
    EXPECT_EQ(g.link.log[0].bytes, std::vector<uint8_t>(bytes, bytes + 3));
    // An address of another family that matches no member is refused with an error, not sent bare
    // like the one above.
    NetworkAddress appleTalk;
    NetAddr_MakeAppleTalk(&appleTalk, 1, 2, 3, 0);
    EXPECT_EQ(NT_SendRaw(a, &appleTalk, bytes, 3, kNT_ClassUser, false), kNT_ErrNotMember);
}

// The largest payload is 1476 bytes, which with the 16-byte header fills a 1492-byte datagram; one
// byte more is refused in all four ways of sending.
TEST_F(PeerDelivery, OversizePayloadsAreRefused) {
    MemberGroup g(2);
    NT_SessionPrivate* a = g.sessions[0];
    std::vector<uint8_t> big(1477, 7);
    EXPECT_EQ(NT_SendPacket(a, 2, big.data(), 1477, kNT_ClassUser), kLibErrParam);
    EXPECT_EQ(NT_SendRequest(a, 1, big.data(), 1477, kNT_ClassUser), kLibErrParam);
    EXPECT_EQ(NT_SendRaw(a, &g.addresses[1], big.data(), 1477, kNT_ClassUser, false), kLibErrParam);
    EXPECT_EQ(NT_SendRequest(a, 1, big.data(), 1476, kNT_ClassUser), 0);
    // The refused request took no ID: the first accepted one is number 1. A number spent on a
    // refusal would leave the receiver waiting for a request that never comes.
    EXPECT_EQ(a->members[1].lastSentRequestId, 1u);
    g.settle();
    NetDatagramBuffer* request = takeQueued(&g.sessions[1]->incomingRequests);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->length, 1492u);
    EXPECT_EQ(NT_SendResponse(g.sessions[1], 0, request, big.data(), 1477, kNT_ClassUser), kLibErrParam);
}

// Datagrams made by hand, as member 1 would send them to member 0.
class PeerReceive : public PeerDelivery {
protected:
    // The base comes first because the group's sessions need the initialised library and the
    // manual clock. The tests also call this themselves to start over with a fresh group.
    void SetUp() override {
        PeerDelivery::SetUp();
        group_ = std::make_unique<MemberGroup>(2);
        a_ = group_->sessions[0];
        group_->link.keepLog = true;
    }
    // The sessions are freed while the manual clock is still installed. a_ points into the group
    // and must not be used again until the next SetUp.
    void TearDown() override {
        group_.reset();
        PeerDelivery::TearDown();
    }
    // The well-behaved case: member 1's own address, its index 1 as sender, and the session key
    // unless sealed_ is off. lastReq and lastResp are the acknowledgements the datagram carries.
    void arrive(uint16_t kind, uint32_t id, uint32_t word = 0, uint32_t lastReq = 0, uint32_t lastResp = 0,
                uint16_t cls = kNT_ClassUser) {
        arriveFrom(group_->addresses[1], NT_MakeFlags(kind, cls, 1, true), id, word, lastReq, lastResp);
    }
    // Writes the datagram into a buffer taken from the receiving session and hands it directly to
    // NT_Receive, past the link. The effect is there on return, without a pump. The payload is the
    // ID itself, which is why drain can report IDs.
    void arriveFrom(const NetworkAddress& from, uint16_t flags, uint32_t id, uint32_t word = 0, uint32_t lastReq = 0,
                    uint32_t lastResp = 0) {
        NetDatagramBuffer* b = NT_TakeSendBuffer(a_, false);
        ASSERT_NE(b, nullptr);
        uint8_t payload[4];
        NT_Put32(payload, id);
        const uint16_t kind = flags & kNT_FlagKindMask;
        // For a packet this word is the mask of destinations. 0 stands for "not given" and becomes
        // member 0's bit, so a packet with an empty mask can't be made through this helper.
        if (kind == kNT_Pkt && word == 0) word = 1u << 0;  // a packet for member 0
        // Without a key the header is written unsealed. Requests and responses are sealed for
        // member 0 in particular, while other kinds name any destination.
        const NT_Seal seal{sealed_ ? a_->sessionKey : nullptr,
                           kind == kNT_Req || kind == kNT_Resp ? uint8_t(0) : uint8_t(kNT_AnyDestination)};
        NT_WriteHeader(b, nullptr, seal, word, flags, id, lastReq, lastResp, payload, 4);
        b->address = from;
        NT_Receive(a_, b, NT_SessionTime(a_), false);
    }
    std::vector<uint32_t> drain(LibQueue* q) {
        std::vector<uint32_t> ids;
        while (NetDatagramBuffer* b = takeQueued(q)) {
            ids.push_back(payloadWord(b));
            NT_FreeBuffer(a_, b);
        }
        return ids;
    }
    // Counts over everything logged since SetUp, as the log is not cleared in between.
    // Descrambling works in place, so it is done on a copy. The length check comes before the
    // reads: 16 header bytes plus 4 of payload, with the admin type in the first two payload
    // bytes.
    uint32_t adminSent(uint16_t type) {
        uint32_t n = 0;
        for (auto& sent : group_->link.log) {
            std::vector<uint8_t> bytes = sent.bytes;
            NT_Scramble(bytes.data(), uint16_t(bytes.size()), false);
            if (bytes.size() >= 20 && (NT_Get16(bytes.data() + 8) & kNT_ClassAdmin) && NT_Get16(bytes.data() + 16) == type)
                ++n;
        }
        return n;
    }
    uint32_t resendRequestsSent() { return adminSent(16); }
    uint32_t errors() { return a_->stats.counter[kNT_CountErrors].total; }

    std::unique_ptr<MemberGroup> group_;
    NT_SessionPrivate* a_ = nullptr;
    bool sealed_ = true;  // with the members' session key
};

TEST_F(PeerReceive, OutOfOrderRequestsAreDeliveredInOrder) {
    // Each case leaves a gap at ID 6. resendRequest tells whether member 0 is expected to ask for
    // it at once, given the measured times and losses: at 30 it asks, at 80 it waits, and at 80
    // with 12 losses it asks after all.
    struct Case {
        const char* what;
        std::vector<uint32_t> link, transaction;
        uint32_t lostBefore;
        bool resendRequest;
    };
    const Case cases[] = {
        {"no samples", {}, {}, 0, false},
        {"fast link", {30}, {}, 0, true},
        {"slow link", {80}, {}, 0, false},
        {"lossy link", {80}, {}, 12, true},
        {"transactions much slower", {60}, {90}, 0, true},
    };
    for (const Case& c : cases) {
        // Every case needs new sessions, because the log, the error count and the gap window would
        // otherwise carry over from the case before.
        SetUp();
        NT_Member* m = &a_->members[1];
        // The whole window gets the same value, so an average over it is that value however it is
        // formed. Row 0 holds the link samples and row 1 the transaction samples.
        for (uint32_t i = 0; i < kNT_WindowSize; ++i) {
            m->stats.rtt[0][i] = c.link.empty() ? 0 : c.link[0];
            m->stats.rtt[1][i] = c.transaction.empty() ? 0 : c.transaction[0];
        }
        if (c.lostBefore) NT_Count(&m->stats, NT_SessionTime(a_) - 2000, kNT_CountLost, c.lostBefore);
        // With 4 as the last number, 5 is next in order and delivered at once, while 7 has to wait
        // for 6. Bit 0 of the gap mask stands for the ID just below the newest, here 6.
        NT_StartSequencesAt(a_, 1, 4);
        arrive(kNT_Req, 5);
        arrive(kNT_Req, 7);
        EXPECT_EQ(drain(&a_->incomingRequests), std::vector<uint32_t>{5}) << c.what;
        EXPECT_EQ(resendRequestsSent(), c.resendRequest ? 1u : 0u) << c.what;
        EXPECT_EQ(m->requestGaps.missing, 0x1u) << c.what;
        // Filling the gap releases 7 as well, without another arrival.
        arrive(kNT_Req, 6);
        EXPECT_EQ(drain(&a_->incomingRequests), (std::vector<uint32_t>{6, 7})) << c.what;
        EXPECT_EQ(m->requestGaps.missing, 0u) << c.what;
        EXPECT_EQ(m->lastRecvRequestId, 7u);
        arrive(kNT_Req, 6);
        EXPECT_TRUE(drain(&a_->incomingRequests).empty()) << "a duplicate";
        // ID 39 lies 32 past the last delivered 7 and counts as an error. The duplicate before it
        // did not, or the total would be 2.
        arrive(kNT_Req, 7 + 32);
        EXPECT_EQ(errors(), 1u) << "too far ahead";
        TearDown();
    }
    // The last case ended with TearDown; this pairs with the TearDown that gtest itself calls
    // next.
    SetUp();
}

TEST_F(PeerReceive, ALargeResponseGapStaysDefined) {
    uint8_t nothing[1] = {};
    for (int i = 0; i < 40; ++i) ASSERT_EQ(NT_SendRequest(a_, 1, nothing, 0, kNT_ClassUser), 0);
    group_->link.pump();  // the requests come back from the link into the outgoing queue
    ASSERT_EQ(Queue_Count(&a_->members[1].outgoingRequests), 40u);
    // Responses 1 to 39 are missing, more than the 32 bits can hold, so the mask covers IDs 39
    // down to 8. Shifting a 32-bit value by 32 or more is undefined in C++, so jumps this large
    // need a path of their own.
    arrive(kNT_Resp, 40);
    EXPECT_EQ(a_->members[1].responseGaps.base, 40u);
    EXPECT_EQ(a_->members[1].responseGaps.missing, 0xFFFFFFFFu) << "a gap of 39 marks the whole window";
    // Bit n stands for ID base - 1 - n. With base 40, ID 20 is bit 19, and clearing it turns
    // 0xFFFFFFFF into 0xFFF7FFFF.
    arrive(kNT_Resp, 20);
    EXPECT_EQ(a_->members[1].responseGaps.missing, 0xFFF7FFFFu) << "bit 19 stands for ID 20";
    arrive(kNT_Resp, 2);  // more than 32 below the last request sent: long answered, here again
    EXPECT_EQ(errors(), 0u) << "a duplicate, not an error";
    EXPECT_EQ(a_->stats.counter[kNT_CountDuplicates].total, 1u);
    EXPECT_EQ(a_->members[1].responseGaps.missing, 0xFFF7FFFFu);
    EXPECT_TRUE(Queue_IsEmpty(&a_->incomingResponses)) << "nothing in order yet";
    // Responses 40 and 20 are kept with the member until 1 to 19 have come; the late copy of 2 was
    // not added.
    EXPECT_EQ(Queue_Count(&a_->members[1].incomingResponses), 2u);
    // Base 100 with mask 0x5 means 99 and 97 are missing. Moving to 132 adds 101 to 131, which is
    // 31 new gaps, and pushes both old ones out; bit 31 now stands for 100, which did arrive, so
    // it is clear.
    NT_GapWindow g{100, 0x5};
    EXPECT_EQ(NT_UpdateGaps(&g, 132), 31u);
    EXPECT_EQ(g.missing, 0x7FFFFFFFu) << "a shift of exactly 32";
    // 1000 - 132 - 1 = 867 IDs were skipped. Going back to 900 afterwards adds none, and as 900
    // lies 99 places below the newest it has no bit to clear.
    EXPECT_EQ(NT_UpdateGaps(&g, 1000), 867u);
    EXPECT_EQ(g.missing, 0xFFFFFFFFu);
    EXPECT_EQ(NT_UpdateGaps(&g, 900), 0u);
    EXPECT_EQ(g.missing, 0xFFFFFFFFu);
}

TEST_F(PeerReceive, ResponsesAndAcknowledgements) {
    arrive(kNT_Resp, 1);
    EXPECT_EQ(errors(), 1u) << "a response to a request never sent";
    EXPECT_TRUE(Queue_IsEmpty(&a_->incomingResponses));

    uint8_t nothing[1] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(NT_SendRequest(a_, 1, nothing, 0, kNT_ClassUser), 0);
    // The fourth argument is the last request the sender says it has received. Of the three
    // requests sent, it first acknowledges none, then two; the claim of 5 is beyond 3 and is
    // ignored without counting as an error.
    arrive(kNT_Req, 1, 0, 0);
    EXPECT_EQ(a_->members[1].ackedRequestId, 0u);
    arrive(kNT_Req, 1, 0, 2);
    EXPECT_EQ(a_->members[1].ackedRequestId, 2u) << "a duplicate still acknowledges";
    arrive(kNT_Req, 1, 0, 5);
    EXPECT_EQ(a_->members[1].ackedRequestId, 2u) << "never past what was sent";
    EXPECT_EQ(errors(), 1u);

    // 0 is also the value of lastRecvPacketId before any packet has come, so it can't serve as a
    // packet number.
    arrive(kNT_Pkt, 0);
    EXPECT_EQ(errors(), 2u) << "a packet numbered 0";
    EXPECT_EQ(a_->members[1].lastRecvPacketId, 0u);
}

// Anyone who can reach a member's port can send well-formed session datagrams, and with a forged
// source address they come from a member's own address and port. Without the session key's seal
// they are dropped and counted apart, as are a member's sealed datagrams sent back to it or from
// an address that is no member's: no error, no tolerance, and the match goes on.
TEST_F(PeerReceive, ForgedAndStrangersDatagramsAreDroppedAndNeverEndTheSession) {
    const NetworkAddress member = group_->addresses[1];
    uint32_t hostBits = 0;
    NetAddr_GetIP(&member, nullptr, &hostBits);
    NetworkAddress sameHost, elsewhere;
    // The two addresses differ from the member's in one part each: sameHost has another port, and
    // elsewhere has the member's port 20001 on another host.
    NetAddr_MakeIP(&sameHost, htons(47000), hostBits);
    NetAddr_MakeIP(&elsewhere, htons(20001), htonl(0x7F0000F0));
    struct Source {
        const char* what;
        const NetworkAddress* from;
        uint16_t claimed;  // the sender index it writes
        bool sealed;       // with the members' key
        bool stranger;     // else rejected
    };
    const Source sources[] = {
        {"a forger at the member's own address and port", &member, 1, false, false},
        {"a forger at the member's address claiming the own index", &member, 0, false, false},
        {"another host", &elsewhere, 1, false, false},
        {"the member's own datagram sent back to it", &member, 0, true, false},
        {"a sealed datagram from another host claiming the own index", &elsewhere, 0, true, false},
        {"a sealed datagram from the member's host at a new port", &sameHost, 1, true, true},
    };
    // Kind 7 has no meaning to the session. Unsealed it must still count as rejected, not as an
    // error, which shows that the seal is judged before the kind.
    const uint16_t kinds[][2] = {{kNT_Pkt, kNT_ClassUser}, {kNT_Req, kNT_ClassUser}, {kNT_Resp, kNT_ClassUser},
                                 {kNT_Raw, 0}, {7, kNT_ClassUser}};
    // Tallied alongside the sending: five sources, five kinds and 20 IDs give 500 rejected
    // datagrams a second, and the one stranger source gives 100. Over five seconds that makes 2500
    // and 500.
    uint32_t rejected = 0, strangers = 0;
    for (int second = 0; second < 5; ++second) {
        for (const Source& src : sources)
            for (const auto& kind : kinds)
                for (uint32_t id = 1; id <= 20; ++id) {
                    sealed_ = src.sealed;
                    // The IDs move on by 40 a second (1 to 20, then 41 to 60), so they are new
                    // numbers each time and would push the sequences forward if one were accepted.
                    arriveFrom(*src.from, NT_MakeFlags(kind[0], kind[1], src.claimed, true), id + 40u * second);
                    ++(src.stranger ? strangers : rejected);
                }
        // The table leaves sealed_ as its last row set it; the arrivals after the loop need the
        // key.
        sealed_ = true;
        group_->settle();
        clock_.advanceMilliseconds(1000);
        group_->timerPass();
    }
    EXPECT_EQ(a_->rejectedDatagrams, rejected);
    EXPECT_EQ(a_->strangerDatagrams, strangers);
    EXPECT_EQ(errors(), 0u);
    EXPECT_EQ(a_->members[1].tolerance[kNT_ReasonErr], 0u);
    EXPECT_EQ(a_->members[0].tolerance[kNT_ReasonErr], 0u);
    EXPECT_EQ(a_->violationMask, 0u);
    EXPECT_EQ(a_->validMask, 0x3u) << "nobody was dropped";
    EXPECT_TRUE(NetAddr_Equal(&a_->members[1].address, &member)) << "the member was not moved";
    EXPECT_EQ(a_->members[1].lastRecvPacketId, group_->sessions[1]->lastSentPacketId)
        << "no forged packet number taken, only the member's own (its answers to the probes)";
    EXPECT_TRUE(Queue_IsEmpty(&a_->incomingPackets));
    EXPECT_TRUE(Queue_IsEmpty(&a_->incomingRequests));
    // The sealed new port was probed, not every datagram: the member answered at its own address.
    const uint32_t probes = adminSent(20);
    EXPECT_GE(probes, 2u);
    EXPECT_LE(probes, 5u * 2u) << "at most a probe pair a second";
    EXPECT_EQ(a_->members[1].probeTime, 0u);
    // The member itself still gets through; its datagrams again, replayed, are only duplicates.
    const uint32_t packet = a_->members[1].lastRecvPacketId + 1, request = a_->members[1].lastRecvRequestId + 1;
    const uint32_t duplicates = a_->stats.counter[kNT_CountDuplicates].total;
    arrive(kNT_Pkt, packet);
    arrive(kNT_Req, request);
    EXPECT_EQ(drain(&a_->incomingPackets), std::vector<uint32_t>{packet});
    EXPECT_EQ(drain(&a_->incomingRequests), std::vector<uint32_t>{request});
    for (int i = 0; i < 50; ++i) {
        arrive(kNT_Pkt, packet);
        arrive(kNT_Req, request);
    }
    EXPECT_TRUE(Queue_IsEmpty(&a_->incomingPackets));
    EXPECT_TRUE(Queue_IsEmpty(&a_->incomingRequests));
    EXPECT_EQ(a_->stats.counter[kNT_CountDuplicates].total, duplicates + 100u);
    EXPECT_EQ(errors(), 0u);
    // What passes the seal and then makes no sense is a real fault of the member: an error.
    arrive(7, 3);
    EXPECT_EQ(errors(), 1u);
}

TEST_F(PeerReceive, AFullPacketQueueDropsTheOldest) {
    // IDs 2 to 71 are 70 packets. The queue keeps 64, so 2 to 7 fall out and 8 is the oldest left;
    // the two expected ends below depend on that limit.
    for (uint32_t id = 2; id < 2 + 70; ++id) arrive(kNT_Pkt, id);
    const std::vector<uint32_t> kept = drain(&a_->incomingPackets);
    ASSERT_EQ(kept.size(), size_t(kNT_PacketQueueLimit));
    EXPECT_EQ(kept.front(), 8u);
    EXPECT_EQ(kept.back(), 71u);
}

TEST_F(PeerDelivery, APacketToThreeMembersUsesOneBuffer) {
    for (const bool dropOne : {false, true}) {
        MemberGroup g(4);
        NT_SessionPrivate* a = g.sessions[0];
        g.link.keepLog = true;
        const uint8_t bytes[2] = {9, 9};
        // The mask includes the sender's own bit 0, yet datagrams go to members 1 to 3 alone.
        ASSERT_EQ(NT_SendPacket(a, 0xF, bytes, 2, kNT_ClassUser), 0);
        ASSERT_EQ(g.link.log.size(), 1u) << "one member per send-done";
        if (dropOne) NT_RemoveMember(a, 3, nullptr, nullptr);
        // The buffer can go to the next member only after the transport has returned it. The
        // events are raised by hand instead of through pump, which would also deliver data. The
        // last of them finds no member left, and the buffer goes back to the pool.
        NT_SessionTransportProc(nullptr, a, kNetEventSent);
        NT_SessionTransportProc(nullptr, a, kNetEventSent);
        NT_SessionTransportProc(nullptr, a, kNetEventSent);
        ASSERT_EQ(g.link.log.size(), dropOne ? 2u : 3u);
        for (size_t i = 0; i < g.link.log.size(); ++i) {
            EXPECT_EQ(g.link.log[i].buffer, g.link.log[0].buffer);
            EXPECT_TRUE(NetAddr_Equal(&g.link.log[i].to, &g.addresses[i + 1]));
        }
        EXPECT_EQ(Queue_Count(&a->pool), 64u) << "the buffer is back in the pool";
    }
}

TEST_F(PeerDelivery, RemovingAMemberAnswersItsRequestsWithEmptyResponses) {
    MemberGroup g(2);
    NT_SessionPrivate* a = g.sessions[0];
    const uint8_t bytes[4] = {1, 2, 3, 4};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(NT_SendRequest(a, 1, bytes, 4, kNT_ClassUser), 0);
    // The requests are already in flight and still arrive, but nobody at member 1 answers them;
    // whatever is sent from here on is lost. The pump also brings the buffers back to the sender,
    // so the removal finds them waiting for answers.
    g.link.setConditions(LinkConditions{100});
    g.link.pump();
    NT_DropViolator(a, 1);
    std::vector<uint32_t> ids;
    while (NetDatagramBuffer* b = takeQueued(&a->incomingResponses)) {
        EXPECT_EQ(b->length, 0u);
        // An empty response has no payload to tell it by, so the ID comes from the buffer's info.
        // The caller gets one for each open request, in the order they were sent.
        ids.push_back(NT_GetBufferInfo(b)->id);
        NT_FreeBuffer(a, b);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(PeerDelivery, StaleAcknowledgementsHoldBackResponsesButNotRequests) {
    MemberGroup g(2);
    NT_SessionPrivate* a = g.sessions[0];
    NT_SessionPrivate* b = g.sessions[1];
    NT_Member* m = &b->members[0];
    const uint8_t bytes[1] = {5};
    ASSERT_EQ(NT_SendRequest(a, 1, bytes, 1, kNT_ClassUser), 0);
    g.settle();
    NetDatagramBuffer* request = takeQueued(&b->incomingRequests);
    ASSERT_NE(request, nullptr);
    g.link.setConditions(LinkConditions{100});  // from now on nothing gets through
    ASSERT_EQ(NT_SendResponse(b, 0, request, bytes, 1, kNT_ClassUser), 0);
    ASSERT_EQ(NT_SendRequest(b, 0, bytes, 1, kNT_ClassUser), 0);
    // Brings the two sent buffers back, after which they wait in the member's outgoing queues for
    // an acknowledgement or a resend.
    g.link.pump();
    ASSERT_EQ(Queue_Count(&m->outgoingResponses), 1u);
    ASSERT_EQ(Queue_Count(&m->outgoingRequests), 1u);

    clock_.advanceMilliseconds(10000);
    const uint32_t now = NT_SessionTime(b);
    m->lastResendPass = now - 1;  // no acknowledgement since the last pass
    const uint32_t before = g.link.sent;
    NT_ResendPass(b, 0, 100, 0, now);
    EXPECT_EQ(g.link.sent, before + 1) << "only the request";
    // The test changes nothing else between the two passes, so the response going out now is due
    // to the newer acknowledgement. The request was resent at this same time and is not due again.
    m->lastAck = now - 50;
    NT_ResendPass(b, 0, 100, 0, now);
    EXPECT_EQ(g.link.sent, before + 2) << "an acknowledgement came: the response too, not the fresh resend";
    // The resent buffers must be back in their queues before they can be inspected. The request's
    // retry count of 1 confirms that the second pass left it alone.
    g.link.pump();
    ASSERT_EQ(Queue_Count(&m->outgoingRequests), 1u);
    EXPECT_EQ(NT_GetBufferInfo(peer_test::asBuffer(m->outgoingRequests.head.load()))->retries, 1u);
}

}  // namespace
