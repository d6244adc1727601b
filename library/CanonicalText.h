#pragma once
// Ids, paths and names of the library compare by canonical equivalence: a
// precomposed accented letter equals the letter followed by its combining
// accent. Keys of maps and sets are therefore stored in one form (NFC).
#include <string>
#include <string_view>

namespace orv::library {

// The NFC form of `text` (unchanged when it is already NFC, as plain ASCII
// always is). Invalid UTF-8 is kept byte for byte, so distinct texts stay distinct.
std::string canonicalKey(std::string_view text);

}  // namespace orv::library
