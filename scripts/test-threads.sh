#!/usr/bin/env bash
# Builds with ThreadSanitizer into build-tsan/ the tests labelled threads, those whose processes
# start threads (the device stack's host controller, the jobs, the codec's threaded rate
# conversion, the terminal's key reader, the window's workers, the real players' bus), with what
# they run, and runs them there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phases.sh
# Qt, GLib and libusb are not instrumented: their own allocations and locks are not reported, the
# first race in our code fails the run, and lock reports show both stacks. The build runs the
# artwork generator (Qt), so the options hold for it too.
export TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=1 second_deadlock_stack=1 \
suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
phase "TSan configure" cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRO_WERROR=ON -DTAVRO_TSAN=ON -DTAVRO_BENCHMARKS=OFF >/dev/null
phase "TSan build: threaded tests" cmake --build build-tsan --target tests_threads
# All but the mount's tests: libfuse ends its worker threads with pthread_cancel inside a read,
# which the checker is told to ignore (libfuse is not instrumented), so every such thread is
# reported as ending with ignores enabled. The mount's tests run under AddressSanitizer.
phase "TSan tests: threads" ctest --test-dir build-tsan --output-on-failure -j2 -L '^threads$' \
    -LE '^mount$'
