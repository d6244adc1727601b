#include "adjust/steps/PixelKernels.h"

#include "imaging/color/ColorSpaces.h"

namespace orv::adjust {

const imaging::filters::ChannelTable& srgbDecodeTable() {
    static const imaging::filters::ChannelTable t([](float v) { return imaging::srgbToLinear(v); });
    return t;
}

const imaging::filters::ChannelTable& srgbEncodeTable() {
    static const imaging::filters::ChannelTable t([](float v) { return imaging::linearToSrgb(v); });
    return t;
}

}  // namespace orv::adjust
