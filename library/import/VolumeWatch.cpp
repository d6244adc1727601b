#include "library/import/VolumeWatch.h"

#include <gio/gio.h>

#include <vector>

#include "platform/queues.h"

namespace orv::library {

struct VolumeWatch::State {
    std::function<void()> changed;
    unsigned delayMs = 600;
    GVolumeMonitor* monitor = nullptr;
    std::vector<gulong> handlers;
};

namespace {

using Weak = std::weak_ptr<VolumeWatch::State>;

}  // namespace

VolumeWatch::VolumeWatch(std::function<void()> changed, unsigned delayMs) : state_(std::make_shared<State>()) {
    state_->changed = std::move(changed);
    state_->delayMs = delayMs;
}

VolumeWatch::~VolumeWatch() {
    if (state_->monitor) {
        for (gulong h : state_->handlers) g_signal_handler_disconnect(state_->monitor, h);
        g_object_unref(state_->monitor);
    }
}

void VolumeWatch::volumeDidChange() {
    // The delayed call holds the watch weakly: once the watch is gone the
    // call does nothing.
    platform::mainqueue::postAfter(std::chrono::milliseconds(state_->delayMs), [weak = Weak(state_)] {
        if (auto s = weak.lock())
            if (s->changed) s->changed();
    });
}

void VolumeWatch::start() {
    if (state_->monitor) return;
    state_->monitor = g_volume_monitor_get();
    if (!state_->monitor) return;
    // The handlers hold this object; they are disconnected before it goes.
    auto onChange = +[](GVolumeMonitor*, GMount*, gpointer self) { static_cast<VolumeWatch*>(self)->volumeDidChange(); };
    for (const char* signal : {"mount-added", "mount-removed", "mount-changed"})
        state_->handlers.push_back(g_signal_connect(state_->monitor, signal, G_CALLBACK(onChange), this));
}

}  // namespace orv::library
