#pragma once
// Drawing ports: the drawing state over one of the library's bitmaps (origin, clip, colours, pen,
// text settings), one current port and device, and the clipped raster operations that draw on
// the current port. Local coordinates: the bitmap's top-left pixel is at the port rectangle's
// top-left corner, which Port_SetOrigin moves. Main thread only.
#include <cstdint>

#include "lib/graphics/bitmap.h"
#include "lib/graphics/geometry.h"

// Pen and text transfer modes.
enum : int16_t {
    kModeSrcCopy = 0,
    kModeSrcOr = 1,
    kModeSrcXor = 2,
    kModeSrcBic = 3,
    kModePatCopy = 8,
    kModePatOr = 9,
    kModePatXor = 10,
    kModePatBic = 11,
};

// Text face bits.
enum : int16_t {
    kFaceBold = 1,
    kFaceItalic = 2,
    kFaceUnderline = 4,
    kFaceOutline = 8,
    kFaceShadow = 16,
    kFaceCondense = 32,
    kFaceExtend = 64,
};

struct GDevice {      // one display, drawn at depth 32
    int32_t index;
    int32_t depth;
    IntRect bounds;   // in global coordinates
};

struct GrafPort {
    GraphicsObject* pixels;   // the bitmap drawn into (not owned)
    QDRect portRect;          // local rectangle of the bitmap; its top-left is the origin
    RgnHandle clipRgn;        // owned; local coordinates
    RGBColor foreColor, backColor;
    PenState pen;
    int16_t textFont, textSize, textFace, textMode;
    bool quietErase;          // erasing draws nothing (set while a window is being rebuilt)
    WindowRef window;         // the window whose port it is, or null
};

constexpr Pattern kPatternBlack = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
constexpr Pattern kPatternWhite = {{0, 0, 0, 0, 0, 0, 0, 0}};
constexpr Pattern kPatternGray = {{0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}};

// A port over `pixels` with QuickDraw's fresh state: origin (0, 0), the clip wide open, black on
// white, a 1 × 1 pen in patCopy with the black pattern, the application font at size 0 in srcOr.
// Null when memory runs out.
GrafPort* Port_New(GraphicsObject* pixels);
void Port_Dispose(GrafPort* port);  // null is ignored; a current port stops being current

// The current port and device. Either may be null.
GrafPort* Port_GetPort();
void Port_SetPort(GrafPort* port);
GDevice* Port_GetDevice();
void Port_SetDevice(GDevice* device);
GDevice* Port_MainDevice();            // the first display's device
int32_t Port_DeviceCount();
GDevice* Port_DeviceAt(int32_t index);  // null past the last display

// Saves the current port and device and puts them back when it goes.
class PortSaver {
public:
    PortSaver() : port_(Port_GetPort()), device_(Port_GetDevice()) {}
    ~PortSaver() {
        Port_SetPort(port_);
        Port_SetDevice(device_);
    }
    PortSaver(const PortSaver&) = delete;
    PortSaver& operator=(const PortSaver&) = delete;

private:
    GrafPort* port_;
    GDevice* device_;
};

// State of the current port; each does nothing without one.
void Port_SetOrigin(int16_t h, int16_t v);
LibErr Port_SetClip(const RgnHandle region);  // a copy
LibErr Port_GetClip(RgnHandle out);           // a copy
void Port_ClipRect(const QDRect* r);
void Port_RGBForeColor(const RGBColor* c);
void Port_RGBBackColor(const RGBColor* c);
void Port_GetPenState(PenState* out);
void Port_SetPenState(const PenState* state);
void Port_PenSize(int16_t width, int16_t height);
void Port_PenMode(int16_t mode);
void Port_PenPat(const Pattern* pattern);
void Port_PenNormal();  // 1 × 1, patCopy, black pattern
void Port_TextFont(int16_t font);
void Port_TextSize(int16_t size);
void Port_TextFace(int16_t face);
void Port_TextMode(int16_t mode);
void Port_MoveTo(int16_t h, int16_t v);
void Port_GetPen(QDPoint* out);

// Raster operations on the current port, clipped to its clip, its rectangle and the bitmap.
void Port_PaintRect(const QDRect* r);   // the pen pattern in the pen mode
void Port_EraseRect(const QDRect* r);   // the background colour
void Port_InvertRect(const QDRect* r);  // every colour bit (an indexed pixel's index bits)
void Port_HiliteRect(const QDRect* r);  // the highlight inversion: the same, undone by itself
void Port_SetCPixel(int16_t h, int16_t v, const RGBColor* c);
void Port_LineTo(int16_t h, int16_t v);  // a square pen covering the pen point − size / 2 onwards

// The pixel value a colour takes in the port's bitmap.
uint32_t Port_PixelValue(const GrafPort* port, const RGBColor* c);

// Blends `color` into the current port through an 8-bit coverage image whose top-left pixel lies
// at local (h, v), where the clip holds it; the text drawer's glyph writer.
void Port_BlendCoverage(int32_t h, int32_t v, const uint8_t* coverage, int32_t width, int32_t rows, int32_t pitch,
                        const RGBColor* color);
