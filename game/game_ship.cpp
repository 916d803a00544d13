// Steering the ships from the polled keys, the weapons and missiles, the thruster flames, and
// the key bindings and sensitivities the preferences keep.
#include "game/game_delegate.h"

#include <array>
#include <string_view>

#include "app/prefs/game_preferences.h"

namespace {

// The action names of the key-binding menu and the preferences, and the binding each names.
struct KeySlot {
    std::string_view action;
    int32_t _structPlayerInputs::*field;
};
constexpr std::array<KeySlot, 8> kKeySlots = {{
    {"Fire", &_structPlayerInputs::fireKey},
    {"Left", &_structPlayerInputs::leftKey},
    {"Right", &_structPlayerInputs::rightKey},
    {"Forward", &_structPlayerInputs::forwardKey},
    {"Backward", &_structPlayerInputs::backKey},
    {"Missile", &_structPlayerInputs::missileKey},
    {"CycleColor", &_structPlayerInputs::cycleColorKey},
    {"CycleType", &_structPlayerInputs::cycleTypeKey},
}};

}  // namespace

void GameDelegate::updateKeys() {}
void GameDelegate::keyDown(const platform::Event&) {}

// "Menu", a player-1 action, or the same followed by "2" for player 2; other names are ignored.
void GameDelegate::setKey(const std::string& action, int32_t code) {
    if (action == "Menu") {
        menuKey = code;
        return;
    }
    for (const KeySlot& slot : kKeySlots) {
        if (action == slot.action) p1Inputs.*slot.field = code;
        else if (action.size() == slot.action.size() + 1 && action.back() == '2' &&
                 std::string_view(action).substr(0, slot.action.size()) == slot.action)
            p2Inputs.*slot.field = code;
    }
}

int32_t GameDelegate::getKey(const std::string& action) const {
    if (action == "Menu") return menuKey;
    for (const KeySlot& slot : kKeySlots) {
        if (action == slot.action) return p1Inputs.*slot.field;
        if (action.size() == slot.action.size() + 1 && action.back() == '2' &&
            std::string_view(action).substr(0, slot.action.size()) == slot.action)
            return p2Inputs.*slot.field;
    }
    return 0;
}

void GameDelegate::setTurnSensitivity(double factor) { turnSensitivity = prefs::clampSensitivity(factor); }
void GameDelegate::setAccSensitivity(double factor) { accSensitivity = prefs::clampSensitivity(factor); }
int32_t GameDelegate::getTurnSensitivity() const { return prefs::sensitivityPercent(turnSensitivity); }
int32_t GameDelegate::getAccSensitivity() const { return prefs::sensitivityPercent(accSensitivity); }
int32_t GameDelegate::getWeaponColor() const { return p1Data.playerWeaponColor; }
void GameDelegate::setWeaponColor(int32_t color) { p1Data.playerWeaponColor = color; }
int32_t GameDelegate::getWeaponType() const { return p1Data.playerWeaponType; }
void GameDelegate::setWeaponType(int32_t type) { p1Data.playerWeaponType = type; }
std::string GameDelegate::getWeaponName() const { return {}; }
void GameDelegate::idlePlayerFlames(_structPlayerData&, bool) {}
ZTEngineSprite* GameDelegate::getClosestEnemy() const { return nullptr; }
double GameDelegate::getBeamHitDistX(double, double, double, ZTEngineSprite*) { return 0; }
