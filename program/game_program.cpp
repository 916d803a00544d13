/*
 * Builds the parts in member order, then gives the controller factory the address of the finished
 * application object.
 */
#include "program/game_program.h"

#include "app/prefs/preference_keys.h"
#include "app/shell/resources_folder.h"

GameProgram::GameProgram()
    : store(platform::Preferences::forDomain(prefs::kGameDomain)),
      network(store),
      app({platform, controllers, network, store, findResourcesFolder()}) {
    controllers.setApplication(&app);
}
