// The tracker client's transactions against the loopback test tracker, on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/tracker.h"
#include "net/tracker_private.h"
#include "tracker_test_support.h"

namespace {

using namespace tracker_test;

// A table for the length of a test.
class Table {
public:
    // A Table written inside a call is a temporary: it is parsed there and disposed when that
    // statement ends, before the test advances the clock. What the tests later see sent therefore
    // has to come from the client's own state.
    explicit Table(const char* text) : t_(Hash_ParseString(kHashExtended, text)) {}
    ~Table() { Hash_Dispose(t_); }
    // Lets a Table stand where the client's functions take a HashPrivate*. Ownership stays here,
    // so the pointer must not be used after the Table is gone.
    operator HashPrivate*() const { return t_; }

private:
    HashPrivate* t_;
};

// Folds three cases into "": no table, no such key, and a key with an empty value. That keeps
// std::string from being built from null, but a test that must tell an absent key from an empty
// one needs another check.
std::string value(HashPrivate* t, const char* key) {
    const char* v = t ? Hash_GetValue(t, key, nullptr) : nullptr;
    return v ? v : "";
}

// Tests act through `client`, let time pass with `advance`, and then judge two records: what
// reached `tracker`, and which events were appended to `log`. The helpers below read the second
// and prepare the first.
class TrackerTransactionsTest : public TrackerFixture {
protected:
    // Keeps the order in which the events were logged, so a test can check a sequence and not just
    // a number. The client is compared too, since two clients may be open at once and log into the
    // same list.
    std::vector<uint32_t> eventsOf(TrackerClient* c, uint32_t id) const {
        std::vector<uint32_t> out;
        for (const Event& e : log)
            if (e.client == c && e.id == id) out.push_back(e.event);
        return out;
    }
    // Counts over all ids of the client, so a test with two searches running waits for the sum of
    // both.
    size_t count(TrackerClient* c, uint32_t event) const {
        return size_t(std::count_if(log.begin(), log.end(),
                                    [&](const Event& e) { return e.client == c && e.event == event; }));
    }
    // The width of the number depends on n, the size of the set, not on i: 20 hosts are p01 to
    // p20, 110 hosts are p001 to p110. Names of equal length sort as text in the order of their
    // numbers, so with SORT='$NAME' record k belongs in slot k - 1.
    void addHosts(int n) {
        for (int i = 1; i <= n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, n > 99 ? "p%03d" : "p%02d", i);
            tracker.AddRecord("HOST", {netfake::Entry{"$KIND", '=', "ZARNOK", true},
                                       netfake::Entry{"$NAME", '=', name, true}});
        }
    }
};

TEST_F(TrackerTransactionsTest, AnUnansweredRequestFollowsTheScheduleAndGoesOutAfterTheNextLogin) {
    // Without a new host id at the second login, the checks at the end could not tell a request
    // rebuilt for that login from the old text sent again.
    tracker.script().freshHostIds = true;
    open();
    ASSERT_EQ(state(), kTrackerOnline);
    const uint32_t firstHost = TrackerClient_GetHostId(client);
    // Silence starts after the login, so the client is online and the insert really goes out, but
    // neither it nor its repeats are answered.
    tracker.script().silent = true;
    const double start = seconds();
    ASSERT_EQ(Vesker_Insert(client, 1, kTrackerRecordHost, Table("$NAME=ann")), 0);
    ASSERT_TRUE(advance(40, [&] { return state() == kTrackerOffline; }));
    const auto sent = tracker.ArrivalsOf("INSERT");
    ASSERT_EQ(sent.size(), 5u);
    // The pauses grow by a second: 5, 6, 7 and 8 s between sends, then 9 s of waiting before the
    // client gives up. That puts the change to offline about 26 + 9 = 35 s after the insert,
    // inside the 40 s allowed above.
    const double schedule[] = {0, 5, 11, 18, 26};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(sent[i].time - start, schedule[i], 1.1) << i;
        EXPECT_EQ(sent[i].text, sent[0].text);  // the same request, unchanged
    }
    EXPECT_NEAR(seconds() - sent[4].time, 9, 1.1);
    EXPECT_STREQ(TrackerClient_GetLastReason(client), "Transaction timeout to server");

    // The request waits through the outage and goes out right after the next login, under
    // that login's host id.
    tracker.script().silent = false;
    // (Silent for a minute by then: the next try comes a minute after the outage began.)
    ASSERT_TRUE(advance(70, [&] { return arrivals("INSERT") == 6; }));
    EXPECT_EQ(state(), kTrackerOnline);
    const uint32_t secondHost = TrackerClient_GetHostId(client);
    EXPECT_NE(secondHost, firstHost);
    // The sixth INSERT; the five before it belong to the outage and carry the first host id.
    const auto again = tracker.ArrivalsOf("INSERT").back();
    EXPECT_EQ(netfake::Get(again.message, "HOSTID"), std::to_string(secondHost));
    // The login raised the NAT kind, which builds the HOST record anew: its second request text.
    EXPECT_EQ(netfake::Get(again.message, "CXID"), "1/2");
    // Measured from the last HELLO, because logins tried during the outage may have arrived as
    // well and just the one that got through counts.
    EXPECT_LT(again.time - tracker.ArrivalsOf("HELLO").back().time, 0.35);
    // The request was sent six times but must end in a single inserted event.
    ASSERT_TRUE(advance(1, [&] { return count(client, kTrackerEventInserted) == 1; }));
}

TEST_F(TrackerTransactionsTest, SearchResultsArePagedIntoTheirSlots) {
    addHosts(20);
    // Three disturbances at once: an answer for record 9 is lost, the one for record 3 comes
    // twice, and answers arrive in reverse. Slots filled in order of arrival would fail the name
    // check below; slots filled by record number pass it.
    tracker.script().dropLookups = {9};
    tracker.script().repeatLookups = {3};
    tracker.script().reverseLookups = true;
    open();
    ASSERT_EQ(state(), kTrackerOnline);
    ASSERT_EQ(Vesker_Search(client, 7, kTrackerRecordHost, 0, Table("SORT='$NAME'")), 0);
    ASSERT_TRUE(advance(8, [&] { return count(client, kTrackerEventSearchDone) == 1; }));
    // A further second, so that a surplus lookup or event after the end of the search would still
    // show in the counts below.
    advance(1);

    const auto lookups = tracker.ArrivalsOf("LOOKUP");
    // Twenty records at six to a page make 6 + 6 + 6 + 2, which is four requests; the fifth asks
    // again for the lost record.
    ASSERT_EQ(lookups.size(), 5u);
    const char* asked[] = {"1-6", "7-12", "13-18", "19-20"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(netfake::Get(lookups[i].message, "RECORDS"), asked[i]) << i;
    EXPECT_NEAR(lookups[1].time - lookups[0].time, 0.3, 0.15);  // a quarter second after 1-6 came
    // The dropped record alone, once 3 s have passed since the last page.
    EXPECT_EQ(netfake::Get(lookups[4].message, "RECORD"), "9");
    EXPECT_FALSE(netfake::Has(lookups[4].message, "RECORDS"));
    EXPECT_NEAR(lookups[4].time - lookups[3].time, 3.1, 0.15);

    int32_t received = 0;
    uint32_t slots = 0;
    // Starts as true so that the false expected below must have been written by the call.
    bool notified = true;
    EXPECT_GT(TrackerTx_SearchProgress(client, 7, &received, &slots, &notified), 20u);
    EXPECT_EQ(received, 20);
    EXPECT_EQ(slots, 20u);
    EXPECT_FALSE(notified);
    std::set<std::string> unique;
    for (uint32_t i = 0; i < 20; ++i) {
        HashPrivate* r = TrackerTx_SearchResult(client, 7, i);
        char name[16];
        // Slot i holds record i + 1: slot 0 is p01 and slot 19 is p20.
        std::snprintf(name, sizeof name, "p%02u", i + 1);
        EXPECT_EQ(value(r, "$NAME"), name) << i;
        EXPECT_FALSE(value(r, "$LOCATION").empty());
        EXPECT_TRUE(value(r, "RECORD").empty());  // only the record's own fields
        unique.insert(value(r, "$UNIQUEID"));
    }
    // Twenty different ids show that the second answer for record 3 went into its own slot and did
    // not push another record out.
    EXPECT_EQ(unique.size(), 20u);
    // One past the last slot reads as an empty result, while an id with no transaction gives null.
    EXPECT_TRUE(Hash_IsEmpty(TrackerTx_SearchResult(client, 7, 20)));
    EXPECT_EQ(TrackerTx_SearchResult(client, 8, 0), nullptr);
    EXPECT_EQ(count(client, kTrackerEventSearchRecord), 21u);  // the repeated one twice, in its slot
    // The count has to be reported before the first record, even when the answers come in reverse.
    EXPECT_EQ(eventsOf(client, 7).front(), uint32_t(kTrackerEventSearchCount));
}

// Records the server keeps sending unreadable are asked for at the paging pace a bounded number
// of times, then left out: the search ends with the others, and nothing more is asked.
TEST_F(TrackerTransactionsTest, UnreadableRecordsAreAskedForABoundedNumberOfTimesThenLeftOut) {
    addHosts(20);
    tracker.script().unreadableLookups = {5, 9};
    open();
    ASSERT_EQ(state(), kTrackerOnline);
    const double start = seconds();
    ASSERT_EQ(Vesker_Search(client, 7, kTrackerRecordHost, 0, Table("SORT='$NAME'")), 0);
    ASSERT_TRUE(advance(60, [&] { return count(client, kTrackerEventSearchDone) == 1; }));
    EXPECT_LT(seconds() - start, 25);
    // Send times by record number. One lookup may name several records, so the numbers are
    // unpacked from each message before grouping.
    std::map<int, std::vector<double>> asked;
    for (const auto& l : tracker.ArrivalsOf("LOOKUP"))
        for (int n : netfake::LookupNumbers(l.message)) asked[n].push_back(l.time);
    for (int n = 1; n <= 20; ++n) {
        // A readable record is asked for once; 5 and 9 use up the whole allowance of
        // kTrackerSlotAsks.
        const size_t times = n == 5 || n == 9 ? kTrackerSlotAsks : 1;
        ASSERT_EQ(asked[n].size(), times) << n;
        // Leaves a little slack under the 3 s that must pass before a record is asked for again.
        for (size_t i = 1; i < times; ++i) EXPECT_GE(asked[n][i] - asked[n][i - 1], 2.95) << n << " ask " << i;
    }

    int32_t received = 0;
    uint32_t slots = 0;
    TrackerTx_SearchProgress(client, 7, &received, &slots, nullptr);
    EXPECT_EQ(received, 18);
    // The slots of 5 and 9 are taken out, not left empty, so later records move up: record 6 ends
    // in slot 4, record 10 in slot 7 and record 20 in slot 17.
    EXPECT_EQ(slots, 18u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < slots; ++i) names.push_back(value(TrackerTx_SearchResult(client, 7, i), "$NAME"));
    std::vector<std::string> expected;
    for (int n = 1; n <= 20; ++n)
        if (n != 5 && n != 9) expected.push_back((n < 10 ? "p0" : "p") + std::to_string(n));
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(Hash_IsEmpty(TrackerTx_SearchResult(client, 7, 18)));

    // Once it is over nothing more is asked, and a late answer for a record left out changes nothing.
    const size_t lookups = arrivals("LOOKUP");
    // The predicate is never true, so this runs the full 30 s, ten times the pause between two
    // asks for a record.
    advance(30, [] { return false; }, 1000);
    EXPECT_EQ(arrivals("LOOKUP"), lookups);
    EXPECT_EQ(count(client, kTrackerEventSearchDone), 1u);
    EXPECT_EQ(state(), kTrackerOnline);
}

// A server that counts more records than were asked for (3,002 for 100) gets the hundred asked
// for, which all arrive; the rest are not fetched.
TEST_F(TrackerTransactionsTest, AnAnswerCountingMoreThanAskedShowsTheRecordsAskedFor) {
    // Ten hosts more than the limit of 100, so records 101 to 110 exist and would be fetched and
    // shown if the client followed the server's count.
    addHosts(110);
    tracker.script().countOverride = 3002;
    open();
    ASSERT_EQ(Vesker_Search(client, 7, kTrackerRecordHost, 0, Table("SORT='$NAME'")), 0);
    ASSERT_TRUE(advance(30, [&] { return count(client, kTrackerEventSearchDone) == 1; }));
    int32_t received = 0;
    uint32_t slots = 0;
    TrackerTx_SearchProgress(client, 7, &received, &slots, nullptr);
    EXPECT_EQ(slots, 100u);
    EXPECT_EQ(received, 100);
    EXPECT_EQ(value(TrackerTx_SearchResult(client, 7, 0), "$NAME"), "p001");
    EXPECT_EQ(value(TrackerTx_SearchResult(client, 7, 99), "$NAME"), "p100");
    // The number of slots would not reveal a request for too many records, so the numbers asked
    // for are checked on the wire as well.
    for (const auto& l : tracker.ArrivalsOf("LOOKUP"))
        for (int n : netfake::LookupNumbers(l.message)) EXPECT_LE(n, 100);
}

TEST_F(TrackerTransactionsTest, ASearchWithoutMatchesEndsAtOnce) {
    addHosts(3);
    open();
    ASSERT_EQ(Vesker_Search(client, 7, kTrackerRecordHost, 0, Table("$NAME=nobody")), 0);
    // A value the call does not give here, so the -1 below must have been written by it.
    int32_t received = 5;
    TrackerTx_SearchProgress(client, 7, &received, nullptr, nullptr);
    EXPECT_EQ(received, -1);  // asked, not yet answered
    ASSERT_TRUE(advance(1, [&] { return !eventsOf(client, 7).empty(); }));
    // The wait above stops at the first event. This second leaves room for the done event, and for
    // an unwanted further event or LOOKUP to show.
    advance(1);
    EXPECT_EQ(eventsOf(client, 7), (std::vector<uint32_t>{kTrackerEventSearchCount, kTrackerEventSearchDone}));
    EXPECT_EQ(arrivals("LOOKUP"), 0u);
    const auto search = tracker.ArrivalsOf("SEARCH").at(0).message;
    // The query named neither a limit nor a $KIND; the client adds both.
    EXPECT_EQ(netfake::Get(search, "LIMIT"), "100");
    EXPECT_EQ(netfake::Get(search, "$KIND"), "ZARNOK");
    TrackerTx_SearchProgress(client, 7, &received, nullptr, nullptr);
    // 0 means answered with nothing received, as opposed to the -1 before the answer.
    EXPECT_EQ(received, 0);
}

TEST_F(TrackerTransactionsTest, ACountQuerySendsNoLimitAndReportsTheCount) {
    for (int score : {3, 6, 9, 12})
        tracker.AddRecord("SCORE", {netfake::Entry{"$KIND", '=', "ZARNOK", true},
                                    netfake::Entry{"$SCORE", '=', std::to_string(score), true}});
    open();
    // Two ways to ask for the count alone: the word COUNT in the query, and the flag with an empty
    // query. Both must put COUNT on the wire and leave LIMIT out.
    ASSERT_EQ(Vesker_Search(client, 1, kTrackerRecordScore, 0, Table("COUNT $SCORE>6")), 0);
    ASSERT_EQ(Vesker_Search(client, 2, kTrackerRecordScore, kTrackerSearchCountOnly, Table("")), 0);
    ASSERT_TRUE(advance(1, [&] { return count(client, kTrackerEventSearchCount) == 2; }));
    const auto sent = tracker.ArrivalsOf("SEARCH");
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& s : sent) {
        EXPECT_TRUE(netfake::Has(s.message, "COUNT"));
        EXPECT_FALSE(netfake::Has(s.message, "LIMIT"));
    }
    uint32_t n = 0;
    int32_t received = 5;
    TrackerTx_SearchProgress(client, 1, &received, &n, nullptr);
    EXPECT_EQ(n, 3u);  // 6, 9 and 12: at least 6
    // A count makes no slots, so received is 0 although three records match, and no LOOKUP
    // follows.
    EXPECT_EQ(received, 0);
    TrackerTx_SearchProgress(client, 2, nullptr, &n, nullptr);
    EXPECT_EQ(n, 4u);
    EXPECT_TRUE(Hash_IsEmpty(TrackerTx_SearchResult(client, 1, 0)));
    EXPECT_EQ(arrivals("LOOKUP"), 0u);
}

// Slots are made for at most the records asked for, before any is fetched; a count that does not
// fit 32 bits is refused.
TEST_F(TrackerTransactionsTest, ACountBeyondWhatWasAskedGetsSlotsForWhatWasAsked) {
    addHosts(2);
    open();
    // `count` is what the server is made to claim, whatever its two hosts would give, and `taken`
    // says whether the client accepts it. `slots` is the number then reported: the smaller of
    // count and limit for a listing, the count itself for a count-only search.
    const struct {
        const char* query;
        uint32_t flags;
        int64_t count;
        bool taken;
        uint32_t slots;
    } cases[] = {
        {"", 0, 4294967295LL, true, 100},  {"", 0, 101, true, 100},  {"", 0, 100, true, 100},
        {"LIMIT=11", 0, 12, true, 11},     {"LIMIT=11", 0, 11, true, 11},
        // A count-only search makes no slots: any count that fits 32 bits is its answer.
        {"", kTrackerSearchCountOnly, 1000, true, 1000}, {"", kTrackerSearchCountOnly, 1500, true, 1500},
        {"", kTrackerSearchCountOnly, 4294967295LL, true, 4294967295u},
        {"", kTrackerSearchCountOnly, 4294967296LL, false, 0},
        {"", 0, 4294967296LL, false, 0},  // does not fit 32 bits: not read modulo
    };
    uint32_t id = 10;
    for (const auto& c : cases) {
        tracker.script().countOverride = c.count;
        // A fresh id per case, 11 for the first, keeps the events of one case out of the next.
        ++id;
        ASSERT_EQ(Vesker_Search(client, id, kTrackerRecordHost, c.flags, Table(c.query)), 0);
        advance(0.3);
        uint32_t n = 0;
        int32_t received = 5;
        TrackerTx_SearchProgress(client, id, &received, &n, nullptr);
        EXPECT_EQ(n, c.slots) << c.query << " " << c.count;
        // An accepted listing may already hold some of the two hosts, so received is checked just
        // for a refused count.
        if (!c.taken) {
            EXPECT_EQ(received, 0) << c.count;
        }
        // This is what proves the refusal. 4294967296 read modulo 2^32 is 0, which would give 0
        // slots too, but as an answered search without matches it would log events. No event at
        // all shows that the answer was not used.
        EXPECT_EQ(eventsOf(client, id).empty(), !c.taken) << c.count;
        // Ends the search before the next case. With 100 slots and two hosts on the tracker, it
        // would otherwise go on asking for the other 98.
        Vesker_Cancel(client, id);
    }
    // Not even a refused count costs the client its connection.
    EXPECT_EQ(state(), kTrackerOnline);
}

// Runs the range builder on slots made by hand, with neither tracker nor clock: the time and the
// kind of transport are arguments.
TEST(TrackerRangeText, NextRecordsToAskFor) {
    using Slot = TrackerResultSlot;
    // Larger than the greatest age used, 210 for 'B', so the unsigned subtractions below do not
    // wrap.
    constexpr uint32_t kNow = 1000;
    // Slot marks: 'n' never asked, 'r' received, a letter from 'A' asked at kNow - 200 - 10 * (letter - 'A')
    // (so 'B' longer ago than 'A'), 'f' asked just now.
    const struct {
        const char* marks;
        bool datagram;
        // Matters for datagrams: twenty slots never asked give 1-6 under a limit of 6, while the
        // same slots without datagrams give 1-20.
        uint32_t limit;
        const char* text;
    } cases[] = {
        {"nnnnnnnnnnnnnnnnnnnn", true, 6, "1-6"},
        {"nnnnnnnnnnnnnnnnnnnn", false, 6, "1-20"},
        {"rrrrrrnnnnnnnnnnnnnn", true, 6, "7-12"},
        {"rrrrrrrrrrrrrrrrrrnn", true, 6, "19-20"},
        {"n", true, 3, "1"},
        {"rAArrArr", true, 3, "2-3"},      // an overdue run of two counts 3 and ends the text
        {"rArrBrrr", true, 3, "5,2"},      // two singles, the one asked longer ago first
        {"rBrrArrr", true, 3, "2,5"},
        {"rffrrrrr", true, 3, ""},         // asked too recently
        {"rAffnnnn", true, 12, "5-8,2"},   // the block first, then what is overdue before it
        {"rrrr", true, 3, ""},
        {"rrrr", false, 3, ""},
    };
    for (const auto& c : cases) {
        // Built anew for each case, because the call below also updates the slots it asks for.
        std::vector<Slot> slots;
        for (const char* m = c.marks; *m; ++m) {
            Slot s;
            // 'n' matches none of these tests and keeps the default Slot, which counts as never
            // asked.
            if (*m == 'r') s.ask = Slot::kReceived;
            if (*m == 'f') s.ask = Slot::kAsked, s.askedAt = kNow - 10;
            // 'A' gives 800 and 'B' gives 790, both long enough ago to be overdue at 1000; 'f'
            // with 990 is not.
            if (*m >= 'A' && *m <= 'Z') s.ask = Slot::kAsked, s.askedAt = kNow - 200 - 10 * uint32_t(*m - 'A');
            slots.push_back(s);
        }
        EXPECT_EQ(TrackerTx_RangeText(slots, c.datagram, c.limit, kNow), c.text) << c.marks;
    }
    // What was asked counts as asked now: the same slots are not overdue right after.
    std::vector<Slot> slots(4);
    for (Slot& s : slots) s.ask = Slot::kAsked, s.askedAt = 0;
    // Four overdue slots come out as 1-4 despite the limit of 3, because a run is not cut. The
    // call sets their time to 500, so at 600 they are 100 old and left out, and at 681 they are
    // 181 old and due again.
    EXPECT_EQ(TrackerTx_RangeText(slots, true, 3, 500), "1-4");
    EXPECT_EQ(TrackerTx_RangeText(slots, true, 3, 600), "");
    EXPECT_EQ(TrackerTx_RangeText(slots, true, 3, 681), "1-4");
    // A slot asked for as often as a slot is, and overdue again, is given up instead.
    std::vector<Slot> tired(3);
    for (Slot& s : tired) s.ask = Slot::kAsked, s.askedAt = 0, s.asks = 1;
    tired[1].asks = kTrackerSlotAsks;
    // Slot 2 has used up its asks, so the run 1-3 breaks into 1 and 3. The text is not the only
    // result: the call marks that slot as given up and counts one more ask for each of the others.
    EXPECT_EQ(TrackerTx_RangeText(tired, true, 12, 500), "1,3");
    EXPECT_EQ(tired[1].ask, Slot::kGivenUp);
    EXPECT_EQ(tired[0].asks, 2u);
}

TEST_F(TrackerTransactionsTest, AnIdTakenByAnotherTypeIsRefusedAndTheOldTransactionIsGone) {
    open();
    ASSERT_EQ(Vesker_Search(client, 5, kTrackerRecordHost, 0, Table("")), 0);
    // The refusal also removes the search that held the id: its result is null and there is
    // nothing left to cancel. That frees id 5, so the same insert succeeds when it is tried again.
    EXPECT_EQ(Vesker_Insert(client, 5, kTrackerRecordHost, Table("$NAME=ann")), kLibErrState);
    EXPECT_EQ(TrackerTx_SearchResult(client, 5, 0), nullptr);
    EXPECT_EQ(Vesker_Cancel(client, 5), kLibErrNotFound);
    EXPECT_EQ(Vesker_Insert(client, 5, kTrackerRecordHost, Table("$NAME=ann")), 0);
    EXPECT_EQ(Vesker_Cancel(client, 5), 0);
    EXPECT_EQ(Vesker_Cancel(client, 5), kLibErrNotFound);
    // Two transactions have ended under id 5, but the one removed by the refused insert sends no
    // CANCEL. The single one expected comes from Vesker_Cancel.
    settle();
    EXPECT_EQ(arrivals("CANCEL"), 1u);  // online: the server hears of it
    EXPECT_EQ(netfake::Get(tracker.ArrivalsOf("CANCEL")[0].message, "CXID"), "5/2");
    EXPECT_EQ(state(), kTrackerOnline);
    // Ids the client takes step over the ones in use.
    EXPECT_EQ(Vesker_Insert(client, 1000, kTrackerRecordScore, Table("$SCORE=1")), 0);
    EXPECT_EQ(TrackerTx_NewId(client), 1001u);
}

TEST_F(TrackerTransactionsTest, MessagesTravelOneAfterTheOther) {
    open();
    tracker.script().silent = true;
    ASSERT_EQ(Vesker_SendMessage(client, nullptr, Table("$TEXT=first")), 0);
    ASSERT_EQ(Vesker_SendMessage(client, nullptr, Table("$TEXT=second")), 0);
    settle();
    // The second message is held back while the first has no answer.
    EXPECT_EQ(arrivals("MESSAGE"), 1u);
    tracker.script().silent = false;  // answers the first one's resend
    // The first resend is due 5 s after the send, so 7 s are enough. The three arrivals are the
    // first message, its resend, and then the second message.
    ASSERT_TRUE(advance(7, [&] { return arrivals("MESSAGE") == 3; }));
    const auto sent = tracker.ArrivalsOf("MESSAGE");
    EXPECT_EQ(sent[1].text, sent[0].text);
    EXPECT_EQ(netfake::Get(sent[2].message, "$TEXT"), "second");
    const std::string first = netfake::Get(sent[0].message, "CXID"), second = netfake::Get(sent[2].message, "CXID");
    // The part before the slash is the transaction id and the part after it the build. Successive
    // messages share one id and differ in the build, as 1000/1 and 1000/2 would.
    EXPECT_EQ(first.substr(0, first.find('/')), second.substr(0, second.find('/')));
    EXPECT_NE(first, second);
    EXPECT_EQ(sent[2].message.back().key, "CXID");  // the tag comes last
}

TEST_F(TrackerTransactionsTest, ARepeatedMessageIsAnsweredTwiceAndHandedOverOnce) {
    tracker.script().repeatMessages = true;
    open();
    // `client` still names the one opened first, which sends; this second one receives.
    TrackerClient* other = open();
    ASSERT_EQ(TrackerClient_GetState(other), kTrackerOnline);
    ASSERT_EQ(Vesker_SendMessage(client, nullptr, Table("$TEXT='hello there'")), 0);
    ASSERT_TRUE(advance(1, [&] { return count(other, kTrackerEventMessage) == 1; }));
    // Time for the second copy to arrive and, if it were handed over as well, to be logged.
    advance(0.5);
    EXPECT_EQ(count(other, kTrackerEventMessage), 1u);
    // Both copies must be answered. What counts is a RESULT that names MESSAGE without carrying
    // the text back; the condition adds 0 or 1 to the sum.
    size_t answers = 0;
    for (const auto& a : tracker.ArrivalsOf("RESULT"))
        answers += netfake::Has(a.message, "MESSAGE") && !netfake::Has(a.message, "$TEXT");
    EXPECT_EQ(answers, 2u);
    HashPrivate* m = Vesker_GetMessage(other);
    EXPECT_EQ(value(m, "$TEXT"), "hello there");
    EXPECT_FALSE(value(m, "$SENDER").empty());
    // The tag serves the exchange with the server and is taken out of what the caller reads.
    EXPECT_TRUE(value(m, "CXID").empty());
    // Reading takes a message off the queue, so a second read finds nothing.
    EXPECT_TRUE(Hash_IsEmpty(Vesker_GetMessage(other)));
    EXPECT_TRUE(Hash_IsEmpty(Vesker_GetMessage(client)));
}

TEST_F(TrackerTransactionsTest, ReceivedAndQueuedMessagesKeepAtMostAHundred) {
    open();
    TrackerClient* other = open();
    // The first message is in flight until answered; the rest queue up behind it.
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(Vesker_SendMessage(client, nullptr, Table(("$N=" + std::to_string(i)).c_str())), 0);
    // Message 0 is sent at once and 1 to 149 queue up. The queue keeps its newest hundred, 50 to
    // 149, so 101 messages are delivered. The receiver keeps a hundred as well and lets 0 go,
    // which leaves 50 as the first one read.
    ASSERT_TRUE(advance(30, [&] { return count(other, kTrackerEventMessage) == 101; }));
    // The first, then the newest hundred of the queue; the receiver kept the newest hundred.
    EXPECT_EQ(value(Vesker_GetMessage(other), "$N"), "50");
    int last = 50;
    // Reads until the queue is empty, so `last` ends as the newest message.
    for (HashPrivate* m = Vesker_GetMessage(other); !Hash_IsEmpty(m); m = Vesker_GetMessage(other))
        last = std::stoi(value(m, "$N"));
    EXPECT_EQ(last, 149);
}

TEST_F(TrackerTransactionsTest, ANotificationIsAnsweredAndReported) {
    open();
    TrackerClient* other = open();
    // The tracker holds no scores yet, so this search is soon done. With the flag set, a matching
    // insert by another client is still reported to it afterwards.
    ASSERT_EQ(Vesker_Search(client, 3, kTrackerRecordScore, kTrackerSearchNotify, Table("")), 0);
    ASSERT_TRUE(advance(1, [&] { return count(client, kTrackerEventSearchDone) == 1; }));
    EXPECT_TRUE(netfake::Has(tracker.ArrivalsOf("SEARCH")[0].message, "NOTIFY"));
    ASSERT_EQ(Vesker_Insert(other, 2, kTrackerRecordScore, Table("$SCORE=40")), 0);
    ASSERT_TRUE(advance(1, [&] { return count(client, kTrackerEventNotify) == 1; }));
    EXPECT_EQ(count(other, kTrackerEventInserted), 1u);
    bool notified = false;
    // The two counts are not wanted here; null is accepted for an output the caller does not need.
    TrackerTx_SearchProgress(client, 3, nullptr, nullptr, &notified);
    EXPECT_TRUE(notified);
    // The client has to answer the server's notification itself, with one RESULT that names
    // NOTIFY.
    size_t answered = 0;
    for (const auto& a : tracker.ArrivalsOf("RESULT")) answered += netfake::Has(a.message, "NOTIFY");
    EXPECT_EQ(answered, 1u);
}

TEST_F(TrackerTransactionsTest, RelayedJoinRequestsNeedNumericAddresses) {
    const struct {
        // `event` 0 stands for a request that must not be reported at all; its answer carries the
        // reason. An accepted request is answered with an empty RESULT.
        bool invite, hostName;
        const char* answer;
        uint32_t event;
    } cases[] = {
        {true, false, "", kTrackerEventInvite},
        {false, false, "", kTrackerEventMatch},
        {true, true, "Invalid $SENDER in INVITE packet", 0},
        {false, true, "Invalid $SENDER in MATCH packet", 0},
    };
    open();
    TrackerClient* host = open();
    ASSERT_EQ(TrackerClient_GetState(host), kTrackerOnline);
    NetworkAddress target, sender;
    NetAddr_Copy(&target, &host->publicAddress);  // as the tracker sees them
    NetAddr_Copy(&sender, &client->publicAddress);
    ASSERT_FALSE(NetAddr_IsEmpty(&target));
    for (const auto& c : cases) {
        tracker.script().senderAsHostName = c.hostName;
        // Both logs are emptied per case, so the counts of one expected below do not include
        // earlier cases.
        tracker.ClearLog();
        log.clear();
        ASSERT_EQ(TrackerTx_SendJoin(client, c.invite, false, &sender, &target), 0);
        // Read straight after the send, this is the id the client has just given the request; a
        // later transaction would move it on.
        const uint32_t id = client->nextId;
        ASSERT_TRUE(advance(1, [&] { return arrivals("RESULT") >= 1; }));
        // Room for a second answer or a late event before they are counted.
        advance(0.3);
        const auto answers = tracker.ArrivalsOf("RESULT");
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(netfake::Get(answers[0].message, "RESULT"), c.answer);
        // Both kinds are summed, so an invitation reported as a match, or one request reported
        // twice, fails as well.
        EXPECT_EQ(count(host, kTrackerEventInvite) + count(host, kTrackerEventMatch), c.event ? 1u : 0u);
        if (c.event) {
            EXPECT_EQ(count(host, c.event), 1u);
        }
        EXPECT_EQ(Vesker_Cancel(client, id), kLibErrNotFound);  // its answer ended the request
    }
    EXPECT_EQ(lookups.load(), 0);
    EXPECT_EQ(state(), kTrackerOnline);
}

TEST_F(TrackerTransactionsTest, VersionWithAClient) {
    open();
    ASSERT_EQ(Vesker_RequestVersion(client, "Zarnok"), 0);
    // The entry is there as soon as the request is made, before any answer, and is found under a
    // name in different letter case.
    EXPECT_EQ(value(Vesker_GetVersionResult(client, "zarnok"), "$PRODUCT"), "Zarnok");
    ASSERT_TRUE(advance(1, [&] { return count(client, kTrackerEventVersion) == 1; }));
    EXPECT_EQ(value(Vesker_GetVersionResult(client, "Zarnok"), "$VERSION"), "1.0");
    EXPECT_TRUE(Hash_IsEmpty(Vesker_GetVersionResult(client, "Other")));
}

TEST_F(TrackerTransactionsTest, TheStandaloneVersionQueryTakesOnlyTheServersAnswerAndEnds) {
    // With no client there is no login and no event log; the request uses an endpoint of its own,
    // which the test has to drive itself.
    ASSERT_EQ(Vesker_RequestVersion(nullptr, "Zarnok"), 0);
    EXPECT_TRUE(TrackerVersion_StandaloneOpen());
    ASSERT_TRUE(tracker.PollUntil([&] { return arrivals("VERSION") == 1; }));
    // Where the request came from, needed to aim the hand-made answers at that endpoint.
    const netfake::Peer asker = tracker.ArrivalsOf("VERSION")[0].from;
    EXPECT_EQ(tracker.ArrivalsOf("VERSION")[0].text, "VESKER VERSION $PRODUCT=Zarnok ");
    // Several rounds, because a datagram may not be readable on the first poll. The manual clock
    // stands still meanwhile, so pumping alone does not bring the endpoint nearer to its end.
    const auto pump = [&] {
        for (int i = 0; i < 20; ++i) {
            NetEndpoint_IdleAll();
            TrackerVersion_PollStandalone();
        }
    };
    // Whatever the tracker answered by itself aside, these must not count.
    tracker.SendFromOtherPort(asker, "VESKER RESULT VERSION $PRODUCT=Zarnok $VERSION=6.6 ");
    tracker.SendText(asker, "VESKER RESULT VERSION $PRODUCT=Other $VERSION=2.0 ", true);
    pump();
    clock.advanceMilliseconds(100);
    pump();
    EXPECT_EQ(Vesker_GetVersionResult(nullptr, "Other"), nullptr);
    HashPrivate* v = Vesker_GetVersionResult(nullptr, "Zarnok");
    ASSERT_NE(v, nullptr);
    // The tracker may have answered by itself, so the version is just required not to be the one
    // from the other port.
    EXPECT_NE(value(v, "$VERSION"), "6.6");
    tracker.SendText(asker, "VESKER RESULT VERSION $PRODUCT=Zarnok $VERSION=1.5 $URL=http://127.0.0.1/ ", true);
    for (int i = 0; i < 200 && value(Vesker_GetVersionResult(nullptr, "Zarnok"), "$VERSION") != "1.5"; ++i) pump();
    EXPECT_EQ(value(Vesker_GetVersionResult(nullptr, "Zarnok"), "$VERSION"), "1.5");
    EXPECT_EQ(value(Vesker_GetVersionResult(nullptr, "Zarnok"), "$URL"), "http://127.0.0.1/");

    // Nine seconds after the request, with nothing more arriving, the endpoint goes.
    for (int i = 0; i < 70; ++i) {
        clock.advanceMilliseconds(100);
        pump();
    }
    // About 7 s have passed, still inside the nine. The 35 steps that follow make about 10.5 s,
    // which is past them.
    EXPECT_TRUE(TrackerVersion_StandaloneOpen());
    for (int i = 0; i < 35; ++i) {
        clock.advanceMilliseconds(100);
        pump();
    }
    EXPECT_FALSE(TrackerVersion_StandaloneOpen());
    // The answer outlives the endpoint that received it.
    EXPECT_EQ(value(Vesker_GetVersionResult(nullptr, "Zarnok"), "$VERSION"), "1.5");
    EXPECT_EQ(lookups.load(), 0);
}

TEST_F(TrackerTransactionsTest, HostRecordsAreInsertedAgainWithTheAliases) {
    open();
    ASSERT_EQ(Vesker_Insert(client, 1, kTrackerRecordHost, Table("$NAME=ann")), 0);
    ASSERT_EQ(Vesker_Insert(client, 2, kTrackerRecordScore, Table("$SCORE=5")), 0);
    ASSERT_TRUE(advance(1, [&] { return count(client, kTrackerEventInserted) == 2; }));
    // Entries 1 and 3 are filled, with a gap between them. The expected $ALIASES lists just these
    // two, in index order and without empty places.
    client->aliases[1] = ip(127, 0, 0, 9, 4000);
    client->aliases[3] = ip(127, 0, 0, 10, 4001);
    ASSERT_EQ(TrackerTx_ReinsertHosts(client), 0);
    settle();
    const auto sent = tracker.ArrivalsOf("INSERT");
    ASSERT_EQ(sent.size(), 3u);  // the host record only
    // The reinsert keeps transaction id 1 and takes the next build, so its answer can be told from
    // one to the first insert.
    EXPECT_EQ(netfake::Get(sent[2].message, "CXID"), "1/2");
    EXPECT_EQ(netfake::Get(sent[2].message, "$NAME"), "ann");
    EXPECT_EQ(netfake::Get(sent[2].message, "$ALIASES"), "127.0.0.9:4000,127.0.0.10:4001");
    // Entries 0 to 2 are the keyword, the verb and the CXID. $ALIASES goes directly behind the
    // head, before the entries of the record.
    EXPECT_EQ(sent[2].message[3].key, "HOSTID");
    EXPECT_EQ(sent[2].message[4].key, "$ALIASES");
    EXPECT_EQ(sent[2].message[5].key, "$KIND");
}

TEST_F(TrackerTransactionsTest, OverTcpRequestsGoOnceAndResultsComeInOnePage) {
    addHosts(20);
    open(kTrackerModeStream);
    ASSERT_TRUE(online(client));
    ASSERT_EQ(Vesker_Search(client, 4, kTrackerRecordHost, 0, Table("SORT='$NAME'")), 0);
    ASSERT_TRUE(advance(2, [&] { return count(client, kTrackerEventSearchDone) == 1; }));
    const auto lookups = tracker.ArrivalsOf("LOOKUP");
    // The same twenty records take four pages over datagrams; a stream asks for them in one.
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(netfake::Get(lookups[0].message, "RECORDS"), "1-20");
    EXPECT_FALSE(netfake::Has(tracker.ArrivalsOf("SEARCH")[0].message, "HOSTID"));
    EXPECT_EQ(value(TrackerTx_SearchResult(client, 4, 19), "$NAME"), "p20");

    tracker.script().silent = true;
    ASSERT_EQ(Vesker_Insert(client, 1, kTrackerRecordHost, Table("$NAME=ann")), 0);
    // Longer than the 35 s or so after which an unanswered datagram request takes the client
    // offline. Over TCP the request is not repeated and the client stays online.
    advance(40);
    EXPECT_EQ(arrivals("INSERT"), 1u);
    EXPECT_EQ(state(), kTrackerOnline);
}

}  // namespace
