// One page message through the bridge's intake and dispatcher, with every
// action group installed, in a home of the fuzzer's own: whatever the text,
// it is answered (or, not being a message, dropped) without a crash, and
// the run goes on to the next one once every answer owed has arrived.
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orv::fuzz::sendPageMessage(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
