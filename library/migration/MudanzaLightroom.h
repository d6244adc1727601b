#pragma once
// library/migration — bringing photos over from the other cataloguing
// program. Its catalog (.lrcat) is an SQLite file that may be the
// photographer's only copy of years of work, and a file we did not write: it
// is opened strictly read-only and immutable, with SQLite's defensive
// settings, no extensions, and a time limit on every reading, and only three
// fixed statements are ever run on it. Nothing here writes anywhere.
//
// May call: platform (unicode, files), sqlite3.
#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::library {

// One master photo of the other catalog.
struct LrFoto {
    std::string ruta;                 // absolute path (may hold a NUL: such a path is never found)
    int estrellas = 0;                // 0..5
    std::string bandera;              // "pick", "reject" or ""
    std::string color;                // our colour label value, or ""
    std::string fecha;                // the capture day (10 characters) or ""
    std::vector<std::string> palabras;
    std::vector<std::string> colecciones;
};

struct LrLectura {
    std::vector<LrFoto> fotos;
    std::optional<std::string> error;
};

namespace MudanzaLightroom {

inline constexpr const char* kErrorAbrir = "No se pudo abrir el catálogo.";
inline constexpr const char* kErrorNoCatalogo = "Este archivo no parece un catálogo .lrcat.";
inline constexpr const char* kErrorLectura = "No se pudo leer el catálogo entero: ";
inline constexpr const char* kErrorAbierto =
    "El catálogo está abierto en Lightroom o no se cerró bien: ciérralo y vuelve a intentarlo.";

// The only SQL run on a catalog.
inline constexpr const char* kSqlFotos =
    "SELECT i.id_local, r.absolutePath, fo.pathFromRoot, f.baseName, f.extension,\n"
    "       IFNULL(i.rating, 0), IFNULL(i.pick, 0), IFNULL(i.colorLabels, ''), IFNULL(i.captureTime, '')\n"
    "FROM Adobe_images i\n"
    "JOIN AgLibraryFile f ON i.rootFile = f.id_local\n"
    "JOIN AgLibraryFolder fo ON f.folder = fo.id_local\n"
    "JOIN AgLibraryRootFolder r ON fo.rootFolder = r.id_local\n"
    "WHERE i.masterImage IS NULL";
inline constexpr const char* kSqlPalabras =
    "SELECT ki.image, k.name FROM AgLibraryKeywordImage ki JOIN AgLibraryKeyword k ON ki.tag = k.id_local "
    "WHERE k.name IS NOT NULL";
inline constexpr const char* kSqlColecciones =
    "SELECT ci.image, c.name FROM AgLibraryCollectionImage ci JOIN AgLibraryCollection c ON ci.collection = "
    "c.id_local\n"
    "WHERE c.creationId = 'com.adobe.ag.library.collection' AND c.name IS NOT NULL AND lower(c.name) <> "
    "'quick collection'";

struct Opciones {
    // A reading that takes longer is interrupted (a crafted view could
    // otherwise loop for ever): an error, never a hang.
    std::chrono::milliseconds limite{60000};
    // Told now and then while the reading goes on, so a caller that bounds
    // a silent disk can tell a long reading from a stopped one.
    std::function<void()> avance;
};

// Reads the catalog at `path`: every master photo, in the order of the first
// statement; on failure no photos and one of the error texts above.
LrLectura leer(const std::filesystem::path& path, Opciones opciones = {});

// Our colour label for one of the other program's label names ("" when none).
std::string colorORV(std::string_view label);

// "file:" URI path of `path`: every byte outside the unreserved set and "/"
// as %XX (cannot fail, so the file name is never read as URI syntax).
std::string uriPath(std::string_view path);

// True when the catalog is in use or was left unfinished: a non-empty
// "-wal" beside it, or a "-journal" that starts with SQLite's journal magic.
// Both are read only when they are regular files.
bool abiertoEnOtroPrograma(const std::filesystem::path& path);

// True when a "-wal" or "-journal" beside the catalog is there but is no
// regular file (a FIFO, a folder, a device): such a catalog is refused.
bool companerosNoSonArchivos(const std::filesystem::path& path);

}  // namespace MudanzaLightroom

}  // namespace orv::library
