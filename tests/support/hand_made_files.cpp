/*
 * Builds binary files from pieces placed at chosen offsets. put keeps each piece in a map keyed by
 * offset, and putText, tiffHeader and directory encode their bytes little-endian and pass them to
 * put. write lays the pieces down in ascending offset, then stretches the file to its size.
 * writeCiffRaw uses the same encoders to nest two one-entry heaps after a 26-byte header.
 */
#include "tests/support/hand_made_files.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace orv::test {

namespace {
// Low byte first; only the low 16 bits of v are kept.
void le16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
// Two 16-bit halves, low half first.
void le32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    le16(b, v & 0xffff);
    le16(b, v >> 16);
}
}  // namespace

void HandMadeFile::put(std::uint64_t at, std::vector<std::uint8_t> bytes) { pieces_[at] = std::move(bytes); }

void HandMadeFile::putText(std::uint64_t at, const std::string& text) {
    std::vector<std::uint8_t> b(text.begin(), text.end());
    b.push_back(0);
    put(at, std::move(b));
}

void HandMadeFile::tiffHeader(std::uint32_t firstDirectory) {
    std::vector<std::uint8_t> b{'I', 'I', 0x2a, 0};
    le32(b, firstDirectory);
    put(0, std::move(b));
}

// Each entry takes 12 bytes, so two fields make 2 + 24 + 4 = 30 bytes with the next directory's
// offset.
void HandMadeFile::directory(std::uint64_t at, const std::vector<TiffField>& fields, std::uint32_t next) {
    std::vector<std::uint8_t> b;
    le16(b, std::uint32_t(fields.size()));
    for (const TiffField& f : fields) {
        le16(b, f.tag);
        le16(b, f.type);
        le32(b, f.count);
        le32(b, f.value);
    }
    le32(b, next);
    put(at, std::move(b));
}

std::uint64_t HandMadeFile::end() const {
    std::uint64_t e = 0;
    for (const auto& [at, bytes] : pieces_) e = std::max(e, at + bytes.size());
    return e;
}

// The inner scope closes the stream, which writes out its buffered bytes, before resize_file runs;
// a piece at a higher offset is written later and so overwrites any lower piece it overlaps.
std::filesystem::path HandMadeFile::write(const std::filesystem::path& path, std::uint64_t size) const {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (const auto& [at, bytes] : pieces_) {
            out.seekp(std::streamoff(at));
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        if (!out) throw std::runtime_error("hand-made file not written: " + path.string());
    }
    // The default size of 0 gives end(): pieces of 8 bytes at 0 and 30 bytes at 100 make a
    // 130-byte file.
    std::filesystem::resize_file(path, std::max(size, end()));
    return path;
}

std::filesystem::path writeCiffRaw(const std::filesystem::path& path, std::uint32_t unixSeconds) {
    // A heap holds its values first, then its directory (a count and entries
    // of tag, size and offset within the heap), then that directory's offset.
    constexpr std::uint16_t kCapturedTime = 0x180e;   // a long: seconds, zone, zone info
    constexpr std::uint16_t kImageProperties = 0x300a; // a sub-heap
    // A 12-byte time value becomes 12 + 16 = 28 bytes with its directory at 12; wrapping that
    // again gives 44 bytes with the directory at 28.
    auto heap = [](const std::vector<std::uint8_t>& value, std::uint16_t tag) {
        std::vector<std::uint8_t> h = value;
        const std::uint32_t directoryAt = std::uint32_t(h.size());
        le16(h, 1);
        le16(h, tag);
        le32(h, std::uint32_t(value.size()));
        le32(h, 0);
        le32(h, directoryAt);
        return h;
    };
    std::vector<std::uint8_t> time;
    le32(time, unixSeconds);
    le32(time, 0);
    le32(time, 0);
    const std::vector<std::uint8_t> root = heap(heap(time, kCapturedTime), kImageProperties);
    std::vector<std::uint8_t> file{'I', 'I'};
    le32(file, 26);
    for (char c : std::string("HEAPCCDR")) file.push_back(std::uint8_t(c));
    le32(file, 0x00010002);  // version 1.2
    le32(file, 0);
    le32(file, 0);
    file.insert(file.end(), root.begin(), root.end());
    HandMadeFile f;
    f.put(0, file);
    return f.write(path);
}

}  // namespace orv::test
