/*
 * Writes XMP into files by hand. A JPEG gets an APP1 segment spliced in after its start marker. A
 * TIFF gets its XML packet tag set through libtiff and its first directory rewritten. A PNG gets
 * an iTXt chunk, with a CRC computed here, spliced in after IHDR. xmpPacket gives each n its own
 * namespace, and editHistoryXmp pads a packet with ancestor ids up to a requested size.
 */
#include "tests/support/xmp_files.h"

#include "tests/support/fixtures.h"

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::test {

namespace fs = std::filesystem;

namespace {

// The namespace URI and the prefix both carry n, so packets for different n declare different
// namespaces.
std::string xmpPacket(int n) {
    const std::string ns = "http://example.org/orvane-test/scan" + std::to_string(n) + "/1.0/";
    const std::string prefix = "scan" + std::to_string(n);
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
           "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
           "    xmlns:" + prefix + "=\"" + ns + "\"\n"
           "    xmp:CreatorTool=\"Film scanner\"\n"
           "    " + prefix + ":Frame=\"" + std::to_string(n) + "\">\n"
           "   <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">Roll " + std::to_string(n) +
           "</rdf:li></rdf:Alt></dc:rights>\n"
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

}  // namespace

fs::path writeJpegWithXmp(const fs::path& path, int n, int width, int height) {
    writeJpeg(path, gradientImage(width, height));
    auto bytes = readBytes(path);
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) throw std::runtime_error("not a JPEG: " + path.string());
    // APP1 right after the start of image: the XMP namespace, its NUL, the packet.
    const std::string body = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + xmpPacket(n);
    // The length is two bytes, high byte first, so the body must stay at or under 65,533 bytes.
    const std::size_t length = body.size() + 2;  // the length counts its own two bytes
    std::vector<std::uint8_t> app1{0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)};
    app1.insert(app1.end(), body.begin(), body.end());
    // Offset 2 is just past the start-of-image marker checked above.
    bytes.insert(bytes.begin() + 2, app1.begin(), app1.end());
    writeBytes(path, bytes);
    return path;
}

std::string editHistoryXmp(std::size_t bytes) {
    std::string packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
        "    xmp:CreateDate=\"2019-03-04T05:06:07\"\n"
        "    photoshop:ColorMode=\"3\">\n"
        "   <photoshop:DocumentAncestors>\n"
        "    <rdf:Bag>\n";
    const std::string tail =
        "    </rdf:Bag>\n"
        "   </photoshop:DocumentAncestors>\n"
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>";
    packet.reserve(bytes + 128);
    char id[96];
    // Each entry line is 67 bytes, so the result reaches at least `bytes` and overshoots by less
    // than 67. When the fixed parts already reach that size, no entries are added.
    for (unsigned i = 0; packet.size() + tail.size() < bytes; ++i) {
        // The last id field is i itself, so every entry differs.
        std::snprintf(id, sizeof id, "     <rdf:li>xmp.did:%08x-5f3a-4c1e-9b7d-%012x</rdf:li>\n", i * 2654435761u, i);
        packet += id;
    }
    return packet + tail;
}

fs::path addXmpToTiff(const fs::path& path, const std::string& packet) {
    TIFF* t = TIFFOpen(path.c_str(), "r+");
    if (!t) throw std::runtime_error("not a TIFF: " + path.string());
    // Both calls must succeed; the file is closed before any throw.
    const bool ok = TIFFSetField(t, TIFFTAG_XMLPACKET, std::uint32_t(packet.size()), packet.data()) == 1 &&
                    TIFFRewriteDirectory(t) == 1;
    TIFFClose(t);
    if (!ok) throw std::runtime_error("XMP not written: " + path.string());
    return path;
}

namespace {

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is folded in only when c is odd, one bit at a time from the lowest.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Most significant byte first, as PNG stores lengths and CRCs.
    for (int k = 3; k >= 0; --k) out.push_back(std::uint8_t(v >> (8 * k)));
}

}  // namespace

fs::path addXmpToPng(const fs::path& path, const std::string& packet) {
    auto bytes = readBytes(path);
    // 8 + 8 + 13 + 4 = 33: after the signature come the IHDR chunk's length and type, its 13 data
    // bytes and its CRC.
    constexpr std::size_t kAfterHeader = 8 + 8 + 13 + 4;  // signature, IHDR
    if (bytes.size() < kAfterHeader || bytes[1] != 'P') throw std::runtime_error("not a PNG: " + path.string());
    // Keyword, its NUL, not compressed, no method, no language, no
    // translated keyword: then the packet.
    std::vector<std::uint8_t> body{'i', 'T', 'X', 't'};
    const std::string keyword = "XML:com.adobe.xmp";
    body.insert(body.end(), keyword.begin(), keyword.end());
    body.insert(body.end(), {0, 0, 0, 0, 0});
    body.insert(body.end(), packet.begin(), packet.end());
    std::vector<std::uint8_t> chunk;
    // The length leaves out the 4-byte type at the front of body, but the CRC below covers both
    // type and data.
    putBigEndian(chunk, std::uint32_t(body.size() - 4));
    chunk.insert(chunk.end(), body.begin(), body.end());
    putBigEndian(chunk, crc32(body.data(), body.size()));
    bytes.insert(bytes.begin() + kAfterHeader, chunk.begin(), chunk.end());
    writeBytes(path, bytes);
    return path;
}

}  // namespace orv::test
