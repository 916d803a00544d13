#include "engine/engine_services.h"

#include <chrono>
#include <cstdlib>

#include "platform/clipboard.h"

namespace {
int64_t nowNanos() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

SteadyEngineClock::SteadyEngineClock() : startNanos_(nowNanos()) {}

uint32_t SteadyEngineClock::milliseconds() const {
    return static_cast<uint32_t>((nowNanos() - startNanos_) / 1000000);
}

uint32_t SteadyEngineClock::systemTicks() const {
    return static_cast<uint32_t>((nowNanos() - startNanos_) * 60 / 1000000000);
}

int32_t CLibraryRand::rand() { return std::rand(); }

namespace {
class DesktopClipboard final : public EngineClipboard {
public:
    std::optional<std::string> text() const override { return clipboard_.text(); }
    void setText(const std::string& text) override { clipboard_.setText(text); }

private:
    platform::Clipboard clipboard_;
};
}  // namespace

std::shared_ptr<EngineClipboard> makeDesktopClipboard() { return std::make_shared<DesktopClipboard>(); }
