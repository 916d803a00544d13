#pragma once
// Unicode text: UTF-16 runs measured and drawn in the style of a drawing port (font family,
// size, face, foreground colour), and text boxes broken into lines at Unicode line-break
// opportunities. Text is shaped (kerning, ligatures, joined letters, marks on their bases) and
// each line ordered by the bidirectional algorithm; a character with its marks, a ligature or a
// surrogate pair is never split between lines. Styles and layouts are made per call by the callers
// that draw once, or kept by callers that lay out boxes; a layout refers to the caller's text,
// never a copy, and may give runs of it styles of their own.
#include <cstdint>

#include "lib/core/lib_memory.h"
#include "lib/graphics/geometry.h"
#include "lib/graphics/port.h"

using Fixed = int32_t;  // 16.16
constexpr Fixed kFixedOne = 0x10000;

// Results of the text engine; the canvas reports any of them as -7300.
enum : LibErr {
    kTextErrNoFont = -7320,      // the family has no installed face
    kTextErrBadTag = -7321,      // an attribute or control this engine does not know
    kTextErrBadValue = -7322,    // a size, rotation or offset out of range
    kTextErrNoStyle = -7323,     // a null style or layout
};

// Style attribute tags (value sizes in bytes: flags 1, font and size 4, colour 6).
enum : uint32_t {
    kTextTagBold = 256,
    kTextTagItalic = 257,
    kTextTagUnderline = 258,
    kTextTagCondensed = 259,
    kTextTagExtended = 260,
    kTextTagFont = 261,
    kTextTagSize = 262,    // 16.16 points (pixels here)
    kTextTagColor = 263,
    kTextTagIgnoreCaretAngle = 277,
};

// Layout control tags (4 bytes each, direction 1).
enum : uint32_t {
    kTextLineWidth = 1,      // 16.16; 0: the box's extent
    kTextLineRotation = 2,   // 16.16 degrees
    kTextLineDirection = 3,  // 0 left to right
    kTextLineFlush = 5,      // 16.16 fraction
    kTextLineOptions = 7,
};
constexpr Fixed kTextRotationDown = Fixed(0xFFA60000);  // -90 degrees: vertical text running down

struct TextStyle;
struct TextLayout;

struct TextLineRecord {  // one line of a text box, offsets in code units of the layout's text
    uint32_t start, end;
    Fixed ascent, descent;
    Fixed baseline;      // from the box's top (vertical text: from its right edge)
};

LibErr TextDraw_NewStyle(TextStyle** out);
void TextDraw_DisposeStyle(TextStyle* style);
LibErr TextDraw_ClearStyle(TextStyle* style);
LibErr TextDraw_SetStyleFlag(TextStyle* style, bool value, uint32_t tag);
LibErr TextDraw_SetStyleValue(TextStyle* style, uint32_t value, uint32_t tag);
LibErr TextDraw_SetStyleFont(TextStyle* style, uint32_t font, uint32_t tag);  // for font references
LibErr TextDraw_SetStyleFace(TextStyle* style, int16_t face);  // bits 0, 1, 2, 5, 6
LibErr TextDraw_SetStyleColor(TextStyle* style, const RGBColor* color);

// A layout over text[offset, offset + length) in one style; `style` must outlive it, as must
// every style given to a run.
LibErr TextDraw_NewLayout(const uint16_t* text, uint32_t offset, uint32_t length, TextStyle* style,
                          TextLayout** out);
void TextDraw_DisposeLayout(TextLayout* layout);
// Gives units [start, start + length) of the layout's text a style of their own.
LibErr TextDraw_SetRunStyle(TextLayout* layout, TextStyle* style, uint32_t start, uint32_t length);
// Points the layout at its text again after the caller changed it: runs past a shorter text are
// cut, and text added at the end takes the style of the run it follows.
LibErr TextDraw_SetLayoutText(TextLayout* layout, const uint16_t* text, uint32_t offset, uint32_t length);
LibErr TextDraw_SetLayoutControl(TextLayout* layout, uint32_t value, uint32_t tag);
LibErr TextDraw_SetLayoutOptions(TextLayout* layout, uint32_t options);
// A control never set answers its default (all 0) and succeeds.
LibErr TextDraw_GetLayoutControl(const TextLayout* layout, uint32_t tag, uint32_t size, void* out);

// The face of a family for a QuickDraw face, and which of bold (bit 0) and italic (bit 1) the
// face has by design.
LibErr TextDraw_GetFontFromFamily(int16_t family, int16_t face, uint32_t* fontOut, int16_t* intrinsicOut);

// Fills the style from the port (null: the current port): font, size (0 takes 12), the face bits
// the font lacks, the foreground colour.
LibErr TextDraw_StyleFromPort(TextStyle* style, GrafPort* port, bool clear);
// Width in pixels of the run in the current port's style, rounded, at most 32767; 0 on failure.
LibErr TextDraw_MeasureUnicodeText(const uint16_t* text, uint32_t offset, uint32_t length, double* widthOut);
// Draws the run at the current port's pen and moves the pen past it.
LibErr TextDraw_DrawUnicodeText(const uint16_t* text, uint32_t offset, uint32_t length);
// Breaks the layout's text into lines that fit the box (at line-break opportunities, trailing
// spaces hanging past the edge; a word wider than the line at the last character that fits) and
// draws them, each moved by the flush factor's share of the room it leaves; the line records go into
// `lines` (emptied first and again on an error) when given. Rotations other than 0 and -90
// degrees draw nothing and answer 0.
LibErr TextDraw_DrawTextBox(TextLayout* layout, const QDRect* box, MemHandle lines);
// The same lines, broken and recorded without drawing.
LibErr TextDraw_BreakTextBox(TextLayout* layout, const QDRect* box, MemHandle lines);

// Positions on one line of a box laid out by the calls above, in pixels along the line from the
// edge lines start at (the box's left, or its top for vertical text), the flush factor included.
// The caret position before unit `offset` of the layout's text (kept within the line): at the
// leading edge of the character there (its right side in right-to-left text), and after the line's
// last unit at the line's end in its direction.
LibErr TextDraw_CaretPosition(const TextLayout* layout, const QDRect* box, const TextLineRecord* line,
                              uint32_t offset, int32_t* along);
// The unit whose glyph lies under a position (the line's first before it, its last past it) and
// the caret offset closest to it (never past a line break ending the line).
LibErr TextDraw_PositionToOffset(const TextLayout* layout, const QDRect* box, const TextLineRecord* line,
                                 int32_t along, uint32_t* offset, uint32_t* nearest);
