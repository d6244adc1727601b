#pragma once
// The one place where the libraries we call from workers are set up. Some
// keep state for the whole process that their first use builds, and that
// building is not safe on several threads at once: exiv2's XMP parser (two
// readers of XMP packets setting it up together crash the program),
// libheif, libcurl, Tesseract's log setting. So every program's main() calls
// setUpLibraries() first, before any thread of ours exists, and workers only
// ever use a library already set up.
//
// The readers that reach such a library call it as well (it returns at once
// when done), so a program that does not start here (a test, a benchmark)
// still sets each library up once: the first caller does it while the others
// wait.
//
// fontconfig is set up the same way one floor up: every main() calls
// adjust::frames::edgeFont() right after this, so our shipped font joins
// fontconfig's configuration before a drawing worker, or the window's own
// text, matches a font against it.
//
// Looked at and left alone, as they keep no such state of ours: LibRaw (the
// thread-safe libraw_r, one processor per decode), libtiff (readers pass
// their own handlers with each open; no one changes the process-wide ones),
// lcms2 (the default context; no handler is installed), libjpeg-turbo and
// libpng (an error manager per decoder), OpenCV, ICU and GLib (their lazy
// set-up is guarded inside them).

namespace orv::imaging {

// Once per process; later calls return at once. Thread-safe.
void setUpLibraries();

}  // namespace orv::imaging
