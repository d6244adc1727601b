#pragma once
// The preview-failure log: one line per preview that could not be made, in
// ORV-previa.log of the logs folder (platform::stateDir()), and the same
// text in the system log. Any thread; never fails (write errors are dropped).
#include <filesystem>
#include <string>
#include <string_view>

namespace orv::develop {

std::filesystem::path previewLogPath();

// "<UTC ISO 8601 time>  <message>\n" appended to the log (created 0600).
void apuntarFalloPrevia(std::string_view message);

}  // namespace orv::develop
