#include "lib/graphics/text_draw.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/graphics/pinned_fonts.h"
#include "tests/graphics/pixels.h"

namespace {

using gfxtest::Image;
using gfxtest::PinnedFonts;

std::u16string u16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}
const uint16_t* units(const std::u16string& s) {
    return reinterpret_cast<const uint16_t*>(s.data());
}

// The width FreeType gives a string in one font file: its hinted advances summed, rounded.
int freetypeWidth(const std::string& file, const std::u16string& text, int px) {
    FT_Library lib;
    FT_Init_FreeType(&lib);
    FT_Face face;
    EXPECT_EQ(FT_New_Face(lib, file.c_str(), 0, &face), 0) << file;
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(px));
    long sum = 0;
    for (char16_t c : text) {
        FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_DEFAULT);
        sum += face->glyph->advance.x;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return int((sum + 32) >> 6);
}

// DejaVu Sans, its bold face and DejaVu Sans Mono only, and a current port over a white bitmap.
struct TextFixture : ::testing::Test {
    PinnedFonts fonts{{"DejaVu Sans", "DejaVu Sans:bold", "DejaVu Sans Mono"}};
    Image img{200, 120, kPixelX888};
    GrafPort* port = Port_New(img.obj());
    GrafPort* before = Port_GetPort();
    void SetUp() override {
        ASSERT_EQ(fonts.files().size(), 3u) << "DejaVu fonts are not installed";
        img.fill(0xFFFFFF);
        Port_SetPort(port);
        Port_TextFont(platform::kFontApplication);
        Port_TextSize(12);
    }
    void TearDown() override {
        Port_SetPort(before);
        Port_Dispose(port);
    }
    double measure(const std::u16string& s) {
        double w = -1;
        EXPECT_EQ(TextDraw_MeasureUnicodeText(units(s), 0, uint32_t(s.size()), &w), kLibErrNone);
        return w;
    }
    struct Span {
        int first = -1, last = -1;
    };
    Span ink() const {  // the first and last columns holding any non-white pixel
        Span s;
        for (int x = 0; x < img.width(); ++x)
            for (int y = 0; y < img.height(); ++y)
                if ((img.get(x, y) & 0xFFFFFF) != 0xFFFFFF) {
                    if (s.first < 0) s.first = x;
                    s.last = x;
                    break;
                }
        return s;
    }
    int topInk() const {  // the first row holding any non-white pixel
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if ((img.get(x, y) & 0xFFFFFF) != 0xFFFFFF) return y;
        return -1;
    }
    int inkColumns(int x0, int x1, int y0, int y1) const {  // columns holding any non-white pixel
        int n = 0;
        for (int x = x0; x < x1; ++x)
            for (int y = y0; y < y1; ++y)
                if ((img.get(x, y) & 0xFFFFFF) != 0xFFFFFF) {
                    ++n;
                    break;
                }
        return n;
    }
};

TEST_F(TextFixture, RunsMeasureTheirFreeTypeAdvances) {
    EXPECT_EQ(measure(u""), 0.0);
    const std::u16string hello = u16("Hello, wide world");
    const int want = freetypeWidth(fonts.files()[0], hello, 12);
    EXPECT_GT(want, 50);
    EXPECT_EQ(measure(hello), want);
    // Only part of the buffer is measured.
    double part = 0;
    ASSERT_EQ(TextDraw_MeasureUnicodeText(units(hello), 7, 4, &part), kLibErrNone);
    EXPECT_EQ(part, freetypeWidth(fonts.files()[0], hello.substr(7, 4), 12));
    // Wider than 32767 is 32767.
    std::u16string longRun;
    for (int i = 0; i < 1000; ++i) longRun += u"WWWW";
    EXPECT_EQ(measure(longRun), 32767.0);
    // A text size of 0 measures at 12.
    Port_TextSize(0);
    EXPECT_EQ(measure(hello), want);
    Port_TextSize(24);
    EXPECT_EQ(measure(hello), freetypeWidth(fonts.files()[0], hello, 24));
}

TEST_F(TextFixture, BoldUsesTheBoldFaceWithoutEmboldeningIt) {
    const std::u16string s = u16("Bold text here");
    Port_TextFace(kFaceBold);
    EXPECT_EQ(measure(s), freetypeWidth(fonts.files()[1], s, 12));
    TextStyle* style;
    ASSERT_EQ(TextDraw_NewStyle(&style), kLibErrNone);
    ASSERT_EQ(TextDraw_StyleFromPort(style, nullptr, true), kLibErrNone);
    uint32_t boldFont;
    int16_t intrinsic;
    ASSERT_EQ(TextDraw_GetFontFromFamily(platform::kFontApplication, kFaceBold, &boldFont, &intrinsic), kLibErrNone);
    EXPECT_EQ(intrinsic & kFaceBold, kFaceBold);
    TextDraw_DisposeStyle(style);
    // Mono has no bold file here: it is emboldened, so it grows.
    Port_TextFont(platform::kFontMonospace);
    const double plainMono = (Port_TextFace(0), measure(s));
    Port_TextFace(kFaceBold);
    EXPECT_GT(measure(s), plainMono);
}

TEST_F(TextFixture, MissingCharacterComesFromTheFallbackFont) {
    Port_TextFont(platform::kFontMonospace);
    const std::u16string dz = u"\u01C4";  // in DejaVu Sans, not in DejaVu Sans Mono
    EXPECT_EQ(measure(dz), freetypeWidth(fonts.files()[0], dz, 12));
    Port_MoveTo(20, 40);
    ASSERT_EQ(TextDraw_DrawUnicodeText(units(dz), 0, 1), kLibErrNone);
    EXPECT_GT(inkColumns(20, 40, 25, 45), 3);
}

TEST_F(TextFixture, DrawingMovesThePenByTheRunsWidth) {
    const std::u16string s = u16("pen moves");
    const double w = measure(s);
    Port_MoveTo(10, 20);
    ASSERT_EQ(TextDraw_DrawUnicodeText(units(s), 0, uint32_t(s.size())), kLibErrNone);
    QDPoint pen;
    Port_GetPen(&pen);
    EXPECT_EQ(pen.h, 10 + int(w));
    EXPECT_EQ(pen.v, 20);
    // Ink lies above the baseline, within the run.
    EXPECT_GT(inkColumns(10, 10 + int(w), 5, 21), int(w) / 2);
    EXPECT_EQ(inkColumns(0, 10, 0, 120), 0);
    EXPECT_EQ(inkColumns(11 + int(w), 200, 0, 120), 0);
}

// A layout over `text` in DejaVu Sans 12, black.
struct Box {
    std::u16string text;
    TextStyle* style = nullptr;
    TextLayout* layout = nullptr;
    MemHandle lines = Mem_NewHandle(3);
    explicit Box(const std::u16string& t) : text(t) {
        TextDraw_NewStyle(&style);
        uint32_t font;
        TextDraw_GetFontFromFamily(platform::kFontApplication, 0, &font, nullptr);
        TextDraw_SetStyleFont(style, font, kTextTagFont);
        TextDraw_SetStyleValue(style, 12 * kFixedOne, kTextTagSize);
        TextDraw_NewLayout(units(text), 0, uint32_t(text.size()), style, &layout);
    }
    ~Box() {
        TextDraw_DisposeLayout(layout);
        TextDraw_DisposeStyle(style);
        Mem_DisposeHandle(lines);
    }
    std::vector<TextLineRecord> records() const {
        const auto* r = reinterpret_cast<const TextLineRecord*>(*lines);
        return std::vector<TextLineRecord>(r, r + Mem_GetHandleSize(lines) / sizeof(TextLineRecord));
    }
};

TEST_F(TextFixture, TextBoxLinesCoverTheTextInOrder) {
    for (const QDRect box : {QDRect{0, 0, 100, 3}, QDRect{0, 0, 100, 60}, QDRect{0, 0, 100, 200}}) {
        Box b(u16("several words to break, and a verylongwordthatfitsnowhere at all\nend"));
        ASSERT_EQ(TextDraw_DrawTextBox(b.layout, &box, b.lines), kLibErrNone);
        const std::vector<TextLineRecord> recs = b.records();
        ASSERT_FALSE(recs.empty());
        uint32_t at = 0;
        for (size_t i = 0; i < recs.size(); ++i) {
            EXPECT_EQ(recs[i].start, at) << i;
            EXPECT_GT(recs[i].end, recs[i].start) << i;
            at = recs[i].end;
            EXPECT_GT(recs[i].ascent, 0);
            EXPECT_GT(recs[i].descent, 0);
            const Fixed want = i == 0 ? recs[0].ascent : recs[i - 1].baseline + recs[i].ascent + recs[i].descent;
            EXPECT_EQ(recs[i].baseline, want) << i;
        }
        EXPECT_EQ(at, b.text.size());
        if (box.right == 3) {
            EXPECT_GE(recs.size(), 40u);  // narrower than any glyph: a character a line
        }
        if (box.right == 200) {
            ASSERT_GE(recs.size(), 2u);  // the newline breaks
            EXPECT_EQ(recs.back().start, b.text.size() - 3);
        }
    }
}

TEST_F(TextFixture, TextBoxRotations) {
    {  // -90 degrees: lines from the box's right edge leftwards
        Box b(u16("down the side and again"));
        ASSERT_EQ(TextDraw_SetLayoutControl(b.layout, uint32_t(kTextRotationDown), kTextLineRotation), kLibErrNone);
        const QDRect box{0, 100, 80, 160};  // 60 wide, 80 tall
        ASSERT_EQ(TextDraw_DrawTextBox(b.layout, &box, b.lines), kLibErrNone);
        const std::vector<TextLineRecord> recs = b.records();
        ASSERT_GE(recs.size(), 2u);
        const int first = recs[0].baseline >> 16, last = recs.back().baseline >> 16;
        // The first line's ink lies just left of the right edge; nothing left of the last line.
        EXPECT_GT(inkColumns(160 - first - 3, 160, 0, 80), 5);
        EXPECT_EQ(inkColumns(100, 160 - last - (recs.back().descent >> 16) - 2, 0, 120), 0);
        EXPECT_EQ(inkColumns(0, 100, 0, 120), 0);
    }
    img.fill(0xFFFFFF);
    {  // 45 degrees: nothing, and success
        Box b(u16("slanted"));
        TextDraw_SetLayoutControl(b.layout, 45 * kFixedOne, kTextLineRotation);
        const QDRect box{0, 0, 100, 200};
        EXPECT_EQ(TextDraw_DrawTextBox(b.layout, &box, b.lines), kLibErrNone);
        EXPECT_EQ(Mem_GetHandleSize(b.lines), 0u);
        EXPECT_EQ(inkColumns(0, 200, 0, 120), 0);
    }
    {  // controls never set answer their defaults
        Box b(u16("x"));
        uint32_t width = 7;
        uint8_t direction = 7;
        EXPECT_EQ(TextDraw_GetLayoutControl(b.layout, kTextLineWidth, 4, &width), kLibErrNone);
        EXPECT_EQ(TextDraw_GetLayoutControl(b.layout, kTextLineDirection, 1, &direction), kLibErrNone);
        EXPECT_EQ(width, 0u);
        EXPECT_EQ(direction, 0);
    }
}

TEST_F(TextFixture, TextBoxRunsOfTwoStylesPositionsAndFlush) {
    Box b(u16("small BIG small"));
    TextStyle* big = nullptr;
    ASSERT_EQ(TextDraw_NewStyle(&big), kLibErrNone);
    uint32_t font;
    TextDraw_GetFontFromFamily(platform::kFontApplication, kFaceBold, &font, nullptr);
    TextDraw_SetStyleFont(big, font, kTextTagFont);
    TextDraw_SetStyleValue(big, 24 * kFixedOne, kTextTagSize);
    ASSERT_EQ(TextDraw_SetRunStyle(b.layout, big, 6, 3), kLibErrNone);
    EXPECT_NE(TextDraw_SetRunStyle(b.layout, big, 14, 3), kLibErrNone);  // past the text

    const QDRect box{0, 0, 120, 200};
    ASSERT_EQ(TextDraw_BreakTextBox(b.layout, &box, b.lines), kLibErrNone);
    EXPECT_EQ(inkColumns(0, 200, 0, 120), 0);  // breaking draws nothing
    std::vector<TextLineRecord> recs = b.records();
    ASSERT_EQ(recs.size(), 1u);
    Port_TextSize(24);
    Port_TextFace(kFaceBold);
    const double bigWidth = measure(u16("BIG"));
    Port_TextSize(12);
    Port_TextFace(0);
    const double small = measure(u16("small "));
    EXPECT_GT(recs[0].ascent, 20 * kFixedOne);  // the tall run sets the line's height

    int32_t at6 = 0, at9 = 0;
    ASSERT_EQ(TextDraw_CaretPosition(b.layout, &box, &recs[0], 6, &at6), kLibErrNone);
    ASSERT_EQ(TextDraw_CaretPosition(b.layout, &box, &recs[0], 9, &at9), kLibErrNone);
    EXPECT_NEAR(at6, small, 1);
    EXPECT_NEAR(at9 - at6, bigWidth, 1);
    uint32_t under = 0, nearest = 0;
    ASSERT_EQ(TextDraw_PositionToOffset(b.layout, &box, &recs[0], at6 + 3, &under, &nearest), kLibErrNone);
    EXPECT_EQ(under, 6u);
    EXPECT_EQ(nearest, 6u);
    ASSERT_EQ(TextDraw_PositionToOffset(b.layout, &box, &recs[0], at9 - 2, &under, &nearest), kLibErrNone);
    EXPECT_EQ(under, 8u);
    EXPECT_EQ(nearest, 9u);
    ASSERT_EQ(TextDraw_PositionToOffset(b.layout, &box, &recs[0], 500, &under, &nearest), kLibErrNone);
    EXPECT_EQ(under, 14u);
    EXPECT_EQ(nearest, 15u);

    // Centred: the line starts half its spare room in, where the drawing puts its ink.
    ASSERT_EQ(TextDraw_SetLayoutControl(b.layout, kFixedOne / 2, kTextLineFlush), kLibErrNone);
    ASSERT_EQ(TextDraw_DrawTextBox(b.layout, &box, b.lines), kLibErrNone);
    recs = b.records();
    int32_t start = 0, end = 0;
    TextDraw_CaretPosition(b.layout, &box, &recs[0], 0, &start);
    TextDraw_CaretPosition(b.layout, &box, &recs[0], 15, &end);
    EXPECT_NEAR(start, (200 - end + start) / 2, 1);
    EXPECT_EQ(inkColumns(0, start - 1, 0, 120), 0);
    EXPECT_GT(inkColumns(start, start + 10, 0, 120), 3);

    // Text added at the end takes the last run's style.
    b.text += u16(" more");
    ASSERT_EQ(TextDraw_SetLayoutText(b.layout, units(b.text), 0, uint32_t(b.text.size())), kLibErrNone);
    ASSERT_EQ(TextDraw_BreakTextBox(b.layout, &box, b.lines), kLibErrNone);
    recs = b.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].end, b.text.size());
    TextDraw_DisposeLayout(b.layout);
    b.layout = nullptr;
    TextDraw_DisposeStyle(big);
}

// A run of text as a text engine lays it out, and what shows that it did.
enum class Width { kNarrower, kDifferent, kSame, kAny };  // the run's width against its pieces' sum
struct ShapingCase {
    const char* name;
    std::u16string text;
    bool rtl;                                       // the layout's line direction
    std::vector<std::u16string> pieces;             // the text's letters, measured one by one
    Width width;
    std::vector<std::pair<uint32_t, uint32_t>> rising, falling;  // offsets [a, b] whose carets move right, left
    std::vector<uint32_t> inside;                   // offsets inside a cluster: no line starts there
    bool firstRightmost = false;                    // its first letter is drawn right of the others
};

const std::vector<ShapingCase>& shapingCases() {
    static const std::vector<ShapingCase> cases = {
        {"kerned AV", u"AV", false, {u"A", u"V"}, Width::kNarrower, {{0, 2}}, {}, {}},
        {"kerned To", u"To", false, {u"T", u"o"}, Width::kNarrower, {{0, 2}}, {}, {}},
        {"ffi ligature", u"ffi", false, {u"f", u"f", u"i"}, Width::kDifferent, {{0, 3}}, {}, {1, 2}},
        {"Arabic letters join", u"\u0645\u0631\u062D\u0628\u0627", true,
         {u"\u0645", u"\u0631", u"\u062D", u"\u0628", u"\u0627"}, Width::kDifferent, {}, {{0, 5}}, {}, true},
        {"lam-alef ligature", u"\u0644\u0627", true, {u"\u0644", u"\u0627"}, Width::kDifferent, {}, {{0, 2}}, {1}},
        {"mark on its base", u"q\u0303", false, {u"q"}, Width::kSame, {{0, 2}}, {}, {1}},
        {"surrogate pair", u"a\U00010300b", false, {u"a", u"\U00010300", u"b"}, Width::kSame, {{0, 4}}, {}, {2}},
        {"Hebrew right to left", u"\u05E9\u05DC\u05D5\u05DD", true,
         {u"\u05E9", u"\u05DC", u"\u05D5", u"\u05DD"}, Width::kAny, {}, {{0, 4}}, {}, true},
        {"mixed directions", u"abc \u05D0\u05D1\u05D2 123", false, {u"abc ", u"\u05D0\u05D1\u05D2", u" 123"},
         Width::kAny, {{0, 3}, {8, 11}}, {{4, 7}}, {}},
    };
    return cases;
}

TEST_F(TextFixture, ShapedRunsMeasureDrawBreakAndPlaceCarets) {
    for (const ShapingCase& c : shapingCases()) {
        SCOPED_TRACE(c.name);
        const uint32_t length = uint32_t(c.text.size());
        const double w = measure(c.text);
        double sum = 0;
        for (const std::u16string& p : c.pieces) sum += measure(p);
        switch (c.width) {
        case Width::kNarrower: EXPECT_LT(w, sum); break;
        case Width::kDifferent: EXPECT_NE(w, sum); break;
        case Width::kSame: EXPECT_EQ(w, sum); break;
        case Width::kAny: break;
        }

        // Drawn at the pen: the pen moves by the width, and the ink lies within it.
        img.fill(0xFFFFFF);
        Port_MoveTo(20, 40);
        ASSERT_EQ(TextDraw_DrawUnicodeText(units(c.text), 0, length), kLibErrNone);
        QDPoint pen;
        Port_GetPen(&pen);
        EXPECT_EQ(pen.h, 20 + int(w));
        const Span drawn = ink();
        EXPECT_GE(drawn.first, 19);
        EXPECT_LE(drawn.last, 20 + int(w));
        EXPECT_GT(drawn.last - drawn.first, int(w) / 2);
        if (c.width == Width::kNarrower) {  // the letters drawn one after another end further right
            img.fill(0xFFFFFF);
            Port_MoveTo(20, 40);
            for (const std::u16string& p : c.pieces) TextDraw_DrawUnicodeText(units(p), 0, uint32_t(p.size()));
            EXPECT_GT(ink().last, drawn.last);
        }

        // One line in a wide box: the caret before the first unit is at the line's start in its
        // direction, after the last at its end, and carets move one way within each run.
        img.fill(0xFFFFFF);
        Box b(c.text);
        ASSERT_EQ(TextDraw_SetLayoutControl(b.layout, c.rtl ? 1 : 0, kTextLineDirection), kLibErrNone);
        const QDRect wide{0, 0, 120, 200};
        ASSERT_EQ(TextDraw_DrawTextBox(b.layout, &wide, b.lines), kLibErrNone);
        const std::vector<TextLineRecord> recs = b.records();
        ASSERT_EQ(recs.size(), 1u);
        std::vector<int32_t> caret(length + 1);
        for (uint32_t u = 0; u <= length; ++u)
            ASSERT_EQ(TextDraw_CaretPosition(b.layout, &wide, &recs[0], u, &caret[u]), kLibErrNone);
        EXPECT_EQ(caret[0], c.rtl ? int(w) : 0);
        EXPECT_EQ(caret[length], c.rtl ? 0 : int(w));
        for (const auto& [from, to] : c.rising)
            for (uint32_t u = from; u < to; ++u) EXPECT_LE(caret[u], caret[u + 1]) << u;
        for (const auto& [from, to] : c.falling)
            for (uint32_t u = from; u < to; ++u) EXPECT_GE(caret[u], caret[u + 1]) << u;
        // A caret position only one offset has leads back to that offset.
        for (uint32_t u = 0; u <= length; ++u) {
            if (std::count(caret.begin(), caret.end(), caret[u]) != 1) continue;
            uint32_t nearest = length + 1;
            ASSERT_EQ(TextDraw_PositionToOffset(b.layout, &wide, &recs[0], caret[u], nullptr, &nearest), kLibErrNone);
            EXPECT_EQ(nearest, u) << "at " << caret[u];
        }
        const Span boxed = ink();
        EXPECT_GE(boxed.first, 0);
        EXPECT_LE(boxed.last, int(w));
        if (c.firstRightmost) {  // without its first letter the line's ink ends where that letter starts
            EXPECT_GT(boxed.last, caret[1] + 1);
            img.fill(0xFFFFFF);
            Box rest(c.text.substr(1));
            TextDraw_SetLayoutControl(rest.layout, 1, kTextLineDirection);
            ASSERT_EQ(TextDraw_DrawTextBox(rest.layout, &wide, rest.lines), kLibErrNone);
            EXPECT_LE(ink().last, caret[1] + 1);
        }

        // Narrow boxes: the lines cover the text without gaps and never start inside a cluster.
        for (const int16_t width : {int16_t(1), int16_t(25)}) {
            const QDRect narrow{0, 0, 120, width};
            ASSERT_EQ(TextDraw_BreakTextBox(b.layout, &narrow, b.lines), kLibErrNone);
            uint32_t at = 0;
            Fixed baseline = 0;
            for (const TextLineRecord& r : b.records()) {
                EXPECT_EQ(r.start, at);
                EXPECT_GT(r.end, r.start);
                EXPECT_EQ(std::count(c.inside.begin(), c.inside.end(), r.start), 0) << r.start;
                EXPECT_GT(r.ascent, 0);
                EXPECT_GT(r.descent, 0);
                baseline = at == 0 ? r.ascent : baseline + r.ascent + r.descent;
                EXPECT_EQ(r.baseline, baseline);
                at = r.end;
            }
            EXPECT_EQ(at, length) << width;
        }
    }
}

TEST_F(TextFixture, ACombiningMarkSitsOnItsBase) {
    // No character is q with a tilde: the tilde is a glyph of its own, placed over the q.
    Port_MoveTo(20, 40);
    ASSERT_EQ(TextDraw_DrawUnicodeText(units(u"q"), 0, 1), kLibErrNone);
    const Span q = ink();
    const int qTop = topInk();
    img.fill(0xFFFFFF);
    Port_MoveTo(20, 40);
    ASSERT_EQ(TextDraw_DrawUnicodeText(units(u"q\u0303"), 0, 2), kLibErrNone);
    const Span both = ink();
    EXPECT_LT(topInk(), qTop);  // the tilde, over the q's columns
    EXPECT_GE(both.first, q.first - 1);
    EXPECT_LE(both.last, q.last + 1);
}

TEST_F(TextFixture, AMixedLineRunsLatinThenDigitsThenHebrew) {
    // "abc " left to right; the Hebrew word, the space after it and the digits make one
    // right-to-left run, in which the digits keep their own order.
    const std::u16string mixed = u"abc \u05D0\u05D1\u05D2 123";
    Box b(mixed);
    const QDRect box{0, 0, 120, 200};
    ASSERT_EQ(TextDraw_DrawTextBox(b.layout, &box, b.lines), kLibErrNone);
    const std::vector<TextLineRecord> recs = b.records();
    ASSERT_EQ(recs.size(), 1u);
    const auto caretAt = [&](uint32_t u) {
        int32_t x = -1;
        EXPECT_EQ(TextDraw_CaretPosition(b.layout, &box, &recs[0], u, &x), kLibErrNone);
        return x;
    };
    EXPECT_EQ(caretAt(8), measure(u"abc "));     // the digits straight after the Latin
    EXPECT_EQ(caretAt(7), measure(u"abc 123 "));  // then the space, then the Hebrew
    EXPECT_EQ(caretAt(4), measure(mixed));       // whose first letter ends the line
    EXPECT_GT(inkColumns(caretAt(7), caretAt(4), 0, 30), 10);
    // Up to the Hebrew the line looks like "abc 123" drawn alone.
    const std::vector<uint32_t> line = img.pixels();
    img.fill(0xFFFFFF);
    Box latin(u"abc 123");
    ASSERT_EQ(TextDraw_DrawTextBox(latin.layout, &box, latin.lines), kLibErrNone);
    const std::vector<uint32_t> alone = img.pixels();
    int differ = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < caretAt(7) - 1; ++x) differ += line[size_t(y) * img.width() + x] != alone[size_t(y) * img.width() + x];
    EXPECT_EQ(differ, 0);
}

TEST_F(TextFixture, MalformedAndUnusualTextStaysWithinItsLines) {
    std::u16string embedded, isolated;
    for (int i = 0; i < 200; ++i) embedded += u'\u202B';  // deeper than the bidi algorithm goes
    embedded += u"abc \u05D0";
    for (int i = 0; i < 200; ++i) embedded += u'\u202C';
    for (int i = 0; i < 100; ++i) isolated += u"\u2067a\u05D0";
    const std::u16string texts[] = {
        std::u16string(u"ab") + char16_t(0xD800),                    // a lone high surrogate at the end
        std::u16string(1, char16_t(0xDC00)) + u"x" + char16_t(0xD800) + u"y",
        u"\u0301\u0301\u0301 x",                                      // marks with no base
        u"a\n\u0301b\r\nc\u2028d\u2029e\t\x01\x7F",                   // breaks, controls, a mark after a break
        embedded, isolated + u"\u2069\u2069",
        u"\u202Eabc def\u202C ghi",                                   // an override
        u"a\u200D\uFE0Fb\u00AD\u200Bc",                               // joiners, selectors, invisible characters
        u"\u0628\u0650\u0633\u0652\u0645\u0650 \u0627\u0644\u0644\u0651\u0670\u0647\u0650 123",
        u"x\U0010FFFDy",                                              // in no font
        u"",
    };
    for (const std::u16string& text : texts) {
        const uint32_t length = uint32_t(text.size());
        double w = -1;
        ASSERT_EQ(TextDraw_MeasureUnicodeText(units(text), 0, length, &w), kLibErrNone);
        Port_MoveTo(5, 40);
        ASSERT_EQ(TextDraw_DrawUnicodeText(units(text), 0, length), kLibErrNone);
        QDPoint pen;
        Port_GetPen(&pen);
        EXPECT_EQ(pen.h, 5 + int(w));
        for (const uint32_t direction : {0u, 1u})
            for (const int16_t width : {int16_t(1), int16_t(25), int16_t(200)}) {
                SCOPED_TRACE(testing::Message() << "direction " << direction << ", width " << width);
                Box b(text);
                TextDraw_SetLayoutControl(b.layout, direction, kTextLineDirection);
                const QDRect box{0, 0, 120, width};
                ASSERT_EQ(TextDraw_DrawTextBox(b.layout, &box, b.lines), kLibErrNone);
                uint32_t at = 0;
                for (const TextLineRecord& r : b.records()) {
                    ASSERT_EQ(r.start, at);
                    ASSERT_GT(r.end, r.start);
                    at = r.end;
                    for (uint32_t u = r.start; u <= r.end; ++u) {
                        int32_t x = -1;
                        ASSERT_EQ(TextDraw_CaretPosition(b.layout, &box, &r, u, &x), kLibErrNone);
                        EXPECT_GE(x, 0);
                        EXPECT_LE(x, std::max<int>(width, int(w)) + 1);
                    }
                    for (int32_t along = -5; along < 300; along += 3) {
                        uint32_t under = ~0u, nearest = ~0u;
                        ASSERT_EQ(TextDraw_PositionToOffset(b.layout, &box, &r, along, &under, &nearest), kLibErrNone);
                        EXPECT_GE(under, r.start);
                        EXPECT_LE(under, r.end);
                        EXPECT_GE(nearest, r.start);
                        EXPECT_LE(nearest, r.end);
                    }
                }
                EXPECT_EQ(at, length);
            }
    }
    {  // a layout without a buffer yet, right to left
        Box b(u"");
        ASSERT_EQ(TextDraw_SetLayoutText(b.layout, nullptr, 0, 0), kLibErrNone);
        TextDraw_SetLayoutControl(b.layout, 1, kTextLineDirection);
        const QDRect box{0, 0, 100, 100};
        EXPECT_EQ(TextDraw_DrawTextBox(b.layout, &box, b.lines), kLibErrNone);
        EXPECT_EQ(Mem_GetHandleSize(b.lines), 0u);
    }
    // A layout over the middle of a buffer: the letters around it are only its context.
    const std::u16string buffer = u"\u0628\u0628\u0628\u0628";
    double whole = 0, middle = 0;
    ASSERT_EQ(TextDraw_MeasureUnicodeText(units(buffer), 0, 4, &whole), kLibErrNone);
    ASSERT_EQ(TextDraw_MeasureUnicodeText(units(buffer), 1, 2, &middle), kLibErrNone);
    EXPECT_GT(middle, 0);
    EXPECT_LT(middle, whole);
}

TEST(TextDraw, AnErrorEmptiesTheCallersHandle) {
    const PinnedFonts none{{}};
    Box b(u16("no fonts at all"));
    const QDRect box{0, 0, 100, 100};
    EXPECT_NE(TextDraw_DrawTextBox(b.layout, &box, b.lines), kLibErrNone);
    EXPECT_EQ(Mem_GetHandleSize(b.lines), 0u);
    EXPECT_EQ(TextDraw_DrawTextBox(b.layout, nullptr, b.lines), kLibErrNone);  // no box: nothing to do
}

}  // namespace
