#pragma once
// Drawing calls recorded instead of drawn: every primitive with its corners already through
// the model-view matrix (engine coordinates), and the state it was drawn in. Textures are
// kept with their pixels, so tests see what an atlas uploaded, and can be dropped all at once
// as a lost context drops them.
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "engine/engine_gl.h"

namespace engine_test {

struct Affine {  // (x, y) -> (a x + c y + tx, b x + d y + ty)
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    Affine then(const Affine& m) const {  // this, then m applied in local coordinates
        return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d, b * m.c + d * m.d,
                a * m.tx + c * m.ty + tx, b * m.tx + d * m.ty + ty};
    }
    void apply(double x, double y, double& ox, double& oy) const {
        ox = a * x + c * y + tx;
        oy = b * x + d * y + ty;
    }
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
};

enum class Prim { Quad, Rect, Line };

struct Drawn {
    Prim kind;
    std::vector<EngineVertex> corners;  // in engine coordinates; rects as four corners
    std::array<double, 4> colour;
    uint32_t texture;  // bound at the time
    bool texturing, blending, outlines;
    // Extent in engine coordinates.
    double minX() const { return extent(&EngineVertex::x, false); }
    double maxX() const { return extent(&EngineVertex::x, true); }
    double minY() const { return extent(&EngineVertex::y, false); }
    double maxY() const { return extent(&EngineVertex::y, true); }
    double extent(double EngineVertex::*field, bool max) const {
        double v = corners[0].*field;
        for (const auto& c : corners) v = max ? std::max(v, c.*field) : std::min(v, c.*field);
        return v;
    }
};

struct Texture {
    uint32_t width, height;
    std::vector<uint8_t> argb;
};

class RecordingGL final : public EngineGL {
public:
    std::vector<Drawn> drawn;
    std::vector<std::string> calls;  // state calls by name, in order
    std::map<uint32_t, Texture> textures;
    std::vector<Affine> stack{Affine{}};
    std::array<double, 4> colour{1, 1, 1, 1};
    uint32_t bound = 0;
    bool texturing = true, blending = true, outlines = false;
    double projectionWidth = 0, projectionHeight = 0;
    uint32_t nextName = 1;
    int uploads = 0;

    void dropAllTextures() { textures.clear(); }
    std::vector<Drawn> quads() const { return only(Prim::Quad); }
    std::vector<Drawn> only(Prim kind) const {
        std::vector<Drawn> out;
        for (const auto& d : drawn)
            if (d.kind == kind) out.push_back(d);
        return out;
    }
    const Affine& matrix() const { return stack.back(); }

    void setUpState() override {
        calls.push_back("setUpState");
        texturing = blending = true;
        outlines = false;
    }
    void setViewport(int, int, int w, int h) override { calls.push_back("viewport " + std::to_string(w) + "x" + std::to_string(h)); }
    void setProjection(double w, double h) override {
        projectionWidth = w;
        projectionHeight = h;
    }
    void clear() override { calls.push_back("clear"); }
    void flush() override { calls.push_back("flush"); }
    void setColor(double r, double g, double b, double a) override { colour = {r, g, b, a}; }
    void setBlending(bool on) override { blending = on; }
    void setTexturing(bool on) override { texturing = on; }
    void setOutlines(bool on) override { outlines = on; }
    void loadIdentity() override { stack.back() = Affine{}; }
    void pushMatrix() override { stack.push_back(stack.back()); }
    void popMatrix() override {
        if (stack.size() > 1) stack.pop_back();
        else calls.push_back("stack underflow");
    }
    void translate(double x, double y) override { stack.back() = stack.back().then({1, 0, 0, 1, x, y}); }
    void rotate(double degrees) override {
        const double r = degrees * std::numbers::pi / 180;
        stack.back() = stack.back().then({std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0});
    }
    // Seen straight on, a turn about the x axis shortens y by its cosine.
    void rotateX(double degrees) override {
        const double r = degrees * std::numbers::pi / 180;
        stack.back() = stack.back().then({1, 0, 0, std::cos(r), 0, 0});
    }
    void scale(double f) override { stack.back() = stack.back().then({f, 0, 0, f, 0, 0}); }

    void quad(const EngineVertex (&c)[4]) override { record(Prim::Quad, {c[0], c[1], c[2], c[3]}); }
    void rect(double x0, double y0, double x1, double y1) override {
        record(Prim::Rect, {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
    }
    void line(double x0, double y0, double x1, double y1) override { record(Prim::Line, {{x0, y0}, {x1, y1}}); }

    uint32_t createTexture(uint32_t w, uint32_t h, const uint8_t* argb) override {
        ++uploads;
        const uint32_t name = nextName++;
        calls.push_back("upload " + std::to_string(name));
        textures[name] = {w, h, std::vector<uint8_t>(argb, argb + size_t{w} * h * 4)};
        return name;
    }
    bool isTexture(uint32_t name) override { return textures.count(name) != 0; }
    void bindTexture(uint32_t name) override { bound = name; }
    void deleteTexture(uint32_t name) override {
        calls.push_back("delete " + std::to_string(name));
        textures.erase(name);
    }

private:
    void record(Prim kind, std::vector<EngineVertex> corners) {
        for (auto& v : corners) matrix().apply(v.x, v.y, v.x, v.y);
        drawn.push_back({kind, std::move(corners), colour, bound, texturing, blending, outlines});
    }
};

}  // namespace engine_test
