#!/usr/bin/env bash
# Builds the engine, media-library, probe and player tests and the main window's preview and
# random-input tests with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs
# each test program once. Arguments, if any, name the test programs to run (default: all of
# them), e.g. cmake/sanitize.sh engine_tests. The random-input test runs VCONV_FUZZ_SECONDS
# (default 180 here).
set -euo pipefail
cd "$(dirname "$0")/.."
./cmake/deps.sh
programs=("$@")
[ ${#programs[@]} -eq 0 ] && programs=(engine_tests medialib_tests probe_tests player_unit_tests
                                       player_tests preview_tests app_fuzz_tests)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVCONV_SANITIZE=ON >/dev/null
cmake --build build-asan --target "${programs[@]}" vconv vconv-transcode vhook_invert
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
export VCONV_FUZZ_SECONDS=${VCONV_FUZZ_SECONDS:-180}
# FFmpeg and SDL are loaded with dlopen; leaks inside them and Qt are not ours to chase.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for p in "${programs[@]}"; do
    echo "== $p"
    (cd build-asan/tests && "./$p") || failed+=("$p")
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "sanitizer run failed: ${failed[*]}"
    exit 1
fi
echo "sanitizer run passed: ${programs[*]}"
