/*
 * Reads bytes from a memory handle through a bounds-checked cursor and recognises image formats by
 * their first bytes. The cursor carries the handle, a size fixed when it was made and a position
 * that moves on only when a read succeeds in full. ImageRead_SniffType copies the start of the
 * data into a local buffer and runs the type tests on it in turn; the first to accept decides the
 * type. The order matters, since formats with a signature are tried before TGA, which has none and
 * is judged by whether its header fields agree.
 */
#include "lib/graphics/image_read.h"

#include <cstring>

#include "lib/graphics/graphics_errors.h"

namespace {

// Assembled byte by byte, so neither the alignment of `p` nor the host's byte order matters: 34 12
// gives 0x1234.
uint32_t le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}
uint32_t be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t* p) {
    return be16(p) << 16 | be16(p + 2);
}

// Enough for the BMP, GIF, JPEG and PNG tests, of which BMP needs the most with 14 bytes.
constexpr size_t kSniffHead = 16;
// The preamble plus 100 bytes, room for the frame, a run of zeros and the version behind it.
constexpr size_t kPictHead = 612;
constexpr size_t kPictPreamble = 512;
constexpr size_t kPixPatHead = 78;
constexpr size_t kTgaHeader = 18;

}  // namespace

MemoryStream MemoryStream_Make(MemHandle data) {
    const size_t size = Mem_GetHandleSize(data);
    // The cursor counts in 32 bits; anything beyond that is out of its reach.
    return MemoryStream{data, size > UINT32_MAX ? UINT32_MAX : uint32_t(size), 0};
}

// All or nothing: with 2 bytes left, a request for 3 fails and the cursor stays put. A request for
// 0 succeeds without touching the destination.
LibErr MemoryStream_Read(MemoryStream* stream, void* destination, size_t n) {
    if (n == 0) return kLibErrNone;
    // Comparing with the remainder, after making sure it cannot wrap, avoids a sum of position and
    // n that could overflow.
    if (stream->position > stream->size || n > stream->size - stream->position) return kGfxErrBadImage;
    // The handle is dereferenced anew on each read, so no pointer into the block is kept between
    // calls.
    std::memcpy(destination, *stream->data + stream->position, n);
    stream->position += uint32_t(n);
    return kLibErrNone;
}

void ImageRead_InitTransparency(TransparencyInfo* info) {
    *info = TransparencyInfo{kTransparencyNone, 255, 0, 0, 0};
}

void ImageRead_InitInfo(ImageInfo* info) {
    *info = ImageInfo{0, 0.0, ArgbColor{255, 255, 255, 255}, 0, 0};
}

int32_t ImageRead_Dispose(GraphicsObject* object) {
    return Bitmap_DisposeObject(object);
}

// Besides the letters, the stored file size must exceed a minimum for its kind, and the pixel
// offset at byte 10 must not be zero.
bool ImageRead_IsBmp(const uint8_t* b, size_t count) {
    if (count < 14 || b[0] != 'B') return false;
    const uint32_t size = le32(b + 2);
    const bool header = (b[1] == 'M' && size > 54) || (b[1] == 'A' && size > 39);
    return header && le32(b + 10) != 0;
}

bool ImageRead_IsGif(const uint8_t* b, size_t count) {
    return count > 5 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0);
}

// Expects a second marker straight after the first, then its two length bytes and the
// zero-terminated name JFIF; files that open with another segment are refused.
bool ImageRead_IsJpeg(const uint8_t* b, size_t count) {
    return count > 10 && b[0] == 0xFF && b[2] == 0xFF && std::memcmp(b + 6, "JFIF", 4) == 0 && b[10] == 0;
}

bool ImageRead_IsPng(const uint8_t* b, size_t count) {
    static constexpr uint8_t kSignature[4] = {0x89, 'P', 'N', 'G'};
    return count > 3 && std::memcmp(b, kSignature, 4) == 0;
}

bool ImageRead_PictFindStart(const uint8_t* b, size_t count) {
    if (count < 10) return false;
    // Bytes 0 and 1 are not looked at. The frame follows as top, left, bottom, right, and an empty
    // one is refused.
    if (!(be16(b + 2) < be16(b + 6) && be16(b + 4) < be16(b + 8))) return false;
    size_t i = 10;
    while (i < count && b[i] == 0) ++i;
    // Zeros before the version opcode are skipped, so 00 11 02 FF passes as version 2 and 11 01 as
    // version 1. Zeros up to the end of the data fail here.
    if (i + 1 >= count || b[i] != 0x11) return false;
    return b[i + 1] == 0x01 || (b[i + 1] == 0x02 && i + 2 < count && b[i + 2] == 0xFF);
}

bool ImageRead_IsPict(const uint8_t* b, size_t count) {
    return ImageRead_PictFindStart(b, count) ||
           (count > kPictPreamble && ImageRead_PictFindStart(b + kPictPreamble, count - kPictPreamble));
}

bool ImageRead_IsPixPat(const uint8_t* b, size_t count) {
    if (count <= 77) return false;
    constexpr size_t map = 28;
    // The resolutions tested below are 16.16 fixed point, where 0x00480000 is 72 dpi.
    const uint32_t pixelSize = be16(b + map + 32);
    return be16(b) == 1 && be32(b + 2) == map && be32(b + 6) > 77 && be32(b + map + 22) == 0x00480000 &&
           be32(b + map + 26) == 0x00480000 &&
           (pixelSize == 1 || pixelSize == 2 || pixelSize == 4 || pixelSize == 8 || pixelSize == 16 ||
            pixelSize == 32);
}

bool ImageRead_IsTga(const uint8_t* b, size_t count) {
    if (count < kTgaHeader) return false;
    const uint32_t mapType = b[1], imageType = b[2];
    const uint32_t firstIndex = le16(b + 3), mapLength = le16(b + 5), entrySize = b[7];
    const uint32_t width = le16(b + 12), height = le16(b + 14), depth = b[16], descriptor = b[17];
    if (mapType > 1) return false;
    // Types 9, 10 and 11 are the run-length forms of 1, 2 and 3. Mapped images need a colour map,
    // true-colour ones may carry one, grey ones may not.
    const bool mapped = imageType == 1 || imageType == 9;
    if (mapped) {
        if (mapType != 1 || firstIndex >= mapLength) return false;
    } else if (imageType == 2 || imageType == 10) {
        if (mapType == 1 && firstIndex >= mapLength) return false;
    } else if (imageType == 3 || imageType == 11) {
        if (mapType != 0) return false;
    } else {
        return false;
    }
    // Entry size and map type must agree: no map means size 0, a map means one of the four sizes.
    if (entrySize == 0) {
        if (mapType != 0) return false;
    } else if (entrySize == 15 || entrySize == 16 || entrySize == 24 || entrySize == 32) {
        if (mapType != 1) return false;
    } else {
        return false;
    }
    if (width >= 32768 || height >= 32768) return false;
    if (depth == 16 || depth == 24 || depth == 32) {
        if (mapped) return false;
    } else if (depth != 8) {
        return false;
    }
    return (descriptor & 0xC0) == 0;
}

uint32_t ImageRead_SniffType(MemHandle data) {
    const size_t size = Mem_GetHandleSize(data);
    if (size < kSniffHead) return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(*data);
    // Each test gets its own copy, as a test may not rely on more than it was given.
    uint8_t head[kPictHead];
    std::memcpy(head, bytes, kSniffHead);
    if (ImageRead_IsBmp(head, kSniffHead)) return kImageTypeBmp;
    if (ImageRead_IsGif(head, kSniffHead)) return kImageTypeGif;
    if (ImageRead_IsJpeg(head, kSniffHead)) return kImageTypeJpeg;
    if (ImageRead_IsPng(head, kSniffHead)) return kImageTypePng;
    // Nothing in between: a file of 300 bytes is tested on its first 16 alone, so a picture there
    // has to start at 0.
    const size_t pict = size >= kPictHead ? kPictHead : kSniffHead;
    std::memcpy(head, bytes, pict);
    if (ImageRead_IsPict(head, pict)) return kImageTypePict;
    if (size >= kPixPatHead) {
        std::memcpy(head, bytes, kPixPatHead);
        if (ImageRead_IsPixPat(head, kPixPatHead)) return kImageTypePixPat;
    }
    if (size >= kTgaHeader) {
        std::memcpy(head, bytes, kTgaHeader);
        if (ImageRead_IsTga(head, kTgaHeader)) return kImageTypeTga;
    }
    return 0;
}
