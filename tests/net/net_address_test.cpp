/*
 * Exercises the NetAddr_ functions on IP and AppleTalk addresses, mostly by turning a result into
 * text and comparing it with a literal. The helpers in the unnamed namespace wrap calls that write
 * through pointers, so a table row can build, change and render an address in a single expression.
 * The first test runs a broad table of such rows; the later ones go into byte layout, emptiness,
 * equality, broadcast, port stepping and copy limits. Each test builds its own addresses, so none
 * depends on another having run.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "net/net_address.h"
#include "transport_test_support.h"

using namespace transport_test;

namespace {

NetworkAddress appleTalk(uint16_t network, uint8_t node, uint8_t socket, uint8_t ddpType = 0) {
    NetworkAddress a;
    NetAddr_Clear(&a);
    NetAddr_MakeAppleTalk(&a, network, node, socket, ddpType);
    return a;
}

// Sets the family word and the length independently, which allows combinations such as an unknown
// family with length 16 or an IP family with length 1. The word is copied in the machine's own
// byte order.
NetworkAddress withFamily(uint16_t family, uint32_t length) {
    NetworkAddress a;
    NetAddr_Clear(&a);
    std::memcpy(a.bytes, &family, 2);
    a.length = length;
    return a;
}

NetworkAddress cleared() {
    NetworkAddress a;
    NetAddr_Clear(&a);
    return a;
}

NetworkAddress broadcastOf(const NetworkAddress& src) {
    NetworkAddress dst = ip(9, 9, 9, 9, 9);
    NetAddr_MakeBroadcast(&dst, &src);
    return dst;
}

NetworkAddress nextPort(NetworkAddress a) {
    NetAddr_NextPort(&a);
    return a;
}

const char* yesNo(bool b) { return b ? "yes" : "no"; }

// Byte 8 is the first one past an 8-byte AppleTalk address. The suffix therefore means something
// only when dst came from stale() and src is no longer than 8 bytes.
std::string copied(NetworkAddress dst, const NetworkAddress& src) {
    NetAddr_Copy(&dst, &src);
    return text(dst) + (dst.bytes[8] == 0xEE ? " (trailing bytes kept)" : " (trailing bytes lost)");
}

// Length 40 is the 8 leading bytes plus the 32 marker bytes, so the marked tail counts as part of
// the old address.
NetworkAddress stale(NetworkAddress a) {
    a.length = 40;
    std::memset(a.bytes + 8, 0xEE, 32);
    return a;
}

bool equal(const NetworkAddress& a, const NetworkAddress& b) { return NetAddr_Equal(&a, &b); }
bool isEmpty(const NetworkAddress& a) { return NetAddr_IsEmpty(&a); }
bool isBroadcastFor(const NetworkAddress& c, const NetworkAddress& a) { return NetAddr_IsBroadcastFor(&c, &a); }

}  // namespace

// Every example the address forms are defined by, each as the text or answer it must give.
TEST(NetAddressTest, DefiningExamples) {
    // All the got strings are computed while the table is being built, before the first
    // comparison. The text rows also fix the formatting: port or socket 0 drops the suffix, and
    // AppleTalk numbers are hex, with network 0 printed as a single digit.
    const struct {
        const char* example;
        std::string got;
        const char* expected;
    } cases[] = {
        {"text of 192.168.1.20 port 13698", text(ip(192, 168, 1, 20, 13698)), "192.168.1.20:13698"},
        {"text of 0.0.0.0 port 0", text(ip(0, 0, 0, 0, 0)), "0.0.0.0"},
        {"text of network 0x1A2B node 5 socket 0x80", text(appleTalk(0x1A2B, 5, 0x80)), "1A2B.05:80"},
        {"text of network 0 node 0x2C socket 0", text(appleTalk(0, 0x2C, 0)), "0.2C"},
        {"text of network 0x0001", text(appleTalk(0x0001, 0xFE, 1)), "0001.FE:01"},
        {"text of an unknown family", text(withFamily(0x0003, 16)), ""},
        {"text of a cleared address", text(cleared()), ""},
        {"broadcast of 10.1.2.3", text(broadcastOf(ip(10, 1, 2, 3, 4000))), "10.1.255.255"},
        {"broadcast of 191.255.1.1", text(broadcastOf(ip(191, 255, 1, 1))), "191.255.255.255"},
        {"broadcast of 200.1.2.3", text(broadcastOf(ip(200, 1, 2, 3, 13698))), "200.1.2.255"},
        {"broadcast of an AppleTalk address", text(broadcastOf(appleTalk(0x1A2B, 5, 0x80, 2))), "1A2B.FF"},
        {"broadcast of an unknown family", text(broadcastOf(withFamily(0x0003, 16))), ""},
        {"10.1.255.255 is the broadcast for 10.1.99.7:4000",
         yesNo(isBroadcastFor(ip(10, 1, 255, 255), ip(10, 1, 99, 7, 4000))), "yes"},
        {"next port after 13698", text(nextPort(ip(1, 2, 3, 4, 13698))), "1.2.3.4:13699"},
        {"next port after 80", text(nextPort(ip(1, 2, 3, 4, 80))), "1.2.3.4:1024"},
        {"next port after 1024", text(nextPort(ip(1, 2, 3, 4, 1024))), "1.2.3.4:1025"},
        {"next port after 65535", text(nextPort(ip(1, 2, 3, 4, 65535))), "1.2.3.4:1024"},
        {"next socket after 255", text(nextPort(appleTalk(1, 2, 255))), "0001.02:01"},
        {"length 1 with an IP family word is empty", yesNo(isEmpty(withFamily(kNetFamilyIP, 1))), "yes"},
        {"length 1 still compares by its fields", yesNo(equal(withFamily(kNetFamilyIP, 1), ip(0, 0, 0, 0))), "yes"},
        {"two cleared addresses are equal", yesNo(equal(cleared(), cleared())), "yes"},
        {"cleared and 0.0.0.0 port 0 differ", yesNo(equal(cleared(), ip(0, 0, 0, 0))), "no"},
        {"differing only in the DDP type", yesNo(equal(appleTalk(3, 4, 5, 1), appleTalk(3, 4, 5, 2))), "yes"},
        {"a short copy over a longer address", copied(stale(appleTalk(1, 2, 3)), appleTalk(0x1A2B, 5, 0x80)),
         "1A2B.05:80 (trailing bytes kept)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.example;
}

TEST(NetAddressTest, MakeFormsAndRead) {
    // The family word is judged through its mask, so stray bits in it change nothing.
    EXPECT_EQ(text(withFamily(0x0102, 16)), "");
    // 0xF2 still reads as IP, so the bits in 0xF0 are ignored, while 0x0102 above is not
    // recognised, so bit 0x0100 does count.
    EXPECT_EQ(text(withFamily(0x00F2, 16)), "0.0.0.0");
    EXPECT_EQ(text(ip(10, 0, 0, 7, 65535)), "10.0.0.7:65535");

    const NetworkAddress a = ip(192, 168, 1, 20, 13698);
    EXPECT_EQ(a.length, 16u);
    // Port 13698 is 0x3582 and is stored high byte first in bytes 2 and 3, followed by the four
    // address octets and eight zero bytes. The family is filled in below because its byte order
    // depends on the machine.
    uint8_t expected[16] = {0, 0, 0x35, 0x82, 192, 168, 1, 20, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint16_t family = kNetFamilyIP;  // in the machine's own order
    std::memcpy(expected, &family, 2);
    EXPECT_EQ(std::memcmp(a.bytes, expected, 16), 0);
    uint16_t p = 1;
    uint32_t h = 1;
    NetAddr_GetIP(&a, &p, &h);
    EXPECT_EQ(p, port(13698));
    EXPECT_EQ(h, host(192, 168, 1, 20));
    // Both outputs are optional, so passing null for each must be accepted.
    NetAddr_GetIP(&a, nullptr, nullptr);

    const NetworkAddress t = appleTalk(0x1A2B, 5, 0x80, 3);
    EXPECT_EQ(t.length, 8u);
    EXPECT_EQ(t.bytes[2], 0x1A);
    EXPECT_EQ(t.bytes[3], 0x2B);
    uint16_t network = 0;
    uint8_t node = 0, socket = 0, ddp = 0;
    NetAddr_GetAppleTalk(&t, &network, &node, &socket, &ddp);
    EXPECT_EQ(network, 0x1A2B);
    EXPECT_EQ(node, 5);
    EXPECT_EQ(socket, 0x80);
    EXPECT_EQ(ddp, 3);
    EXPECT_TRUE(NetAddr_IsAppleTalk(&t));
    EXPECT_FALSE(NetAddr_IsAppleTalk(&a));

    // Kind 7 matches neither network and must give a zero length and no text. Byte 20 lies beyond
    // both the 8 and 16 byte forms, so finding it zero shows that clearing is not limited to the
    // new length.
    struct {
        uint16_t kind;
        uint32_t length;
        const char* text;
    } anyCases[] = {{kNetworkTcpIp, 16, "0.0.0.0"}, {kNetworkAppleTalk, 8, "0.00"}, {7, 0, ""}};
    for (const auto& c : anyCases) {
        NetworkAddress any = ip(1, 2, 3, 4, 5);
        std::memset(any.bytes + 16, 0xAB, 16);
        NetAddr_MakeAny(&any, c.kind);
        EXPECT_EQ(any.length, c.length);
        EXPECT_EQ(text(any), c.text);
        EXPECT_EQ(any.bytes[20], 0) << "the whole record is zeroed first";
    }
}

TEST(NetAddressTest, EmptinessAndEquality) {
    const NetworkAddress none = cleared();
    EXPECT_TRUE(NetAddr_IsEmpty(&none));
    const NetworkAddress lengthOne = withFamily(kNetFamilyIP, 1);
    EXPECT_TRUE(NetAddr_IsEmpty(&lengthOne));
    // A plausible length is not enough: with family 0 the address is still empty.
    const NetworkAddress noFamily = withFamily(0, 16);
    EXPECT_TRUE(NetAddr_IsEmpty(&noFamily));
    const NetworkAddress any = ip(0, 0, 0, 0);
    EXPECT_FALSE(NetAddr_IsEmpty(&any));

    // Two identical addresses of an unknown family compare unequal, so equality is not reflexive
    // there. Each pair is also tried in reverse order.
    const struct {
        NetworkAddress a, b;
        bool equal;
    } cases[] = {
        {ip(10, 0, 0, 7, 80), ip(10, 0, 0, 7, 80), true},
        {ip(10, 0, 0, 7, 80), ip(10, 0, 0, 7, 81), false},
        {ip(10, 0, 0, 7, 80), ip(10, 0, 0, 8, 80), false},
        {appleTalk(3, 4, 5), appleTalk(3, 4, 6), false},
        {appleTalk(3, 4, 5), appleTalk(2, 4, 5), false},
        {withFamily(0x0003, 16), withFamily(0x0003, 16), false},
        {ip(0, 0, 0, 0), appleTalk(0, 0, 0), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetAddr_Equal(&c.a, &c.b), c.equal) << text(c.a) << " vs " << text(c.b);
        EXPECT_EQ(NetAddr_Equal(&c.b, &c.a), c.equal);
    }
}

TEST(NetAddressTest, BroadcastAddresses) {
    // With the first test's rows, these pin the network part: first octets 10, 127 and 191 keep
    // two octets, while 192 and 200 keep three.
    const struct {
        NetworkAddress source;
        const char* broadcast;
    } cases[] = {
        {ip(192, 0, 2, 9), "192.0.2.255"},
        {ip(127, 0, 0, 1, 80), "127.0.255.255"},
        {cleared(), ""},
    };
    for (const auto& c : cases) {
        const NetworkAddress b = broadcastOf(c.source);
        EXPECT_EQ(text(b), c.broadcast);
        if (NetAddr_GetFamily(&c.source) == kNetFamilyIP) {
            EXPECT_EQ(b.length, 16u);
        }
    }
    // Source and destination are the same record, so the source fields must be read before they
    // are overwritten.
    NetworkAddress same = ip(10, 1, 2, 3, 99);
    NetAddr_MakeBroadcast(&same, &same);
    EXPECT_EQ(text(same), "10.1.255.255");

    const struct {
        NetworkAddress candidate, address;
        bool broadcast;
    } checks[] = {
        {ip(10, 1, 255, 255, 77), ip(10, 1, 99, 7, 4000), true},
        {ip(10, 1, 99, 255), ip(10, 1, 99, 7), false},
        {ip(200, 1, 2, 255), ip(200, 1, 2, 3), true},
        {appleTalk(7, 255, 0), appleTalk(7, 3, 9), true},
        {appleTalk(7, 1, 1), appleTalk(8, 3, 9), false},
        {cleared(), cleared(), true},
        {ip(10, 1, 255, 255), appleTalk(10, 1, 1), false},
    };
    for (const auto& c : checks)
        EXPECT_EQ(NetAddr_IsBroadcastFor(&c.candidate, &c.address), c.broadcast) << text(c.candidate);
}

TEST(NetAddressTest, NextPort) {
    // Ports below 1024 jump to 1024, and sockets step from 0 to 1.
    const struct {
        NetworkAddress before;
        const char* after;
    } cases[] = {
        {ip(1, 2, 3, 4, 0), "1.2.3.4:1024"},
        {ip(1, 2, 3, 4, 1023), "1.2.3.4:1024"},
        {appleTalk(1, 2, 0), "0001.02:01"},
        {appleTalk(1, 2, 5), "0001.02:06"},
        {withFamily(0x0003, 16), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text(nextPort(c.before)), c.after);
}

TEST(NetAddressTest, CopyNeverRunsPastTheRecord) {
    // The length word may come from outside; the record holds 256 address bytes whatever it says.
    struct Guarded {
        // The guard sits directly behind the record, so a write past its end lands there.
        NetworkAddress address;
        uint8_t guard[64];
    };
    Guarded src{};
    Guarded dst{};
    // The two guards hold different values, so bytes copied over from the source guard would be
    // noticed.
    std::memset(src.guard, 0x55, sizeof src.guard);
    std::memset(dst.guard, 0xAA, sizeof dst.guard);
    // 257 is one more than the 256 address bytes, and 300 exceeds them by 44, less than the
    // guard's 64. The last is the largest value the length can hold.
    for (const uint32_t length : {257u, 300u, 0xFFFFFFFFu}) {
        src.address = ip(10, 0, 0, 7, 80);
        src.address.length = length;
        NetAddr_Copy(&dst.address, &src.address);
        // The length is copied unchanged, not cut to 256, so code that walks the bytes by length
        // has to apply its own limit.
        EXPECT_EQ(dst.address.length, length);
        EXPECT_EQ(text(dst.address), "10.0.0.7:80");
        for (const uint8_t g : dst.guard) ASSERT_EQ(g, 0xAA);
    }
}
