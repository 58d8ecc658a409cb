#!/usr/bin/env bash
# Builds the programs (Release, no tests) into build-package/ and makes the Debian package of
# their installed tree with cpack; prints the package's path.
# usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BUILD_TESTS=OFF >/dev/null
cmake --build build-package
(cd build-package && cpack -G DEB >/dev/null)
ls "$PWD"/build-package/tavro_*.deb
