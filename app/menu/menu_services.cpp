// The clocks and the wait of the menu services, on the library's own clocks.
#include "app/menu/menu_services.h"

#include "lib/core/lib_clock.h"
#include "lib/core/lib_runtime.h"

MenuAppServices::TimerId MenuAppServices::addRepeatingTimer(double, std::function<void()>) { return 0; }
uint32_t MenuAppServices::milliseconds() { return static_cast<uint32_t>(Lib_GetMilliseconds()); }
uint64_t MenuAppServices::microseconds() { return Lib_GetMicroseconds(); }
uint32_t MenuAppServices::localSeconds() { return Lib_GetLocalSeconds(); }
void MenuAppServices::delayPumpingIdle(uint32_t ms) { Lib_Delay(ms); }
