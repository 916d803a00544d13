#include "app/sound/sound_system.h"

#include <cstdio>

#include <algorithm>

#include "app/sound/snd_formats.h"
#include "lib/core/real_to_int.h"
#include "platform/audio_output.h"
#include "platform/music_decoder.h"

namespace {

constexpr uint16_t kSoundVoices = 16;
constexpr double kMusicTimerSeconds = 0.1;
constexpr uint32_t kRepeatTicks = 2;  // the same name again within this many ticks is not played

// The near side plays at full level (the mixer limits each side to 128); the pan lowers the far
// side only. A pan off either edge of the screen plays on that side alone.
void panVolumes(double pan, uint16_t& left, uint16_t& right) {
    const int32_t p = std::clamp(truncToInt32(pan * 255.0), 0, 255);
    left = static_cast<uint16_t>(255 - p);
    right = static_cast<uint16_t>(p);
}

std::string withoutExtension(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

}  // namespace

ZTSoundSystem::ZTSoundSystem(std::string resourcesPath, platform::AudioOutput& output, SoundHost& host)
    : output_(output),
      host_(host),
      soundFolder_(resourcesPath + "/Sounds/"),
      musicFolder_(resourcesPath + "/Music/") {
    mixer_ = Snd_NewMixer(output_);
    // Without an output the game runs silent: every effect is then simply not heard.
    Snd_Open(mixer_, kSoundVoices, 0);
}

ZTSoundSystem::~ZTSoundSystem() { exit(); }

void ZTSoundSystem::exit() {
    if (exited_) return;
    musicTimer_.reset();
    // Every voice goes before any sound does: a silence voice still waiting would otherwise start
    // the sound it carries after that sound was freed.
    Snd_Stop(mixer_, SndVoiceId::none);
    for (int slot = 1; slot <= numberOfSounds_; ++slot) {
        Snd_DisposeSound(mixer_, sounds_[slot].sound);
        sounds_[slot] = SoundSlot{};
    }
    numberOfSounds_ = 0;
    Snd_DisposeMixer(mixer_);  // closes it, which stops the output: no track is pulled after this
    mixer_ = nullptr;
    stopMusic();
    for (int slot = 1; slot <= numberOfMusics_; ++slot) {
        output_.removeStream(*musics_[slot].track);
        musics_[slot] = MusicSlot{};
    }
    numberOfMusics_ = 0;
    exited_ = true;
}

short ZTSoundSystem::getMusicVolume() const { return musicVolume_; }

void ZTSoundSystem::setMusicVolume(short volume) {
    musicVolume_ = volume;
    for (int slot = 1; slot <= numberOfMusics_; ++slot) musics_[slot].track->setVolume(volume);
}

void ZTSoundSystem::handleMusic() {
    // A muted track is not serviced, so it does not loop either.
    if (currentMusic_ == 0 || musicVolume_ <= 0) return;
    platform::MusicTrack& track = *musics_[currentMusic_].track;
    if (track.isDone()) {
        track.rewind();
        track.start();
    }
}

void ZTSoundSystem::unpauseMusic() {
    if (currentMusic_ != 0) musics_[currentMusic_].track->start();
}

void ZTSoundSystem::pauseMusic() {
    for (int slot = 1; slot <= numberOfMusics_; ++slot) musics_[slot].track->stop();
}

void ZTSoundSystem::stopMusic() {
    for (int slot = 1; slot <= numberOfMusics_; ++slot) musics_[slot].track->stop();
    musicTimer_.reset();
    currentMusic_ = 0;
}

void ZTSoundSystem::playMusic(const std::string& name) {
    if (exited_) return;
    const int slot = findMusic(name);
    if (slot == 0) return;
    stopMusic();
    musicTimer_ = host_.startRepeatingTimer(kMusicTimerSeconds, [this] { handleMusic(); });
    platform::MusicTrack& track = *musics_[slot].track;
    track.rewind();
    track.start();
    track.setVolume(musicVolume_);
    currentMusic_ = slot;
}

void ZTSoundSystem::loadMusic(const std::string& fileName) {
    if (exited_ || numberOfMusics_ + 1 >= kMusicSlots) return;
    auto track = platform::MusicTrack::load(musicFolder_ + fileName, output_.rateHz());
    if (!track) {
        // The game goes on without it; each file is loaded once, so this is said once.
        std::fprintf(stderr, "zarnok-prime: the music %s%s could not be read\n", musicFolder_.c_str(), fileName.c_str());
        return;
    }
    track->setVolume(musicVolume_);
    output_.addStream(*track);
    ++numberOfMusics_;
    musics_[numberOfMusics_] = MusicSlot{std::move(track), withoutExtension(fileName)};
}

short ZTSoundSystem::getSoundVolume() const { return soundVolume_; }

void ZTSoundSystem::setSoundVolume(short volume) {
    soundVolume_ = volume;
    if (!exited_) Snd_SetVolume(mixer_, static_cast<uint16_t>(std::max<short>(volume, 0)));
}

void ZTSoundSystem::playSound(const std::string& name) { playSound(name, 0.5); }

void ZTSoundSystem::playSound(const std::string& name, double pan) {
    if (exited_ || soundVolume_ < 1) return;
    uint16_t left = 0;
    uint16_t right = 0;
    panVolumes(pan, left, right);
    const uint32_t now = host_.tickCount();
    if (name != lastPlayedSound_ || now - lastPlayedSoundTick_ > kRepeatTicks) {
        const int slot = findSound(name);
        if (slot != 0) {
            // Copies of a sound already sounding give way to other sounds first.
            const uint16_t sounding = Snd_CountVoices(mixer_, sounds_[slot].cookie);
            if (sounding == 0) sounds_[slot].cookie = SndVoiceId::none;
            const uint16_t priority = sounding == 0 ? 100 : (sounding == 1 ? 10 : 1);
            playSlot(slot, sounds_[slot].sound, kSndRateOne, nullptr, priority, left, right);
        }
    }
    // Every request, played or not, restarts the window.
    lastPlayedSound_ = name;
    lastPlayedSoundTick_ = now;
}

void ZTSoundSystem::playSound(const std::string& name, double pan, double delay) {
    if (exited_ || soundVolume_ < 1) return;
    uint16_t left = 0;
    uint16_t right = 0;
    panVolumes(pan, left, right);
    const int slot = findSound(name);
    const int silence = findSound("Silence");
    if (slot == 0 || silence == 0) return;
    if (Snd_CountVoices(mixer_, sounds_[slot].cookie) == 0) sounds_[slot].cookie = SndVoiceId::none;
    if (delay == 0.0) {
        playSlot(slot, sounds_[slot].sound, kSndRateOne, nullptr, 1, left, right);
    } else {
        // The silence, stretched by its rate to last `delay` ms, carries the real sound to its end.
        playSlot(slot, sounds_[silence].sound, truncToUInt32(delay * 256.0), &ZTSoundSystem::playAfterSilence, 1, left,
                 right);
    }
}

void ZTSoundSystem::loadSound(const std::string& fileName) {
    if (exited_ || numberOfSounds_ + 1 >= kSoundSlots) return;
    SndSound* sound = nullptr;
    if (Snd_LoadSoundFile(soundFolder_, fileName, &sound) != kLibErrNone) {
        std::fprintf(stderr, "zarnok-prime: the sound %s%s could not be read\n", soundFolder_.c_str(), fileName.c_str());
        return;
    }
    ++numberOfSounds_;
    sounds_[numberOfSounds_] = SoundSlot{sound, withoutExtension(fileName), SndVoiceId::none};
}

SndMixerPrivate* ZTSoundSystem::getMixer() const { return mixer_; }

int ZTSoundSystem::getNumberOfSounds() const { return numberOfSounds_; }

int ZTSoundSystem::getNumberOfMusics() const { return numberOfMusics_; }

int ZTSoundSystem::getCurrentMusic() const { return currentMusic_; }

const SndSound* ZTSoundSystem::getSound(const std::string& name) const {
    const int slot = findSound(name);
    return slot != 0 ? sounds_[slot].sound : nullptr;
}

platform::MusicTrack* ZTSoundSystem::getMusic(const std::string& name) const {
    const int slot = findMusic(name);
    return slot != 0 ? musics_[slot].track.get() : nullptr;
}

SndVoiceId ZTSoundSystem::getSoundCookie(const std::string& name) const {
    const int slot = findSound(name);
    return slot != 0 ? sounds_[slot].cookie : SndVoiceId::none;
}

int ZTSoundSystem::findSound(const std::string& name) const {
    for (int slot = 1; slot <= numberOfSounds_; ++slot)
        if (sounds_[slot].name == name) return slot;
    return 0;
}

int ZTSoundSystem::findMusic(const std::string& name) const {
    for (int slot = 1; slot <= numberOfMusics_; ++slot)
        if (musics_[slot].name == name) return slot;
    return 0;
}

void ZTSoundSystem::playSlot(int slot, const SndSound* sound, uint32_t rate, SndCallback callback,
                             uint16_t priority, uint16_t left, uint16_t right) {
    SndPlayRequest request;
    request.sound = sound;
    request.voiceId = sounds_[slot].cookie;
    request.rate = rate;
    request.callback = callback;
    request.userData = callback != nullptr ? sounds_[slot].sound : nullptr;
    request.priority = priority;
    request.leftVolume = left;
    request.rightVolume = right;
    sounds_[slot].cookie = Snd_Play(mixer_, request);
}

void ZTSoundSystem::playAfterSilence(SndMixerPrivate* mixer, int event, SndVoiceId voice, const SndPlayRequest& info) {
    // Only a silence that ran out starts its sound; one stopped or evicted takes it along.
    if (event != kSndEventFinished) return;
    SndPlayRequest request;
    request.sound = static_cast<const SndSound*>(info.userData);
    request.voiceId = voice;
    request.rate = kSndRateOne;
    request.priority = info.priority;
    request.leftVolume = info.leftVolume;
    request.rightVolume = info.rightVolume;
    Snd_Play(mixer, request);
}
