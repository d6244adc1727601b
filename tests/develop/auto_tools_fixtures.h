/*
 * Gives each automatic-tool test its own temporary home, a catalog loaded from that home's data
 * folder, an image engine, and a scans folder for negatives written at run time. Tests put records
 * into the catalog, call a tool, then read back whole records or single string fields. parsed
 * turns a tool's reply into a JSON object, or records a test failure.
 */
#pragma once
// A catalog and engine of their own for the automatic tool tests, with
// negatives written at run time.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>

#include "engine/ImageProcessor.h"
#include "library/Catalog.h"
#include "platform/json.h"
#include "tests/support/TempHome.h"
#include "tests/support/fixtures.h"
#include "tests/support/frame_fixtures.h"

namespace orv::test {

class AutoToolTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so home must come before dir and catalog, which use
    // its folders.
    TempHome home;
    std::filesystem::path dir = home.dir("scans");
    engine::ImageProcessor engine;
    library::Catalog catalog{library::CatalogOptions{.dataDir = home.dir("data"),
                                                     .systemLog = [](const std::string&) {}}};

    AutoToolTest() { catalog.loadCatalogFromDisk(); }

    std::string writeNeg(const std::string& name, const imaging::Image& neg) {
        // Negatives are written as 16-bit TIFFs in 64-row strips.
        return writeTiff(dir / name, neg, TiffFixture{.bits = 16, .rowsPerStrip = 64}).string();
    }
    void add(boost::json::object rec) { catalog.store().append(std::move(rec)); }
    boost::json::object record(const std::string& id) {
        auto r = catalog.store().find(id);
        // A missing record comes back as an empty object.
        return r ? *r : boost::json::object{};
    }
    std::string text(const std::string& id, const char* key) {
        auto r = catalog.store().find(id);
        if (!r || !r->contains(key) || !r->at(key).is_string()) return "<none>";
        return std::string(r->at(key).get_string());
    }
};

inline boost::json::object parsed(const std::string& text) {
    auto v = json::parse(text);
    if (!v || !v->is_object()) {
        // This failure does not stop the test; later at() calls on the empty object will throw.
        ADD_FAILURE() << "not a JSON object: " << text;
        return {};
    }
    return v->as_object();
}

}  // namespace orv::test
