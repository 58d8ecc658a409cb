#!/usr/bin/env bash
# Builds the threaded tests with ThreadSanitizer and runs them: the device stack's threads, the
# upload's file writer, the codec's threaded rate conversion and the real players' bus and devices
# (libusb, in its umockdev bed).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRO_WERROR=ON -DTAVRO_TSAN=ON -DTAVRO_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan --target device_stack_threads_test piece_writer_test resampled_input_test \
    real_players_test libusb_device_test Velloc
# halt_on_error: the first race fails the run; second_deadlock_stack helps read lock reports.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    TAVRO_BINARY_DIR="$PWD/build-tsan" build-tsan/bin/device_stack_threads_test
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" build-tsan/bin/piece_writer_test
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" build-tsan/bin/resampled_input_test
# The bed's program runs itself under umockdev; the suppressions cover the libraries of the bed
# and of libusb that synchronise in ways ThreadSanitizer does not see.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/support/usbdevfs-bed.tsan-suppressions ${TSAN_OPTIONS:-}" \
    TAVRO_BINARY_DIR="$PWD/build-tsan" build-tsan/bin/real_players_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/support/usbdevfs-bed.tsan-suppressions ${TSAN_OPTIONS:-}" \
    build-tsan/bin/libusb_device_test
