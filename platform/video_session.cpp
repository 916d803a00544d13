#include "platform/video_session.h"

#include <SDL.h>

namespace platform {

VideoSession::VideoSession() {
    ok_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!ok_) error_ = SDL_GetError();
}

VideoSession::~VideoSession() {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace platform
