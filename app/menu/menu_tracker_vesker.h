#pragma once
// The menus' tracker client on the networking subsystem's tracker calls: one client of kind
// "Zarnok" on its own UDP endpoint towards the configured tracker server.
#include <functional>
#include <memory>

#include "app/menu/menu_tracker.h"

class VeskerMenuTrackerService final : public MenuTrackerService {
public:
    // `available` says whether TCP/IP can be used (none: the transport's own answer).
    explicit VeskerMenuTrackerService(std::function<bool()> available = {}) : available_(std::move(available)) {}
    bool isNetworkAvailable() override;
    std::unique_ptr<MenuTrackerClient> open(MenuTrackerEvents& events) override;

private:
    std::function<bool()> available_;
};
