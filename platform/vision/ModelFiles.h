#pragma once
// Where the vision models live: models/ beside the executable (ORV_MODELS_DIR
// overrides), and the system's OpenCV cascades (ORV_CASCADE_DIR overrides).
#include <filesystem>
#include <string_view>

namespace orv::platform::vision {

std::filesystem::path modelsDir();
std::filesystem::path cascadeDir();
// Writes `line` to standard error and the diagnostic log once per process
// for each distinct line.
void noteOnce(std::string_view line);

}  // namespace orv::platform::vision
