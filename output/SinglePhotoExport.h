#pragma once
// Single-photo export: the destination (a folder with a collision-free name
// reserved on disk, or a file the user chose), the full-resolution render of
// the photo with its conversion, geometry and edits, and the finishing steps
// (resize, sharpen, frame, size limit, write, copyright). Returns the page's
// reply object; runs on a worker thread.
#include "adjust/EditParams.h"
#include "imaging/Image.h"
#include "output/ExportFinish.h"
#include "output/ImageWriter.h"
#include "platform/sanitize.h"

#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::output {

struct ExportPhotoOptions {
    std::string path;
    adjust::EditParams params;
    std::string filmStock;
    bool isNegative = false;
    std::string format = "tiff";
    std::optional<platform::Crop> crop;
    int rotate90 = 0;
    double quality = 0.95;
    ResizeOptions resize;
    std::string colorSpace = "p3";
    std::string sharpen = "none";
    std::string copyright;
    int fileSizeLimitKB = 0;
    std::string targetDir;  // already through the safe-folder rule
    std::string fileName;   // already through the safe-file-name rule
    std::string subfolder;  // already through the safe-file-name rule
    std::string frameColor;
    double frameW = 3;
    bool frameRound = false;
    double frameWV = -1;
};

// The name asked for in a folder: fileName, else the original's stem; the
// export's extension is added when the name has none (nothing after its last
// dot, or more than an extension holds), and the whole fits one component.
std::string exportFileName(const ExportPhotoOptions& o);

// Creates the first free name of base.ext, base_1.ext, base_2.ext, … in
// `folder` with O_EXCL, so two exports at once never take the same name. The
// empty file stands until the export replaces it (or removes it on failure).
std::optional<std::filesystem::path> reserveExportName(const std::filesystem::path& folder, const std::string& name);

// The developed photo at the full resolution of its original: converted,
// turned, straightened, cropped and developed. None when it cannot be read.
std::optional<imaging::Image> renderExportPhoto(const ExportPhotoOptions& o);
// The same in two steps: the converted, turned and cropped base, and that
// base developed with `params` (none when the pipeline gives nothing); a
// base handed over alone is developed in its own pixels.
std::optional<imaging::Image> renderExportBase(const ExportPhotoOptions& o);
std::optional<imaging::Image> developExportBase(const ExportPhotoOptions& o, imaging::Image base,
                                                const adjust::EditParams& params);

// The finishing steps before the write: resize, sharpening, frame, and the
// JPEG quality (the size-limit search when a limit is set).
struct FinishedImage {
    imaging::Image image;
    double quality = 0.95;
    std::string error;  // why it cannot be written (then there is no image)
};
FinishedImage finishExportImage(imaging::Image developed, const ExportPhotoOptions& o);

// Renders and writes to `dest`, answering {"exported":path}, {"error":"Cannot
// read: …","unreadable":true} when the disk fails a read of the original,
// {"error":"Cannot load"} for any other original that gives no picture, or
// {"error":"Export failed: …"}. A JPEG its size limit could not
// hold is still written; its reply adds "sizeLimitMissed": {"limitKB",
// "bytes"}, the limit and the size written. `dest` is a name reserved in a
// folder, or a file that already passed the save-target rule
// (checkSaveTarget). A reserved empty file at `dest` is removed when the
// export fails.
boost::json::object runPhotoExport(const ExportPhotoOptions& o, const std::filesystem::path& dest, bool destReserved);

}  // namespace orv::output
