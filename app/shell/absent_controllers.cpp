/*
 * Lets the program run without menus or play: the factory hands out controllers whose settings
 * still work. Sensitivities are limited when stored and come back as whole percents.
 */
#include "app/shell/absent_controllers.h"

#include <algorithm>

#include "app/prefs/preference_keys.h"

void AbsentMenuController::unlockBestiary(int32_t sections) { bestiary_ = std::max(bestiary_, sections); }

void AbsentGameController::setTurnSensitivity(double factor) { turn_ = prefs::clampSensitivity(factor); }
void AbsentGameController::setAccSensitivity(double factor) { acc_ = prefs::clampSensitivity(factor); }
int32_t AbsentGameController::getTurnSensitivity() const { return prefs::sensitivityPercent(turn_); }
int32_t AbsentGameController::getAccSensitivity() const { return prefs::sensitivityPercent(acc_); }

// A key set earlier wins; an action never set gives its default from the binding table, for
// example 49 for "Fire", and an unknown action gives 0.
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
