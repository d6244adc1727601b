// The user's folders: the four actions and folders.json.
#include "tests/library/CatalogTestKit.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace orv::library {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A name is limited to 99 characters counted as the user sees them: 99 copies of a two-code-point
// accented letter (198 code points) or of a flag (8 bytes each, 792 bytes) pass, while 100 plain
// letters fail. A blank name of spaces is accepted and only the empty name is refused.
TEST(Folders, NamesAreCountedInCharactersNotBytes) {
    test::TempHome home;
    // An empty system log keeps the load quiet; the catalog is loaded before any folder call is
    // made.
    Catalog catalog(CatalogOptions{.dataDir = home.dir("data"), .systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    struct Case { std::string name; bool accepted; };
    const Case cases[] = {
        {repeat("a", 99), true},
        {repeat("a", 100), false},
        {repeat("\xC3\xA9", 99), true},           // 198 bytes
        {repeat("e\xCC\x81", 99), true},          // 99 characters of two code points
        {repeat("\xF0\x9F\x87\xAA\xF0\x9F\x87\xB8", 99), true},  // flags: 8 bytes each
        {"   ", true},
        {"", false},
    };
    for (const auto& c : cases) {
        bj::object reply = catalog.createFolder(c.name);
        // Acceptance is read from the absence of an "error" member; the name's byte size is
        // printed to tell failing cases apart.
        EXPECT_EQ(!reply.contains("error"), c.accepted) << c.name.size();
        if (!c.accepted) { EXPECT_EQ(reply.at("error"), "Invalid name"); continue; }
        EXPECT_EQ(reply.at("name").as_string(), c.name);
        EXPECT_EQ(reply.at("id").as_string().size(), 36u);
        EXPECT_EQ(reply.at("created").as_string().size(), 20u);  // yyyy-MM-ddTHH:mm:ssZ
    }
}

TEST(Folders, RenameDeleteAssignAndTheFileOnDisk) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    std::string id = std::string(catalog.createFolder("Viaje").at("id").as_string());
    catalog.store().append(PhotoRecord{{"id", "P1"}});
    catalog.store().append(PhotoRecord{{"id", "P2"}, {"folder", id}});

    // Renaming to an empty name is accepted, unlike creating a folder with one.
    EXPECT_EQ(catalog.renameFolder(id, ""), (bj::object{{"renamed", true}}));
    EXPECT_EQ(catalog.renameFolder("nope", "x"), (bj::object{{"error", "Folder not found"}}));
    EXPECT_EQ(catalog.assignFolder("P1", id), (bj::object{{"assigned", true}}));
    // Assigning does not check that the folder exists: the id is stored as given, as the next
    // check shows.
    EXPECT_EQ(catalog.assignFolder("P1", "not-a-folder"), (bj::object{{"assigned", true}}));
    EXPECT_EQ(catalog.assignFolder("P9", id), (bj::object{{"error", "Photo not found"}}));
    EXPECT_EQ(catalog.store().find("P1")->at("folder"), "not-a-folder");

    // Deleting replies "deleted" even for an unknown id; a known one clears the folder of its
    // photos to "" and keeps the photos themselves, so the store still holds two.
    EXPECT_EQ(catalog.deleteFolder(id), (bj::object{{"deleted", true}}));
    EXPECT_EQ(catalog.deleteFolder("unknown"), (bj::object{{"deleted", true}}));
    EXPECT_EQ(catalog.store().find("P2")->at("folder"), "");
    EXPECT_EQ(catalog.store().size(), 2u);
    // The save is awaited before the file is read, so the file reflects the deletion.
    catalog.waitUntilSaved();
    EXPECT_EQ(test::fileText(dir / "folders.json"), "[]");
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(test::modeOf(dir / "folders.json"), 0600u);
}

// folders.json is laid out for people: one folder per block, one member per
// line, and reads back as the list the program holds.
TEST(Folders, TheFileIsPrettyPrinted) {
    test::TempHome home;
    const fs::path dir = home.dir("data");
    Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
    catalog.loadCatalogFromDisk();
    const std::string a = std::string(catalog.createFolder("Viaje").at("id").as_string());
    catalog.createFolder("Familia \"2024\"");
    catalog.waitUntilSaved();
    const std::string text = *test::fileText(dir / "folders.json");
    // Indentation is two spaces per level, so the file must open with a bracket, a brace and then
    // a member at four spaces.
    EXPECT_EQ(text.rfind("[\n  {\n    \"", 0), 0u) << text;
    EXPECT_NE(text.find("\n    \"id\": \"" + a + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("\n    \"name\": \"Familia \\\"2024\\\"\""), std::string::npos) << text;
    EXPECT_NE(text.find("\n  },\n  {\n"), std::string::npos) << text;
    // The file ends with the closing bracket and no newline after it.
    EXPECT_EQ(text.substr(text.size() - 6), "\n  }\n]");
    auto back = json::parse(text);
    ASSERT_TRUE(back);
    // Parsing the text back must give the same list the catalog holds in memory.
    EXPECT_EQ(*back, bj::value(catalog.folders().list()));
}

// A damaged file is moved aside under a "folders.json.corrupto-" name with its bytes unchanged,
// and the folders start empty. An empty list is never written over it. Only a change that leaves a
// real list writes the file again, and none of this is reported to the page.
TEST(Folders, ADamagedFileIsSetAsideAndNeverReplacedByAnEmptyList) {
    // Not a list of folders, and a folder that names a key twice.
    for (const char* damaged : {R"([{"id":"F","name":"Old"}, 3])", R"([{"id":"F","name":"Old","name":"Older"}])"}) {
        SCOPED_TRACE(damaged);
        test::TempHome home;
        const fs::path dir = home.dir("data");
        test::putFile(dir / "folders.json", damaged);
        test::PageLog page;
        Catalog catalog(CatalogOptions{.dataDir = dir, .callPage = page.caller(), .systemLog = [](const std::string&) {}});
        catalog.loadCatalogFromDisk();
        EXPECT_EQ(catalog.folders().size(), 0u);
        std::vector<fs::path> asides;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with("folders.json.corrupto-")) asides.push_back(e.path());
        ASSERT_EQ(asides.size(), 1u);
        EXPECT_EQ(test::fileText(asides[0]), damaged);

        catalog.deleteFolder("F");  // would write the empty list
        catalog.waitUntilSaved();
        // The deletion left an empty list, so nothing was written and the original file is gone,
        // having been moved aside.
        EXPECT_FALSE(fs::exists(dir / "folders.json"));
        catalog.createFolder("Nueva");  // a real list is written
        catalog.waitUntilSaved();
        EXPECT_NE(test::fileText(dir / "folders.json")->find("Nueva"), std::string::npos);
        EXPECT_TRUE(page.take().empty());
    }
}

// A name holding a byte that is not UTF-8 (raw, or escaped as our writer
// escapes it) is written back byte for byte when the list is saved again.
TEST(Folders, NamesThatAreNotUtf8KeepTheirBytes) {
    // The byte is given both raw and as the escape the writer uses for it; both must read back as
    // the same raw byte.
    for (const char* byte : {"\xE9", "\\udce9"}) {
        SCOPED_TRACE(byte);
        test::TempHome home;
        const fs::path dir = home.dir("data");
        // The byte appears in the name and in a member the program does not know, so both kinds of
        // value are checked.
        test::putFile(dir / "folders.json", std::string(R"([{"id":"F","name":"Caf)") + byte + R"(","x-de":"lat)" + byte + "\"}]");
        Catalog catalog(CatalogOptions{.dataDir = dir, .systemLog = [](const std::string&) {}});
        catalog.loadCatalogFromDisk();
        // Creating a folder forces the whole list, old folder included, to be written again.
        catalog.createFolder("Nueva");
        catalog.waitUntilSaved();
        auto back = json::parse(*test::fileText(dir / "folders.json"));
        ASSERT_TRUE(back && back->is_array() && back->as_array().size() == 2u);
        EXPECT_EQ(back->at(0), (bj::object{{"id", "F"}, {"name", "Caf\xE9"}, {"x-de", "lat\xE9"}}));
    }
}

// Every write is made to fail, so the save error path is taken.
TEST(Folders, AFailedWriteIsReportedAndTheFolderStaysListed) {
    test::TempHome home;
    test::PageLog page;
    Catalog catalog(CatalogOptions{
        .dataDir = home.dir("data"),
        .callPage = page.caller(),
        .systemLog = [](const std::string&) {},
        .writeFile = [](const fs::path&, std::string_view) { return platform::WriteResult{false, "create: Permission denied"}; },
    });
    catalog.loadCatalogFromDisk();
    catalog.createFolder("Nueva");
    catalog.waitUntilSaved();
    auto calls = page.take();
    ASSERT_EQ(calls.size(), 1u);
    // The failure reaches the page once, as the Spanish text followed by an object holding both
    // the Spanish and the English text.
    EXPECT_EQ(calls[0].second, R"(["carpetas: create: Permission denied",)"
                                 R"({"es":"carpetas: create: Permission denied","en":"folders: create: Permission denied"}])");
    // A failed save does not undo the creation: the folder is still listed in the catalog JSON.
    EXPECT_EQ(json::parse(catalog.catalogToJSON())->at("folders").as_array().size(), 1u);
}

}  // namespace
}  // namespace orv::library
