#pragma once
// The audio output: one stream of interleaved signed 16-bit stereo frames, pulled on the device's
// own thread. The owner's render procedure (the sample mixer) makes each buffer; the output then
// applies its own volume and adds the streams attached to it (music) at their own level.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

enum class AudioResult {
    ok,
    noAudioService,  // the machine offers no audio at all
    noOutputDevice,  // no output device could be found or opened
    failed,          // the device refused the format or did not start
    unsupported,     // this output has no such control (no card, or a card without a volume)
};

constexpr uint32_t kAudioDefaultRate = 44100;  // Hz, what the output runs at unless told otherwise
constexpr uint16_t kAudioFullVolume = 256;     // the volume scale of the output and the card

// Something added into every buffer after the render, e.g. a music track. Runs on the audio thread.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // Adds `frames` stereo frames into `buffer`, each sum saturated to the 16-bit range.
    virtual void addTo(int16_t* buffer, uint32_t frames) = 0;
};

// Fills `frames` stereo frames of `buffer` (every sample written). Runs on the audio thread.
using AudioRender = std::function<void(int16_t* buffer, uint32_t frames)>;

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // The stream
    AudioResult start(uint32_t rateHz, AudioRender render);  // opens the device (rate 0: 44,100 Hz) and starts pulling
    void stop();              // stops and closes; no render runs once it returns. Never call it holding a lock the render takes
    bool isRunning() const;   // between a successful start and stop
    uint32_t rateHz() const;  // the rate the device was last opened at, also after stop; 44,100 before
    void pull(int16_t* buffer, uint32_t frames);  // one buffer: render, output volume, streams

    // The output's own volume, 0 … 256 per channel; what the render made is scaled by it
    void getVolume(uint16_t& left, uint16_t& right) const;
    void setVolume(uint16_t left, uint16_t right);  // values above 256 count as 256

    // Streams mixed after the render (at their own volume, not the output's)
    void addStream(AudioStream& stream);
    void removeStream(AudioStream& stream);  // once it returns the stream is never called again

    // The sound card's volume, 0 … 256 per channel
    virtual AudioResult readDeviceVolume(uint16_t& left, uint16_t& right);
    virtual AudioResult writeDeviceVolume(uint16_t left, uint16_t right);
    virtual bool canSetDeviceVolume();

protected:
    AudioOutput() = default;
    // Opens the device so that its thread calls pull(); reports the rate it opened at.
    virtual AudioResult openDevice(uint32_t rateHz, uint32_t& openedRate) = 0;
    // Closes it; returns only once no pull() runs any more.
    virtual void closeDevice() = 0;

private:
    AudioRender render_;
    bool running_ = false;
    uint32_t rate_ = kAudioDefaultRate;
    std::atomic<uint16_t> volumeLeft_{kAudioFullVolume};
    std::atomic<uint16_t> volumeRight_{kAudioFullVolume};
    std::mutex streamsLock_;  // taken by pull() on the audio thread and by add/remove
    std::vector<AudioStream*> streams_;
};

// The machine's output: one SDL2 audio device (signed 16-bit stereo, 44,100 Hz unless asked
// otherwise), and the card's volume through ALSA's mixer where the card has one.
std::unique_ptr<AudioOutput> makeSystemAudioOutput();

// An output without a device: nothing pulls it but its owner, through pull(). Headless runs and
// tests use it; it has no card volume.
class ManualAudioOutput : public AudioOutput {
public:
    ManualAudioOutput() = default;

protected:
    AudioResult openDevice(uint32_t rateHz, uint32_t& openedRate) override;
    void closeDevice() override {}
};

// Adds `value` into `sample`, saturated to the 16-bit range.
inline void addSaturated(int16_t& sample, int32_t value) {
    const int32_t sum = sample + value;
    sample = static_cast<int16_t>(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
}

}  // namespace platform
