#include "engine/zt_engine.h"

#include "engine/engine_host.h"
#include "engine/sprite_grid.h"
#include "engine/zt_engine_master_sprite.h"
#include "engine/zt_engine_script.h"
#include "engine/zt_engine_sprite.h"
#include "lib/core/real_to_int.h"

#ifndef ZARNOK_ENGINE_EDITOR
ZTEngine::ZTEngine(const EngineClock& clock, EngineHost* host)
    : clock_(clock), host_(host), rand_(&cLibraryRand_) {
#else
ZTEngine::ZTEngine(const EngineClock& clock) : clock_(clock), rand_(&cLibraryRand_) {
#endif
    spriteGrid_ = std::make_unique<SpriteGrid>();
    asideGrid_ = std::make_unique<SpriteGrid>();
    layerDisplayFlag_.fill(1);
    layerLockFlag_.fill(0);
    LastHandelingCountTime_ = clock_.systemTicks();

    // The built-in type of text sprites; it stays outside the table, so type 1 is separate.
    textMasterSprite_ = std::make_shared<ZTEngineMasterSprite>(this);
    textMasterSprite_->setDefaultLayer(10);
    textMasterSprite_->setSizeX(1);
    textMasterSprite_->setSizeY(1);
    textMasterSprite_->setContactX(0);
    textMasterSprite_->setContactY(0);
    textMasterSprite_->setContactSizeX(1);
    textMasterSprite_->setContactSizeY(1);
    textMasterSprite_->setPivotX(0);
    textMasterSprite_->setPivotY(0);
    textMasterSprite_->setNumber(1);
    textMasterSprite_->setName("TextSprite");
}

ZTEngine::~ZTEngine() {
    setAutomatedRenderTimer(false);  // the timers call back into this engine
    setAutomatedHandelingTimer(false);
#ifndef ZARNOK_ENGINE_EDITOR
    host_ = nullptr;  // the host may be gone already: no callbacks from here on
#endif
    killSpriteList(ZTSpriteList_);
    killSpriteList(ZTHiddenSpriteList_);
}

// --- Services -------------------------------------------------------------------------------

#ifndef ZARNOK_ENGINE_EDITOR
EngineGameDelegate* ZTEngine::getGameDelegate() const {
    return host_ ? host_->getGameDelegate() : nullptr;
}

NetworkSession* ZTEngine::getNetworkSession() const {
    return host_ ? host_->getNetworkSession() : nullptr;
}

#endif

void ZTEngine::setRandSource(CRandSource* source) { rand_ = source ? source : &cLibraryRand_; }

uint32_t ZTEngine::getSystemTicks() const { return clock_.systemTicks(); }

#ifndef ZARNOK_ENGINE_EDITOR
uint32_t ZTEngine::getNetworkTimestamp() const {
    return host_ ? host_->getNetworkTimestamp() : clock_.milliseconds();
}
#endif

void ZTEngine::setCurrentFont(int32_t font) {
    if (fonts_) fonts_->setCurrentFont(font);
}

int32_t ZTEngine::getTextWidthInt(const std::string& text, double size) const {
    return fonts_ ? fonts_->getTextWidthInt(text, size) : 0;
}

void ZTEngine::setPath(const std::string& path) {
    dataPath_ = path;
    if (!dataPath_.empty() && dataPath_.back() != '/') dataPath_ += '/';
}

// --- Resource tables ------------------------------------------------------------------------

bool ZTEngine::addSpriteMap(std::shared_ptr<ZTEngineSpriteMap> map) {
    if (numberOfSpriteMaps_ >= kTableSize) return false;
    ZTSpriteMaps_[static_cast<size_t>(numberOfSpriteMaps_++)] = std::move(map);
    return true;
}

ZTEngineSpriteMap* ZTEngine::getSpriteMapNumber(int32_t index) const {
    if (index < 0 || index >= kTableSize) return nullptr;
    return ZTSpriteMaps_[static_cast<size_t>(index)].get();
}

namespace {

// The numbered tables: entries from 1, slot 0 empty, at most 499 entries.
template <typename T>
bool addNumbered(std::array<std::shared_ptr<T>, ZTEngine::kTableSize>& table, int32_t& count,
                 std::shared_ptr<T> entry) {
    if (!entry || count + 1 >= ZTEngine::kTableSize) return false;
    ++count;
    entry->setNumber(count);
    table[static_cast<size_t>(count)] = std::move(entry);
    return true;
}

template <typename T>
std::shared_ptr<T> getNumbered(const std::array<std::shared_ptr<T>, ZTEngine::kTableSize>& table,
                               int32_t number) {
    if (number < 1 || number >= ZTEngine::kTableSize) return nullptr;
    return table[static_cast<size_t>(number)];
}

}  // namespace

bool ZTEngine::addMasterSprite(std::shared_ptr<ZTEngineMasterSprite> type) {
    return addNumbered(ZTMasterSprites_, numberOfMasterSprites_, std::move(type));
}

std::shared_ptr<ZTEngineMasterSprite> ZTEngine::getMasterSpriteNumber(int32_t number) const {
    return getNumbered(ZTMasterSprites_, number);
}

bool ZTEngine::addScript(std::shared_ptr<ZTEngineScript> script) {
    return addNumbered(ZTScripts_, numberOfScripts_, std::move(script));
}

std::shared_ptr<ZTEngineScript> ZTEngine::getScriptNumber(int32_t number) const {
    return getNumbered(ZTScripts_, number);
}

// --- Clock ----------------------------------------------------------------------------------

int32_t ZTEngine::getZTTicks() const { return truncToInt32(ZTTicksInternal_); }

#ifndef ZARNOK_ENGINE_EDITOR
void ZTEngine::pauseHandling() { ZTTicksPaused_ = getNetworkTimestamp(); }

void ZTEngine::resumeHandling() {
    if (ZTTicksPaused_ != 0) ZTTicksInitial_ += getNetworkTimestamp() - ZTTicksPaused_;
    ZTTicksPaused_ = 0;
}
#endif

#ifndef ZARNOK_ENGINE_EDITOR
double ZTEngine::getTicksDue() const {
    if (ZTTicksPaused_ != 0) return 0;
    return (getNetworkTimestamp() - ZTTicksInitial_) * kTicksPerMillisecond - ZTTicksInternal_;
}
#endif

void ZTEngine::spriteHandelingCounterReset() {
#ifndef ZARNOK_ENGINE_EDITOR
    ZTTicksInitial_ = getNetworkTimestamp() - ZTTicksInternal_ * 1000.0 / 85.0;
    ZTTicksPaused_ = 0;
#endif
    LastHandelingCountTime_ = getSystemTicks();
    HandelingCounterDisplay_ = ScreenRefreshRate_;
    HandelingCounter_ = 0;
    cullCounter_ = 0;
}

void ZTEngine::setScreenRefreshRate(int32_t hz) {
    if (hz <= 0) return;
    ScreenRefreshRate_ = hz;
    refreshRateComp_ = 85.0 / hz;
}

// --- View, camera and layers ----------------------------------------------------------------

void ZTEngine::setSizeX(double x, double y) {
    SizeX_ = x;
    SizeY_ = y;
    applyProjection();
}

void ZTEngine::setOffsetX(double x, double y) {
    OffsetX_ = x;
    OffsetY_ = y;
}

void ZTEngine::setLayerDisplayFlag(int32_t layer, uint8_t value) {
    if (layer >= 0 && layer <= 10) layerDisplayFlag_[static_cast<size_t>(layer)] = value;
}

uint8_t ZTEngine::getLayerDisplayFlag(int32_t layer) const {
    return layer >= 0 && layer <= 10 ? layerDisplayFlag_[static_cast<size_t>(layer)] : 0;
}

void ZTEngine::setLayerLockFlag(int32_t layer, uint8_t value) {
    if (layer >= 0 && layer <= 10) layerLockFlag_[static_cast<size_t>(layer)] = value;
}

uint8_t ZTEngine::getLayerLockFlag(int32_t layer) const {
    return layer >= 0 && layer <= 10 ? layerLockFlag_[static_cast<size_t>(layer)] : 0;
}
