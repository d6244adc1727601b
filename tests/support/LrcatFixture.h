/*
 * Creates an SQLite file with the eight tables and fills them through one generic exec that binds
 * a vector of variant values to '?' placeholders. The constructor opens the file, creates the
 * tables and begins a transaction that close commits, so all inserts share one transaction until
 * close or destruction. Each helper returns the new row's id, which callers pass on to link rows.
 * The chain runs root, folder, file, image, and keywords and collections join images through two
 * link tables. photo builds that whole chain from a single path.
 */
#pragma once
// Builds a small catalog of the other cataloguing program at run time with
// SQLite: its eight tables with only the columns our reader uses.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace orv::test {

class LrcatBuilder {
public:
    using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

    explicit LrcatBuilder(const std::filesystem::path& file) {
        // exec throws when a CREATE fails, for instance when the file already holds one of these
        // tables, so the builder expects a fresh file.
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot create catalog");
        exec("CREATE TABLE AgLibraryRootFolder (id_local INTEGER PRIMARY KEY, absolutePath TEXT)", {});
        exec("CREATE TABLE AgLibraryFolder (id_local INTEGER PRIMARY KEY, rootFolder INTEGER, pathFromRoot TEXT)", {});
        exec("CREATE TABLE AgLibraryFile (id_local INTEGER PRIMARY KEY, folder INTEGER, baseName TEXT, extension TEXT)", {});
        // rating, pick, colorLabels and captureTime have no declared type, so each keeps whatever
        // storage class the test binds: null, integer, real or text.
        exec("CREATE TABLE Adobe_images (id_local INTEGER PRIMARY KEY, rootFile INTEGER, rating, pick, "
             "colorLabels, captureTime, masterImage INTEGER)", {});
        exec("CREATE TABLE AgLibraryKeyword (id_local INTEGER PRIMARY KEY, name TEXT)", {});
        exec("CREATE TABLE AgLibraryKeywordImage (id_local INTEGER PRIMARY KEY, image INTEGER, tag INTEGER)", {});
        exec("CREATE TABLE AgLibraryCollection (id_local INTEGER PRIMARY KEY, name TEXT, creationId TEXT)", {});
        exec("CREATE TABLE AgLibraryCollectionImage (id_local INTEGER PRIMARY KEY, collection INTEGER, image INTEGER)", {});
        // Every insert runs inside this one transaction, and none of them reaches the file for
        // other connections until close commits.
        exec("BEGIN", {});
    }
    ~LrcatBuilder() { close(); }

    // Commits and closes; the file is complete afterwards.
    void close() {
        // The guard makes close idempotent, so an explicit close followed by the destructor
        // commits only once.
        if (!db_) return;
        exec("COMMIT", {});
        sqlite3_close(db_);
        db_ = nullptr;
    }

    std::int64_t root(const std::string& absolutePath) {
        return insert("INSERT INTO AgLibraryRootFolder (absolutePath) VALUES (?)", {absolutePath});
    }
    std::int64_t folder(std::int64_t root, const std::string& pathFromRoot) {
        return insert("INSERT INTO AgLibraryFolder (rootFolder, pathFromRoot) VALUES (?, ?)", {root, pathFromRoot});
    }
    std::int64_t file(std::int64_t folder, const std::string& baseName, const std::string& extension) {
        return insert("INSERT INTO AgLibraryFile (folder, baseName, extension) VALUES (?, ?, ?)",
                      {folder, baseName, extension});
    }
    struct Image {
        // Every field defaults to null, so an Image() row sets only rootFile.
        Value rating = nullptr, pick = nullptr, label = nullptr, capture = nullptr;
        Value master = nullptr;
    };
    std::int64_t image(std::int64_t file, const Image& i) {
        return insert("INSERT INTO Adobe_images (rootFile, rating, pick, colorLabels, captureTime, masterImage) "
                      "VALUES (?, ?, ?, ?, ?, ?)",
                      {file, i.rating, i.pick, i.label, i.capture, i.master});
    }
    // A photo file in its own root and folder, split like the program does.
    std::int64_t photo(const std::filesystem::path& path) { return photo(path, Image()); }
    std::int64_t photo(const std::filesystem::path& path, const Image& i) {
        // Each call inserts a new root and folder row, even for a path already added. For
        // /photos/2020/a.JPG the root is "/", pathFromRoot is "photos/2020/", baseName is "a", and
        // extension is "JPG" without its dot. A file directly in the root gets pathFromRoot "".
        auto r = root(path.root_path().string());
        auto rel = path.parent_path().relative_path().string();
        auto f = folder(r, rel.empty() ? rel : rel + "/");
        return image(file(f, path.stem().string(), path.has_extension() ? path.extension().string().substr(1) : ""), i);
    }
    std::int64_t keyword(const Value& name) { return insert("INSERT INTO AgLibraryKeyword (name) VALUES (?)", {name}); }
    void tag(std::int64_t image, std::int64_t keyword) {
        insert("INSERT INTO AgLibraryKeywordImage (image, tag) VALUES (?, ?)", {image, keyword});
    }
    std::int64_t collection(const Value& name, const std::string& creationId = "com.adobe.ag.library.collection") {
        return insert("INSERT INTO AgLibraryCollection (name, creationId) VALUES (?, ?)", {name, creationId});
    }
    void collect(std::int64_t collection, std::int64_t image) {
        insert("INSERT INTO AgLibraryCollectionImage (collection, image) VALUES (?, ?)", {collection, image});
    }
    std::int64_t insert(const std::string& sql, const std::vector<Value>& values) {
        exec(sql, values);
        // id_local is an INTEGER PRIMARY KEY and so is the rowid, which makes the last inserted
        // rowid the id that the other tables refer to.
        return sqlite3_last_insert_rowid(db_);
    }
    void exec(const std::string& sql, const std::vector<Value>& values) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        // SQLite numbers placeholders from 1, so value k binds to k+1; the nullptr alternative,
        // the only one left after the three checks, binds NULL.
        for (std::size_t k = 0; k < values.size(); ++k) {
            int i = static_cast<int>(k) + 1;
            const Value& v = values[k];
            if (auto* n = std::get_if<std::int64_t>(&v)) sqlite3_bind_int64(st, i, *n);
            else if (auto* d = std::get_if<double>(&v)) sqlite3_bind_double(st, i, *d);
            else if (auto* s = std::get_if<std::string>(&v))
                sqlite3_bind_text(st, i, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            else sqlite3_bind_null(st, i);
        }
        // A single step is taken; a row result is accepted like completion rather than treated as
        // an error.
        int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace orv::test
