#pragma once
// The text of catalog.json: one object whose "photos" member is the array of
// records in catalog order. Reading and writing are split over all cores by
// record, because a life's catalog runs to hundreds of megabytes.
#include "library/PhotoRecord.h"
#include "platform/json.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace orv::library {

// The records of a catalog text; none unless the text is valid JSON, an
// object, and its "photos" member is an array of objects (other members are
// ignored; an empty array counts), and no object in it names a key twice.
// Bytes of a string that are not UTF-8 are kept, raw or escaped as the
// writer escapes them.
std::optional<std::vector<PhotoRecord>> parseCatalogText(std::string_view text);

// {"photos":[…]} compact, a byte of a string that is not UTF-8 kept (as its
// \udcXX escape) so that a path still names its file. A record holding a
// number JSON cannot carry (NaN, infinity) is written with that number as
// null, and counted.
struct SerializedCatalog {
    std::string text;
    std::size_t repairedRecords = 0;
};
// Appends the text of one record; a number JSON cannot carry is written as
// null. True when that repair was needed.
bool appendRecordText(std::string& out, const PhotoRecord& record, json::Bytes bytes);
SerializedCatalog serializeCatalog(const CatalogSnapshot& records);
std::string serializeRecords(std::span<const PhotoRecord> records);

// What identifies one version of a file on disk, to notice it was replaced.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    long long mtimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

enum class CatalogFileState { Missing, Usable, Unusable };
struct CatalogFileRead {
    CatalogFileState state = CatalogFileState::Missing;
    std::vector<PhotoRecord> records;
    std::string bytes;        // the text that was read (Usable only)
    FileIdentity identity;    // of the file that was read
};
CatalogFileRead readCatalogFile(const std::filesystem::path& path);

}  // namespace orv::library
