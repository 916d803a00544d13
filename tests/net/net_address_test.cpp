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

}  // namespace

TEST(NetAddressTest, TextForms) {
    const struct {
        NetworkAddress address;
        const char* text;
    } cases[] = {
        {ip(192, 168, 1, 20, 13698), "192.168.1.20:13698"},
        {ip(0, 0, 0, 0, 0), "0.0.0.0"},
        {ip(10, 0, 0, 7, 65535), "10.0.0.7:65535"},
        {appleTalk(0x1A2B, 5, 0x80), "1A2B.05:80"},
        {appleTalk(0, 0x2C, 0), "0.2C"},
        {appleTalk(0x0001, 0xFE, 1), "0001.FE:01"},
        {withFamily(0x0003, 16), ""},
        {cleared(), ""},
        // The family word is judged through its mask, so stray bits in it change nothing.
        {withFamily(0x0102, 16), ""},
        {withFamily(0x00F2, 16), "0.0.0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.address), c.text);
}

TEST(NetAddressTest, MakeFormsAndRead) {
    const NetworkAddress a = ip(192, 168, 1, 20, 13698);
    EXPECT_EQ(a.length, 16u);
    uint8_t expected[16] = {0, 0, 0x35, 0x82, 192, 168, 1, 20, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint16_t family = kNetFamilyIP;  // in the machine's own order
    std::memcpy(expected, &family, 2);
    EXPECT_EQ(std::memcmp(a.bytes, expected, 16), 0);
    uint16_t p = 1;
    uint32_t h = 1;
    NetAddr_GetIP(&a, &p, &h);
    EXPECT_EQ(p, port(13698));
    EXPECT_EQ(h, host(192, 168, 1, 20));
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
    const NetworkAddress noFamily = withFamily(0, 16);
    EXPECT_TRUE(NetAddr_IsEmpty(&noFamily));
    const NetworkAddress any = ip(0, 0, 0, 0);
    EXPECT_FALSE(NetAddr_IsEmpty(&any));

    const struct {
        NetworkAddress a, b;
        bool equal;
    } cases[] = {
        {cleared(), cleared(), true},
        {cleared(), ip(0, 0, 0, 0), false},
        {ip(10, 0, 0, 7, 80), ip(10, 0, 0, 7, 80), true},
        {ip(10, 0, 0, 7, 80), ip(10, 0, 0, 7, 81), false},
        {ip(10, 0, 0, 7, 80), ip(10, 0, 0, 8, 80), false},
        {appleTalk(3, 4, 5, 1), appleTalk(3, 4, 5, 2), true},
        {appleTalk(3, 4, 5), appleTalk(3, 4, 6), false},
        {appleTalk(3, 4, 5), appleTalk(2, 4, 5), false},
        {withFamily(kNetFamilyIP, 1), ip(0, 0, 0, 0), true},  // empty, yet compared by its fields
        {withFamily(0x0003, 16), withFamily(0x0003, 16), false},
        {ip(0, 0, 0, 0), appleTalk(0, 0, 0), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetAddr_Equal(&c.a, &c.b), c.equal) << text(c.a) << " vs " << text(c.b);
        EXPECT_EQ(NetAddr_Equal(&c.b, &c.a), c.equal);
    }
}

TEST(NetAddressTest, BroadcastAddresses) {
    const struct {
        NetworkAddress source;
        const char* broadcast;
    } cases[] = {
        {ip(10, 1, 2, 3, 4000), "10.1.255.255"},
        {ip(191, 255, 1, 1), "191.255.255.255"},
        {ip(192, 0, 2, 9), "192.0.2.255"},
        {ip(200, 1, 2, 3, 13698), "200.1.2.255"},
        {appleTalk(0x1A2B, 5, 0x80, 2), "1A2B.FF"},
        {cleared(), ""},
        {withFamily(0x0003, 16), ""},
    };
    for (const auto& c : cases) {
        const NetworkAddress b = broadcastOf(c.source);
        EXPECT_EQ(text(b), c.broadcast);
        if (NetAddr_GetFamily(&c.source) == kNetFamilyIP) {
            EXPECT_EQ(b.length, 16u);
        }
    }
    NetworkAddress same = ip(10, 1, 2, 3, 99);
    NetAddr_MakeBroadcast(&same, &same);
    EXPECT_EQ(text(same), "10.1.255.255");

    const struct {
        NetworkAddress candidate, address;
        bool broadcast;
    } checks[] = {
        {ip(10, 1, 255, 255), ip(10, 1, 99, 7, 4000), true},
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
    const struct {
        NetworkAddress before;
        const char* after;
    } cases[] = {
        {ip(1, 2, 3, 4, 13698), "1.2.3.4:13699"},
        {ip(1, 2, 3, 4, 80), "1.2.3.4:1024"},
        {ip(1, 2, 3, 4, 1023), "1.2.3.4:1024"},
        {ip(1, 2, 3, 4, 1024), "1.2.3.4:1025"},
        {ip(1, 2, 3, 4, 65535), "1.2.3.4:1024"},
        {appleTalk(1, 2, 5), "0001.02:06"},
        {appleTalk(1, 2, 255), "0001.02:01"},
        {withFamily(0x0003, 16), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text(nextPort(c.before)), c.after);
}

TEST(NetAddressTest, CopyTakesTheLengthWordAndAtMostTheRecord) {
    NetworkAddress longer = appleTalk(1, 2, 3);
    longer.length = 40;
    std::memset(longer.bytes + 8, 0xEE, 32);
    const NetworkAddress source = appleTalk(0x1A2B, 5, 0x80);
    NetAddr_Copy(&longer, &source);
    EXPECT_EQ(longer.length, 8u);
    EXPECT_EQ(longer.bytes[8], 0xEE) << "bytes past the source's length keep their old values";
    EXPECT_EQ(longer.bytes[39], 0xEE);
    EXPECT_TRUE(NetAddr_Equal(&longer, &source));
    EXPECT_EQ(text(longer), "1A2B.05:80");

    // A length word from outside must not run the copy past the record.
    struct Guarded {
        NetworkAddress address;
        uint8_t guard[64];
    };
    Guarded src{};
    Guarded dst{};
    std::memset(src.guard, 0x55, sizeof src.guard);
    std::memset(dst.guard, 0xAA, sizeof dst.guard);
    for (const uint32_t length : {257u, 300u, 0xFFFFFFFFu}) {
        src.address = ip(10, 0, 0, 7, 80);
        src.address.length = length;
        NetAddr_Copy(&dst.address, &src.address);
        EXPECT_EQ(dst.address.length, length);
        EXPECT_EQ(text(dst.address), "10.0.0.7:80");
        for (const uint8_t g : dst.guard) ASSERT_EQ(g, 0xAA);
    }
}
