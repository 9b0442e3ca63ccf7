#!/usr/bin/env bash
# Installs what is missing, builds and runs every test headless. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./cmake/deps.sh
# A file out of format fails the run, but only after the tests, so that one run reports both.
format=0
./cmake/check-format.sh || format=$?
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
cd build
ctest --output-on-failure --timeout 900 -j "$(nproc)"
exit "$format"
