// The game's sounds through the real output path: an SDL audio device, under SDL's headless
// drivers. The device's thread pulls on its own; the tests wait for what it did with a generous
// limit and never measure time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/sound/sound_system.h"
#include "platform/audio_output.h"
#include "sound_fixtures.h"
#include "sound_host.h"

using namespace sound_fixtures;

namespace {

// Waits for `done`, giving up after far longer than any sound here lasts.
bool eventually(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class RealOutput : public testing::Test {
protected:
    void SetUp() override {
        resources.standardSounds();
        output = platform::makeSystemAudioOutput();
    }

    void start() {
        system = std::make_unique<ZTSoundSystem>(resources.path(), *output, host);
        for (const char* name : {"Silence.aif", "Tone.aif", "Click.aif"}) system->loadSound(name);
    }

    TestResources resources;
    FakeSoundHost host;
    std::unique_ptr<platform::AudioOutput> output;
    std::unique_ptr<ZTSoundSystem> system;
};

TEST_F(RealOutput, DummyDeviceDrainsTheGamesSounds) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    start();
    ASSERT_TRUE(Snd_IsOpen(system->getMixer()));
    ASSERT_TRUE(output->isRunning());
    EXPECT_EQ(output->rateHz(), 44100u);

    system->playSound("Tone");
    EXPECT_TRUE(eventually([&] { return Snd_CountVoices(system->getMixer(), nullptr) == 0; }));

    // A delayed sound: the silence runs out on the device's thread, which then starts the sound.
    system->playSound("Click", 0.5, 30.0);
    EXPECT_TRUE(eventually([&] { return Snd_CountVoices(system->getMixer(), system->getSound("Click")) == 1; }));
    EXPECT_TRUE(eventually([&] { return Snd_CountVoices(system->getMixer(), nullptr) == 0; }));

    // Closing with voices still playing does not wait on the mixer's lock.
    for (uint32_t tick = 0; tick < 30; tick += 3) {
        host.ticks = tick;
        system->playSound("Tone");
    }
    system->exit();
    EXPECT_FALSE(output->isRunning());
}

TEST_F(RealOutput, DiskDeviceReceivesTheMixedSound) {
    testing_support::TempDir dir;
    const std::string file = dir.file("out.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    start();
    ASSERT_TRUE(Snd_IsOpen(system->getMixer()));
    system->playSound("Tone", 0.0);
    ASSERT_TRUE(eventually([&] { return Snd_CountVoices(system->getMixer(), nullptr) == 0; }));
    system->exit();

    const std::string raw = testing_support::readFileBytes(file);
    ASSERT_GE(raw.size(), 8820u * 4);
    const auto* frames = reinterpret_cast<const int16_t*>(raw.data());
    size_t loud = 0;
    for (size_t i = 0; i + 1 < raw.size() / 2; i += 2) {
        EXPECT_EQ(frames[i + 1], 0);  // panned fully left
        loud += std::abs(frames[i] - 20000) < 2000 ? 1 : 0;
    }
    EXPECT_GT(loud, 8000u);  // the tone's 200 ms at its level, nearly all of it
}

TEST_F(RealOutput, WithoutAudioTheGameRunsSilent) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    SndMixerPrivate* mixer = Snd_NewMixer(*output);
    EXPECT_EQ(Snd_Open(mixer, 16, 0), kSndErrNoSound);
    EXPECT_FALSE(Snd_IsOpen(mixer));
    Snd_DisposeMixer(mixer);

    start();
    EXPECT_FALSE(output->isRunning());
    system->playSound("Tone");
    system->playSound("Tone", 0.5, 40.0);
    EXPECT_EQ(Snd_CountVoices(system->getMixer(), nullptr), 0);
    EXPECT_EQ(system->getNumberOfSounds(), 3);
}

}  // namespace
