#include "output/Copyright.h"

#include "imaging/Log.h"
#include "platform/files.h"

#include <cerrno>
#include <exiv2/exiv2.hpp>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orv::output {

namespace {

bool isHeif(const fs::path& path) {
    std::string ext = path.extension().string();
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".heic" || ext == ".heif";
}

// A private copy of `src` beside it, same bytes, mode 0600. The file lies
// where the photographer pointed, so it is read only as a regular file.
std::optional<fs::path> copyBeside(const fs::path& src) {
    const platform::RegularFile in(src);
    if (!in) return std::nullopt;
    std::string tmpl = (src.parent_path() / ("." + src.filename().string() + ".stamp-XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::nullopt;
    std::string buffer(std::size_t(1) << 20, '\0');
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in.fd(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!platform::writeAll(fd, std::string_view(buffer.data(), std::size_t(n)))) {
            ok = false;
            break;
        }
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return std::nullopt;
    }
    return fs::path(tmpl);
}

}  // namespace

bool addCopyrightMetadata(const fs::path& path, std::string_view copyright) {
    if (copyright.empty() || isHeif(path)) return false;
    auto tmp = copyBeside(path);
    if (!tmp) return false;
    try {
        auto image = Exiv2::ImageFactory::open(tmp->string());
        if (!image.get()) throw Exiv2::Error(Exiv2::kerErrorMessage, "no image");
        image->readMetadata();
        const std::string text(copyright);
        Exiv2::IptcData iptc = image->iptcData();
        // IPTC strings are declared UTF-8 through the coded character set.
        iptc["Iptc.Envelope.CharacterSet"] = "\x1B%G";
        iptc["Iptc.Application2.Copyright"] = text;
        image->setIptcData(iptc);
        Exiv2::ExifData exif = image->exifData();
        exif["Exif.Image.Copyright"] = text;
        image->setExifData(exif);
        image->writeMetadata();
    } catch (const std::exception& e) {
        imaging::logReason("copyright stamp skipped for " + path.filename().string() + ": " + e.what());
        ::unlink(tmp->c_str());
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ::chmod(tmp->c_str(), st.st_mode & 07777);
    if (::rename(tmp->c_str(), path.c_str()) != 0) { ::unlink(tmp->c_str()); return false; }
    return true;
}

std::vector<std::uint8_t> copyrightExifBlob(std::string_view copyright) {
    Exiv2::ExifData exif;
    exif["Exif.Image.Copyright"] = std::string(copyright);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return blob;
}

std::string copyrightXmpPacket(std::string_view copyright) {
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.rights"] = std::string("lang=x-default ") + std::string(copyright);
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::omitPacketWrapper) != 0) return {};
    return packet;
}

}  // namespace orv::output
