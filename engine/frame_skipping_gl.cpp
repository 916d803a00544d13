#include "engine/frame_skipping_gl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

enum class FrameSkippingGL::Op : uint8_t {
    viewport, projection, clear, color, blending, texturing, outlines, identity, push, pop, translate,
    rotate, rotateX, scale, quad, rect, line, bind,
};

// The state the kept calls draw in. Each part is a value a call set, or, where no call since a
// call outside the kept ones set it, the number of that call: the drawing's state then is not
// known, but it stays the same until the next such call. The matrix is the calls that made it
// since an identity or such a call (equal calls on an equal start give an equal matrix), and its
// values where they are known, for where primitives lie.
struct FrameSkippingGL::DrawingState {
    struct Part {
        bool set = false;
        uint64_t lostAt = 0;  // the outside call, when not set
        double value[4] = {};
    };
    enum { color, blending, texturing, outlines, bound, parts };
    Part part[parts];
    std::vector<uint8_t> path;  // how the matrix was made
    bool matrixKnown = false;   // its values
    std::array<double, 16> matrix{};  // column-major, as OpenGL keeps it
    struct Pushed {
        size_t pathLength;
        bool known;
        std::array<double, 16> matrix;
    };
    std::vector<Pushed> pushed;

    // All of it as an outside call numbered `at` left it.
    void lose(uint64_t at) {
        for (Part& p : part) p = Part{false, at, {}};
        losePath(at);
        pushed.clear();
    }
    void losePath(uint64_t at) {
        path.assign(1, 0xff);  // no call's code
        const auto* b = reinterpret_cast<const uint8_t*>(&at);
        path.insert(path.end(), b, b + sizeof at);
        matrixKnown = false;
    }
    void set(int which, const double* values, int count) {
        part[which] = Part{true, 0, {}};
        std::copy_n(values, count, part[which].value);
    }
    void multiply(const std::array<double, 16>& by) {
        std::array<double, 16> m{};
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                double sum = 0;
                for (int k = 0; k < 4; ++k) sum += matrix[static_cast<size_t>(k * 4 + r)] * by[static_cast<size_t>(c * 4 + k)];
                m[static_cast<size_t>(c * 4 + r)] = sum;
            }
        matrix = m;
    }
};

namespace {

constexpr std::array<double, 16> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr double kDegrees = 3.14159265358979323846 / 180;

}  // namespace

FrameSkippingGL::FrameSkippingGL(std::shared_ptr<EngineGL> inner, bool redrawChangedParts)
    : inner_(std::move(inner)), inPart_(redrawChangedParts) {
    if (inPart_) {
        endState_ = std::make_unique<DrawingState>();
        endState_->lose(0);  // as the context was made
        nextState_ = std::make_unique<DrawingState>();
    }
}

FrameSkippingGL::~FrameSkippingGL() = default;

void FrameSkippingGL::listPrimitives(const std::vector<uint8_t>& frame, DrawingState& st, Primitives& out) {
    using S = DrawingState;
    out.list.clear();
    out.keys.clear();
    out.whole = false;
    // The colour is not the drawing's alone between frames (other drawing on the context leaves
    // its own): it is taken as lost at every frame's start.
    st.part[S::color] = S::Part{false, ++losses_, {}};
    size_t i = 0, nextLoss = 0;
    double v[16];
    const auto take = [&](int count) {
        std::memcpy(v, frame.data() + i, sizeof(double) * static_cast<size_t>(count));
        i += sizeof(double) * static_cast<size_t>(count);
    };
    const auto putBytes = [&](const void* p, size_t n) {
        out.keys.insert(out.keys.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    const auto putPart = [&](const S::Part& p) {
        putBytes(&p.set, sizeof p.set);
        if (p.set)
            putBytes(p.value, sizeof p.value);
        else
            putBytes(&p.lostAt, sizeof p.lostAt);
    };
    // A matrix call: kept in the path and applied to the values.
    const auto matrixCall = [&](size_t from, const std::array<double, 16>& by) {
        st.path.insert(st.path.end(), frame.begin() + static_cast<std::ptrdiff_t>(from),
                       frame.begin() + static_cast<std::ptrdiff_t>(i));
        st.multiply(by);
    };
    const auto primitive = [&](size_t from, const double* xy, int points) {
        constexpr double kInf = std::numeric_limits<double>::infinity();
        Primitive p{{kInf, kInf, -kInf, -kInf}, out.keys.size(), 0, st.matrixKnown};
        const auto& m = st.matrix;
        for (int k = 0; k < points && p.known; ++k) {
            const double x = xy[2 * k], y = xy[2 * k + 1];
            const double wx = m[0] * x + m[4] * y + m[12], wy = m[1] * x + m[5] * y + m[13];
            p.box.x0 = std::min(p.box.x0, wx), p.box.x1 = std::max(p.box.x1, wx);
            p.box.y0 = std::min(p.box.y0, wy), p.box.y1 = std::max(p.box.y1, wy);
        }
        for (int k = 0; k < S::parts; ++k)
            if (k != S::bound || !st.part[S::texturing].set || st.part[S::texturing].value[0] != 0) putPart(st.part[k]);
        putBytes(st.path.data(), st.path.size());
        putBytes(frame.data() + from, i - from);
        p.length = out.keys.size() - p.key;
        out.list.push_back(p);
    };
    while (i < frame.size()) {
        // Calls outside the kept ones came here.
        for (; nextLoss < lossesAt_.size() && lossesAt_[nextLoss].first <= i; ++nextLoss) st.lose(lossesAt_[nextLoss].second);
        const size_t from = i;
        const Op op = static_cast<Op>(frame[i++]);
        switch (op) {
        case Op::viewport: take(4); out.whole = true; break;
        case Op::projection: take(2); out.whole = true; break;
        case Op::clear: out.whole = true; break;
        case Op::color: take(4); st.set(S::color, v, 4); break;
        case Op::blending: take(1); v[0] = v[0] != 0; st.set(S::blending, v, 1); break;
        case Op::texturing: take(1); v[0] = v[0] != 0; st.set(S::texturing, v, 1); break;
        case Op::outlines: take(1); v[0] = v[0] != 0; st.set(S::outlines, v, 1); break;
        case Op::bind: take(1); st.set(S::bound, v, 1); break;
        case Op::identity:
            st.path.clear();
            st.matrix = kIdentity;
            st.matrixKnown = true;
            break;
        case Op::push: st.pushed.push_back({st.path.size(), st.matrixKnown, st.matrix}); break;
        case Op::pop:
            if (st.pushed.empty()) {
                st.losePath(++losses_);
                break;
            }
            st.path.resize(std::min(st.path.size(), st.pushed.back().pathLength));
            st.matrixKnown = st.pushed.back().known;
            st.matrix = st.pushed.back().matrix;
            st.pushed.pop_back();
            break;
        case Op::translate: {
            take(2);
            std::array<double, 16> t = kIdentity;
            t[12] = v[0], t[13] = v[1];
            matrixCall(from, t);
            break;
        }
        case Op::rotate: {
            take(1);
            const double c = std::cos(v[0] * kDegrees), s = std::sin(v[0] * kDegrees);
            matrixCall(from, {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
            break;
        }
        case Op::rotateX: {
            take(1);
            const double c = std::cos(v[0] * kDegrees), s = std::sin(v[0] * kDegrees);
            matrixCall(from, {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1});
            break;
        }
        case Op::scale: take(1); matrixCall(from, {v[0], 0, 0, 0, 0, v[0], 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); break;
        case Op::quad: {
            take(16);
            const double xy[] = {v[0], v[1], v[4], v[5], v[8], v[9], v[12], v[13]};
            primitive(from, xy, 4);
            break;
        }
        case Op::rect: {
            take(4);
            const double xy[] = {v[0], v[1], v[0], v[3], v[2], v[3], v[2], v[1]};
            primitive(from, xy, 4);
            break;
        }
        case Op::line: take(4); primitive(from, v, 2); break;
        }
    }
    for (; nextLoss < lossesAt_.size(); ++nextLoss) st.lose(lossesAt_[nextLoss].second);
}

std::optional<FrameSkippingGL::Box> FrameSkippingGL::changedPart(const Primitives& before, const Primitives& now) {
    if (before.whole || now.whole) return std::nullopt;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    Box part{kInf, kInf, -kInf, -kInf};
    bool unplaced = false;  // a primitive that differs where its matrix is not known
    const auto add = [&](const Primitive& p) {
        unplaced = unplaced || !p.known;
        part.x0 = std::min(part.x0, p.box.x0), part.y0 = std::min(part.y0, p.box.y0);
        part.x1 = std::max(part.x1, p.box.x1), part.y1 = std::max(part.y1, p.box.y1);
    };
    const auto same = [&](const Primitive& a, const Primitive& b) {
        return a.length == b.length &&
               std::memcmp(before.keys.data() + a.key, now.keys.data() + b.key, a.length) == 0;
    };
    const std::vector<Primitive>& a = before.list;
    const std::vector<Primitive>& b = now.list;
    if (a.size() == b.size()) {
        for (size_t k = 0; k < a.size(); ++k)
            if (!same(a[k], b[k])) add(a[k]), add(b[k]);
    } else {
        // Primitives put in or taken out: what lies between the common start and end.
        const size_t shorter = std::min(a.size(), b.size());
        size_t start = 0, end = 0;
        while (start < shorter && same(a[start], b[start])) ++start;
        while (end < shorter - start && same(a[a.size() - 1 - end], b[b.size() - 1 - end])) ++end;
        for (size_t k = start; k < a.size() - end; ++k) add(a[k]);
        for (size_t k = start; k < b.size() - end; ++k) add(b[k]);
    }
    if (unplaced) return std::nullopt;
    if (part.x0 == kInf) return part;  // nothing differs
    if (!std::isfinite(part.x0 + part.y0 + part.x1 + part.y1)) return std::nullopt;
    return part;
}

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
    if (inPart_) lossesAt_.emplace_back(frame_.size(), ++losses_);
}

bool FrameSkippingGL::finishFrame(uint64_t surroundings) {
    bool draw = mustDraw_ || surroundings != lastSurroundings_ || frame_ != lastDrawn_;
    std::optional<Box> part;
    if (inPart_ && draw) {
        // The frame starts in the state the last drawing left, where nothing else changed it.
        *nextState_ = *endState_;
        listPrimitives(frame_, *nextState_, framePrimitives_);
        if (!mustDraw_ && surroundings == lastSurroundings_ && replayed_ == 0)
            part = changedPart(drawnPrimitives_, framePrimitives_);
        // Other calls that give the same pixels: the picture stays, and so does what it was drawn from.
        if (part && part->x0 == std::numeric_limits<double>::infinity()) draw = false;
    }
    if (draw) {
        if (part) inner_->limitDrawing(part->x0, part->y0, part->x1, part->y1);
        replay();
        if (part) {
            inner_->unlimitDrawing();
            ++framesInPart_;
        }
        lastDrawn_.swap(frame_);
        lastSurroundings_ = surroundings;
        mustDraw_ = false;
        if (inPart_) {
            std::swap(drawnPrimitives_, framePrimitives_);
            endState_.swap(nextState_);
        }
    }
    lossesAt_.clear();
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
