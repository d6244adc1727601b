/*
 * Splits a text/uri-list into local file paths with GLib's URI decoding, and keeps one verdict per
 * drag in DragFiles. Every call first goes through state(), which clears the files and verdict
 * when the drag handle changes. asked() and learn() therefore always apply to the drag they name.
 */
#include "platform/drops.h"

#include <glib.h>

namespace orv::platform {

std::vector<std::string> filePathsFromUriList(std::string_view uriList) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < uriList.size()) {
        std::size_t end = uriList.find('\n', start);
        if (end == std::string_view::npos) end = uriList.size();
        std::string line(uriList.substr(start, end - start));
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.starts_with("file:")) continue;  // comments, blank lines, other schemes (compared exactly)
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
        // A file of another machine is no local path.
        if (path && (!host || g_str_equal(host, "localhost"))) paths.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return paths;
}

DragFiles::State DragFiles::state(const void* drag) {
    if (drag != drag_) {
        forget();
        drag_ = drag;
    }
    return state_;
}

void DragFiles::asked(const void* drag) {
    state(drag);
    // A list that has already arrived keeps its verdict, so asking again never turns files or
    // noFiles back into asked.
    if (state_ == State::unknown) state_ = State::asked;
}

void DragFiles::learn(const void* drag, std::string_view uriList) {
    state(drag);
    files_ = filePathsFromUriList(uriList);
    // An empty list, or one naming only remote or non-file URLs, gives noFiles.
    state_ = files_.empty() ? State::noFiles : State::files;
}

void DragFiles::forget() {
    drag_ = nullptr;
    state_ = State::unknown;
    files_.clear();
}

}  // namespace orv::platform
