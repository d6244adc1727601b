// guardarMapa: the printing map the page draws, sent as a JPEG data URL and
// saved where the photographer chooses in a save panel, by the save-target
// rule of every export. The data is checked before any panel opens; the file
// is written whole or not at all.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/AppBridge.h"
#include "bridge/Jobs.h"
#include "bridge/actions/ActionGroups.h"
#include "bridge/actions/ExportShared.h"
#include "library/Catalog.h"
#include "output/ExportNaming.h"
#include "output/KeptFiles.h"
#include "platform/base64.h"
#include "platform/files.h"
#include "platform/lang.h"
#include "platform/queues.h"
#include "platform/sanitize.h"

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace orv::bridge {

namespace {

constexpr std::string_view kJpegDataPrefix = "data:image/jpeg;base64,";
constexpr std::size_t kMaxDataBytes = 79'999'999;

// The JPEG bytes of a data URL, or none when it is not one: another type, too
// long, not strict Base64, or bytes that do not start a JPEG.
std::optional<std::string> jpegOfDataUrl(std::string_view datos) {
    if (datos.size() > kMaxDataBytes || !datos.starts_with(kJpegDataPrefix)) return std::nullopt;
    auto bytes = platform::base64Decode(datos.substr(kJpegDataPrefix.size()));
    if (!bytes || bytes->size() < 5 || static_cast<unsigned char>((*bytes)[0]) != 0xFF ||
        static_cast<unsigned char>((*bytes)[1]) != 0xD8)
        return std::nullopt;
    return bytes;
}

// "<photo's file name without extension>_mapa.jpg", "foto_mapa.jpg" without one.
std::string proposedMapName(AppBridge& bridge, const std::string& photoId) {
    std::string basis = "foto";
    if (auto catalog = bridge.service<library::Catalog>())
        if (auto record = catalog->store().find(photoId))
            if (auto name = library::textOf(*record, "filename")) basis = *name;
    return output::exportBase(basis, "foto") + "_mapa.jpg";
}

void guardarMapa(Request& r) {
    auto jpeg = jpegOfDataUrl(r.str("datos"));
    if (!jpeg) {
        r.reply({{"error", "datos"}});
        return;
    }
    PanelRequest panel;
    panel.kind = PanelRequest::Kind::save;
    panel.title = platform::orvNL("Guardar el mapa de positivado");
    panel.proposedName = proposedMapName(r.bridge(), r.str("photoId"));
    panel.allowedExtensions = {"jpg", "jpeg"};
    panel.freeStanding = true;
    auto bytes = std::make_shared<const std::string>(std::move(*jpeg));
    auto weak = r.bridge().weak();
    // The name the save writes is the chosen one through the safe-file-name
    // rule (below); the panel asks the rule about that one.
    panel.nameRule = panelNameRule(weak, [](const std::string& chosen) {
        const fs::path p = chosen;
        const std::string name = platform::nombreSeguro(p.filename().string());
        return name.empty() ? chosen : (p.parent_path() / name).string();
    });
    Responder responder = r.responder();
    platform::mainqueue::post([weak, responder, panel, bytes] {
        auto bridge = weak.lock();
        if (!bridge) return;
        bridge->host().presentPanel(panel, [weak, responder, bytes](PanelResult res) {
            auto bridge = weak.lock();
            if (!bridge) return;
            if (!res.confirmed || res.paths.empty()) {
                responder.reply({{"cancelled", true}});
                return;
            }
            const bj::object failed{{"error", "escribir"}};
            // The name through the safe-file-name rule; a name with nothing
            // left cannot be written.
            const fs::path chosen = res.paths.front();
            const std::string name = platform::nombreSeguro(chosen.filename().string());
            if (name.empty()) {
                responder.reply(failed);
                return;
            }
            // Written within the bound of the folder's disk.
            runFileWork(responder, {.name = "guardarMapa", .errorReply = failed},
                        {.writesInto = {chosen.parent_path().string()}},
                        [weak, bytes, chosen = chosen.parent_path() / name, failed](const Responder& responder) {
                auto bridge = weak.lock();
                if (!bridge) return;
                const output::SaveTarget target = checkedSaveTarget(*bridge, chosen.string());
                bridge.reset();
                if (!target) {
                    responder.reply({{"error", target.refusal}});
                    return;
                }
                const fs::path& dest = target.path;
                if (!output::writeKeptFile(dest, *bytes, output::Placement::replace)) {
                    responder.reply(failed);
                    return;
                }
                responder.reply({{"ok", true}, {"path", dest.string()}});
            });
        });
    });
}

}  // namespace

void installPrintingMapActions(AppBridge& bridge) {
    bridge.handle("guardarMapa", guardarMapa);
}

}  // namespace orv::bridge
