#pragma once
// What the engine takes from outside besides its host: clocks, the C library's generator and
// the clipboard. All are passed in, so tests step the engine tick by tick, script every random
// draw and keep the desktop's clipboard out of their way.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The two clocks the engine reads when no host supplies the network clock.
class EngineClock {
public:
    virtual ~EngineClock() = default;
    virtual uint32_t milliseconds() const = 0;  // local clock; only moves forward
    virtual uint32_t systemTicks() const = 0;   // the platform tick count, 60 a second
};

// The real clocks: both count from the moment the object was made.
class SteadyEngineClock final : public EngineClock {
public:
    SteadyEngineClock();
    uint32_t milliseconds() const override;
    uint32_t systemTicks() const override;

private:
    int64_t startNanos_;
};

// The C library's pseudo-random generator as the engine uses it (`rand()`): a non-negative
// int. The game's shared effects draw from the sprites' own streams instead.
class CRandSource {
public:
    virtual ~CRandSource() = default;
    virtual int32_t rand() = 0;
};

// The real one: forwards to std::rand.
class CLibraryRand final : public CRandSource {
public:
    int32_t rand() override;
};

// The clipboard the edit fields copy to and paste from (plain UTF-8 text).
class EngineClipboard {
public:
    virtual ~EngineClipboard() = default;
    virtual std::optional<std::string> text() const = 0;  // none when it holds no text
    virtual void setText(const std::string& text) = 0;
};

// The desktop's clipboard, for the programs.
std::shared_ptr<EngineClipboard> makeDesktopClipboard();
