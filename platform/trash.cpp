/*
 * Moves a path to the desktop trash through GIO and reports success or GIO's message; the GFile
 * and any GError are released on both outcomes.
 */
#include "platform/trash.h"

#include <gio/gio.h>

namespace orv::platform {

TrashResult moveToTrash(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    TrashResult result;
    result.ok = g_file_trash(file, nullptr, &error);
    if (!result.ok) result.error = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    g_object_unref(file);
    return result;
}

}  // namespace orv::platform
