#include "output/BatchExport.h"

#include "output/ExportNaming.h"
#include "output/ExportTargets.h"
#include "platform/json.h"
#include "platform/jsonread.h"
#include "platform/sanitize.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <set>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orv::output {

namespace {

// Bytes of one image of the working format (four floats a pixel).
std::size_t pixelBytes(std::size_t pixels) { return pixels * imaging::Image::kChannels * sizeof(float); }

// One photo made ready for its write: everything that may run beside the
// write of the photo before it.
struct Prepared {
    enum class State { missing, unanswered, renderFailed, ready } state = State::missing;
    std::string base;         // the name's base, from the record's file name
    FinishedImage finished;
    std::size_t renderBytes = 0;  // the developed full-resolution image
};

// Renders and finishes one photo into `p` (ready, or renderFailed). A photo
// the batch gave up while its read was held stops once the read returns:
// its development would take memory and cores the batch counts for the
// photos after it.
void develop(const ExportPhotoOptions& opts, Prepared& p, const std::atomic<bool>& givenUp) {
    p.state = Prepared::State::renderFailed;
    try {
        auto base = renderExportBase(opts);
        if (!base || givenUp) return;
        auto developed = developExportBase(opts, std::move(*base), opts.params);
        if (!developed || developed->empty() || givenUp) return;
        p.renderBytes = pixelBytes(developed->pixelCount());
        p.finished = finishExportImage(std::move(*developed), opts);
        if (!p.finished.error.empty()) return;
    } catch (const std::exception&) {
        // Out of memory or a codec that threw: this photo fails, the batch goes on.
        return;
    }
    p.state = Prepared::State::ready;
}

Prepared prepare(const std::string& id, const BatchExportOptions& o, const ExportEnvironment& env) {
    Prepared p;
    const library::SharedRecord record = env.record ? env.record(id) : nullptr;
    if (!record) return p;
    auto opts = recordExportOptions(*record, o.look);
    if (!opts) return p;
    p.base = exportBase(library::textOf(*record, "filename").value_or("export"));
    if (env.unanswered && env.unanswered(opts->path)) {
        p.state = Prepared::State::unanswered;
        return p;
    }
    if (!env.readWithinBound) {
        const std::atomic<bool> kept{false};
        develop(*opts, p, kept);
        return p;
    }
    // Made on the read's thread, which may outlive this photo's turn.
    struct Made {
        Prepared p;
        std::atomic<bool> givenUp{false};
    };
    auto made = std::make_shared<Made>();
    if (!env.readWithinBound(opts->path, [made, opts = *opts] { develop(opts, made->p, made->givenUp); })) {
        made->givenUp = true;
        p.state = Prepared::State::unanswered;
        return p;
    }
    made->p.base = std::move(p.base);
    return std::move(made->p);
}

}  // namespace

void writeSystemLog(const ExportEnvironment& env, const std::string& line) {
    if (env.systemLog) env.systemLog(line);
    else ::syslog(LOG_NOTICE, "%s", line.c_str());
}

std::optional<ExportPhotoOptions> recordExportOptions(const library::PhotoRecord& record,
                                                      const ExportPhotoOptions& look) {
    auto path = library::textOf(record, "path");
    if (!path) return std::nullopt;
    ExportPhotoOptions o = look;
    o.path = std::string(*path);
    o.params.clear();
    for (const auto& [k, v] : platform::editsParams(record)) o.params.emplace(k, v);
    auto crop = library::textOf(record, "crop");
    o.crop = platform::parseCropString(crop ? std::optional<std::string>(*crop) : std::nullopt);
    o.rotate90 = int(json::readInteger(record, "rotate90", 0) % 4);
    o.filmStock = std::string(library::textOf(record, "filmStock").value_or(""));
    if (o.filmStock.empty()) o.filmStock = "generic";
    o.isNegative = json::readBool(record, "isNegative", true);
    return o;
}

BatchExportResult runBatchExport(const BatchExportOptions& o, const ExportEnvironment& env) {
    BatchExportResult r;
    r.total = int(o.photoIds.size());
    r.folder = o.folder.string();
    ExportNaming naming(o.nameMode, o.namePrefix, o.nameSuffix, o.startSeq);
    const std::string ext = exportExtension(o.look.format);
    const OriginalFiles originals(env.originals);
    const ImageFileWriter write = env.writer ? env.writer
                                             : [](imaging::Image img, const fs::path& to, std::string_view format,
                                                  double quality, std::string_view space, const EmbeddedMetadata* m,
                                                  Placement placement, fs::path* placedAt) {
                                                   return exportImage(std::move(img), to, format, quality, space, m,
                                                                      placement, placedAt);
                                               };
    const EmbeddedMetadata embed{o.look.copyright};
    bool diskFull = false, cancelled = false;
    std::future<Prepared> ahead;
    std::size_t largestRender = 0;
    // The files this batch wrote, by identity (a disk that ignores case
    // gives two spellings one file): the overwrite mode replaces what was
    // there before the batch, never a photo of its own, so a second photo of
    // one name (two rolls' c0.tif) takes the next free name instead.
    std::set<std::pair<dev_t, ino_t>> ownFiles;
    const auto identity = [](const fs::path& p) -> std::optional<std::pair<dev_t, ino_t>> {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return std::nullopt;
        return std::pair{st.st_dev, st.st_ino};
    };

    for (std::size_t i = 0; i < o.photoIds.size(); ++i) {
        if (env.stopRequested && env.stopRequested()) {
            cancelled = true;
            break;
        }
        Prepared cur = ahead.valid() ? ahead.get() : prepare(o.photoIds[i], o, env);
        largestRender = std::max(largestRender, cur.renderBytes);
        // This photo's image and its colour-converted copy for the encoder.
        const std::size_t inHand = 2 * pixelBytes(cur.finished.image.pixelCount());
        r.peakPixelBytes = std::max(r.peakPixelBytes, std::max(inHand, 2 * cur.renderBytes));
        // The next photo renders beside this one's write when both fit: its
        // decode and development hold about two full-resolution images.
        if (i + 1 < o.photoIds.size() && inHand + 2 * largestRender <= env.pixelBudgetBytes) {
            r.peakPixelBytes = std::max(r.peakPixelBytes, inHand + 2 * largestRender);
            ahead = std::async(std::launch::async, prepare, std::cref(o.photoIds[i + 1]), std::cref(o), std::cref(env));
        }

        if (cur.state == Prepared::State::missing) {
            ++r.failed;
            continue;
        }
        if (cur.state == Prepared::State::unanswered) {
            ++r.failed;
            if (r.error.empty()) r.error = "disco sin respuesta";
            continue;
        }
        if (cur.state == Prepared::State::renderFailed) {
            ++r.failed;
            if (r.error.empty()) r.error = cur.finished.error.empty() ? "render" : cur.finished.error;
            continue;
        }
        const std::string fileName = fittedFileName(naming.next(cur.base), ext);
        ExportTarget target = chooseExportTarget(o.folder, fileName, o.overwriteMode, originals);
        if (target.placement == Placement::replace && !ownFiles.empty())
            if (const auto there = identity(target.path); there && ownFiles.contains(*there))
                target.placement = Placement::firstFreeName;
        if (target.skip) {
            ++r.skipped;
            continue;
        }
        if (target.protectedOriginal) ++r.protectedFiles;
        fs::path written = target.path;
        if (auto err = write(std::move(cur.finished.image), target.path, o.look.format, cur.finished.quality,
                             o.look.colorSpace, &embed, target.placement, &written)) {
            ++r.failed;
            if (r.error.empty()) r.error = err->message;
            if (err->diskFull()) {
                diskFull = true;
                break;
            }
            writeSystemLog(env, "EXPORT: fallo en " + target.path.filename().string() + ": " + err->message);
        } else {
            ++r.exported;
            if (const auto made = identity(written)) ownFiles.insert(*made);
            if (auto miss = sizeLimitMissed(written, o.look.format, o.look.fileSizeLimitKB)) {
                ++r.overSizeLimit;
                r.largestOverBytes = std::max(r.largestOverBytes, miss->bytes);
                r.sizeLimitKB = miss->limitKB;
            }
        }
        if (env.progress) env.progress(r.exported, r.total);
    }
    if (ahead.valid()) ahead.wait();  // a photo rendered ahead of a stop is dropped
    if (diskFull) {
        r.failed += std::max(0, r.total - r.exported - r.failed - r.skipped);
        r.error = "disco lleno";
    }
    if (cancelled) r.error = "cancelado";
    return r;
}

boost::json::object batchExportReply(const BatchExportResult& r) {
    boost::json::object reply{{"exported", r.exported}, {"failed", r.failed}, {"skipped", r.skipped},
                              {"protected", r.protectedFiles}, {"total", r.total}, {"error", r.error},
                              {"folder", r.folder}};
    if (r.overSizeLimit > 0)
        reply["sizeLimitMissed"] = {
            {"files", r.overSizeLimit}, {"limitKB", r.sizeLimitKB}, {"largestBytes", r.largestOverBytes}};
    return reply;
}

}  // namespace orv::output
