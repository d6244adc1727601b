#pragma once
// Where panels that save the photographer's pictures open.
#include <string>

namespace orv::bridge {

// A panel saving a sheet or a picture opens on the export folder while it
// exists, else on the pictures folder, else on the home folder; never on the
// program's working folder.
std::string outputStartFolder();

}  // namespace orv::bridge
