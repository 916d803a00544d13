// The sending half of network play: the periodic update, the queue of own shots, creation and
// destroy requests, the engine's synchronisation questions, sprite dumps, and a connection lost
// during play. Outside network games every operation answers at once.
#include "game/game_delegate.h"

#include "engine/zt_engine_master_sprite.h"
#include "game/game_roles.h"

PacketBytes GameDelegate::handleUpdate() { return nullptr; }
bool GameDelegate::handleNewBullet(ZTEngineSprite*) { return true; }
bool GameDelegate::handleLavaDamage(ZTEngineSprite*) { return true; }
void GameDelegate::onKillSprite(ZTEngineSprite*) {}
void GameDelegate::onRevealSprite(ZTEngineSprite*) {}
void GameDelegate::prepareCreateRequest(ZTEngineSprite*, bool) {}
bool GameDelegate::prepareDestroyRequest(ZTEngineSprite*, ZTEngineSprite*, DestroyKind, bool, bool, uint32_t) {
    return true;
}
void GameDelegate::processDestroyRequest(ZTEngineSprite*, ZTEngineSprite*, DestroyKind, bool, bool, int32_t) {}
bool GameDelegate::isSpriteInContention(ZTEngineSprite*) { return false; }
// The host creates every enemy type both sides must see, except the hard pieces of breakables.
bool GameDelegate::doISynchThisMasterSprite(int32_t spriteType) {
    if (spriteType == game::kTypeHardPiece) return false;
    const std::shared_ptr<ZTEngineMasterSprite> type = engine().getMasterSpriteNumber(spriteType);
    return type && type->getDefaultSolidState() == game::kSolidEnemy;
}
bool GameDelegate::doISynchThisSprite(ZTEngineSprite*) const { return false; }
bool GameDelegate::dumpSpriteList(bool) { return true; }
void GameDelegate::checkSpriteList() {}
void GameDelegate::handleConnect(bool) {}
bool GameDelegate::handleDisconnect(const OptionalText&, bool) { return true; }
