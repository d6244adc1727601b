#pragma once
// The desktop's file manager mounts a plugged camera (gphoto2:// or mtp://)
// and then holds its USB interface, so no one else can open it.
#include <chrono>

namespace orv::platform::camera {

// Asks the desktop to unmount every camera mount, waiting at most `limit`.
// Returns how many were unmounted; nothing happens without such mounts.
int releaseDesktopCameraMounts(std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace orv::platform::camera
