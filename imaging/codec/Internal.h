#pragma once
// Shared between the format readers and writers of imaging/codec; not for
// use outside this folder.
#include "imaging/codec/Decode.h"
#include "imaging/codec/Encode.h"
#include "imaging/codec/Metadata.h"
#include "imaging/resample/Resample.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class LibRaw;

namespace orv::imaging::codec {

// What a format reader hands back: the file's own values scaled to 0..1,
// plus how to read them.
struct RawRead {
    Image image;
    int nativeWidth = 0, nativeHeight = 0;
    int bitsPerSample = 8;
    int orientation = 1;               // still to be applied (1: none or already done)
    std::vector<std::uint8_t> icc;     // embedded profile, when any
    std::optional<ColorSpace> space;   // known space (overrides icc)
    bool linear = false;               // values are already linear light
    // Reduced while reading by whole blocks of this many stored pixels a side
    // (the last block of a row or column may be partial).
    int reducedBy = 1;
};

// How a reader's values become Display P3: the known space, else the
// embedded profile, else sRGB as the web assumes. Keeps a reference to the
// header's profile.
class LinearConversion {
public:
    explicit LinearConversion(const RawRead& header);
    void apply(Image& img, Encoding to = Encoding::Linear) const;
    // The file's own curve and primaries, when no profile stands in the way.
    std::optional<ColorSpace> plainSpace() const { return icc_ ? std::nullopt : std::optional(space_); }
    bool encoded() const { return encoding_ == Encoding::Encoded; }

private:
    ColorSpace space_ = ColorSpace::SRGB;
    Encoding encoding_ = Encoding::Encoded;
    const std::vector<std::uint8_t>* icc_ = nullptr;  // set when only lcms2 can read the profile
};

// The light each 8- or 16-bit code of the file's curve stands for, as the
// whole decode's colour pass gives it (codes scaled as the readers scale
// them); empty when the file's colour needs more than a curve and a matrix.
std::vector<float> lightTableOf(const LinearConversion& conversion, int bits);

// Full-width rows a band reduced to an exact size holds at most (some strips
// or tile rows of a large scan); the decode's memory estimate counts them too.
inline constexpr std::size_t kMaxExactBandRows = 512;

// Reduction while reading, for readers that get their rows in bands (TIFF
// strips or tiles, PNG rows): each band of stored rows is turned into linear
// light and averaged by blocks of factor x factor pixels into the result as
// it arrives, so a reduced decode never holds the picture at full size. The
// factor leaves at least twice the asked size where it can (else pairs), so
// the caller's Lanczos finish still does the shaping; averaging linear values
// keeps the result within rounding of the whole picture reduced by area.
class BandReducer {
public:
    // 1 when reading whole is as good (small pictures, or no size asked).
    static int factorFor(int width, int height, int minLongSide);

    // `unitRows`: rows the reader decodes at a time (a strip, a tile row);
    // bands are made of whole units when that costs little memory.
    BandReducer(int width, int height, int factor, int unitRows, const RawRead& header);

    int bandRows() const { return bandRows_; }
    // Full-width rows of the band being filled; the reader writes rows
    // [0, rows) for stored rows [y0, y0 + rows), y0 a multiple of bandRows().
    Image& band() { return band_; }
    // Integer samples of a known curve are best read into light through a
    // table of every code (one look-up a sample instead of a curve pass over
    // the band): the table for `bits`-bit codes, or null when the file's
    // colour needs more than a curve. A reader that takes it fills the band
    // with light and leaves the rest to finish().
    const float* lightTable(int bits);
    void reduceBand(int y0, int rows);
    // The reduced picture, linear Display P3, ceil(width / factor) x
    // ceil(height / factor).
    Image take() { return std::move(result_); }
    // Marks `r` as holding the reduced picture.
    void finish(RawRead& r);

private:
    int width_, height_, factor_, bandRows_;
    LinearConversion conversion_;
    std::vector<float> table_;  // filled: the band holds light of the file's primaries
    Image band_, result_;
};

// Reduction while reading to an exact size, for pictures a decode would read
// whole and then shrink with lanczos() (less than twice the asked size):
// each band of stored rows is turned into linear light as the whole decode
// turns its picture, and every output row whose Lanczos taps the rows so far
// complete is made at once; only the rows later outputs still need are kept.
// The result holds exactly the pixels of that whole decode, in linear
// Display P3, without the picture ever held at full size.
class LanczosBandReducer {
public:
    LanczosBandReducer(int width, int height, int outWidth, int outHeight, int unitRows, const RawRead& header);

    int bandRows() const { return bandRows_; }
    Image& band() { return band_; }
    // The values the whole decode's curve gives each code (its change of
    // primaries then follows band by band), or null when the file's colour
    // needs more than a curve and a matrix.
    const float* lightTable(int bits);
    void reduceBand(int y0, int rows);
    // Marks `r` as holding the picture at its final size.
    void finish(RawRead& r);

private:
    int width_, height_, bandRows_;
    LinearConversion conversion_;
    std::vector<float> table_;  // filled: the band holds light of the file's primaries
    SeparableRows rows_;
    std::vector<int> keepFrom_;  // the first source row output rows y.. still need
    Image window_;               // source rows [windowFirst_, windowEnd_), then the band
    Image band_, result_;
    int windowFirst_ = 0, windowEnd_ = 0, nextRow_ = 0;
    void placeBand();
};

// The pixels of a LanczosBandReducer's result at every step-th column and
// row only (what a measurement on a sparse grid reads), made while a file
// is read, without the reduced picture. The stored rows are split into
// segments of whole units that separate threads read side by side, each
// keeping in light only the last few rows its grid rows read; a grid row
// whose rows two segments share is made at the end from those rows, kept
// aside. The same values as lanczosSamples of the whole decode.
class LanczosSampler {
public:
    LanczosSampler(int width, int height, Size out, int step, int unitRows, const RawRead& header);

    // As LanczosBandReducer's; a reader that gets none cannot use the sampler.
    const float* lightTable(int bits);
    // The change of primaries into Display P3; null when there is none.
    const Mat3* toP3() const { return needP3_ ? &toP3_ : nullptr; }
    int segments() const { return int(segmentFirst_.size()) - 1; }
    int segmentBegin(int s) const { return segmentFirst_[std::size_t(s)]; }
    int segmentEnd(int s) const { return segmentFirst_[std::size_t(s) + 1]; }

    // The rows of one segment, in order, on one thread.
    class Stream {
    public:
        Stream(LanczosSampler& owner, int segment);
        // False when no grid row reads stored row y: the reader may skip it.
        bool wanted(int y) const { return owner_.wanted_[std::size_t(y)] != 0; }
        // Stored row y's pixels (width of them), to be filled with the
        // light the table gives taken through toP3(), then handed over
        // with rowDone(y).
        float* row(int y);
        void rowDone(int y);

    private:
        LanczosSampler& owner_;
        Image ring_;                      // the last rows, row y in slot y % height
        std::vector<float> scratch_;
        std::vector<const float*> taps_;
        int next_, end_;                  // grid rows [next_, end_) still to make here
    };
    // Marks `r` as holding the samples, linear Display P3.
    void finish(RawRead& r);

private:
    int width_;
    LinearConversion conversion_;
    Mat3 toP3_;
    bool needP3_;
    std::vector<float> table_;
    LanczosSampleRows rows_;
    std::vector<int> segmentFirst_;           // segment s holds stored rows [first[s], first[s + 1])
    std::vector<char> wanted_, kept_;         // per stored row: read by a grid row, by one made at the end
    std::vector<std::vector<float>> keptRows_;
    Image result_;
    int segmentOf(int y) const;
    bool madeInSegment(int l) const;
};

// Each reader may reduce on load towards `minLongSide` (never below it);
// 0 asks for full size (the TIFF and PNG readers, which reduce in linear
// light, are only asked to when the caller wants linear colour). `orient`
// says whether the caller wants the picture upright by the TIFF's own tag.
// `linearP3`: each band of rows is turned into linear Display P3 as it is
// read, while in cache, with convertColor's own numbers (the result says so).
// `decoders` > 1 lets that many decoders share a JPEG without restart
// markers (decodeJpegRgbaInBands), same pixels.
std::optional<RawRead> readJpeg(const std::string& path, int minLongSide, bool linearP3 = false, int decoders = 1);
// The same for a JPEG held in memory; `what` names it in logged reasons.
// `intoLight`: values read straight into linear light where the colour is
// a known space (the result says so), else as stored.
std::optional<RawRead> readJpegBytes(std::string_view bytes, const std::string& what, int minLongSide,
                                     bool intoLight, bool linearP3 = false, int decoders = 1);
std::optional<PixelSize> jpegBytesSize(std::string_view bytes);
std::optional<RawRead> readPng(const std::string& path, int minLongSide = 0);
// `exactInBands`: a picture read whole for `minLongSide` (less than twice it)
// is reduced by a LanczosBandReducer to fitWithin(w, h, minLongSide) instead.
std::optional<RawRead> readTiff(const std::string& path, bool orient, int minLongSide = 0, bool exactInBands = false);
// Always upright by the container's rotation, mirroring and crop, which
// are part of the picture; nativeWidth/Height are the turned size.
std::optional<RawRead> readHeif(const std::string& path);
// The pixels a LanczosSampler makes of a TIFF that readTiff(path, false,
// minLongSide, true) would reduce band by band, at every stepFor(reduced
// size)-th column and row. `taken` says whether the file's layout allows it;
// when it does not, nothing was read and none is given.
std::optional<RawRead> readTiffSamples(const std::string& path, int minLongSide,
                                       const std::function<int(Size)>& stepFor, bool& taken);

// Scene-linear Display P3 from LibRaw; none when LibRaw cannot open it.
// `failedRead`, if given, gets the errno of a read the disk failed (0 when
// none did: the file was read and LibRaw did not take it).
std::optional<RawRead> readRaw(const std::string& path, int minLongSide, int* failedRead = nullptr);
// The LibRaw object raw files are opened with; reduceBayerMosaic only takes
// files opened by one of these.
std::unique_ptr<LibRaw> makeRawDecoder();
// A reduced decode of an unpacked ordinary Bayer mosaic, averaged straight
// into blocks of Bayer quads with LibRaw's levels and balance and turned by
// its flip; `cameraToP3` takes balanced camera RGB to linear Display P3. None
// when the file needs LibRaw's own processing (RawMosaic.cpp says which).
std::optional<RawRead> reduceBayerMosaic(LibRaw& raw, int minLongSide, const Mat3& cameraToP3);

std::optional<PixelSize> jpegSize(const std::string& path);
std::optional<PixelSize> pngSize(const std::string& path);
std::optional<PixelSize> tiffSize(const std::string& path);
// The picture's size after the container's rotation and crop.
std::optional<PixelSize> heifSize(const std::string& path);
std::optional<PixelSize> rawSize(const std::string& path);

std::optional<std::string> writeJpeg(const Image& img, const EncodeOptions& o);
// The same for a picture made band by band inside the encoder's strips.
std::optional<std::string> writeJpegRows(int w, int h, const RowBandMaker& make, const EncodeOptions& o);
std::optional<std::string> writePng(const Image& img, const EncodeOptions& o, int bits);
// 8-bit PNG at the fastest level, deflated on all cores (the page's previews).
std::optional<std::string> writePngFast(const Image& img, const EncodeOptions& o);
std::optional<std::string> writeTiff(const Image& img, const EncodeOptions& o, int bits);
std::optional<std::string> writeHeif(const Image& img, const EncodeOptions& o);

// True when w x h is a size we accept (positive, within kMaxPixels); logs
// the refusal with `what` otherwise.
bool acceptableSize(std::int64_t w, std::int64_t h, const std::string& what);

// A regular file read through pread() in buffered windows, for the
// libraries that read through a source of ours (LibRaw's stream, exiv2's
// input): a read the disk fails is the end of the data there, and its errno
// is kept so the reason says "cannot read" only when a read did fail (a file
// that merely ends early is no failed read).
class CheckedReader {
public:
    // What a small read brings in from the disk at once: large enough that a
    // library reading a byte or a tag at a time costs one call of the disk
    // per window, small enough to be nothing beside a picture.
    static constexpr std::size_t kWindow = 64 * 1024;

    explicit CheckedReader(const std::string& path);
    ~CheckedReader();
    CheckedReader(const CheckedReader&) = delete;
    CheckedReader& operator=(const CheckedReader&) = delete;

    // False when the file could not be opened as a regular file.
    bool valid() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    std::int64_t size() const { return size_; }
    std::int64_t tell() const { return pos_; }
    // Moves the position; false (and no move) for a negative one.
    bool seek(std::int64_t at);
    // Up to `n` bytes from the position, which advances by what was given:
    // fewer at the end of the file or at a read the disk failed.
    std::size_t read(void* dst, std::size_t n);
    // The next byte, or -1 at the end or a failed read.
    int get() {
        const std::int64_t i = pos_ - windowAt_;
        if (i < 0 || i >= std::int64_t(window_.size())) return getSlow();
        ++pos_;
        atEnd_ = false;
        return window_[std::size_t(i)];
    }
    // Exactly `n` bytes at `at`, the position untouched; false when the
    // file ends first or a read failed.
    bool readAt(std::int64_t at, void* dst, std::size_t n);
    // The last read came up short (the end of the file, or a failure).
    bool atEnd() const { return atEnd_; }
    // errno of the first read the disk failed; 0 when none did.
    int failedRead() const { return failedRead_; }
    // Bytes the disk gave so far, windows read ahead included.
    std::uint64_t bytesFromDisk() const { return fromDisk_; }
    // Calls of the disk so far: what a scattered walk costs on a share,
    // where each one waits a round trip whatever its size.
    std::uint64_t readsFromDisk() const { return diskReads_; }

private:
    int getSlow();
    // Up to `n` bytes at `at`, going on after a short read only while fewer
    // than `need` were given.
    std::size_t fill(std::int64_t at, void* dst, std::size_t n, std::size_t need);

    std::string path_;
    int fd_ = -1;
    std::int64_t size_ = 0, pos_ = 0;
    std::vector<unsigned char> window_;
    std::int64_t windowAt_ = 0;
    bool atEnd_ = false;
    int failedRead_ = 0;
    std::uint64_t fromDisk_ = 0;
    std::uint64_t diskReads_ = 0;
};

// The reason given when the disk failed a read of the file (a bad sector, a
// share gone, a USB disk pulled): "cannot read: " and what errno `errnum` says.
std::string readFailure(int errnum);

// Runs a reader and gives its result; a working picture the image type
// refuses on the way (past kMaxPixels: the band of a picture a million
// pixels wide read for a small size) ends the read with a logged reason,
// as any unreadable file does, not with an exception past the reader.
std::optional<RawRead> readWithinLimits(const std::string& what, const std::function<std::optional<RawRead>()>& read);

// Copies interleaved samples into image rows [y0, y0 + rows): 1 channel is
// grey, 2 grey + alpha, 3 RGB, 4+ RGB + (alphaIndex or opaque). Each sample
// is multiplied by `scale`. `rowStride` counts elements.
template <class T>
void ingestRows(Image& img, int y0, int rows, const T* src, std::size_t rowStride, int channels,
                int alphaIndex, float scale);

// 8-bit RGBX rows into light and on into linear Display P3 in one pass:
// each colour code looked up in `table` (the file's curve), then the
// matrix from the file's primaries, alpha 1; the numbers convertColor gives
// the light afterwards. An identity `toP3` is skipped.
void ingestRgbxIntoP3(const float* table, const Mat3& toP3, Image& img, const std::uint8_t* src,
                      std::size_t rowStride);

// The same with each colour sample looked up in `table` by its stored code
// (alpha still multiplied by `scale`); 8- and 16-bit samples only.
template <class T>
void ingestRowsThrough(const float* table, Image& img, int y0, int rows, const T* src, std::size_t rowStride,
                       int channels, int alphaIndex, float scale);

// One row of w pixels into `d` with ingestRowsThrough's numbers, taken on
// through `toP3` (null: none) as convertColor takes a row, in one pass.
template <class T>
void ingestRowIntoP3(const float* table, const Mat3* toP3, float* d, const T* src, int w, int channels, int alphaIndex,
                     float scale);

// Splices APP2 ICC_PROFILE segments into a JPEG right after SOI/APP0.
std::string insertJpegIcc(const std::string& jpeg, const std::vector<std::uint8_t>& icc);

// Fills rows [y0, y1) of the picture as packed 8-bit RGB at `out`.
using JpegRowSource = std::function<void(int y0, int y1, std::uint8_t* out)>;
// A baseline JPEG (fast DCT, standard tables, 4:4:4 or 4:2:0) of a w x h
// picture, encoded in strips on all cores (JpegStrips.cpp): the pixels of
// one TurboJPEG pass with the same settings. None on an encoder failure.
// `stripMcuRows` > 0 sets the strips' height in MCU rows; any height that
// makes two strips or more writes the same bytes.
std::optional<std::string> encodeJpegStrips(int w, int h, int quality, bool fullChroma, const JpegRowSource& rows,
                                            int stripMcuRows = 0);
// Up to `decoders` libjpeg decoders side by side, each on a band of rows of
// a single-scan JPEG (JpegBands.cpp): the RGBA rows of one TurboJPEG pass at
// scale num/denom (sw x sh) into `px`, sooner. Bands split at restart
// markers that end rows of blocks; without them a few decoders skip to
// their bands, for more processor time. onBand(y0, y1) runs on a band's
// thread as soon as its rows are in.
enum class JpegBandsResult {
    decoded,
    unsuitable,  // progressive, several scans, CMYK, another size: decode in one pass
    failed,      // an error or a warning: the one-pass decode decides
};
JpegBandsResult decodeJpegRgbaInBands(const unsigned char* data, std::size_t size, int num, int denom, int sw, int sh,
                                      std::uint8_t* px, int bands, const std::function<void(int, int)>& onBand);
// lanczos(source, w, h, extentW, extentH) made while the source's rows come
// in, in bands, in any order and from several threads: each output row is
// made as soon as every source row its taps read is in (the same values as
// the whole-picture call). The source must outlive this.
class LanczosAsRowsArrive {
public:
    LanczosAsRowsArrive(const Image& source, int w, int h, double extentW, double extentH);
    // Source rows [y0, y1) are in: makes the output rows that now can be.
    void arrived(int y0, int y1);
    // The reduction, once every source row has arrived.
    Image result() const { return out_; }

private:
    const Image& source_;
    SeparableRows rows_;
    Image out_;
    std::mutex mu_;
    std::vector<char> in_, made_;
};
// Skipping a row costs about this fraction of decoding it whole (at a
// quarter scale, the entropy decode being most of the work).
inline constexpr double kJpegSkipCost = 0.6;
// The first row of each of `bands` bands of `height` rows cut so that
// decoders skipping to them finish together; starts on multiples of 16.
std::vector<int> jpegBandStarts(int height, int bands, double skipCost);
// Collects the ICC profile from a JPEG's APP2 segments (empty when none).
std::vector<std::uint8_t> extractJpegIcc(const unsigned char* data, std::size_t size);

}  // namespace orv::imaging::codec
