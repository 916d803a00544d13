/*
 * Puts the menus' tracker interface on top of the networking library's C-style calls. The
 * service's open creates a library client and gives it to a VeskerMenuTracker, which owns it until
 * its destructor closes it. Outgoing records and queries become hash tables that live for one
 * call; incoming tables are copied into TrackerRecord entries, so callers never hold a library
 * table. Events run the other way, through the user pointer registered in open, so the
 * MenuTrackerEvents object has to outlive the client.
 */
#include "app/menu/menu_tracker_vesker.h"

#include <algorithm>
#include <cstdint>

#include "lib/core/lib_hash.h"
#include "net/net_transport.h"
#include "net/tracker.h"

namespace {

constexpr HashFlags kRecordFlags = kHashExtended;
constexpr const char* kTrackerKind = "Zarnok";

struct HashOwner {
    HashPrivate* table;
    ~HashOwner() { Hash_Dispose(table); }
};

TrackerRecord recordOf(HashPrivate* table) {
    TrackerRecord record;
    const char* key = nullptr;
    const char* value = nullptr;
    // Walks by position until the table reports no further entry, so order and repeated keys
    // survive. Null strings become empty ones, because a std::string must not be built from null.
    for (size_t i = 0; Hash_GetEntryAt(table, i, &key, &value); ++i)
        record.entries.emplace_back(key ? key : "", value ? value : "");
    return record;
}

class VeskerMenuTracker final : public MenuTrackerClient {
public:
    explicit VeskerMenuTracker(TrackerClient* client) : client_(client) {}
    ~VeskerMenuTracker() override { Vesker_Close(client_, true); }

    void requestVersion(const std::string& product) override { Vesker_RequestVersion(client_, product.c_str()); }
    TrackerRecord getVersionResult(const std::string& product) override {
        HashPrivate* record = Vesker_GetVersionResult(client_, product.c_str());
        // No result and a result without entries look the same to the caller here, unlike in
        // getSearchResult.
        return record ? recordOf(record) : TrackerRecord{};
    }

    int32_t insert(uint32_t id, uint32_t recordKind, const TrackerRecord& record) override {
        HashOwner table{Hash_New(kRecordFlags)};
        if (!table.table) return kLibErrNoMemory;
        // The first entry that fails ends the insert before the tracker call, so no partial record
        // is posted; HashOwner frees the table on that path too.
        for (const auto& [key, value] : record.entries)
            if (const LibErr err = Hash_AppendString(table.table, key.c_str(), value.c_str()); err != 0) return err;
        return Vesker_Insert(client_, id, recordKind, table.table);
    }
    int32_t search(uint32_t id, uint32_t recordKind, uint32_t flags, const std::string& query) override {
        HashOwner table{Hash_ParseString(kRecordFlags, query.c_str())};
        if (!table.table) return kLibErrParam;
        return Vesker_Search(client_, id, recordKind, flags, table.table);
    }
    Progress getSearchProgress(uint32_t id) override {
        Progress p;
        int32_t received = 0;
        uint32_t count = 0;
        bool notified = false;
        p.changes = Vesker_GetSearchProgress(client_, id, &received, &count, &notified);
        p.received = received;
        // Capped before the sign changes: a count of 3000000000 becomes 2147483647 instead of a
        // negative number.
        p.count = static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
        p.notified = notified;
        return p;
    }
    std::optional<TrackerRecord> getSearchResult(uint32_t id, uint32_t index) override {
        HashPrivate* record = Vesker_GetSearchResult(client_, id, index);
        if (!record) return std::nullopt;
        return recordOf(record);
    }
    int32_t getStatus() override { return static_cast<int32_t>(Vesker_GetStatus(client_, nullptr, nullptr)); }

private:
    TrackerClient* client_;
};

void onTrackerEvent(TrackerClient*, void* user, uint32_t id, uint32_t event) {
    // The cast is valid only because open passes a MenuTrackerEvents pointer, not one to a derived
    // class.
    static_cast<MenuTrackerEvents*>(user)->trackerEvent(id, event);
}

}  // namespace

bool VeskerMenuTrackerService::isNetworkAvailable() {
    return available_ ? available_() : NetEndpoint_IsNetworkAvailable(kNetworkTcpIp);
}

std::unique_ptr<MenuTrackerClient> VeskerMenuTrackerService::open(MenuTrackerEvents& events) {
    TrackerClient* client = nullptr;
    if (Vesker_Open(&client, &events, onTrackerEvent, nullptr, false, kTrackerKind, nullptr, nullptr) != 0 || !client)
        return nullptr;
    return std::make_unique<VeskerMenuTracker>(client);
}
