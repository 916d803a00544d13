#pragma once
// The library's own rectangle, point and colour records, the functions over them, and the
// conversions to the 16-bit drawing records with the clamping that keeps 32-bit coordinates
// inside the 16-bit plane.
#include <cstdint>
#include <vector>

#include "lib/core/lib_errors.h"

struct IntRect {  // covers left <= x < right, top <= y < bottom; y grows downwards
    int32_t left, top, right, bottom;
};
struct IntPoint {
    int32_t h, v;
};
struct ArgbColor {  // memory order alpha, red, green, blue; alpha 255 is opaque
    uint8_t alpha, red, green, blue;
};
constexpr uint32_t kPaletteMaxEntries = 256;
struct Palette {  // an indexed bitmap's colours, each with its own alpha
    uint32_t count;
    ArgbColor entries[kPaletteMaxEntries];
};

// The 16-bit drawing records, in their own field order.
struct QDRect {
    int16_t top, left, bottom, right;
};
struct QDPoint {
    int16_t v, h;
};
struct RGBColor {
    uint16_t red, green, blue;
};
// A drawing region: disjoint rectangles and their bounding box (all zero when empty); owned by
// whoever made it with Geom_NewRegion.
struct QDRegion {
    QDRect bounds;
    std::vector<QDRect> rects;
};
using RgnHandle = QDRegion*;

// Rectangles and points.
IntRect* Geom_SetRect(IntRect* r, int32_t left, int32_t top, int32_t right, int32_t bottom);
bool Geom_PointInRect(const IntPoint* p, const IntRect* r);  // right and bottom edges excluded
bool Geom_IsRectEmpty(const IntRect* r);                    // unless left < right and top < bottom
bool Geom_IsRectDegenerate(const IntRect* r);               // inverted, or zero in both directions
bool Geom_EqualRects(const IntRect* a, const IntRect* b);
IntRect* Geom_OffsetRect(IntRect* r, int32_t dh, int32_t dv);
IntRect* Geom_InsetRect(IntRect* r, int32_t dh, int32_t dv);  // negative values grow it
IntRect* Geom_SectRect(IntRect* out, const IntRect* a, const IntRect* b);  // not normalised when empty

// Conversions to and from the 16-bit records.
QDRect* Geom_ToQDRect(QDRect* out, const IntRect* r);  // clamps only the outward edges
QDRect Geom_QDRectValue(const IntRect* r);
IntRect* Geom_FromQDRect(IntRect* out, const QDRect* r);
IntRect Geom_FromQDRectValue(const QDRect* r);
IntPoint Geom_QDRectTopLeft(const QDRect* r);
QDPoint* Geom_ToQDPoint(QDPoint* out, const IntPoint* p);  // each coordinate clamped to 16 bits
IntPoint* Geom_FromQDPoint(IntPoint* out, const QDPoint* p);
RGBColor* Geom_ToRGBColor(RGBColor* out, const ArgbColor* c);  // × 257; alpha dropped
RGBColor Geom_ToRGBColorValue(const ArgbColor* c);
ArgbColor* Geom_FromRGBColor(ArgbColor* out, const RGBColor* c);  // high bytes, alpha 255
uint32_t Geom_Swap32(uint32_t value);                              // byte order reversed

// Regions.
RgnHandle Geom_NewRegion();                           // empty region, or null out of memory
void Geom_DisposeRegion(RgnHandle region);            // null is ignored
LibErr Geom_SetRectRegion(RgnHandle region, const IntRect* r);  // coordinates clamped to ±32000
IntRect* Geom_GetRegionBounds(IntRect* out, const RgnHandle region);
// Set operations; `out` may be either operand. -7004 when memory runs out (out then unchanged).
LibErr Geom_CopyRegion(const RgnHandle from, RgnHandle to);
LibErr Geom_SectRegion(const RgnHandle a, const RgnHandle b, RgnHandle out);
LibErr Geom_UnionRegion(const RgnHandle a, const RgnHandle b, RgnHandle out);
LibErr Geom_DiffRegion(const RgnHandle a, const RgnHandle b, RgnHandle out);  // a without b
void Geom_OffsetRegion(RgnHandle region, int32_t dh, int32_t dv);           // clamped to 16 bits
bool Geom_PointInRegion(const IntPoint* p, const RgnHandle region);
bool Geom_IsRegionEmpty(const RgnHandle region);
// For tests: the next `count` calls of Geom_NewRegion answer null.
void Geom_FailNextRegions(int count);

// Edge colours of raised and sunken borders; alpha is kept.
ArgbColor* Geom_LightenColor(ArgbColor* c);
ArgbColor* Geom_DarkenColor(ArgbColor* c);
