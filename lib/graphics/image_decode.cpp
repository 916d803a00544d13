// The one entry from file data to pictures: the type from the first bytes, then its reader.
#include "lib/graphics/image_reader.h"
#include "lib/graphics/pixel_buffer.h"

LibErr ImageRead_Decode(MemHandle data, GraphicsObject** imageOut, GraphicsObject** maskOut,
                        TransparencyInfo* transparencyOut, ImageInfo* infoOut) {
    *imageOut = nullptr;
    if (maskOut) *maskOut = nullptr;
    if (transparencyOut) ImageRead_InitTransparency(transparencyOut);
    if (infoOut) ImageRead_InitInfo(infoOut);
    MemoryStream stream = MemoryStream_Make(data);
    LibErr err;
    switch (ImageRead_SniffType(data)) {
    case kImageTypeBmp: err = ImageRead_Bmp(&stream, imageOut, maskOut, transparencyOut, infoOut); break;
    case kImageTypeGif: err = ImageRead_Gif(&stream, imageOut, maskOut, transparencyOut, infoOut); break;
    case kImageTypeJpeg: err = ImageRead_Jpeg(&stream, imageOut, maskOut, transparencyOut, infoOut); break;
    case kImageTypePng: err = ImageRead_Png(&stream, imageOut, maskOut, transparencyOut, infoOut); break;
    case kImageTypePict: err = ImageRead_Pict(&stream, imageOut, maskOut, transparencyOut, infoOut); break;
    case kImageTypePixPat: err = ImageRead_PixPat(&stream, imageOut, maskOut, transparencyOut, infoOut); break;
    case kImageTypeTga: err = ImageRead_Tga(&stream, imageOut, maskOut, transparencyOut, infoOut); break;
    default: return kGfxErrUnknownImage;
    }
    if (err != kLibErrNone) return err;
    // Only an indexed image's key is an index whose colour must be its own, so that drawing by
    // the key's colour leaves out that index alone.
    Bitmap* bm = (*imageOut)->bitmap;
    if (transparencyOut && transparencyOut->kind == kTransparencyKeyColor && bm->bytesPerPixel == 1 && bm->pixMap &&
        bm->pixMap->colorTable) {
        PixBuf_MakeKeyColorUnique(bm->pixMap->colorTable, transparencyOut->level);
        bm->colorTableSeed = bm->pixMap->colorTable->seed;
    }
    return kLibErrNone;
}
