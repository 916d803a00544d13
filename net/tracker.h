#pragma once
// The tracker client's public calls: posting records, searching them, chat through the server
// and the version check. Records passed in stay the caller's; records handed out belong to the
// client and stay valid as each call says.
#include <cstdint>

#include "lib/core/lib_errors.h"
#include "lib/core/lib_hash.h"
#include "net/net_address.h"
#include "net/tracker_client.h"

// Record kinds of Vesker_Insert and Vesker_Search.
enum TrackerRecordKind : uint32_t { kTrackerRecordHost = 0, kTrackerRecordScore = 1, kTrackerRecordData = 2 };
// Flags of Vesker_Search.
constexpr uint32_t kTrackerSearchNotify = 1;     // ask to be told of new matches (event 6)
constexpr uint32_t kTrackerSearchCountOnly = 2;  // only the number of matches

// Posts `record` under `id` (again, when the id already posts one): event 2 when confirmed.
// -7002 when the id belongs to a transaction of another type, which is then gone.
LibStatus Vesker_Insert(TrackerClient* client, uint32_t id, uint32_t recordKind, HashPrivate* record);
// Searches with `query` under `id`: event 3 with the count, 4 per record, 5 when all are in.
LibStatus Vesker_Search(TrackerClient* client, uint32_t id, uint32_t recordKind, uint32_t flags, HashPrivate* query);
// Gives up the transaction `id` (telling the server while online); -7005 for an unknown id.
LibStatus Vesker_Cancel(TrackerClient* client, uint32_t id);
// Sends a chat record through the server, to `target` or, when null, to every client it relays to.
LibStatus Vesker_SendMessage(TrackerClient* client, const NetworkAddress* target, HashPrivate* record);
// The oldest received message, kept until the next call; the empty record when none.
HashPrivate* Vesker_GetMessage(TrackerClient* client);
// Asks for the newest version of `product`; a null client asks on an endpoint of its own.
LibStatus Vesker_RequestVersion(TrackerClient* client, const char* product);
// The version record of `product`: "$PRODUCT" alone until the answer came. With a null client
// null when the product was never asked for; with a client the empty record.
HashPrivate* Vesker_GetVersionResult(TrackerClient* client, const char* product);
