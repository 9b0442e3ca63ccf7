#!/usr/bin/env bash
# Plays the same 720p H.264/AAC file with the preview player (build/bin/vconv-play) and with the
# ffplay program, headless (Qt offscreen, SDL offscreen video, dummy audio), alternating runs,
# and prints the median CPU time (user + system) and peak memory of each and their ratio
# (player / ffplay).
#
#   bench/player_vs_ffplay.sh [RUNS] [SECONDS]     (defaults: 5 runs of a 20 s file)
#   VCONV_BUILD=build-x bench/player_vs_ffplay.sh  (another build folder)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
seconds=${2:-20}
player=${VCONV_BUILD:-build}/bin/vconv-play
[ -x "$player" ] || { echo "build first: $player is missing" >&2; exit 2; }
command -v ffplay >/dev/null || { echo "ffplay is missing" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "making a ${seconds} s 720p source in $work ..."
ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t "$seconds" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$work/src720.mp4"

export SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=offscreen

# measure CMD...: prints "cpu_seconds peak_kib"
measure() {
    /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
        echo "failed: $*" >&2; cat "$work/err.txt" >&2; return 1; }
    awk '{printf "%.2f %d\n", $1 + $2, $3}' "$work/time.txt"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

: >"$work/p.txt"; : >"$work/f.txt"
for i in $(seq "$runs"); do
    measure "$player" --autoexit "$work/src720.mp4" >>"$work/p.txt"
    SDL_VIDEODRIVER=offscreen measure ffplay -v error -autoexit "$work/src720.mp4" >>"$work/f.txt"
    echo "run $i: player $(tail -1 "$work/p.txt")  ffplay $(tail -1 "$work/f.txt")"
done
pc=$(cut -d' ' -f1 "$work/p.txt" | median); pm=$(cut -d' ' -f2 "$work/p.txt" | median)
fc=$(cut -d' ' -f1 "$work/f.txt" | median); fm=$(cut -d' ' -f2 "$work/f.txt" | median)
printf "median CPU s: player %s  ffplay %s  ratio %.2f\n" "$pc" "$fc" "$(echo "$pc / $fc" | bc -l)"
printf "median peak KiB: player %s  ffplay %s  ratio %.2f\n" "$pm" "$fm" "$(echo "$pm / $fm" | bc -l)"
