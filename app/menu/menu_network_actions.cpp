// The buttons of the network screens and Return on them: the name screen, the lobby, the
// invitation screens, the network set-up and the network pause.
#include "app/menu/menu_delegate.h"
#include "app/menu/menu_game_actions.h"
#include "app/menu/menu_network.h"
#include "app/menu/menu_scene_catalog.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_sprite.h"
#include "net/network_lobby.h"

// A running game is left through its own exit, which takes the lobby as its destination; with no
// game object or no running game a plain menu change is enough. The menu key is set from its
// binding on both paths.
void MenuPlayActions::goToLobby() {
    MenuGameServices* g = game();
    if (g && g->isGameRunning()) g->exitGameTo(menu_scene::kLobbyList);
    else menu_.goToMenu(menu_scene::kLobbyList);
    menu_.setMenuKeyFromBinding();
}

// Returns true once a caption is handled, even if the handling only plays "Hit". Captions are
// compared exactly, trailing blanks included: "Cancel " withdraws an invitation, while "Cancel! "
// and "Cancel  " take back the ready state.
bool MenuPlayActions::networkCaption(const std::string& caption, ZTEngineSprite& clicked) {
    ZTEngine& engine = menu_.getEngine();
    const auto nameScreen = [&] {
        menu_.goToMenu("KVRNetPlayMenu");
        if (ZTEngineSprite* field = engine.getSpriteWithName("NameField")) menu_.setNameField(field);
    };

    if (caption == "2P Internet") {
        // A missing name and an empty one are treated alike: the name has to be entered before the
        // lobby opens.
        const std::optional<std::string> name = menu_.getNetworkName();
        if (!name || name->empty()) nameScreen();
        else goToLobby();
    } else if (caption == "Change Name") {
        nameScreen();
    } else if (caption == "Enter") {
        clickEnter();
    } else if (caption == "Lobby" || caption == "Lobby ") {
        goToLobby();
    } else if (caption == "ModalBlock") {
        playSound("Hit");  // blocked until both players are ready
    } else if (!network_) {
        // The branches below dereference network_ without a test, so this check must stay ahead of
        // them.
        return false;
    } else if (caption == "Ignore Invitations" || caption == "Ignore Invitations ") {
        network_->toggleIgnoreInvitations();
    } else if (caption == "Expand Chat" || caption == "Collapse Chat") {
        network_->switchLobbyLayout(caption == "Expand Chat");
    } else if (caption == "ScrollPlayerDown" || caption == "ScrollPlayerUp") {
        // An arrow with solid state 0 does not scroll, yet its click still counts as handled.
        if (clicked.getSolidState() != 0) network_->scrollPlayers(caption == "ScrollPlayerDown" ? 1 : -1);
    } else if (caption == "Cancel ") {
        playSound("Menu");
        network_->cancelInvitation();
        menu_.goToMenu(menu_scene::kLobbyList);
    } else if (caption == "Refuse") {
        playSound("Menu");
        network_->refuseInvitation("Player refused.");
        menu_.goToMenu(menu_scene::kLobbyList);
    } else if (caption == "Accept") {
        playSound("Menu");
        network_->acceptInvitation();
    } else if (caption == "Ready! ") {
        network_->sendReady();
    } else if (caption == "Cancel! " || caption == "Cancel  ") {
        playSound("Click");
        // The event informs the other player and the setter changes this side's state; both are
        // needed for the two machines to agree.
        network_->sendUserEvent(kUserEventNotReady);
        network_->setPlayerIsReady(false);
    } else if (caption == "Play! ") {
        network_->sendMatch();
    } else if (caption == "Ready  ") {
        playSound("Click");
        network_->sendUserEvent(kUserEventReady);
        network_->setPlayerIsReady(true);
    } else {
        return false;
    }
    return true;
}

// Looks for the "Lobby " and "Submit" buttons before comparing scene names, so those buttons win
// on whichever scene holds them. Only the lobby and set-up branches return true; the others return
// false even after acting.
bool MenuPlayActions::networkEnter() {
    ZTEngine& engine = menu_.getEngine();
    const std::string& scene = menu_.getCurrentMenu();
    if (engine.getSpriteWithName("Lobby ")) {
        playSound("Click");
        menu_.goToMenu(menu_scene::kLobbyList);
        menu_.setMenuKeyFromBinding();
    } else if (engine.getSpriteWithName("Submit")) {
        submitTime();
    } else if (scene == "KVRNetPlayMenu") {
        menu_.setKeysHeldFlag();
        ZTEngineSprite* field = menu_.getNameField();
        // An empty name is turned down with "Hit" and the name screen stays open.
        if (field && !field->getName().empty()) {
            menu_.setNetworkName(std::string(field->getName()));
            menu_.goToMenu(menu_scene::kLobbyList);
            menu_.setMenuKeyFromBinding();
        } else {
            playSound("Hit");
        }
    } else if (scene == menu_scene::kLobbyList || scene == menu_scene::kLobbyChat) {
        menu_.setKeysHeldFlag();
        ZTEngineSprite* input = menu_.getInputField();
        if (input && !input->getName().empty()) {
            MenuAppServices* app = menu_.getAppServices();
            // The lobby is asked for only when a session exists; without one the pointer stays
            // null and the line counts as undeliverable.
            NetworkLobby* lobby = app && app->getNetworkSession() ? app->getNetworkLobby() : nullptr;
            if (!lobby || (network_ && (network_->getTrackerDown() || network_->networkUnavailable()))) {
                playSound("Hit");  // nobody to send it to: the line stays, the status line says why
                return true;
            }
            playSound("Pen2");
            lobby->message(input->getName(), menu_.getNetworkName().value_or(""));
            // Reached only after the line was handed to the lobby; the undeliverable case returns
            // earlier and leaves the field untouched.
            menu_.setInputField(input, 0);
        }
        // Also reached with an empty line or no input field, where nothing is sent.
        return true;
    } else if (scene == "KVRNetSetup") {
        menu_.setKeysHeldFlag();
        if (network_) network_->sendChatMessage();
        return true;
    }
    return false;
}
