// The script interpreter: one command carried out on one sprite.
#include "engine/engine_host.h"
#include "engine/network_session.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"

void ZTEngineSprite::doScriptCommand(const _structTagCommand& command, ZTEngine& engine) {
    // Two draws for every command, whether it uses them or not: both peers must draw alike.
    CRandSource& rand = engine.getRandSource();
    const double d1 = (rand.rand() % 100) * 0.01;
    const double d2 = (rand.rand() % 100) * 0.01;
    (void)d1;
    (void)d2;
    lastCommandTime = firstCommandTime + command.time;

    switch (command.command) {
        case kScriptDie:
            engine.killSprite(this);
            break;
        case kScriptReturnToPrevious: {
            const int32_t now = engine.getZTTicks();
            Script = storedScript;
            lastCommandTime = now - 4;
            firstCommandTime = now - 4 - (storedLastCommandTime - storedFirstCommandTime);
            break;
        }
        case 24:
            setExtra1(command.intValue);
            break;
        case 25:
            setExtra2(command.intValue);
            break;
        default:
            break;
    }
}
