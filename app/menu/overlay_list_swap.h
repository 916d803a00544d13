#pragma once
// The gameplay controller's overlay list in the engine's place for as long as the object lives,
// so that the menu's lookups and hit tests work on an in-game menu; inactive, or without a
// gameplay controller, it leaves the engine's own list in place.
#include "app/menu/menu_services.h"
#include "engine/zt_engine.h"

class OverlayListSwap {
public:
    OverlayListSwap(ZTEngine& engine, MenuGameServices* game, bool active)
        : engine_(engine), game_(active ? game : nullptr) {
        if (game_) saved_ = engine_.setSpriteList(game_->getOverlayList());
    }
    // The overlay takes back its head, which sprites added meanwhile may have changed.
    ~OverlayListSwap() {
        if (game_) game_->setOverlayList(engine_.setSpriteList(std::move(saved_)));
    }
    OverlayListSwap(const OverlayListSwap&) = delete;
    OverlayListSwap& operator=(const OverlayListSwap&) = delete;

private:
    ZTEngine& engine_;
    MenuGameServices* game_;
    ZTEngine::SpriteRef saved_;
};
