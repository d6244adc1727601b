#pragma once
// How batch export, raw export and the conflict check name files: a prefix
// and a running number ("Roll-001"), or the original's base and a suffix.
// One routine for all three, so a prediction names what a batch writes.
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::output {

class ExportNaming {
public:
    // `prefix` and `suffix` as the page sent them (they pass the safe-file-name
    // rule here); numbering starts at `startSeq`, 1 when below 1.
    ExportNaming(std::string_view nameMode, std::string_view prefix, std::string_view suffix, std::int64_t startSeq);

    // The next name without extension: "<prefix>-%03d" in the custom mode with
    // a prefix, else `base` + suffix. Every call uses up a number.
    std::string next(std::string_view base);

    bool sequential() const { return sequential_; }

private:
    bool sequential_;
    std::string prefix_, suffix_;
    std::int64_t seq_;
};

// The base of a name from stored text (a record's `filename`, which may hold
// folders such as "a/../../x.jpg"): its last component without extension,
// through the safe-file-name rule; `fallback` when nothing is left.
std::string exportBase(std::string_view storedName, std::string_view fallback = "export");

// The longest text after a name's last dot that is taken for its extension
// (a file type: "jpg", "tiff", "jpeg"). Longer, the dot is part of the name
// as typed ("a." and a row of emoji), which is kept and shortened like the
// rest of it: no file type runs to this length.
inline constexpr std::size_t kLongestExtensionBytes = 16;
bool isExtension(std::string_view text);

// A file name of `stem` and `extension` (without its dot; none when empty)
// that fits one path component with room for the "_<n>" a taken name gets
// and for the temporary name it is written under: the stem is cut between
// characters when the whole would not fit. The name is always visible: a
// stem never starts with a dot and is never cut away ("export" when nothing
// is left), and an extension too long to be one is kept as part of the stem.
std::string fittedFileName(std::string_view stem, std::string_view extension);

// The base and the extension (case kept, possibly empty) of an original's
// own file name, for copies of the original.
struct NameParts {
    std::string base, extension;
};
NameParts originalNameParts(std::string_view path);

}  // namespace orv::output
