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
    std::string error;  // why the first failed copy failed (or the folder was refused)
    bool cancelled = false;
};

// Uses the environment's record look-up, progress, stop and system log.
RawExportResult runRawExport(const RawExportOptions& options, const ExportEnvironment& env);

// The page's reply: exported, fallidos, total, folder (and error, cancelado).
boost::json::object rawExportReply(const RawExportResult& r);

// Copies `source` (a symlink by its content) into `folder` under the first
// free name of fileName, name_1, name_2, … : first to a temporary file, with
// copy_file_range (a clone where the file system can), keeping the
// modification time, then renamed to a name that nothing holds (an existing
// file is never replaced). The path written, or the reason it failed; nothing
// partial is left either way.
struct CopyResult {
    std::optional<std::filesystem::path> written;
    std::string error;
};
CopyResult copyOriginal(const std::filesystem::path& source, const std::filesystem::path& folder,
                        const std::string& fileName);

}  // namespace orv::output
