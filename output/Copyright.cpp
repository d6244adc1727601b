#include "output/Copyright.h"

#include "imaging/LibrariesSetUp.h"
#include "imaging/Log.h"

#include <exiv2/exiv2.hpp>

namespace orv::output {

bool stampCopyright(std::string& file, std::string_view copyright) {
    if (copyright.empty()) return true;
    imaging::setUpLibraries();  // at once when the program set it up at start
    try {
        // Read in place: the library's copy is made only by the write below.
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(file.data()), long(file.size()));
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
        Exiv2::BasicIo& io = image->io();
        const auto size = std::size_t(io.size());
        const char* stamped = reinterpret_cast<const char*>(io.mmap());
        // The unstamped bytes go before the stamped ones are copied out, so
        // a large file is held twice at most, never three times.
        std::string().swap(file);
        file.assign(stamped, size);
        return true;
    } catch (const std::exception& e) {
        imaging::logReason(std::string("copyright stamp skipped: ") + e.what());
        return false;
    }
}

std::vector<std::uint8_t> copyrightExifBlob(std::string_view copyright) {
    imaging::setUpLibraries();
    Exiv2::ExifData exif;
    exif["Exif.Image.Copyright"] = std::string(copyright);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return blob;
}

std::string copyrightXmpPacket(std::string_view copyright) {
    imaging::setUpLibraries();
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.rights"] = std::string("lang=x-default ") + std::string(copyright);
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::omitPacketWrapper) != 0) return {};
    return packet;
}

}  // namespace orv::output
