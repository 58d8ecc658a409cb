#!/usr/bin/env bash
# Installs what is missing, then builds and tests in tiers, warnings as errors: with
# AddressSanitizer and UBSan into build-asan/, first the unit tests alone, running the quick ones
# (a fault shows in minutes), then everything else, running the other tests; then the tests whose
# processes start threads with ThreadSanitizer (scripts/test-threads.sh). Stops at the first phase
# that fails; ends with the time of each phase.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phases.sh
phase "packages" scripts/install-deps.sh
phase "ASan configure" cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRO_WERROR=ON -DTAVRO_SANITIZE=ON -DTAVRO_BENCHMARKS=ON >/dev/null
phase "ASan build: unit tests" cmake --build build-asan --target tests_unit
phase "ASan tests: unit" ctest --test-dir build-asan --output-on-failure -j2 -L '^unit$' \
    -LE '^slow$'
phase "ASan build: everything" cmake --build build-asan
phase "ASan tests: all but unit" ctest --test-dir build-asan --output-on-failure -j2 -LE '^unit$'
phase "ASan tests: slow unit" ctest --test-dir build-asan --output-on-failure -j2 -L '^unit$' \
    -L '^slow$'
scripts/test-threads.sh
