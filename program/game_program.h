#pragma once
// The game program as its entry makes it: the platform, the controllers' wiring, the
// preferences and the network services, joined in the application object.
#include "app/shell/game_application.h"
#include "app/shell/game_network_services.h"
#include "app/shell/sdl_app_platform.h"
#include "platform/preferences.h"
#include "program/menu_wiring.h"

struct GameProgram {
    GameProgram();

    SdlAppPlatform platform;
    GameControllerFactory controllers;
    platform::Preferences store;
    GameNetworkServices network;
    GameApplication app;
};
