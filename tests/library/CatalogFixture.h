/*
 * Builds realistic photo records at run time for the catalog tests. fixtureRecord(i) derives every
 * varying field from the index i, so the same i always gives the same record, and a test can
 * rebuild one record to compare. The edits, conversion settings and density analysis go into
 * string fields as JSON text. fixtureCatalogText(n) joins records 0 to n-1 under "photos".
 */
#pragma once
// Photo records shaped like real ones (edits, crop, conversion settings and a
// frozen density analysis stored as JSON text), made at run time for the
// catalog tests, the crash test and the catalog benchmark.
#include "library/PhotoRecord.h"
#include "platform/json.h"

#include <cstdio>
#include <string>

namespace orv::test {

inline std::string fixtureId(std::size_t i) {
    char buf[64];
    // The first group is i in 8 hex digits, the last is i*7919 in 12; i=1 gives
    // "00000001-0000-4000-8000-000000001EEF".
    std::snprintf(buf, sizeof buf, "%08zX-0000-4000-8000-%012zX", i, i * 7919);
    return buf;
}

inline library::PhotoRecord fixtureRecord(std::size_t i, const std::string& folder = "/media/archivo/Carrete") {
    namespace bj = boost::json;
    // Each run of 36 indices shares a roll; i=40 is in "Carrete 1".
    const std::string roll = "Carrete " + std::to_string(i / 36);
    const std::string name = "IMG_" + std::to_string(1000 + i) + ".CR2";
    bj::object edits{{"exposure", 0.25 + double(i % 7) / 10}, {"contrast", std::int64_t(i % 20)},
                     {"temperature", -3.5}, {"highlights", -12}, {"shadows", 8.75}, {"vibrance", 0.1},
                     {"heal0x", 0.31}, {"heal0y", 0.62}, {"heal0r", 0.004}, {"mask0s0x", 0.5}};
    bj::array curve;
    // 64 points rising from 0 to 1, shifted by 0, 0.001 or 0.002 as i%3 varies, so neighbouring
    // records differ.
    for (int k = 0; k < 64; ++k) curve.emplace_back(double(k) / 63.0 + double(i % 3) * 1e-3);
    bj::object analysis{{"baseR", 0.81}, {"baseG", 0.53}, {"baseB", 0.31}, {"dMinR", 0.12},
                        {"dMaxR", 2.41}, {"gammaR", 0.62}, {"curveR", curve}, {"frozen", true}};
    bj::object conv{{"exposure", 0.3}, {"warmth", -0.1}, {"profile", "portra"}, {"bn", false}};
    bj::object r;
    r["id"] = fixtureId(i);
    // The roll number is appended to folder with no separator: i=40 gives
    // "/media/archivo/Carrete1/IMG_1040.CR2".
    r["path"] = folder + std::to_string(i / 36) + "/" + name;
    r["filename"] = name;
    r["extension"] = "cr2";
    r["isRaw"] = true;
    r["width"] = 6000;
    r["height"] = 4000;
    r["thumbnail"] = "/home/u/.local/share/Orvane/thumbs/" + fixtureId(i) + ".jpg";
    r["thumbV"] = 3;
    r["filmStock"] = "generic";
    r["isNegative"] = true;
    r["rating"] = std::int64_t(i % 6);
    r["notes"] = "";
    r["roll"] = roll;
    r["folder"] = "";
    r["dateAdded"] = "2024-05-01T10:00:00Z";
    r["captureDate"] = "1998-07-14";
    r["tags"] = bj::array{"playa", "familia", "verano"};
    r["crop"] = "[0.05,0.04,0.9,0.92,1.5]";
    r["rotate90"] = 0;
    r["edits"] = *json::write(edits);
    r["convParams"] = *json::write(conv);
    r["convFrame"] = "[0.02,0.03,0.96,0.94]";
    r["densityAnalysis"] = *json::write(analysis);
    return r;
}

inline std::string fixtureCatalogText(std::size_t n) {
    std::string s = "{\"photos\":[";
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes before every record except the first, which keeps the array valid.
        if (i) s += ',';
        s += *json::write(boost::json::value(fixtureRecord(i)));
    }
    s += "]}";
    return s;
}

}  // namespace orv::test
