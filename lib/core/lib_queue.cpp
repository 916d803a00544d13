/*
 * Keeps FIFO chains threaded through the records themselves, so queuing allocates nothing. Changes
 * run under one lock and mostly build on two helpers: takeAll empties a queue and hands back its
 * chain, append links one element at a tail. Head and count are atomic because the emptiness
 * checks and Queue_Count read them without the lock; tail has no such protection and needs it
 * held.
 */
#include "lib/core/lib_queue.h"

#include <mutex>

#include "lib/core/lib_memory.h"

namespace {

// Queues are handed between threads, so one lock guards every queue, as the library's single
// global lock does; Queue_MoveAll takes it once for both queues.
std::mutex& queueLock() {
    static std::mutex m;
    return m;
}

// Detaches the whole chain; the caller holds the lock.
LibQueueElement* takeAll(LibQueue* q) {
    // The elements keep their next and owner, so the caller can still walk the chain from the
    // returned head.
    LibQueueElement* first = q->head.load();
    q->head.store(nullptr);
    q->tail = nullptr;
    q->count.store(0);
    return first;
}

// Links `e` at the tail; the caller holds the lock and counts it.
void append(LibQueue* q, LibQueueElement* e) {
    e->next = nullptr;
    e->owner = q;
    // Tail and head are null together, so a null tail means the element becomes the head as well.
    if (q->tail)
        q->tail->next = e;
    else
        q->head.store(e);
    q->tail = e;
}

}  // namespace

void Queue_Init(LibQueue* q) {
    std::lock_guard lock(queueLock());
    takeAll(q);
    q->spare = 0;
}

LibErr Queue_Reset(LibQueue* q) {
    Queue_Init(q);
    return kLibErrNone;
}

void Queue_Enqueue(LibQueue* q, LibQueueElement* e) {
    std::lock_guard lock(queueLock());
    append(q, e);
    q->count.fetch_add(1);
}

LibQueueElement* Queue_Dequeue(LibQueue* q) {
    if (!q->head.load()) return nullptr;
    std::lock_guard lock(queueLock());
    LibQueueElement* e = q->head.load();
    if (!e) return nullptr;  // emptied by another thread since the look
    q->head.store(e->next);
    // Tail must go with the last element, or the next append would link behind a record that has
    // left.
    if (!e->next) q->tail = nullptr;
    q->count.fetch_sub(1);
    e->next = nullptr;
    e->owner = nullptr;
    return e;
}

uint32_t Queue_DequeueMany(LibQueue* q, LibQueueElement** out, uint32_t count) {
    if (count == 0 || !q->head.load()) return 0;
    std::lock_guard lock(queueLock());
    uint32_t n = 0;
    LibQueueElement* e = q->head.load();
    for (; e && n < count; ++n) {
        LibQueueElement* const next = e->next;
        e->next = nullptr;
        e->owner = nullptr;
        out[n] = e;
        e = next;
    }
    // With 5 queued and a count of 3, `e` is now the fourth element and becomes the head, leaving
    // 2.
    q->head.store(e);
    if (!e) q->tail = nullptr;
    q->count.fetch_sub(n);
    return n;
}

void Queue_EnqueueMany(LibQueue* q, LibQueueElement* const* elements, uint32_t count) {
    if (count == 0) return;
    std::lock_guard lock(queueLock());
    for (uint32_t i = 0; i < count; ++i) append(q, elements[i]);
    q->count.fetch_add(count);
}

void Queue_MoveAll(LibQueue* dst, LibQueue* src) {
    // An empty source is seen without the lock, as Queue_Dequeue sees one.
    if (dst == src || !src->head.load()) return;
    std::lock_guard lock(queueLock());
    // Read before takeAll sets it to zero.
    const uint32_t moved = src->count.load();
    LibQueueElement* first = takeAll(src);
    if (!first) return;
    LibQueueElement* last = first;
    for (LibQueueElement* e = first; e; e = e->next) {
        e->owner = dst;
        last = e;
    }
    if (dst->tail)
        dst->tail->next = first;
    else
        dst->head.store(first);
    dst->tail = last;
    dst->count.fetch_add(moved);
}

void Queue_MoveIf(LibQueue* dst, LibQueue* src, bool (*take)(const LibQueueElement* e, void* context), void* context) {
    if (dst == src || !src->head.load()) return;
    std::lock_guard lock(queueLock());
    // Emptying src first lets kept elements be appended to it again. If `take` picks B and D from
    // A B C D, src ends as A C with count 2, and dst gains B D.
    LibQueueElement* e = takeAll(src);
    uint32_t kept = 0, moved = 0;
    while (e) {
        LibQueueElement* const next = e->next;
        // The lock is not recursive, so `take` must not call a queue function that locks.
        if (take(e, context)) {
            append(dst, e);
            ++moved;
        } else {
            append(src, e);
            ++kept;
        }
        e = next;
    }
    src->count.store(kept);
    dst->count.fetch_add(moved);
}

uint32_t Queue_Count(const LibQueue* q) { return q->count.load(); }

bool Queue_IsEmpty(const LibQueue* q) { return q->head.load() == nullptr; }

void Queue_FreeAll(LibQueue* q) {
    LibQueueElement* e;
    {
        std::lock_guard lock(queueLock());
        // Once detached, the chain is out of other threads' reach through the queue, so the
        // freeing can run unlocked.
        e = takeAll(q);
    }
    while (e) {
        LibQueueElement* next = e->next;
        e->next = nullptr;
        e->owner = nullptr;
        Mem_DisposePtr(e);
        e = next;
    }
}
