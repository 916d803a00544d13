// Texture atlases and image loading, headless: what reaches the recorder as a texture.
#include <gtest/gtest.h>

#include <cstring>

#include "drawing_fixture.h"
#include "engine/gbuffer.h"
#include "engine/qt_image.h"

namespace {

using namespace engine_test;

struct SpriteMapTest : DrawingFixture, testing::Test {
    // The lookup with at() throws for a number the recorder does not hold, so a missing upload
    // fails the test instead of passing as a blank texture.
    const Texture& uploaded(const ZTEngineSpriteMap& map) { return gl->textures.at(map.textureNumber()); }
};

// Sides are rounded down, so 3 gives 2 and 1000 gives 512. The result stays between 1 and 1024: an
// empty side still gives 1, and 100000 is capped.
TEST(TextureSides, LargestPowerOfTwoUpTo1024) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1},     {1, 1},      {2, 2},      {3, 2},
                                                   {200, 128}, {300, 256},  {512, 512},  {1000, 512},
                                                   {1023, 512}, {1024, 1024}, {2048, 1024}, {100000, 1024}};
    for (auto [image, texture] : cases) EXPECT_EQ(textureSideFor(image), texture) << image;
}

TEST_F(SpriteMapTest, ImagesAreScaledIntoPowerOfTwoTextures) {
    struct Case { uint32_t w, h, tw, th; };
    // Width and height are rounded independently, so proportions may change: 300 x 200 becomes 256
    // x 128. The size reported by the map is that of the texture, not of the image.
    for (const Case c : {Case{300, 200, 256, 128}, Case{2048, 512, 1024, 512}, Case{1000, 1000, 512, 512},
                         Case{1024, 1024, 1024, 1024}, Case{5, 1, 4, 1}}) {
        const auto path = writePng("image.png", c.w, c.h, solidRgba(c.w, c.h, 10, 20, 30, 255));
        const auto map = ZTEngineSpriteMap::newWithFile(path, gl.get());
        ASSERT_TRUE(map->hasTexture()) << c.w << "x" << c.h;
        EXPECT_EQ(map->getTextureSizeX(), c.tw) << c.w;
        EXPECT_EQ(map->getTextureSizeY(), c.th) << c.h;
        const Texture& t = uploaded(*map);
        EXPECT_EQ(t.width, c.tw);
        EXPECT_EQ(t.height, c.th);
        // A solid image stays solid, whatever the scale: alpha, red, green, blue.
        EXPECT_EQ(std::vector<uint8_t>(t.argb.begin(), t.argb.begin() + 4), (std::vector<uint8_t>{255, 10, 20, 30}));
        // Checking the last pixel as well shows that scaling fills the texture up to its far
        // corner.
        EXPECT_EQ(std::vector<uint8_t>(t.argb.end() - 4, t.argb.end()), (std::vector<uint8_t>{255, 10, 20, 30}));
    }
}

TEST_F(SpriteMapTest, AnUnscaledImageArrivesExactlyInAlphaRedGreenBlueOrder) {
    // Two by two is already a power of two, so no scaling blurs the values. The half-transparent
    // green keeps its 255, which shows that colours are not multiplied by alpha.
    const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, /**/ 0, 0, 255, 0, 255, 255, 255, 64};
    const auto map = ZTEngineSpriteMap::newWithFile(writePng("four.png", 2, 2, rgba), gl.get());
    ASSERT_TRUE(map->hasTexture());
    EXPECT_EQ(uploaded(*map).argb,
              (std::vector<uint8_t>{255, 255, 0, 0, 128, 0, 255, 0, /**/ 0, 0, 0, 255, 64, 255, 255, 255}));
    EXPECT_TRUE(map->getLoadError().empty());
}

TEST_F(SpriteMapTest, TheFormatIsFoundByContentAndJpegIsOpaque) {
    // PNG data under a .tiff name; the alpha of 40 read back shows that it was decoded with its
    // transparency.
    const std::string tiff = writePng("Font.tiff", 4, 4, solidRgba(4, 4, 1, 2, 3, 40));
    const auto png = ZTEngineSpriteMap::newWithFile(tiff, gl.get());
    ASSERT_TRUE(png->hasTexture());
    EXPECT_EQ(uploaded(*png).argb[0], 40);

    std::vector<uint8_t> rgb;
    for (int i = 0; i < 16 * 8; ++i) rgb.insert(rgb.end(), {200, 100, 50});
    const std::string path = dir.file("photo.png");  // a JPEG under another name
    writeBytes(path, jpegBytes(16, 8, rgb));
    const auto jpeg = ZTEngineSpriteMap::newWithFile(path, gl.get());
    ASSERT_TRUE(jpeg->hasTexture());
    const Texture& t = uploaded(*jpeg);
    EXPECT_EQ(t.width, 16u);
    EXPECT_EQ(t.height, 8u);
    for (size_t i = 0; i < t.argb.size(); i += 4) ASSERT_EQ(t.argb[i], 255) << "pixel " << i / 4;
    // JPEG is lossy, so colours are compared within 3 steps, whereas the alpha has to be exactly
    // 255.
    EXPECT_NEAR(t.argb[1], 200, 3);
    EXPECT_NEAR(t.argb[2], 100, 3);
    EXPECT_NEAR(t.argb[3], 50, 3);
}

TEST_F(SpriteMapTest, NamesComeFromThePath) {
    ZTEngineSpriteMap empty(gl.get());
    EXPECT_EQ(empty.textureNumber(), ZTEngineSpriteMap::kNoTexture);
    EXPECT_EQ(empty.getFilename(), "No Filename");
    EXPECT_EQ(empty.getName(), "New SpriteMap");
    EXPECT_EQ(empty.getTextureSizeX(), 0);

    // The file name drops the directory, and the map's name drops the extension too.
    const auto map = ZTEngineSpriteMap::newWithFile(writePng("Ships.png", 2, 2, solidRgba(2, 2, 0, 0, 0, 255)), gl.get());
    EXPECT_EQ(map->getFilename(), "Ships.png");
    EXPECT_EQ(map->getName(), "Ships");
    map->setName("Enemy ships");
    EXPECT_EQ(map->getName(), "Enemy ships");
}

TEST_F(SpriteMapTest, AnUnreadableImageGivesNoTexture) {
    writeBytes(dir.file("text.png"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    // A missing file, a file that is no image and a directory are to end alike: number 0, an error
    // text, and no upload at all.
    for (const std::string& path : {dir.file("missing.png"), dir.file("text.png"), dir.path().string()}) {
        const auto map = ZTEngineSpriteMap::newWithFile(path, gl.get());
        EXPECT_EQ(map->textureNumber(), 0u) << path;
        EXPECT_EQ(map->getTextureSizeX(), 0) << path;
        EXPECT_FALSE(map->hasTexture()) << path;
        EXPECT_FALSE(map->getLoadError().empty()) << path;
    }
    EXPECT_EQ(gl->uploads, 0);
}

TEST_F(SpriteMapTest, ADamagedImageUploadsZerosAndSaysSo) {
    auto bytes = pngBytes(8, 8, solidRgba(8, 8, 9, 9, 9, 255));
    // A PNG ends with a 12-byte closing chunk, so removing 30 bytes also takes 18 from the data
    // before it.
    bytes.resize(bytes.size() - 30);  // the header is whole, the pixel data cut
    writeBytes(dir.file("cut.png"), bytes);
    const auto map = ZTEngineSpriteMap::newWithFile(dir.file("cut.png"), gl.get());
    // Unlike an unreadable file, this one gets a texture, sized from the intact header and filled
    // with 8 x 8 x 4 zero bytes. The error text is what tells it from a good load.
    ASSERT_NE(map->textureNumber(), 0u);
    const Texture& t = uploaded(*map);
    EXPECT_EQ(t.width, 8u);
    EXPECT_EQ(t.argb, std::vector<uint8_t>(8 * 8 * 4, 0));
    EXPECT_FALSE(map->getLoadError().empty());
}

TEST_F(SpriteMapTest, ALostTextureIsReloadedOnceInTheAtlassLife) {
    const auto map = ZTEngineSpriteMap::newWithFile(writePng("a.png", 2, 2, solidRgba(2, 2, 5, 5, 5, 255)), gl.get());
    const uint32_t first = map->textureNumber();
    map->setAsCurrent();
    EXPECT_EQ(gl->bound, first);
    EXPECT_EQ(gl->uploads, 1);

    gl->dropAllTextures();  // the context was replaced
    map->setAsCurrent();
    EXPECT_EQ(gl->uploads, 2);
    // The reload brings a new number, so a number remembered from before the loss no longer names
    // this map's texture.
    EXPECT_NE(map->textureNumber(), first);
    EXPECT_EQ(gl->bound, map->textureNumber());

    gl->dropAllTextures();
    map->setAsCurrent();
    EXPECT_EQ(gl->uploads, 2);  // no second reload
    EXPECT_EQ(gl->bound, 0u);   // and no binding of a name the context lacks
}

TEST(SpriteMapHeadless, WithoutDrawingCallsNothingIsRead) {
    testing_support::TempDir dir;
    writeBytes(dir.file("a.png"), pngBytes(2, 2, solidRgba(2, 2, 1, 1, 1, 255)));
    // A null recorder stands for running without drawing; loading and setAsCurrent both have to
    // cope with it.
    const auto map = ZTEngineSpriteMap::newWithFile(dir.file("a.png"), nullptr);
    EXPECT_EQ(map->textureNumber(), 0u);
    EXPECT_FALSE(map->hasTexture());
    map->setAsCurrent();  // and nothing to bind with
}

// Each target pixel averages the source area it covers. Colours are weighted by alpha, so
// transparent pixels do not tint their neighbours. With a total alpha of 0 there is nothing to
// weight by, and the plain average is used.
TEST(ImageScaling, AreasAverageWithColoursWeightedByAlpha) {
    struct Case {
        const char* what;
        uint32_t w, h;
        std::vector<uint8_t> rgba;
        uint32_t tw, th;
        std::vector<uint8_t> argb;
    };
    // In the second case alpha is 255 / 2, rounded to 128, while red stays 255 because the blue
    // pixel weighs nothing. In the last, a target pixel covers 1.5 source pixels, so red is 90 x 1
    // / 1.5 = 60.
    const Case cases[] = {
        {"opaque neighbours mix", 2, 1, {200, 0, 0, 255, 0, 100, 0, 255}, 1, 1, {255, 100, 50, 0}},
        {"a transparent neighbour adds no colour", 2, 1, {255, 0, 0, 255, 0, 0, 255, 0}, 1, 1, {128, 255, 0, 0}},
        {"all transparent keeps the plain average", 2, 1, {10, 20, 30, 0, 30, 40, 50, 0}, 1, 1, {0, 20, 30, 40}},
        {"two columns of two", 4, 1, {0, 0, 0, 255, 100, 100, 100, 255, 50, 0, 0, 255, 50, 0, 0, 255}, 2, 1,
         {255, 50, 50, 50, 255, 50, 0, 0}},
        {"three into two shares the middle", 3, 1, {90, 0, 0, 255, 0, 0, 0, 255, 0, 0, 90, 255}, 2, 1,
         {255, 60, 0, 0, 255, 0, 0, 60}},
    };
    for (const Case& c : cases) {
        GBuffer target;
        ASSERT_TRUE(target.CreateImageBuffer(static_cast<float>(c.tw), static_cast<float>(c.th), 32));
        drawRgbaScaled(c.rgba.data(), c.w, c.h, target);
        EXPECT_EQ(std::vector<uint8_t>(target.pixels(), target.pixels() + target.memorySize()), c.argb) << c.what;
    }
}

TEST(ImageBuffers, SizesDepthsAndRefusals) {
    GBuffer b;
    ASSERT_TRUE(b.CreateImageBuffer(3.9f, 2, 16));
    // Fractional sizes are cut off, not rounded: 3.9 gives 3. At 16 bits a pixel takes 2 bytes.
    EXPECT_EQ(b.width(), 3);
    EXPECT_EQ(b.memorySize(), 3u * 2 * 2);
    ASSERT_TRUE(b.CreateImageBuffer(3, 2, 24));  // anything but 16 is 32 bits, memory and layout
    EXPECT_EQ(b.bitDepth(), 32u);
    EXPECT_EQ(b.memorySize(), 3u * 2 * 4);
    // A new buffer starts out zeroed, even when the object held another one before.
    EXPECT_EQ(std::vector<uint8_t>(b.pixels(), b.pixels() + b.memorySize()), std::vector<uint8_t>(24, 0));
    // Zero, negative, oversized and NaN sides are refused. The buffer still holds pixels from
    // above when the first is tried, so a refusal also drops the old contents.
    for (const auto& [w, h] : {std::pair<float, float>{0, 4}, {4, -1}, {20000, 1}, {NAN, 2}}) {
        EXPECT_FALSE(b.CreateImageBuffer(w, h, 32)) << w << "x" << h;
        EXPECT_FALSE(b.hasPixels());
    }
    EXPECT_EQ(GBuffer::Create(0, 0, 32), nullptr);
}

TEST(ImageBuffers, CopyToScalesIntoTheOtherBuffer) {
    auto from = GBuffer::Create(2, 1, 32);
    const uint8_t argb[] = {255, 0, 0, 100, 255, 0, 0, 200};
    std::memcpy(from->pixels(), argb, sizeof argb);
    auto to = GBuffer::Create(4, 2, 32);
    from->copyTo(*to);
    // Each source pixel covers a 2 x 2 block, so columns 0 and 1 show blue 100 and columns 2 and 3
    // blue 200, without mixing. Offset 3 is the blue byte after alpha, red and green.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(to->pixels()[(y * 4 + x) * 4 + 3], x < 2 ? 100 : 200) << x << "," << y;
}

TEST(ImageBuffers, SixteenBitImagesPackOneFiveFiveFive) {
    testing_support::TempDir dir;
    writeBytes(dir.file("a.png"), pngBytes(1, 1, {255, 8, 0, 200}));
    auto image = QTImage::imageWithName(dir.file("a.png"));
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->CreateImageWithBitdepth(16));
    EXPECT_TRUE(image->imageLoaded());
    uint16_t v;
    std::memcpy(&v, image->pixels(), 2);
    // Five bits are kept per colour: red 255 / 8 gives 31, green 8 / 8 gives 1, blue is 0. Alpha
    // 200 sets the single top bit.
    EXPECT_EQ(v, 0x8000 | 31 << 10 | 1 << 5 | 0);
}

TEST(ColourKey, MagentaBecomesGreyAndTheRestOpaque) {
    // The key is compared without its alpha, so the first two values both match and turn into a
    // fully transparent grey. The others keep their colour and get alpha 0xFF, whatever it was
    // before.
    uint32_t p32[] = {0x00FF00FF, 0x12FF00FF, 0x12345678, 0xFF000000};
    ZTEngineSpriteMap::SetAlphaMaskSourceColor(p32, 4, 32);
    EXPECT_EQ(p32[0], 0x00303040u);
    EXPECT_EQ(p32[1], 0x00303040u);
    EXPECT_EQ(p32[2], 0xFF345678u);
    EXPECT_EQ(p32[3], 0xFF000000u);
    // In 16 bits the top bit plays the part of alpha: it is ignored in the comparison, cleared in
    // a match and set in the rest.
    uint16_t p16[] = {0x03E0, 0x83E0, 0x0001};
    ZTEngineSpriteMap::SetAlphaMaskSourceColor(p16, 3, 16);
    EXPECT_EQ(p16[0], 0x0C63);
    EXPECT_EQ(p16[1], 0x0C63);
    EXPECT_EQ(p16[2], 0x8001);
    uint8_t p8[] = {1, 2};
    ZTEngineSpriteMap::SetAlphaMaskSourceColor(p8, 2, 8);
    // At a depth of 8 the first value stays unchanged.
    EXPECT_EQ(p8[0], 1);
}

}  // namespace
