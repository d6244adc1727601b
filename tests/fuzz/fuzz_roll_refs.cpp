// roll-refs.json as the program loads it at start, beside an empty data folder.
#include "tests/fuzz/FuzzSupport.h"

ORV_FUZZ_DATA_FILE("roll-refs.json")
