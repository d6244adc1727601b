#pragma once
// A folder of JPEG frames standing in for a camera's live view (window tests,
// orv-dispatch --live-frames), kept on the bridge as a service: the host and
// the tools reach it as they reach every other subsystem, without knowing
// tether/.
#include <string>

namespace orv::bridge {

class AppBridge;

// Starts handing the folder's frames to the bridge's live view at `fps`,
// replacing a stand-in already running. Main thread.
void startLiveFeed(AppBridge& bridge, const std::string& folder, double fps);
// Stops the stand-in and waits for its thread, if one runs. Called before
// the bridge is let go.
void stopLiveFeed(AppBridge& bridge);

}  // namespace orv::bridge
