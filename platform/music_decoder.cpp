/*
 * Plays an MP3 by feeding compressed bytes from an open descriptor to an mpg123 decoder and mixing
 * the decoded samples into the caller's buffer. load checks the file and decodes a first piece, so
 * a track it hands out has samples ready. addTo drains those samples and calls decodeMore when
 * they run out, which reads the file only when the decoder asks for input. One mutex guards the
 * decoder and the playback state; reopen and decodeMore take no lock themselves and need it held.
 */
#include "platform/music_decoder.h"

#include <mpg123.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {
constexpr size_t kMaxTrackBytes = size_t{64} << 20;  // far above any track the game ships
constexpr size_t kFeedChunk = 16384;
constexpr size_t kDecodeBytes = 4608 * 4;  // four frames of stereo 16-bit output
constexpr int kMaxIdleReads = 64;          // reads that neither produce nor consume: damaged data
}  // namespace

struct MusicTrack::Decoder {
    mpg123_handle* handle = nullptr;
    ~Decoder() {
        if (handle != nullptr) mpg123_delete(handle);
    }
};

std::unique_ptr<MusicTrack> MusicTrack::load(const std::string& path, uint32_t rateHz) {
    // Non-blocking, so that a FIFO in the file's place is refused instead of waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) > kMaxTrackBytes) {
        ::close(fd);
        return nullptr;
    }
    // From here the track owns the descriptor, and its destructor closes it on the failure path
    // below.
    std::unique_ptr<MusicTrack> track(
        new MusicTrack(fd, static_cast<size_t>(st.st_size), rateHz != 0 ? rateHz : kAudioDefaultRate));
    // Declared after track, so a failed return releases the mutex before the track holding it is
    // destroyed.
    std::lock_guard<std::mutex> hold(track->lock_);
    if (!track->reopen() || !track->decodeMore()) return nullptr;
    return track;
}

MusicTrack::MusicTrack(int fd, size_t size, uint32_t rateHz) : fd_(fd), size_(size), rate_(rateHz) {}

MusicTrack::~MusicTrack() { ::close(fd_); }

bool MusicTrack::reopen() {
    decoder_.reset();
    fed_ = 0;
    pcm_.clear();
    pcmUsed_ = 0;
    int error = MPG123_OK;
    auto decoder = std::make_unique<Decoder>();
    decoder->handle = mpg123_new(nullptr, &error);
    if (decoder->handle == nullptr) return false;
    mpg123_handle* h = decoder->handle;
    // Only the output's own format: mpg123 resamples other rates and doubles mono.
    if (mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0.0) != MPG123_OK ||
        mpg123_format_none(h) != MPG123_OK ||
        mpg123_format(h, static_cast<long>(rate_), MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_open_feed(h) != MPG123_OK)
        return false;
    // Stored only once fully set up: after a failure decoder_ stays null and decodeMore answers
    // false.
    decoder_ = std::move(decoder);
    return true;
}

bool MusicTrack::decodeMore() {
    if (!decoder_) return false;
    // The size is in samples: 18432 bytes make 9216 of them, or 4608 stereo pairs.
    pcm_.resize(kDecodeBytes / 2);
    pcmUsed_ = 0;
    int idle = 0;
    while (idle < kMaxIdleReads) {
        size_t got = 0;
        const int result = mpg123_read(decoder_->handle, pcm_.data(), kDecodeBytes, &got);
        // Samples are looked at before the result code, because one read can deliver some and also
        // report that it needs more input.
        if (got > 0) {
            pcm_.resize(got / 2);
            return true;
        }
        if (result == MPG123_NEED_MORE) {
            if (fed_ >= size_) break;
            uint8_t chunk[kFeedChunk];
            ssize_t n = -1;
            do n = ::pread(fd_, chunk, std::min(kFeedChunk, size_ - fed_), static_cast<off_t>(fed_));
            while (n < 0 && errno == EINTR);
            if (n <= 0 || mpg123_feed(decoder_->handle, chunk, static_cast<size_t>(n)) != MPG123_OK) break;
            // Advances by what was really read, so a short read just continues from the new offset
            // next time.
            fed_ += static_cast<size_t>(n);
            continue;
        }
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            if (mpg123_getformat(decoder_->handle, &rate, &channels, &encoding) != MPG123_OK ||
                rate != static_cast<long>(rate_) || channels != 2 || encoding != MPG123_ENC_SIGNED_16)
                break;
            // A format notice brings no samples, so it counts as idle and repeated notices cannot
            // hold the audio thread here.
            ++idle;
            continue;
        }
        if (result != MPG123_OK) break;  // the end, or damaged data
        ++idle;
    }
    pcm_.clear();
    return false;
}

void MusicTrack::start() {
    std::lock_guard<std::mutex> hold(lock_);
    playing_ = true;
}

void MusicTrack::stop() {
    std::lock_guard<std::mutex> hold(lock_);
    playing_ = false;
}

void MusicTrack::rewind() {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = false;
    // Without a decoder the track counts as done, which keeps addTo from using it. playing_ is
    // left as it was.
    if (!reopen()) done_ = true;
}

void MusicTrack::setVolume(int volume) {
    std::lock_guard<std::mutex> hold(lock_);
    volume_ = std::max(volume, 0);
}

int MusicTrack::volume() const {
    std::lock_guard<std::mutex> hold(lock_);
    return volume_;
}

bool MusicTrack::isPlaying() const {
    std::lock_guard<std::mutex> hold(lock_);
    return playing_;
}

bool MusicTrack::isDone() const {
    std::lock_guard<std::mutex> hold(lock_);
    return done_;
}

void MusicTrack::addTo(int16_t* buffer, uint32_t frames) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!playing_ || done_) return;
    size_t wanted = size_t{frames} * 2;
    while (wanted > 0) {
        // Samples mixed before the end stay in the buffer, and the rest of it is left untouched.
        if (pcmUsed_ >= pcm_.size() && !decodeMore()) {
            // The end: the track stops itself and says so; its owner decides whether it loops.
            done_ = true;
            playing_ = false;
            return;
        }
        const size_t n = std::min(wanted, pcm_.size() - pcmUsed_);
        const int16_t* from = pcm_.data() + pcmUsed_;
        // The shift divides by 256, the full volume: a sample of 1000 at volume 128 adds 500.
        for (size_t i = 0; i < n; ++i) addSaturated(buffer[i], (from[i] * volume_) >> 8);
        buffer += n;
        pcmUsed_ += n;
        wanted -= n;
    }
}

}  // namespace platform
