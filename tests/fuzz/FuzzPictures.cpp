#include "tests/fuzz/FuzzSupport.h"

#include "imaging/codec/Decode.h"
#include "imaging/codec/LinearNegative.h"
#include "imaging/codec/Metadata.h"

namespace orv::fuzz {

namespace {
// Whole decodes of larger claims are left out: they are refused or allowed
// by the size limit alone, and would only measure the fuzzer's memory.
constexpr std::int64_t kWholeDecodePixels = std::int64_t(1) << 22;
}  // namespace

void readPicture(const std::filesystem::path& file) {
    using namespace imaging;
    const auto size = nativeSize(file);
    (void)readMetadata(file);
    DecodeOptions reduced;
    reduced.maxDim = 96;
    (void)decodePeakBytes(file, reduced);
    (void)decodeFile(file, reduced);
    (void)decodeLinearNegativeSamples(file, 64, [](Size) { return 3; });
    if (size && std::int64_t(size->width) * size->height <= kWholeDecodePixels) {
        DecodeOptions whole;
        whole.color = DecodeOptions::Color::AsStored;
        (void)decodeFile(file, whole);
    }
}

}  // namespace orv::fuzz
