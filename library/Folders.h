#pragma once
// The user's folders: small records {id, name, created} in creation order,
// held as JSON objects so keys a loaded folder carries are kept. A photo
// belongs to a folder through its record's `folder` key. The list is read by
// the listing off the main thread, so it has a lock of its own.
#include <boost/json.hpp>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace orv::library {

class Folders {
public:
    enum class LoadResult { Missing, Loaded, Damaged };
    // Reads folders.json; a damaged file leaves the list as it was.
    LoadResult load(const std::filesystem::path& file);

    boost::json::array list() const;
    std::size_t size() const;
    void append(boost::json::object folder);
    // Sets the name of the first folder with that id; false when none.
    bool rename(std::string_view id, std::string_view name);
    // Removes every folder with that id.
    std::size_t remove(std::string_view id);

private:
    mutable std::mutex m_;
    boost::json::array list_;
};

}  // namespace orv::library
