#pragma once
// What menus and gameplay ask of the sound: effects by name and music by name. The sound system
// plays them; gameplay and menu tests put a recorder in its place and run without audio.
#include <string>

class SoundSink {
public:
    virtual ~SoundSink() = default;

    // Effects, by file name without extension
    virtual void playSound(const std::string& name) = 0;                            // centred
    virtual void playSound(const std::string& name, double pan) = 0;                // 0 left … 1 right
    virtual void playSound(const std::string& name, double pan, double delay) = 0;  // after `delay` ms

    // Music, by file name without extension
    virtual void playMusic(const std::string& name) = 0;  // from its beginning, looping
    virtual void stopMusic() = 0;
    virtual void pauseMusic() = 0;
    virtual void unpauseMusic() = 0;
    virtual void handleMusic() = 0;  // the music tick; long blocking loops call it by hand

    // Volumes, 0 … 250 in practice (256 = full)
    virtual short getMusicVolume() const = 0;
    virtual void setMusicVolume(short volume) = 0;
    virtual short getSoundVolume() const = 0;
    virtual void setSoundVolume(short volume) = 0;
};
