// The TF.js-to-GraphDef converter (tools/models/tfjs_to_graphdef.py) on a
// tiny model written here with everything the packaged vision models use
// that OpenCV 4.6 cannot read as TF.js writes it: float16 weights, fused
// convolutions with their bias and activation, a scalar constant, nodes
// listed consumers first, and a tail of unsupported operations cut off by
// --output. The converted net must compute what the layers compute by hand.
#include <gtest/gtest.h>

#include <opencv2/dnn.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>
#include "tests/support/TreePaths.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 4, kOut = 2;
// Conv 3 × 3 × 1 → 2 (HWIO), its bias, the scale and the 1 × 1 depthwise step;
// all exact in float16.
const float kConv[9 * kOut] = {0.5f, -0.25f, 0.25f, 0.5f, -0.5f, 0.0f, 1.0f, 0.25f, 0.0f,
                               0.75f, 0.25f, -0.25f, 1.0f, 0.5f, 0.25f, -1.0f, 0.0f, 0.5f};
const float kConvBias[kOut] = {-0.5f, 0.25f};
const float kScale = 0.5f;
const float kDepthwise[kOut] = {2.0f, -1.5f};
const float kDepthwiseBias[kOut] = {0.125f, 0.25f};

void appendHalf(std::string& blob, const float* v, int n) {
    for (int i = 0; i < n; ++i) {
        const _Float16 h = static_cast<_Float16>(v[i]);
        blob.append(reinterpret_cast<const char*>(&h), 2);
    }
}

template <typename T>
void appendRaw(std::string& blob, T v) {
    blob.append(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string tinyModelJson() {
    const std::string half = R"("dtype":"float32","quantization":{"dtype":"float16","original_dtype":"float32"})";
    const std::string convAttrs =
        R"("strides":{"list":{"i":["1","1","1","1"]}},"padding":{"s":"U0FNRQ=="},"data_format":{"s":"TkhXQw=="},)"
        R"("dilations":{"list":{"i":["1","1","1","1"]}},"T":{"type":"DT_FLOAT"},"num_args":{"i":"1"},"epsilon":{"f":0})";
    // Consumers before producers, the tail first of all.
    return R"({"format":"graph-model","modelTopology":{"node":[
      {"name":"top","op":"TopKV2","input":["out","top/k"],"attr":{"T":{"type":"DT_FLOAT"},"sorted":{"b":true}}},
      {"name":"out","op":"Sigmoid","input":["dw"],"attr":{"T":{"type":"DT_FLOAT"}}},
      {"name":"dw","op":"FusedDepthwiseConv2dNative","input":["scaled","dw/w","dw/b"],"attr":{)" + convAttrs +
           R"(,"fused_ops":{"list":{"s":["Qmlhc0FkZA=="]}}}},
      {"name":"scaled","op":"Mul","input":["conv","scale"],"attr":{"T":{"type":"DT_FLOAT"}}},
      {"name":"conv","op":"_FusedConv2D","input":["in","conv/w","conv/b"],"attr":{)" + convAttrs +
           R"(,"fused_ops":{"list":{"s":["Qmlhc0FkZA==","UmVsdQ=="]}}}},
      {"name":"top/k","op":"Const","attr":{"dtype":{"type":"DT_INT32"},"value":{"tensor":{"dtype":"DT_INT32","tensorShape":{}}}}},
      {"name":"scale","op":"Const","attr":{"dtype":{"type":"DT_FLOAT"},"value":{"tensor":{"dtype":"DT_FLOAT","tensorShape":{}}}}},
      {"name":"dw/b","op":"Const","attr":{"dtype":{"type":"DT_FLOAT"},"value":{"tensor":{"dtype":"DT_FLOAT","tensorShape":{"dim":[{"size":"2"}]}}}}},
      {"name":"dw/w","op":"Const","attr":{"dtype":{"type":"DT_FLOAT"},"value":{"tensor":{"dtype":"DT_FLOAT","tensorShape":{"dim":[{"size":"1"},{"size":"1"},{"size":"2"},{"size":"1"}]}}}}},
      {"name":"conv/b","op":"Const","attr":{"dtype":{"type":"DT_FLOAT"},"value":{"tensor":{"dtype":"DT_FLOAT","tensorShape":{"dim":[{"size":"2"}]}}}}},
      {"name":"conv/w","op":"Const","attr":{"dtype":{"type":"DT_FLOAT"},"value":{"tensor":{"dtype":"DT_FLOAT","tensorShape":{"dim":[{"size":"3"},{"size":"3"},{"size":"1"},{"size":"2"}]}}}}},
      {"name":"in","op":"Placeholder","attr":{"dtype":{"type":"DT_FLOAT"},"shape":{"shape":{"dim":[{"size":"1"},{"size":"4"},{"size":"4"},{"size":"1"}]}}}}
    ],"versions":{"producer":1}},
    "weightsManifest":[{"paths":["tiny.bin"],"weights":[
      {"name":"conv/w","shape":[3,3,1,2],)" + half + R"(},
      {"name":"conv/b","shape":[2],)" + half + R"(},
      {"name":"dw/w","shape":[1,1,2,1],)" + half + R"(},
      {"name":"dw/b","shape":[2],)" + half + R"(},
      {"name":"scale","shape":[],"dtype":"float32"},
      {"name":"top/k","shape":[],"dtype":"int32"}]}]})";
}

std::string tinyModelWeights() {
    std::string blob;
    appendHalf(blob, kConv, 9 * kOut);
    appendHalf(blob, kConvBias, kOut);
    appendHalf(blob, kDepthwise, kOut);
    appendHalf(blob, kDepthwiseBias, kOut);
    appendRaw(blob, kScale);
    appendRaw(blob, std::int32_t(3));
    return blob;
}

// What the layers compute: conv (SAME, zero padding) + bias, ReLU, × scale,
// per-channel 1 × 1 depthwise + bias, sigmoid. Channel-major, like OpenCV's output.
std::vector<float> byHand(const float* in) {
    std::vector<float> out(std::size_t(kOut) * kSide * kSide);
    for (int c = 0; c < kOut; ++c)
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                float s = kConvBias[c];
                for (int ky = 0; ky < 3; ++ky)
                    for (int kx = 0; kx < 3; ++kx) {
                        const int sy = y + ky - 1, sx = x + kx - 1;
                        if (sy < 0 || sx < 0 || sy >= kSide || sx >= kSide) continue;
                        s += in[sy * kSide + sx] * kConv[(ky * 3 + kx) * kOut + c];
                    }
                const float d = std::max(s, 0.0f) * kScale * kDepthwise[c] + kDepthwiseBias[c];
                out[(std::size_t(c) * kSide + y) * kSide + x] = 1.0f / (1.0f + std::exp(-d));
            }
    return out;
}

struct Converted {
    fs::path dir;
    int status = -1;
    Converted(const std::string& extraArgs) {
        dir = fs::temp_directory_path() / ("orv-converter-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "tiny.json") << tinyModelJson();
        std::ofstream(dir / "tiny.bin", std::ios::binary) << tinyModelWeights();
        const std::string cmd = std::string("python3 '") + orv::test::inSourceTree("tools/models/tfjs_to_graphdef.py") + "' '" + (dir / "tiny.json").string() +
                                "' '" + (dir / "tiny.pb").string() + "' " + extraArgs + " 2>'" + (dir / "err.txt").string() + "'";
        status = std::system(cmd.c_str());
    }
    ~Converted() { fs::remove_all(dir); }
    fs::path pb() const { return dir / "tiny.pb"; }
};

TEST(ModelConverter, ConvertedGraphComputesWhatTheLayersDo) {
    Converted model("--output out");
    ASSERT_EQ(model.status, 0) << "the converter failed (python3 missing?)";
    cv::dnn::Net net = cv::dnn::readNetFromTensorflow(model.pb().string());
    ASSERT_FALSE(net.empty());
    float in[kSide * kSide];
    for (int i = 0; i < kSide * kSide; ++i) in[i] = float((i * 7) % 11) / 4.0f - 1.0f;
    const int dims[] = {1, 1, kSide, kSide};  // OpenCV takes NCHW and feeds the graph's NHWC
    net.setInput(cv::Mat(4, dims, CV_32F, in));
    const cv::Mat out = net.forward();
    ASSERT_EQ(out.total(), std::size_t(kOut) * kSide * kSide);
    const auto expected = byHand(in);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(out.ptr<float>()[i], expected[i], 1e-5) << "at " << i;
}

// Without the cut, the unsupported tail stays and the importer refuses it
// (which is why the scene model is cut); a missing output node is an error
// of the converter, not an empty graph.
TEST(ModelConverter, TailStaysWithoutTheCutAndUnknownOutputsFail) {
    {
        Converted whole("");
        ASSERT_EQ(whole.status, 0);
        EXPECT_ANY_THROW(cv::dnn::readNetFromTensorflow(whole.pb().string()).forward());
    }
    Converted wrong("--output nowhere");
    EXPECT_NE(wrong.status, 0);
    EXPECT_FALSE(fs::exists(wrong.pb()));
}

}  // namespace
