#!/usr/bin/env bash
# Converts the same inputs with the engine (build/bin/vconv-transcode) and with the ffmpeg
# program on equal settings, alternating runs, and prints the median wall time and peak memory
# of each and their ratios (engine / ffmpeg). Then runs two jobs at once on the engine and
# compares that with the same two one after another.
#
#   bench/engine_vs_ffmpeg.sh [RUNS]        (default 5 runs of each; needs /usr/bin/time)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
engine=build/bin/vconv-transcode
[ -x "$engine" ] || { echo "build first: $engine is missing" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "making sources in $work ..."
ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$work/src720.mp4"
ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 -t 120 "$work/src.wav"
# Ten seconds of the 720p clip followed by ten of 640x360 4:2:2: the scaling is rebuilt at the
# change and the rest scaled up to the first part's size.
ffmpeg -v error -t 10 -i "$work/src720.mp4" -c copy "$work/part1.mkv"
ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 \
    -c:v libx264 -preset veryfast -pix_fmt yuv422p -c:a aac -shortest "$work/part2.mkv"
printf "file '%s'\nfile '%s'\n" "$work/part1.mkv" "$work/part2.mkv" >"$work/parts.txt"
ffmpeg -v error -f concat -safe 0 -i "$work/parts.txt" -c copy "$work/joined.mkv"

# measure CMD...: prints "seconds peak_kib"
measure() {
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
        echo "failed: $*" >&2; cat "$work/err.txt" >&2; return 1; }
    cat "$work/time.txt"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# job NAME INPUT OUTPUT_EXT "engine/ffmpeg options"
job() {
    local name=$1 input=$2 ext=$3 opts=$4
    : >"$work/e.txt"; : >"$work/f.txt"
    # One warm-up of each, not counted.
    measure "$engine" -i "$input" $opts "$work/e.$ext" >/dev/null
    measure ffmpeg -nostdin -y -v error -i "$input" $opts "$work/f.$ext" >/dev/null
    for _ in $(seq "$runs"); do
        rm -f "$work/e.$ext" "$work/f.$ext"
        measure "$engine" -i "$input" $opts "$work/e.$ext" >>"$work/e.txt"
        measure ffmpeg -nostdin -y -v error -i "$input" $opts "$work/f.$ext" >>"$work/f.txt"
    done
    local et ef mt mf
    et=$(cut -d' ' -f1 "$work/e.txt" | median); ef=$(cut -d' ' -f1 "$work/f.txt" | median)
    mt=$(cut -d' ' -f2 "$work/e.txt" | median); mf=$(cut -d' ' -f2 "$work/f.txt" | median)
    awk -v n="$name" -v et="$et" -v ef="$ef" -v mt="$mt" -v mf="$mf" 'BEGIN {
        printf "%-28s time %6.2fs vs %6.2fs  ratio %.3f   peak %7.0f KiB vs %7.0f KiB  ratio %.3f\n",
               n, et, ef, et / ef, mt, mf, mt / mf }'
}

echo "job                          engine vs ffmpeg (medians of $runs runs)"
job "720p H.264 -> MPEG-4 AVI/MP3" "$work/src720.mp4" avi "-s 640x480 -vcodec mpeg4 -acodec libmp3lame"
job "720p H.264 -> x264 MP4/AAC" "$work/src720.mp4" mp4 "-vcodec libx264 -acodec aac"
job "stream-copy remux to MKV" "$work/src720.mp4" mkv "-vcodec copy -acodec copy"
job "WAV -> MP3" "$work/src.wav" mp3 "-acodec libmp3lame"
job "720p+360p joined -> MPEG-4 MP4" "$work/joined.mkv" mp4 "-vcodec mpeg4 -acodec aac"

opts="-s 640x480 -vcodec mpeg4 -acodec libmp3lame"
serial=$(measure sh -c "$engine -i $work/src720.mp4 $opts $work/s1.avi && $engine -i $work/src720.mp4 $opts $work/s2.avi" | cut -d' ' -f1)
parallel=$(measure "$engine" --jobs 2 -i "$work/src720.mp4" $opts "$work/p1.avi" -- -i "$work/src720.mp4" $opts "$work/p2.avi" | cut -d' ' -f1)
awk -v s="$serial" -v p="$parallel" 'BEGIN {
    printf "two MPEG-4 jobs: one after another %.2fs, two at once %.2fs (ratio %.3f)\n", s, p, p / s }'
