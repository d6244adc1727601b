#include "library/migration/MudanzaLightroom.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "library/migration/DescriptorVfs.h"
#include "platform/files.h"
#include "platform/unicode.h"

namespace fs = std::filesystem;

namespace orv::library::MudanzaLightroom {

namespace {

std::string textAt(sqlite3_stmt* st, int col) {
    const unsigned char* t = sqlite3_column_text(st, col);
    int n = sqlite3_column_bytes(st, col);
    if (!t || n <= 0) return {};
    return std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n));
}

// Clamped first, so a huge or infinite value never reaches the rounding.
int estrellasDe(double v) {
    if (!(v > 0)) return 0;  // also NaN
    return static_cast<int>(std::round(std::min(v, 5.0)));
}

std::string banderaDe(double v) {
    if (v > 0.5) return "pick";
    if (v < -0.5) return "reject";
    return {};
}

std::string fechaDe(const std::string& t) {
    if (platform::graphemeCount(t) < 10) return {};
    return platform::firstGraphemes(t, 10);
}

struct Conexion {
    sqlite3* db = nullptr;
    ~Conexion() { sqlite3_close_v2(db); }
};

struct Sentencia {
    sqlite3_stmt* st = nullptr;
    ~Sentencia() { sqlite3_finalize(st); }
};

struct Limite {
    std::chrono::steady_clock::time_point fin;
    const std::function<void()>* avance = nullptr;
};

int pasadoElLimite(void* data) {
    const auto* limite = static_cast<Limite*>(data);
    if (limite->avance && *limite->avance) (*limite->avance)();
    return std::chrono::steady_clock::now() > limite->fin ? 1 : 0;
}

void endurecer(sqlite3* db) {
    // The file is not ours: its schema gets no trust and cannot reach
    // functions with side effects, and no extension can be loaded.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
}

std::string errorDeLectura(sqlite3* db) { return std::string(kErrorLectura) + sqlite3_errmsg(db); }

// Appends the names of the second or third statement to their photos.
// Returns an error text when a step fails; a statement that cannot be
// prepared is skipped.
std::optional<std::string> anadirNombres(sqlite3* db, const char* sql, std::vector<LrFoto>& fotos,
                                         const std::unordered_map<sqlite3_int64, std::size_t>& porClave,
                                         std::vector<std::string> LrFoto::*lista) {
    Sentencia s;
    if (sqlite3_prepare_v2(db, sql, -1, &s.st, nullptr) != SQLITE_OK)
        return sqlite3_errcode(db) == SQLITE_INTERRUPT ? std::optional(errorDeLectura(db)) : std::nullopt;
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
        std::string nombre = textAt(s.st, 1);
        if (nombre.empty()) continue;
        auto it = porClave.find(sqlite3_column_int64(s.st, 0));
        if (it == porClave.end()) continue;
        auto& l = fotos[it->second].*lista;
        if (std::find(l.begin(), l.end(), nombre) == l.end()) l.push_back(std::move(nombre));
    }
    if (rc != SQLITE_DONE) return errorDeLectura(db);
    return std::nullopt;
}

}  // namespace

std::string uriPath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool abiertoEnOtroPrograma(const fs::path& path) {
    fs::path wal = path;
    wal += "-wal";
    {
        const platform::RegularFile log(wal);
        struct stat st {};
        if (log && ::fstat(log.fd(), &st) == 0 && st.st_size > 0) return true;
    }
    fs::path journal = path;
    journal += "-journal";
    const platform::RegularFile in(journal);
    if (!in) return false;
    static constexpr std::array<unsigned char, 8> magic{0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    std::array<unsigned char, 8> head{};
    ssize_t n;
    do n = ::pread(in.fd(), head.data(), head.size(), 0);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(head.size()) && head == magic;
}

bool companerosNoSonArchivos(const fs::path& path) {
    for (const char* suffix : {"-wal", "-journal"}) {
        fs::path beside = path;
        beside += suffix;
        struct stat st {};
        if (::stat(beside.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return true;
    }
    return false;
}

LrLectura leer(const fs::path& path, Opciones opciones) {
    LrLectura out;
    // Immutable means SQLite would not look at a journal or log: a catalog
    // in use or left half-written would be read torn, so it is refused.
    // Only regular files are read, the catalog and what lies beside it: a
    // FIFO would hold this worker for good. SQLite then reads the very file
    // checked here, through its descriptor, never the name again.
    const platform::RegularFile archivo(path);
    if (!archivo || companerosNoSonArchivos(path)) {
        out.error = kErrorAbrir;
        return out;
    }
    if (abiertoEnOtroPrograma(path)) {
        out.error = kErrorAbierto;
        return out;
    }
    Conexion c;
    if (openDescriptorDatabase(archivo.fd(), &c.db) != SQLITE_OK) {
        out.error = kErrorAbrir;
        return out;
    }
    endurecer(c.db);
    Limite limite{std::chrono::steady_clock::now() + opciones.limite, &opciones.avance};
    sqlite3_progress_handler(c.db, 1000, pasadoElLimite, &limite);

    std::vector<LrFoto> fotos;
    std::unordered_map<sqlite3_int64, std::size_t> porClave;
    {
        Sentencia s;
        if (sqlite3_prepare_v2(c.db, kSqlFotos, -1, &s.st, nullptr) != SQLITE_OK) {
            // Out of time while reading the schema is not a verdict on the file.
            out.error = sqlite3_errcode(c.db) == SQLITE_INTERRUPT ? errorDeLectura(c.db) : kErrorNoCatalogo;
            return out;
        }
        int rc;
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
            LrFoto f;
            f.ruta = textAt(s.st, 1) + textAt(s.st, 2) + textAt(s.st, 3);
            std::string ext = textAt(s.st, 4);
            if (!ext.empty()) f.ruta += "." + ext;
            f.estrellas = estrellasDe(sqlite3_column_double(s.st, 5));
            f.bandera = banderaDe(sqlite3_column_double(s.st, 6));
            f.color = colorORV(textAt(s.st, 7));
            f.fecha = fechaDe(textAt(s.st, 8));
            // A key seen twice keeps its first photo (the id is the table's key).
            if (porClave.emplace(sqlite3_column_int64(s.st, 0), fotos.size()).second) fotos.push_back(std::move(f));
        }
        if (rc != SQLITE_DONE) {
            out.error = errorDeLectura(c.db);
            return out;
        }
    }
    for (auto [sql, lista] : {std::pair{kSqlPalabras, &LrFoto::palabras}, std::pair{kSqlColecciones, &LrFoto::colecciones}}) {
        if (auto err = anadirNombres(c.db, sql, fotos, porClave, lista)) {
            out.error = std::move(err);
            return out;
        }
    }
    out.fotos = std::move(fotos);
    return out;
}

std::string colorORV(std::string_view label) {
    static const std::vector<std::pair<const char*, std::vector<std::string_view>>> filas = {
        {"red", {"red", "rojo", "rouge", "rot", "rosso", "vermelho"}},
        {"yellow", {"yellow", "amarillo", "jaune", "gelb", "giallo", "amarelo"}},
        {"green", {"green", "verde", "vert", "grun"}},
        {"blue", {"blue", "azul", "bleu", "blau", "blu"}},
        {"purple", {"purple", "morado", "purpura", "violeta", "violet", "lila", "viola", "roxo"}},
    };
    if (label.empty()) return {};
    const std::string palabra = platform::removeDiacritics(platform::toLowerCase(label));
    for (const auto& [valor, palabras] : filas)
        if (std::find(palabras.begin(), palabras.end(), palabra) != palabras.end()) return valor;
    return {};
}

}  // namespace orv::library::MudanzaLightroom
