/*
 * Plays back scripted tracker answers to code that talks to a MenuTrackerClient. The service owns
 * the script, the status, the poll hook and the log. A client borrows all four by reference and
 * keeps only a poll count per search id, so the service must outlive its clients. A search starts
 * the count, every progress call for that id advances it and works out how many records have
 * arrived, and results are then read from the script by index. Events go the other way, through
 * the receiver passed to open().
 */
#pragma once
// A scripted tracker client for the highscore screens: each search answers after a number of
// progress polls (or never) with the scripted count and records, a few records per poll; posts
// and searches are logged with their texts. The status can be changed from a poll hook.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/menu/menu_tracker.h"

namespace menu_test {

struct TrackerAnswer {
    std::vector<TrackerRecord> records;
    int32_t count = -1;        // -1: the number of records
    int answerAfterPolls = 1;  // 0 or less: never answers
    int recordsPerPoll = 100;
    bool beyondCount = false;  // a confused tracker: one record more than counted, and more with each poll
};

struct FakeTrackerLog {
    struct Search {
        uint32_t id, kind, flags;
        std::string query;
    };
    struct Insert {
        uint32_t id, kind;
        TrackerRecord record;
    };
    std::vector<Search> searches;
    std::vector<Insert> inserts;
    int polls = 0;
    // Counts refused attempts too, so it can run ahead of closes, which grows only when a client
    // is destroyed.
    int opens = 0;
    int closes = 0;
};

class FakeMenuTracker final : public MenuTrackerClient {
public:
    FakeMenuTracker(FakeTrackerLog& log, std::map<uint32_t, TrackerAnswer>& answers, int32_t& status,
                    std::function<void()>& onPoll)
        : log_(log), answers_(answers), status_(status), onPoll_(onPoll) {}
    ~FakeMenuTracker() override { ++log_.closes; }

    void requestVersion(const std::string&) override {}
    TrackerRecord getVersionResult(const std::string& product) override { return {{{"$PRODUCT", product}}}; }

    int32_t insert(uint32_t id, uint32_t kind, const TrackerRecord& record) override {
        log_.inserts.push_back({id, kind, record});
        return 0;
    }
    int32_t search(uint32_t id, uint32_t kind, uint32_t flags, const std::string& query) override {
        log_.searches.push_back({id, kind, flags, query});
        // Searching again with the same id restarts its answer from the first poll.
        polls_[id] = 0;
        return 0;
    }
    Progress getSearchProgress(uint32_t id) override {
        ++log_.polls;
        // Runs before the script is read, so a change made by the hook already shapes this poll's
        // answer.
        if (onPoll_) onPoll_();
        Progress p;
        const auto searched = polls_.find(id);
        if (searched == polls_.end()) return p;
        const int polls = ++searched->second;
        // An id without a script gets a default entry here: no records, a count of 0, answered on
        // the first poll.
        const TrackerAnswer& a = answers_[id];
        if (a.answerAfterPolls <= 0 || polls < a.answerAfterPolls) {
            p.received = -1;
            return p;
        }
        p.count = a.count >= 0 ? a.count : static_cast<int32_t>(a.records.size());
        // With answerAfterPolls 3, recordsPerPoll 2 and five records, polls 1 and 2 report -1,
        // then polls 3 to 6 report 0, 2, 4 and 5 received.
        const int64_t arrived = int64_t{polls - a.answerAfterPolls} * a.recordsPerPoll;
        p.received = static_cast<int32_t>(a.beyondCount ? arrived + 1 : std::min<int64_t>(arrived, p.count));
        return p;
    }
    // Gives nothing for an id that was not searched and an empty record past the script's end. It
    // does not check whether the record has arrived yet.
    std::optional<TrackerRecord> getSearchResult(uint32_t id, uint32_t index) override {
        if (!polls_.count(id)) return std::nullopt;
        const TrackerAnswer& a = answers_[id];
        if (index >= a.records.size()) return TrackerRecord{};
        return a.records[index];
    }
    int32_t getStatus() override { return status_; }

private:
    FakeTrackerLog& log_;
    std::map<uint32_t, TrackerAnswer>& answers_;
    int32_t& status_;
    std::function<void()>& onPoll_;
    std::map<uint32_t, int> polls_;
};

struct FakeMenuTrackerService final : MenuTrackerService {
    bool available = true;
    bool opens = true;
    int32_t status = MenuTrackerClient::kStatusOnline;
    std::map<uint32_t, TrackerAnswer> answers;
    std::function<void()> onPoll;
    FakeTrackerLog log;
    MenuTrackerEvents* events = nullptr;

    bool isNetworkAvailable() override { return available; }
    std::unique_ptr<MenuTrackerClient> open(MenuTrackerEvents& e) override {
        // Counted before the refusal below, and events is set only when a client is really handed
        // out.
        ++log.opens;
        if (!opens) return nullptr;
        events = &e;
        return std::make_unique<FakeMenuTracker>(log, answers, status, onPoll);
    }
    // Needs a successful open() first, since events is null until then.
    void notify(uint32_t id) { events->trackerEvent(id, MenuTrackerClient::kEventNotify); }
    void goOffline() { events->trackerEvent(0, MenuTrackerClient::kEventOffline); }
    std::vector<std::string> queries() const {
        std::vector<std::string> all;
        for (const auto& s : log.searches) all.push_back(s.query);
        return all;
    }
};

}  // namespace menu_test
