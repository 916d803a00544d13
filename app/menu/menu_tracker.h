#pragma once
// The menus' own tracker client as the highscore screens use it: score records posted, rank
// counts and the two network lists searched, results read back, and the version question of
// start-up. MenuTrackerService opens one on demand; the networking subsystem's client stands
// behind it in the program (menu_tracker_vesker.h), a scripted one in tests.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/app_network.h"

// What the client reports to the menus; called from inside the client's idle steps.
class MenuTrackerEvents {
public:
    virtual ~MenuTrackerEvents() = default;
    virtual void trackerEvent(uint32_t transactionId, uint32_t event) = 0;
};

class MenuTrackerClient : public TrackerVersionClient {
public:
    static constexpr int32_t kStatusOnline = 3;
    static constexpr uint32_t kEventOffline = 0;  // the login ended: the tracker watches no search of ours
    static constexpr uint32_t kEventNotify = 6;   // a watched search's result set changed
    static constexpr uint32_t kRecordScore = 1;
    static constexpr uint32_t kSearchNotify = 1;

    struct Progress {
        int32_t received = 0;  // -1 while the request is outstanding
        int32_t count = 0;     // matches (count-only searches: the count)
        bool notified = false;
        uint32_t changes = 0;  // rises with each answer, record and notification
    };

    // Destroying the client closes it in an orderly way (a goodbye to the tracker).

    // 0, or the client's error. The record's entries go out in their order.
    virtual int32_t insert(uint32_t id, uint32_t recordKind, const TrackerRecord& record) = 0;
    // The query in its text form; non-zero when it cannot be parsed or the search not started.
    virtual int32_t search(uint32_t id, uint32_t recordKind, uint32_t flags, const std::string& query) = 0;
    // Runs the library's idle pump once, then reads the search.
    virtual Progress getSearchProgress(uint32_t id) = 0;
    // None for an unknown id; a record of at most one entry for one not yet received.
    virtual std::optional<TrackerRecord> getSearchResult(uint32_t id, uint32_t index) = 0;
    // 0 offline, 1 failed for good, 2 connecting, 3 online.
    virtual int32_t getStatus() = 0;
};

class MenuTrackerService {
public:
    virtual ~MenuTrackerService() = default;
    virtual bool isNetworkAvailable() = 0;  // TCP/IP can be used
    // A client of kind "Zarnok" on its own UDP endpoint towards the configured tracker, reporting
    // to `events`; none when it cannot be opened.
    virtual std::unique_ptr<MenuTrackerClient> open(MenuTrackerEvents& events) = 0;
};
