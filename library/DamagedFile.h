#pragma once
// Keeping a file under a second name before it is replaced: a file that
// failed to load as "<name>.corrupto-yyyyMMdd-HHmmss", so what is left in
// memory never overwrites it (the catalog and the roll stores alike), and a
// backup holding photos no newer file holds as
// "<name>.conservado-yyyyMMdd-HHmmss", before the rotation replaces it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orv::library {

// Moves a file to `<file>.<suffix>`, or keeps a copy of it there
// (platform::setAside, platform::keepAside).
using SetAsideFn =
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&, const std::string&)>;

// The new path, or none when the file could be neither moved nor copied. A
// file that already has a second name of that form (kept by a start that did
// not finish) keeps it, and no new copy is made.
std::optional<std::filesystem::path> setAsideDamaged(const std::filesystem::path& file, const SetAsideFn& setAside);
std::optional<std::filesystem::path> keepBackupAside(const std::filesystem::path& file, const SetAsideFn& setAside);

}  // namespace orv::library
