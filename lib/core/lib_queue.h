#pragma once
// FIFO queues of caller records, shared between the main thread and notifier or timer threads.
// Every change is atomic under the queues' lock; a record starts with a LibQueueElement and is
// in at most one queue at a time. A zero-filled LibQueue is an empty queue.
#include <atomic>
#include <cstdint>

#include "lib/core/lib_errors.h"

struct LibQueue;

// The link header at the start of every queued record; the rest belongs to the caller.
struct LibQueueElement {
    LibQueueElement* next;  // following element, null at the tail
    LibQueue* owner;        // the queue holding it, null when in none
};

struct LibQueue {
    std::atomic<LibQueueElement*> head;  // read without the lock to see an empty queue
    LibQueueElement* tail;
    std::atomic<uint32_t> count;
    uint32_t spare;
};

void Queue_Init(LibQueue* q);                                // clears the record, ignoring its elements
LibErr Queue_Reset(LibQueue* q);                             // the same; returns 0
void Queue_Enqueue(LibQueue* q, LibQueueElement* e);         // appends at the tail
LibQueueElement* Queue_Dequeue(LibQueue* q);                 // takes the head off, or null when empty
void Queue_MoveAll(LibQueue* dst, LibQueue* src);            // moves every element, in order, to dst's tail
// Moves the elements `take` picks, in order, to dst's tail, the rest staying in src in order, all
// under one hold of the lock. `take` runs under the lock: it only reads the element.
void Queue_MoveIf(LibQueue* dst, LibQueue* src, bool (*take)(const LibQueueElement* e, void* context), void* context);
// Batches, each under one hold of the lock: up to `count` elements taken off the head into
// `out`, in order (returns how many); and `count` elements appended at the tail, in order.
uint32_t Queue_DequeueMany(LibQueue* q, LibQueueElement** out, uint32_t count);
void Queue_EnqueueMany(LibQueue* q, LibQueueElement* const* elements, uint32_t count);
uint32_t Queue_Count(const LibQueue* q);                     // number of elements
bool Queue_IsEmpty(const LibQueue* q);                       // true when there are none
void Queue_FreeAll(LibQueue* q);                             // takes every element off, freeing each with Mem_DisposePtr
