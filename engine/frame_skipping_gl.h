#pragma once
// Drawing that skips frames that would look the same: the calls of a frame are kept, and at its
// end they reach the real drawing only when they differ from those of the last frame drawn (or
// something outside the calls, such as a new texture, an exposed window or a new window size,
// asks for a redraw). A frame buffer keeps its picture, so a skipped frame shows the last one,
// pixel for pixel.
//
// With `redrawChangedParts`, a frame whose primitives differ from the last one's only in some of
// them is drawn again only over where those lie in either frame (all of its calls, limited to that
// rectangle): the rest of the picture comes from the same calls on the same pixels, so the
// picture is the one a whole redraw gives.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/engine_gl.h"

class FrameSkippingGL final : public EngineGL {
public:
    explicit FrameSkippingGL(std::shared_ptr<EngineGL> inner, bool redrawChangedParts = false);
    ~FrameSkippingGL() override;

    // Ends a frame: draws it when it differs from the last one drawn or a redraw was asked for;
    // `surroundings` says what else a frame depends on (window size, exposures). True when the
    // frame was drawn and has to be presented.
    bool finishFrame(uint64_t surroundings);
    void redrawNextFrame() { mustDraw_ = true; }

    void setUpState() override;
    void setViewport(int x, int y, int width, int height) override;
    void setProjection(double width, double height) override;
    void clear() override;
    void flush() override;
    void endDrawing() override;
    uint64_t pixelsDrawnPlain() const override { return inner_->pixelsDrawnPlain(); }
    void setColor(double r, double g, double b, double a) override;
    void setBlending(bool on) override;
    void setTexturing(bool on) override;
    void setOutlines(bool on) override;
    void loadIdentity() override;
    void pushMatrix() override;
    void popMatrix() override;
    void translate(double x, double y) override;
    void rotate(double degrees) override;
    void rotateX(double degrees) override;
    void scale(double factor) override;
    void quad(const EngineVertex (&corners)[4]) override;
    void rect(double x0, double y0, double x1, double y1) override;
    void line(double x0, double y0, double x1, double y1) override;
    uint32_t createTexture(uint32_t width, uint32_t height, const uint8_t* argb) override;
    uint32_t createTextureFromRuns(TexelRuns texels) override;
    bool isTexture(uint32_t name) override;
    void bindTexture(uint32_t name) override;
    void deleteTexture(uint32_t name) override;
    TexelCover texelCover(uint32_t name, int x, int y, int width, int height) override;

    // Frames drawn again only in part: for benchmarks and tests.
    uint64_t framesDrawnInPart() const { return framesInPart_; }

private:
    enum class Op : uint8_t;
    struct Box {
        double x0, y0, x1, y1;
    };
    // What a frame's calls draw: each primitive's bounds (in the projection's space) and what
    // decides its pixels besides the pixels under it (the state it is drawn in and its own call).
    struct Primitive {
        Box box;
        size_t key, length;  // in keys
        bool known;          // where it lies is known
    };
    struct DrawingState;
    struct Primitives {
        std::vector<Primitive> list;
        std::vector<uint8_t> keys;
        bool whole = false;  // a clear, a new viewport or projection: drawn whole
    };
    void record(Op op, const double* values, int count);
    void replay();              // the kept calls to the real drawing, in order
    void passThrough();         // a call that cannot wait: what was kept goes first
    // The primitives of `frame`, whose drawing starts in the state `state`, which it leaves as
    // the frame ends.
    void listPrimitives(const std::vector<uint8_t>& frame, DrawingState& state, Primitives& out);
    // Where the primitives of `now` differ from those of `before`: none when the frame must be
    // drawn whole, a box from infinity to minus infinity when no pixel differs.
    static std::optional<Box> changedPart(const Primitives& before, const Primitives& now);

    std::shared_ptr<EngineGL> inner_;
    std::vector<uint8_t> frame_;      // this frame's calls, encoded
    std::vector<uint8_t> lastDrawn_;  // those of the last frame drawn
    size_t replayed_ = 0;             // bytes of frame_ already drawn because a call could not wait
    uint64_t lastSurroundings_ = 0;
    bool mustDraw_ = true;
    // Drawing in part: the primitives of the last frame drawn and the state its drawing ended in.
    const bool inPart_;
    std::unique_ptr<DrawingState> endState_, nextState_;
    Primitives drawnPrimitives_, framePrimitives_;
    // Calls outside the kept ones, which may change the drawing's state: where in this frame's
    // calls they came, and their numbers.
    std::vector<std::pair<size_t, uint64_t>> lossesAt_;
    uint64_t losses_ = 0;
    uint64_t framesInPart_ = 0;
};
