#pragma once
// Music tracks: MP3 files kept open and read a piece at a time as libmpg123 decodes them, on the
// audio thread, straight into the audio output's format (signed 16-bit stereo at the output's
// rate) at the track's own volume. The game opens every track at start-up; holding none of them
// in memory keeps that from costing their whole size.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_output.h"

namespace platform {

class MusicTrack final : public AudioStream {
public:
    // The file opened and checked to decode, or null when it cannot be read or is no MP3.
    static std::unique_ptr<MusicTrack> load(const std::string& path, uint32_t rateHz);
    ~MusicTrack() override;
    MusicTrack(const MusicTrack&) = delete;
    MusicTrack& operator=(const MusicTrack&) = delete;

    void start();     // plays on from where the track stands
    void stop();      // halts where it stands
    void rewind();    // back to the beginning, playing or not; no longer done
    void setVolume(int volume);  // 256 = full; below 0 counts as 0
    int volume() const;
    bool isPlaying() const;
    bool isDone() const;  // played to its end (stays so until rewound)

    void addTo(int16_t* buffer, uint32_t frames) override;  // the output's thread

private:
    struct Decoder;
    MusicTrack(int fd, size_t size, uint32_t rateHz);
    bool reopen();      // a fresh decoder at the start of the file
    bool decodeMore();  // refills the decoded frames; false at the end or on damaged data

    mutable std::mutex lock_;  // the main thread's calls against the output's thread
    const int fd_;       // the file, read at offsets: what was opened, whatever its name is given later
    const size_t size_;  // its size when opened; a file that shrinks since ends where it ends
    const uint32_t rate_;
    std::unique_ptr<Decoder> decoder_;
    size_t fed_ = 0;              // bytes handed to the decoder
    std::vector<int16_t> pcm_;    // decoded, interleaved stereo
    size_t pcmUsed_ = 0;          // samples of pcm_ already played
    bool playing_ = false;
    bool done_ = false;
    int volume_ = kAudioFullVolume;
};

}  // namespace platform
