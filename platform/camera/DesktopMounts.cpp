#include "platform/camera/DesktopMounts.h"

#include <gio/gio.h>

#include <memory>
#include <thread>

namespace orv::platform::camera {

namespace {
// left counts requests still unanswered and done counts those that succeeded.
struct Pending {
    int left = 0;
    int done = 0;
};
}  // namespace

int releaseDesktopCameraMounts(std::chrono::milliseconds limit) {
    // A private context: the answers must not wait for the main loop, which
    // may be the caller's own thread.
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    // Shared with callbacks that may come after the wait gave up.
    auto* pending = new std::shared_ptr<Pending>(std::make_shared<Pending>());
    GVolumeMonitor* monitor = g_volume_monitor_get();
    GList* mounts = g_volume_monitor_get_mounts(monitor);
    for (GList* l = mounts; l; l = l->next) {
        GMount* mount = G_MOUNT(l->data);
        GFile* root = g_mount_get_root(mount);
        char* uri = g_file_get_uri(root);
        if (uri && (g_str_has_prefix(uri, "gphoto2://") || g_str_has_prefix(uri, "mtp://"))) {
            // Each request gets its own heap copy of the shared pointer, which its callback
            // deletes, so the counters live until this function and every callback are done.
            ++(*pending)->left;
            g_mount_unmount_with_operation(
                mount, G_MOUNT_UNMOUNT_NONE, nullptr, nullptr,
                [](GObject* src, GAsyncResult* res, gpointer data) {
                    auto* p = static_cast<std::shared_ptr<Pending>*>(data);
                    if (g_mount_unmount_with_operation_finish(G_MOUNT(src), res, nullptr)) ++(*p)->done;
                    --(*p)->left;
                    delete p;
                },
                new std::shared_ptr<Pending>(*pending));
        }
        g_free(uri);
        g_object_unref(root);
    }
    g_list_free_full(mounts, g_object_unref);
    const auto end = std::chrono::steady_clock::now() + limit;
    // Iterates without blocking; when nothing was ready it sleeps 10 ms, so the loop neither spins
    // nor overruns the limit by much.
    while ((*pending)->left > 0 && std::chrono::steady_clock::now() < end)
        if (!g_main_context_iteration(ctx, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int done = (*pending)->done;
    // This drops only this function's share; callbacks still pending keep theirs.
    delete pending;
    g_object_unref(monitor);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return done;
}

}  // namespace orv::platform::camera
