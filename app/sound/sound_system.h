#pragma once
// ZTSoundSystem: the game's one sound object. Effects from the resources' "Sounds" folder play
// through the sample mixer by name, with a stereo position and optionally a delay; music tracks
// from the "Music" folder play one at a time through the same output, looped by a 0.1 s timer.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/sound/snd_mixer.h"
#include "app/sound/sound_sink.h"

namespace platform {
class AudioOutput;
class MusicTrack;
}  // namespace platform

// A repeating timer run by the host; it stops when destroyed.
class SoundTimer {
public:
    virtual ~SoundTimer() = default;
};

// What the sound system takes from the program around it.
class SoundHost {
public:
    virtual ~SoundHost() = default;
    virtual uint32_t tickCount() = 0;  // the system tick count, 60 a second
    virtual std::unique_ptr<SoundTimer> startRepeatingTimer(double seconds, std::function<void()> fire) = 0;
};

class ZTSoundSystem final : public SoundSink {
public:
    static constexpr int kSoundSlots = 100;  // slot 0 stays empty
    static constexpr int kMusicSlots = 10;   // slot 0 stays empty
    static constexpr short kInitialVolume = 125;

    // init: opens the mixer (16 voices) on `output`; sounds and music are found under `resourcesPath`
    // (the folder holding "Sounds" and "Music"). `output` and `host` outlive the sound system.
    ZTSoundSystem(std::string resourcesPath, platform::AudioOutput& output, SoundHost& host);
    ~ZTSoundSystem() override;  // exit, unless done
    ZTSoundSystem(const ZTSoundSystem&) = delete;
    ZTSoundSystem& operator=(const ZTSoundSystem&) = delete;

    void exit();  // releases every sound and track and closes the mixer; later calls do nothing

    // Music
    short getMusicVolume() const override;
    void setMusicVolume(short volume) override;  // applied to every loaded track
    void handleMusic() override;                 // restarts the current track when it has ended
    void unpauseMusic() override;                // the current track on from where it stopped
    void pauseMusic() override;                  // every track stops where it is; current track and timer stay
    void stopMusic() override;                   // every track stops, the timer too; no current track
    void playMusic(const std::string& name) override;  // stops all music, plays `name` from its beginning
    void loadMusic(const std::string& fileName);  // e.g. "Menu.mp3" from the "Music" folder into the next slot

    // Effects
    short getSoundVolume() const override;
    void setSoundVolume(short volume) override;  // also the mixer's output volume
    void playSound(const std::string& name) override;               // centred
    void playSound(const std::string& name, double pan) override;   // not again within 2 ticks of the same name
    void playSound(const std::string& name, double pan, double delay) override;  // after "Silence" stretched to `delay` ms
    void loadSound(const std::string& fileName);  // e.g. "Silence.aif" from the "Sounds" folder into the next slot

    // For the application object (the card's volume) and for tests
    SndMixerPrivate* getMixer() const;
    int getNumberOfSounds() const;
    int getNumberOfMusics() const;
    int getCurrentMusic() const;                              // slot, 0 for none
    const SndSound* getSound(const std::string& name) const;  // null when not loaded
    platform::MusicTrack* getMusic(const std::string& name) const;
    SndVoiceId getSoundCookie(const std::string& name) const;  // the voice identifier last returned for it

private:
    struct SoundSlot {
        SndSound* sound = nullptr;
        std::string name;
        SndVoiceId cookie = SndVoiceId::none;
    };
    struct MusicSlot {
        std::unique_ptr<platform::MusicTrack> track;
        std::string name;
    };

    int findSound(const std::string& name) const;  // slot, or 0
    int findMusic(const std::string& name) const;  // slot, or 0
    // Plays `sound` under the slot's identifier and keeps the identifier the mixer returns.
    void playSlot(int slot, const SndSound* sound, uint32_t rate, SndCallback callback, uint16_t priority,
                  uint16_t left, uint16_t right);
    static void playAfterSilence(SndMixerPrivate* mixer, int event, SndVoiceId voice, const SndPlayRequest& info);

    platform::AudioOutput& output_;
    SoundHost& host_;
    SndMixerPrivate* mixer_ = nullptr;
    const std::string soundFolder_;
    const std::string musicFolder_;
    std::array<SoundSlot, kSoundSlots> sounds_;
    int numberOfSounds_ = 0;
    std::array<MusicSlot, kMusicSlots> musics_;
    int numberOfMusics_ = 0;
    int currentMusic_ = 0;
    std::unique_ptr<SoundTimer> musicTimer_;
    short musicVolume_ = kInitialVolume;
    short soundVolume_ = kInitialVolume;
    std::string lastPlayedSound_ = " ";
    uint32_t lastPlayedSoundTick_ = 0;
    bool exited_ = false;
};
