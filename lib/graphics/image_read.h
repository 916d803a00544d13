#pragma once
// Image data in memory: the read cursor every image reader reads through, the initial state of
// the records readers fill, and recognising an image's type from its first bytes.
#include <cstddef>
#include <cstdint>

#include "lib/core/lib_memory.h"
#include "lib/graphics/bitmap.h"

// File type codes, first character in the high byte.
constexpr uint32_t kImageTypeBmp = memFourCC("BMPf");
constexpr uint32_t kImageTypeGif = memFourCC("GIFf");
constexpr uint32_t kImageTypeJpeg = memFourCC("JPEG");
constexpr uint32_t kImageTypePict = memFourCC("PICT");
constexpr uint32_t kImageTypePng = memFourCC("PNGf");
constexpr uint32_t kImageTypePixPat = memFourCC("ppat");
constexpr uint32_t kImageTypeTga = memFourCC("TPIC");

struct MemoryStream {  // never writes to the data; the handle must not change while it is read
    MemHandle data;
    uint32_t size;      // the handle's size when the cursor was made
    uint32_t position;
};

struct ImageInfo {
    uint32_t type;          // file type code
    double gamma;           // the file's display gamma as its reader reports it
    ArgbColor background;
    uint8_t hasBackground;
    uint8_t interlaced;
};

MemoryStream MemoryStream_Make(MemHandle data);  // over the whole handle, position 0
LibErr MemoryStream_Read(MemoryStream* stream, void* destination, size_t n);  // all n bytes or -7302

void ImageRead_InitTransparency(TransparencyInfo* info);  // kind none, level 255, colour 0
void ImageRead_InitInfo(ImageInfo* info);                 // type 0, gamma 0, white background
int32_t ImageRead_Dispose(GraphicsObject* object);        // same as Bitmap_DisposeObject

// Type tests on a copy of the first bytes of a file.
bool ImageRead_IsBmp(const uint8_t* bytes, size_t count);
bool ImageRead_IsGif(const uint8_t* bytes, size_t count);
bool ImageRead_IsJpeg(const uint8_t* bytes, size_t count);  // JFIF only
bool ImageRead_IsPng(const uint8_t* bytes, size_t count);
bool ImageRead_PictFindStart(const uint8_t* bytes, size_t count);  // a picture frame and version here
bool ImageRead_IsPict(const uint8_t* bytes, size_t count);          // at 0, or behind a 512-byte preamble
bool ImageRead_IsPixPat(const uint8_t* bytes, size_t count);
bool ImageRead_IsTga(const uint8_t* bytes, size_t count);
uint32_t ImageRead_SniffType(MemHandle data);  // file type code, or 0

// Decoding: the image (and, for readers that make one, its 8-bit mask), how its transparency is
// given, and what the file says of itself. Outs are cleared first; on failure the image is null.
LibErr ImageRead_Decode(MemHandle data, GraphicsObject** imageOut, GraphicsObject** maskOut,
                        TransparencyInfo* transparencyOut, ImageInfo* infoOut);

// The readers, each over the whole file from the stream's start.
LibErr ImageRead_Bmp(MemoryStream* stream, GraphicsObject** imageOut, GraphicsObject** maskOut,
                     TransparencyInfo* transparencyOut, ImageInfo* infoOut);
LibErr ImageRead_Tga(MemoryStream* stream, GraphicsObject** imageOut, GraphicsObject** maskOut,
                     TransparencyInfo* transparencyOut, ImageInfo* infoOut);
LibErr ImageRead_Gif(MemoryStream* stream, GraphicsObject** imageOut, GraphicsObject** maskOut,
                     TransparencyInfo* transparencyOut, ImageInfo* infoOut);
LibErr ImageRead_Jpeg(MemoryStream* stream, GraphicsObject** imageOut, GraphicsObject** maskOut,
                      TransparencyInfo* transparencyOut, ImageInfo* infoOut);
LibErr ImageRead_Png(MemoryStream* stream, GraphicsObject** imageOut, GraphicsObject** maskOut,
                     TransparencyInfo* transparencyOut, ImageInfo* infoOut);

LibErr ImageRead_Pict(MemoryStream* stream, GraphicsObject** imageOut, GraphicsObject** maskOut,
                      TransparencyInfo* transparencyOut, ImageInfo* infoOut);
LibErr ImageRead_PixPat(MemoryStream* stream, GraphicsObject** imageOut, GraphicsObject** maskOut,
                        TransparencyInfo* transparencyOut, ImageInfo* infoOut);

// The picture records the PICT and pixel-pattern readers share (big-endian, QuickDraw layouts).
struct ColorTable;
struct PictPixMap {
    uint16_t rowBytes;  // as stored: bit 15 marks a pixel map
    QDRect bounds;
    int16_t version, packType;
    int32_t packSize;
    uint32_t hRes, vRes;
    int16_t pixelType, pixelSize, cmpCount, cmpSize;
    uint32_t planeBytes, table, reserved;
};
LibErr ImageRead_ReadQDRect(MemoryStream* stream, QDRect* out);
LibErr ImageRead_ReadColorTable(MemoryStream* stream, ColorTable* out);  // -7302 past 256 entries
// A pixel map header and its colour table (a 1-bit bit map gets the white and black table).
LibErr ImageRead_ReadPixMap(MemoryStream* stream, PictPixMap* out, ColorTable* colors);
LibErr ImageRead_ReadDirectPixMap(MemoryStream* stream, PictPixMap* out);  // no colour table
LibErr ImageRead_ReadRegion(MemoryStream* stream, QDRect* bounds);         // its data skipped

// BMP run-length data into `rowCount` rows of `image` (locked), through an index row of the
// image's width rounded up to 4 pixels.
LibErr ImageRead_DecodeBmpRle(MemoryStream* stream, GraphicsObject* image, uint8_t* indexRow, bool topDown,
                              bool rle4, int32_t rowCount);
void ImageRead_TgaReverseRow(uint8_t* pixels, int32_t count);  // 4-byte pixels, in place
