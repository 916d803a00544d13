/*
 * Plays a tracker server on loopback sockets, so a client can be tested against scripted good and
 * bad behaviour. Nothing is read except inside Poll, which drains the sockets, logs the messages
 * it can decode and hands them to Dispatch. Dispatch changes the stored records and searches and
 * answers through Reply, which packs lines for UDP or TCP. The script fields bend these answers,
 * while the Send and TcpSend methods push traffic the client did not ask for. Searches hold
 * indexes into the record list, and lookups read records through them.
 */
#include "test_tracker.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace netfake {

// One peer as the server knows it: a UDP source address or one accepted TCP connection. The host
// id is 0 until HELLO assigns one, and a closed entry stays in the list but is passed over.
struct TestTracker::Client {
    Peer address;
    bool tcp = false;
    Fd fd;
    std::string inbox;
    // Set for TCP only. Both run for the whole connection, so pieces must pass through them in
    // stream order.
    std::unique_ptr<DeflatePieces> deflater;
    std::unique_ptr<InflatePieces> inflater;
    uint32_t hostId = 0;
    std::string kind;
    bool closed = false;
};

namespace {

double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool IsNumber(const std::string& s, long double* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    *v = std::strtold(s.c_str(), &end);
    return end && *end == 0;
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

// <0, 0, >0 as numbers when both are numbers, else as texts without regard to case.
int Compare(const std::string& a, const std::string& b) {
    long double x, y;
    // As numbers 10 is greater than 9, while as texts "10" would sort before "9"; one non-number
    // on either side switches both to text.
    if (IsNumber(a, &x) && IsNumber(b, &y)) return x < y ? -1 : x > y ? 1 : 0;
    const std::string la = Lower(a), lb = Lower(b);
    return la < lb ? -1 : la > lb ? 1 : 0;
}

std::string FirstVerb(const Message& m) {
    size_t i = 0;
    if (i < m.size() && SameKey(m[i].key, "VESKER")) ++i;
    return i < m.size() ? m[i].key : std::string();
}

// The record numbers of a range text ("1-6", "7,9-10"), at most `cap` of them.
std::vector<int> Ranges(const std::string& text, int cap) {
    std::vector<int> out;
    size_t i = 0;
    while (i < text.size() && int(out.size()) < cap) {
        const int a = std::atoi(text.c_str() + i);
        while (i < text.size() && std::isdigit(uint8_t(text[i]))) ++i;
        // A lone number is a range of one. For "7,9-10" the passes give 7, then 9 and 10; a
        // backward range such as "5-3" adds nothing.
        int b = a;
        if (i < text.size() && text[i] == '-') {
            b = std::atoi(text.c_str() + ++i);
            while (i < text.size() && std::isdigit(uint8_t(text[i]))) ++i;
        }
        // The cap is tested here too, so "1-1000000" stops at the cap instead of filling memory.
        for (int n = a; n <= b && int(out.size()) < cap; ++n) out.push_back(n);
        while (i < text.size() && !std::isdigit(uint8_t(text[i]))) ++i;
    }
    return out;
}

}  // namespace

// RECORDS wins over RECORD when both are present. A RECORD text without a leading number turns
// into 0, which the LOOKUP branch skips as below 1.
std::vector<int> LookupNumbers(const Message& m) {
    if (Has(m, "RECORDS")) return Ranges(Get(m, "RECORDS"), 100);
    return std::vector<int>{std::atoi(Get(m, "RECORD").c_str())};
}

TestTracker::TestTracker(std::function<double()> clock) : clock_(std::move(clock)) {
    start_ = SteadySeconds();
    udp_ = UdpBind(Loopback(1));
    tcpListen_ = TcpListen(Loopback(1));
    probe2_ = UdpBind(Loopback(2));
    // Same loopback host as the main UDP socket but a port of its own, which lets an answer arrive
    // from the server's host but not from its port.
    probeOtherPort_ = UdpBind(Loopback(1));
    probe3_ = UdpBind(Loopback(3));
    // All five sockets are needed: if one fails, ok_ is false, the peer addresses are not filled
    // in and Poll does nothing.
    ok_ = udp_ && tcpListen_ && probe2_ && probeOtherPort_ && probe3_;
    if (ok_) {
        udpPeer_ = LocalPeer(udp_.get());
        tcpPeer_ = LocalPeer(tcpListen_.get());
        probePeer_ = LocalPeer(probe2_.get());
    }
}

// Defined here because destroying the client list needs the complete Client type, which is defined
// above.
TestTracker::~TestTracker() = default;

double TestTracker::Now() const { return clock_ ? clock_() : SteadySeconds() - start_; }

void TestTracker::Poll(int waitMs) {
    if (!ok_) return;
    // Only sockets that get read are waited on; the other two probe sockets just send. After
    // CloseUdp the main socket is left out and the rest carries on.
    std::vector<int> fds{tcpListen_.get(), probe2_.get()};
    if (udp_) fds.push_back(udp_.get());
    for (auto& c : clients_)
        if (c->tcp && !c->closed) fds.push_back(c->fd.get());
    if (waitMs > 0) WaitReadable(fds.data(), fds.size(), waitMs);
    std::string bytes;
    Peer from;
    while (udp_ && RecvFrom(udp_.get(), &bytes, &from)) HandleDatagram(udp_.get(), from, bytes);
    HandleProbeSocket(probe2_.get());
    // New connections are accepted before the TCP clients are read, so bytes already waiting on a
    // fresh connection are handled in this same call.
    for (;;) {
        Peer p;
        Fd fd = TcpAccept(tcpListen_.get(), &p);
        if (!fd) break;
        auto c = std::make_unique<Client>();
        c->address = p;
        c->tcp = true;
        c->fd = std::move(fd);
        c->deflater = std::make_unique<DeflatePieces>();
        c->inflater = std::make_unique<InflatePieces>();
        clients_.push_back(std::move(c));
    }
    for (size_t i = 0; i < clients_.size(); ++i)
        if (clients_[i]->tcp && !clients_[i]->closed) HandleTcp(*clients_[i]);
}

bool TestTracker::PollUntil(const std::function<bool()>& done, int ms) {
    // The deadline uses the steady clock rather than Now(), so a test clock that stands still
    // cannot make this wait forever. `done` is asked before the first Poll, so a condition already
    // met returns without polling.
    const double end = SteadySeconds() + ms / 1000.0;
    while (!done()) {
        if (SteadySeconds() > end) return false;
        Poll(10);
    }
    return true;
}

std::vector<Arrival> TestTracker::ArrivalsOf(const std::string& verb) const {
    std::vector<Arrival> out;
    for (const Arrival& a : arrivals_)
        if (SameKey(FirstVerb(a.message), verb)) out.push_back(a);
    return out;
}

void TestTracker::ClearLog() {
    arrivals_.clear();
    sent_.clear();
}

// Closed entries do not match, so a peer returning after Restart gets a new Client without a host
// id.
TestTracker::Client* TestTracker::ClientAt(Peer address) {
    for (auto& c : clients_)
        if (c->address == address && !c->closed) return c.get();
    return nullptr;
}

void TestTracker::HandleDatagram(int, Peer from, const std::string& bytes) {
    std::string text;
    // Plain text is told from compressed data by its keyword; NUL bytes in it become spaces before
    // parsing. Any other datagram must inflate or it is dropped without a log entry.
    if (bytes.size() > 5 && bytes.compare(0, 6, "VESKER") == 0) {
        text = bytes;
        std::replace(text.begin(), text.end(), '\0', ' ');
    } else if (!InflateWhole(bytes, &text)) {
        return;
    }
    Client* c = ClientAt(from);
    if (!c) {
        auto n = std::make_unique<Client>();
        n->address = from;
        c = n.get();
        clients_.push_back(std::move(n));
    }
    for (Message& m : ParseLines(text)) {
        arrivals_.push_back(Arrival{Now(), false, from, WriteMessage(m), m});
        Dispatch(*c, std::move(m), text);
    }
}

void TestTracker::HandleProbeSocket(int fd) {
    std::string bytes;
    Peer from;
    while (RecvFrom(fd, &bytes, &from)) {
        arrivals_.push_back(Arrival{Now(), false, from, bytes, ParseMessage(bytes)});
        // Everything that arrives is logged, but only text opening with these 16 characters gets
        // an answer, giving the sender's address as seen here.
        if (script_.silent || bytes.compare(0, 16, "VESKER PROBE=UDP") != 0) continue;
        const std::string answer = "VESKER RESULT PROBE $ADDRESS=" + from.Text() + " ";
        sent_.push_back(answer);
        SendTo(fd, from, answer);
    }
}

void TestTracker::HandleTcp(Client& c) {
    // A failed read only marks the client; complete frames already in the inbox are still handled
    // below, and the socket is released at the end.
    if (!RecvSome(c.fd.get(), &c.inbox)) c.closed = true;
    while (c.inbox.size() >= 2) {
        // Each frame opens with a two-byte length, high byte first: 0x01 0x2C means 300, so the
        // loop waits until 302 bytes are there and leaves a partial frame for a later Poll.
        const size_t len = (size_t(uint8_t(c.inbox[0])) << 8) | uint8_t(c.inbox[1]);
        if (c.inbox.size() < len + 2) break;
        std::string text;
        const bool good = c.inflater->Piece(std::string_view(c.inbox).substr(2, len), &text);
        c.inbox.erase(0, len + 2);
        if (!good) {
            c.closed = true;
            break;
        }
        for (Message& m : ParseLines(text)) {
            arrivals_.push_back(Arrival{Now(), true, c.address, WriteMessage(m), m});
            Dispatch(c, std::move(m), text);
        }
    }
    if (c.closed) c.fd.Reset();
}

void TestTracker::SendToClient(Client& c, const std::string& text) {
    sent_.push_back(text);
    if (c.tcp) {
        if (!c.closed) SendAll(c.fd.get(), Frame(c.deflater->Piece(text)));
    } else {
        SendTo(udp_.get(), c.address, DeflateWhole(text));
    }
}

void TestTracker::Reply(Client& c, std::vector<Message> ms) {
    if (script_.silent || ms.empty()) return;
    // Table-built answers carry the keyword on UDP only, as the client's own do.
    for (Message& m : ms)
        if (c.tcp && !m.empty() && SameKey(m[0].key, "VESKER")) m.erase(m.begin());
    // TCP sends one message per frame. On UDP five messages with linesPerDatagram 2 go out as 2, 2
    // and 1; the lower bound of 1 keeps the loop advancing.
    const size_t per = c.tcp ? 1 : std::max<size_t>(1, script_.linesPerDatagram);
    for (size_t i = 0; i < ms.size(); i += per) {
        std::vector<Message> group(ms.begin() + long(i), ms.begin() + long(std::min(ms.size(), i + per)));
        SendToClient(c, WriteLines(group));
    }
}

// Builds the answer by echoing the request's entries behind RESULT. The request's own keyword is
// skipped so it does not appear twice, and $PASS is not sent back.
Message TestTracker::Answer(const Message& request, const std::string& result, bool withResultValue) const {
    Message a;
    a.push_back(Entry{"VESKER", 0, "", false});
    a.push_back(Entry{"RESULT", char(withResultValue ? '=' : 0), result, withResultValue});
    for (const Entry& e : request) {
        if (SameKey(e.key, "VESKER") || SameKey(e.key, "$PASS")) continue;
        a.push_back(e);
    }
    return a;
}

void TestTracker::Dispatch(Client& c, Message m, const std::string&) {
    if (!m.empty() && SameKey(m[0].key, "VESKER")) m.erase(m.begin());
    if (m.empty()) return;
    const std::string verb = m[0].key;
    const std::string verbValue = m[0].value;
    const std::string cxid = Get(m, "CXID");
    auto keyword = [](Message x) {
        x.insert(x.begin(), Entry{"VESKER", 0, "", false});
        return x;
    };
    if (SameKey(verb, "RESULT")) return;  // a client's answer: recorded only
    if (SameKey(verb, "HELLO")) {
        if (!script_.refuseLogin.empty()) {
            Reply(c, {Answer(Message{m[0]}, script_.refuseLogin, true)});
            return;
        }
        // A repeated HELLO keeps the host id it had unless the script asks for fresh ones; after
        // GOODBYE the id is 0, so a new one is drawn.
        c.hostId = c.hostId && !script_.freshHostIds ? c.hostId : nextHostId_++;
        c.kind = Get(m, "$KIND");
        Message a = Answer(Message{m[0]});
        const int64_t t = script_.serverTime ? script_.serverTime : int64_t(Now());
        Set(a, "$TIME", std::to_string(t));
        Set(a, "$HOSTID", script_.hostIdText.empty() ? std::to_string(c.hostId) : script_.hostIdText);
        Set(a, "$ADDRESS", script_.seenAddress.empty() ? c.address.Text() : script_.seenAddress);
        Set(a, "$PROBE", script_.probeName.empty() ? probePeer_.Text()
                                                    : script_.probeName + ":" + std::to_string(probePeer_.port));
        Set(a, "$MOTD", script_.motd);
        Set(a, "$MOTD$URL", script_.motdUrl);
        Set(a, "$INSTANCE", script_.instance);
        Reply(c, {a});
        if (!c.tcp && script_.probes && !script_.silent && SameKey(Get(m, "PROBE"), "UDP")) SendProbeAnswers(c.address);
        return;
    }
    if (SameKey(verb, "PING")) {
        if (!script_.pingJunk.empty()) {
            if (script_.silent) return;
            if (script_.pingJunkRaw && !c.tcp) {
                sent_.push_back(script_.pingJunk);
                SendTo(udp_.get(), c.address, script_.pingJunk);
            } else {
                SendToClient(c, script_.pingJunk);
            }
            return;
        }
        Message a = Answer(Message{m[0]});
        Set(a, "HOSTID", Get(m, "HOSTID"));
        Set(a, "$INSTANCE", script_.instance);
        Reply(c, {a});
        return;
    }
    if (SameKey(verb, "INSERT")) {
        StoredRecord r;
        r.owner = c.hostId;
        r.recordKind = verbValue;
        for (const Entry& e : m)
            if (!e.key.empty() && e.key[0] == '$') r.fields.push_back(e);
        // A host record without an address is stored under the one the server sees it come from.
        if (SameKey(r.recordKind, "HOST") && Get(r.fields, "$ADDRESS").empty()) Set(r.fields, "$ADDRESS", c.address.Text());
        // A host has one HOST record per $KIND, so a repeated INSERT replaces the earlier one.
        // Owner 0 is excluded, or clients without a login would replace each other's records.
        if (SameKey(r.recordKind, "HOST"))
            for (size_t i = 0; i < records_.size(); ++i)
                if (records_[i].owner == c.hostId && c.hostId && SameKey(records_[i].recordKind, "HOST") &&
                    SameKey(Get(records_[i].fields, "$KIND"), Get(r.fields, "$KIND"))) {
                    records_.erase(records_.begin() + long(i));
                    break;
                }
        AddRecord(r.recordKind, r.fields);
        records_.back().owner = c.hostId;
        Message a = Answer(Message{m[0]});
        Set(a, "CXID", cxid);
        Reply(c, {a});
        // The inserting client gets its answer before any watcher, itself included, hears of the
        // record.
        NotifyWatchers(records_.back());
        return;
    }
    if (SameKey(verb, "SEARCH")) {
        Search s;
        s.client = c.hostId;
        s.cxid = cxid;
        s.recordKind = verbValue;
        s.kind = Get(m, "$KIND");
        s.notify = Has(m, "NOTIFY");
        for (size_t i = 1; i < m.size(); ++i)
            if (!SameKey(m[i].key, "CXID") && !SameKey(m[i].key, "HOSTID") && !SameKey(m[i].key, "NOTIFY"))
                s.query.push_back(m[i]);
        // A bare COUNT asks for the total, so no limit applies. Otherwise LIMIT=20 gives at most
        // 20, LIMIT=500 is held to 100, and a LIMIT that is no number gives 0 results.
        const bool countOnly = Has(m, "COUNT") && !Find(m, "COUNT")->hasValue;
        size_t limit = 100;
        if (const Entry* l = Find(m, "LIMIT")) limit = std::min<size_t>(100, size_t(std::strtoul(l->value.c_str(), nullptr, 10)));
        s.results = Evaluate(s.query, s.recordKind, countOnly ? SIZE_MAX : limit);
        Message a = Answer(Message{m[0]});
        Set(a, "CXID", cxid);
        Set(a, "$KIND", s.kind);
        Set(a, "COUNT", std::to_string(script_.countOverride >= 0 ? uint64_t(script_.countOverride) : s.results.size()));
        // A new SEARCH under the same transaction id replaces the old one.
        const std::string id = cxid.substr(0, cxid.find('/'));
        for (size_t i = 0; i < searches_.size(); ++i)
            if (searches_[i].client == c.hostId && searches_[i].cxid.substr(0, searches_[i].cxid.find('/')) == id) {
                searches_.erase(searches_.begin() + long(i));
                break;
            }
        searches_.push_back(std::move(s));
        Reply(c, {a});
        return;
    }
    if (SameKey(verb, "LOOKUP")) {
        const Search* s = nullptr;
        // Here the whole CXID must match, unlike the prefix test in SEARCH and CANCEL, so a lookup
        // for "7/1" fails once "7/2" has replaced it.
        for (const Search& x : searches_)
            if (x.client == c.hostId && x.cxid == cxid) s = &x;
        if (!s) {
            Reply(c, {Answer(Message{m[0], Entry{"CXID", '=', cxid, true}}, "No such search", true)});
            return;
        }
        std::vector<int> numbers = LookupNumbers(m);
        if (script_.reverseLookups) std::reverse(numbers.begin(), numbers.end());
        std::vector<Message> out;
        for (int n : numbers) {
            if (n < 1 || size_t(n) > s->results.size()) continue;
            // erase returns how many were removed, so a drop happens once and the next lookup of
            // that number is answered. unreadableLookups is only counted and stays in force.
            if (script_.dropLookups.erase(n)) continue;
            out.push_back(LookupAnswer(*s, n));
            if (script_.unreadableLookups.count(n))
                out.back().erase(std::remove_if(out.back().begin(), out.back().end(),
                                                [](const Entry& e) { return SameKey(e.key, "$UNIQUEID"); }),
                                 out.back().end());
            if (script_.repeatLookups.erase(n)) out.push_back(out.back());
        }
        Reply(c, out);
        return;
    }
    if (SameKey(verb, "VERSION")) {
        const std::string product = Get(m, "$PRODUCT");
        Message a = Answer(Message{m[0]});
        if (Has(m, "CXID")) Set(a, "CXID", cxid);
        Set(a, "$PRODUCT", product);
        for (const auto& [name, version] : script_.versions)
            if (SameKey(name, product)) Set(a, "$VERSION", version);
        for (const auto& [key, value] : script_.versionLinks) Set(a, key, value);
        Reply(c, {a});
        return;
    }
    if (SameKey(verb, "CANCEL")) {
        const std::string id = cxid.substr(0, cxid.find('/'));
        for (size_t i = 0; i < searches_.size();)
            if (searches_[i].client == c.hostId && searches_[i].cxid.substr(0, searches_[i].cxid.find('/')) == id)
                searches_.erase(searches_.begin() + long(i));
            else
                ++i;
        Message a = Answer(Message{m[0]});
        Set(a, "CXID", cxid);
        Reply(c, {a});
        return;
    }
    // No reply is sent. The searches go and the host id returns to 0, but the client's records
    // stay.
    if (SameKey(verb, "GOODBYE")) {
        for (size_t i = 0; i < searches_.size();)
            if (searches_[i].client == c.hostId) searches_.erase(searches_.begin() + long(i));
            else ++i;
        c.hostId = 0;
        return;
    }
    if (SameKey(verb, "MESSAGE")) {
        Message relay;
        relay.push_back(Entry{"VESKER", 0, "", false});
        relay.push_back(Entry{"MESSAGE", 0, "", false});
        Set(relay, "CXID", std::to_string(nextRelayCxid_++));
        for (const Entry& e : m)
            if (!e.key.empty() && e.key[0] == '$' && !SameKey(e.key, "$TARGET") && !SameKey(e.key, "$SENDER"))
                relay.push_back(e);
        Set(relay, "$SENDER", c.address.Text());
        const std::string target = Get(m, "$TARGET");
        for (auto& other : clients_) {
            // The sender and clients without a login are left out; an empty target reaches all
            // others of the sender's kind, otherwise the address text must match.
            if (other.get() == &c || other->closed || !other->hostId) continue;
            const bool chosen = target.empty() ? SameKey(other->kind, c.kind) : other->address.Text() == target;
            if (!chosen) continue;
            Reply(*other, {relay});
            if (script_.repeatMessages) Reply(*other, {relay});
        }
        Message a = Answer(Message{m[0]});
        Set(a, "CXID", cxid);
        Reply(c, {a});
        return;
    }
    if (SameKey(verb, "INVITE") || SameKey(verb, "MATCH")) {
        const std::string target = Get(m, "$TARGET");
        Message relay;
        relay.push_back(Entry{"VESKER", 0, "", false});
        relay.push_back(Entry{m[0].key, '=', "REQUEST", true});
        Set(relay, "CXID", std::to_string(nextRelayCxid_++));
        Set(relay, "$SENDER", script_.senderAsHostName ? "peer.example:13698" : c.address.Text());
        Set(relay, "$TARGET", target);
        if (Has(m, "$METHOD")) Set(relay, "$METHOD", Get(m, "$METHOD"));
        for (auto& other : clients_)
            if (other.get() != &c && !other->closed && other->address.Text() == target) Reply(*other, {relay});
        Message a = Answer(Message{m[0]});
        Set(a, "CXID", cxid);
        Reply(c, {a});
        return;
    }
    Reply(c, {keyword(Answer(m, "Unexpected or invalid request", true))});
}

// `number` counts from 1 and must already be checked against the results, as the LOOKUP branch
// does; number 3 reads results[2].
Message TestTracker::LookupAnswer(const Search& s, int number) const {
    const StoredRecord& r = records_[s.results[size_t(number - 1)]];
    Message a;
    a.push_back(Entry{"VESKER", 0, "", false});
    a.push_back(Entry{"RESULT", 0, "", false});
    a.push_back(Entry{"LOOKUP", 0, "", false});
    Set(a, "CXID", s.cxid);
    Set(a, "RECORD", std::to_string(number));
    for (const Entry& e : r.fields) a.push_back(Entry{e.key, '=', e.value, e.hasValue});
    if (Entry* k = Find(a, "$KIND")) k->value = s.kind;  // the kind text as the search wrote it
    return a;
}

void TestTracker::AddRecord(const std::string& recordKind, Message fields) {
    StoredRecord r;
    r.recordKind = recordKind;
    r.fields = std::move(fields);
    // The id and location are set by the server whatever the fields say, while a $TIME already
    // there is kept.
    Set(r.fields, "$UNIQUEID", std::to_string(nextUnique_++));
    if (!Has(r.fields, "$TIME")) Set(r.fields, "$TIME", std::to_string(int64_t(Now())));
    Set(r.fields, "$LOCATION", script_.location);
    records_.push_back(std::move(r));
}

bool TestTracker::Matches(const Message& query, const StoredRecord& r, const std::string& recordKind) const {
    if (!SameKey(r.recordKind, recordKind)) return false;
    for (const Entry& q : query) {
        if (q.key.empty() || q.key[0] != '$' || !q.hasValue) continue;
        const Entry* f = Find(r.fields, q.key);
        // A missing field fails every comparison, '!' included.
        if (!f) return false;
        const int c = Compare(f->value, q.value);
        switch (q.op) {
            case '=': if (c != 0) return false; break;
            case '!': if (c == 0) return false; break;
            // Both orderings include equality: a value of 5 passes for '<' 5 and for '>' 5.
            case '<': if (c > 0) return false; break;
            case '>': if (c < 0) return false; break;
            default: break;
        }
    }
    return true;
}

std::vector<size_t> TestTracker::Evaluate(const Message& query, const std::string& recordKind, size_t limit) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < records_.size(); ++i)
        if (Matches(query, records_[i], recordKind)) out.push_back(i);
    struct Key {
        std::string name;
        bool descending;
    };
    std::vector<Key> keys;
    const std::string sort = Get(query, "SORT");
    for (size_t i = 0; i < sort.size();) {
        size_t j = sort.find(',', i);
        if (j == std::string::npos) j = sort.size();
        std::string k = sort.substr(i, j - i);
        bool desc = false;
        // "<$TIME,$NAME" gives $TIME descending, then $NAME ascending; a '>' or '+' is accepted
        // and means the default.
        if (!k.empty() && (k[0] == '<' || k[0] == '-')) desc = true;
        if (!k.empty() && (k[0] == '<' || k[0] == '-' || k[0] == '>' || k[0] == '+')) k.erase(0, 1);
        if (!k.empty()) keys.push_back(Key{k, desc});
        i = j + 1;
    }
    // The sort is stable, so records equal in all keys, or sorted without SORT, stay in insertion
    // order.
    std::stable_sort(out.begin(), out.end(), [&](size_t a, size_t b) {
        for (const Key& k : keys) {
            const int c = Compare(Get(records_[a].fields, k.name), Get(records_[b].fields, k.name));
            if (c != 0) return k.descending ? c > 0 : c < 0;
        }
        return false;
    });
    // Cut after sorting, so the limit keeps the first records in sort order rather than the
    // oldest.
    if (out.size() > limit) out.resize(limit);
    return out;
}

// A notification carries only the CXID, and the search's saved results are left as they were, so a
// client must search again to see the new record.
void TestTracker::NotifyWatchers(const StoredRecord& r) {
    for (Search& s : searches_) {
        if (!s.notify || !Matches(s.query, r, s.recordKind)) continue;
        for (auto& c : clients_) {
            if (c->closed || c->hostId != s.client) continue;
            Message n;
            n.push_back(Entry{"VESKER", 0, "", false});
            n.push_back(Entry{"NOTIFY", 0, "", false});
            Set(n, "CXID", s.cxid);
            Reply(*c, {n});
        }
    }
}

void TestTracker::SendText(Peer to, const std::string& text, bool plain) {
    sent_.push_back(text);
    SendTo(udp_.get(), to, plain ? text : DeflateWhole(text));
}

void TestTracker::SendRaw(Peer to, const std::string& bytes) { SendTo(udp_.get(), to, bytes); }

void TestTracker::SendZlibBomb(Peer to, size_t inflated) { SendRaw(to, ZlibBomb(inflated)); }

void TestTracker::SendGarbageZlib(Peer to) {
    std::string g = DeflateWhole("VESKER PING HOSTID=1 ");
    // The first two bytes, where a zlib stream has its header, are kept and the rest is scrambled,
    // so the data still looks compressed until it is inflated.
    for (size_t i = 2; i < g.size(); ++i) g[i] = char(g[i] ^ 0x5A);
    SendRaw(to, g);
}

void TestTracker::SendForgedProbe(Peer to, const std::string& furtherLines) {
    const std::string text = "VESKER RESULT PROBE $ADDRESS=" + to.Text() + " \r\n" + furtherLines;
    sent_.push_back(text);
    SendTo(probe3_.get(), to, text);
}

void TestTracker::SendProbeAnswer(Peer to, int from, const std::string& seen) {
    const std::string text = "VESKER RESULT PROBE $ADDRESS=" + seen + " ";
    // `from` picks the socket and must be 0, 1 or 2: 0 is the probe address HELLO announces by
    // default, 1 the server's host on another port, 2 a third address.
    const int fds[] = {probe2_.get(), probeOtherPort_.get(), probe3_.get()};
    sent_.push_back(text);
    SendTo(fds[from], to, text);
}

void TestTracker::SendProbeAnswers(Peer to) {
    const std::string text = "VESKER RESULT PROBE $ADDRESS=" + to.Text() + " ";
    for (int fd : {probe2_.get(), probeOtherPort_.get(), probe3_.get()}) {
        sent_.push_back(text);
        SendTo(fd, to, text);
    }
}


bool TestTracker::TcpSendText(const std::string& text) {
    // Searching from the back picks the newest open connection. SendToClient keeps the deflate
    // stream in step, which TcpSendRaw passes by.
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
        if ((*it)->tcp && !(*it)->closed) {
            SendToClient(**it, text);
            return true;
        }
    return false;
}

bool TestTracker::TcpSendRaw(const std::string& bytes) {
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
        if ((*it)->tcp && !(*it)->closed) return SendAll((*it)->fd.get(), bytes);
    return false;
}

bool TestTracker::TcpSendOversizedFrame() {
    // Two length bytes plus 0x0FFF, or 4095, bytes of payload make 4097, so the frame is complete
    // and its length matches what is sent.
    std::string bytes(4097, 'x');
    bytes[0] = char(0x0F);
    bytes[1] = char(0xFF);
    return TcpSendRaw(bytes);
}

// Closing right after the send makes the shortfall final: the client meets the end of the stream
// in the middle of a frame.
bool TestTracker::TcpSendCutFrame() {
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
        if ((*it)->tcp && !(*it)->closed) {
            const std::string piece = (*it)->deflater->Piece("VESKER PING HOSTID=1 ");
            std::string bytes = Frame(piece);
            bytes[1] = char(uint8_t(bytes[1]) + 20);  // promises 20 bytes that never come
            SendAll((*it)->fd.get(), bytes);
            (*it)->closed = true;
            (*it)->fd.Reset();
            return true;
        }
    return false;
}

void TestTracker::TcpCloseAll() {
    for (auto& c : clients_)
        if (c->tcp) {
            c->closed = true;
            c->fd.Reset();
        }
}

void TestTracker::CloseUdp() { udp_.Reset(); }

// Records and the listening sockets survive; searches and logins do not. The instance text grows
// by a "+", so the next HELLO or normal PING answer shows the change.
void TestTracker::Restart() {
    for (auto& c : clients_) {
        c->closed = true;
        c->fd.Reset();
    }
    searches_.clear();
    script_.instance += "+";
}

void TestTracker::SendFromOtherPort(Peer to, const std::string& text) {
    sent_.push_back(text);
    SendTo(probeOtherPort_.get(), to, text);
}

size_t TestTracker::tcpConnections() const {
    size_t n = 0;
    for (const auto& c : clients_) n += c->tcp && !c->closed;
    return n;
}

}  // namespace netfake
