// exportPhoto and chooseExportFolder: the page's single-photo export and the
// folder it exports into. A folder the page names is judged on the global
// queue, as are the render and the write; panels are shown on the main
// thread.
#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "bridge/actions/ExportShared.h"
#include "library/BoundedQuestion.h"
#include "library/Catalog.h"
#include "output/ExportNaming.h"
#include "output/KeptFiles.h"
#include "output/SinglePhotoExport.h"
#include "platform/diag.h"
#include "platform/jobfate.h"
#include "platform/json.h"
#include "platform/lang.h"
#include "platform/prefs.h"
#include "platform/queues.h"
#include "platform/sanitize.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace orv::bridge {

output::ExportPhotoOptions readExportOptions(const Request& r) {
    output::ExportPhotoOptions o;
    o.path = r.str("path");
    // An export is kept: the develop view's aids to the eye stay out of it.
    for (const auto& [k, v] : platform::withoutViewAids(r.numberMap("params"))) o.params.emplace(k, v);
    o.filmStock = r.str("filmStock");
    o.isNegative = r.boolean("isNegative", false);
    o.format = r.str("format", "tiff");
    o.crop = r.crop();
    o.rotate90 = r.rotate90();
    o.quality = r.num("quality", 0.95);
    o.resize.mode = r.str("resizeMode");
    o.resize.longEdge = int(std::clamp<std::int64_t>(r.integer("longEdge", 0), -1, 1'000'000));
    o.resize.width = int(std::clamp<std::int64_t>(r.integer("width", 0), -1, 1'000'000));
    o.resize.height = int(std::clamp<std::int64_t>(r.integer("height", 0), -1, 1'000'000));
    o.resize.percent = int(std::clamp<std::int64_t>(r.integer("percent", 100), -1, 1'000'000));
    o.resize.cm = r.num("resizeCm", 20);
    o.resize.dpi = int(std::clamp<std::int64_t>(r.integer("resizeDpi", 300), -1, 1'000'000));
    o.colorSpace = r.str("colorSpace", "p3");
    o.sharpen = r.str("sharpen", "none");
    o.copyright = r.str("copyright");
    o.fileSizeLimitKB = int(std::clamp<std::int64_t>(r.integer("fileSizeLimitKB", 0), -1, 1'000'000));
    // As the page named it: judged on a worker (checkExportFolder), as the
    // folder may lie on a share that has stopped answering.
    o.targetDir = r.str("targetDir");
    o.fileName = platform::nombreSeguro(r.str("fileName"));
    o.subfolder = platform::nombreSeguro(r.str("subfolder"));
    o.frameColor = r.str("frameColor");
    o.frameW = r.num("frameW", 3);
    o.frameRound = r.flag("frameRound", false);
    o.frameWV = r.num("frameWV", -1);
    return o;
}

bool refusedName(const Request& r, std::initializer_list<std::string_view> members) {
    for (std::string_view m : members) {
        if (!platform::holdsControl(r.str(m))) continue;
        r.reply({{"error", "nombre no válido"}});
        return true;
    }
    return false;
}

std::vector<std::string> cataloguedOriginals(AppBridge& bridge) {
    std::vector<std::string> out;
    if (auto catalog = bridge.service<library::Catalog>())
        for (const auto& record : catalog->store().snapshot())
            if (auto path = library::textOf(*record, "path")) out.emplace_back(*path);
    return out;
}

output::SaveTarget checkedSaveTarget(AppBridge& bridge, const std::string& chosen) {
    return output::checkSaveTarget(chosen, cataloguedOriginals(bridge));
}

std::function<std::string(const std::string&)> panelNameRule(std::weak_ptr<AppBridge> weak,
                                                             std::function<std::string(const std::string&)> named) {
    return [weak, named = std::move(named)](const std::string& chosen) -> std::string {
        auto bridge = weak.lock();
        if (!bridge) return {};
        return checkedSaveTarget(*bridge, named ? named(chosen) : chosen).refusal;
    };
}

bool exportFolderAnswers(const fs::path& folder, bool make) {
    const library::Asked asked = library::askWithinBound(
        output::saveProbe(), make ? folder.parent_path().string() : folder.string(),
        [folder, make](const library::OriginalsProbe::Answered& answered) {
            std::error_code ec;
            if (make) {
                fs::create_directories(folder, ec);  // a failure shows as the write's error
                answered();
            }
            // Opening it asks the share itself, where the folder alone may
            // be answered from its cache.
            fs::directory_iterator opened(folder, ec);
        });
    // Nothing there to write into, on a disk that answered: the write says so.
    return asked != library::Asked::unanswered;
}

namespace {

// The names a batch export of the request's photos would give, in order.
std::vector<std::string> batchNames(AppBridge& bridge, const Request& r) {
    std::vector<std::string> names;
    const std::string ext = output::exportExtension(r.str("format", "jpeg"));
    output::ExportNaming naming(r.str("nameMode", "suffix"), r.str("namePrefix"), r.str("nameSuffix"),
                                r.integer("startSeq", 1));
    auto catalog = bridge.service<library::Catalog>();
    if (!catalog) return names;
    for (const std::string& id : r.strings("photoIds")) {
        auto record = catalog->store().find(id);
        if (!record) continue;  // the batch counts it as failed without using a number
        const std::string base =
            naming.sequential() ? std::string() : output::exportBase(library::textOf(*record, "filename").value_or("export"));
        names.push_back(output::fittedFileName(naming.next(base), ext));
    }
    return names;
}

// Those of `names` that a file in `dir` (the request's folder with its
// subfolder, already judged) already has; nothing known when the folder's
// volume stops answering meanwhile (or was already known silent). With no
// name to look up (no photo, or none the catalog knows), a name no export
// writes is looked up instead: the folder's disk is asked all the same, where
// the folder itself (its listing too) may be answered from a share's cache.
std::optional<boost::json::array> predictConflicts(const std::string& dir, std::vector<std::string> names) {
    auto taken = std::make_shared<std::vector<std::string>>();
    const bool onlyAsked = names.empty();
    if (onlyAsked) names.push_back(".orvane-folder-check");
    const library::Asked asked = library::askWithinBound(
        output::saveProbe(), dir,
        [taken, dir, names = std::move(names), onlyAsked](const library::OriginalsProbe::Answered& answered) {
            for (const std::string& name : names) {
                std::error_code ec;
                if (fs::exists(fs::path(dir) / name, ec) && !onlyAsked) taken->push_back(name);
                answered();
            }
        });
    boost::json::array conflicts;
    // A subfolder the export is to make: nothing in it yet.
    if (asked == library::Asked::absent) return conflicts;
    if (asked != library::Asked::answered) return std::nullopt;
    for (const std::string& name : *taken) conflicts.emplace_back(name);
    return conflicts;
}

void logExport(AppBridge& bridge, const output::ExportPhotoOptions& o) {
    auto& diag = bridge.diag();
    if (!diag.activo()) return;
    std::string keys;
    for (const auto& [k, v] : o.params) keys += (keys.empty() ? "" : ",") + k;  // std::map: ascending
    diag.log("EXPORT foto \u00ab" + o.format + "\u00bb " + o.colorSpace + " nitidez " + o.sharpen + " tama\u00f1o " +
             o.resize.mode + " \u00b7 marco \u00ab" + o.frameColor + "\u00bb " + json::decimalText(o.frameW) +
             "% \u00b7 ajustes: " + keys);
}

// Into a folder the page named: the file takes the first free name from
// the one asked for once it is whole, so no file is replaced and no name
// stands empty while the photo renders.
// Read and written within the bound of the original's disk and the
// folder's: given up, nothing is left under the name.
void startExport(Responder responder, output::ExportPhotoOptions o, fs::path dest) {
    FilePlaces places{.reads = {o.path}, .writesInto = {dest.parent_path().string()}};
    runFileWork(responder, {.name = "exportPhoto"}, std::move(places),
                [o = std::move(o), dest = std::move(dest)](const Responder& answer) {
                    answer.reply(output::runPhotoExport(o, dest, true));
                });
}

// Where the save panel answered: the save-target rule first, before
// anything is rendered; only a folder that is used becomes the next export
// folder.
void startPanelExport(std::weak_ptr<AppBridge> weak, Responder responder, output::ExportPhotoOptions o,
                      std::string chosen) {
    FilePlaces places{.reads = {o.path}, .writesInto = {fs::path(chosen).parent_path().string()}};
    runFileWork(responder, {.name = "exportPhoto"}, std::move(places),
                [weak, o = std::move(o), chosen = std::move(chosen)](const Responder& answer) {
        auto bridge = weak.lock();
        if (!bridge) return;
        const output::SaveTarget target = checkedSaveTarget(*bridge, chosen);
        bridge.reset();
        if (!target) {
            answer.reply({{"error", target.refusal}});
            return;
        }
        platform::Prefs::shared().setString("orv_export_dir", target.path.parent_path().string());
        answer.reply(output::runPhotoExport(o, target.path, false));
    });
}

// The file types the save panel offers for a format.
std::vector<std::string> panelExtensions(const std::string& format) {
    switch (output::exportFormat(format)) {
        case imaging::EncodeFormat::Png16: return {"png"};
        case imaging::EncodeFormat::Jpeg: return {"jpg", "jpeg"};
        case imaging::EncodeFormat::Heif8: return {"heic", "heif"};
        default: return {"tiff", "tif"};
    }
}

// Asks the save panel where the photo goes.
void showExportPanel(AppBridge& bridge, Responder responder, output::ExportPhotoOptions o) {
    PanelRequest panel;
    panel.kind = PanelRequest::Kind::save;
    panel.title = platform::orvNL("Exportar foto");
    panel.proposedName = fs::path(o.path).stem().string() + "." + output::exportExtension(o.format);
    panel.allowedExtensions = panelExtensions(o.format);
    panel.freeStanding = true;
    auto weak = bridge.weak();
    panel.nameRule = panelNameRule(weak);
    bridge.host().presentPanel(panel, [weak, responder, o = std::move(o)](PanelResult res) mutable {
        auto bridge = weak.lock();
        if (!bridge) return;
        if (!res.confirmed || res.paths.empty()) {
            responder.reply({{"cancelled", true}});
            return;
        }
        startPanelExport(weak, responder, std::move(o), res.paths.front());
    });
}

// Into the folder the page named, judged on a worker: it may lie on a share
// that has stopped answering, which is then said in words at once. A folder
// the rule refuses is asked for with the save panel instead; where the file
// really lands, subfolder and links included, is judged before anything is
// made there. The photo's original is asked first, within the same bound: a
// photo whose disk does not answer is said so before any folder is judged or
// any file written.
void startFolderExport(std::weak_ptr<AppBridge> weak, Responder responder, output::ExportPhotoOptions o) {
    FilePlaces places{.reads = {o.path}};
    runFileWork(responder, {.name = "exportPhoto"}, std::move(places), [weak, o = std::move(o)](const Responder& responder) mutable {
        if (!responder.bridgeAlive()) return;
        const output::ExportFolder named = output::checkExportFolder(o.targetDir);
        if (named.unanswered) {
            responder.reply({{"error", named.refusal}});
            return;
        }
        if (!named) {
            // The panel answers the page from now on, unless this judging was given up.
            if (!platform::claimCurrentJob()) return;
            platform::mainqueue::post([weak, responder, o = std::move(o)]() mutable {
                if (auto bridge = weak.lock()) showExportPanel(*bridge, responder, std::move(o));
            });
            return;
        }
        o.targetDir = named.path;
        const output::ExportFolder destination = output::checkExportFolder(o.targetDir, o.subfolder);
        if (!destination) {
            responder.reply({{"error", destination.refusal}});
            return;
        }
        const fs::path folder = destination.path;
        const std::string name = output::exportFileName(o);
        // The folder answered its judging a moment ago, perhaps from a cache
        // of its share's: a look inside it asks the share itself.
        if (!exportFolderAnswers(folder, !o.subfolder.empty())) {
            responder.reply({{"error", platform::orvNL(output::kFolderUnansweredRule)}});
            return;
        }
        // The export answers the page from now on, unless this judging was given up.
        if (!platform::claimCurrentJob()) return;
        platform::Prefs::shared().setString("orv_export_dir", o.targetDir);
        startExport(responder, std::move(o), folder / name);
    });
}

}  // namespace

void installExportActions(AppBridge& bridge) {
    // What a kill or a crash of an earlier run left beside its exports goes
    // first, off the main thread: a folder may lie on a share that is silent.
    bridge.addStartupHook([](AppBridge&) { output::startRemovingLeftoverWrites(); });
    // A file still being written when the quit has waited its time is
    // withdrawn, so no name is left empty or half written.
    bridge.addQuitHook([](AppBridge&) { output::withdrawUnfinishedWrites(); });
    bridge.addLetGoHook([](AppBridge&) { output::releaseWriteNotes(); });
    bridge.handle("exportPhoto", [](Request& r) {
        if (refusedName(r, {"fileName", "subfolder"})) return;
        output::ExportPhotoOptions o = readExportOptions(r);
        logExport(r.bridge(), o);
        if (!o.targetDir.empty()) {
            startFolderExport(r.bridge().weak(), r.responder(), std::move(o));
            return;
        }
        showExportPanel(r.bridge(), r.responder(), std::move(o));
    });

    // `allowed` says whether exports may write to `dir`, so the page can
    // refuse a folder while it is typed instead of after Export;
    // `unanswered` that it was refused because its disk did not answer.
    bridge.handle("checkExportConflicts", [](Request& r) {
        runJob(r.responder(), {.name = "checkExportConflicts"},
               [answer = r.responder(), dir = r.str("dir"), subfolder = r.str("subfolder"),
                names = batchNames(r.bridge(), r)]() mutable {
                   // The folder with the Subfolder row, as an export would judge it.
                   const output::ExportFolder judged = output::checkExportFolder(dir, subfolder);
                   std::optional<boost::json::array> conflicts;
                   if (!judged.path.empty()) conflicts = predictConflicts(judged.path, std::move(names));
                   // A folder whose files did not answer (though the folder
                   // itself did, from its share's cache) is not allowed either.
                   const bool unanswered = judged.unanswered || (!judged.path.empty() && !conflicts);
                   boost::json::object reply{{"conflicts", conflicts ? std::move(*conflicts) : boost::json::array{}},
                                             {"allowed", !judged.path.empty() && conflicts.has_value()}};
                   // Refused only because its disk did not answer: the page says so.
                   if (unanswered) reply["unanswered"] = true;
                   answer.reply(std::move(reply));
               });
    });

    bridge.handle("chooseExportFolder", [](Request& r) {
        const PanelRequest panel = folderPanel("Carpeta de exportacion \u2014 Orvane", "Elegir carpeta");
        auto weak = r.bridge().weak();
        Responder responder = r.responder();
        platform::mainqueue::post([weak, responder, panel] {
            auto bridge = weak.lock();
            if (!bridge) return;
            bridge->host().presentPanel(panel, [weak, responder](PanelResult res) {
                if (weak.expired()) return;
                if (!res.confirmed || res.paths.empty()) {
                    responder.reply({{"cancelled", true}});
                    return;
                }
                // A folder outside the rule is answered as chosen but not
                // allowed, and never remembered. Judged on a worker: it may
                // lie on a share that has stopped answering.
                runJob(responder, {.name = "chooseExportFolder"}, [responder, chosen = res.paths.front()] {
                    const std::string folder = output::exportFolder(chosen);
                    if (folder.empty()) {
                        responder.reply({{"path", chosen}, {"allowed", false}});
                        return;
                    }
                    platform::Prefs::shared().setString("orv_export_dir", folder);
                    responder.reply({{"path", folder}, {"allowed", true}});
                });
            });
        });
    });
}

}  // namespace orv::bridge
