#include "platform/video_session.h"

#include <SDL.h>

#include "platform/key_map.h"

namespace platform {

VideoSession::VideoSession() {
    const bool fresh = SDL_WasInit(SDL_INIT_VIDEO) == 0;
    ok_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!ok_) error_ = SDL_GetError();
    else watchKeyEvents(fresh);
}

VideoSession::~VideoSession() {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace platform
