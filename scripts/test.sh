#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and integration
# suites, the concurrency suite again under ThreadSanitizer, the window
# tests under their own Xvfb, the suites but the window tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and every fuzz target for
# a short time. Benchmarks are not run here (scripts/bench.sh).
#
# The sanitizer builds are large (the AddressSanitizer one about as large as
# the ordinary build) and are removed once their tests have run, so the run
# never holds more than two builds at once on a disk it may share; the
# compiler cache rebuilds them quickly. ORV_KEEP_BUILDS=1 keeps them.
set -euo pipefail
cd "$(dirname "$0")/.."
# What the disk had free at each step: a run that ends for want of space
# says so in its own output.
free_space() { echo "test: $1: $(df -h --output=avail . | tail -1 | tr -d ' ') free on this disk"; }
done_with() { [ "${ORV_KEEP_BUILDS:-0}" = 1 ] || rm -rf "$1"; }
free_space "start"
bash scripts/install-deps.sh
bash scripts/build.sh
status=0
# libgphoto2's virtual camera for the tests labelled "camera". Without it the
# run fails, and so do those tests (they skip only outside this script).
bash scripts/vusb.sh || { echo "test: the virtual camera could not be built" >&2; status=1; }
export ORV_REQUIRE_VUSB=1
free_space "built"
# Every window test starts its own Xvfb (xvfb-run -a), so no display is needed.
(cd build && ctest --output-on-failure --parallel "$(nproc)" --timeout 900) || status=1

if compgen -G "tests/concurrency/*.cpp" >/dev/null && [ "${ORV_SKIP_TSAN:-0}" != 1 ]; then
  ORV_BUILD_DIR=build-tsan ORV_TARGETS=orv_concurrency_tests bash scripts/build.sh \
    -DORV_TSAN=ON -DORV_BUILD_APP=OFF -DORV_BUILD_BENCH=OFF
  (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tests/concurrency/tsan.supp" \
     ctest --output-on-failure -L concurrency --parallel "$(nproc)") || status=1
  done_with build-tsan
fi

# The unit, integration and concurrency suites again under AddressSanitizer
# and UndefinedBehaviorSanitizer, every report fatal. The window tests stay
# out (this build leaves the GTK host out), and so do the camera tests:
# libgphoto2's virtual camera reads past its own response buffers
# (vcamera.c, vcam_read). Leaks are not looked for here: libgphoto2 unloads
# its drivers, and what they keep can then be told from nothing of ours
# (the fuzz targets look for leaks). So the camera suite is not built there.
if [ "${ORV_SKIP_ASAN:-0}" != 1 ]; then
  mkdir -p build-asan
  for d in _models testdata; do
    [ -e "build-asan/$d" ] || [ ! -e "build/$d" ] || cp -a "build/$d" build-asan/
  done
  ORV_BUILD_DIR=build-asan bash scripts/build.sh -DORV_ASAN=ON -DORV_BUILD_APP=OFF -DORV_BUILD_BENCH=OFF \
    -DORV_CAMERA_TESTS=OFF
  (cd build-asan &&
     ASAN_OPTIONS="halt_on_error=1:detect_leaks=0" \
     UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
     ctest --output-on-failure -LE 'gui|camera' --parallel "$(nproc)" --timeout 1500) || status=1
  free_space "after the AddressSanitizer tests"
  done_with build-asan
fi

# Every fuzz target for a short fixed time (scripts/fuzz.sh runs them longer).
if [ "${ORV_SKIP_FUZZ:-0}" != 1 ]; then
  bash scripts/fuzz.sh "${ORV_FUZZ_SECONDS:-20}" || status=1
  free_space "after fuzzing"
fi
exit $status
