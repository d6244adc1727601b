#pragma once
// Batch export: catalogued photos rendered as the single export renders one,
// named by a prefix and running number or by their file names and a suffix,
// written without ever replacing a catalogued original, one progress event
// per write attempt, stopped by a full disk or by quitting.
//
// Two photos are in flight at once (the next one renders while the current
// one is encoded, written and stamped), but naming, writing, counting and
// events follow the order of the ids exactly.
#include "imaging/Image.h"
#include "library/PhotoRecord.h"
#include "output/ImageWriter.h"
#include "output/SinglePhotoExport.h"

#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::output {

struct BatchExportOptions {
    std::vector<std::string> photoIds;
    // Format, quality, resize, colour space, sharpening, size limit,
    // copyright and frame of every photo; the rest comes from each record.
    ExportPhotoOptions look;
    std::string nameMode = "suffix";
    std::string namePrefix, nameSuffix;  // as the page sent them
    std::int64_t startSeq = 1;
    std::string overwriteMode = "rename";  // "overwrite" and "skip"; anything else renames
    std::filesystem::path folder;          // the destination, subfolder included
};

// exportImage's form: the file for a path, over it or at the first free
// name from it, and where it went.
using ImageFileWriter = std::function<std::optional<WriteFailure>(
    imaging::Image, const std::filesystem::path&, std::string_view format, double quality,
    std::string_view colorSpace, const EmbeddedMetadata*, Placement, std::filesystem::path* placedAt)>;

// What a batch needs from outside; tests replace any of it.
struct ExportEnvironment {
    // A fresh look-up of one id in the catalog (null when it is not there).
    std::function<library::SharedRecord(const std::string& id)> record;
    // Every catalogued original when the batch starts: none of these files
    // (compared by device and inode) is ever replaced.
    std::vector<std::string> originals;
    std::function<void(int written, int total)> progress;  // empty: no events
    std::function<bool()> stopRequested;                   // empty: never stops
    // Whether an original's disk does not answer within the originals probe's
    // bound: such a photo fails at once ("disco sin respuesta") instead of
    // holding the batch until the disk speaks again. Empty: never asked.
    std::function<bool(const std::string& original)> unanswered;
    // Runs `read`, which reads `original` (the photo's render), so that its
    // disk stopping part-way holds the batch no longer than the originals
    // probe's bound: false when given up, and the photo then fails as one
    // whose disk does not answer while `read` ends whenever the disk
    // answers (it owns all it uses). Empty: `read` runs here.
    std::function<bool(const std::string& original, std::function<void()> read)> readWithinBound;
    std::function<void(const std::string&)> systemLog;     // empty: syslog(3)
    ImageFileWriter writer;                                // empty: exportImage
    // The second photo starts only while the pixels in flight stay under this.
    std::size_t pixelBudgetBytes = std::size_t(1536) << 20;
};

struct BatchExportResult {
    int exported = 0, failed = 0, skipped = 0, protectedFiles = 0, total = 0;
    std::string error;
    std::string folder;
    // JPEGs written above the size limit, and the largest of them.
    int overSizeLimit = 0;
    std::uintmax_t largestOverBytes = 0;
    int sizeLimitKB = 0;
    // The largest estimate of pixel memory in flight (bytes).
    std::size_t peakPixelBytes = 0;
};

BatchExportResult runBatchExport(const BatchExportOptions& options, const ExportEnvironment& env);

// The page's reply: exported, failed, skipped, protected, total, error,
// folder; and "sizeLimitMissed": {"files", "limitKB", "largestBytes"} when
// some files could not be held to the size limit.
boost::json::object batchExportReply(const BatchExportResult& r);

// The render options of one record: its path, edits, crop, quarter turns,
// film stock ("generic" when missing or empty) and negative flag (true when
// missing), with the batch's look. None without a path.
std::optional<ExportPhotoOptions> recordExportOptions(const library::PhotoRecord& record,
                                                      const ExportPhotoOptions& look);

// The system log (syslog(3) unless replaced).
void writeSystemLog(const ExportEnvironment& env, const std::string& line);

}  // namespace orv::output
