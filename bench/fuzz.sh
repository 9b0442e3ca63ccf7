#!/usr/bin/env bash
# Feeds N damaged copies of small clips of several containers through the engine in process
# (build/bin/vconv-fuzz) and counts crashes, hangs and sanitizer reports. A crash or hang ends
# the fuzz program; the run goes on after the input that caused it. Inputs are numbered and
# seeded, so "vconv-fuzz --first I --count 1 --seed S SOURCES" makes input I again.
#
#   bench/fuzz.sh [N] [BUILD_DIR]     (default 10000 inputs, build/)
#   FUZZ_SEED (default 1), FUZZ_FIRST number of the first input (default 0), FUZZ_TIMEOUT
#   seconds per input (default 60), FUZZ_KEEP=DIR keeps the sources, the log and a copy of every
#   input that crashed or hung in DIR.
#
# With BUILD_DIR=build-asan (made by cmake/sanitize.sh, then
# "cmake --build build-asan --target vconv-fuzz") AddressSanitizer and UndefinedBehaviorSanitizer
# watch every input.
set -uo pipefail
cd "$(dirname "$0")/.."
total=${1:-10000}
build=${2:-build}
seed=${FUZZ_SEED:-1}
first=${FUZZ_FIRST:-0}
timeout=${FUZZ_TIMEOUT:-60}
fuzz=$build/bin/vconv-fuzz
[ -x "$fuzz" ] || { echo "build first: $fuzz is missing" >&2; exit 2; }
if [ -n "${FUZZ_KEEP:-}" ]; then
    work=$FUZZ_KEEP
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Small sources: about a second of 128x96 picture and sound, so that one input takes well under
# a second; each container has its own way of storing timestamps and indexes.
src=$work/sources
mkdir -p "$src"
make() {
    local name=$1; shift
    [ -s "$src/$name" ] || ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=128x96:rate=25 \
        -f lavfi -i sine=frequency=440:sample_rate=22050 -t 1 -shortest "$@" "$src/$name"
}
make a.mp4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 5 -c:a aac
make b.mp4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 5 -c:a aac -movflags +faststart
make c.avi -c:v mpeg4 -g 5 -c:a libmp3lame
make d.mkv -c:v mpeg4 -g 5 -c:a libvorbis
make e.ts -c:v mpeg2video -g 5 -c:a mp2
make f.flv -c:v flv -g 5 -c:a libmp3lame
make g.ogg -c:v libtheora -g 5 -c:a libvorbis
make h.webm -c:v libvpx -g 5 -c:a libopus -ar 48000
make i.mov -c:v mjpeg -c:a pcm_s16le
make j.mpg -c:v mpeg1video -g 5 -c:a mp2
make k.wav -vn -c:a pcm_s16le
make l.mp3 -vn -c:a libmp3lame
sources=("$src"/*)

log=$work/fuzz.log
: >"$log"
: >"$work/results"
next=$first end=$((first + total)) crashes=0 hangs=0
start=$(date +%s)
while [ "$next" -lt "$end" ]; do
    "$fuzz" --first "$next" --count $((end - next)) --seed "$seed" --timeout "$timeout" \
        --work "$work/run" --progress "$work/at" "${sources[@]}" >>"$work/results" 2>>"$log"
    rc=$?
    [ $rc -eq 0 ] && break
    at=$(cat "$work/at")
    if [ $rc -eq 124 ]; then
        hangs=$((hangs + 1)); what=hang
    else
        crashes=$((crashes + 1)); what="crash (exit $rc)"
    fi
    echo "input $at: $what" | tee -a "$log"
    if [ -n "${FUZZ_KEEP:-}" ]; then
        input=$(ls -t "$work/run"/in.* | head -1)
        cp "$input" "$work/input-$at.${input##*.}"
    fi
    # The inputs before the failed one ran; their counts went with the process.
    next=$((at + 1))
done
reports=$(grep -c -E 'ERROR: AddressSanitizer|runtime error:' "$log" || true)
echo "inputs=$total first=$first seed=$seed crashes=$crashes hangs=$hangs sanitizer_reports=$reports" \
     "seconds=$(( $(date +%s) - start ))"
echo "converted=$(grep -c ' converted$' "$work/results") failed=$(grep -c ' failed: ' "$work/results")"
echo "most frequent failures:"
sed -n 's/^input [0-9]* failed: //p' "$work/results" | sed 's/[0-9]\+/N/g' | sort | uniq -c | sort -rn | head -8
[ "$crashes" -eq 0 ] && [ "$hangs" -eq 0 ] && [ "$reports" -eq 0 ]
