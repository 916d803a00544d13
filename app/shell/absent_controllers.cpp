#include "app/shell/absent_controllers.h"

#include <algorithm>
#include <cmath>

#include "app/prefs/preference_keys.h"

void AbsentMenuController::unlockBestiary(int32_t sections) { bestiary_ = std::max(bestiary_, sections); }

void AbsentGameController::setTurnSensitivity(double factor) {
    turn_ = std::clamp(factor, prefs::kMinSensitivity, prefs::kMaxSensitivity);
}

void AbsentGameController::setAccSensitivity(double factor) {
    acc_ = std::clamp(factor, prefs::kMinSensitivity, prefs::kMaxSensitivity);
}

// Whole percents, rounded so that a factor read and written again keeps its value.
int32_t AbsentGameController::getTurnSensitivity() const { return static_cast<int32_t>(std::lround(turn_ * 100)); }
int32_t AbsentGameController::getAccSensitivity() const { return static_cast<int32_t>(std::lround(acc_ * 100)); }

int32_t AbsentGameController::getKey(const std::string& action) const {
    if (const auto it = keys_.find(action); it != keys_.end()) return it->second;
    for (const prefs::KeyBinding& b : prefs::kKeyBindings)
        if (action == b.action) return b.defaultCode;
    return 0;
}

std::unique_ptr<AppMenuController> AbsentControllerFactory::createMenuController(ZTEngine&) {
    return std::make_unique<AbsentMenuController>();
}

std::unique_ptr<AppGameController> AbsentControllerFactory::createGameController(ZTEngine&) {
    return std::make_unique<AbsentGameController>();
}
