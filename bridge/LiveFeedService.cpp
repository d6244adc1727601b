#include "bridge/LiveFeedService.h"

#include <memory>

#include "bridge/AppBridge.h"
#include "tether/LiveFeed.h"
#include "tether/LiveView.h"

namespace orv::bridge {

void startLiveFeed(AppBridge& bridge, const std::string& folder, double fps) {
    stopLiveFeed(bridge);
    bridge.setService(std::make_shared<tether::LiveFeed>(bridge.service<tether::LiveView>(), folder, fps));
}

void stopLiveFeed(AppBridge& bridge) {
    // Taken off the bridge first and joined outside its service lock: the
    // feed's thread may be asking the bridge for a service meanwhile.
    auto feed = bridge.service<tether::LiveFeed>();
    bridge.setService<tether::LiveFeed>(nullptr);
    feed.reset();
}

}  // namespace orv::bridge
