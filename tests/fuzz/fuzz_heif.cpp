// The heif reader, through every read a file of the user's gets.
#include "tests/fuzz/FuzzSupport.h"

ORV_FUZZ_PICTURE(".heic")
