#include "tests/support/xmp_files.h"

#include "tests/support/fixtures.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::test {

namespace fs = std::filesystem;

namespace {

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
    const std::size_t length = body.size() + 2;  // the length counts its own two bytes
    std::vector<std::uint8_t> app1{0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF)};
    app1.insert(app1.end(), body.begin(), body.end());
    bytes.insert(bytes.begin() + 2, app1.begin(), app1.end());
    writeBytes(path, bytes);
    return path;
}

}  // namespace orv::test
