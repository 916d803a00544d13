#pragma once
// A sound host for tests: a tick count the test sets, and a music timer the test fires by hand.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/sound/sound_system.h"
#include "sound_fixtures.h"
#include "support/temp_dir.h"

class FakeSoundHost : public SoundHost {
public:
    uint32_t ticks = 1000;
    double interval = 0;
    int timersStarted = 0;
    bool timerAlive = false;

    uint32_t tickCount() override { return ticks; }

    std::unique_ptr<SoundTimer> startRepeatingTimer(double seconds, std::function<void()> fire) override {
        interval = seconds;
        fire_ = std::move(fire);
        ++timersStarted;
        timerAlive = true;
        return std::make_unique<Timer>(*this);
    }

    void fire() {
        if (timerAlive && fire_) fire_();
    }

private:
    struct Timer : SoundTimer {
        explicit Timer(FakeSoundHost& h) : host(h) {}
        ~Timer() override { host.timerAlive = false; }
        FakeSoundHost& host;
    };
    std::function<void()> fire_;
};

// A resources folder with "Sounds" and "Music" holding small files made for the test.
class TestResources {
public:
    TestResources() {
        std::filesystem::create_directories(dir_.path() / "Sounds");
        std::filesystem::create_directories(dir_.path() / "Music");
    }
    std::string path() const { return dir_.path().string(); }
    void sound(const std::string& name, const sound_fixtures::Bytes& bytes) const { write("Sounds/" + name, bytes); }
    void music(const std::string& name, const sound_fixtures::Bytes& bytes) const { write("Music/" + name, bytes); }

    // The game's own kind of set: "Silence" of exactly 256 ms, a steady tone and a short click.
    void standardSounds() const {
        sound("Silence.aif", sound_fixtures::aiff16(std::vector<int16_t>(2048, 0), 8000));
        sound("Tone.aif", sound_fixtures::aiff16(std::vector<int16_t>(8820, 20000), 44100));
        sound("Click.aif", sound_fixtures::aiff16(sound_fixtures::sine(8820, 1000.0, 15000.0, 44100), 44100));
    }

private:
    void write(const std::string& name, const sound_fixtures::Bytes& bytes) const {
        testing_support::writeFileBytes(dir_.file(name), std::string(bytes.begin(), bytes.end()));
    }
    testing_support::TempDir dir_;
};
