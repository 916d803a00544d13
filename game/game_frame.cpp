// The frame step of play, the camera, the blocking wait, rendering, and the helpers every play
// rule shares.
#include "game/game_delegate.h"

#include "app/sound/sound_sink.h"
#include "engine/network_session.h"
#include "game/game_roles.h"

GameDelegate::GameDelegate(ZTEngine& engine) : SpriteEngine(&engine) {}

GameDelegate::~GameDelegate() { freeNetworkLists(); }

void GameDelegate::handle() {}

void GameDelegate::render() {}

void GameDelegate::handleCamera() {}

void GameDelegate::wait(int32_t) {}

GameKind GameDelegate::getGameKind() const {
    if (twoPlayerMode) return GameKind::TwoPlayer;
    if (customMode) return GameKind::Custom;
    if (currentLevel == "Tutorial") return GameKind::Tutorial;
    return GameKind::Solo;
}

bool GameDelegate::checkRandSeed(uint32_t seed, uint32_t toSeed) const { return seed == toSeed; }

// Long lists are freed one node at a time, never by a chain of destructors.
template <class Node>
static void freeList(std::unique_ptr<Node>& head) {
    while (head) head = std::move(head->next);
}

void GameDelegate::freeNetworkLists() {
    freeList(bulletHead);
    bulletTail = nullptr;
    freeList(pendingList);
    freeList(creationList);
    freeList(localSpriteDump);
    freeList(remoteSpriteDump);
}

SoundSink* GameDelegate::sound() const { return AppDelegate ? AppDelegate->getSoundSystem() : nullptr; }

void GameDelegate::playSound(const std::string& name) const {
    if (SoundSink* s = sound()) s->playSound(name);
}

void GameDelegate::playSound(const std::string& name, double pan) const {
    if (SoundSink* s = sound()) s->playSound(name, pan);
}

void GameDelegate::playSoundAt(const std::string& name, const ZTEngineSprite& sprite) const {
    playSound(name, game::panFor(*SpriteEngine, sprite));
}

int32_t GameDelegate::rnd(int32_t n) const { return game::rnd(*SpriteEngine, n); }

int32_t GameDelegate::now() const { return SpriteEngine->getZTTicks(); }

NetworkSession* GameDelegate::session() const { return AppDelegate ? AppDelegate->getNetworkSession() : nullptr; }

uint32_t GameDelegate::networkTime() const { return AppDelegate ? AppDelegate->getNetworkTimestamp() : 0; }
