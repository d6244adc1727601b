#pragma once
// The rules of the Sony C layer that do not need a camera: the two JSON
// texts built from property records, the status texts of connection errors,
// where a download lands, and how camera-service results become the layer's
// error codes. Kept apart so they are tested as tables.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera/CameraService.h"

namespace orv::tether::sony {

// One property as the layer reads it: its values as raw bytes whose element
// width comes from `type` (low four bits: 1→1, 2→2, 3→4, 4→8 bytes; bit
// 0x4000 marks a range minimum, maximum, step).
struct PropRecord {
    std::uint32_t code = 0;
    std::uint64_t value = 0;
    bool canSet = false;
    std::uint32_t type = 2;
    std::vector<std::uint8_t> bytes;  // little-endian elements
};

// Element width in bytes of a data type, 0 when it has no readable elements.
int elementWidth(std::uint32_t type);
// Packs `values` at the width of `type` (each cut to that width).
std::vector<std::uint8_t> packValues(const std::vector<std::uint64_t>& values, std::uint32_t type);

// The codes the two readers ask for, in order.
const std::vector<std::uint32_t>& propsCodes();
const std::vector<std::uint32_t>& focusCodes();
// {"fnumber":{"code":256,…},…}: records of other codes are skipped.
std::string propsJson(const std::vector<PropRecord>& props);
// {"modo":{"v":"0x1","cambia":1},…}; "lupa" also lists its first 16 words.
std::string focusDiagJson(const std::vector<PropRecord>& props);
// The value type a write of `code` carries: 2, 3 or 0x1002.
std::uint32_t writeType(std::uint32_t code);

// The status text of a connection error.
std::string errorText(std::uint32_t error);
// Where a download named `name` lands with the save folder `folder`.
std::string downloadPath(const std::string& folder, const std::string& name);
// Connection errors of the camera service as the layer's codes: a claimed
// USB interface 0x8210, a timeout 0x8208, a busy body 0x820B, I/O or an
// unplugged body 0x8207, anything else 0x820C.
std::uint32_t connectionError(int serviceCode);
// How long letting go of a body (a disconnect, an unplugged body, a quit)
// waits for the pictures it still owes: shots it accepted and has not
// reported, pictures being downloaded. The status shown meanwhile names it
// ("hasta 15 s"), so the two change together.
inline constexpr std::chrono::milliseconds kLetGoLimit{15000};
// A property the body refused or lacks.
inline constexpr std::int32_t kPropertyRefused = 0x8402;

// Copies `text` with its NUL into `out` when it fits (0), else -3 and `out`
// is untouched.
std::int32_t putText(const std::string& text, char* out, std::int32_t outLen);

// Tests and benchmarks choose the camera service (and whether it stands for
// USB bodies, which get their codes mapped to PTP properties); null returns
// to the default one. Disconnects and forgets the camera list first.
void useCameraService(std::shared_ptr<platform::camera::CameraService> service, bool simulated);

}  // namespace orv::tether::sony
