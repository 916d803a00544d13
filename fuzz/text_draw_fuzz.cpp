// Lays arbitrary UTF-16 out as the markup's text boxes do: measured and drawn at the pen, broken
// into boxes of a few widths in both directions, two runs of their own style, then every caret
// and hit test of every line. The first bytes choose the widths, the size and the split; the rest
// is the text. Lines must cover the text in order, and carets and hits stay within their lines.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/core/lib_runtime.h"
#include "lib/graphics/pixel_buffer.h"
#include "lib/graphics/port.h"
#include "lib/graphics/text_draw.h"
#include "platform/fonts.h"

#include "fuzz/fuzz_check.h"

namespace {

using fuzz_support::check;

// Expects a width of at least 1 and a size small enough to scale to fixed point. A failed check
// aborts, so the disposals at the end are the only release path.
void layOut(const std::vector<uint16_t>& text, int16_t width, uint32_t direction, uint32_t split, int16_t size) {
    const uint32_t length = uint32_t(text.size());
    TextStyle* style = nullptr;
    TextStyle* bold = nullptr;
    TextLayout* layout = nullptr;
    check(TextDraw_NewStyle(&style) == kLibErrNone && TextDraw_NewStyle(&bold) == kLibErrNone);
    uint32_t font = 0;
    // The font is optional: when the lookup fails, the style keeps the one it was created with.
    if (TextDraw_GetFontFromFamily(platform::kFontApplication, 0, &font, nullptr) == kLibErrNone)
        TextDraw_SetStyleFont(style, font, kTextTagFont);
    TextDraw_SetStyleValue(style, uint32_t(size) * kFixedOne, kTextTagSize);
    TextDraw_SetStyleValue(bold, uint32_t(size + 3) * kFixedOne, kTextTagSize);
    TextDraw_SetStyleFlag(bold, true, kTextTagBold);
    check(TextDraw_NewLayout(text.data(), 0, length, style, &layout) == kLibErrNone);
    // The length test also guards the modulo against zero. The run starts inside the text but may
    // reach past its end: with length 5 and split 13 it starts at 3 and asks for 7 units. Its
    // result is not checked.
    if (length > 0) TextDraw_SetRunStyle(layout, bold, split % length, 1 + split % 7);
    TextDraw_SetLayoutControl(layout, direction, kTextLineDirection);
    MemHandle lines = Mem_NewHandle(0);
    check(lines != nullptr);
    const QDRect box{0, 0, 400, width};
    // A box that cannot be drawn is accepted and skips the line checks; the cleanup below still
    // runs.
    if (TextDraw_DrawTextBox(layout, &box, lines) == kLibErrNone) {
        const size_t count = Mem_GetHandleSize(lines) / sizeof(TextLineRecord);
        std::vector<TextLineRecord> records(count);
        if (count) std::memcpy(records.data(), *lines, count * sizeof(TextLineRecord));
        uint32_t at = 0;
        for (const TextLineRecord& r : records) {
            check(r.start == at && r.end > r.start && r.end <= length);
            at = r.end;
            // The end offset is included, as a caret may stand after the last unit. An offset
            // where two lines meet is therefore asked of both.
            for (uint32_t u = r.start; u <= r.end; ++u) {
                int32_t x = -1;
                check(TextDraw_CaretPosition(layout, &box, &r, u, &x) == kLibErrNone);
            }
            // Hits start left of the box and go on beyond its right edge: for width 100 they run
            // from -8 to 162. Even those must answer with an offset of this line.
            for (int32_t along = -8; along < width + 64; along += 5) {
                // Starts out larger than any offset in the text, so an answer the call fails to
                // set does not pass the range check.
                uint32_t under = ~0u, nearest = ~0u;
                check(TextDraw_PositionToOffset(layout, &box, &r, along, &under, &nearest) == kLibErrNone);
                check(under >= r.start && under <= r.end && nearest >= r.start && nearest <= r.end);
            }
        }
        // Catches text left over after the last line. An empty text passes with no lines, as both
        // sides are 0.
        check(at == length);
    }
    Mem_DisposeHandle(lines);
    TextDraw_DisposeLayout(layout);
    TextDraw_DisposeStyle(bold);
    TextDraw_DisposeStyle(style);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Lib_Init() == kLibErrNone;
    check(started);
    if (size < 4) return 0;
    const int16_t width = int16_t(1 + data[0] % 160);
    const int16_t textSize = int16_t(6 + data[1] % 30);
    const uint32_t split = data[2];
    const uint32_t direction = data[3] & 1;
    // Whole little-endian pairs only, so an odd last byte is dropped: 9 input bytes give 2 units.
    // Surrogates are not paired up, so lone ones reach the layout too.
    std::vector<uint16_t> text((size - 4) / 2);
    for (size_t i = 0; i < text.size(); ++i) text[i] = uint16_t(data[4 + 2 * i] | data[5 + 2 * i] << 8);
    // Bounds the time for one input, since layOut asks for a caret at each offset.
    if (text.size() > 2048) text.resize(2048);

    static const IntRect bounds{0, 0, 240, 120};
    // The pixels and the port are made once and reused by later inputs, which draw over what is
    // already there.
    static GraphicsObject* pixels = Bitmap_Create(&bounds, kPixelX888, nullptr);
    static GrafPort* port = Port_New(pixels);
    check(pixels && port);
    // The port has to be current before the font, size and pen calls, which name no port and act
    // on the current one.
    Port_SetPort(port);
    Port_TextFont(platform::kFontApplication);
    Port_TextSize(textSize);
    double w = -1;
    check(TextDraw_MeasureUnicodeText(text.data(), 0, uint32_t(text.size()), &w) == kLibErrNone);
    Port_MoveTo(4, 60);
    check(TextDraw_DrawUnicodeText(text.data(), 0, uint32_t(text.size())) == kLibErrNone);
    layOut(text, width, direction, split, textSize);
    return 0;
}
