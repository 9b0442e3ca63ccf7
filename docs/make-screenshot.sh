#!/usr/bin/env bash
# Makes docs/screenshot.png, the main window shown in the README: the program's own window
# renderer runs on a virtual X display (Xvfb), so no desktop is needed.
#   docs/make-screenshot.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target app_screenshots
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/tests/app_screenshots" "$shots" default > /dev/null 2>&1
cp "$shots/default-main.png" docs/screenshot.png
echo "docs/screenshot.png: $(file -b docs/screenshot.png)"
