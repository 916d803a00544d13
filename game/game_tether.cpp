// The chain that ties the two ships together in two-player games, and the death and respawn of
// a ship there.
#include <cmath>

#include "engine/network_session.h"
#include "game/game_delegate.h"
#include "game/game_roles.h"
#include "net/network_packet.h"

namespace {

constexpr int32_t kLastNode = 10;       // nodes 0 … 10; 1 … 9 carry a link
// A link pulls only beyond this length and does not push when shorter, so ten links leave the
// ships free up to a distance of about 100.
constexpr double kRestLength = 10;
constexpr double kSpring = 0.05;
constexpr double kDamping = 0.96;
// A ship takes on a tenth of the velocity gathered by its end node.
constexpr double kEndShare = 0.1;
constexpr int32_t kRespawnTicks = 340;

}  // namespace

// The old chain is taken down even when a ship is missing. The nodes then stay empty, which
// handlePlayerChain takes as having no chain.
void GameDelegate::setupPlayerChain() {
    for (auto& node : playerChain) {
        if (node && node->link) SpriteEngine->killSprite(node->link.get());
        node.reset();
    }
    ZTEngineSprite* a = Player.get();
    ZTEngineSprite* b = Player2.get();
    if (!a || !b) return;
    const double ax = a->getCenterPositionX(), ay = a->getCenterPositionY();
    const double bx = b->getCenterPositionX(), by = b->getCenterPositionY();
    for (int32_t i = 0; i <= kLastNode; ++i) {
        auto node = std::make_unique<_structTagChain>();
        // Spreads the nodes evenly from Player at 0 to Player2 at 10: ships 200 apart get one
        // every 20.
        node->x = ax + i * 0.1 * (bx - ax);
        node->y = ay + i * 0.1 * (by - ay);
        if (i > 0 && i < kLastNode) {
            // If no sprite can be made, the node still takes part in the motion and just has
            // nothing to show.
            if (SpriteRef link = SpriteEngine->newSprite(game::kTypeChainLink, 0, 0)) {
                link->setScript(nullptr, now());
                link->setSolidState(game::kSolidInert);
                link->setColorR(0, 0, 0, 1);
                link->setLayer(2);
                link->setRotation(rnd(360));
                link->setCenterPositionX(node->x, node->y);
                node->link = link;
            }
        }
        playerChain[i] = std::move(node);
    }
}

// One end of the chain: the live ship, or the invisible proxy that stands in for a dead one.
void GameDelegate::chainEnd(_structTagChain& node, ZTEngineSprite& ship, SpriteRef& proxy, bool player1) {
    // Alpha is the sign of life here: checkPlayerSpawn sets it to 0 at death and to 1 at respawn,
    // after which the next pass removes the proxy.
    if (ship.getColorAlpha() == 1.0) {
        node.x = ship.getCenterPositionX();
        node.y = ship.getCenterPositionY();
        if (proxy) {
            SpriteEngine->killSprite(proxy.get());
            proxy.reset();
        }
        return;
    }
    // The dead ship is carried along at the end node, which follows the proxy, so it comes back to
    // life where the chain has drifted.
    ship.setCenterPositionX(node.x, node.y);
    if (!proxy) {
        proxy = SpriteEngine->newSprite(game::kTypeShip1, node.x, node.y);
        if (!proxy) return;
        proxy->scaleX(0.1, 0.1);
        proxy->setPositionX(node.x, node.y);
        if (player1) proxy->setColorR(1, 0, 0, 0);
        else proxy->setColorR(0, 0, 1, 0);
        proxy->setSolidState(game::kSolidEnemy);
        proxy->setExtra1(100);
        proxy->setExtra2(game::kProxyExtra2);
        proxy->setSpeedX(ship.getSpeedX(), ship.getSpeedY());
    }
    node.x = proxy->getCenterPositionX();
    node.y = proxy->getCenterPositionY();
}

// One step of the chain: fix the ends to ships or proxies, measure the links, turn stretch into
// velocity, pass the ends' share on, then move the inner nodes. The order matters, since the
// forces rely on the end positions set first.
void GameDelegate::handlePlayerChain() {
    if (!Player || !Player2) return;
    for (int32_t i = 0; i <= kLastNode; ++i)
        if (!playerChain[i]) return;  // no chain was set up
    auto node = [this](int32_t i) -> _structTagChain& { return *playerChain[i]; };
    chainEnd(node(0), *Player, PlayerProxy, true);
    chainEnd(node(kLastNode), *Player2, Player2Proxy, false);

    std::array<double, kLastNode + 1> length{};
    for (int32_t i = 1; i <= kLastNode; ++i)
        length[i] = std::hypot(node(i).x - node(i - 1).x, node(i).y - node(i - 1).y);
    for (int32_t i = 1; i <= kLastNode; ++i) {
        // Skipping slack links also keeps a length of zero out of the division below.
        if (length[i] <= kRestLength) continue;
        const double ux = (node(i).x - node(i - 1).x) / length[i], uy = (node(i).y - node(i - 1).y) / length[i];
        // A link of length 30 is stretched by 20 and pulls with 1. Both of its nodes get that
        // amount in opposite directions, towards each other.
        const double pull = (length[i] - kRestLength) * kSpring;
        node(i - 1).vx += ux * pull, node(i - 1).vy += uy * pull;
        node(i).vx -= ux * pull, node(i).vy -= uy * pull;
    }

    // The ends pull the ships; each side moves only the ship it owns.
    const auto pullEnd = [this](_structTagChain& end, ZTEngineSprite* proxy, ZTEngineSprite* ship, bool owned) {
        // A proxy is moved on both sides of a network game; ownership counts only for the ship
        // itself.
        ZTEngineSprite* target = proxy ? proxy : (owned ? ship : nullptr);
        if (target) target->setSpeedX(target->getSpeedX() + end.vx * kEndShare, target->getSpeedY() + end.vy * kEndShare);
        // chainEnd places the end nodes, so their velocity is used up here and must not build up
        // from step to step.
        end.vx = end.vy = 0;
    };
    // In a network game the server owns Player and the other side Player2; otherwise both are
    // moved here.
    pullEnd(node(0), PlayerProxy.get(), Player.get(), !networked || isServer);
    pullEnd(node(kLastNode), Player2Proxy.get(), Player2.get(), !networked || !isServer);

    for (int32_t i = 1; i < kLastNode; ++i) {
        _structTagChain& n = node(i);
        if (n.link) {
            n.link->setCenterPositionX(n.x, n.y);
            // A stretched link is drawn smaller: size 10 at length 10, 8 at 20 and 7 at 40, never
            // below 6.
            const double size = length[i] >= kRestLength ? 6 + 4 * kRestLength / length[i] : 10;
            n.link->setSizeX(size, size);
        }
        n.x += n.vx, n.y += n.vy;
        n.vx *= kDamping, n.vy *= kDamping;
    }
}

// A nonzero playerRespawnTick means that the ship is dead and waiting. The argument must be p1Data
// or p2Data itself, because the player is told by address and a copy would pass for the second
// one.
void GameDelegate::checkPlayerSpawn(_structPlayerData& player) {
    ZTEngineSprite* ship = player.PlayerSprite.get();
    if (!ship) return;
    const bool isP1 = &player == &p1Data;
    const bool owned = hasShieldAuthority(player);
    if (player.playerRespawnTick != 0) {
        if (now() <= player.playerRespawnTick) return;
        const ZTEngineSprite* other = (isP1 ? p2Data : p1Data).PlayerSprite.get();
        ship->setColorR(0, 0, 0, 1);
        if (other) ship->setRotation(other->getRotation());
        if (ZTEngineSprite* shadow = player.PlayerShadow.get())
            shadow->setColorR(shadow->getColorRed(), shadow->getColorGreen(), shadow->getColorBlue(), 1);
        // The shield has to be refilled together with clearing the tick, or the next call would
        // count the ship as dead again.
        player.playerShield = 100;
        player.playerWeaponType = 1;
        player.playerWeaponUpgraded = false;
        player.playerRespawnTick = 0;
        ship->setSolidState(game::kSolidPlayer);
        refreshOverlay();
        playSoundAt("SaveStation", *ship);
        return;
    }
    if (player.playerShield >= 1) return;

    // The ship has just died: a stand-in explodes in its place while it waits, invisible.
    if (SpriteRef standIn = SpriteEngine->newSprite(game::kTypeShip1, 0, 0)) {
        standIn->setCenterPositionX(ship->getCenterPositionX(), ship->getCenterPositionY());
        standIn->setColorR(0, 0, 0, 1);
        handleSpriteDeathEffect(standIn.get());
    }
    // Alpha 0 makes chainEnd put a proxy in the ship's place.
    ship->setColorR(0, 0, 0, 0);
    ship->setExtra3(0);
    ship->setSpeedX(0, 0);
    ship->setSolidState(game::kSolidInert);
    if (ZTEngineSprite* shadow = player.PlayerShadow.get())
        shadow->setColorR(shadow->getColorRed(), shadow->getColorGreen(), shadow->getColorBlue(), 0);
    scorePointsForKill(ship, isP1 ? 1 : 2);
    // Besides setting the time, this keeps the death from being handled again on the next call. A
    // death at 1000 gives 1340, and the ship returns once now() is past that.
    player.playerRespawnTick = now() + kRespawnTicks;
    player.flameScale = 0;
    idlePlayerFlames(player, false);
    if (owned) accelerated = false;
    // Only the side that owns the ship reports the death. Without a session or a packet nothing is
    // sent, and the local death stands.
    if (networked && owned)
        if (NetworkSession* s = session())
            if (auto packet = NetworkPacket::initGameEventWithKind(kGameEventPlayerDied, networkTime()))
                if (const PacketBytes& bytes = packet->getRawPacket()) s->send(*bytes, true);
    player.beamActive = false;
}
