/*
 * Builds the layer's camera-free results: the two JSON texts from property records, status texts
 * for connection errors, download paths, and the mapping from camera-service results to the
 * layer's codes. Record bytes are read as little-endian elements whose width comes from the low
 * four bits of the type, and `valuesList` either expands a range record or lists its elements.
 * `jsonObject` walks the records in the order given and keeps only codes its table names, so the
 * two JSON builders differ only in table and member body. `putText` hands a finished text to the
 * caller whole or not at all.
 */
#include "tether/SonyTetherRules.h"

#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace orv::tether::sony {

namespace {

struct Named {
    std::uint32_t code;
    const char* name;
};

// Records whose code is missing here are left out of `propsJson`; the codes are the same eight
// that `propsCodes` asks for.
constexpr Named kPropNames[] = {{256, "fnumber"},  {259, "shutter"},   {260, "iso"},      {261, "program"},
                                {265, "focusmode"}, {1288, "lvquality"}, {282, "priority"}, {280, "lveffect"}};
// The focus counterpart: the same nine codes as `focusCodes`, and the only codes `focusDiagJson`
// writes.
constexpr Named kFocusNames[] = {{265, "modo"},    {275, "area"},    {1799, "indicacion"},
                                 {528, "prioridadAFS"}, {606, "afConObturador"}, {287, "nearFar"},
                                 {289, "puntoAF"}, {285, "lupa"},    {1894, "posicion"}};
constexpr std::uint32_t kRangeBit = 0x4000;
// Caps a range expansion, so a range of 0 to 65535 with step 1 lists only 0 to 999.
constexpr std::size_t kMaxListed = 1000;
constexpr std::uint32_t kLupa = 285;

template <std::size_t N>
const char* nameOf(const Named (&table)[N], std::uint32_t code) {
    for (const auto& n : table)
        if (n.code == code) return n.name;
    return nullptr;
}

// Element `i` is read low byte first, so width 2 over {0x10, 0x27} gives 0x2710 (10000); the
// caller keeps `i` below bytes.size() / width, because nothing here checks it.
std::uint64_t element(const std::vector<std::uint8_t>& bytes, std::size_t i, int width) {
    std::uint64_t v = 0;
    for (int b = 0; b < width; ++b) v |= std::uint64_t(bytes[i * std::size_t(width) + std::size_t(b)]) << (8 * b);
    return v;
}

std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
    return buf;
}

std::string valuesList(const PropRecord& p) {
    const int width = elementWidth(p.type);
    // A type of width 0 gives a count of 0 and an empty list, which also avoids dividing by zero.
    const std::size_t count = width ? p.bytes.size() / std::size_t(width) : 0;
    std::vector<std::uint64_t> out;
    // A range is expanded only when exactly three elements are present; anything else is listed
    // element by element. For example, min 100, max 400, step 100 gives 100,200,300,400, and the
    // loop stops at 400 because 400 minus 400 is less than the step.
    if ((p.type & kRangeBit) && count == 3) {
        const std::uint64_t lo = element(p.bytes, 0, width), hi = element(p.bytes, 1, width);
        std::uint64_t step = element(p.bytes, 2, width);
        // A step of 0 would never advance, so it is treated as 1.
        if (step == 0) step = 1;
        for (std::uint64_t v = lo; v <= hi && out.size() < kMaxListed; v += step) {
            out.push_back(v);
            if (hi - v < step) break;  // the next value would pass the maximum (or wrap)
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) out.push_back(element(p.bytes, i, width));
    }
    std::string s;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(out[i]);
    }
    return s;
}

}  // namespace

int elementWidth(std::uint32_t type) {
    // Any other low nibble has no readable width, so its values list comes out empty.
    switch (type & 0xF) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 4;
        case 4: return 8;
        default: return 0;
    }
}

std::vector<std::uint8_t> packValues(const std::vector<std::uint64_t>& values, std::uint32_t type) {
    const int width = elementWidth(type);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(values.size() * std::size_t(width));
    for (std::uint64_t v : values)
        for (int b = 0; b < width; ++b) bytes.push_back(std::uint8_t(v >> (8 * b)));
    return bytes;
}

const std::vector<std::uint32_t>& propsCodes() {
    static const std::vector<std::uint32_t> codes = {256, 259, 260, 261, 265, 1288, 282, 280};
    return codes;
}

const std::vector<std::uint32_t>& focusCodes() {
    static const std::vector<std::uint32_t> codes = {265, 275, 1799, 528, 606, 287, 289, 285, 1894};
    return codes;
}

namespace {

// `{` + one member per record whose code `table` names, written by `body`
// after its quoted name and colon + `}`; no spaces anywhere.
template <std::size_t N, class Body>
std::string jsonObject(const std::vector<PropRecord>& props, const Named (&table)[N], Body body) {
    std::string s = "{";
    for (const auto& p : props) {
        const char* name = nameOf(table, p.code);
        if (!name) continue;
        // A size above 1 means something follows the opening brace, so every member except the
        // first is preceded by a comma.
        if (s.size() > 1) s += ',';
        s += '"';
        s += name;
        s += "\":";
        body(s, p);
    }
    return s + "}";
}

}  // namespace

std::string propsJson(const std::vector<PropRecord>& props) {
    return jsonObject(props, kPropNames, [](std::string& s, const PropRecord& p) {
        s += "{\"code\":" + std::to_string(p.code) + ",\"value\":" + std::to_string(p.value) +
             ",\"canSet\":" + (p.canSet ? "true" : "false") + ",\"type\":" + std::to_string(p.type) +
             ",\"values\":[" + valuesList(p) + "]}";
    });
}

std::string focusDiagJson(const std::vector<PropRecord>& props) {
    return jsonObject(props, kFocusNames, [](std::string& s, const PropRecord& p) {
        // Values are written in hex here, while `propsJson` writes them in decimal.
        s += "{\"v\":\"" + hex(p.value) + "\",\"cambia\":" + (p.canSet ? "1" : "0");
        if (p.code == kLupa) {
            s += ",\"valores\":[";
            // At most 16 eight-byte words are listed, and trailing bytes that do not fill a word
            // are ignored.
            const std::size_t words = std::min<std::size_t>(p.bytes.size() / 8, 16);
            for (std::size_t i = 0; i < words; ++i) s += (i ? ",\"" : "\"") + hex(element(p.bytes, i, 8)) + '"';
            s += ']';
        }
        s += '}';
    });
}

std::uint32_t writeType(std::uint32_t code) {
    switch (code) {
        case 1: case 256: case 265: case 280: case 282: case 1288: return 2;
        case 287: return 0x1002;
        // Codes not listed above are written with type 3.
        default: return 3;
    }
}

std::string errorText(std::uint32_t error) {
    switch (error) {
        case 0x8207: return "Se perdió la conexión con la cámara — reconectando…";
        case 0x8208:
            return "La cámara no respondió a tiempo. Despiértala o apágala/enciéndela. Si sigue: cierra Chrome y "
                   "Capture One (pueden retener la cámara) — ORV reintenta solo.";
        case 0x820A:
            return "La cámara rechazó la conexión. ¿Otra app (Imaging Edge/C1) la está usando? Ciérrala — ORV "
                   "reintenta solo.";
        case 0x820B: return "La cámara está ocupada. ORV reintenta solo en unos segundos.";
        case 0x8210:
            return "La cámara la tiene agarrada otro proceso (el gestor de fotos de macOS o Capture One). ORV lo "
                   "aparta y reintenta solo — espera unos segundos.";
        default: {
            char buf[64];
            // Unlisted codes appear as four lowercase hex digits, so 0x820C is shown as
            // "(0x820c)".
            std::snprintf(buf, sizeof buf, "Error de conexión con la cámara (0x%04x)", unsigned(error));
            return buf;
        }
    }
}

std::string downloadPath(const std::string& folder, const std::string& name) {
    // The name is returned unchanged when it is empty, when it is already absolute, or when there
    // is no folder.
    if (name.empty() || name.front() == '/' || folder.empty()) return name;
    // "/pics" and "/pics/" both give "/pics/a.jpg" for "a.jpg", so the separator is never doubled.
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::uint32_t connectionError(int code) {
    switch (code) {
        case GP_ERROR_IO_USB_CLAIM: return 0x8210;
        case GP_ERROR_TIMEOUT: return 0x8208;
        case GP_ERROR_CAMERA_BUSY: return 0x820B;
        case GP_ERROR_IO: case GP_ERROR_IO_INIT: case GP_ERROR_IO_READ: case GP_ERROR_IO_WRITE:
        case GP_ERROR_IO_UPDATE: case GP_ERROR_IO_USB_CLEAR_HALT: case GP_ERROR_IO_USB_FIND:
        case GP_ERROR_IO_LOCK:
            return 0x8207;
        default: return 0x820C;
    }
}

std::int32_t putText(const std::string& text, char* out, std::int32_t outLen) {
    // The NUL needs room too, so a 10-byte text needs an `outLen` of at least 11, and an `outLen`
    // of 0 always gives -3.
    if (text.size() >= std::size_t(outLen)) return -3;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

}  // namespace orv::tether::sony
