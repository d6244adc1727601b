#include "platform/LibrariesSetUp.h"

#include <curl/curl.h>
#include <tesseract/baseapi.h>

#include <mutex>

namespace orv::platform {

namespace {

void setUpOnce() {
    // libcurl: its global set-up (TLS, resolver) is not thread-safe and must
    // come before the first handle (http.cpp).
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Tesseract: its log file is one setting for the whole process, although
    // it is set through an instance; every reader thread setting it again
    // would write one shared string from several threads. Readers
    // (vision/SceneText.cpp) only use it.
    tesseract::TessBaseAPI settings;
    settings.SetVariable("debug_file", "/dev/null");
}

}  // namespace

void setUpPlatformLibraries() {
    static std::once_flag once;
    std::call_once(once, setUpOnce);
}

}  // namespace orv::platform
