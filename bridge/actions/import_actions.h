#pragma once
// The import's road in for other action groups: one import on a worker,
// answered to the page like the import's own actions.
#include "bridge/Request.h"
#include "library/import/Importer.h"

namespace orv::bridge {

class AppBridge;

// Runs `request` on a worker (after expanding folders when `expand`); the
// import answers `answer` itself. Main thread.
void startImportRequest(AppBridge& bridge, const Responder& answer, library::ImportRequest request, bool expand);

}  // namespace orv::bridge
