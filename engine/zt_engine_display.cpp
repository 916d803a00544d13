// The engine on a display: creation, GL state, switching between a window and full screen,
// the refresh rate, the engine's own timers, drawing the visible list, ending frames, frame
// statistics, the start-up message and shutdown.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "engine/engine_display.h"
#include "engine/engine_gl.h"
#include "engine/zt_engine.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"
#include "engine/zt_engine_sprite_map.h"
#include "platform/events.h"
#include "lib/core/real_to_int.h"

// --- The view and its display -----------------------------------------------------------------

bool GLWindowView::enterFullscreen(int width, int height, int refreshRate, platform::FullscreenError& error) {
    if (!window_.isFullscreen()) {
        windowedWidth_ = window_.width();
        windowedHeight_ = window_.height();
    }
    return window_.enterFullscreen(width, height, refreshRate, error);
}

void GLWindowView::leaveFullscreen() {
    if (!window_.isFullscreen()) return;
    window_.leaveFullscreen(windowedWidth_ > 0 ? windowedWidth_ : window_.width(),
                            windowedHeight_ > 0 ? windowedHeight_ : window_.height());
}

int32_t refreshRateFor(std::optional<int> displayRate, uint64_t processorHz) {
    if (!displayRate) return 60;
    if (*displayRate > 0) return *displayRate;
    const uint64_t mhz = processorHz / 1'000'000;
    return mhz > 900 ? 85 : mhz > 600 ? 75 : 60;
}

std::string fullscreenErrorText(const platform::FullscreenError& error) {
    switch (error.step) {
        case platform::FullscreenStep::None: return {};
        case platform::FullscreenStep::FindingMode:
        case platform::FullscreenStep::SwitchingMode: return "   ERROR switching resolution:" + error.detail;
        case platform::FullscreenStep::GoingFullscreen: return "   ERROR going full screen:" + error.detail;
        case platform::FullscreenStep::BuildingFrame: return "   ERROR creating ZTOpenGLContext:" + error.detail;
    }
    return {};
}

namespace {
// Our windows keep one context through every switch, so two steps of a display switch cannot
// fail on their own: choosing a pixel format, and making the context current (checked after
// the switch).
constexpr const char* kErrorSettingCurrent = "   ERROR setting current ZTOpenGLContext:";
}  // namespace

namespace {

// What a sprite does to the frame when drawn blended: nothing (no alpha anywhere), covers all it
// is drawn on (opaque texels at full alpha: the same pixels without blending), or neither. Its
// rectangle of the atlas is taken one texel wider on each side, which linear filtering reads.
enum class SpriteEffect { none, covers, blends };

SpriteEffect blendedEffect(const ZTEngineSprite& s, EngineGL& gl) {
    const ZTEngineMasterSprite* type = s.getMasterSprite();
    if (!type || s.getSolidState() > 98) return SpriteEffect::blends;  // text draws its own way
    if (!(s.getColorAlpha() > 0)) return SpriteEffect::none;
    const bool full = s.getColorAlpha() >= 1;
    const ZTEngineSpriteMap* atlas = type->getSpriteMap();
    if (!atlas || !atlas->hasTexture()) return full ? SpriteEffect::covers : SpriteEffect::blends;
    const double x0 = std::floor(type->getSpriteMapX()) - 1, y0 = std::floor(type->getSpriteMapY()) - 1;
    const double x1 = std::ceil(type->getSpriteMapX() + type->getSizeX()) + 1;
    const double y1 = std::ceil(type->getSpriteMapY() + type->getSizeY()) + 1;
    if (!(x1 - x0 > 2 && y1 - y0 > 2 && x1 - x0 < 1e6 && y1 - y0 < 1e6 && std::abs(x0) < 1e6 && std::abs(y0) < 1e6))
        return SpriteEffect::blends;
    switch (gl.texelCover(atlas->textureNumber(), static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                          static_cast<int>(y1 - y0))) {
        case TexelCover::transparent: return SpriteEffect::none;
        case TexelCover::opaque: return full ? SpriteEffect::covers : SpriteEffect::blends;
        case TexelCover::mixed: break;
    }
    return SpriteEffect::blends;
}

std::shared_ptr<FrameSkippingGL> frameSkipperFor(const EngineDisplayServices& services,
                                                 const std::shared_ptr<EngineGL>& gl) {
    using Skip = EngineDisplayServices::SkipUnchangedFrames;
    const bool skip = services.skipUnchangedFrames == Skip::on ||
                      (services.skipUnchangedFrames == Skip::byDefault && !services.gl);
    return skip ? std::make_shared<FrameSkippingGL>(gl, services.redrawChangedParts) : nullptr;
}
}  // namespace

EngineDisplay::EngineDisplay(const EngineDisplayServices& services)
    : gl_(services.gl ? services.gl : makeOpenGL(services.fixedFunction, services.plainRegions)),
      frames_(frameSkipperFor(services, gl_)),
      spareBlending(services.spareBlending),
      loop(services.loop),
      processorClock(services.processorClock ? services.processorClock : platform::systemProcessorClock()),
      resourceFolder(services.resourceFolder) {}

EngineDisplay::~EngineDisplay() {
    if (!loop) return;
    if (ZTRenderTimer) loop->cancelTimer(ZTRenderTimer);
    if (ZTSpriteHandelingTimer) loop->cancelTimer(ZTSpriteHandelingTimer);
}

// --- Creation -----------------------------------------------------------------------------------

void ZTEngine::setUpDisplay(EngineView& view, const std::string& projectPath,
                            const EngineDisplayServices& services) {
    display_ = std::make_shared<EngineDisplay>(services);
    const size_t slash = projectPath.rfind('/');
    if (!projectPath.empty()) setPath(slash == std::string::npos ? std::string() : projectPath.substr(0, slash + 1));
    display_->view = &view;
    view.makeCurrent();
}

void ZTEngine::initIntoOGLView(EngineView& view, const std::string& projectPath,
                               const EngineDisplayServices& services) {
    setUpDisplay(view, projectPath, services);
    display_->fullscreenFlag = false;
    display_->ScreenWidth = view.frameWidth();
    display_->ScreenHeight = view.frameHeight();
    init();
    if (!projectPath.empty()) loadResourcesFromFile(projectPath);
}

void ZTEngine::initFullscreenWidth(EngineView& view, int32_t width, int32_t height, int32_t rate,
                                   const std::string& projectPath, const EngineDisplayServices& services) {
    setUpDisplay(view, projectPath, services);
    EngineDisplay& d = *display_;
    d.ScreenWidth = width;
    d.ScreenHeight = height;
    ScreenRefreshRate_ = 0;  // read from the display before the switch
    d.lastError.clear();
    setupFullscreenWidth(width, height, rate);
    d.ScreenWidth = view.frameWidth();
    d.ScreenHeight = view.frameHeight();
    init();
    if (!projectPath.empty()) loadResourcesFromFile(projectPath);
}

void ZTEngine::init() {
    EngineDisplay& d = *display_;
    d.refreshRateChangedFlag = true;
    ScreenRefreshRate_ = getRefreshRate();
    if (dataPath_.empty() && !d.resourceFolder.empty()) setPath(d.resourceFolder + "/Data/");
    LoadFontData();
    layerDisplayFlag_.fill(1);
    layerLockFlag_.fill(0);
    d.FrameCounter = d.FrameCounterDisplay = 0;
    d.LastFrameCountTime = LastHandelingCountTime_ = getSystemTicks();
    OffsetX_ = OffsetY_ = Rotation_ = 0;
    superSpriteCount_ = superSpriteDeathCount_ = superSpriteKillCount_ = 0;
    fpsStatsReset();
    if (d.view) d.view->setSwapInterval(1);
    rebuildGLState();
    d.clearBackgroundFlag = true;
#ifndef ZARNOK_ENGINE_EDITOR
    lastUniqueID_ = 0;
    spriteSynchronizationEnabled_ = false;
#endif
    setAutomatedRenderTimer(true);
    setAutomatedHandelingTimer(true);
    showStartupMessage("starting up.");
    refreshRateComp_ = 85.0 / getRefreshRate();
}

// The 2-D state over the whole view, the logical size following the screen.
void ZTEngine::rebuildGLState() {
    EngineDisplay& d = *display_;
    EngineGL& gl = d.gl();
    gl.setUpState();
    const std::pair<int, int> origin = d.view ? d.view->frameOrigin() : std::pair<int, int>{0, 0};
    gl.setViewport(origin.first, origin.second, truncToInt32(d.ScreenWidth), truncToInt32(d.ScreenHeight));
    setSizeX(d.ScreenWidth, d.ScreenHeight);
}

void ZTEngine::applyProjection() {
    if (display_) display_->gl().setProjection(SizeX_, SizeY_);
}

EngineGL* ZTEngine::getGL() const { return display_ ? &display_->gl() : nullptr; }

// --- Switching ----------------------------------------------------------------------------------

// Full screen at the requested mode. A failure from full screen tries the previous mode once;
// when that fails too, or the engine was in a window, the view stays (or goes back to) a
// window, so there is always a context and the flag says which.
bool ZTEngine::setupFullscreenWidth(int32_t width, int32_t height, int32_t rate) {
    EngineDisplay& d = *display_;
    if (!d.view) return false;
    const bool wasFullscreen = d.fullscreenFlag;
    const int32_t wanted = std::min(getRefreshRate(), rate);
    platform::FullscreenError error;
    bool ok = d.view->enterFullscreen(width, height, wanted, error);
    std::string failure = fullscreenErrorText(error);
    if (ok && !d.view->makeCurrent()) {
        ok = false;
        failure = std::string(kErrorSettingCurrent) + "the context of the full-screen window";
    }
    if (ok) {
        d.fullscreenFlag = true;
        d.refreshRateChangedFlag = true;  // the new mode's rate
        ScreenRefreshRate_ = getRefreshRate();
        if (d.ZTRenderTimer) {
            setAutomatedRenderTimer(false);
            setAutomatedRenderTimer(true);
        }
        refreshRateComp_ = 85.0 / ScreenRefreshRate_;
        return true;
    }
    if (d.lastError.empty()) d.lastError = failure;  // the first failure says what was asked
    if (wasFullscreen) {
        d.fullscreenFlag = false;  // so the retry is made once
        if (setupFullscreenWidth(truncToInt32(d.ScreenWidth), truncToInt32(d.ScreenHeight), ScreenRefreshRate_))
            return false;
    }
    if (d.view->isFullscreen()) d.view->leaveFullscreen();
    d.fullscreenFlag = false;
    d.refreshRateChangedFlag = true;
    d.view->makeCurrent();
    return false;
}

void ZTEngine::OGLViewToFullscreenWidth(int32_t width, int32_t height, int32_t rate) {
    if (!display_ || !display_->view) return;
    EngineDisplay& d = *display_;
    deleteSpriteMapTextures();
    d.lastError.clear();
    setupFullscreenWidth(width, height, rate);
    d.ScreenWidth = d.view->frameWidth();
    d.ScreenHeight = d.view->frameHeight();
    d.fullscreenFlag = d.view->isFullscreen();
    d.refreshRateChangedFlag = true;
    ScreenRefreshRate_ = getRefreshRate();
    rebuildGLState();
    reloadSpriteMaps();
}

void ZTEngine::fullscreenToOGLView(EngineView& view) {
    if (!display_) return;
    EngineDisplay& d = *display_;
    deleteSpriteMapTextures();
    if (d.fullscreenFlag) removeFullscreen();
    d.fullscreenFlag = false;
    d.view = &view;
    view.makeCurrent();
    d.ScreenWidth = view.frameWidth();
    d.ScreenHeight = view.frameHeight();
    d.refreshRateChangedFlag = true;
    ScreenRefreshRate_ = getRefreshRate();
    rebuildGLState();
    reloadSpriteMaps();
    refreshRateComp_ = 85.0 / getRefreshRate();
}

void ZTEngine::setOGLView(EngineView& view) {
    if (!display_ || display_->fullscreenFlag) return;
    EngineDisplay& d = *display_;
    d.view = &view;
    view.makeCurrent();
    d.ScreenWidth = view.frameWidth();
    d.ScreenHeight = view.frameHeight();
    rebuildGLState();
    d.refreshRateChangedFlag = true;
    ScreenRefreshRate_ = getRefreshRate();
    refreshRateComp_ = 85.0 / ScreenRefreshRate_;
}

void ZTEngine::removeFullscreen() {
    if (!display_) return;
    EngineDisplay& d = *display_;
    if (d.view && d.view->isFullscreen()) d.view->leaveFullscreen();
    d.fullscreenFlag = false;
#ifndef ZARNOK_ENGINE_EDITOR
    d.refreshRateChangedFlag = true;  // the editor's build reads the rate on every call anyway
#endif
}

// Every atlas of the table, not only the first ones: deleted from the context that is going,
// then loaded into the one that came. All are deleted before any is loaded, so a new texture
// can never be deleted as another atlas's old name.
void ZTEngine::deleteSpriteMapTextures() {
    for (auto& map : ZTSpriteMaps_)
        if (map) map->releaseTexture();
}

void ZTEngine::reloadSpriteMaps() {
    for (auto& map : ZTSpriteMaps_)
        if (map) map->reload();
}

bool ZTEngine::getFullscreenFlag() const { return display_ && display_->fullscreenFlag; }
double ZTEngine::getScreenWidth() const { return display_ ? display_->ScreenWidth : 0; }
double ZTEngine::getScreenHeight() const { return display_ ? display_->ScreenHeight : 0; }

void ZTEngine::setClearBackgroundFlag(bool on) {
    if (display_) display_->clearBackgroundFlag = on;
}

int32_t ZTEngine::getRefreshRate() {
    if (!display_) return ScreenRefreshRate_;
    EngineDisplay& d = *display_;
    if (!d.refreshRateChangedFlag && ScreenRefreshRate_ != 0) return ScreenRefreshRate_;
#ifndef ZARNOK_ENGINE_EDITOR
    d.refreshRateChangedFlag = false;  // the editor's build keeps the mark: every call asks again
#endif
    const std::optional<int> rate = d.view ? d.view->refreshRate() : std::nullopt;
    ScreenRefreshRate_ = refreshRateFor(rate, rate && *rate <= 0 ? d.processorClock() : 0);
    if (d.view) d.view->setSwapInterval(1);
    return ScreenRefreshRate_;
}

// --- Timers and frames ---------------------------------------------------------------------------

void ZTEngine::setAutomatedRenderTimer(bool on) {
    if (!display_ || !display_->loop) return;
    EngineDisplay& d = *display_;
    if (d.ZTRenderTimer) d.loop->cancelTimer(d.ZTRenderTimer);
    d.ZTRenderTimer = 0;
    if (on)
        d.ZTRenderTimer = d.loop->addRepeatingTimer(1.0 / std::max(ScreenRefreshRate_, 1), [this] { renderTimerFire(); });
}

void ZTEngine::setAutomatedHandelingTimer(bool on) {
    if (!display_ || !display_->loop) return;
    EngineDisplay& d = *display_;
    if (d.ZTSpriteHandelingTimer) d.loop->cancelTimer(d.ZTSpriteHandelingTimer);
    d.ZTSpriteHandelingTimer = 0;
    if (on) d.ZTSpriteHandelingTimer = d.loop->addRepeatingTimer(1.0 / 85, [this] { spriteHandelingTimerFire(); });
}

void ZTEngine::renderTimerFire() {
    if (!display_) return;
    EngineDisplay& d = *display_;
    if (d.frameSkipFlag) {
        d.frameSkipFlag = false;
        return;
    }
    drawSprites();
    swap();
    if (HandelingCounterDisplay_ < 50) d.frameSkipFlag = true;
}

void ZTEngine::drawSprites() { drawSpriteList(nullptr); }

void ZTEngine::drawSprites(double scale) {
    const std::optional<ZTWorldBox> shown = shownWorld(scale, true);
    drawSpriteList(shown ? &*shown : nullptr);
}

std::optional<ZTWorldBox> ZTEngine::shownWorld(double scale, bool turned) const {
    if (!display_) return std::nullopt;
    const double screenW = display_->ScreenWidth, screenH = display_->ScreenHeight;
    if (!(scale > 0 && std::isfinite(scale) && SizeX_ > 0 && SizeY_ > 0 && std::isfinite(SizeX_) &&
          std::isfinite(SizeY_) && screenW > 0 && screenH > 0))
        return std::nullopt;
    // A few pixels and world units round the view: outlines, lines, thickening offsets and
    // rounding reach no further.
    const double margin = 4 * std::max({1.0, SizeX_ / screenW, SizeY_ / screenH}) / scale;
    const double hx = SizeX_ / (2 * scale), hy = SizeY_ / (2 * scale);  // half the view, here
    double cx = hx - OffsetX_, cy = hy - OffsetY_, ex = hx, ey = hy;
    if (turned && Rotation_ != 0) {
        // The camera turns about the view centre: the view's centre and extent back in the world.
        const double turn = Rotation_ * std::numbers::pi / 180;
        const double c = std::cos(turn), sn = std::sin(turn);
        const double dx = hx - SizeX_ / 2, dy = hy - SizeY_ / 2;
        cx = c * dx + sn * dy + SizeX_ / 2 - OffsetX_;
        cy = -sn * dx + c * dy + SizeY_ / 2 - OffsetY_;
        ex = std::abs(c) * hx + std::abs(sn) * hy;
        ey = std::abs(sn) * hx + std::abs(c) * hy;
    }
    return ZTWorldBox{cx - ex - margin, cy - ey - margin, cx + ex + margin, cy + ey + margin};
}

void ZTEngine::drawSpriteList(const ZTWorldBox* shown) {
    if (!display_) return;
    EngineDisplay& d = *display_;
    EngineGL& gl = d.gl();
    if (d.clearBackgroundFlag) gl.clear();
    // The camera turns about the view centre. The matrix is saved rather than undone by the
    // inverse steps, so it comes back exactly as it was.
    gl.pushMatrix();
    gl.translate(SizeX_ / 2, SizeY_ / 2);
    gl.rotate(Rotation_);
    gl.translate(-SizeX_ / 2 + OffsetX_, -SizeY_ / 2 + OffsetY_);
    if (ZTSpriteList_) {
        for (int32_t layer = 1; layer <= 10; ++layer) {
            if (layerDisplayFlag_[static_cast<size_t>(layer)] != 1) continue;
            if (layer == 1) gl.setBlending(false);  // the bottom layer covers what is under it
            for (ZTEngineSprite* s = ZTSpriteList_.get(); s; s = s->getNext().get()) {
                if (layer == 1) ++d.SpriteCounterDisplay;
                if (s->getLayer() != layer) continue;
                if (shown && s->drawsOutside(*shown, false)) {
                    s->drawNothing();
                    continue;
                }
                if (layer == 1 || !d.spareBlending) {
                    s->drawSprite();
                    continue;
                }
                // Above it, what blending would leave alone is not drawn, and what covers
                // is drawn without blending: the same pixels for less work.
                switch (blendedEffect(*s, gl)) {
                    case SpriteEffect::none: break;
                    case SpriteEffect::covers:
                        gl.setBlending(false);
                        s->drawSprite();
                        gl.setBlending(true);
                        break;
                    case SpriteEffect::blends: s->drawSprite(); break;
                }
            }
            if (layer == 1) gl.setBlending(true);
        }
    }
    gl.popMatrix();
    gl.endDrawing();  // the frame is in the buffer when this returns
}

void ZTEngine::swap() {
    if (!display_) return;
    EngineDisplay& d = *display_;
    d.gl().loadIdentity();
    d.SpriteCounterDisplay = 0;  // counted afresh by the next frame's drawing, shown or skipped
    bool drawn = true;
    if (d.frames_) {
        // What a frame depends on besides its drawing: the view's size and its exposures.
        const uint64_t width = d.view ? static_cast<uint32_t>(d.view->frameWidth()) : 0;
        const uint64_t height = d.view ? static_cast<uint32_t>(d.view->frameHeight()) : 0;
        const uint64_t surroundings = (width << 48) ^ (height << 32) ^ platform::windowExposures();
        drawn = d.frames_->finishFrame(surroundings);
    }
    d.gl().endDrawing();
    if (!drawn) return;  // the screen keeps the last frame
    ++d.FrameCounter;
    const uint32_t now = getSystemTicks();
    if (now - d.LastFrameCountTime > 59) {
        d.LastFrameCountTime = now;
        d.FrameCounterDisplay = d.FrameCounter;
        if (d.FrameCounterDisplay > d.superMaxFPS) d.superMaxFPS = d.FrameCounterDisplay;
        if (d.FrameCounterDisplay < d.superMinFPS && d.FrameCounterDisplay > 10) d.superMinFPS = d.FrameCounterDisplay;
        d.FrameCounter = 0;
    }
    ++d.superSwapCount;
    // Windowed or not, the frame reaches the screen through the view's present.
    if (d.view)
        d.view->present();
    else
        d.gl().flush();
}

int32_t ZTEngine::getPresentedFrames() const { return display_ ? display_->superSwapCount : 0; }

void ZTEngine::redrawNextFrame() {
    if (display_ && display_->frames_) display_->frames_->redrawNextFrame();
}

void ZTEngine::fpsStatsReset() {
    if (!display_) return;
    EngineDisplay& d = *display_;
    d.superSwapCount = 0;
    d.superMaxFPS = 0;
    d.superMinFPS = 1000;
    d.superStartTime = clock_.milliseconds();
    d.LastFrameCountTime = getSystemTicks();
    d.FrameCounter = 0;
    d.FrameCounterDisplay = HandelingCounterDisplay_ = ScreenRefreshRate_;
    d.frameSkipFlag = false;
}

void ZTEngine::drawFramerate() {
    if (!display_) return;
    EngineDisplay& d = *display_;
    setCurrentFont(0);
    d.gl().setColor(1, 0, 0, 1);
    char line[128];
    std::snprintf(line, sizeof line, "Current sprites: %d  (%d hidden) leaked:%d", d.SpriteCounterDisplay, 0,
                  superSpriteCount_ - superSpriteKillCount_ - d.SpriteCounterDisplay);
    DrawText(line, 20, 15, 12);
}

void ZTEngine::showStartupMessage(const std::string& text) {
    if (!display_) return;
    EngineDisplay& d = *display_;
    std::shared_ptr<ZTEngineSpriteMap> temporary;
    if (!ZTSpriteMaps_[0]) {
        temporary = ZTEngineSpriteMap::newWithFile(dataPath_ + "Textures/Font.tiff", &d.gl());
        ZTSpriteMaps_[0] = temporary;
    }
    d.gl().clear();
    d.gl().setColor(0.4, 0.4, 0.4, 1);
    setCurrentFont(0);
    DrawText(text, 20, d.ScreenHeight - 31, 11);
    swap();
    if (temporary) {
        temporary->releaseTexture();
        ZTSpriteMaps_[0].reset();
    }
}

void ZTEngine::exit() {
    if (display_) {
        for (int i = 0; i < 2; ++i) {
            display_->gl().clear();
            swap();
        }
    }
    setAutomatedRenderTimer(false);
    setAutomatedHandelingTimer(false);
    disposeOfDeadSprites();
    killSpriteList(ZTSpriteList_);
    killSpriteList(ZTHiddenSpriteList_);
    // The whole tables: an entry past the first hundred is as much the engine's as the rest.
    for (auto& map : ZTSpriteMaps_) {
        if (map) map->releaseTexture();
        map.reset();
    }
    for (auto& type : ZTMasterSprites_) type.reset();
    for (auto& script : ZTScripts_) script.reset();
    numberOfSpriteMaps_ = numberOfMasterSprites_ = numberOfScripts_ = 0;
    if (getFullscreenFlag()) removeFullscreen();
}
