#pragma once
// An RGBA picture to draw textures into, and the coverage masks that strokes and fills are
// rasterised into before they are laid on it. Pixels are kept premultiplied in floats; only the
// PNG writer turns them into 8-bit straight alpha.
#include <cstdint>
#include <string>
#include <vector>

namespace resgen {

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;  // straight (not premultiplied) colour, 0..1
};

// The house palette: the pen-on-paper look every generated picture shares.
namespace palette {
constexpr Rgba paper{0.957f, 0.945f, 0.902f, 1.0f};     // #F4F1E6
constexpr Rgba rule{0.55f, 0.68f, 0.88f, 1.0f};         // faint blue rules
constexpr Rgba margin{0.86f, 0.30f, 0.32f, 1.0f};       // the red margin line
constexpr Rgba ink{0.106f, 0.122f, 0.231f, 1.0f};       // blue-black #1B1F3B
constexpr Rgba blueInk{0.12f, 0.30f, 0.72f, 1.0f};      // the players' things
constexpr Rgba redInk{0.80f, 0.10f, 0.10f, 1.0f};       // enemies and danger
constexpr Rgba greenInk{0.10f, 0.55f, 0.22f, 1.0f};     // pickups
constexpr Rgba white{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Rgba shadow{0.13f, 0.13f, 0.20f, 1.0f};
}  // namespace palette

Rgba withAlpha(Rgba c, float a);           // the same colour at another opacity
Rgba mix(Rgba a, Rgba b, float t);         // straight-colour interpolation, t = 0 gives a

// A coverage mask the size of a canvas: 0 = untouched, 1 = fully covered.
class Mask {
public:
    Mask(int width, int height);
    int width() const { return w_; }
    int height() const { return h_; }
    float at(int x, int y) const;                    // 0 outside
    void raise(int x, int y, float coverage);        // keeps the larger coverage
    void add(int x, int y, float coverage);          // adds, capped at 1
    void clear();

private:
    int w_, h_;
    std::vector<float> cov_;
};

class Canvas {
public:
    Canvas(int width, int height);  // fully transparent
    int width() const { return w_; }
    int height() const { return h_; }

    Rgba pixel(int x, int y) const;                       // straight colour; transparent outside
    void blend(int x, int y, Rgba colour, float coverage);  // source-over at one pixel
    void blendUnder(int x, int y, Rgba colour, float coverage);  // behind what is there
    void paint(const Mask& mask, Rgba colour);            // lays a colour through a mask
    void fill(Rgba colour);                               // replaces every pixel
    void blit(const Canvas& src, int dx, int dy);         // source-over of a whole picture
    void erase(const Mask& mask);                         // cuts alpha away where the mask covers

    // 8-bit straight RGBA, rows top first: the form the PNG writer takes.
    std::vector<uint8_t> rgba8() const;

private:
    int w_, h_;
    std::vector<float> px_;  // premultiplied r, g, b, a per pixel
};

// Writes a canvas as an 8-bit RGBA PNG; false when the file cannot be written.
bool writePng(const Canvas& canvas, const std::string& path);

}  // namespace resgen
