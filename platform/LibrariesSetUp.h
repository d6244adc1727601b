#pragma once
// The process-wide set-up of the libraries this folder calls from workers.
// Run through imaging::setUpLibraries (imaging/LibrariesSetUp.h), the one
// place every program starts them from; see there.

namespace orv::platform {

// Once per process; later calls return at once. Thread-safe.
void setUpPlatformLibraries();

}  // namespace orv::platform
