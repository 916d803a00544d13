// Admin messages: the strict reader against hostile payloads, what a non-authority may not
// change, lock stamps, ban lists spread over several requests, and address probes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/peer_admin_wire.h"
#include "net/peer_link.h"
#include "net/peer_test_support.h"

namespace {

using peer_test::MemberGroup;

// Most significant byte first: 258 becomes 01 02.
std::vector<uint8_t> be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
std::vector<uint8_t> be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// The list holds copies of its parts, so a caller may write out = cat({out, more}) and append to
// the vector it is assigning.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A wire address claiming `length` bytes, of which `present` follow.
std::vector<uint8_t> wire(uint32_t length, uint32_t present) {
    std::vector<uint8_t> out = be32(length);
    out.push_back(0);
    out.push_back(2);
    // Sets the final size, which also cuts: wire(0, 0) loses the two bytes just pushed and is a
    // bare zero length, while wire(16, 10) claims 16 bytes and brings 10.
    out.resize(4 + present, 0);
    return out;
}
// slots and entries are separate so that a reply can promise more addresses than it carries. With
// slots 3 and entries 2 the last address is missing, though every field before it is well formed.
std::vector<uint8_t> joinReplyWith(uint16_t slots, uint16_t assigned, uint32_t entries, uint32_t tolerance = 0) {
    std::vector<uint8_t> out = cat({be16(1), be16(0), be32(0), be32(1), be16(slots), be16(1), be16(0), be16(assigned)});
    for (int i = 0; i < 10; ++i) out = cat({out, be32(tolerance)});
    // Zero-fills the rest of the fixed part, so that the first address entry starts exactly where
    // the fixed part ends.
    out.resize(kNT_JoinReplyFixed, 0);
    for (uint32_t i = 0; i < entries; ++i) out = cat({out, wire(16, 16)});
    return out;
}

TEST(PeerAdminWire, HostilePayloadsAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // The kind is part of the verdict: the same change bytes pass as a request and are refused
        // as a packet, and a ping passes as a request but not as a response.
        uint16_t kind;
        bool accepted;
    };
    // Many refused rows stay close to an accepted one, so that the refusal points at a single
    // rule. The 33-slot reply brings all 33 addresses and cannot fail for a missing one. With 2
    // slots the indices are 0 and 1, so an assigned index of 2 is the first one past them.
    const Case cases[] = {
        {"a change", cat({be16(6), be16(0), be32(9), be16(1), be16(0), wire(16, 16)}), kNT_Req, true},
        {"a change on a packet", cat({be16(6), be16(0), be32(9), be16(1), be16(0), wire(16, 16)}), kNT_Pkt, false},
        {"a wire address of 257 bytes", cat({be16(6), be16(0), be32(9), be16(1), be16(0), wire(257, 257)}), kNT_Req, false},
        {"a wire address of 1,400 bytes", cat({be16(20), be16(0), be32(9), be32(0), wire(1400, 1400)}), kNT_Raw, false},
        {"an address running past the end", cat({be16(21), be16(0), be32(9), be32(0), wire(16, 10)}), kNT_Pkt, false},
        {"a change for index 40", cat({be16(6), be16(0), be32(9), be16(40), be16(0), wire(0, 0)}), kNT_Req, false},
        {"Removed index 40", cat({be16(5), be16(0), be16(40), be16(0)}), kNT_Raw, false},
        {"Leave index 32", cat({be16(4), be16(0), be16(32), be16(0)}), kNT_Pkt, false},
        {"relay originator 65,535", cat({be16(18), be16(0), be16(65535), be16(0), be32(1), std::vector<uint8_t>(16)}),
         kNT_Pkt, false},
        {"a join reply", joinReplyWith(2, 1, 2), kNT_Raw, true},
        {"33 slots", joinReplyWith(33, 1, 33), kNT_Raw, false},
        {"1,000 slots", joinReplyWith(1000, 1, 1), kNT_Raw, false},
        {"an index past the slots", joinReplyWith(2, 2, 2), kNT_Raw, false},
        {"one address short", joinReplyWith(3, 1, 2), kNT_Raw, false},
        {"a join reply -8104", cat({be16(1), be16(0), be32(uint32_t(-8104)), std::vector<uint8_t>(80)}), kNT_Raw, false},
        {"a ban text without its NUL", cat({be16(1), be16(0), be32(uint32_t(-8110)), std::vector<uint8_t>(256, 'x')}),
         kNT_Raw, false},
        {"a ping", cat({be16(8), be16(0), be32(1), be32(0)}), kNT_Req, true},
        {"a ping as a response", cat({be16(8), be16(0), be32(1), be32(0)}), kNT_Resp, false},
        {"a short ping", cat({be16(8), be16(0), be32(1)}), kNT_Pkt, false},
        {"type 17", cat({be16(17), be16(0), be32(0)}), kNT_Pkt, false},
        {"three bytes", {0, 8, 0}, kNT_Pkt, false},
        {"a resend request for which 2", cat({be16(16), be16(0), be32(4), be32(1), {2, 0, 0, 0}}), kNT_Pkt, false},
        {"a join request with its public key", cat({be16(0), be16(0), be32(1), std::vector<uint8_t>(96)}), kNT_Raw, true},
        {"a join request without one", cat({be16(0), be16(0), be32(1), std::vector<uint8_t>(64)}), kNT_Raw, false},
        {"a ready with its public key", cat({be16(2), be16(0), be32(7), std::vector<uint8_t>(32)}), kNT_Pkt, true},
        {"a ready without one", cat({be16(2), be16(0), be32(7)}), kNT_Pkt, false},
        {"an accepting ready reply with the key", cat({be16(3), be16(0), be32(0), std::vector<uint8_t>(32)}), kNT_Pkt,
         true},
        {"an accepting ready reply without it", cat({be16(3), be16(0), be32(0)}), kNT_Pkt, false},
        {"a refusing ready reply", cat({be16(3), be16(0), be32(uint32_t(-8105))}), kNT_Pkt, true},
        {"a ready reply of six bytes", cat({be16(3), be16(0), be16(0)}), kNT_Pkt, false},
        {"a refusing ready reply with a key", cat({be16(3), be16(0), be32(uint32_t(-8105)), std::vector<uint8_t>(32)}),
         kNT_Pkt, false},
    };
    // Each case parses into a fresh message, so nothing carries over from the one before. EXPECT
    // lets the loop go on after a mismatch, and the case's text names the row that failed.
    for (const Case& c : cases) {
        NT_AdminMessage m;
        EXPECT_EQ(NT_ParseAdmin(c.bytes.data(), uint32_t(c.bytes.size()), c.kind, &m), c.accepted) << c.what;
    }

    // A password fills its 32-byte field and no more; a ban entry's text needs its NUL.
    std::vector<uint8_t> password = cat({be16(10), be16(0), be32(7), std::vector<uint8_t>(32, 'p')});
    NT_AdminMessage m;
    // The length of 40 is 2 + 2 + 4 bytes of fields and the 32 bytes of password.
    ASSERT_TRUE(NT_ParseAdmin(password.data(), 40, kNT_Req, &m));
    // All 32 bytes arrive as 'p', yet 31 come out: the last byte of the field has to hold the NUL,
    // or reading it as a string would run on past the field.
    EXPECT_EQ(std::string(m.password), std::string(31, 'p'));
    // The bytes end right after the 'b', so a reader looking for the NUL meets the end of the
    // buffer first.
    const std::vector<uint8_t> entry = cat({{0x41}, wire(16, 16), {'a', 'b'}});
    uint32_t at = 0;
    NT_BanWireEntry e;
    bool end = false;
    EXPECT_FALSE(NT_ReadBanEntry(entry.data(), uint32_t(entry.size()), &at, &e, &end));
    // This text does have its NUL, which leaves its 300 characters as the reason for the refusal.
    const std::vector<uint8_t> longText = cat({{0x41}, wire(16, 16), std::vector<uint8_t>(300, 'a'), {0}});
    // The read position is passed by pointer, so it is set back to start the second entry at its
    // first byte, wherever the first read left it.
    at = 0;
    EXPECT_FALSE(NT_ReadBanEntry(longText.data(), uint32_t(longText.size()), &at, &e, &end)) << "over 255";
}

TEST(PeerAdminWire, WritersAndReaderAgree) {
    uint8_t out[kNT_PayloadLimit];
    NetworkAddress a;
    // Port and host go in network byte order, hence htons and htonl; the host is 127.0.0.3.
    NetAddr_MakeIP(&a, htons(4000), htonl(0x7F000003));
    NT_AdminMessage m;
    // The builder fills out and returns its length. As an argument it finishes before the parser
    // is entered, so the parser sees the complete message. Every later message overwrites the same
    // buffer, so each is checked before the next is built.
    ASSERT_TRUE(NT_ParseAdmin(out, NT_BuildChange(out, 99, 3, &a), kNT_Req, &m));
    EXPECT_EQ(m.time, 99u);
    EXPECT_EQ(m.member, 3);
    EXPECT_TRUE(NetAddr_Equal(&m.address, &a));
    ASSERT_TRUE(NT_ParseAdmin(out, NT_BuildJoinRefused(out, kNT_ErrBanned, "Banned for flying backwards"), kNT_Raw, &m));
    EXPECT_EQ(m.result, kNT_ErrBanned);
    EXPECT_STREQ(m.banText, "Banned for flying backwards");
    ASSERT_TRUE(NT_ParseAdmin(out, NT_BuildJoinRedirect(out, &a), kNT_Raw, &m));
    // A redirect reads back with the result 1 and its address in the first entry, where a refusal
    // carries an error code and a text.
    EXPECT_EQ(m.result, 1);
    EXPECT_TRUE(NetAddr_Equal(&m.addresses[0], &a));
    // Value-initialised, so slot 0's address stays empty while validMask 3 marks both slots as
    // members. That pairing is what the length check below relies on.
    NT_AdminMessage reply{};
    reply.slots = 2;
    reply.validMask = 3;
    reply.assignedIndex = 1;
    reply.check = 0x1234ABCD;
    // Only the first and last bytes of the key are set, so a copy that is shifted or one byte
    // short shows up in the comparison.
    reply.publicKey[0] = 0xAB;
    reply.publicKey[31] = 0xCD;
    reply.addresses[1] = a;
    for (uint32_t& v : reply.tolerance.value) v = 0xFFFFFFFFu;
    const uint32_t n = NT_BuildJoinReply(out, reply);
    EXPECT_EQ(n, 124u + 4u + 4u + 16u) << "an empty entry for slot 0's unknown address, then slot 1";
    ASSERT_TRUE(NT_ParseAdmin(out, n, kNT_Raw, &m));
    EXPECT_EQ(m.check, 0x1234ABCDu);
    EXPECT_EQ(std::memcmp(m.publicKey, reply.publicKey, kNT_PublicKeySize), 0);
    EXPECT_TRUE(NetAddr_Equal(&m.addresses[1], &a));
    EXPECT_EQ(m.tolerance.value[kNT_TolBlg], 0xFFFFFFFFu) << "read as sent; the setter clamps";
}

class PeerAdmin : public ::testing::Test {
protected:
    void SetUp() override {
        // Time comes from the fixture's manual clock, so a test moves it by hand and need not
        // sleep. If the ASSERT on Lib_Init fails, gtest skips the test body.
        Lib_SetClockSource(&clock_);
        ASSERT_EQ(Lib_Init(), 0);
    }
    // The clock is a member of the fixture and dies with it, so the library must let go of the
    // pointer first.
    void TearDown() override { Lib_SetClockSource(nullptr); }
    using Events = std::vector<std::pair<uint16_t, uint16_t>>;
    static void count(NT_Session, void* data, uint16_t event, uint16_t member) {
        // data is the pointer that watch stores in userData; it has to be an Events, since the
        // cast cannot check it.
        static_cast<Events*>(data)->push_back({event, member});
    }
    // Records the events of one session of the group.
    void watch(NT_SessionPrivate* s) {
        // The session keeps a raw pointer to events_. This works because each MemberGroup is local
        // to a test body and is destroyed before the fixture's members are.
        s->eventProc = count;
        s->userData = &events_;
    }
    LibManualClock clock_;
    Events events_;
};

TEST_F(PeerAdmin, OnlyTheAuthorityChangesMembersPasswordsAndBans) {
    MemberGroup g(3);
    NT_SessionPrivate* one = g.sessions[1];
    NT_SessionPrivate* two = g.sessions[2];
    // The baseline for the buffer count at the end, taken before any of the messages below are
    // sent.
    const uint32_t pool = Queue_Count(&one->pool);
    uint8_t out[kNT_PayloadLimit];
    // Member 2 (no authority) says member 0 was removed, changes the password and bans everyone.
    NT_SendRaw(two, &g.addresses[1], out, NT_BuildIndex(out, kNT_Removed, 0), kNT_ClassAdmin, false);
    NT_SendRequest(two, 1, out, NT_BuildPassword(out, 50, "mine"), kNT_ClassAdmin);
    std::vector<uint8_t> bans = cat({be16(12), be16(0), {0x60}, wire(16, 16), {'x', 0}, {0x80}});
    NT_SendRequest(two, 1, bans.data(), uint32_t(bans.size()), kNT_ClassAdmin);
    // A change for member 0 with no address. It goes out last of the three requests, and it is the
    // one still waiting in the queue when the counts are checked.
    NT_SendRequest(two, 1, out, NT_BuildChange(out, 5, 0, nullptr), kNT_ClassAdmin);
    g.settle();
    // Bits 0, 1 and 2 are all still set, so member 0 survived both the Removed message and the
    // change.
    EXPECT_EQ(one->validMask, 0x7u);
    EXPECT_STREQ(one->password, "");
    EXPECT_TRUE(NetAddr_IsEmpty(&one->banList[0].address));
    EXPECT_EQ(Queue_Count(&two->members[1].outgoingRequests), 1u) << "password and bans acknowledged, the change not";
    // The same from the authority is taken.
    NT_SendRequest(g.sessions[0], 1, out, NT_BuildPassword(out, 50, "theirs"), kNT_ClassAdmin);
    g.settle();
    EXPECT_STREQ(one->password, "theirs");
    // Clears the unanswered change out of member 2's queue before the buffers are counted.
    NT_DrainQueue(two, &two->members[1].outgoingRequests);
    uint32_t awaitingAcks = 0;  // answers not yet acknowledged, as the protocol keeps them
    for (uint16_t i = 0; i < 3; ++i) awaitingAcks += Queue_Count(&one->members[i].outgoingResponses);
    EXPECT_LE(awaitingAcks, 3u);
    // Each buffer of member 1 has to be in the pool or held as a response awaiting its
    // acknowledgement. A refused message whose buffer was not given back would leave the sum one
    // short.
    EXPECT_EQ(Queue_Count(&one->pool) + awaitingAcks, pool) << "nothing else kept";
}

TEST_F(PeerAdmin, ALockWithAnOlderStampIsAcknowledgedAndChangesNothing) {
    MemberGroup g(2);
    NT_SessionPrivate* host = g.sessions[0];
    NT_SessionPrivate* other = g.sessions[1];
    watch(other);
    // Set by hand so that the first lock, stamped 4000, is older than what the member already
    // holds, and the second, stamped 6000, is newer.
    other->lockStamp = 5000;
    uint8_t out[12];
    ASSERT_EQ(NT_SendRequest(host, 1, out, NT_BuildLock(out, 4000, true), kNT_ClassAdmin), 0);
    g.settle();
    EXPECT_EQ(other->locked, 0);
    EXPECT_EQ(other->lockStamp, 5000u);
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(Queue_IsEmpty(&host->members[1].outgoingRequests)) << "answered";
    ASSERT_EQ(NT_SendRequest(host, 1, out, NT_BuildLock(out, 6000, true), kNT_ClassAdmin), 0);
    g.settle();
    EXPECT_EQ(other->locked, 1);
    // Two locks were sent but one event was raised, so the older one was not reported either. The
    // 0 is the host's member index.
    EXPECT_EQ(events_, (Events{{kNT_EventLock, 0}}));
}

TEST_F(PeerAdmin, ABanListOverSeveralRequestsRaisesOneEvent) {
    MemberGroup g(2);
    NT_SessionPrivate* host = g.sessions[0];
    NT_SessionPrivate* other = g.sessions[1];
    watch(other);
    for (uint32_t i = 0; i < kNT_BanListSize; ++i) {
        NT_BanEntry& b = host->banList[i];
        b.member = -1;
        NetAddr_MakeIP(&b.address, 0, htonl(0x0A000001 + i));
        // The padding makes the list too long for one request. Entry 31's text is 9 + 200 = 209
        // characters, still under the 255 at which a reader gives up.
        const std::string text = "banned " + std::to_string(i) + std::string(200, '.');
        std::strcpy(b.text, text.c_str());
    }
    // Building the group has already sent datagrams, so only the difference is counted.
    const uint32_t before = g.link.sent;
    NT_SendBanList(host, 1);
    EXPECT_GE(g.link.sent - before, 5u) << "several requests";
    g.settle();
    uint32_t stored = 0;
    for (const NT_BanEntry& b : other->banList) stored += !NetAddr_IsEmpty(&b.address);
    EXPECT_EQ(stored, kNT_BanListSize);
    // The first nine characters leave out the dots. Looking at entry 31 shows that the later
    // requests arrived too, with their entries in the right places.
    EXPECT_EQ(std::string(other->banList[31].text).substr(0, 9), "banned 31");
    EXPECT_EQ(events_, (Events{{kNT_EventBanList, 0}}));
}

// The address a router gives a member when it moves its port: same host, port 40000.
NetworkAddress samePlaceNewPort(const NetworkAddress& old) {
    NetworkAddress moved;
    uint32_t hostBits = 0;
    // The host bits pass from one call to the next unconverted; only the port, written as a
    // literal, needs htons.
    NetAddr_GetIP(&old, nullptr, &hostBits);
    NetAddr_MakeIP(&moved, htons(40000), hostBits);
    return moved;
}

TEST_F(PeerAdmin, AddressProbes) {
    // The first run leaves the history entry alone, and the member ends up at the new port. In the
    // second run the entry belongs to member 2 by the time the answers come, so the probe has to
    // end with the old address kept.
    for (const bool otherMemberTakesTheEntry : {false, true}) {
        MemberGroup g(3);
        NT_SessionPrivate* host = g.sessions[0];
        NT_SessionPrivate* moving = g.sessions[1];
        // events_ belongs to the fixture and outlives each round's group, so the events of the
        // first run would otherwise still be there in the second.
        events_.clear();
        watch(host);
        const NetworkAddress old = g.addresses[1];
        const NetworkAddress moved = samePlaceNewPort(old);
        g.link.move(moving, moved);
        const uint8_t bytes[1] = {1};
        // The second argument is a mask of members, not an index: 1 is bit 0, the host.
        ASSERT_EQ(NT_SendPacket(moving, 1, bytes, 1, kNT_ClassUser), 0);
        // pump and not settle, because the test needs to step in while the probe is still open,
        // before its answers have been handled.
        g.link.pump();  // the packet arrives from the new port: the host probes both addresses
        NT_Member* m = &host->members[1];
        // A probe time other than zero marks a probe under way. The line below uses the member's
        // historyIndex, so the test stops here if no probe was started.
        ASSERT_NE(m->probeTime, 0u);
        // Hands the history entry that the probe refers to over to another member, as if it had
        // been reused in the meantime.
        if (otherMemberTakesTheEntry) host->history[m->historyIndex].member = 2;
        g.settle();
        NT_RepeatAddressProbe(host, 1, NT_SessionTime(host) + 250);  // the next heartbeat looks again
        g.settle();
        // Other events may have been recorded along the way; only address changes matter to the
        // comparison below.
        std::erase_if(events_, [](const auto& e) { return e.first != kNT_EventAddress; });
        EXPECT_EQ(m->probeTime, 0u) << "the probe ended";
        EXPECT_TRUE(NetAddr_Equal(&m->address, otherMemberTakesTheEntry ? &old : &moved));
        if (!otherMemberTakesTheEntry) {
            EXPECT_EQ(events_, (Events{{kNT_EventAddress, 1}}));
            EXPECT_TRUE(NetAddr_Equal(&moving->members[1].recentAddresses[0], &moved)) << "told its new address";
            EXPECT_NE(m->addressChangeTime, 0u);
        }
    }
}

// A router that moved the member to a new port but still forwards the old one: both probes reach
// the member and both its answers come from the new port. The first of them proves the new port,
// and the member's packets reach the host again from the round after.
TEST_F(PeerAdmin, ARouterThatForwardsBothPortsGetsTheMemberMovedWithinTwoProbeRounds) {
    MemberGroup g(2);
    NT_SessionPrivate* host = g.sessions[0];
    NT_SessionPrivate* moving = g.sessions[1];
    const NetworkAddress old = g.addresses[1];
    const NetworkAddress moved = samePlaceNewPort(old);
    g.link.move(moving, moved);
    // Both ports now lead to the member, while what it sends still carries the new one.
    g.link.alsoReach(moving, old);
    // 0 means not taken yet, which is why the rounds count from 1.
    int takenAt = 0;
    std::vector<int> arrived;
    for (int round = 1; round <= 6; ++round) {
        // The payload is the round's own number, so the list of arrivals shows which rounds got
        // through and in what order.
        const uint8_t bytes[1] = {uint8_t(round)};
        ASSERT_EQ(NT_SendPacket(moving, 1, bytes, 1, kNT_ClassUser), 0);
        g.settle();
        while (NetDatagramBuffer* b = peer_test::takeQueued(&host->incomingPackets)) {
            arrived.push_back(NetBuffer_Data(b)[kNT_HeaderSize]);
            // A buffer taken off the queue belongs to the test until it is given back to the host.
            NT_FreeBuffer(host, b);
        }
        // The test for 0 keeps the first round in which the address matched; later rounds match as
        // well and must not overwrite it.
        if (takenAt == 0 && NetAddr_Equal(&host->members[1].address, &moved)) takenAt = round;
        // The manual clock jumps 1.1 seconds, the timer pass does the work that has come due, and
        // the settle delivers what that work sent.
        clock_.advanceMilliseconds(1100);  // the next round
        g.timerPass();
        g.settle();
    }
    EXPECT_GE(takenAt, 1);
    EXPECT_LE(takenAt, 2) << "the new port taken within two probe rounds";
    // The 1 is missing because that packet came from the new port before the host had accepted it.
    // From round 2 on each packet arrives exactly once and in order.
    EXPECT_EQ(arrived, (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ(host->members[1].probeTime, 0u);
    // Packets from the port not yet accepted must not count as errors against the member.
    EXPECT_EQ(host->stats.counter[kNT_CountErrors].total, 0u);
}

}  // namespace

namespace {

// Adds nothing to the fixture; it gives the relay test a suite name of its own.
class PeerRelay : public PeerAdmin {};

TEST_F(PeerRelay, MembersThatAreNotTheAuthorityTalkThroughIt) {
    MemberGroup g(3);
    NT_SessionPrivate* authority = g.sessions[0];
    NT_SessionPrivate* one = g.sessions[1];
    NT_SessionPrivate* two = g.sessions[2];
    // Switched on before the first send, so the log holds these datagrams from the start.
    g.link.keepLog = true;
    const uint8_t ask[4] = {1, 2, 3, 4};
    ASSERT_EQ(NT_SendRequest(one, 2, ask, 4, kNT_ClassUser), 0);
    // Mask 0x5 is bits 0 and 2: one packet for the authority itself and for member 2, which the
    // authority has to pass on.
    ASSERT_EQ(NT_SendPacket(one, 0x5, ask, 4, kNT_ClassUser), 0);
    // Checked before settle, while the log holds only what member 1 sent. Afterwards it would also
    // contain what the authority forwards, which goes to other addresses.
    for (const auto& sent : g.link.log)
        EXPECT_TRUE(NetAddr_Equal(&sent.to, &g.addresses[0])) << "everything goes to the authority";
    g.settle();
    NetDatagramBuffer* request = peer_test::takeQueued(&two->incomingRequests);
    ASSERT_NE(request, nullptr);
    // Names the originator, member 1, even though the datagram came from the authority's address.
    // The answer below relies on this to go back to the right member.
    EXPECT_EQ(NT_GetBufferInfo(request)->member, 1);
    EXPECT_NE(NT_GetBufferInfo(request)->state & kNT_BufferRelayed, 0u);
    EXPECT_EQ(Queue_Count(&two->incomingPackets), 1u);
    EXPECT_EQ(Queue_Count(&authority->incomingPackets), 1u);
    ASSERT_EQ(NT_SendResponse(two, 1, request, ask, 2, kNT_ClassUser), 0);
    g.settle();
    NetDatagramBuffer* answer = peer_test::takeQueued(&one->incomingResponses);
    ASSERT_NE(answer, nullptr);
    // The 16 bytes of header and the 2 bytes of payload passed to NT_SendResponse.
    EXPECT_EQ(answer->length, 16u + 2u);
    NT_FreeBuffer(one, answer);
    EXPECT_TRUE(Queue_IsEmpty(&one->members[2].outgoingRequests)) << "answered";
    EXPECT_TRUE(Queue_IsEmpty(&two->members[1].outgoingResponses)) << "acknowledged through the relay number";
    EXPECT_EQ(two->members[1].ackedResponseId, 1u);
    EXPECT_EQ(authority->members[1].relayNumber[2], 1) << "recorded for the destination and the originator";
}

}  // namespace

namespace {

TEST_F(PeerAdmin, TheRendezvousOfARejoinTakesOnlyItsPing) {
    MemberGroup g(1);
    NT_SessionPrivate* s = g.sessions[0];
    NetworkAddress target;
    NetAddr_MakeIP(&target, htons(7000), htonl(0x0A000105));  // 10.0.1.5
    NetAddr_MakeBroadcast(&s->rendezvousNetwork, &target);
    struct Case {
        const char* what;
        std::string text;
        uint32_t host;
        bool taken;
    };
    // The ping that is taken must come last: it fills rendezvousAddress, and the cases before it
    // expect that address to be empty.
    const Case cases[] = {
        {"another text", "VESKER RESULT PONG", 0x0A000107, false},
        {"the ping with more after it", "VESKER RESULT PING!", 0x0A000107, false},
        {"from another network", "VESKER RESULT PING", 0x0B000107, false},
        {"the ping", "VESKER RESULT PING", 0x0A000107, true},
    };
    for (const Case& c : cases) {
        NetDatagramBuffer* b = NT_TakeRawBuffer(s);
        std::memcpy(NetBuffer_Data(b), c.text.data(), c.text.size());
        // The length covers the text without a NUL, so "PING!" differs from the real ping by its
        // one extra byte.
        b->length = uint32_t(c.text.size());
        NetAddr_MakeIP(&b->address, htons(9000), htonl(c.host));
        // Counted anew for each case, because datagrams that were not taken stay in the queue.
        const uint32_t raw = Queue_Count(&s->incomingRaw);
        NT_Receive(s, b, NT_SessionTime(s), false);
        // A datagram that is not the ping is not lost: it lands among the raw ones, which grow by
        // one. The ping is used up and never appears there.
        EXPECT_EQ(Queue_Count(&s->incomingRaw), c.taken ? raw : raw + 1) << c.what;
        EXPECT_EQ(NetAddr_IsEmpty(&s->rendezvousAddress), !c.taken) << c.what;
    }
}

}  // namespace

namespace {

// The host's side of a join: only a Ready that echoes the check value of its own address and
// public key, sealed with the link key of that key, takes a slot, and only the slot its join
// reply offered; the accepting reply hands over the session key under the same exchange.
TEST_F(PeerAdmin, OnlyAReadyWithTheCheckValueAndTheLinkKeyTakesASlot) {
    MemberGroup g(2);
    NT_SessionPrivate* host = g.sessions[0];
    NT_SessionPrivate* joiner = g.sessions[1];
    // The group starts with both sessions as members. This cuts the host's view back to itself,
    // with two slots and only bit 0 valid, so that slot 1 is free to be joined.
    NT_SetUpMembers(host, 1, 2, 0, 0, kNT_Active, nullptr);
    host->memberCount = 1;
    NT_MakeKeys(joiner, false);  // a joiner holds no session key yet
    ASSERT_TRUE(NT_JoinerLinkKeys(joiner, host->publicKey));
    NT_SessionPrivate* stranger = nullptr;
    NT_SessionPrivate* list = nullptr;
    ASSERT_EQ(NT_SessionCreate(&list, &stranger, nullptr, nullptr, nullptr), 0);
    NT_MakeKeys(stranger, false);
    // The stranger has a proper key pair and link key with the host. Its seals are therefore well
    // formed, and can fail only because they belong to someone else.
    ASSERT_TRUE(NT_JoinerLinkKeys(stranger, host->publicKey));
    g.link.keepLog = true;
    const NetworkAddress at = g.addresses[1];
    // Every Ready built below takes the next id, so even the repeated one goes out under a number
    // of its own.
    uint32_t id = 2;
    // Builds a Ready in one of the host's own buffers and feeds it straight to NT_Receive,
    // bypassing the link. The check value, slot, public key and seal key can thus each be wrong on
    // their own, while the sender's address is always the joiner's.
    const auto ready = [&](uint32_t check, uint16_t slot, const uint8_t* publicKey, const uint8_t* sealKey) {
        NetDatagramBuffer* b = NT_TakeSendBuffer(host, false);
        uint8_t payload[kNT_ReadyLength];
        NT_BuildReady(payload, check, publicKey);
        NT_WriteHeader(b, nullptr, NT_Seal{sealKey, kNT_AnyDestination}, 1,
                       NT_MakeFlags(kNT_Pkt, kNT_ClassAdmin, slot, true), id++, 0, 0, payload, sizeof payload);
        b->address = at;
        NT_Receive(host, b, NT_SessionTime(host), false);
    };
    // The results of the ReadyReplies sent since the last look; an accepting one must carry the
    // host's session key for the joiner alone.
    const auto replies = [&] {
        std::vector<int32_t> results;
        for (const auto& sent : g.link.log) {
            // Works on a copy, because the scrambling is undone in place and the log entry is
            // const.
            std::vector<uint8_t> bytes = sent.bytes;
            NT_Scramble(bytes.data(), uint16_t(bytes.size()), false);
            // After the 16-byte header come the type at 16, the result at 20 and, in an accepting
            // reply, the wrapped key at 24. The size is tested first, so a shorter datagram is
            // skipped before anything is read from it.
            if (bytes.size() < 24 + kNT_SealSize || NT_Get16(bytes.data() + 16) != kNT_ReadyReply) continue;
            results.push_back(int32_t(NT_Get32(bytes.data() + 20)));
            // A refusal carries no key, so the checks below apply only to a result of 0.
            if (results.back() != 0) continue;
            EXPECT_EQ(bytes.size(), size_t(kNT_HeaderSize) + kNT_ReadyReplyKeyedLength + kNT_SealSize);
            uint8_t key[kNT_KeySize];
            // The function that wraps the key also unwraps it when given the same wrap key, so the
            // joiner's key has to bring back the host's session key.
            NT_WrapSessionKey(bytes.data() + 24, joiner->wrapKey, key);
            EXPECT_EQ(std::memcmp(key, host->sessionKey, kNT_KeySize), 0) << "the session key, unwrapped";
            NT_WrapSessionKey(bytes.data() + 24, stranger->wrapKey, key);
            EXPECT_NE(std::memcmp(key, host->sessionKey, kNT_KeySize), 0) << "nobody else unwraps it";
        }
        // Emptied at every look, so each call reports just the replies to the Readys since the
        // last one.
        g.link.log.clear();
        return results;
    };
    const uint32_t check = NT_JoinCheck(host, &at, 4321, joiner->publicKey);
    EXPECT_TRUE(NT_JoinCheckValid(host, &at, check, joiner->publicKey));
    EXPECT_FALSE(NT_JoinCheckValid(host, &g.addresses[0], check, joiner->publicKey)) << "keyed to the address";
    EXPECT_FALSE(NT_JoinCheckValid(host, &at, check, stranger->publicKey)) << "and to the public key";

    const uint32_t rejected = host->rejectedDatagrams;
    // Four Readys with one fault each: a check value with its lowest bit flipped, a seal made with
    // the stranger's key, the stranger's own key and seal under the joiner's check value, and no
    // seal key at all. Each must raise the count of rejected datagrams by one.
    ready(check ^ 1, 1, joiner->publicKey, joiner->linkKey);
    ready(check, 1, joiner->publicKey, stranger->linkKey);
    ready(check, 1, stranger->publicKey, stranger->linkKey);
    ready(check, 1, joiner->publicKey, nullptr);
    EXPECT_EQ(host->validMask, 0x1u);
    EXPECT_TRUE(replies().empty()) << "a wrong check value or seal gets no answer";
    EXPECT_EQ(host->rejectedDatagrams, rejected + 4);
    EXPECT_EQ(host->stats.counter[kNT_CountErrors].total, 0u);
    // Key, seal and check value are all right here; slot 0 is the only thing wrong.
    ready(check, 0, joiner->publicKey, joiner->linkKey);
    EXPECT_EQ(host->validMask, 0x1u);
    EXPECT_TRUE(replies().empty()) << "claiming the host's own index: a datagram of its own come back";
    ready(check, 1, joiner->publicKey, joiner->linkKey);
    EXPECT_EQ(host->validMask, 0x3u);
    EXPECT_EQ(host->activeMask, 0x3u) << "two members: inserted at once";
    EXPECT_EQ(replies(), std::vector<int32_t>{0});
    // The joiner may have missed the first reply, so the same claim to a slot it already holds
    // must bring the session key again.
    ready(check, 1, joiner->publicKey, joiner->linkKey);
    EXPECT_EQ(replies(), std::vector<int32_t>{0}) << "a repeated Ready is answered again";
    // The stranger was created outside the group, so the test has to free it itself.
    NT_SessionUnlinkAndFree(&list, stranger);
}

}  // namespace

namespace {

struct LeftReading {
    uint32_t percentages[kNT_ReasonCount] = {};
    // -1 means the callback never ran, which a real answer of 0 or 1 cannot be mistaken for.
    int32_t filled = -1;
};

void readOnLeave(NT_Session s, void* data, uint16_t event, uint16_t member) {
    if (event != kNT_EventMemberLeft) return;
    auto* r = static_cast<LeftReading*>(data);
    // Asks from inside the event, since the figures are gone once the member's removal is
    // complete; the same call after the timer pass returns 0.
    r->filled = NT_SessionGetMemberTolerance(s, member, r->percentages);
}

TEST_F(PeerAdmin, TheMemberLeftEventStillSeesWhyTheMemberWent) {
    MemberGroup g(2);
    NT_SessionPrivate* s = g.sessions[0];
    LeftReading reading;
    s->eventProc = readOnLeave;
    s->userData = &reading;
    // Passing the limit only reports true here; the member leaves in the timer pass that follows,
    // and that is where the event is raised.
    EXPECT_TRUE(NT_ToleranceCheck(s, 1, kNT_ReasonErr, 100));
    NT_TimerPass(s, NT_SessionTime(s));
    EXPECT_EQ(s->validMask, 0x1u);
    EXPECT_EQ(reading.filled, 1);
    EXPECT_EQ(reading.percentages[kNT_ReasonErr], 100u);
    // Left uninitialised on purpose of the check below: only the returned count is looked at,
    // never the array.
    uint32_t after[kNT_ReasonCount];
    EXPECT_EQ(NT_SessionGetMemberTolerance(s, 1, after), 0) << "afterwards it is gone";
    EXPECT_EQ(s->members[1].tolerance[kNT_ReasonErr], 0);
}

}  // namespace
