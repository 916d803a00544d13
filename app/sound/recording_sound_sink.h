#pragma once
// A sound sink that only remembers what it was asked, for gameplay and menu tests.
#include <string>
#include <vector>

#include "app/sound/sound_sink.h"

struct SoundRequest {
    enum Kind { sound, music, stopMusic, pauseMusic, unpauseMusic };
    Kind kind = sound;
    std::string name;     // sound or music name; empty for the other music requests
    double pan = 0.5;     // sounds only
    double delay = 0.0;   // sounds only, in ms
    bool operator==(const SoundRequest&) const = default;
};

class RecordingSoundSink final : public SoundSink {
public:
    std::vector<SoundRequest> requests;  // in the order asked
    int musicTicks = 0;                  // handleMusic calls

    void playSound(const std::string& name) override { playSound(name, 0.5); }
    void playSound(const std::string& name, double pan) override { playSound(name, pan, 0.0); }
    void playSound(const std::string& name, double pan, double delay) override {
        requests.push_back({SoundRequest::sound, name, pan, delay});
    }
    void playMusic(const std::string& name) override { requests.push_back({SoundRequest::music, name}); }
    void stopMusic() override { requests.push_back({SoundRequest::stopMusic, {}}); }
    void pauseMusic() override { requests.push_back({SoundRequest::pauseMusic, {}}); }
    void unpauseMusic() override { requests.push_back({SoundRequest::unpauseMusic, {}}); }
    void handleMusic() override { ++musicTicks; }

    short getMusicVolume() const override { return musicVolume_; }
    void setMusicVolume(short volume) override { musicVolume_ = volume; }
    short getSoundVolume() const override { return soundVolume_; }
    void setSoundVolume(short volume) override { soundVolume_ = volume; }

    // The names of the effects asked for, in order.
    std::vector<std::string> soundNames() const {
        std::vector<std::string> names;
        for (const SoundRequest& r : requests)
            if (r.kind == SoundRequest::sound) names.push_back(r.name);
        return names;
    }

private:
    short musicVolume_ = 125;
    short soundVolume_ = 125;
};
