#include "output/RawExport.h"

#include "output/ExportNaming.h"
#include "output/KeptFiles.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orv::output {

namespace {

std::string errnoText(int e) { return std::strerror(e); }

}  // namespace

CopyResult copyOriginal(const fs::path& source, const fs::path& folder, const std::string& fileName) {
    CopyResult r;
    // Only a regular file is copied; a FIFO or a device is refused before
    // anything waits on it.
    const platform::RegularFile original(source);
    struct stat st {};
    if (!original || ::fstat(original.fd(), &st) != 0) {
        r.error = errnoText(errno);
        return r;
    }
    const int in = original.fd();
    // Written beside its name and placed whole at the first free name: a
    // quit or a kill never leaves part of a copy under a name.
    UnderWayFile copy(folder / fileName);
    if (!copy) {
        r.error = errnoText(copy.failure().errnum);
        return r;
    }
    if (!platform::copyFileContent(in, copy.fd(), st.st_size)) {
        r.error = errnoText(errno);
        return r;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(copy.fd(), times);
    const KeptWrite placed = copy.place(Placement::firstFreeName);
    if (!placed) {
        r.error = errnoText(placed.errnum);
        return r;
    }
    r.written = placed.placed;
    return r;
}

RawExportResult runRawExport(const RawExportOptions& o, const ExportEnvironment& env) {
    RawExportResult r;
    r.total = int(o.photoIds.size());
    r.folder = o.folder.string();
    ExportNaming naming(o.nameMode, o.namePrefix, o.nameSuffix, o.startSeq);
    for (const std::string& id : o.photoIds) {
        if (env.stopRequested && env.stopRequested()) {
            r.cancelled = true;
            break;
        }
        const library::SharedRecord record = env.record ? env.record(id) : nullptr;
        const auto path = record ? library::textOf(*record, "path") : std::nullopt;
        if (!path) continue;  // passed over: counted nowhere
        const fs::path source{std::string(*path)};
        const NameParts parts = originalNameParts(source.string());
        const std::string stem = naming.next(parts.base);
        // An original without an extension gives a copy whose name ends in a dot, as it always has.
        const std::string fileName = parts.extension.empty() ? fittedFileName(stem, "") + "."
                                                             : fittedFileName(stem, parts.extension);
        const CopyResult copy = copyOriginal(source, o.folder, fileName);
        if (!copy.written) {
            ++r.failed;
            if (r.error.empty()) r.error = copy.error;
            writeSystemLog(env, "EXPORT RAW: no se pudo copiar " + source.filename().string() + ": " + copy.error);
        } else {
            ++r.exported;
        }
        if (env.progress) env.progress(r.exported, r.total);
    }
    return r;
}

boost::json::object rawExportReply(const RawExportResult& r) {
    boost::json::object out{{"exported", r.exported}, {"fallidos", r.failed}, {"total", r.total}, {"folder", r.folder}};
    if (!r.error.empty()) out["error"] = r.error;
    if (r.cancelled) out["cancelado"] = true;
    return out;
}

}  // namespace orv::output
