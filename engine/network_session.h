#pragma once
// The network session as the engine and the gameplay call it. The networking subsystem
// implements it; the application object owns the one instance and hands it out through
// EngineHost::getNetworkSession (none while no network game is set up).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct NetworkAddress;

class NetworkSession {
public:
    virtual ~NetworkSession() = default;

    // State of the peer session.
    virtual bool isHosting() const = 0;    // this side's member index is 0 (the host)
    virtual bool isConnected() const = 0;  // a peer session with more than one member
    virtual bool isRecving() const = 0;    // a received packet is being handled right now
    virtual uint32_t getTimestamp() const = 0;      // shared session clock, ms; 0 without a session
    virtual uint32_t getLinkLatency() const = 0;    // minimum round trip, ms; 1 without a session
    virtual uint32_t getMillsecondsSinceLastRecv() const = 0;  // local ms since the last game message

    // Sending: packet bytes (at most 1476), reliably to the opponent or unreliably to all.
    virtual bool send(const std::vector<uint8_t>& packet, bool reliable) = 0;

    // Ending a connection: the reason code for the next report (-1 none, -8 unexpected state
    // or packet, ...), and the report itself, with a text or the recorded reason's text.
    virtual void setDisconnectReason(int32_t reason) = 0;
    virtual void onDisconnect(const std::optional<std::string>& reason) = 0;

    // Names and the lobby state the game shows or changes.
    virtual std::string getPlayerName() const = 0;
    virtual std::optional<std::string> getOpponentName() const = 0;     // none when unset or empty
    virtual std::optional<std::string> getOpponentAddress() const = 0;  // none without a connection
    virtual bool lock() = 0;  // refuses further joins; always true
    virtual void setOpponentName(const std::optional<std::string>&) {}  // none clears it
    // Turns down an invitation from that address with the reason given; false: nothing was sent.
    virtual bool refuse(const NetworkAddress&, const std::string&) { return false; }
};
