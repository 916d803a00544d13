#pragma once
// A peer session record on the manual clock, without a transport: enough for the clock, the
// tolerance, the pool rules and the timer pass.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_runtime.h"
#include "net/peer_session_private.h"

namespace peer_test {

inline NetworkAddress ip(uint32_t host, uint16_t port) {
    NetworkAddress a;
    NetAddr_MakeIP(&a, htons(port), htonl(host));
    return a;
}

inline NetDatagramBuffer* asBuffer(LibQueueElement* e) {
    return e ? NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(e)) : nullptr;
}

class SessionRecord : public ::testing::Test {
protected:
    void SetUp() override {
        Lib_SetClockSource(&clock_);
        ASSERT_EQ(Lib_Init(), 0);
        ASSERT_EQ(NT_SessionCreate(&list_, &s_, nullptr, nullptr, nullptr), 0);
        NT_SessionSetTolerance(s_, nullptr);
        s_->poolGrowth = 0;
        s_->clockBase = uint32_t(Lib_GetMilliseconds()) - 1000;  // session time 1000
        ASSERT_EQ(NT_AllocateMembers(s_, 4), 0);
        NT_SetUpMembers(s_, 1, 4, 0, 0, kNT_Active, nullptr);
    }
    void TearDown() override {
        NT_SessionUnlinkAndFree(&list_, s_);
        Lib_SetClockSource(nullptr);
    }
    uint32_t now() const { return NT_SessionTime(s_); }
    // Makes member `index` an active member at a far address.
    void addMember(uint16_t index) {
        const NetworkAddress a = ip(0x7F00FF00 + index, 5000 + index);
        ASSERT_EQ(NT_InsertMember(s_, index, &a), 0);
        NT_InitMember(s_, index, &a, false);
    }
    NetDatagramBuffer* take() {
        if (Queue_IsEmpty(&s_->pool)) {
            EXPECT_EQ(NT_GrowPool(s_, 4), 0);
        }
        return asBuffer(Queue_Dequeue(&s_->pool));
    }

    LibManualClock clock_;
    NT_SessionPrivate* list_ = nullptr;
    NT_SessionPrivate* s_ = nullptr;
};

}  // namespace peer_test
