#!/usr/bin/env bash
# Builds the whole tree with ThreadSanitizer into build-tsan/ and runs every test there: nearly
# every suite starts threads (the kernel stand-in's host controller, the machine's watcher, the
# job runner and its file writer, progress windows, message queues), and a test that starts none
# costs only its run. The first race or lock-order report fails the run.
# usage: scripts/test-threads.sh [CTEST ARGUMENTS...]   (e.g. -R device_stack to run fewer)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRO_WERROR=ON -DTAVRO_TSAN=ON -DTAVRO_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan
# halt_on_error: the first report fails the test; second_deadlock_stack helps read lock reports.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir build-tsan --output-on-failure -j2 "$@"
