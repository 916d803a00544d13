/*
 * Runs a pull-driven audio output: start() stores the render and opens a device through the
 * virtual openDevice(), whose thread then calls pull() for its buffers, and stop() closes the
 * device before dropping the render. In pull() the rendered samples are scaled by the output's
 * volume before the attached streams add theirs. Volumes are atomics and the stream list has a
 * mutex, since control calls and the audio thread share them; render_ has no lock and depends on
 * the order of steps in start() and stop(). Card volume goes through a separate ALSA mixer object,
 * opened anew for each call.
 */
#include "platform/audio_output.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>

namespace platform {

AudioResult AudioOutput::start(uint32_t rateHz, AudioRender render) {
    // Starting again while running answers ok but keeps the current render and rate; the new
    // arguments are ignored.
    if (running_) return AudioResult::ok;
    // The render is in place before the device's thread can first ask for a buffer.
    render_ = std::move(render);
    uint32_t opened = 0;
    const AudioResult result = openDevice(rateHz != 0 ? rateHz : kAudioDefaultRate, opened);
    if (result != AudioResult::ok) {
        // A failed open leaves rate_ as it was, and dropping the render releases whatever it
        // captured.
        render_ = nullptr;
        return result;
    }
    // pull() reads neither of these two fields, so they may be set after the device's thread has
    // begun pulling.
    rate_ = opened;
    running_ = true;
    return AudioResult::ok;
}

void AudioOutput::stop() {
    if (!running_) return;
    // No pull() runs once this returns, so render_ can be cleared below without a lock. Clearing
    // it first could destroy the function during a call.
    closeDevice();
    running_ = false;
    render_ = nullptr;
}

bool AudioOutput::isRunning() const { return running_; }

uint32_t AudioOutput::rateHz() const { return rate_; }

void AudioOutput::pull(int16_t* buffer, uint32_t frames) {
    if (render_) {
        render_(buffer, frames);
    } else {
        std::memset(buffer, 0, size_t{frames} * 4);
    }
    const int32_t left = volumeLeft_.load(std::memory_order_relaxed);
    const int32_t right = volumeRight_.load(std::memory_order_relaxed);
    // A volume of 256 is a gain of one, so the loop is skipped when both channels have it.
    // Otherwise 1000 at volume 128 becomes 128000 >> 8 = 500.
    if (left != kAudioFullVolume || right != kAudioFullVolume) {
        for (uint32_t i = 0; i < frames; ++i) {
            buffer[2 * i] = static_cast<int16_t>((buffer[2 * i] * left) >> 8);
            buffer[2 * i + 1] = static_cast<int16_t>((buffer[2 * i + 1] * right) >> 8);
        }
    }
    // Held through the whole loop, so removeStream() cannot return while a stream is still being
    // mixed. An addTo() must not add or remove streams itself, as that would lock the same mutex
    // twice.
    std::lock_guard<std::mutex> hold(streamsLock_);
    for (AudioStream* stream : streams_) stream->addTo(buffer, frames);
}

void AudioOutput::getVolume(uint16_t& left, uint16_t& right) const {
    left = volumeLeft_.load(std::memory_order_relaxed);
    right = volumeRight_.load(std::memory_order_relaxed);
}

void AudioOutput::setVolume(uint16_t left, uint16_t right) {
    // The cap keeps the scaled samples in pull() within 16 bits. The channels are stored
    // separately, so one buffer may pair the new left with the old right.
    volumeLeft_.store(std::min(left, kAudioFullVolume), std::memory_order_relaxed);
    volumeRight_.store(std::min(right, kAudioFullVolume), std::memory_order_relaxed);
}

void AudioOutput::addStream(AudioStream& stream) {
    std::lock_guard<std::mutex> hold(streamsLock_);
    // A stream already in the list is not added again, so it is not mixed twice. Only its address
    // is kept, so the caller must remove it before destroying it.
    if (std::find(streams_.begin(), streams_.end(), &stream) == streams_.end()) streams_.push_back(&stream);
}

void AudioOutput::removeStream(AudioStream& stream) {
    std::lock_guard<std::mutex> hold(streamsLock_);
    streams_.erase(std::remove(streams_.begin(), streams_.end(), &stream), streams_.end());
}

AudioResult AudioOutput::readDeviceVolume(uint16_t&, uint16_t&) { return AudioResult::unsupported; }

AudioResult AudioOutput::writeDeviceVolume(uint16_t, uint16_t) { return AudioResult::unsupported; }

bool AudioOutput::canSetDeviceVolume() { return false; }

AudioResult ManualAudioOutput::openDevice(uint32_t rateHz, uint32_t& openedRate) {
    // start() has already replaced a rate of 0 by the default.
    openedRate = rateHz;
    return AudioResult::ok;
}

namespace {

// ALSA reports a machine without a card on standard error at every look; a missing card is
// answered as "unsupported" instead.
void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The playback volume control of the default card's mixer, open for one operation.
class CardVolume {
public:
    // Any failure leaves element_ null, which present() reports, so a partly opened object can
    // still be queried and destroyed.
    CardVolume() {
        snd_lib_error_set_handler(quietAlsaError);
        if (snd_mixer_open(&mixer_, 0) < 0) {
            mixer_ = nullptr;
            return;
        }
        if (snd_mixer_attach(mixer_, "default") < 0 || snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 ||
            snd_mixer_load(mixer_) < 0)
            return;
        element_ = findElement();
        if (element_ == nullptr) return;
        // An empty range would make toScale() divide by zero, so such a control counts as absent.
        if (snd_mixer_selem_get_playback_volume_range(element_, &min_, &max_) < 0 || max_ <= min_) {
            element_ = nullptr;
            return;
        }
        // A control without separate stereo channels is set through its one (master) channel.
        left_ = SND_MIXER_SCHN_FRONT_LEFT;
        right_ = SND_MIXER_SCHN_FRONT_RIGHT;
        if (snd_mixer_selem_is_playback_mono(element_) ||
            !snd_mixer_selem_has_playback_channel(element_, SND_MIXER_SCHN_FRONT_RIGHT)) {
            left_ = right_ = SND_MIXER_SCHN_MONO;
        }
    }
    ~CardVolume() {
        if (mixer_ != nullptr) snd_mixer_close(mixer_);
    }
    CardVolume(const CardVolume&) = delete;
    CardVolume& operator=(const CardVolume&) = delete;

    bool present() const { return element_ != nullptr; }

    AudioResult read(uint16_t& left, uint16_t& right) const {
        if (!present()) return AudioResult::unsupported;
        long l = 0;
        long r = 0;
        if (snd_mixer_selem_get_playback_volume(element_, left_, &l) < 0 ||
            snd_mixer_selem_get_playback_volume(element_, right_, &r) < 0)
            return AudioResult::failed;
        left = toScale(l);
        right = toScale(r);
        return AudioResult::ok;
    }

    AudioResult write(uint16_t left, uint16_t right) const {
        if (!present()) return AudioResult::unsupported;
        if (snd_mixer_selem_set_playback_volume(element_, left_, fromScale(left)) < 0) return AudioResult::failed;
        // When both fields name the mono channel, only the left value is written; a second write
        // would replace it with the right one.
        if (right_ != left_ && snd_mixer_selem_set_playback_volume(element_, right_, fromScale(right)) < 0)
            return AudioResult::failed;
        return AudioResult::ok;
    }

private:
    // The card's master control when it has one, else its first playback volume.
    snd_mixer_elem_t* findElement() const {
        // The outer loop sets the preference: every element is checked for one name before the
        // next is tried, so a PCM control listed first does not win over Master.
        for (const char* name : {"Master", "PCM", ""}) {
            for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_); e != nullptr; e = snd_mixer_elem_next(e)) {
                if (snd_mixer_selem_is_active(e) && snd_mixer_selem_has_playback_volume(e) &&
                    (*name == 0 || std::strcmp(snd_mixer_selem_get_name(e), name) == 0))
                    return e;
            }
        }
        return nullptr;
    }
    uint16_t toScale(long value) const {
        const long clamped = std::clamp(value, min_, max_);
        // Rounds down: in a range of 0 to 87, a value of 40 gives 10240 / 87 = 117.
        return static_cast<uint16_t>((clamped - min_) * kAudioFullVolume / (max_ - min_));
    }
    long fromScale(uint16_t value) const {
        const long v = std::min<long>(value, kAudioFullVolume);
        // Adding half the scale rounds to the nearest step, so 117 in a range of 0 to 87 gives
        // 10307 / 256 = 40 again.
        return min_ + (v * (max_ - min_) + kAudioFullVolume / 2) / kAudioFullVolume;
    }

    snd_mixer_t* mixer_ = nullptr;
    snd_mixer_elem_t* element_ = nullptr;
    long min_ = 0;
    long max_ = 0;
    snd_mixer_selem_channel_id_t left_ = SND_MIXER_SCHN_FRONT_LEFT;
    snd_mixer_selem_channel_id_t right_ = SND_MIXER_SCHN_FRONT_RIGHT;
};

class SdlAudioOutput final : public AudioOutput {
public:
    // Stopping must happen here, while closeDevice() and device_ still exist; the base destructor
    // could no longer reach them.
    ~SdlAudioOutput() override { stop(); }

    AudioResult readDeviceVolume(uint16_t& left, uint16_t& right) override { return CardVolume().read(left, right); }
    AudioResult writeDeviceVolume(uint16_t left, uint16_t right) override {
        return CardVolume().write(left, right);
    }
    bool canSetDeviceVolume() override { return CardVolume().present(); }

protected:
    AudioResult openDevice(uint32_t rateHz, uint32_t& openedRate) override {
        // SDL counts these initialisations, so a successful one is matched by one quit, either
        // after a failed open or in closeDevice().
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return AudioResult::noAudioService;
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(rateHz);
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 512;
        want.callback = &SdlAudioOutput::fill;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the hardware wants, so the mixer's rate holds.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return AudioResult::noOutputDevice;
        }
        openedRate = static_cast<uint32_t>(have.freq);
        // SDL opens a device paused; callbacks begin only from here.
        SDL_PauseAudioDevice(device_, 0);
        return AudioResult::ok;
    }

    void closeDevice() override {
        // Waits for a running callback; the caller holds no lock that the callback takes.
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

private:
    static void SDLCALL fill(void* self, Uint8* stream, int length) {
        // The length is in bytes, four to a stereo frame: 2048 bytes are 512 frames.
        static_cast<SdlAudioOutput*>(self)->pull(reinterpret_cast<int16_t*>(stream), static_cast<uint32_t>(length) / 4);
    }

    SDL_AudioDeviceID device_ = 0;
};

}  // namespace

std::unique_ptr<AudioOutput> makeSystemAudioOutput() { return std::make_unique<SdlAudioOutput>(); }

}  // namespace platform
