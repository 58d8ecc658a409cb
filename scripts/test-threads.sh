#!/usr/bin/env bash
# Builds every program and test with ThreadSanitizer into build-tsan/ and runs every test there:
# the device stack's threads, the jobs, the codec's threaded rate conversion, the window's workers,
# the mount's FUSE threads and the real players' bus all run threads.
set -euo pipefail
cd "$(dirname "$0")/.."
# Qt, GLib and libusb are not instrumented: their own allocations and locks are not reported, the
# first race in our code fails the run, and lock reports show both stacks. The build runs the
# artwork generator (Qt), so the options hold for it too.
export TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=1 second_deadlock_stack=1 \
suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRO_WERROR=ON -DTAVRO_TSAN=ON -DTAVRO_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan
# All but the mount's tests: libfuse ends its worker threads with pthread_cancel inside a read,
# which the checker is told to ignore (libfuse is not instrumented), so every such thread is
# reported as ending with ignores enabled. The mount's tests run under AddressSanitizer.
ctest --test-dir build-tsan --output-on-failure -j2 -E 'TavroctlMount'
