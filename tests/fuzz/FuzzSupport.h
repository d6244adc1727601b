#pragma once
// What the fuzz targets share: a home of their own (HOME and XDG folders in
// a temporary folder, so no input reaches the real user's data), quiet
// logs, and the routes a user's file takes into the program.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orv::fuzz {

// The process's own temporary home, made on first use.
const std::filesystem::path& home();
// Writes the input to `name` inside the home and gives its path.
std::filesystem::path inputFile(const std::string& name, const std::uint8_t* data, std::size_t size);

// Every read a picture file gets: its size and metadata, a reduced decode,
// the linear negative and its samples, the decode's memory estimate, and a
// whole decode when the file claims a size the fuzzer's memory allows.
void readPicture(const std::filesystem::path& file);

// A data folder holding the input as `fileName` (the catalog or a store
// file), loaded as the program loads it at start, then listed and saved.
void loadDataFolder(const std::string& fileName, const std::uint8_t* data, std::size_t size);

// One page message through the intake and dispatcher of a bridge with every
// action group, made once for the process; returns when every answer owed
// has arrived.
void sendPageMessage(std::string_view text);

}  // namespace orv::fuzz

// One line for each reader target.
#define ORV_FUZZ_PICTURE(extension)                                                      \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
        orv::fuzz::readPicture(orv::fuzz::inputFile("input" extension, data, size));   \
        return 0;                                                                        \
    }
// One line for each data-folder file.
#define ORV_FUZZ_DATA_FILE(fileName)                                                     \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
        orv::fuzz::loadDataFolder(fileName, data, size);                                 \
        return 0;                                                                        \
    }
