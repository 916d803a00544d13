// The receiving half of network play: packets from the other player during a match, the peer's
// end-of-match statistics, and the session's events while play runs.
#include "game/game_delegate.h"

PacketBytes GameDelegate::handlePacket(const PacketBytes&) { return nullptr; }
void GameDelegate::handleGameStats(int32_t, int32_t, int32_t, int32_t) {}
void GameDelegate::handleOnline() {}
void GameDelegate::handleOffline() {}
void GameDelegate::handleResults() {}
void GameDelegate::handleMessage() {}
void GameDelegate::handleProbe(uint32_t) {}
void GameDelegate::handleInvite(const NetworkAddress&, const OptionalText&, const OptionalText&) {}
void GameDelegate::handleCancel(const NetworkAddress&, const OptionalText&, const OptionalText&) {}
void GameDelegate::handleRefuse(const NetworkAddress&, const OptionalText&) {}
void GameDelegate::handlePing(uint32_t, const std::string&, const NetworkAddress&) {}
