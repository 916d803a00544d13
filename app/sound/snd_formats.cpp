/*
 * Turns the bytes of a sound file into a mixer sound in three stages: a detector looks at the
 * leading tags, the matching parser fills an SndFormatInfo, and Snd_MakeSound converts what that
 * describes. The parsers copy no samples, so the file's bytes must outlive the conversion, while
 * the finished sound owns its data. Linear samples are widened to 16 bits and encoded; IMA codes
 * are kept and only rearranged or padded. Each finished sound has a frame count that is a multiple
 * of 8, with two codes to a byte.
 */
#include "app/sound/snd_formats.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "app/sound/snd_ima.h"
#include "lib/core/lib_fixed.h"
#include "lib/core/real_to_int.h"
#include "platform/file_io.h"

namespace {

constexpr size_t kMaxSoundFileBytes = size_t{64} << 20;  // far above any effect the game ships

// The first letter lands in the top byte, so "AIFF" gives 0x41494646 and tags compare directly
// with be32. The array length of 5 counts the terminating null: only four-character literals
// compile, hence the space in "fmt ".
constexpr uint32_t fourCC(const char (&s)[5]) {
    return uint32_t{static_cast<uint8_t>(s[0])} << 24 | uint32_t{static_cast<uint8_t>(s[1])} << 16 |
           uint32_t{static_cast<uint8_t>(s[2])} << 8 | uint32_t{static_cast<uint8_t>(s[3])};
}

// These readers assemble values byte by byte, so neither the alignment of `p` nor the host's byte
// order matters. They check no bounds; the caller must have done so.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t le32(const uint8_t* p) { return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }

// A chunk of an AIFF or WAVE file: where its body starts and how long it is.
struct Chunk {
    size_t body = 0;
    uint32_t size = 0;
};

// pastEnd means the chunk was there but its body runs over the end of the form; missing means the
// walk ended without meeting the id.
enum class ChunkSearch { found, missing, pastEnd };

// Walks the chunks in [12, end) for `id`; each next chunk starts after the body, at an even offset.
// Sums are taken in 64 bits, so no size can wrap an offset back into the file.
ChunkSearch findChunk(const uint8_t* data, uint64_t end, uint32_t id, bool bigEndian, Chunk& chunk) {
    uint64_t offset = 12;
    // A chunk needs its whole 8-byte header inside the form before the id and size may be read.
    while (offset + 8 <= end) {
        const uint8_t* header = data + offset;
        const uint32_t size = bigEndian ? be32(header + 4) : le32(header + 4);
        // Ids are read first letter first in both byte orders; only the sizes follow `bigEndian`.
        if (be32(header) == id) {
            if (offset + 8 + size > end) return ChunkSearch::pastEnd;
            chunk.body = static_cast<size_t>(offset + 8);
            chunk.size = size;
            return ChunkSearch::found;
        }
        offset += uint64_t{8} + size;
        // An odd body is followed by a pad byte: a 5-byte body at offset 20 ends at 25, and the
        // next header is at 26.
        offset += offset & 1;
    }
    return ChunkSearch::missing;
}

// A frame count rounded up to a multiple of 8; one that does not fit a sound is out of memory.
uint32_t roundUpTo8(uint64_t n) {
    const uint64_t rounded = (n + 7) & ~uint64_t{7};
    // 0xFFFFFFF8 is the largest multiple of 8 in 32 bits. The exception ends up as the null result
    // of Snd_MakeSound.
    if (rounded > 0xFFFFFFF8u) throw std::bad_alloc();
    return static_cast<uint32_t>(rounded);
}

// Encodes 16-bit samples (a multiple of 8) into a new mixer sound.
SndSound* encodeSound(const std::vector<int16_t>& samples, uint32_t rate) {
    auto sound = std::make_unique<SndSound>();
    sound->frameCount = static_cast<uint32_t>(samples.size());
    sound->rate = rate;
    // Two samples share a byte, and the even count means the encoder fills exactly this many
    // bytes.
    sound->data.assign(samples.size() / 2, 0);
    SndImaState state;
    Snd_ImaEncode(samples.data(), sound->data.data(), samples.size(), state);
    return sound.release();
}

}  // namespace

bool Snd_IsAiff(const uint8_t* data, size_t length) {
    // The length test must come first: it guards the reads and keeps `length - 8` from wrapping.
    // Bytes after the form are allowed.
    if (length < 12 || be32(data) != fourCC("FORM")) return false;
    const uint32_t type = be32(data + 8);
    return be32(data + 4) <= length - 8 && (type == fourCC("AIFF") || type == fourCC("AIFC"));
}

// Only the tags are tested here. A file shorter than its stated size is still detected as WAVE,
// and Snd_ParseWave then rejects it.
bool Snd_IsWave(const uint8_t* data, size_t length) {
    if (length < 12) return false;
    const uint32_t tag = be32(data);
    return (tag == fourCC("RIFF") || tag == fourCC("RIFX")) && be32(data + 8) == fourCC("WAVE");
}

bool Snd_IsAsnd(const uint8_t* data, size_t length) {
    if (length < 16 || be32(data) != kSndTagAsnd || be32(data + 12) != kSndCodecIma) return false;
    const uint32_t rate = be32(data + 8);
    // The value at byte 4 may be at most two per byte after the 16-byte header, so 116 bytes allow
    // 200. The rate limits are 4096 and 49152 Hz in 16.16.
    return be32(data + 4) <= uint64_t{2} * length - 32 && rate >= 0x10000000u && rate <= 0xC0000000u;
}

LibErr Snd_ParseAiff(const uint8_t* data, size_t length, SndFormatInfo* info) {
    if (!Snd_IsAiff(data, length)) return kSndErrNotSound;
    const bool compressed = be32(data + 8) == fourCC("AIFC");
    // The form's size leaves out its first 8 bytes. Snd_IsAiff has checked it against the length,
    // so `end` never lies beyond the data.
    const uint64_t end = uint64_t{be32(data + 4)} + 8;

    Chunk comm;
    if (findChunk(data, end, fourCC("COMM"), true, comm) != ChunkSearch::found) return kSndErrBadSound;
    // The fields read below end at byte 18, after the 10-byte rate; AIFC adds a 4-byte compression
    // code.
    if (comm.size < (compressed ? 22u : 18u)) return kSndErrBadSound;
    const uint8_t* c = data + comm.body;
    SndFormatInfo parsed;
    parsed.channels = be16(c);
    parsed.sampleSize = be16(c + 6);
    parsed.format = compressed ? be32(c + 18) : kSndFormatNone;
    // Scaling by 65536 makes the rate 16.16: 22050 Hz becomes 0x56220000.
    parsed.rate = truncToUInt32(Snd_ExtendedToDouble(c + 8) * 65536.0);

    Chunk ssnd;
    // Each search starts again at the first chunk, so COMM and SSND may come in either order. The
    // samples follow 8 bytes of fields, and a body of 8 or less is refused, which also keeps the
    // subtractions below from wrapping.
    if (findChunk(data, end, fourCC("SSND"), true, ssnd) != ChunkSearch::found || ssnd.size <= 8)
        return kSndErrBadSound;
    const uint32_t dataOffset = be32(data + ssnd.body);
    if (dataOffset > ssnd.size - 8) return kSndErrBadSound;  // the samples would start past the chunk
    parsed.data = data + ssnd.body + 8 + dataOffset;
    // With a chunk size of 108 and an offset of 4, the samples start 12 bytes into the body and 96
    // bytes remain.
    parsed.byteCount = ssnd.size - 8 - dataOffset;
    // Linear AIFF samples are signed; IMA data in AIFC comes in packets with headers.
    parsed.flag = parsed.format != kSndFormatIma4;
    parsed.bigEndian = true;
    *info = parsed;
    return kLibErrNone;
}

LibErr Snd_ParseWave(const uint8_t* data, size_t length, SndFormatInfo* info) {
    if (!Snd_IsWave(data, length)) return kSndErrNotSound;
    const bool bigEndian = be32(data) == fourCC("RIFX");
    const uint32_t riffSize = bigEndian ? be32(data + 4) : le32(data + 4);
    // Snd_IsWave guarantees at least 12 bytes, so the subtraction cannot wrap, and `end` stays
    // within the data.
    if (riffSize > length - 8) return kSndErrNotSound;
    const uint64_t end = uint64_t{riffSize} + 8;
    const auto rd16 = [bigEndian](const uint8_t* p) { return bigEndian ? be16(p) : le16(p); };
    const auto rd32 = [bigEndian](const uint8_t* p) { return bigEndian ? be32(p) : le32(p); };

    Chunk fmt;
    if (findChunk(data, end, fourCC("fmt "), bigEndian, fmt) != ChunkSearch::found || fmt.size < 16)
        return kSndErrBadSound;
    const uint8_t* f = data + fmt.body;
    if (rd16(f) != 1) return kSndErrBadSound;  // PCM only
    SndFormatInfo parsed;
    parsed.channels = rd16(f + 2);
    // The file gives whole hertz, while the mixer's rates are 16.16.
    parsed.rate = Fixed_FromUnsigned(rd32(f + 4));
    parsed.sampleSize = rd16(f + 14);

    Chunk samples;
    if (findChunk(data, end, fourCC("data"), bigEndian, samples) != ChunkSearch::found || samples.size < 10)
        return kSndErrBadSound;
    parsed.data = data + samples.body;
    parsed.byteCount = samples.size;
    parsed.format = kSndFormatNone;
    parsed.flag = parsed.sampleSize != 8;  // 8-bit WAVE samples are unsigned
    parsed.bigEndian = bigEndian;
    *info = parsed;
    return kLibErrNone;
}

LibErr Snd_ParseAsnd(const uint8_t* data, size_t length, SndFormatInfo* info) {
    if (!Snd_IsAsnd(data, length)) return kSndErrNotSound;
    SndFormatInfo parsed;
    parsed.data = data + 16;
    parsed.rate = be32(data + 8);
    parsed.sampleSize = 16;
    parsed.channels = 1;
    parsed.format = kSndFormatIma4;
    // Everything after the header counts as codes; the value at byte 4 served only for detection.
    parsed.byteCount = static_cast<uint32_t>(std::min<size_t>(length - 16, 0xFFFFFFFFu));
    parsed.flag = true;
    *info = parsed;
    return kLibErrNone;
}

// The caller owns the result. Running out of memory at any allocation, or a frame count too large
// to hold, gives null, and a half-built sound is freed on the way out.
SndSound* Snd_MakeSound(const SndFormatInfo& info) {
    try {
        if (info.format == kSndFormatIma4) {
            auto sound = std::make_unique<SndSound>();
            sound->rate = info.rate;
            if (info.flag && info.sampleSize == 16) {
                // The mixer's own codes, padded with zero codes to a multiple of 8.
                sound->frameCount = roundUpTo8(uint64_t{2} * info.byteCount);
                // Five bytes hold 10 codes, rounded up to 16 frames in 8 bytes; the last three
                // bytes stay zero.
                sound->data.assign(sound->frameCount / 2, 0);
                std::copy(info.data, info.data + info.byteCount, sound->data.begin());
                return sound.release();
            }
            // AIFC IMA4 packets: a 2-byte header (dropped; the decoder runs on from its own
            // state) and 32 bytes of codes that store the earlier code in the low nibble.
            const uint32_t words = info.byteCount / 2;
            // A packet is 17 words, one of them the header, and a partial packet has a header too.
            // So 20 words lose 2 and keep 18, which makes 72 frames. This must agree with the
            // words skipped in the loop, or `out` would overrun the data.
            const uint32_t kept = words - (words + 16) / 17;
            sound->frameCount = roundUpTo8(uint64_t{4} * kept);
            sound->data.assign(sound->frameCount / 2, 0);
            uint8_t* out = sound->data.data();
            for (uint32_t w = 0; w < words; ++w) {
                if (w % 17 == 0) continue;
                for (int b = 0; b < 2; ++b) {
                    // The mixer plays the high nibble first, so the nibbles change places: 0x3A is
                    // stored as 0xA3.
                    const uint8_t byte = info.data[2 * w + b];
                    *out++ = static_cast<uint8_t>(byte << 4 | byte >> 4);
                }
            }
            return sound.release();
        }
        std::vector<int16_t> samples;
        if (info.sampleSize == 8) {
            samples.assign(roundUpTo8(info.byteCount), 0);
            for (uint32_t i = 0; i < info.byteCount; ++i) {
                // Flipping the top bit turns unsigned samples into signed ones, so the unsigned
                // midpoint 0x80 becomes 0.
                const uint8_t s = info.flag ? info.data[i] : static_cast<uint8_t>(info.data[i] ^ 0x80);
                // Repeating the byte in both halves spreads the range over 16 bits: 0x7F becomes
                // 0x7F7F, or 32639.
                samples[i] = static_cast<int16_t>(static_cast<uint16_t>(s << 8 | s));
            }
        } else {
            // Any other sample size is read as 16-bit.
            const uint32_t count = info.byteCount / 2;
            // An odd last byte is ignored, and the padding is silence.
            samples.assign(roundUpTo8(count), 0);
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* p = info.data + 2 * size_t{i};
                samples[i] = static_cast<int16_t>(info.bigEndian ? be16(p) : le16(p));
            }
        }
        return encodeSound(samples, info.rate);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Codes each sample as a sign bit and three magnitude bits of its distance from the predictor.
// From a fresh state, sample 10 meets step 7: bit 4 leaves 3, bit 2 at step 3 leaves 0, so the
// code is 6, the predictor 10 and the index 6.
uint8_t* Snd_ImaEncode(const int16_t* samples, uint8_t* out, size_t count, SndImaState& state) {
    int32_t predictor = state.predictor;
    int32_t index = state.index;
    for (size_t i = 0; i < count; ++i) {
        int32_t step = snd_ima::kStepTable[index];
        int32_t diff = samples[i] - predictor;
        int32_t code = 0;
        if (diff < 0) {
            code = 8;
            diff = -diff;
        }
        // The magnitude bits weigh a step, a half and a quarter; starting at an eighth puts the
        // rebuilt value mid-interval.
        int32_t reconstructed = step >> 3;
        for (int32_t bit = 4; bit != 0; bit >>= 1) {
            if (diff >= step) {
                code |= bit;
                diff -= step;
                reconstructed += step;
            }
            step >>= 1;
        }
        // The predictor follows the rebuilt value, not the sample, so later codes can make up for
        // this one's error. Clamping keeps it within the 16 bits of the state.
        predictor = std::clamp((code & 8) != 0 ? predictor - reconstructed : predictor + reconstructed, -32768, 32767);
        index = std::clamp(index + snd_ima::kIndexAdjust[code & 7], 0, snd_ima::kMaxIndex);
        // The even sample assigns the whole byte, so `out` needs no clearing; the odd one fills
        // the low nibble and moves on.
        if ((i & 1) == 0) {
            *out = static_cast<uint8_t>(code << 4);
        } else {
            *out++ |= static_cast<uint8_t>(code);
        }
    }
    // An odd count leaves a half-filled byte behind, and the next call starts a new one. A stream
    // split over several calls therefore needs even counts in all but the last.
    if ((count & 1) != 0) ++out;
    state.predictor = static_cast<int16_t>(predictor);
    state.index = static_cast<int8_t>(index);
    return out;
}

double Snd_ExtendedToDouble(const uint8_t* bytes) {
    const bool negative = (bytes[0] & 0x80) != 0;
    const int exponent = (bytes[0] & 0x7F) << 8 | bytes[1];
    const uint32_t high = be32(bytes + 2);
    const uint32_t low = be32(bytes + 6);
    double value = 0.0;
    // Infinities and NaNs share this exponent and both become HUGE_VAL.
    if (exponent == 0x7FFF) {
        value = HUGE_VAL;
    } else if (exponent != 0 || high != 0 || low != 0) {
        // The exponent's bias is 16383 and the mantissa's top bit is the units bit, so the high
        // word scales by a further 31 and the low word by 63. For 22050 the exponent is 16397 and
        // the high word 0xAC440000, which is shifted down by 17.
        value = std::ldexp(static_cast<double>(high), exponent - 16414) +
                std::ldexp(static_cast<double>(low), exponent - 16446);
    }
    return negative ? -value : value;
}

LibErr Snd_LoadSoundFromHandle(const std::vector<uint8_t>& bytes, SndSound** out) {
    *out = nullptr;
    const uint8_t* data = bytes.data();
    const size_t length = bytes.size();
    SndFormatInfo info;
    // This stays the result when no detector accepts the bytes, empty input included.
    LibErr err = kSndErrNotSound;
    if (Snd_IsAiff(data, length)) {
        err = Snd_ParseAiff(data, length, &info);
    } else if (Snd_IsWave(data, length)) {
        err = Snd_ParseWave(data, length, &info);
    } else if (Snd_IsAsnd(data, length)) {
        err = Snd_ParseAsnd(data, length, &info);
    }
    if (err != kLibErrNone) return err;
    // The parsers pass on unknown compression codes and channel counts, so files that are well
    // formed but unplayable are turned away here.
    if ((info.format != kSndFormatNone && info.format != kSndFormatIma4) || info.channels > 1)
        return kLibErrUnsupported;
    *out = Snd_MakeSound(info);
    return *out != nullptr ? kLibErrNone : kLibErrNoMemory;
}

LibErr Snd_LoadSoundFile(const std::string& folder, const std::string& fileName, SndSound** out) {
    *out = nullptr;
    const std::string path = folder.empty() || folder.back() == '/' ? folder + fileName : folder + "/" + fileName;
    if (!platform::isReadableFile(path)) return kLibErrFileNotFound;
    // The size cap bounds how much is read into memory; a read that yields nothing is reported as
    // a file error, apart from a file that was not found.
    const auto bytes = platform::readWholeFile(path, kMaxSoundFileBytes);
    if (!bytes) return kLibErrFile;
    return Snd_LoadSoundFromHandle(*bytes, out);
}
