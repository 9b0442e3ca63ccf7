#!/usr/bin/env bash
# Installs what is missing, builds and starts the program. The build type is the one test.sh
# uses, so running one after the other rebuilds nothing.
set -euo pipefail
cd "$(dirname "$0")"
./cmake/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
exec ./build/bin/vconv-gui "$@"
