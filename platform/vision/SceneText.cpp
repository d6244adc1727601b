// Printed text by Tesseract's LSTM engine, Spanish and English. Page
// segmentation is automatic: the API's default single-block mode reads
// photographs as lines of junk at 0.4..0.6 confidence. Automatic mode in
// turn reports blank lines at 0.95 on photographs, so blank lines are dropped.
#include "platform/LibrariesSetUp.h"
#include "platform/vision/ModelFiles.h"
#include "platform/vision/SceneAnalysis.h"

#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <memory>

#include <dlfcn.h>

namespace orv::platform::vision {

namespace {

// Debian's Tesseract runs each line step as an OpenMP team of its own; on a
// busy machine the spinning teams made one page 60 times slower (17 s
// against 0.25 s for a 1024-pixel card). Recognition on this thread stays on
// this thread: no parallel level may be active. The setting is the thread's
// own, so LibRaw's OpenMP elsewhere keeps its teams. Looked up at run time
// because OpenMP comes with Tesseract, not with us.
void keepOpenMpOnThisThread() {
    using SetLevels = void (*)(int);
    if (auto set = reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
}

// One recogniser per thread: an instance is not safe to share, and starting
// one costs about half a second, so it lives as long as its thread.
tesseract::TessBaseAPI* threadReader() {
    struct Reader {
        std::unique_ptr<tesseract::TessBaseAPI> api;
        bool tried = false;
    };
    thread_local Reader reader;
    if (!reader.tried) {
        reader.tried = true;
        setUpPlatformLibraries();  // Tesseract's process-wide log setting
        keepOpenMpOnThisThread();
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        if (api->Init(nullptr, "spa+eng", tesseract::OEM_LSTM_ONLY) == 0) {
            api->SetPageSegMode(tesseract::PSM_AUTO);
            reader.api = std::move(api);
        } else {
            noteOnce("visión: sin datos de Tesseract (spa+eng); no se leerá texto");
        }
    }
    return reader.api.get();
}

std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    const auto first = std::find_if_not(s.begin(), s.end(), blank);
    const auto last = std::find_if_not(s.rbegin(), s.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

}  // namespace

std::vector<TextLine> recognizeText(const std::uint8_t* rgba, int width, int height) {
    std::vector<TextLine> out;
    if (!rgba || width < 1 || height < 1) return out;
    tesseract::TessBaseAPI* api = threadReader();
    if (!api) return out;
    try {
        const cv::Mat src(height, width, CV_8UC4, const_cast<std::uint8_t*>(rgba));
        cv::Mat grey;
        cv::cvtColor(src, grey, cv::COLOR_RGBA2GRAY);
        api->SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
        if (api->Recognize(nullptr) != 0) {
            api->Clear();
            return out;
        }
        std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                std::string line = trimmed(text.get());
                if (line.empty()) continue;
                const float confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
                out.push_back({std::move(line), confidence});
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        api->Clear();
    } catch (const cv::Exception&) {
        api->Clear();
    }
    return out;
}

}  // namespace orv::platform::vision
