#!/usr/bin/env bash
# Builds only the threaded device-stack tests, the upload's file writer and the codec's threaded
# rate conversion with ThreadSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRO_WERROR=ON -DTAVRO_TSAN=ON -DTAVRO_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan --target device_stack_threads_test piece_writer_test resampled_input_test
# halt_on_error: the first race fails the run; second_deadlock_stack helps read lock reports.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    TAVRO_BINARY_DIR="$PWD/build-tsan" build-tsan/bin/device_stack_threads_test
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" build-tsan/bin/piece_writer_test
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" build-tsan/bin/resampled_input_test
