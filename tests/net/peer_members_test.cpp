// The session record: member states and masks, finding members by address (also on this
// machine and after a router changed a port), the removal clock, purging and the buffer pool.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_runtime.h"
#include "net/peer_session_private.h"

namespace {

// Takes host and port in host byte order and converts them, so the tests can write plain numbers.
NetworkAddress ip(uint32_t host, uint16_t port) {
    NetworkAddress a;
    NetAddr_MakeIP(&a, htons(port), htonl(host));
    return a;
}

constexpr uint32_t kLoop = 0x7F000001;   // 127.0.0.1
constexpr uint32_t kOther = 0x7F000009;  // another local interface address
constexpr uint32_t kFar = 0x7F00FF01;    // not one of this machine's addresses

struct Masks {
    uint32_t valid, active, recent, joining;
    uint16_t count;
    // Compares all five fields, so a transition that changes one mask too many fails along with
    // one that changes too few.
    bool operator==(const Masks&) const = default;
};

// Starts each test with a session of four slots in which slot 0 is the own, active member and the
// authority, and the other three are free.
class PeerMembers : public ::testing::Test {
protected:
    void SetUp() override {
        Lib_SetClockSource(&clock_);
        ASSERT_EQ(Lib_Init(), 0);
        ASSERT_EQ(NT_SessionCreate(&list_, &s_, nullptr, nullptr, nullptr), 0);
        for (uint32_t i = 0; i < kNT_TolCount; ++i) s_->tolerance.value[i] = NT_DefaultTolerance(i);
        // Puts the session time at 1000 when a test begins, whatever the manual clock reads.
        s_->clockBase = uint32_t(Lib_GetMilliseconds()) - 1000;
        // These two hosts count as this machine in member lookups. kFar is left out on purpose of
        // the address tests, which need a remote host.
        s_->localHosts[0] = htonl(kOther);
        s_->localHosts[1] = htonl(kLoop);
        ASSERT_EQ(NT_AllocateMembers(s_, 4), 0);
        NT_SetUpMembers(s_, 1, 4, 0, 0, kNT_Active, nullptr);
        // NT_SetUpMembers was given no address list, so the own address is filled in here; the
        // lookup test finds member 0 by it.
        s_->members[0].address = ip(kLoop, 13698);
    }
    void TearDown() override {
        NT_SessionUnlinkAndFree(&list_, s_);
        // The session was the sole entry, so an empty list shows that it was unlinked as well as
        // freed.
        EXPECT_EQ(list_, nullptr);
        Lib_SetClockSource(nullptr);
    }
    Masks masks() const { return {s_->validMask, s_->activeMask, s_->recentMask, s_->joiningMask, s_->memberCount}; }
    // 99 is no slot of this session, so a claim that reports success without setting the index is
    // noticed by the caller's comparison.
    uint16_t claim(const NetworkAddress& a) {
        uint16_t index = 99;
        EXPECT_EQ(NT_ClaimSlot(s_, &a, &index), 0);
        return index;
    }
    // Takes a buffer out of the pool, growing it by four when it is empty. The buffer then belongs
    // to the test, which has to queue it or hand it to NT_FreeBuffer.
    NetDatagramBuffer* take() {
        if (Queue_IsEmpty(&s_->pool)) {
            EXPECT_EQ(NT_GrowPool(s_, 4), 0);
        }
        return NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(Queue_Dequeue(&s_->pool)));
    }

    LibManualClock clock_;
    NT_SessionPrivate* list_ = nullptr;
    NT_SessionPrivate* s_ = nullptr;
};

TEST_F(PeerMembers, ClaimingSlots) {
    const NetworkAddress a = ip(kFar, 5000), b = ip(kFar, 5001), c = ip(kFar, 5002);
    EXPECT_EQ(claim(a), 1);
    // A claimed slot is valid, joining and already counted, but not active: bit 1 is in 0x3 and
    // 0x2 and missing from the active 0x1.
    EXPECT_EQ(masks(), (Masks{0x3, 0x1, 0, 0x2, 2}));
    EXPECT_EQ(s_->members[1].state, kNT_Joining);
    EXPECT_TRUE(NetAddr_Equal(&s_->members[1].address, &a));
    // The session time of 1000 plus 100 until the first heartbeat.
    EXPECT_EQ(s_->members[1].nextHeartbeat, 1000u + 100u);
    EXPECT_EQ(claim(a), 1) << "a second request from a member gets its own slot again";
    EXPECT_EQ(claim(b), 2);
    EXPECT_EQ(claim(c), 3);
    const Masks full = masks();
    const NetworkAddress d = ip(kFar, 5003);
    uint16_t index = 99;
    EXPECT_EQ(NT_ClaimSlot(s_, &d, &index), kNT_ErrFull);
    // With slots 1 to 3 taken and slot 0 the own one, a refused claim must leave no trace in the
    // masks or the count.
    EXPECT_EQ(masks(), full);
}

TEST_F(PeerMembers, StateTransitions) {
    const NetworkAddress a = ip(kFar, 5000);
    EXPECT_EQ(NT_MemberReady(s_, 1), kLibErrState) << "not valid";
    claim(a);
    EXPECT_EQ(NT_MemberReady(s_, 0), kLibErrState) << "active";
    // Any value but zero will do: it shows that the clock is cleared once the last joiner is
    // ready.
    s_->removalClock = 77;
    EXPECT_EQ(NT_MemberReady(s_, 1), 0);
    EXPECT_EQ(s_->members[1].state, kNT_Ready);
    EXPECT_EQ(s_->joiningMask, 0u);
    EXPECT_EQ(s_->removalClock, 0u);
    EXPECT_EQ(NT_MemberReady(s_, 1), kLibErrState) << "already ready";

    EXPECT_EQ(NT_InsertMember(s_, 1, &a), 0);
    // The count stays at 2, because the claim had already counted this member; insertion only adds
    // the active bit.
    EXPECT_EQ(masks(), (Masks{0x3, 0x3, 0, 0, 2}));
    EXPECT_EQ(s_->members[1].state, kNT_Active);
    EXPECT_EQ(s_->authority, 0);

    bool wasActive = false;
    EXPECT_EQ(NT_RemoveMember(s_, 1, &wasActive, nullptr), 0);
    EXPECT_TRUE(wasActive);
    // Removal moves bit 1 from the valid and active masks to the recent mask and takes the member
    // off the count.
    EXPECT_EQ(masks(), (Masks{0x1, 0x1, 0x2, 0, 1}));
    EXPECT_EQ(s_->members[1].state, kNT_Inactive);
    // A second removal is refused and must not lower the count again.
    EXPECT_EQ(NT_RemoveMember(s_, 1, &wasActive, nullptr), kLibErrState);
    EXPECT_EQ(masks(), (Masks{0x1, 0x1, 0x2, 0, 1}));

    // A member inserted straight from a change message: counted and both pings wanted.
    const NetworkAddress b = ip(kFar, 6000);
    s_->authority = 2;  // as seen by a member that is not the authority
    EXPECT_EQ(NT_InsertMember(s_, 3, &b), 0);
    // Slot 3 was never claimed, so here the insertion itself raises the count from 1 to 2.
    EXPECT_EQ(s_->memberCount, 2);
    // Bit 3 has to be set in both masks for the AND to give 0x8.
    EXPECT_EQ(s_->unreliablePingMask & s_->reliablePingMask, 0x8u);
    EXPECT_TRUE(NetAddr_Equal(&s_->members[3].address, &b));
    // It was set to 2 above, so the 0 must come from the insertion.
    EXPECT_EQ(s_->authority, 0);
}

TEST_F(PeerMembers, OwnStates) {
    struct Case {
        uint16_t from;
        LibStatus ready, leaving;
    };
    // Only a ready member may become active, while joining, ready and active ones may leave.
    // Inactive and leaving refuse both calls, and a refused call keeps the state as it was.
    for (const Case& c : {Case{kNT_Inactive, kLibErrState, kLibErrState}, Case{kNT_Joining, kLibErrState, 0},
                          Case{kNT_Ready, 0, 0}, Case{kNT_Active, kLibErrState, 0},
                          Case{kNT_Leaving, kLibErrState, kLibErrState}}) {
        *s_->ownState = c.from;
        EXPECT_EQ(NT_OwnReady(s_), c.ready) << c.from;
        EXPECT_EQ(*s_->ownState, c.ready == 0 ? uint16_t(kNT_Active) : c.from);
        *s_->ownState = c.from;
        EXPECT_EQ(NT_OwnLeaving(s_), c.leaving) << c.from;
        EXPECT_EQ(*s_->ownState, c.leaving == 0 ? uint16_t(kNT_Leaving) : c.from);
    }
}

TEST_F(PeerMembers, MembersOnThisMachineAreToldApartByPort) {
    claim(ip(kLoop, 5000));
    claim(ip(kLoop, 5001));
    struct Case {
        NetworkAddress from;
        int32_t member;
    };
    // For a host of this machine the port decides: kOther:5001 finds member 2, although that
    // member is stored under kLoop. Host 0 counts as local too. kFar:5000 finds nobody in spite of
    // its matching port, because kFar is not a local host.
    for (const Case& c : {Case{ip(kLoop, 5000), 1}, Case{ip(kLoop, 5001), 2}, Case{ip(kOther, 5001), 2},
                          Case{ip(0, 5000), 1}, Case{ip(kOther, 13698), 0}, Case{ip(kOther, 5002), -1},
                          Case{ip(kFar, 5000), -1}}) {
        char text[256];
        EXPECT_EQ(NT_FindMember(s_, &c.from, s_->validMask), c.member) << NetAddr_ToText(&c.from, text);
    }
    // The claims left members 1 and 2 joining, so the active mask holds just bit 0.
    EXPECT_EQ(NT_FindMember(s_, &s_->members[1].address, s_->activeMask), -1) << "joiners are not active";
}

// A datagram from a known host's new port is no proof of who sent it: the port is probed, and
// only the member's answer moves it there.
TEST_F(PeerMembers, NewPortOfAKnownHostIsProbedBeforeItCounts) {
    const NetworkAddress old = ip(kFar, 5000);
    const uint16_t m = claim(old);
    const NetworkAddress moved = ip(kFar, 40000);
    EXPECT_EQ(NT_FindMember(s_, &moved, s_->validMask), -1);
    // The flags name the member the datagram claims to come from. The calls below vary one thing
    // at a time, the last argument, the index or the host, and each variation is refused.
    const uint16_t flags = NT_MakeFlags(kNT_Pkt, kNT_ClassUser, m, true);
    EXPECT_EQ(NT_NoteAddressChange(s_, &moved, NT_MakeFlags(kNT_Pkt, kNT_ClassUser, m, false)), -1);
    EXPECT_EQ(NT_NoteAddressChange(s_, &moved, NT_MakeFlags(kNT_Pkt, kNT_ClassUser, 0, true)), -1) << "own index";
    EXPECT_EQ(NT_NoteAddressChange(s_, &moved, NT_MakeFlags(kNT_Pkt, kNT_ClassUser, 3, true)), -1) << "not valid";
    const NetworkAddress elsewhere = ip(kFar + 1, 40000);
    EXPECT_EQ(NT_NoteAddressChange(s_, &elsewhere, flags), -1) << "another host";
    // The return value tells whose address this may be; probe tells whether a new probe begins
    // with this call. A repeat from the same port therefore still returns m, but with probe false.
    bool probe = false;
    EXPECT_EQ(NT_NoteAddressChange(s_, &moved, flags, &probe), m);
    EXPECT_TRUE(probe);
    // A nonzero probeTime marks a running probe. Neither the lookup nor the recent list may know
    // the new port yet.
    EXPECT_NE(s_->members[m].probeTime, 0u);
    EXPECT_EQ(NT_FindMember(s_, &moved, s_->validMask), -1) << "not found before the member answered";
    EXPECT_TRUE(NetAddr_IsEmpty(&s_->members[m].recentAddresses[0]));
    EXPECT_EQ(NT_NoteAddressChange(s_, &moved, flags, &probe), m) << "the probed port may answer";
    EXPECT_FALSE(probe) << "while its probe runs";
    EXPECT_EQ(NT_NoteAddressChange(s_, &elsewhere, flags), -1);
    const NetworkAddress other = ip(kFar, 40001);
    EXPECT_EQ(NT_NoteAddressChange(s_, &other, flags, &probe), -1) << "one probe at a time";
    // A probe nobody answers ends after its lifetime; then another address may be probed.
    NT_RepeatAddressProbe(s_, m, s_->members[m].probeStart + kNT_ProbeLifetime - 1);
    // One millisecond before the lifetime is over the probe still runs; at exactly the lifetime it
    // ends.
    EXPECT_NE(s_->members[m].probeTime, 0u);
    NT_RepeatAddressProbe(s_, m, s_->members[m].probeStart + kNT_ProbeLifetime);
    EXPECT_EQ(s_->members[m].probeTime, 0u);
    // The two calls above were handed their times, so the clock itself has not moved. It has to
    // catch up before another probe may begin.
    clock_.advanceMilliseconds(kNT_ProbeLifetime);
    EXPECT_EQ(NT_NoteAddressChange(s_, &other, flags, &probe), m);
    EXPECT_TRUE(probe);
    // Ends the probe by hand. The spacing still counts from its start, so the clock has to move on
    // before the next one.
    s_->members[m].probeTime = 0;
    clock_.advanceMilliseconds(kNT_ProbeSpacing);
    ASSERT_EQ(NT_NoteAddressChange(s_, &moved, flags, &probe), m);

    // Stands in for the member's answer: the probed port becomes the address and enters the recent
    // list.
    NT_ProveAddress(s_, m, NT_SessionTime(s_));
    EXPECT_TRUE(NetAddr_Equal(&s_->members[m].address, &moved));
    EXPECT_NE(s_->members[m].addressChangeTime, 0u);
    EXPECT_EQ(NT_FindMember(s_, &old, s_->validMask), m) << "the old address stays the member's";
    EXPECT_TRUE(NetAddr_Equal(&s_->members[m].recentAddresses[0], &moved));

    // A new probe waits a second after the last one began; the recent list keeps four, newest first, each once.
    s_->members[m].probeTime = 0;
    EXPECT_EQ(NT_NoteAddressChange(s_, &other, flags, &probe), -1) << "too soon";
    // The last entry repeats the second. Starting from 40000, the list grows to 40003, 40002,
    // 40001, 40000, and proving 40002 again neither adds an entry nor moves the old one to the
    // front.
    const NetworkAddress more[] = {ip(kFar, 40001), ip(kFar, 40002), ip(kFar, 40003), ip(kFar, 40002)};
    for (const NetworkAddress& a : more) {
        clock_.advanceMilliseconds(kNT_ProbeSpacing);
        s_->members[m].probeTime = 0;
        ASSERT_EQ(NT_NoteAddressChange(s_, &a, flags, &probe), m);
        EXPECT_TRUE(probe);
        NT_ProveAddress(s_, m, NT_SessionTime(s_));
    }
    const NetworkAddress* r = s_->members[m].recentAddresses;
    EXPECT_TRUE(NetAddr_Equal(&r[0], &more[2]));
    EXPECT_TRUE(NetAddr_Equal(&r[1], &more[1]));
    EXPECT_TRUE(NetAddr_Equal(&r[2], &more[0]));
    EXPECT_TRUE(NetAddr_Equal(&r[3], &moved));
}

TEST_F(PeerMembers, AJoinerThatNeverGetsReadyIsDroppedAfterThreeSeconds) {
    claim(ip(kFar, 5000));
    // The three seconds run from the first tick that sees the joiner, not from the claim at 1000.
    // Started at 2000, they are not over at 4999 and are over at 5000.
    NT_RemovalClockTick(s_, 2000);
    NT_RemovalClockTick(s_, 4999);
    EXPECT_EQ(s_->joiningMask, 0x2u);
    NT_RemovalClockTick(s_, 5000);
    EXPECT_EQ(masks(), (Masks{0x1, 0x1, 0x2, 0, 1})) << "dropped, and recent for another three seconds";
    EXPECT_EQ(s_->members[1].state, kNT_Inactive);
    // The tick at 5000 dropped the joiner, and this next one starts the clock anew. The recent bit
    // thus lasts until 5050 + 3000 = 8050, not until 8000.
    NT_RemovalClockTick(s_, 5050);
    NT_RemovalClockTick(s_, 8049);
    EXPECT_EQ(s_->recentMask, 0x2u);
    NT_RemovalClockTick(s_, 8050);
    EXPECT_EQ(masks(), (Masks{0x1, 0x1, 0, 0, 1}));
}

TEST_F(PeerMembers, RemovingAMemberTurnsItsUnansweredRequestsIntoEmptyResponses) {
    const uint16_t m = claim(ip(kFar, 5000));
    ASSERT_EQ(NT_InsertMember(s_, m, &s_->members[m].address), 0);
    // The response to request 5 is the next one due. That is why request 5 is handed back through
    // kept, while 6 and 7 wait in incomingResponses for their turn.
    s_->members[m].lastRecvResponseId = 4;
    NetDatagramBuffer* requests[3];
    for (uint32_t i = 0; i < 3; ++i) {
        requests[i] = take();
        requests[i]->length = 40;
        NT_BufferInfo* info = NT_GetBufferInfo(requests[i]);
        info->id = 5 + i;
        info->member = m;
        info->state = kNT_BufferSenderKnown;
        // Each request gets a letter of its own in savedHead, and its data is zeroed next. Finding
        // the letter in the data after the removal shows that the saved head was copied back.
        std::memset(info->savedHead, int('a' + i), sizeof(info->savedHead));
        std::memset(NetBuffer_Data(requests[i]), 0, 32);
        Queue_Enqueue(&s_->members[m].outgoingRequests, &requests[i]->header.link);
    }
    // A request of the member waiting for the application, and a packet of someone else.
    NetDatagramBuffer* theirs = take();
    NT_GetBufferInfo(theirs)->member = m;
    NT_GetBufferInfo(theirs)->state = kNT_BufferSenderKnown;
    Queue_Enqueue(&s_->incomingRequests, &theirs->header.link);
    NetDatagramBuffer* other = take();
    NT_GetBufferInfo(other)->member = 0;
    NT_GetBufferInfo(other)->state = kNT_BufferSenderKnown;
    Queue_Enqueue(&s_->incomingRequests, &other->header.link);
    // Any nonzero number, to show that other members' relay numbers for the removed one are reset.
    s_->members[0].relayNumber[m] = 9;
    const uint32_t poolBefore = Queue_Count(&s_->pool);

    bool wasActive = false;
    NetDatagramBuffer* kept = nullptr;
    ASSERT_EQ(NT_RemoveMember(s_, m, &wasActive, &kept), 0);
    EXPECT_TRUE(wasActive);
    ASSERT_EQ(kept, requests[0]);
    // A length of 0 instead of 40 makes the former request an empty response.
    EXPECT_EQ(kept->length, 0u);
    EXPECT_EQ(NetBuffer_Data(kept)[0], 'a');
    LibQueue* waiting = &s_->members[m].incomingResponses;
    ASSERT_EQ(Queue_Count(waiting), 2u);
    EXPECT_EQ(NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(Queue_Dequeue(waiting))), requests[1]);
    EXPECT_EQ(NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(Queue_Dequeue(waiting))), requests[2]);
    // Byte 31 is the last of those zeroed above, so the restored head reaches at least that far.
    EXPECT_EQ(NetBuffer_Data(requests[2])[31], 'c');
    EXPECT_EQ(Queue_Count(&s_->incomingRequests), 1u);
    // Only the removed member's own request went back to the pool. The other sender's stays
    // queued, and the three answered ones now belong to the test, which frees them at the end.
    EXPECT_EQ(Queue_Count(&s_->pool), poolBefore + 1);
    EXPECT_EQ(s_->members[0].relayNumber[m], 0);
    for (NetDatagramBuffer* b : requests) NT_FreeBuffer(s_, b);
}

TEST_F(PeerMembers, PoolGrowth) {
    EXPECT_EQ(NT_GrowPool(s_, 0), 0);
    EXPECT_EQ(s_->poolSize, 1u) << "an empty pool gets at least one buffer";
    EXPECT_EQ(NT_GrowPool(s_, 0), 0);
    EXPECT_EQ(s_->poolSize, 1u);
    s_->flags |= 1u << kNT_FlagPoolDry;
    EXPECT_EQ(NT_GrowPool(s_, 3), 0);
    // One buffer from before plus the three asked for. Growing also clears the flag that marks the
    // pool as dry.
    EXPECT_EQ(s_->poolSize, 4u);
    EXPECT_EQ(Queue_Count(&s_->pool), 4u);
    EXPECT_FALSE(Lib_TestBit(&s_->flags, kNT_FlagPoolDry));
    NetDatagramBuffer* b = take();
    EXPECT_EQ(b->capacity, uint32_t(kNT_DatagramLimit));
    NT_BufferInfo* info = NT_GetBufferInfo(b);
    ASSERT_NE(info, nullptr);
    info->id = 3;
    b->length = 9;
    NT_FreeBuffer(s_, b);
    // Freeing wipes the id, so the next user of the buffer does not inherit the old 3.
    EXPECT_EQ(info->id, 0u);
    EXPECT_EQ(Queue_Count(&s_->pool), 4u);
}

TEST_F(PeerMembers, SettingUpFromAJoinReplyKeepsTheKnownAddresses) {
    const NetworkAddress host = ip(kFar, 13698), self = ip(kLoop, 2000);
    NT_SetUpMembers(s_, 3, 4, 1, 0, kNT_Joining, nullptr);
    s_->members[0].address = host;
    s_->members[1].address = self;
    // One entry for each of the four slots. Those for slots 0 and 1 are wrong on purpose, as these
    // members have addresses already; just slot 2 may take its entry, and slot 3 is not in the
    // mask.
    std::vector<NetworkAddress> list = {ip(1, 1), ip(2, 2), ip(kFar + 3, 3), {}};
    NT_SetUpMembers(s_, 0x7, 4, 1, 0, kNT_Ready, list.data());
    EXPECT_EQ(masks(), (Masks{0x7, 0x7, 0, 0, 3}));
    EXPECT_TRUE(NetAddr_Equal(&s_->members[0].address, &host));
    EXPECT_TRUE(NetAddr_Equal(&s_->members[1].address, &self));
    EXPECT_TRUE(NetAddr_Equal(&s_->members[2].address, &list[2]));
    EXPECT_EQ(*s_->ownState, kNT_Ready);
    EXPECT_EQ(s_->authority, 0);
    NT_SetOwnState(s_, kNT_Inactive);
    // Going inactive empties the masks but leaves the count at 3.
    EXPECT_EQ(masks(), (Masks{0, 0, 0, 0, 3}));
    EXPECT_EQ(s_->members[2].state, kNT_Inactive);
}

TEST_F(PeerMembers, IdentityNamesTheAddressAndTheMoment) {
    clock_.setUtcSeconds(0x5F001122);
    clock_.setUptime(0x0000000A12345678ull * 1000);  // microseconds 0xA12345678: the low 32 bits count
    // The bound address has no host, so the host must come from primary and the port 0x3582 from
    // bound; primary's port 1 must not appear.
    const NetworkAddress bound = ip(0, 0x3582), primary = ip(0xC0A80105, 1);
    NT_MakeIdentity(s_, &bound, &primary);
    // Host, port and two zero bytes, then the UTC seconds and the low half of the uptime, high
    // byte first. The leading 0xA of the uptime is cut off.
    const uint8_t expectedIP[16] = {0xC0, 0xA8, 0x01, 0x05, 0x35, 0x82, 0, 0,
                                    0x5F, 0x00, 0x11, 0x22, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(0, std::memcmp(s_->identity, expectedIP, 16));
    NetworkAddress talk;
    NetAddr_MakeAppleTalk(&talk, 0x1234, 0x56, 0x85, 0);
    NT_MakeIdentity(s_, &talk, nullptr);
    // Network, node and socket take four bytes and 0xFF fills the next four. The time half is the
    // same as above, since the clock has not moved.
    const uint8_t expectedTalk[16] = {0x12, 0x34, 0x56, 0x85, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0x5F, 0x00, 0x11, 0x22, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(0, std::memcmp(s_->identity, expectedTalk, 16));
}

TEST_F(PeerMembers, ResetForReuseKeepsThePoolAndTheTransportQueues) {
    ASSERT_EQ(NT_GrowPool(s_, 5), 0);
    NetDatagramBuffer* waiting = take();
    // This buffer stands for one in the transport's hands: the reset has to leave it queued, while
    // the raw one below may be reclaimed.
    Queue_Enqueue(&s_->received, &waiting->header.link);
    NetDatagramBuffer* raw = take();
    Queue_Enqueue(&s_->incomingRaw, &raw->header.link);
    int marker = 0;
    s_->userData = &marker;
    std::strcpy(s_->kind, "Zarnok");
    s_->lastSentPacketId = 40;
    NT_SessionResetForReuse(s_);
    EXPECT_EQ(s_->flags, 1u << kNT_FlagStopped);
    EXPECT_EQ(s_->userData, &marker);
    EXPECT_EQ(list_, s_);
    EXPECT_EQ(s_->members, nullptr);
    EXPECT_STREQ(s_->kind, "");
    EXPECT_EQ(s_->lastSentPacketId, 0u);
    EXPECT_EQ(s_->poolSize, 5u);
    // Five buffers less the two taken leave 3, and the raw one coming back makes 4. The fifth is
    // still in received, so poolSize stays at 5.
    EXPECT_EQ(Queue_Count(&s_->pool), 4u) << "the raw datagram went back to the pool";
    EXPECT_TRUE(Queue_IsEmpty(&s_->incomingRaw));
    EXPECT_EQ(Queue_Dequeue(&s_->received), &waiting->header.link);
    NT_FreeBuffer(s_, waiting);
    ASSERT_EQ(NT_AllocateMembers(s_, 2), 0);  // the teardown frees a table again
}

}  // namespace
