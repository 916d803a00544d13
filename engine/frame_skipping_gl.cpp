#include "engine/frame_skipping_gl.h"

#include <cstring>

enum class FrameSkippingGL::Op : uint8_t {
    viewport, projection, clear, color, blending, texturing, outlines, identity, push, pop, translate,
    rotate, rotateX, scale, quad, rect, line, bind,
};

FrameSkippingGL::FrameSkippingGL(std::shared_ptr<EngineGL> inner) : inner_(std::move(inner)) {}

void FrameSkippingGL::record(Op op, const double* values, int count) {
    frame_.push_back(static_cast<uint8_t>(op));
    const size_t at = frame_.size();
    frame_.resize(at + sizeof(double) * static_cast<size_t>(count));
    if (count > 0) std::memcpy(frame_.data() + at, values, sizeof(double) * static_cast<size_t>(count));
}

void FrameSkippingGL::replay() {
    size_t i = replayed_;
    double v[16];
    const auto take = [&](int count) {
        std::memcpy(v, frame_.data() + i, sizeof(double) * static_cast<size_t>(count));
        i += sizeof(double) * static_cast<size_t>(count);
    };
    while (i < frame_.size()) {
        const Op op = static_cast<Op>(frame_[i++]);
        switch (op) {
        case Op::viewport: take(4); inner_->setViewport(int(v[0]), int(v[1]), int(v[2]), int(v[3])); break;
        case Op::projection: take(2); inner_->setProjection(v[0], v[1]); break;
        case Op::clear: inner_->clear(); break;
        case Op::color: take(4); inner_->setColor(v[0], v[1], v[2], v[3]); break;
        case Op::blending: take(1); inner_->setBlending(v[0] != 0); break;
        case Op::texturing: take(1); inner_->setTexturing(v[0] != 0); break;
        case Op::outlines: take(1); inner_->setOutlines(v[0] != 0); break;
        case Op::identity: inner_->loadIdentity(); break;
        case Op::push: inner_->pushMatrix(); break;
        case Op::pop: inner_->popMatrix(); break;
        case Op::translate: take(2); inner_->translate(v[0], v[1]); break;
        case Op::rotate: take(1); inner_->rotate(v[0]); break;
        case Op::rotateX: take(1); inner_->rotateX(v[0]); break;
        case Op::scale: take(1); inner_->scale(v[0]); break;
        case Op::quad: {
            take(16);
            const EngineVertex corners[4] = {{v[0], v[1], v[2], v[3]},
                                             {v[4], v[5], v[6], v[7]},
                                             {v[8], v[9], v[10], v[11]},
                                             {v[12], v[13], v[14], v[15]}};
            inner_->quad(corners);
            break;
        }
        case Op::rect: take(4); inner_->rect(v[0], v[1], v[2], v[3]); break;
        case Op::line: take(4); inner_->line(v[0], v[1], v[2], v[3]); break;
        case Op::bind: take(1); inner_->bindTexture(static_cast<uint32_t>(v[0])); break;
        }
    }
    replayed_ = frame_.size();
}

void FrameSkippingGL::passThrough() {
    replay();
    mustDraw_ = true;
}

bool FrameSkippingGL::finishFrame(uint64_t surroundings) {
    const bool draw = mustDraw_ || surroundings != lastSurroundings_ || frame_ != lastDrawn_;
    if (draw) {
        replay();
        lastDrawn_.swap(frame_);
        lastSurroundings_ = surroundings;
        mustDraw_ = false;
    }
    frame_.clear();
    replayed_ = 0;
    return draw;
}

void FrameSkippingGL::setUpState() {
    passThrough();
    inner_->setUpState();
}
void FrameSkippingGL::setViewport(int x, int y, int width, int height) {
    const double v[] = {double(x), double(y), double(width), double(height)};
    record(Op::viewport, v, 4);
}
void FrameSkippingGL::setProjection(double width, double height) {
    const double v[] = {width, height};
    record(Op::projection, v, 2);
}
void FrameSkippingGL::clear() { record(Op::clear, nullptr, 0); }
void FrameSkippingGL::flush() {
    replay();
    inner_->flush();
}
void FrameSkippingGL::endDrawing() { inner_->endDrawing(); }  // state only: the real drawing binds again as it needs
void FrameSkippingGL::setColor(double r, double g, double b, double a) {
    const double v[] = {r, g, b, a};
    record(Op::color, v, 4);
}
void FrameSkippingGL::setBlending(bool on) {
    const double v = on ? 1 : 0;
    record(Op::blending, &v, 1);
}
void FrameSkippingGL::setTexturing(bool on) {
    const double v = on ? 1 : 0;
    record(Op::texturing, &v, 1);
}
void FrameSkippingGL::setOutlines(bool on) {
    const double v = on ? 1 : 0;
    record(Op::outlines, &v, 1);
}
void FrameSkippingGL::loadIdentity() { record(Op::identity, nullptr, 0); }
void FrameSkippingGL::pushMatrix() { record(Op::push, nullptr, 0); }
void FrameSkippingGL::popMatrix() { record(Op::pop, nullptr, 0); }
void FrameSkippingGL::translate(double x, double y) {
    const double v[] = {x, y};
    record(Op::translate, v, 2);
}
void FrameSkippingGL::rotate(double degrees) { record(Op::rotate, &degrees, 1); }
void FrameSkippingGL::rotateX(double degrees) { record(Op::rotateX, &degrees, 1); }
void FrameSkippingGL::scale(double factor) { record(Op::scale, &factor, 1); }
void FrameSkippingGL::quad(const EngineVertex (&c)[4]) {
    const double v[] = {c[0].x, c[0].y, c[0].u, c[0].v, c[1].x, c[1].y, c[1].u, c[1].v,
                        c[2].x, c[2].y, c[2].u, c[2].v, c[3].x, c[3].y, c[3].u, c[3].v};
    record(Op::quad, v, 16);
}
void FrameSkippingGL::rect(double x0, double y0, double x1, double y1) {
    const double v[] = {x0, y0, x1, y1};
    record(Op::rect, v, 4);
}
void FrameSkippingGL::line(double x0, double y0, double x1, double y1) {
    const double v[] = {x0, y0, x1, y1};
    record(Op::line, v, 4);
}
uint32_t FrameSkippingGL::createTexture(uint32_t width, uint32_t height, const uint8_t* argb) {
    passThrough();
    return inner_->createTexture(width, height, argb);
}
uint32_t FrameSkippingGL::createTextureFromRuns(TexelRuns texels) {
    passThrough();
    return inner_->createTextureFromRuns(std::move(texels));
}
bool FrameSkippingGL::isTexture(uint32_t name) { return inner_->isTexture(name); }  // a question: changes nothing
void FrameSkippingGL::bindTexture(uint32_t name) {
    const double v = name;
    record(Op::bind, &v, 1);
}
void FrameSkippingGL::deleteTexture(uint32_t name) {
    passThrough();
    inner_->deleteTexture(name);
}
TexelCover FrameSkippingGL::texelCover(uint32_t name, int x, int y, int width, int height) {
    return inner_->texelCover(name, x, y, width, height);  // a question: changes nothing
}
