#pragma once
// The only ways out of the engine: the application object (EngineHost), the gameplay
// controller it hands out (EngineGameDelegate) and the network session (network_session.h).
// Every call is made on the main thread from inside the engine's handling pass or tick; a
// host may kill sprites through the engine then, but never dispose of them itself.
#include <cstdint>

class ZTEngineSprite;
class NetworkSession;

// The gameplay controller's side.
class EngineGameDelegate {
public:
    virtual ~EngineGameDelegate() = default;

    // Catch-up passes of the handling tick: asked after each extra pass; while true the game
    // then runs its key, collision and camera steps, in this order.
    virtual bool isGameRunning() = 0;
    virtual void updateKeys() = 0;
    virtual void checkCollide() = 0;
    virtual void handleCamera() = 0;

    // A sprite was killed (already marked dying), or a hidden sprite was shown again (still
    // flagged hidden at that moment).
    virtual void onKillSprite(ZTEngineSprite* sprite) = 0;

    // The script commands SPAWN and FIRE ask these before and after creating a sprite.
    virtual bool doISynchThisMasterSprite(int32_t spriteType) = 0;  // the host creates this type
    virtual bool isSpriteInContention(ZTEngineSprite* spawner) = 0;  // true: create nothing
    virtual void prepareCreateRequest(ZTEngineSprite* created, bool useColor) = 0;
};

// The application object's side. The editor runs the engine without one.
class EngineHost {
public:
    virtual ~EngineHost() = default;

    // Milliseconds that only move forward: the session clock in a network game, else local.
    virtual uint32_t getNetworkTimestamp() = 0;
    virtual EngineGameDelegate* getGameDelegate() = 0;  // none: no game is being played
    virtual NetworkSession* getNetworkSession() = 0;    // none: play on one machine

    // A peer asked for a synchronised-sprite counter no honest peer can have; the engine
    // refused it. The application ends the match as unexpected network state.
    virtual void onUnexpectedNetworkState() {}
};
