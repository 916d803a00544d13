/*
 * Builds small sound files byte by byte in memory and turns sounds into samples that a test can
 * compare. The put functions append to the end of a byte vector, the body functions fill chunks
 * with them, and formFile and riffFile wrap the chunks in a container whose size is taken from the
 * finished body. loadSound passes such bytes to the loader and returns an owned sound, which
 * render or a TestMixer then plays. Samples appear only when pull is called, so the caller decides
 * how far playback has moved.
 */
#include "sound_fixtures.h"

#include <bit>
#include <cmath>

#include "platform/audio_output.h"

namespace sound_fixtures {

void put16be(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void put32be(Bytes& b, uint32_t v) {
    put16be(b, v >> 16);
    put16be(b, v & 0xFFFF);
}

void put16le(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32le(Bytes& b, uint32_t v) {
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}

void putTag(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(tag[i]));
}

// The exponent is biased by 16383 and the mantissa keeps its leading one at bit 63. For 44100 the
// highest set bit is 15, so the exponent is 16398 (0x400E) and the mantissa is 0xAC44 followed by
// zeros. Zero has no leading one and would give a shift by 64, so it returns early as ten zero
// bytes.
Bytes extended80(uint32_t wholeNumber) {
    Bytes b;
    if (wholeNumber == 0) return Bytes(10, 0);
    const int top = 31 - std::countl_zero(wholeNumber);
    put16be(b, 16383 + top);
    const uint64_t mantissa = uint64_t{wholeNumber} << (63 - top);
    put32be(b, static_cast<uint32_t>(mantissa >> 32));
    put32be(b, static_cast<uint32_t>(mantissa));
    return b;
}

namespace {
// The size field holds the body's true length and leaves out the pad byte: a body of 5 bytes is
// written with size 5 and takes 6. The next chunk therefore starts on an even offset.
Bytes chunked(const std::vector<Chunk>& chunks, bool bigEndian) {
    Bytes b;
    for (const Chunk& c : chunks) {
        putTag(b, c.id.c_str());
        bigEndian ? put32be(b, static_cast<uint32_t>(c.body.size())) : put32le(b, static_cast<uint32_t>(c.body.size()));
        b.insert(b.end(), c.body.begin(), c.body.end());
        if (c.body.size() % 2 != 0) b.push_back(0);
    }
    return b;
}
}  // namespace

Bytes formFile(const char* formType, const std::vector<Chunk>& chunks) {
    const Bytes body = chunked(chunks, true);
    Bytes b;
    putTag(b, "FORM");
    // The extra 4 counts the form type, which lies inside the container; the tag and the size
    // field themselves are not counted.
    put32be(b, static_cast<uint32_t>(body.size() + 4));
    putTag(b, formType);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes riffFile(bool bigEndian, const std::vector<Chunk>& chunks) {
    const Bytes body = chunked(chunks, bigEndian);
    Bytes b;
    putTag(b, bigEndian ? "RIFX" : "RIFF");
    const uint32_t size = static_cast<uint32_t>(body.size() + 4);
    bigEndian ? put32be(b, size) : put32le(b, size);
    putTag(b, "WAVE");
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes commBody(uint16_t channels, uint32_t frames, uint16_t bits, uint32_t rateHz) {
    Bytes b;
    put16be(b, channels);
    put32be(b, frames);
    put16be(b, bits);
    const Bytes rate = extended80(rateHz);
    b.insert(b.end(), rate.begin(), rate.end());
    return b;
}

Bytes commBody(uint16_t channels, uint32_t frames, uint16_t bits, uint32_t rateHz, const char* compression) {
    Bytes b = commBody(channels, frames, bits, rateHz);
    putTag(b, compression);
    b.push_back(0);  // an empty compression name
    b.push_back(0);
    return b;
}

Bytes ssndBody(const Bytes& samples, uint32_t dataOffset) {
    Bytes b;
    put32be(b, dataOffset);
    put32be(b, 0);
    // The filler is not zero, so a reader that ignores the offset picks up wrong samples instead
    // of silence.
    b.insert(b.end(), dataOffset, 0xEE);
    b.insert(b.end(), samples.begin(), samples.end());
    return b;
}

Bytes fmtBody(bool bigEndian, uint16_t tag, uint16_t channels, uint32_t rateHz, uint16_t bits) {
    Bytes b;
    const auto p16 = [&](uint32_t v) { bigEndian ? put16be(b, v) : put16le(b, v); };
    const auto p32 = [&](uint32_t v) { bigEndian ? put32be(b, v) : put32le(b, v); };
    // Bytes in one frame over all channels: 2 channels of 16 bits give 4, and at 44,100 Hz a byte
    // rate of 176,400.
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    p16(tag);
    p16(channels);
    p32(rateHz);
    p32(rateHz * align);
    p16(align);
    p16(bits);
    return b;
}

Bytes pcm16(const std::vector<int16_t>& samples, bool bigEndian) {
    Bytes b;
    for (int16_t s : samples) bigEndian ? put16be(b, static_cast<uint16_t>(s)) : put16le(b, static_cast<uint16_t>(s));
    return b;
}

Bytes aiff16(const std::vector<int16_t>& samples, uint32_t rateHz) {
    return formFile("AIFF", {{"COMM", commBody(1, static_cast<uint32_t>(samples.size()), 16, rateHz)},
                             {"SSND", ssndBody(pcm16(samples, true))}});
}

Bytes asndFile(uint32_t rate16_16, const Bytes& codes) {
    Bytes b;
    putTag(b, "asnd");
    // Each byte holds two 4-bit codes, so the frame count is twice the byte count.
    put32be(b, static_cast<uint32_t>(codes.size() * 2));
    put32be(b, rate16_16);
    putTag(b, "mIMA");
    b.insert(b.end(), codes.begin(), codes.end());
    return b;
}

std::vector<int16_t> sine(size_t count, double hz, double amplitude, uint32_t rateHz) {
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / rateHz)));
    return s;
}

namespace {
class BitWriter {
public:
    explicit BitWriter(Bytes& out) : out_(out) {}
    // Writes the lowest `bits` bits of value, highest first. A zero byte is appended only when a
    // bit needs it, so a new writer starts on a byte boundary right after what the vector already
    // holds.
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ == 0) out_.push_back(0);
            if ((value >> i) & 1) out_.back() |= static_cast<uint8_t>(0x80 >> used_);
            used_ = (used_ + 1) % 8;
        }
    }

private:
    Bytes& out_;
    int used_ = 0;
};
}  // namespace

// The side information adds up to 18 bits plus 59 for each granule, 136 bits or 17 bytes. The
// Huffman bits written after it thus start on a byte boundary, and a change to any field width
// would shift them.
Bytes mp3Frames(int frames, bool loud) {
    constexpr size_t kFrameBytes = 417;  // 144 × 128 kbit/s / 44,100 Hz, no padding
    Bytes b;
    for (int f = 0; f < frames; ++f) {
        const size_t start = b.size();
        b.insert(b.end(), {0xFF, 0xFB, 0x90, 0xC0});  // MPEG-1 layer III, 128 kbit/s, 44,100 Hz, mono
        BitWriter w(b);
        w.put(0, 9);  // main data begins in this frame
        w.put(0, 5);  // private bits
        w.put(0, 4);  // no shared scale factors
        for (int granule = 0; granule < 2; ++granule) {
            w.put(loud ? 3 : 0, 12);  // part2_3_length: one Huffman pair and its sign
            w.put(loud ? 1 : 0, 9);   // big_values: one pair
            w.put(200, 8);            // global gain
            w.put(0, 4);              // no scale factors
            w.put(0, 1);              // long blocks
            w.put(loud ? 1 : 0, 5);   // Huffman table 1 for region 0
            w.put(0, 5);
            w.put(0, 5);
            w.put(0, 4);
            w.put(0, 3);
            w.put(0, 3);  // preflag, scalefac_scale, count1 table
        }
        if (loud)
            for (int granule = 0; granule < 2; ++granule) w.put(0b010, 3);  // the pair (1, 0), positive
        // Zeros fill the frame to its full length, so the next header lies exactly where a decoder
        // expects it.
        b.resize(start + kFrameBytes, 0);
    }
    return b;
}

SoundPtr soundOfCodes(uint32_t frames, uint8_t codeByte, uint32_t rateHz) {
    SoundPtr s(new SndSound);
    s->frameCount = frames;
    // The rate is 16.16 fixed point, so whole rates up to 65,535 Hz fit in 32 bits.
    s->rate = rateHz << 16;
    // Two frames share a byte; an odd frame count would leave the last frame without a code.
    s->data.assign(frames / 2, codeByte);
    return s;
}

// The error code is optional. If the loader sets no sound, the returned pointer is null and its
// deleter does not run.
SoundPtr loadSound(const Bytes& bytes, LibErr* err) {
    SndSound* sound = nullptr;
    const LibErr e = Snd_LoadSoundFromHandle(bytes, &sound);
    if (err != nullptr) *err = e;
    return SoundPtr(sound);
}

TestMixer::TestMixer(uint16_t voices)
    : output_(std::make_unique<platform::ManualAudioOutput>()), mixer_(Snd_NewMixer(*output_)) {
    Snd_Open(mixer_, voices, 0);
}

// The mixer goes first: the body runs before the members are destroyed, so output_ still exists
// while the mixer is disposed of.
TestMixer::~TestMixer() { Snd_DisposeMixer(mixer_); }

SndVoiceId TestMixer::play(const SndSound& sound, uint16_t left, uint16_t right, uint32_t rate) {
    SndPlayRequest request;
    request.sound = &sound;
    request.rate = rate;
    request.leftVolume = left;
    request.rightVolume = right;
    return Snd_Play(mixer_, request);
}

std::vector<int16_t> TestMixer::pull(uint32_t frames) {
    std::vector<int16_t> buffer(size_t{frames} * 2);
    output_->pull(buffer.data(), frames);
    return buffer;
}

// The right volume is 0 and only the even samples are kept, so the result is the sound at unity
// volume without its silent right channel.
std::vector<int16_t> render(const SndSound& sound, uint32_t frames, uint32_t rate) {
    TestMixer mixer;
    mixer.play(sound, kSndUnityVolume, 0, rate);
    const std::vector<int16_t> buffer = mixer.pull(frames);
    std::vector<int16_t> left(frames);
    for (uint32_t i = 0; i < frames; ++i) left[i] = buffer[2 * i];
    return left;
}

}  // namespace sound_fixtures
