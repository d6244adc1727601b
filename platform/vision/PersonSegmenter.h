#pragma once
// People in a picture: a selfie-segmentation network (models/selfie.pb, a
// frozen graph made at build time from the packaged model) gives a person
// probability per pixel; only the 8-connected regions of probability 0.5 and
// above that hold the centre of a detected face are kept, since the network
// also marks close-up animals. No face, no person.
//
// A missing or unreadable model is a clear state: segment() answers none and
// one diagnostic line is written per process ("piel: sin modelo de personas").
#include <cstdint>
#include <optional>
#include <vector>

namespace orv::platform::vision {

struct SegmentMask {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bytes;  // 0..255, 128 and above: a person
};

// The person mask of an 8-bit sRGB RGBA picture (packed rows), the picture's
// size; an all-zero mask when it shows no person; none when the model is
// unavailable or failed. Thread-safe (one network, used under a lock).
std::optional<SegmentMask> segmentPeople(const std::uint8_t* rgba, int width, int height);

// Whether the model loaded (loads it on first call).
bool personModelAvailable();

}  // namespace orv::platform::vision
