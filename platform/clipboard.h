#pragma once
// The desktop's clipboard, plain text only. Under X11 it needs an open window.
#include <optional>
#include <string>

#include "platform/video_session.h"

namespace platform {

class Clipboard {
public:
    std::optional<std::string> text() const;  // the clipboard's text (UTF-8); none when it holds no text
    bool setText(const std::string& text);    // replaces the clipboard's contents
private:
    VideoSession video_;
};

}  // namespace platform
