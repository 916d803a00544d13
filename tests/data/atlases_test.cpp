/*
 * Checks the generated sprite atlases first as canvases in memory and then as PNG files. The
 * canvas tests share one set, built on first use, and look up sprites by type number and atlases
 * by atlas number. They cover image sizes, the placing of the rectangles, the ink inside and
 * outside them, and the types the game needs. The texture tests write the set to a temporary
 * folder and read it back through libpng to compare pixels. Atlas numbers start with three font
 * atlases that have no canvas in the set, so image i belongs to atlas i + 3 throughout.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "data/atlases.h"
#include "data/generator.h"
#include "support/temp_dir.h"

namespace {

using namespace resgen;

// Built once on the first call and shared by the tests, which only read it; references into it
// stay valid for the whole run.
const AtlasSet& atlases() {
    static const AtlasSet set = buildAtlases();
    return set;
}

// Throws for an unknown number, so a wrong index fails the test instead of returning some other
// atlas.
const AtlasInfo& info(int32_t number) {
    for (const AtlasInfo& a : atlasList())
        if (a.number == number) return a;
    throw std::out_of_range("no atlas");
}

// A power of two has a single bit set, so clearing its lowest bit leaves 0: 64 & 63 is 0, but 96 &
// 95 is 64. The lower bound keeps out 0, which would pass the bit test.
bool powerOfTwoUpTo1024(int side) { return side >= 1 && side <= 1024 && (side & (side - 1)) == 0; }

TEST(Atlases, NumberedFromZeroWithPowerOfTwoSizesUpTo1024) {
    const auto& list = atlasList();
    std::set<std::string> files;
    for (size_t i = 0; i < list.size(); ++i) {
        // Position and number must agree, because other tests index the list directly by atlas
        // number.
        EXPECT_EQ(list[i].number, static_cast<int32_t>(i));
        EXPECT_TRUE(powerOfTwoUpTo1024(list[i].size)) << list[i].name;
        EXPECT_TRUE(files.insert(list[i].file).second);
    }
    ASSERT_EQ(atlases().images.size(), list.size() - 3);
    for (const Canvas& img : atlases().images) {
        EXPECT_TRUE(powerOfTwoUpTo1024(img.width())) << img.width();
        EXPECT_TRUE(powerOfTwoUpTo1024(img.height())) << img.height();
    }
}

TEST(Atlases, EachImageEndsWhereAHalvedSideWouldCutAPictureOrItsGutter) {
    for (size_t i = 0; i < atlases().images.size(); ++i) {
        const Canvas& img = atlases().images[i];
        const int32_t number = static_cast<int32_t>(i + 3);
        SCOPED_TRACE(info(number).name);
        // Starting at 0 makes an image with no sprites fail as well, since 0 is not beyond half
        // its side.
        int right = 0, bottom = 0;
        for (const SpriteType& t : atlases().types) {
            if (t.atlas != number) continue;
            right = std::max(right, t.rect.x + t.rect.w + kAtlasGutter);
            bottom = std::max(bottom, t.rect.y + t.rect.h + kAtlasGutter);
        }
        // If everything with its gutter fitted in half the width, a smaller image would have done.
        // For a width of 512 some sprite must reach past 256. The height is judged separately.
        EXPECT_GT(right, img.width() / 2);
        EXPECT_GT(bottom, img.height() / 2);
    }
}

TEST(Atlases, EveryRectangleLiesInsideItsAtlasAndOverlapsNoOther) {
    const auto& types = atlases().types;
    for (size_t i = 0; i < types.size(); ++i) {
        const SpriteType& t = types[i];
        SCOPED_TRACE(t.type);
        // Must hold before going on: a smaller number would make the image index below negative.
        ASSERT_GE(t.atlas, 3);  // 0 to 2 hold the fonts
        // Its gutter of clear texels lies inside the image too.
        const Canvas& img = atlases().images[static_cast<size_t>(t.atlas - 3)];
        EXPECT_GE(t.rect.x, 0);
        EXPECT_GE(t.rect.y, 0);
        EXPECT_LE(t.rect.x + t.rect.w + kAtlasGutter, img.width());
        EXPECT_LE(t.rect.y + t.rect.h + kAtlasGutter, img.height());
        // Starts after i, so each pair is compared once and no rectangle with itself.
        for (size_t j = i + 1; j < types.size(); ++j) {
            const Rect& a = t.rect;
            const Rect& b = types[j].rect;
            if (types[j].atlas != t.atlas) continue;
            // Two rectangles overlap only if they do so on both axes. Edges may touch: one at x 0
            // with width 32 and one at x 32 fail 32 < 32, so they count as apart.
            EXPECT_FALSE(a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) << "and " << types[j].type;
        }
    }
}

TEST(Atlases, EverySpriteHasInkAndNothingOutsideTheRectanglesIsDrawn) {
    const AtlasSet& set = atlases();
    for (size_t i = 0; i < set.images.size(); ++i) {
        const Canvas& img = set.images[i];
        const int32_t number = static_cast<int32_t>(i + 3);
        // One flag per pixel, row by row, marking what some rectangle covers; the second pass
        // looks only at the pixels left at 0.
        std::vector<uint8_t> inside(static_cast<size_t>(img.width()) * img.height(), 0);
        for (const SpriteType& t : set.types) {
            if (t.atlas != number) continue;
            int ink = 0;
            for (int y = t.rect.y; y < t.rect.y + t.rect.h; ++y)
                for (int x = t.rect.x; x < t.rect.x + t.rect.w; ++x) {
                    inside[static_cast<size_t>(y) * img.width() + x] = 1;
                    // Only alpha above 0.2 counts as ink, so a sprite of nothing but a faint haze
                    // is still reported as blank.
                    ink += img.pixel(x, y).a > 0.2f;
                }
            EXPECT_GT(ink, 0) << "type " << t.type << " is blank";
        }
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (!inside[static_cast<size_t>(y) * img.width() + x]) {
                    // Outside the rectangles the limit is exactly 0, without tolerance, and the
                    // first stray pixel ends the test rather than flooding the log.
                    ASSERT_EQ(img.pixel(x, y).a, 0.0f) << info(number).name << " " << x << "," << y;
                }
    }
}

const SpriteType& typeOf(int number) {
    for (const SpriteType& t : atlases().types)
        if (t.type == number) return t;
    throw std::out_of_range("type " + std::to_string(number) + " missing");
}

TEST(Atlases, ShadowEdgeAndCornerShareOneColumn) {
    // The menus give type 293 the width and atlas x of type 294 at run time.
    EXPECT_EQ(typeOf(293).rect.x, typeOf(294).rect.x);
    EXPECT_EQ(typeOf(293).rect.w, typeOf(294).rect.w);
    // The corner piece is square, so its width, which the edge shares, is also its height.
    EXPECT_EQ(typeOf(294).rect.w, typeOf(294).rect.h);
    EXPECT_EQ(typeOf(293).atlas, typeOf(294).atlas);
}

TEST(Atlases, PaperAndDecorationLeaveTheirCornersAsDrawn) {
    // The sheet is opaque paper everywhere; the check boxes are transparent around their ink.
    const SpriteType& paper = typeOf(1);
    // The check box below is read from this same canvas, so types 1 and 51 have to stay in one
    // atlas.
    const Canvas& menu = atlases().images[paper.atlas - 3];
    EXPECT_EQ(menu.pixel(paper.rect.x, paper.rect.y).a, 1.0f);
    EXPECT_EQ(menu.pixel(paper.rect.x + paper.rect.w - 1, paper.rect.y + paper.rect.h - 1).a, 1.0f);
    const SpriteType& box = typeOf(51);
    EXPECT_EQ(menu.pixel(box.rect.x, box.rect.y).a, 0.0f);
    // The middle of the box is clear too, not just its corner: only the outline carries ink.
    EXPECT_EQ(menu.pixel(box.rect.x + box.rect.w / 2, box.rect.y + box.rect.h / 2).a, 0.0f);
}

// Every sprite-type number the game code tests or creates.
const int kTypesTheGameUses[] = {
    1,   27,  29,  30,  31,  32,  33,  35,  43,  51,  55,  58,  59,  60,  61,  62,  63,  64,  65,  76,  95,  120, 121,
    125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 150,
    154, 156, 157, 158, 159, 160, 162, 163, 164, 165, 176, 179, 180, 181, 182, 183, 193, 196, 197, 206, 215, 226, 235,
    236, 237, 238, 239, 240, 241, 244, 246, 247, 248, 249, 250, 251, 252, 260, 264, 265, 266, 267, 272, 273, 274, 275,
    276, 277, 278, 279, 280, 281, 282, 283, 284, 285, 289, 290, 291, 292, 293, 294, 296, 297};

// Types beyond the game's list may be drawn; a repeated type or a missing one fails.
TEST(Atlases, DrawsEveryTypeTheGameUsesOnce) {
    std::set<int> drawn;
    for (const SpriteType& t : atlases().types) EXPECT_TRUE(drawn.insert(t.type).second) << "twice: " << t.type;
    for (int n : kTypesTheGameUses) EXPECT_TRUE(drawn.count(n)) << "type " << n;
}

struct PngImage {
    // The defaults double as the result of a failed read: no size, and a colour type that matches
    // no real one.
    int width = 0, height = 0, colourType = -1, depth = 0;
    std::vector<uint8_t> rgba;
};

struct FileCloser {
    // unique_ptr skips its deleter for a null pointer, so a file that failed to open is never
    // passed to fclose.
    void operator()(FILE* f) const { std::fclose(f); }
};

// Reads a PNG with libpng itself, as the game's image loader will.
PngImage readPng(const std::string& path) {
    PngImage out;
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pinfo = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so a damaged file ends in this branch, which
    // frees the reader and returns the empty image. The file was opened earlier and closes itself
    // on either way out.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &pinfo, nullptr);
        return PngImage{};
    }
    png_init_io(png, f.get());
    // The identity transform asks for no conversion, so the colour type, depth and bytes compared
    // later are those in the file.
    png_read_png(png, pinfo, PNG_TRANSFORM_IDENTITY, nullptr);
    out.width = static_cast<int>(png_get_image_width(png, pinfo));
    out.height = static_cast<int>(png_get_image_height(png, pinfo));
    out.colourType = png_get_color_type(png, pinfo);
    out.depth = png_get_bit_depth(png, pinfo);
    png_bytepp rows = png_get_rows(png, pinfo);
    // Copies only RGBA rows, as width * 4 bytes would run past the end of a row with fewer
    // channels. The copy must come before the destroy call, which frees the rows.
    for (int y = 0; y < out.height && out.colourType == PNG_COLOR_TYPE_RGBA; ++y)
        out.rgba.insert(out.rgba.end(), rows[y], rows[y] + out.width * 4);
    png_destroy_read_struct(&png, &pinfo, nullptr);
    return out;
}

TEST(Textures, WrittenAtlasesReadBackWithLibpngPixelForPixel) {
    testing_support::TempDir dir;
    GeneratorReport report;
    // The texture writer does not make its own folders, as the last test shows, so they have to
    // exist first.
    makeFolders(dir.path().string());
    generateTextures(dir.path().string(), report);
    const AtlasSet& set = atlases();
    for (size_t i = 3; i < atlasList().size(); ++i) {
        const AtlasInfo& a = atlasList()[i];
        const PngImage png = readPng(dir.file("Data/Textures/" + a.file));
        SCOPED_TRACE(a.file);
        EXPECT_EQ(png.width, set.images[i - 3].width());
        EXPECT_EQ(png.height, set.images[i - 3].height());
        EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_RGBA);
        EXPECT_EQ(png.depth, 8);
        // Compared as a bool so that a mismatch does not print every byte of the image.
        EXPECT_TRUE(png.rgba == set.images[i - 3].rgba8());
    }
}

TEST(Textures, AnUnwritableFolderIsReportedNotIgnored) {
    testing_support::TempDir dir;
    GeneratorReport report;
    // No Data/Textures folder: every write must fail loudly.
    EXPECT_THROW(generateTextures(dir.file("missing"), report), std::runtime_error);
    // A texture may be listed as written only once it is on disk, so a failure on the first one
    // leaves the report empty.
    EXPECT_TRUE(report.written.empty());
}

}  // namespace
