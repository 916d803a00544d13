/*
 * Checks how image data is told apart by its first bytes, and how the memory stream and the info
 * records behave at their edges. Small builders lay out header bytes by hand, little-endian for
 * BMP and TGA, big-endian for PICT and pixel patterns, and a scoped handle passes them to
 * ImageRead_SniffType. Many cases take a valid header and change one field, so the case name tells
 * which check decided. The builders fill in headers only and leave zeros elsewhere, so their
 * output suits sniffing and not decoding.
 */
#include "lib/graphics/image_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/graphics/graphics_errors.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns one memory handle for a scope. The destructor disposes of it, also when a failed ASSERT
// leaves the test early.
struct Handle {
    explicit Handle(const Bytes& b) : h(Mem_NewHandleFromBytes(b.data(), b.size())) {}
    ~Handle() { Mem_DisposeHandle(h); }
    MemHandle h;
};

// The casts drop the bits above each byte. The buffer must already reach past at + 1, since
// indexing does not grow a vector.
void put16le(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32le(Bytes& b, size_t at, uint32_t v) {
    put16le(b, at, v & 0xFFFF);
    put16le(b, at + 2, v >> 16);
}
void put16be(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void put32be(Bytes& b, size_t at, uint32_t v) {
    put16be(b, at, v >> 16);
    put16be(b, at + 2, v & 0xFFFF);
}

// The length must be at least 14, because the data offset fills bytes 10 to 13.
Bytes bmp(char second, uint32_t fileSize, uint32_t dataOffset, size_t length = 16) {
    Bytes b(length, 0);
    b[0] = 'B';
    b[1] = uint8_t(second);
    put32le(b, 2, fileSize);
    put32le(b, 10, dataOffset);
    return b;
}

// Pads with zeros or cuts to the length. A literal turned into std::string ends at its first zero
// byte, so a magic number passed this way must hold none.
Bytes text(const std::string& s, size_t length = 16) {
    Bytes b(s.begin(), s.end());
    b.resize(length, 0);
    return b;
}

// Copies four characters without the terminator, so a tag needs at least four. Bytes 4 and 5, the
// segment length, stay zero.
Bytes jfif(const char* tag = "JFIF") {
    Bytes b(16, 0);
    b[0] = 0xFF;
    b[1] = 0xD8;
    b[2] = 0xFF;
    b[3] = 0xE0;
    std::memcpy(&b[6], tag, 4);
    return b;
}

// The defaults form a header that is recognised, so a test changes only the fields it is about and
// then calls bytes(). The ID length and the origin stay zero.
struct Tga {
    uint8_t mapType = 0, imageType = 2, entrySize = 0, depth = 32, descriptor = 8;
    uint16_t firstIndex = 0, mapLength = 0, width = 4, height = 4;
    size_t length = 18;
    Bytes bytes() const {
        Bytes b(length, 0);
        b[1] = mapType;
        b[2] = imageType;
        put16le(b, 3, firstIndex);
        put16le(b, 5, mapLength);
        b[7] = entrySize;
        put16le(b, 12, width);
        put16le(b, 14, height);
        b[16] = depth;
        b[17] = descriptor;
        return b;
    }
};

// The valid colour-mapped start: 8-bit indices into a map of 16 entries, 24 bits each, counted
// from index 0.
Tga mapped() {
    Tga t;
    t.mapType = 1;
    t.imageType = 1;
    t.mapLength = 16;
    t.entrySize = 24;
    t.depth = 8;
    return t;
}

// The pixel map is written at byte 28 whatever mapOffset says, which puts hRes at 50, vRes at 54
// and pixelSize at 60. The default data offset of 78 points just past these bytes.
struct PixPat {
    uint16_t type = 1;
    uint32_t mapOffset = 28, dataOffset = 78, hRes = 0x480000, vRes = 0x480000;
    uint16_t pixelSize = 8;
    Bytes bytes() const {
        Bytes b(78, 0);
        put16be(b, 0, type);
        put32be(b, 2, mapOffset);
        put32be(b, 6, dataOffset);
        put32be(b, 28 + 22, hRes);
        put32be(b, 28 + 26, vRes);
        put16be(b, 28 + 32, pixelSize);
        return b;
    }
};

// A picture frame {top, left, bottom, right} at `at`, then zero padding and the version opcode.
Bytes pict(size_t at, Bytes version, size_t zeros = 0, size_t length = 16, uint16_t bottom = 20) {
    // The two bytes at `at` stay zero and the frame begins at at + 2, so the version lands at at +
    // 10 + zeros. With 4 zeros a three-byte version 2 fills bytes 14 to 16, and its last byte
    // falls outside the first 16.
    Bytes b(at + 10, 0);
    put16be(b, at + 2, 0);
    put16be(b, at + 4, 0);
    put16be(b, at + 6, bottom);
    put16be(b, at + 8, 30);
    b.resize(b.size() + zeros, 0);
    b.insert(b.end(), version.begin(), version.end());
    if (b.size() < length) b.resize(length, 0);
    return b;
}

TEST(ImageSniffing, RecognisesEachTypeFromItsFirstBytes) {
    struct Case {
        const char* name;
        Bytes data;
        uint32_t type;
    };
    Tga rle = mapped();
    rle.imageType = 9;
    Tga grey;
    grey.imageType = 3;
    grey.depth = 8;
    Tga tooWide;
    // One past 32767, the largest signed 16-bit value.
    tooWide.width = 32768;
    Tga deepMapped = mapped();
    deepMapped.depth = 16;
    Tga firstPastMap = mapped();
    // The map holds entries 0 to 15, so 16 is the first index outside it.
    firstPastMap.firstIndex = 16;
    Tga greyWithMap = grey;
    greyWithMap.mapType = 1;
    greyWithMap.entrySize = 24;
    Tga entryWithoutMap;
    entryWithoutMap.entrySize = 24;
    Tga odd;
    odd.depth = 15;
    Tga topBits;
    topBits.descriptor = 0x48;
    Tga type4;
    type4.imageType = 4;
    Tga rgbWithMap;
    rgbWithMap.mapType = 1;
    // A true-colour image may carry a map as long as the map is consistent: first index 1 lies
    // inside its 2 entries.
    rgbWithMap.mapLength = 2;
    rgbWithMap.firstIndex = 1;
    rgbWithMap.entrySize = 16;
    PixPat pat16;
    pat16.pixelSize = 16;
    PixPat pat3;
    pat3.pixelSize = 3;
    PixPat patType2;
    patType2.type = 2;
    PixPat patRes;
    patRes.vRes = 0x900000;
    PixPat patData;
    patData.dataOffset = 77;

    // Type 0 stands for "not recognised". Some limits come in pairs: a 'BA' header passes at 40
    // and fails at 39, and a PICT behind 512 bytes passes at 612 bytes in all and fails at 611. A
    // 54-byte BMP with its data at 54 has no room for pixels.
    const Case cases[] = {
        {"bmp", bmp('M', 100, 54), kImageTypeBmp},
        {"bmp array", bmp('A', 40, 14), kImageTypeBmp},
        {"bmp too small", bmp('M', 54, 54), 0},
        {"bmp array header too small", bmp('A', 39, 14), 0},
        {"bmp no data offset", bmp('M', 100, 0), 0},
        {"bmp other magic", bmp('X', 100, 54), 0},
        {"gif87a", text("GIF87a"), kImageTypeGif},
        {"gif89a", text("GIF89a"), kImageTypeGif},
        {"gif88a", text("GIF88a"), 0},
        {"jfif", jfif(), kImageTypeJpeg},
        {"exif", jfif("Exif"), 0},
        {"png", text("\x89PNG\r\n\x1a\n"), kImageTypePng},
        {"png wrong first byte", text("\x88PNG\r\n\x1a\n"), 0},
        {"pict version 1", pict(0, {0x11, 0x01}), kImageTypePict},
        {"pict version 2", pict(0, {0x11, 0x02, 0xFF}), kImageTypePict},
        {"pict after padding", pict(0, {0x11, 0x01}, 3), kImageTypePict},
        {"pict version 2 cut at 16 bytes", pict(0, {0x11, 0x02, 0xFF}, 4), 0},
        {"pict bad version", pict(0, {0x11, 0x03}), 0},
        {"pict empty frame", pict(0, {0x11, 0x01}, 0, 16, 0), 0},
        {"pict behind preamble", pict(512, {0x11, 0x02, 0xFF}, 0, 612), kImageTypePict},
        {"pict behind preamble, data too short", pict(512, {0x11, 0x02, 0xFF}, 0, 611), 0},
        {"pixpat", PixPat{}.bytes(), kImageTypePixPat},
        {"pixpat 16-bit", pat16.bytes(), kImageTypePixPat},
        {"pixpat 3-bit", pat3.bytes(), 0},
        {"pixpat type 2", patType2.bytes(), 0},
        {"pixpat resolution", patRes.bytes(), 0},
        {"pixpat data offset", patData.bytes(), 0},
        {"tga true colour", Tga{}.bytes(), kImageTypeTga},
        {"tga mapped", mapped().bytes(), kImageTypeTga},
        {"tga mapped rle", rle.bytes(), kImageTypeTga},
        {"tga grey", grey.bytes(), kImageTypeTga},
        {"tga true colour with map", rgbWithMap.bytes(), kImageTypeTga},
        {"tga too wide", tooWide.bytes(), 0},
        {"tga mapped 16-bit", deepMapped.bytes(), 0},
        {"tga first index past map", firstPastMap.bytes(), 0},
        {"tga grey with map", greyWithMap.bytes(), 0},
        {"tga entry size without map", entryWithoutMap.bytes(), 0},
        {"tga depth 15", odd.bytes(), 0},
        {"tga descriptor top bits", topBits.bytes(), 0},
        {"tga type 4", type4.bytes(), 0},
        {"zeros", Bytes(100, 0), 0},
    };
    for (const Case& c : cases) {
        Handle h(c.data);
        EXPECT_EQ(ImageRead_SniffType(h.h), c.type) << c.name;
    }
}

TEST(ImageSniffing, ShortDataIsNeverRecognised) {
    // Fifteen bytes of a valid GIF, BMP or PNG start.
    for (Bytes b : {text("GIF89a"), bmp('M', 100, 54), text("\x89PNG\r\n\x1a\n")}) {
        b.resize(15);
        Handle h(b);
        EXPECT_EQ(ImageRead_SniffType(h.h), 0u);
    }
    EXPECT_EQ(ImageRead_SniffType(nullptr), 0u);
    // A TGA header needs its 18 bytes.
    Bytes tga = Tga{}.bytes();
    tga.resize(17);
    Handle h(tga);
    EXPECT_EQ(ImageRead_SniffType(h.h), 0u);
}

TEST(MemoryStreamTest, ReadsRefuseToPassTheEnd) {
    const Bytes data = {1, 2, 3, 4, 5, 6, 7};
    Handle h(data);
    MemoryStream s = MemoryStream_Make(h.h);
    EXPECT_EQ(s.size, 7u);
    EXPECT_EQ(s.position, 0u);

    uint8_t out[8] = {};
    s.position = 4;  // size − 3
    // Three bytes are left, so a read of four is refused as a whole: the position stays and
    // nothing is copied, not even the part that would fit.
    EXPECT_EQ(MemoryStream_Read(&s, out, 4), kGfxErrBadImage);
    EXPECT_EQ(s.position, 4u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(MemoryStream_Read(&s, out, 3), kLibErrNone);
    EXPECT_EQ(s.position, 7u);
    EXPECT_EQ(out[2], 7);
    EXPECT_EQ(MemoryStream_Read(&s, out, 0), kLibErrNone);
    EXPECT_EQ(MemoryStream_Read(&s, out, 1), kGfxErrBadImage);
    // A count so large that position + n would wrap is still refused.
    s.position = 2;
    // In size_t, 2 + SIZE_MAX wraps to 1, which a check of the sum against the size of 7 would let
    // through.
    EXPECT_EQ(MemoryStream_Read(&s, out, SIZE_MAX), kGfxErrBadImage);
    EXPECT_EQ(s.position, 2u);
}

TEST(ImageRecords, InitialStates) {
    TransparencyInfo t;
    // The nonzero fill makes a field that the initialiser leaves alone show up in the checks.
    std::memset(&t, 0x77, sizeof t);
    ImageRead_InitTransparency(&t);
    EXPECT_EQ(t.kind, kTransparencyNone);
    EXPECT_EQ(t.level, 255);
    EXPECT_EQ(t.red | t.green | t.blue, 0);

    ImageInfo i;
    std::memset(&i, 0x77, sizeof i);
    ImageRead_InitInfo(&i);
    EXPECT_EQ(i.type, 0u);
    EXPECT_EQ(i.gamma, 0.0);
    // The AND of four bytes is 255 only if each of them is 255, just as the OR above is 0 only if
    // each part is 0.
    EXPECT_EQ(i.background.alpha & i.background.red & i.background.green & i.background.blue, 255);
    EXPECT_EQ(i.hasBackground, 0);
    EXPECT_EQ(i.interlaced, 0);
}

}  // namespace
