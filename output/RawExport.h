#pragma once
// Copies of the originals: each catalogued photo's file copied byte for byte
// (nothing decoded), named by the batch rule from the original's own file
// name, never over an existing file.
#include "output/BatchExport.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::output {

struct RawExportOptions {
    std::vector<std::string> photoIds;
    std::string nameMode = "suffix";
    std::string namePrefix, nameSuffix;  // as the page sent them
    std::int64_t startSeq = 1;
    std::filesystem::path folder;  // the destination, subfolder included
};

struct RawExportResult {
    int exported = 0, failed = 0, total = 0;
    std::string folder;
    bool cancelled = false;
};

// Uses the environment's record look-up, progress, stop and system log.
RawExportResult runRawExport(const RawExportOptions& options, const ExportEnvironment& env);

// The page's reply: exported, fallidos, total, folder (and cancelado).
boost::json::object rawExportReply(const RawExportResult& r);

// Copies `source` (a symlink by its content) to a temporary file beside
// `dest`, with copy_file_range (a clone where the file system can), keeps its
// modification time, and renames it over `dest`. None on success, else the
// reason; nothing partial is left either way.
std::optional<std::string> copyOriginal(const std::filesystem::path& source, const std::filesystem::path& dest);

}  // namespace orv::output
