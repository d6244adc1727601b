#pragma once
// Picture files laid out byte by byte, for tests of how a reader walks their
// structure: little-endian TIFF directories placed where the test says (with
// any count, type or offset, however wrong), and a Canon CIFF raw holding
// only a capture time.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace orv::test {

// One entry of a TIFF directory: `value` is the value itself when it takes
// four bytes or less, else where it lies in the file.
struct TiffField {
    std::uint16_t tag = 0, type = 0;
    std::uint32_t count = 0, value = 0;
};
inline constexpr std::uint16_t kTiffAscii = 2, kTiffShort = 3, kTiffLong = 4, kTiffUndefined = 7;

class HandMadeFile {
public:
    // Bytes placed at `at`; where pieces overlap, the later one wins.
    void put(std::uint64_t at, std::vector<std::uint8_t> bytes);
    // `text` and its closing NUL at `at`.
    void putText(std::uint64_t at, const std::string& text);
    // "II*\0" and the offset of the first directory.
    void tiffHeader(std::uint32_t firstDirectory);
    // A directory at `at`: its entries as given, then the next one's offset.
    void directory(std::uint64_t at, const std::vector<TiffField>& fields, std::uint32_t next = 0);
    // The end of the last byte placed.
    std::uint64_t end() const;
    // The file, `size` bytes long (at least end()): what was not placed reads
    // as zeros and takes no room on the disk.
    std::filesystem::path write(const std::filesystem::path& path, std::uint64_t size = 0) const;

private:
    std::map<std::uint64_t, std::vector<std::uint8_t>> pieces_;
};

// A Canon CIFF raw ("II", its header length, "HEAPCCDR"): a root heap whose
// image-properties directory holds the capture time `unixSeconds`.
std::filesystem::path writeCiffRaw(const std::filesystem::path& path, std::uint32_t unixSeconds);

}  // namespace orv::test
