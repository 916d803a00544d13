#include "lib/core/lib_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lib/core/lib_memory.h"

namespace {

struct Item {
    LibQueueElement link;
    int value;
};

Item* newItem(int value) {
    auto* item = static_cast<Item*>(Mem_NewPtrClear(sizeof(Item)));
    item->value = value;
    return item;
}

std::vector<int> drain(LibQueue* q) {
    std::vector<int> out;
    while (LibQueueElement* e = Queue_Dequeue(q)) {
        EXPECT_EQ(e->next, nullptr);
        EXPECT_EQ(e->owner, nullptr);
        out.push_back(reinterpret_cast<Item*>(e)->value);
        Mem_DisposePtr(e);
    }
    return out;
}

TEST(Queue, FirstInFirstOut) {
    LibQueue q{};
    EXPECT_TRUE(Queue_IsEmpty(&q));
    EXPECT_EQ(Queue_Dequeue(&q), nullptr);
    for (int i = 1; i <= 3; ++i) Queue_Enqueue(&q, &newItem(i)->link);
    EXPECT_EQ(Queue_Count(&q), 3u);
    EXPECT_FALSE(Queue_IsEmpty(&q));
    EXPECT_EQ(q.head.load()->owner, &q);
    EXPECT_EQ(drain(&q), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Queue_Count(&q), 0u);
    // The emptied queue still takes new elements at both ends correctly.
    Queue_Enqueue(&q, &newItem(4)->link);
    EXPECT_EQ(drain(&q), (std::vector<int>{4}));
}

TEST(Queue, MoveAllAppendsInOrderAndChangesOwners) {
    LibQueue a{}, b{};
    Queue_Enqueue(&a, &newItem(1)->link);
    Queue_Enqueue(&b, &newItem(2)->link);
    Queue_Enqueue(&b, &newItem(3)->link);
    Queue_MoveAll(&a, &b);
    EXPECT_TRUE(Queue_IsEmpty(&b));
    EXPECT_EQ(Queue_Count(&b), 0u);
    EXPECT_EQ(Queue_Count(&a), 3u);
    for (LibQueueElement* e = a.head.load(); e; e = e->next) EXPECT_EQ(e->owner, &a);
    Queue_MoveAll(&b, &a);  // into an empty queue
    Queue_MoveAll(&b, &a);  // from an empty queue
    Queue_MoveAll(&b, &b);
    Queue_Enqueue(&b, &newItem(4)->link);  // the tail was carried over
    EXPECT_EQ(drain(&b), (std::vector<int>{1, 2, 3, 4}));
}

// The picked elements join the destination's tail and the rest stay, both in their order, with
// counts, owners and tails right on both sides.
TEST(Queue, MoveIfSplitsInOrder) {
    LibQueue src{}, dst{};
    Queue_Enqueue(&dst, &newItem(0)->link);
    for (int i = 1; i <= 7; ++i) Queue_Enqueue(&src, &newItem(i)->link);
    const auto odd = [](const LibQueueElement* e, void*) { return reinterpret_cast<const Item*>(e)->value % 2 == 1; };
    Queue_MoveIf(&dst, &src, odd, nullptr);
    EXPECT_EQ(Queue_Count(&dst), 5u);
    EXPECT_EQ(Queue_Count(&src), 3u);
    for (LibQueueElement* e = dst.head.load(); e; e = e->next) EXPECT_EQ(e->owner, &dst);
    for (LibQueueElement* e = src.head.load(); e; e = e->next) EXPECT_EQ(e->owner, &src);
    Queue_Enqueue(&src, &newItem(8)->link);
    Queue_Enqueue(&dst, &newItem(9)->link);
    LibQueue none{};
    Queue_MoveIf(&dst, &none, odd, nullptr);  // from an empty queue
    const auto all = [](const LibQueueElement*, void*) { return true; };
    LibQueue empty{};
    Queue_MoveIf(&empty, &src, [](const LibQueueElement*, void*) { return false; }, nullptr);
    EXPECT_TRUE(Queue_IsEmpty(&empty));
    EXPECT_EQ(drain(&src), (std::vector<int>{2, 4, 6, 8}));
    Queue_MoveIf(&empty, &dst, all, nullptr);
    EXPECT_TRUE(Queue_IsEmpty(&dst));
    EXPECT_EQ(drain(&empty), (std::vector<int>{0, 1, 3, 5, 7, 9}));
}

// A batch taken off the head leaves the rest with its tail, count and owners right; one put
// back joins the tail in its order.
TEST(Queue, ManyAtOnceKeepOrderCountsAndTails) {
    LibQueue q{}, other{};
    for (int i = 1; i <= 5; ++i) Queue_Enqueue(&q, &newItem(i)->link);
    LibQueueElement* got[8] = {};
    ASSERT_EQ(Queue_DequeueMany(&q, got, 3), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reinterpret_cast<Item*>(got[i])->value, i + 1);
        EXPECT_EQ(got[i]->next, nullptr);
        EXPECT_EQ(got[i]->owner, nullptr);
    }
    EXPECT_EQ(Queue_Count(&q), 2u);
    Queue_EnqueueMany(&other, got, 3);
    EXPECT_EQ(Queue_Count(&other), 3u);
    for (LibQueueElement* e = other.head.load(); e; e = e->next) EXPECT_EQ(e->owner, &other);
    // Asking for more than there are empties the queue and leaves no stale tail behind.
    ASSERT_EQ(Queue_DequeueMany(&q, got, 8), 2u);
    EXPECT_TRUE(Queue_IsEmpty(&q));
    EXPECT_EQ(Queue_DequeueMany(&q, got + 2, 8), 0u);
    Queue_Enqueue(&q, &newItem(6)->link);
    Queue_EnqueueMany(&q, got, 2);
    Queue_EnqueueMany(&q, got, 0);
    EXPECT_EQ(drain(&q), (std::vector<int>{6, 4, 5}));
    EXPECT_EQ(drain(&other), (std::vector<int>{1, 2, 3}));
}

TEST(Queue, FreeAllAndReset) {
    LibQueue q{};
    for (int i = 0; i < 5; ++i) Queue_Enqueue(&q, &newItem(i)->link);
    Queue_FreeAll(&q);  // the leak checker of the sanitizer build verifies the frees
    EXPECT_TRUE(Queue_IsEmpty(&q));
    EXPECT_EQ(Queue_Count(&q), 0u);

    Item kept{};
    Queue_Enqueue(&q, &kept.link);
    EXPECT_EQ(Queue_Reset(&q), kLibErrNone);
    EXPECT_TRUE(Queue_IsEmpty(&q));
    EXPECT_EQ(kept.link.owner, &q);  // elements are not looked at
}

TEST(Queue, ProducerThreadsAndAConsumerLoseNothing) {
    constexpr int kPerThread = 2000;
    LibQueue q{};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&q, t] {
            for (int i = 0; i < kPerThread; ++i) Queue_Enqueue(&q, &newItem(t * kPerThread + i)->link);
        });
    std::vector<int> seen(4 * kPerThread, 0);
    std::vector<int> lastPerThread(4, -1);
    int taken = 0;
    while (taken < 4 * kPerThread) {
        LibQueue local{};
        Queue_MoveAll(&local, &q);
        while (LibQueueElement* e = Queue_Dequeue(&local)) {
            const int v = reinterpret_cast<Item*>(e)->value;
            ++seen[v];
            EXPECT_LT(lastPerThread[v / kPerThread], v % kPerThread);  // each producer's order holds
            lastPerThread[v / kPerThread] = v % kPerThread;
            Mem_DisposePtr(e);
            ++taken;
        }
        std::this_thread::yield();
    }
    for (auto& p : producers) p.join();
    EXPECT_TRUE(Queue_IsEmpty(&q));
    for (int n : seen) EXPECT_EQ(n, 1);
}

}  // namespace
