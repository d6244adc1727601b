#pragma once
// The automatic white balance of one catalogued negative: the grey-world
// colour of the centre of its converted, cropped picture, the temperature and
// tint that neutralise it moved 70 % of the way from neutral, merged into the
// photo's edits inside one catalog write.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "develop/WhiteBalanceSearch.h"
#include "engine/ImageProcessor.h"

namespace orv::library {
class Catalog;
}

namespace orv::develop {

inline constexpr int kAutoWbSample = 64;

// Mean colour and mean spread (largest channel difference) of 8-bit RGBA
// pixels, each 0..1; none without pixels.
struct WbMeasure {
    double r = 0, g = 0, b = 0, spread = 0;
    long pixels = 0;
};
std::optional<WbMeasure> measureWbSample(std::span<const std::uint8_t> rgba);

// The setting written and answered for an estimate: 70 % of the way from
// 6500 K and tint 0 (tint held to -100..100 first), rounded half away.
struct AutoWbSetting {
    long temperature = 6500;
    long tint = 0;
};
AutoWbSetting autoWbSetting(const WbEstimate& estimate);

// `temperature` set when it differs from 6500 by more than 25, `tint` when
// its size is above 1; otherwise each is removed. Other members stay.
void mergeAutoWb(boost::json::object& edits, const AutoWbSetting& setting);

// Replies {"applied":true,"temperature":T,"tint":N}, {"skipped":true,"reason":"bw"},
// or {"error":"not_found"|"es_positivo"|"render_failed"|"sample_failed"|"empty"}.
std::string autoWhiteBalance(engine::ImageProcessor& engine, library::Catalog& catalog, std::string_view photoId);

}  // namespace orv::develop
