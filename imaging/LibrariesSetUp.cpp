#include "imaging/LibrariesSetUp.h"

#include "imaging/Log.h"
#include "platform/LibrariesSetUp.h"

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <mutex>

namespace orv::imaging {

namespace {

// exiv2 enters a namespace it meets for the first time in a packet into the
// XMP toolkit's table, which the whole process shares; with this lock such
// entries from several readers take turns. Never destroyed: a reader a stuck
// disk holds may still use it while the program ends.
std::recursive_mutex& xmpNamespaceLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

void lockXmpNamespaces(void* lock, bool take) {
    auto* m = static_cast<std::recursive_mutex*>(lock);
    if (take) m->lock();
    else m->unlock();
}

void setUpOnce() {
    platform::setUpPlatformLibraries();

    // exiv2. Our own log says why a file failed; its chatter adds nothing.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
#ifdef EXV_ENABLE_BMFF
    Exiv2::enableBMFF(true);
#endif
    // Every XMP decode or encode calls this too, and sets the toolkit up
    // there if it is not yet: on several workers at once that corrupts the
    // toolkit's tables. Done here, before any worker reads a packet.
    if (!Exiv2::XmpParser::initialize(lockXmpNamespaces, &xmpNamespaceLock()))
        logReason("exiv2: the XMP parser could not be set up");

    // libheif: its plugins are registered for the life of the process. No
    // matching heif_deinit: a decoder may still run on a thread a stuck disk
    // holds while the program ends.
    heif_init(nullptr);
}

}  // namespace

void setUpLibraries() {
    static std::once_flag once;
    std::call_once(once, setUpOnce);
}

}  // namespace orv::imaging
