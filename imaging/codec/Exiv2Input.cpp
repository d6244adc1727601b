#include "imaging/codec/Exiv2Input.h"

#include "imaging/LibrariesSetUp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include <sys/mman.h>

namespace orv::imaging::codec {

namespace {

// What the directories of a TIFF-structured file may fill of the buffer:
// far above any camera's, and kept apart so that no value, however large,
// leaves a later directory unread.
constexpr std::uint64_t kDirectoryBudget = 16ull << 20;
// What the values and pictures may fill in all: far above any camera's
// previews and maker notes, far below a scan.
constexpr std::uint64_t kValueBudget = 64ull << 20;
// A directory's preview or thumbnail is read only up to this size; values up
// to it are read before the pictures, larger ones after.
constexpr std::uint64_t kImageDataOfOneDirectory = 16ull << 20;
// No preview or thumbnail is cut in more pieces than this.
constexpr std::uint64_t kMostPiecesOfOnePicture = 1ull << 16;
// Calls of the disk the walk of the directories may cost, and again the
// values and pictures after the capture date's: a camera's file costs tens;
// a file that scatters small pieces over its length would otherwise cost a
// call for each (millions: minutes on a share), which the bytes alone never
// bound.
constexpr std::uint64_t kMostReads = 4096;
// A capture date is a text of 20 bytes: a value of a date's tag up to this
// is read before every other.
constexpr std::uint64_t kMostBytesOfADate = 1024;
// A value larger than this that nothing takes is left out of the facts' read:
// far above a camera's (a maker note and an ICC profile, which are kept,
// aside), far below a layered scan's layers.
constexpr std::uint64_t kLargeValue = 64ull << 10;
// The previews' read hands exiv2 an XMP packet up to this: a thumbnail in
// XMP fits, an editor's history of a scan does not.
constexpr std::uint64_t kXmpOfAThumbnail = 1ull << 20;
// Other files exiv2 wants whole in memory are read whole up to this.
constexpr std::uint64_t kWholeFile = 64ull << 20;
constexpr int kMostDirectories = 512;

[[noreturn]] void unreadable() { throw Exiv2::Error(Exiv2::kerFailedToReadImageData); }

constexpr std::uint16_t kExifDirectory = 0x8769;
constexpr std::uint16_t kXmpPacket = 0x02bc;

// The tags of the capture date exiv2 gives: the first directory's date and
// time, the Exif directory's original and digitised ones.
bool dateTag(std::uint16_t tag) { return tag == 0x0132 || tag == 0x9003 || tag == 0x9004; }

// Values the facts' read keeps however large: what FileMetadata takes, what
// the walk follows (sub-directories, a picture's offsets and lengths), the
// maker note, which exiv2 parses as a structure of its own, and the ICC
// profile, which exiv2 refuses the file without when its entry is empty.
bool keptWhateverItsSize(std::uint16_t tag) {
    switch (tag) {
        case 0x0132: case 0x9003: case 0x9004:                    // dates
        case 0x010f: case 0x0110: case 0x0112: case 0x829a:      // make, model, orientation, exposure
        case 0x829d: case 0x8827: case 0x920a: case 0xa434:      // f-number, ISO, focal length, lens
        case 0x00fe: case 0x0103:                                 // what the walk decides on
        case 0x0111: case 0x0117: case 0x0144: case 0x0145:      // strips, tiles
        case 0x0201: case 0x0202:                                 // an embedded JPEG
        case kExifDirectory: case 0x014a: case 0x8825: case 0xa005:
        case 0x927c: case 0x8773:
            return true;
        default:
            return false;
    }
}

// The bytes of the file that make its TIFF structure, at their own offsets in
// `base`, which holds the file's size of zeros. First the first directory and
// its Exif directory, then every other directory, the capture date's values,
// the other values smallest first, the previews, and last the values larger
// than a preview may be: a capture date is never lost to a large value, to
// directories that fill their budget before the Exif one, or to a file that
// costs more calls of the disk than the bound.
class TiffStructure {
public:
    // `everyValue`: pictures and large values are read (within the bounds)
    // whether or not `what` takes them.
    TiffStructure(CheckedReader& reader, unsigned char* base, bool canonRaw, ReadFor what, bool everyValue)
        : r_(reader), base_(base), size_(std::uint64_t(reader.size())), canonRaw_(canonRaw), what_(what),
          everyValue_(everyValue || what == ReadFor::previews) {}

    void fill() {
        readsUntil_ = r_.readsFromDisk() + kMostReads;
        if (!take(0, 8, directoryBudget_)) return;
        // And what some raws add to the header (a Canon raw's mark and where
        // its raw data lies; the rest of a Panasonic raw's 24 bytes): exiv2
        // refuses the file without them.
        take(8, 16, directoryBudget_);
        le_ = base_[0] == 'I';
        first_ = u32(4);
        directory(first_, 0, true);
        // A list that grows while it is walked: sub-directories of later ones.
        for (std::size_t i = 0; i < later_.size(); ++i) directory(later_[i].at, later_[i].depth, false);

        readsUntil_ = kNoBound;
        for (const Span& d : dates_) take(d.at, d.bytes, valueBudget_);

        readsUntil_ = r_.readsFromDisk() + kMostReads;
        std::sort(values_.begin(), values_.end(), [](const Span& a, const Span& b) {
            return a.bytes != b.bytes ? a.bytes < b.bytes : a.at < b.at;
        });
        // Chosen smallest first within the budget, read in the file's order:
        // values that lie together cost one call of the disk.
        std::vector<Span> chosen;
        for (const Span& v : values_) {
            if (v.bytes > kImageDataOfOneDirectory || valueBudget_ == 0) continue;
            const std::uint64_t n = std::min(v.bytes, valueBudget_);
            valueBudget_ -= n;
            chosen.push_back({v.at, n});
        }
        std::sort(chosen.begin(), chosen.end(), [](const Span& a, const Span& b) { return a.at < b.at; });
        std::uint64_t counted = kNoBound;  // already taken from the budget
        for (const Span& c : chosen) {
            if (!readsLeft()) break;
            take(c.at, c.bytes, counted);
        }
        if (everyValue_)
            for (const Picture& p : pictures_) picture(p);
        for (const Span& v : values_)
            if (v.bytes > kImageDataOfOneDirectory) take(v.at, v.bytes, valueBudget_);
        // Last, as no read that might bring the entry back comes after.
        for (const std::uint64_t entry : leftOut_) std::fill_n(base_ + entry + 4, 4, 0);
    }

private:
    static constexpr std::uint64_t kNoBound = ~std::uint64_t(0);

    struct Span {
        std::uint64_t at = 0, bytes = 0;
    };
    struct Entry {
        std::uint16_t tag = 0, type = 0;
        std::uint64_t count = 0, bytes = 0, at = 0;  // `at`: where the value lies
    };
    // Where a directory's picture lies: the entries of its offsets and lengths.
    struct Picture {
        Entry offsets, lengths;
    };
    struct Later {
        std::uint64_t at = 0;
        int depth = 0;
    };

    // A value nothing takes: not read, and its entry's count made 0 in the
    // buffer, so exiv2 neither copies nor decodes it.
    bool leaveOut(const Entry& x) const {
        if (x.tag == kXmpPacket) return what_ == ReadFor::facts || x.bytes > kXmpOfAThumbnail;
        return !everyValue_ && x.bytes > kLargeValue && !keptWhateverItsSize(x.tag);
    }

    bool readsLeft() const { return r_.readsFromDisk() < readsUntil_; }

    // Reads [at, at + n) into place, within the file, `budget` and the calls
    // of the disk left; false when not all of it could be had. A failed read
    // ends the whole read.
    bool take(std::uint64_t at, std::uint64_t n, std::uint64_t& budget) {
        if (at >= size_ || n == 0 || !readsLeft()) return false;
        const std::uint64_t asked = n;
        n = std::min({n, size_ - at, budget});
        if (n == 0) return false;
        budget -= n;
        const bool whole = r_.readAt(std::int64_t(at), base_ + at, std::size_t(n));
        if (r_.failedRead() != 0) unreadable();
        return whole && n == asked;
    }

    std::uint32_t u16(std::uint64_t at) const {
        if (at + 2 > size_) return 0;
        return le_ ? std::uint32_t(base_[at] | base_[at + 1] << 8) : std::uint32_t(base_[at] << 8 | base_[at + 1]);
    }
    std::uint32_t u32(std::uint64_t at) const {
        if (at + 4 > size_) return 0;
        const unsigned char* b = base_ + at;
        return le_ ? std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24
                   : std::uint32_t(b[3]) | std::uint32_t(b[2]) << 8 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[0]) << 24;
    }
    // Bytes a value of `type` takes, as exiv2 counts them: one for a type it
    // does not know.
    static std::uint64_t typeSize(std::uint16_t type) {
        switch (type) {
            case 3: case 8: return 2;
            case 4: case 9: case 11: case 13: return 4;
            case 5: case 10: case 12: case 16: case 17: case 18: return 8;
            default: return 1;
        }
    }
    // The i-th number of a SHORT or LONG entry.
    std::uint32_t number(const Entry& e, std::uint64_t i) const {
        if (e.type == 3 || e.type == 8) return u16(e.at + 2 * i);
        if (e.type == 4 || e.type == 9 || e.type == 13) return u32(e.at + 4 * i);
        return 0;
    }
    // Reads a value the walk itself needs (a number that decides, a list of
    // sub-directories), up to `most` values of it.
    void takeForWalk(const Entry& e, std::uint64_t most) {
        if (e.bytes > 4) take(e.at, std::min(e.count, most) * typeSize(e.type), directoryBudget_);
    }

    // `dated`: the first directory, or its Exif directory, whose date values
    // exiv2 gives as the capture date.
    void directory(std::uint64_t at, int depth, bool dated) {
        // The chain of a level is followed in a loop: 512 directories one
        // after the other never deepen the stack.
        while (at >= 8 && depth <= 8 && int(seen_.size()) < kMostDirectories && seen_.insert(at).second) {
            if (!take(at, 2, directoryBudget_)) return;
            const std::uint64_t n = u16(at);
            take(at + 2, 12 * n + 4, directoryBudget_);
            std::vector<Entry> entries;
            bool dateSeen[3] = {};
            for (std::uint64_t i = 0; i < n; ++i) {
                const std::uint64_t e = at + 2 + 12 * i;
                if (e + 12 > size_) break;
                Entry x;
                x.tag = std::uint16_t(u16(e));
                x.type = std::uint16_t(u16(e + 2));
                x.count = u32(e + 4);
                x.bytes = typeSize(x.type) * x.count;
                x.at = x.bytes <= 4 ? e + 8 : u32(e + 8);
                // exiv2 drops a value that does not lie whole within the
                // file: it has no numbers, and nothing of it is read.
                if (x.bytes > 4 && (x.at >= size_ || x.bytes > size_ - x.at)) continue;
                if (x.bytes > 4 && leaveOut(x)) {
                    leftOut_.push_back(e);
                    continue;
                }
                if (x.bytes > 4) {
                    // The first of each date's tags: one value each, however
                    // many entries repeat the tag.
                    bool& seen = dateSeen[x.tag == 0x0132 ? 0 : x.tag == 0x9003 ? 1 : 2];
                    if (dated && dateTag(x.tag) && !seen && x.bytes <= kMostBytesOfADate) {
                        seen = true;
                        dates_.push_back({x.at, x.bytes});
                    } else {
                        values_.push_back({x.at, x.bytes});
                    }
                }
                entries.push_back(x);
            }
            const Entry* subfile = find(entries, 0x00fe);
            const Entry* compression = find(entries, 0x0103);
            if (subfile) takeForWalk(*subfile, 1);
            if (compression) takeForWalk(*compression, 1);
            // A directory's own picture is read when it is a preview or a
            // thumbnail (a reduced image; the first directory of a Canon raw,
            // which is the camera's JPEG): never a scan's pixels or a raw
            // mosaic, which no metadata needs, whatever their compression.
            const std::uint32_t scheme = compression ? number(*compression, 0) : 1;
            const bool preview = (subfile && (number(*subfile, 0) & 1)) ||
                                 (canonRaw_ && at == first_ && (scheme == 6 || scheme == 7));
            if (preview) {
                wantPicture(entries, 0x0111, 0x0117);  // strips
                wantPicture(entries, 0x0144, 0x0145);  // tiles
            }
            wantPicture(entries, 0x0201, 0x0202);  // an embedded JPEG
            // Sub-directories: the Exif one at once (the first directory's
            // holds the capture date), the others (SubIFDs, GPS,
            // interoperability) once this walk is done.
            for (const std::uint16_t tag : {kExifDirectory, std::uint16_t(0x014a), std::uint16_t(0x8825), std::uint16_t(0xa005)}) {
                const Entry* e = find(entries, tag);
                if (!e) continue;
                const std::uint64_t most = std::min<std::uint64_t>(e->count, 64);
                takeForWalk(*e, most);
                for (std::uint64_t i = 0; i < most; ++i) {
                    if (tag == kExifDirectory) directory(number(*e, i), depth + 1, dated && depth == 0);
                    else later_.push_back({number(*e, i), depth + 1});
                }
            }
            if (at + 2 + 12 * n + 4 > size_) return;
            at = u32(at + 2 + 12 * n);
            dated = false;
        }
    }

    static const Entry* find(const std::vector<Entry>& entries, std::uint16_t tag) {
        for (const Entry& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }

    void wantPicture(const std::vector<Entry>& entries, std::uint16_t offsetsTag, std::uint16_t lengthsTag) {
        const Entry* offsets = find(entries, offsetsTag);
        const Entry* lengths = find(entries, lengthsTag);
        if (offsets && lengths) pictures_.push_back({*offsets, *lengths});
    }

    // The pieces of one preview, read once the values (the lists of its
    // offsets and lengths among them) are in; each count is bounded by the
    // file, which holds the whole list. A preview is read whole or not at
    // all: one that would cost more calls of the disk than are left is not.
    void picture(const Picture& p) {
        const std::uint64_t n = std::min(p.offsets.count, p.lengths.count);
        if (n > kMostPiecesOfOnePicture || !readsLeft()) return;
        std::uint64_t total = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            total += number(p.lengths, i);
            if (total > kImageDataOfOneDirectory) return;
        }
        // A piece inside what the last call brought in costs none.
        const std::uint64_t left = readsUntil_ - r_.readsFromDisk();
        std::uint64_t calls = 0, from = 0, to = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t at = number(p.offsets, i), bytes = number(p.lengths, i);
            if (bytes == 0 || at >= size_ || (at >= from && at + bytes <= to)) continue;
            if (++calls > left) return;
            from = at;
            to = at + std::max<std::uint64_t>(bytes, CheckedReader::kWindow);
        }
        for (std::uint64_t i = 0; i < n; ++i) take(number(p.offsets, i), number(p.lengths, i), valueBudget_);
    }

    CheckedReader& r_;
    unsigned char* base_;
    std::uint64_t size_;
    bool canonRaw_;
    ReadFor what_;
    bool everyValue_;
    std::uint64_t directoryBudget_ = kDirectoryBudget;
    std::uint64_t valueBudget_ = kValueBudget;
    std::uint64_t readsUntil_ = kNoBound;
    bool le_ = true;
    std::uint64_t first_ = 0;
    std::set<std::uint64_t> seen_;
    std::vector<Later> later_;
    std::vector<Span> dates_, values_;
    std::vector<Picture> pictures_;
    std::vector<std::uint64_t> leftOut_;  // where the entries left out lie
};

// The files exiv2 reads as TIFF: the TIFF magic of either byte order, and
// the raw variants that give their own ("IIRO", "IIRS", "MMOR", "IIU\0").
// A file that merely starts "II" or "MM" (a Canon CIFF raw) is not one.
bool tiffShaped(const unsigned char* b) {
    if (b[0] == 'I' && b[1] == 'I')
        return (b[2] == 0x2a && b[3] == 0) || (b[2] == 'R' && (b[3] == 'O' || b[3] == 'S')) || (b[2] == 'U' && b[3] == 0);
    if (b[0] == 'M' && b[1] == 'M') return (b[2] == 0 && b[3] == 0x2a) || (b[2] == 'O' && b[3] == 'R');
    return false;
}

// A Canon raw of the TIFF kind: "CR", version 2, after the TIFF header.
bool canonTiffRaw(const unsigned char* b) { return b[8] == 'C' && b[9] == 'R' && b[10] == 2; }

// A Panasonic raw ("IIU"): exiv2 completes its Exif from the JPEG preview
// held in a value of its first directory, so the facts need that too.
bool panasonicRaw(const unsigned char* b) { return b[0] == 'I' && b[1] == 'I' && b[2] == 'U' && b[3] == 0; }

// exiv2's input over a CheckedReader. It reads and seeks as exiv2's file
// input does; what exiv2 would map is a private buffer filled by reading.
class ReadIo final : public Exiv2::BasicIo {
public:
    ReadIo(CheckedReader& reader, ReadFor what) : r_(reader), what_(what) {
        unsigned char head[8] = {};
        r_.readAt(0, head, sizeof head);
        png_ = std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
    }
    ~ReadIo() override {
        if (map_) ::munmap(map_, mapLength_);
    }

    int open() override {
        r_.seek(0);
        return r_.valid() ? 0 : 1;
    }
    int close() override { return 0; }
    long write(const Exiv2::byte*, long) override { return 0; }
    long write(Exiv2::BasicIo&) override { return 0; }
    int putb(Exiv2::byte) override { return EOF; }
    Exiv2::DataBuf read(long n) override {
        // A damaged length asks for no more memory than the file holds.
        if (n < 0 || std::uint64_t(n) > std::uint64_t(r_.size())) throw Exiv2::Error(Exiv2::kerInvalidMalloc);
        Exiv2::DataBuf buf(n);
        buf.size_ = read(buf.pData_, buf.size_);
        return buf;
    }
    long read(Exiv2::byte* buf, long n) override {
        if (n <= 0) return 0;
        const long got = long(r_.read(buf, std::size_t(n)));
        if (png_ && what_ == ReadFor::facts && got == 8) passOverXmpChunk(buf);
        return got;
    }
    int getb() override {
        const int c = r_.get();
        return c < 0 ? EOF : c;
    }
    void transfer(Exiv2::BasicIo&) override { throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "transfer"); }
    int seek(long offset, Position pos) override {
        const long from = pos == beg ? 0 : pos == cur ? long(r_.tell()) : long(r_.size());
        return r_.seek(std::int64_t(from) + offset) ? 0 : 1;
    }
    Exiv2::byte* mmap(bool isWriteable) override {
        if (isWriteable) throw Exiv2::Error(Exiv2::kerFunctionNotSupported, "mmap");
        if (!map_) map_ = build();
        return static_cast<Exiv2::byte*>(map_);
    }
    // The buffer stays until the input goes: exiv2 maps again for previews.
    int munmap() override { return 0; }
    long tell() const override { return long(r_.tell()); }
    size_t size() const override { return size_t(r_.size()); }
    bool isopen() const override { return r_.valid(); }
    int error() const override { return r_.failedRead(); }
    bool eof() const override { return r_.atEnd(); }
    std::string path() const override { return r_.path(); }

private:
    // exiv2 reads a PNG a chunk at a time, its 8 bytes of length and type
    // first, and decodes the XMP of a text chunk that holds one: for the
    // facts such a chunk is given another type, which exiv2 passes over
    // unread (an editor's history in it grows to tens of MB).
    void passOverXmpChunk(Exiv2::byte* header) {
        const bool text = std::memcmp(header + 4, "iTXt", 4) == 0 || std::memcmp(header + 4, "tEXt", 4) == 0 ||
                          std::memcmp(header + 4, "zTXt", 4) == 0;
        if (!text) return;
        char keyword[21] = {};
        r_.readAt(r_.tell(), keyword, sizeof keyword);
        if (r_.failedRead() != 0) unreadable();
        if (std::memcmp(keyword, "XML:com.adobe.xmp", 18) == 0 || std::memcmp(keyword, "Raw profile type xmp", 21) == 0)
            std::memcpy(header + 4, "xmPx", 4);
    }

    void* build() {
        const std::uint64_t size = std::uint64_t(r_.size());
        unsigned char head[12] = {};
        r_.readAt(0, head, sizeof head);  // a shorter file leaves zeros
        const bool tiff = size >= 8 && tiffShaped(head);
        if (r_.failedRead() != 0) unreadable();
        if (!tiff && size > kWholeFile) throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
        // Pages of zeros cost nothing until written: only what is read in
        // takes memory.
        mapLength_ = std::max<std::size_t>(std::size_t(size), 1);
        void* m = ::mmap(nullptr, mapLength_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED) throw Exiv2::Error(Exiv2::kerMallocFailed);
        try {
            if (tiff) {
                TiffStructure(r_, static_cast<unsigned char*>(m), canonTiffRaw(head), what_, panasonicRaw(head)).fill();
            } else {
                r_.readAt(0, m, std::size_t(size));
                if (r_.failedRead() != 0) unreadable();
            }
        } catch (...) {
            ::munmap(m, mapLength_);
            throw;
        }
        return m;
    }

    CheckedReader& r_;
    ReadFor what_;
    bool png_ = false;
    void* map_ = nullptr;
    std::size_t mapLength_ = 0;
};

}  // namespace

Exiv2::Image::AutoPtr openExiv2(CheckedReader& reader, ReadFor what) {
    setUpLibraries();  // at once when the program set it up at start
    if (!reader.valid()) throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, reader.path(), "not a regular file");
    return Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(new ReadIo(reader, what)));
}

}  // namespace orv::imaging::codec
