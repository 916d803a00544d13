#pragma once
// The canvas: drawing calls over one port (a window's, or an offscreen world's) that never leave
// a port changed: each makes the canvas's port and the main device current and puts the previous
// ones back on every path. Adds font-family lists resolved to installed fonts, aligned text,
// UTF-16 text, and bitmaps drawn with a mask or key colour or tiled over an area.
#include <cstdint>

#include "lib/core/lib_memory.h"
#include "lib/graphics/bitmap.h"
#include "lib/graphics/port.h"

// Text alignment at a point.
enum : int32_t { kAlignCentre = 0, kAlignRight = 1, kAlignLeft = -1 };

// Creation and state.
GraphicsObject* Canvas_NewForPort(CGrafPtr port, bool saveState);
GraphicsObject* Canvas_NewForWindow(WindowRef window, bool saveState);
LibErr Canvas_Attach(Canvas* canvas, WindowRef window, CGrafPtr port, bool saveState);
void Canvas_Release(Canvas* canvas);
void Canvas_Reset(GraphicsObject* object, bool colours, bool pen, bool text, bool clip, bool origin);
LibErr Canvas_BeginDraw(Canvas* canvas);
void Canvas_EndDraw(Canvas* canvas);

// Colours, pen and font. Colours are ArgbColor, alpha ignored on the way in and 255 on the way out.
void Canvas_SetColors(GraphicsObject* object, const ArgbColor* fore, const ArgbColor* back, const Pattern* pattern);
void Canvas_SetPen(GraphicsObject* object, const ArgbColor* fore, const ArgbColor* back, const Pattern* pattern,
                   int32_t size);  // -1 keeps the pen size; 0 counts as 1
void Canvas_SetForeColor(GraphicsObject* object, const ArgbColor* c);
void Canvas_SetBackColor(GraphicsObject* object, const ArgbColor* c);
void Canvas_GetForeColor(GraphicsObject* object, ArgbColor* out);
void Canvas_GetBackColor(GraphicsObject* object, ArgbColor* out);
LibErr Canvas_SetFont(GraphicsObject* object, const ArgbColor* color, const char* fontList, int16_t number,
                      int16_t size, int16_t face, int32_t alignment);
LibErr Canvas_SetTextSize(GraphicsObject* object, int16_t size);
void Canvas_SetFontMetrics(GraphicsObject* object, int32_t ascent, int32_t descent, int32_t leading,
                           int32_t lineHeight, int32_t widest);
// The first installed font of a comma list (keywords such as "sans" stand for lists of their
// own); the buffer (256 bytes, a C string), or null with the buffer empty.
char* Canvas_ResolveFontFamily(const char* fontList, char out[256]);
// Replaces the installed-font lookup (family number of a name, 0 when none) and the name of
// family 0; null puts the platform's back. For tests.
void Canvas_SetFontLookup(int (*familyNumber)(const char* name), const char* systemFontName);

// Clipping, window and origin.
RgnHandle Canvas_CopyClip(GraphicsObject* object);
LibErr Canvas_SetClip(GraphicsObject* object, RgnHandle region);
LibErr Canvas_SetClipRect(GraphicsObject* object, const IntRect* r);
LibErr Canvas_ClipToRegion(GraphicsObject* object, RgnHandle region);
LibErr Canvas_ClipToRect(GraphicsObject* object, const IntRect* r);
LibErr Canvas_InvalRect(GraphicsObject* object, const IntRect* r);
LibErr Canvas_ValidRect(GraphicsObject* object, const IntRect* r);
void Canvas_SetOrigin(GraphicsObject* object, int32_t h, int32_t v, IntPoint* previousOut);

// Drawing.
void Canvas_SetPixel(GraphicsObject* object, int32_t h, int32_t v, const ArgbColor* c);
void Canvas_MoveTo(GraphicsObject* object, int32_t h, int32_t v);
void Canvas_LineTo(GraphicsObject* object, int32_t h, int32_t v);
void Canvas_FrameRect(GraphicsObject* object, const IntRect* r);
void Canvas_PaintRect(GraphicsObject* object, const IntRect* r);
void Canvas_EraseRect(GraphicsObject* object, const IntRect* r);
void Canvas_InvertRect(GraphicsObject* object, const IntRect* r);
int32_t Canvas_TextWidth(GraphicsObject* object, const char* macRoman, int32_t length);
LibErr Canvas_DrawTextAt(GraphicsObject* object, int32_t h, int32_t v, const char* macRoman, int32_t length);
LibErr Canvas_DrawText(GraphicsObject* object, const char* macRoman, int32_t length);
int32_t Canvas_UnicodeTextWidth(GraphicsObject* object, const uint16_t* text, int32_t length);
LibErr Canvas_DrawUnicodeTextAt(GraphicsObject* object, int32_t h, int32_t v, const uint16_t* text, int32_t length);
// Draws a text layout broken into the lines of a box (TextDraw_DrawTextBox on the canvas's port),
// the line records left in `lines` when given.
struct TextLayout;
LibErr Canvas_DrawTextLayout(GraphicsObject* object, TextLayout* layout, const IntRect* box, MemHandle lines);
LibErr Canvas_DrawBitmap(GraphicsObject* object, const IntRect* dest, GraphicsObject* image, GraphicsObject* mask,
                         const TransparencyInfo* transparency, const IntRect* source);
LibErr Canvas_TileBitmap(GraphicsObject* object, const IntRect* dest, const IntPoint* origin, GraphicsObject* image,
                         GraphicsObject* mask, const TransparencyInfo* transparency, const IntRect* source);
