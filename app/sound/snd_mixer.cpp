#include "app/sound/snd_mixer.h"

#include "lib/core/lib_runtime.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/sound/snd_ima.h"
#include "lib/core/lib_fixed.h"
#include "platform/audio_output.h"

namespace {

// The largest step, 256 output frames per input sample: beyond it the interpolation of one input
// sample would have no frame spacing left and fill the rest of the pass from one level.
constexpr uint32_t kMaxStep = 256u << 16;

struct SndVoice {
    SndVoiceId id = SndVoiceId::none;
    const SndSound* sound = nullptr;
    uint32_t step = 0;       // output frames per input sample, 16.16
    uint32_t baseRatio = 0;  // output rate / sound rate, 16.16
    uint32_t rate = 0;
    SndCallback callback = nullptr;
    const uint8_t* data = nullptr;
    int32_t predictor = 0;
    int32_t stepIndex = 0;
    uint32_t position = 0;  // input samples consumed
    uint32_t frameCount = 0;
    int32_t lastLeft = 0;
    int32_t lastRight = 0;
    void* userData = nullptr;
    uint16_t leftVolume = 0;
    uint16_t rightVolume = 0;
    uint16_t priority = 0;
    bool finished = false;
    // Bookkeeping of the walks that call back (which may change the table under them).
    uint64_t serial = 0;        // tells entries apart while they move
    bool pendingEvents = false;  // still to be reported by the mixing pass under way
    bool pendingStop = false;    // still to be removed by the stop under way
};

SndPlayRequest infoOf(const SndVoice& v) {
    SndPlayRequest info;
    info.sound = v.sound;
    info.voiceId = v.id;
    info.rate = v.rate;
    info.callback = v.callback;
    info.userData = v.userData;
    info.priority = v.priority;
    info.leftVolume = v.leftVolume;
    info.rightVolume = v.rightVolume;
    info.frameCount = static_cast<uint16_t>(v.frameCount & 0xFFFF);
    return info;
}

LibErr volumeError(platform::AudioResult result) {
    switch (result) {
        case platform::AudioResult::ok: return kLibErrNone;
        case platform::AudioResult::unsupported: return kLibErrUnsupported;
        case platform::AudioResult::noAudioService:
        case platform::AudioResult::noOutputDevice: return kSndErrOutput;
        case platform::AudioResult::failed: break;
    }
    return kSndErrDeviceVolume;
}

}  // namespace

struct SndMixerPrivate {
    explicit SndMixerPrivate(platform::AudioOutput& out) : output(out) {}

    platform::AudioOutput& output;
    mutable std::recursive_mutex lock;  // shared with the audio thread; callbacks re-enter it
    bool open = false;
    uint16_t maxVoices = 0;
    std::array<SndVoice, kSndTableSize> voices{};  // the active ones packed at the front
    uint16_t active = 0;
    uint32_t nextId = 1;
    uint64_t nextSerial = 1;
    uint32_t rate = 0;  // output rate, 16.16
    // The card's volume as it was at open, put back at close when the game changed it.
    uint16_t savedLeft = 0;
    uint16_t savedRight = 0;
    uint16_t savedScale = 0;  // 256 once saved, else 0
    bool deviceVolumeChanged = false;

    void removeAt(uint16_t index) {
        for (uint16_t k = index; k + 1 < active; ++k) voices[k] = voices[k + 1];
        voices[active - 1] = SndVoice{};
        --active;
    }

    int indexOfSerial(uint64_t serial) const {
        for (uint16_t k = 0; k < active; ++k)
            if (voices[k].serial == serial) return k;
        return -1;
    }

    // Removes every voice `matches` accepts, reporting event 2 to each. Voices that callbacks
    // start meanwhile are not taken.
    template <typename Match>
    void stopWhere(Match matches) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (!open) return;
        for (uint16_t k = 0; k < active; ++k)
            if (matches(voices[k])) voices[k].pendingStop = true;
        for (;;) {
            uint16_t k = 0;
            while (k < active && !voices[k].pendingStop) ++k;
            if (k == active) break;
            const SndPlayRequest info = infoOf(voices[k]);
            removeAt(k);
            if (info.callback != nullptr) info.callback(this, kSndEventStopped, info.voiceId, info);
        }
    }

    template <typename Match>
    uint16_t countWhere(Match matches) const {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (!open) return 0;
        uint16_t n = 0;
        for (uint16_t k = 0; k < active; ++k)
            if (matches(voices[k])) ++n;
        return n;
    }
};

namespace {

// Decodes one voice from where it stands and adds it into `out` for at most `frames` frames, each
// input sample's levels reached by linear steps from the previous ones. A pass that fills up at
// the end of a sample's run takes no further sample. True when the sound has ended.
bool mixVoice(SndVoice& voice, int16_t* out, uint32_t frames) {
    using snd_ima::kStepTable;
    int32_t index = voice.stepIndex;
    int32_t step = kStepTable[index];
    int32_t predictor = voice.predictor;
    int32_t lastLeft = voice.lastLeft;
    int32_t lastRight = voice.lastRight;
    uint32_t position = voice.position;
    const uint64_t increment = voice.step >> 4;  // 12 fraction bits
    uint64_t phase = 0;
    uint64_t previous = 0;
    uint32_t done = 0;

    const auto save = [&] {
        voice.stepIndex = index;
        voice.predictor = predictor;
        voice.lastLeft = lastLeft;
        voice.lastRight = lastRight;
        voice.position = position;
        return position >= voice.frameCount;
    };

    while (position < voice.frameCount && done < frames) {
        const uint8_t byte = voice.data[position >> 1];
        const int32_t code = (position & 1) != 0 ? (byte & 0x0F) : (byte >> 4);
        const int32_t magnitude = code & 7;
        index = std::clamp(index + snd_ima::kIndexAdjust[magnitude], 0, snd_ima::kMaxIndex);
        const int32_t difference = (step * (magnitude * 16 + 8)) >> 6;
        predictor = (code & 8) != 0 ? std::max(predictor - difference, -32768)
                                    : std::min(predictor + difference, 32767);
        phase += increment;
        ++position;

        const uint64_t owed = (phase >> 12) - (previous >> 12);  // output frames this sample makes
        int32_t left = lastLeft;
        int32_t right = lastRight;
        if (owed != 0) {
            left = (predictor * voice.leftVolume) >> 7;
            right = (predictor * voice.rightVolume) >> 7;
            previous = phase;
            const int32_t spacing = static_cast<int32_t>(256 / owed);  // at least 1: the step is bounded
            for (int32_t g = spacing; g <= 256; g += spacing) {
                if (done == frames) {
                    // The pass is full inside this sample's run: the sample counts as consumed and
                    // the levels stay those of the sample before.
                    return save();
                }
                platform::addSaturated(out[2 * done], (((left - lastLeft) * g) >> 8) + lastLeft);
                platform::addSaturated(out[2 * done + 1], (((right - lastRight) * g) >> 8) + lastRight);
                ++done;
            }
        }
        step = kStepTable[index];
        lastLeft = left;
        lastRight = right;
    }
    return save();
}

}  // namespace

SndMixerPrivate* Snd_NewMixer(platform::AudioOutput& output) { return new SndMixerPrivate(output); }

void Snd_DisposeMixer(SndMixerPrivate* mixer) {
    if (mixer == nullptr) return;
    Snd_Close(mixer);
    delete mixer;
}

LibErr Snd_Open(SndMixerPrivate* mixer, uint16_t voices, uint32_t rate) {
    {
        std::lock_guard<std::recursive_mutex> hold(mixer->lock);
        if (mixer->open) return kLibErrNone;
        const uint16_t limit = std::thread::hardware_concurrency() > 1 ? 32 : 16;
        mixer->maxVoices = std::min(voices, limit);
        mixer->nextId = 1;
        mixer->active = 0;
        mixer->voices.fill(SndVoice{});
        if (rate == 0) Snd_GetOutputRate(mixer, &rate);
        mixer->rate = rate;
    }
    // Started outside the lock: the output's thread takes it for every pass.
    const platform::AudioResult started =
        mixer->output.start(rate >> 16, [mixer](int16_t* buffer, uint32_t frames) { Snd_Mix(mixer, buffer, frames); });
    switch (started) {
        case platform::AudioResult::ok: break;
        case platform::AudioResult::noAudioService: return kSndErrNoSound;
        case platform::AudioResult::noOutputDevice: return kSndErrNoOutputUnit;
        default: return kSndErrOutput;
    }
    // The audio service may have hooked the process's exit itself: the library's shutdown is
    // registered again after it, so that it runs first.
    if (Lib_IsInitialized()) {
        Lib_ResetSystemHooks();
        if (const LibErr err = Lib_InstallSystemHooks(); err != kLibErrNone) {
            mixer->output.stop();
            return err;
        }
    }
    {
        std::lock_guard<std::recursive_mutex> hold(mixer->lock);
        mixer->open = true;
    }
    Snd_Stop(mixer, SndVoiceId::none);
    if (Snd_CanSetDeviceVolume(mixer)) {
        uint16_t left = 0;
        uint16_t right = 0;
        uint16_t scale = 0;
        const LibErr err = Snd_ReadDeviceVolume(mixer, &left, &right, &scale);
        if (err != kLibErrNone) return err;  // the mixer stays open
        mixer->savedLeft = left;
        mixer->savedRight = right;
        mixer->savedScale = scale;
        mixer->deviceVolumeChanged = false;
    }
    return kLibErrNone;
}

void Snd_Close(SndMixerPrivate* mixer) {
    if (!Snd_IsOpen(mixer)) return;
    Snd_Stop(mixer, SndVoiceId::none);
    if (mixer->deviceVolumeChanged && mixer->savedScale != 0 && Snd_CanSetDeviceVolume(mixer))
        Snd_WriteDeviceVolume(mixer, mixer->savedLeft, mixer->savedRight);
    mixer->deviceVolumeChanged = false;
    mixer->savedScale = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(mixer->lock);
        mixer->open = false;
    }
    // Never while holding the lock: stopping waits for a pass that may be waiting for the lock.
    mixer->output.stop();
}

bool Snd_IsOpen(const SndMixerPrivate* mixer) {
    std::lock_guard<std::recursive_mutex> hold(mixer->lock);
    return mixer->open;
}

uint16_t Snd_MaxVoices(const SndMixerPrivate* mixer) {
    std::lock_guard<std::recursive_mutex> hold(mixer->lock);
    return mixer->open ? mixer->maxVoices : 0;
}

SndVoiceId Snd_Play(SndMixerPrivate* mixer, SndPlayRequest& request) {
    if (request.sound == nullptr || !Snd_IsOpen(mixer)) return SndVoiceId::none;
    if (request.priority == 0) request.priority = 1;
    if (request.rate == 0) request.rate = kSndRateOne;
    request.leftVolume = std::min(request.leftVolume, kSndUnityVolume);
    request.rightVolume = std::min(request.rightVolume, kSndUnityVolume);

    std::lock_guard<std::recursive_mutex> hold(mixer->lock);
    if (!mixer->open) return SndVoiceId::none;
    const int loudness = request.leftVolume + request.rightVolume;
    uint16_t at = 0;
    while (at < mixer->active) {
        const SndVoice& v = mixer->voices[at];
        if (request.priority >= v.priority && loudness >= v.leftVolume + v.rightVolume) break;
        ++at;
    }
    if (at >= mixer->maxVoices) return SndVoiceId::none;

    bool evicted = false;
    SndPlayRequest evictedInfo;
    if (mixer->active == mixer->maxVoices) {
        evictedInfo = infoOf(mixer->voices[mixer->active - 1]);
        evicted = true;
        --mixer->active;
    }
    for (uint16_t k = mixer->active; k > at; --k) mixer->voices[k] = mixer->voices[k - 1];

    SndVoice& v = mixer->voices[at];
    v = SndVoice{};
    if (request.voiceId != SndVoiceId::none) {
        v.id = request.voiceId;
    } else {
        v.id = static_cast<SndVoiceId>(mixer->nextId);
        mixer->nextId += 2;
    }
    v.sound = request.sound;
    v.data = request.sound->data.data();
    // A sound whose header claims more than its data holds plays only what it has.
    v.frameCount = std::min<uint64_t>(request.sound->frameCount, uint64_t{request.sound->data.size()} * 2);
    v.baseRatio = Fixed_DivUnsigned(mixer->rate, request.sound->rate);
    v.step = std::min(Fixed_MulUnsigned(v.baseRatio, request.rate), kMaxStep);
    v.rate = request.rate;
    v.callback = request.callback;
    v.userData = request.userData;
    v.priority = request.priority;
    v.leftVolume = request.leftVolume;
    v.rightVolume = request.rightVolume;
    v.serial = mixer->nextSerial++;
    ++mixer->active;
    const SndVoiceId id = v.id;

    if (evicted && evictedInfo.callback != nullptr)
        evictedInfo.callback(mixer, kSndEventEvicted, evictedInfo.voiceId, evictedInfo);
    return id;
}

void Snd_Stop(SndMixerPrivate* mixer, SndVoiceId voice) {
    mixer->stopWhere([voice](const SndVoice& v) { return voice == SndVoiceId::none || v.id == voice; });
}

void Snd_Stop(SndMixerPrivate* mixer, const SndSound* sound) {
    mixer->stopWhere([sound](const SndVoice& v) { return sound == nullptr || v.sound == sound; });
}

uint16_t Snd_CountVoices(const SndMixerPrivate* mixer, SndVoiceId voice) {
    return mixer->countWhere([voice](const SndVoice& v) { return voice == SndVoiceId::none || v.id == voice; });
}

uint16_t Snd_CountVoices(const SndMixerPrivate* mixer, const SndSound* sound) {
    return mixer->countWhere([sound](const SndVoice& v) { return sound == nullptr || v.sound == sound; });
}

bool Snd_GetVoiceInfo(const SndMixerPrivate* mixer, uint16_t index, SndPlayRequest& info) {
    std::lock_guard<std::recursive_mutex> hold(mixer->lock);
    if (!mixer->open || index >= mixer->active) return false;
    info = infoOf(mixer->voices[index]);
    return true;
}

void Snd_DisposeSound(SndMixerPrivate* mixer, SndSound* sound) {
    if (sound == nullptr) return;
    if (mixer != nullptr) Snd_Stop(mixer, static_cast<const SndSound*>(sound));
    delete sound;
}

void Snd_Mix(SndMixerPrivate* mixer, int16_t* buffer, uint32_t frames) {
    std::lock_guard<std::recursive_mutex> hold(mixer->lock);
    std::memset(buffer, 0, size_t{frames} * 4);
    if (!mixer->open) return;
    for (uint16_t k = 0; k < mixer->active; ++k) {
        SndVoice& v = mixer->voices[k];
        v.finished = mixVoice(v, buffer, frames);
        v.pendingEvents = true;
    }
    // Callbacks may start, stop and evict voices under this walk: each mixed voice is found again
    // by its serial, and voices started meanwhile wait for the next pass.
    for (;;) {
        uint16_t k = 0;
        while (k < mixer->active && !mixer->voices[k].pendingEvents) ++k;
        if (k == mixer->active) break;
        SndVoice& v = mixer->voices[k];
        v.pendingEvents = false;
        const SndPlayRequest info = infoOf(v);
        const uint64_t serial = v.serial;
        const bool finished = v.finished;
        if (info.callback != nullptr) info.callback(mixer, kSndEventMixed, info.voiceId, info);
        if (!finished) continue;
        const int at = mixer->indexOfSerial(serial);
        if (at < 0) continue;  // the callback already took it out
        mixer->removeAt(static_cast<uint16_t>(at));
        if (info.callback != nullptr) info.callback(mixer, kSndEventFinished, info.voiceId, info);
    }
}

void Snd_SetVolume(SndMixerPrivate* mixer, uint16_t volume) {
    if (!Snd_IsOpen(mixer)) return;
    uint16_t left = 0;
    uint16_t right = 0;
    if (Snd_GetOutputVolume(mixer, &left, &right, nullptr) != kLibErrNone) return;
    const uint16_t v = std::min(volume, platform::kAudioFullVolume);
    Snd_SetOutputVolume(mixer, v, v);
}

LibErr Snd_GetOutputVolume(const SndMixerPrivate* mixer, uint16_t* left, uint16_t* right, uint16_t* scale) {
    uint16_t l = 0;
    uint16_t r = 0;
    mixer->output.getVolume(l, r);
    if (left != nullptr) *left = l;
    if (right != nullptr) *right = r;
    if (scale != nullptr) *scale = platform::kAudioFullVolume;
    return kLibErrNone;
}

LibErr Snd_SetOutputVolume(SndMixerPrivate* mixer, uint16_t left, uint16_t right) {
    mixer->output.setVolume(left, right);
    return kLibErrNone;
}

LibErr Snd_GetOutputRate(const SndMixerPrivate* mixer, uint32_t* rate) {
    *rate = Fixed_FromUnsigned(mixer->output.rateHz());
    return kLibErrNone;
}

LibErr Snd_ReadDeviceVolume(SndMixerPrivate* mixer, uint16_t* left, uint16_t* right, uint16_t* scale) {
    uint16_t l = 0;
    uint16_t r = 0;
    const LibErr err = volumeError(mixer->output.readDeviceVolume(l, r));
    if (err != kLibErrNone) return err;
    if (left != nullptr) *left = l;
    if (right != nullptr) *right = r;
    if (scale != nullptr) *scale = platform::kAudioFullVolume;
    return kLibErrNone;
}

LibErr Snd_WriteDeviceVolume(SndMixerPrivate* mixer, uint16_t left, uint16_t right) {
    return volumeError(mixer->output.writeDeviceVolume(left, right));
}

bool Snd_CanSetDeviceVolume(SndMixerPrivate* mixer) { return mixer->output.canSetDeviceVolume(); }

LibErr Snd_SetDeviceVolume(SndMixerPrivate* mixer, uint16_t volume) {
    // Without the volume saved at open there is no scale to set by, and nothing to restore at
    // close: a write now would silence the card (0) and never be undone.
    if (mixer->savedScale == 0) return kSndErrDeviceVolume;
    const uint32_t v = (uint32_t{std::min(volume, platform::kAudioFullVolume)} * mixer->savedScale + 128) >> 8;
    const LibErr err = Snd_WriteDeviceVolume(mixer, static_cast<uint16_t>(v), static_cast<uint16_t>(v));
    if (err == kLibErrNone) mixer->deviceVolumeChanged = true;
    return err;
}

uint16_t Snd_GetDeviceVolume(SndMixerPrivate* mixer) {
    uint16_t left = 0;
    uint16_t right = 0;
    if (Snd_ReadDeviceVolume(mixer, &left, &right, nullptr) != kLibErrNone) return 0;
    return static_cast<uint16_t>((left + right) / 2);
}
