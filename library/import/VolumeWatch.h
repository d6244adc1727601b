#pragma once
// Tells the page when a disk is mounted, unmounted or renamed, so it can
// refresh what it shows about originals on removable disks. Listens to GIO's
// volume monitor on the main context; every notification schedules its own
// call 0.6 s later (nothing is merged). Calls stop when the watch is gone.
#include <functional>
#include <memory>

namespace orv::library {

class VolumeWatch {
public:
    // `changed` runs on the main context.
    explicit VolumeWatch(std::function<void()> changed, unsigned delayMs = 600);
    ~VolumeWatch();
    VolumeWatch(const VolumeWatch&) = delete;
    VolumeWatch& operator=(const VolumeWatch&) = delete;

    // Connects to the volume monitor; main thread, once.
    void start();
    // What each mount, unmount or rename does: schedules one delayed call.
    void volumeDidChange();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orv::library
