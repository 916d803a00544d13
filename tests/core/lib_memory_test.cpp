/*
 * Exercises the handle, pointer and CRC-32 calls of lib_memory by comparing bytes and error codes.
 * A MemHandle is dereferenced once to reach its bytes, and edits may move them, so the tests read
 * through the handle again after each edit. Refused edits must leave the contents as they were.
 * The dispose hook is set without naming a handle, so the test that installs it has to clear it
 * again.
 */
#include "lib/core/lib_memory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The length comes from the handle, not from a terminator, so zero bytes inside the contents count
// too.
std::string contents(MemHandle h) { return std::string(*h, Mem_GetHandleSize(h)); }

MemHandle fromText(const std::string& s) { return Mem_NewHandleFromBytes(s.data(), s.size()); }

// Disposes the handle at scope end, also when a failed ASSERT leaves the test early. One guard per
// handle: two guards on the same one would dispose it twice.
struct HandleGuard {
    MemHandle h;
    ~HandleGuard() { Mem_DisposeHandle(h); }
};

TEST(MemHandle, ReplaceBytesEditsTheRange) {
    struct Case {
        size_t offset, length;
        std::string bytes;
        LibErr err;
        std::string result;
    };
    // The text has seven bytes, so 7+0 is the last legal range and 5+3 = 8 is not. In the SIZE_MAX
    // row the sum wraps to 1, which a plain comparison with 7 would accept.
    const Case cases[] = {
        {2, 3, "x", kLibErrNone, "ABxFG"},           // shrinks, moving the tail down
        {1, 1, "wxyz", kLibErrNone, "AwxyzCDEFG"},   // grows, moving the tail up
        {3, 0, "--", kLibErrNone, "ABC--DEFG"},      // pure insertion
        {0, 7, "", kLibErrNone, ""},                 // everything removed
        {7, 0, "H", kLibErrNone, "ABCDEFGH"},        // at the very end
        {5, 3, "x", kLibErrState, "ABCDEFG"},        // range passes the end
        {8, 0, "x", kLibErrState, "ABCDEFG"},        // offset past the end
        {2, SIZE_MAX, "x", kLibErrState, "ABCDEFG"}, // offset + length wraps around
    };
    for (const Case& c : cases) {
        HandleGuard g{fromText("ABCDEFG")};
        EXPECT_EQ(Mem_ReplaceBytes(g.h, c.offset, c.length, c.bytes.data(), c.bytes.size()), c.err)
            << c.offset << "+" << c.length;
        EXPECT_EQ(contents(g.h), c.result) << c.offset << "+" << c.length;
    }
}

TEST(MemHandle, EditsBuildContentsAndAcceptTheirOwnBytes) {
    HandleGuard g{Mem_NewHandle(0)};
    ASSERT_NE(g.h, nullptr);
    EXPECT_EQ(Mem_GetHandleSize(g.h), 0u);
    EXPECT_EQ(Mem_AppendBytes(g.h, "cd", 2), kLibErrNone);
    EXPECT_EQ(Mem_PrependBytes(g.h, "ab", 2), kLibErrNone);
    EXPECT_EQ(Mem_AppendBytes(g.h, "zz", 0), kLibErrNone);
    EXPECT_EQ(contents(g.h), "abcd");
    // Source inside the handle: the contents move while the handle grows.
    EXPECT_EQ(Mem_AppendBytes(g.h, *g.h + 1, 3), kLibErrNone);
    EXPECT_EQ(contents(g.h), "abcdbcd");
    // Source and target are one handle, so the length to copy is the seven bytes held before the
    // growth, giving 14.
    EXPECT_EQ(Mem_AppendHandle(g.h, g.h), kLibErrNone);
    EXPECT_EQ(contents(g.h), "abcdbcdabcdbcd");

    HandleGuard other{fromText("xyz")};
    EXPECT_EQ(Mem_SetHandleFromHandle(g.h, other.h), kLibErrNone);
    EXPECT_EQ(contents(g.h), "xyz");
    EXPECT_EQ(Mem_SetHandleBytes(g.h, "12345", 5), kLibErrNone);
    EXPECT_EQ(Mem_SetHandleSize(g.h, 3), kLibErrNone);
    EXPECT_EQ(contents(g.h), "123");
    EXPECT_EQ(Mem_SetHandleSize(g.h, 5000), kLibErrNone);
    // Compares only the three old bytes; nothing is promised here about the 4997 added ones.
    EXPECT_EQ(std::string(*g.h, 3), "123");

    HandleGuard copy{Mem_DuplicateHandle(g.h)};
    ASSERT_NE(copy.h, nullptr);
    // Compares block addresses: the duplicate needs its own bytes, or an edit of one would show in
    // the other.
    EXPECT_NE(*copy.h, *g.h);
    EXPECT_EQ(contents(copy.h), contents(g.h));
}

TEST(MemHandle, LockedHandleRefusesEveryEditAndStaysPut) {
    HandleGuard g{fromText("locked")};
    HandleGuard other{fromText("other")};
    // Mem_LockHandle returns the state before the call: false here, true at the unlock below.
    EXPECT_FALSE(Mem_LockHandle(g.h, true));
    EXPECT_TRUE(Mem_IsHandleLocked(g.h));
    const char* where = *g.h;
    EXPECT_EQ(Mem_SetHandleSize(g.h, 100), kLibErrState);
    // Shrinking is refused as well, though it needs no extra room.
    EXPECT_EQ(Mem_SetHandleSize(g.h, 1), kLibErrState);
    EXPECT_EQ(Mem_AppendBytes(g.h, "x", 1), kLibErrState);
    EXPECT_EQ(Mem_PrependBytes(g.h, "x", 1), kLibErrState);
    EXPECT_EQ(Mem_SetHandleBytes(g.h, "x", 1), kLibErrState);
    EXPECT_EQ(Mem_ReplaceBytes(g.h, 0, 1, "X", 1), kLibErrState);
    EXPECT_EQ(Mem_AppendHandle(g.h, other.h), kLibErrState);
    EXPECT_EQ(Mem_SetHandleFromHandle(g.h, other.h), kLibErrState);
    EXPECT_EQ(Mem_CompressHandle(g.h, kMemMethodZlib), kLibErrState);
    EXPECT_EQ(Mem_ExpandHandle(g.h, kMemMethodPack), kLibErrState);
    EXPECT_EQ(*g.h, where);
    EXPECT_EQ(contents(g.h), "locked");
    EXPECT_TRUE(Mem_LockHandle(g.h, false));
    EXPECT_EQ(Mem_AppendBytes(g.h, "!", 1), kLibErrNone);
    EXPECT_EQ(contents(g.h), "locked!");
    EXPECT_FALSE(Mem_IsHandleLocked(nullptr));
}

TEST(MemHandle, DisposeHookKeepsClaimedHandles) {
    // Statics, so the hook can reach them without a capture.
    static MemHandle claimed = nullptr;
    static int asked = 0;
    Mem_SetDisposeHook([](MemHandle h) {
        ++asked;
        // True claims the handle: Mem_DisposeHandle then leaves it allocated, and the claimer owes
        // the real disposal.
        return h == claimed;
    });
    claimed = fromText("stream");
    MemHandle free = fromText("free");
    Mem_DisposeHandle(claimed);
    Mem_DisposeHandle(free);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(contents(claimed), "stream");  // still allocated (AddressSanitizer would object)
    // Has to come before the last disposal, which the hook would otherwise claim again, leaking
    // the block.
    Mem_SetDisposeHook(nullptr);
    Mem_DisposeHandle(claimed);
}

TEST(MemPtr, BlocksAndByteOperations) {
    auto* p = static_cast<unsigned char*>(Mem_NewPtrClear(8));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0);
    Mem_Fill(p, 0xAB, 8);
    EXPECT_EQ(p[7], 0xAB);
    Mem_Zero(p + 4, 4);
    EXPECT_EQ(p[3], 0xAB);
    EXPECT_EQ(p[4], 0);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>('a' + i);
    // A simple loop from the front would reread bytes it had just written and give "abababah", so
    // Mem_Copy has to cope with overlap.
    Mem_Copy(p + 2, p, 5);  // overlapping, forwards
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 8), "ababcdeh");
    Mem_Move(p, p + 3, 5);  // overlapping, backwards
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 8), "bcdehdeh");
    Mem_Copy(nullptr, nullptr, 0);
    Mem_DisposePtr(p);
    Mem_DisposePtr(nullptr);
}

TEST(MemCrc32, KnownVectors) {
    struct Case {
        std::string bytes;
        uint32_t crc;
    };
    // Lengths come from the string, so the 32 zero bytes are real input and their CRC differs from
    // the 0 of empty input.
    for (const Case& c : {Case{"", 0}, Case{"a", 0xE8B7BE43}, Case{"123456789", 0xCBF43926},
                          Case{"The quick brown fox jumps over the lazy dog", 0x414FA339},
                          Case{std::string(32, '\0'), 0x190A55AD}}) {
        EXPECT_EQ(Mem_Crc32(c.bytes.data(), c.bytes.size()), c.crc) << c.bytes;
    }
}

}  // namespace
