#pragma once
// A tracker server on loopback for tests: UDP and TCP on 127.0.0.1 (ephemeral ports), probe
// sockets on 127.0.0.2, on another port of 127.0.0.1 and on 127.0.0.3. It speaks the tracker wire
// with its own text reader and zlib use, keeps records, evaluates the game's queries, relays
// messages and join requests, and records every message with its arrival time on the test's
// clock. Nothing runs by itself: `Poll` handles what has arrived.
//
// Queries: every "$" entry of a SEARCH is a condition ('=' equal, '!' unequal, '<' at most, '>'
// at least; numbers compare as numbers, other texts without regard to case). SORT is a comma
// list of keys, each with an optional sign: '>' or '+' ascending, '<' or '-' descending, none
// ascending. LIMIT caps the matches (default 100); a bare COUNT answers the count only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_socket.h"
#include "fake_text.h"

namespace netfake {

// What the tracker does beyond answering plainly; tests change it between polls.
struct TrackerScript {
    bool silent = false;               // records everything, answers nothing
    std::string refuseLogin;           // non-empty: HELLO answered with RESULT=<this>
    std::string instance = "1";        // "$INSTANCE" of HELLO and PING answers
    std::string motd = "Welcome", motdUrl = "http://127.0.0.1/motd";
    std::string seenAddress;           // non-empty: "$ADDRESS" of HELLO answers instead of the real one
    std::string probeName;             // non-empty: "$PROBE" of HELLO answers, a host name with the probe port
    int64_t serverTime = 0;            // non-zero: "$TIME" of HELLO answers instead of the clock
    std::string location = "Testville, Loopland";  // "$LOCATION" of stored records
    bool probes = true;                // HELLO with PROBE=UDP gets the probe answers
    int64_t countOverride = -1;        // >= 0: "COUNT" of every SEARCH answer
    std::set<int> dropLookups;         // record numbers whose LOOKUP answer is dropped (once each)
    std::set<int> repeatLookups;       // record numbers answered twice
    std::set<int> unreadableLookups;   // record numbers answered without "$UNIQUEID", every time
    bool reverseLookups = false;       // answers of one LOOKUP in reverse order
    size_t linesPerDatagram = 1;       // UDP answers of one request packed into datagrams of this many
    bool repeatMessages = false;       // a relayed MESSAGE is sent twice with the same CXID
    bool senderAsHostName = false;     // relayed INVITE/MATCH carry "$SENDER" = "peer.example:13698"
    std::map<std::string, std::string> versions{{"Zarnok", "1.0"}};  // "$PRODUCT" -> "$VERSION"
    bool freshHostIds = false;         // every login gets a new "$HOSTID", not its address's old one
    std::string hostIdText;            // non-empty: "$HOSTID" of HELLO answers as this text
    std::string pingJunk;              // non-empty: PING is answered with this instead (encoded as
    bool pingJunkRaw = false;          //   every answer is, or as raw bytes when pingJunkRaw)
    std::vector<std::pair<std::string, std::string>> versionLinks;  // further entries of VERSION answers ("$URL$DOWNLOAD")
};

struct Arrival {
    double time = 0;
    bool tcp = false;
    Peer from;
    std::string text;   // decoded
    Message message;
};

// The record numbers a LOOKUP asks for ("RECORDS" ranges or one "RECORD"), in its order.
std::vector<int> LookupNumbers(const Message& lookup);

struct StoredRecord {
    uint32_t owner = 0;       // host id of the client that inserted it (0: added by the test)
    std::string recordKind;   // "HOST", "SCORE", "DATA"
    Message fields;           // "$" entries, "$UNIQUEID", "$TIME", "$LOCATION" included
};

class TestTracker {
public:
    // `clock` gives the test's seconds (arrival times and "$TIME"); null: a steady clock from 0.
    explicit TestTracker(std::function<double()> clock = nullptr);
    ~TestTracker();

    bool ok() const { return ok_; }
    Peer udp() const { return udpPeer_; }
    Peer tcp() const { return tcpPeer_; }
    Peer probe() const { return probePeer_; }  // 127.0.0.2
    std::string udpText() const { return udp().Text(); }
    std::string tcpText() const { return tcp().Text(); }
    TrackerScript& script() { return script_; }

    // Handles everything waiting, after waiting at most `waitMs` for the first byte.
    void Poll(int waitMs = 0);
    // Polls until `done` holds or `ms` passed; true when it holds. The default limit is many times
    // what a loaded machine needs: a wait that succeeds ends when `done` holds.
    bool PollUntil(const std::function<bool()>& done, int ms = 60000);

    const std::vector<Arrival>& arrivals() const { return arrivals_; }
    std::vector<Arrival> ArrivalsOf(const std::string& verb) const;  // by verb, keyword skipped
    const std::vector<std::string>& sent() const { return sent_; }   // texts sent, in order
    void ClearLog();

    void AddRecord(const std::string& recordKind, Message fields);  // "$UNIQUEID"/"$TIME"/"$LOCATION" added
    const std::vector<StoredRecord>& records() const { return records_; }

    // Injections for hostile input, to a UDP peer or to the newest TCP connection.
    void SendText(Peer to, const std::string& text, bool plain = false);  // one datagram
    void SendRaw(Peer to, const std::string& bytes);
    void SendZlibBomb(Peer to, size_t inflated = size_t(64) << 20);
    void SendGarbageZlib(Peer to);
    void SendForgedProbe(Peer to, const std::string& furtherLines);  // from 127.0.0.3
    void SendProbeAnswers(Peer to);  // from 127.0.0.2, another port of 127.0.0.1 and 127.0.0.3
    // One probe answer reporting `seen`: from the probe host (0), another port of the server's
    // host (1) or a third host (2).
    void SendProbeAnswer(Peer to, int from, const std::string& seen);
    bool TcpSendText(const std::string& text);
    bool TcpSendRaw(const std::string& bytes);
    bool TcpSendOversizedFrame();    // a length prefix of 4095 bytes of compressed data
    bool TcpSendCutFrame();          // a frame whose prefix promises more than follows, then close
    void TcpCloseAll();
    void CloseUdp();                 // the UDP port goes away: datagrams to it are unreachable
    // The server starts again on the same ports under a new "$INSTANCE": it knows no client and
    // watches no search; the records it stores are kept.
    void Restart();
    void SendFromOtherPort(Peer to, const std::string& text);  // plain, from another port of 127.0.0.1
    size_t tcpConnections() const;

private:
    struct Client;
    struct Search {
        uint32_t client = 0;
        std::string cxid, kind, recordKind;
        Message query;
        std::vector<size_t> results;  // record indexes, sorted
        bool notify = false;
    };

    double Now() const;
    void HandleDatagram(int fd, Peer from, const std::string& bytes);
    void HandleProbeSocket(int fd);
    void HandleTcp(Client& c);
    void Dispatch(Client& c, Message m, const std::string& text);
    void Reply(Client& c, std::vector<Message> ms);
    void SendToClient(Client& c, const std::string& text);
    Message Answer(const Message& request, const std::string& result = std::string(), bool withResultValue = false) const;
    bool Matches(const Message& query, const StoredRecord& r, const std::string& recordKind) const;
    std::vector<size_t> Evaluate(const Message& query, const std::string& recordKind, size_t limit) const;
    void NotifyWatchers(const StoredRecord& r);
    Client* ClientAt(Peer address);
    Message LookupAnswer(const Search& s, int number) const;

    std::function<double()> clock_;
    double start_ = 0;
    bool ok_ = false;
    Fd udp_, tcpListen_, probe2_, probeOtherPort_, probe3_;
    Peer udpPeer_, tcpPeer_, probePeer_;
    TrackerScript script_;
    std::vector<Arrival> arrivals_;
    std::vector<std::string> sent_;
    std::vector<StoredRecord> records_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<Search> searches_;
    uint32_t nextHostId_ = 5001;
    uint64_t nextUnique_ = 1;
    uint64_t nextRelayCxid_ = 70001;
};

}  // namespace netfake
