#!/usr/bin/env bash
# Converts N small files (default 1000) in one vconv run and prints the peak memory of the run
# and the wall time per file. The memory of a batch should not grow with the length of its list.
#
#   bench/vconv_many_files.sh [N] [JOBS]    (default 1000 files, 2 jobs; needs /usr/bin/time)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000}
jobs=${2:-2}
vconv=build/bin/vconv
[ -x "$vconv" ] || { echo "build first: $vconv is missing" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One tenth of a second of small video and audio: the run is about opening and closing files.
ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi \
    -i sine=frequency=440:sample_rate=44100 -t 0.2 -shortest -c:v mpeg4 -c:a aac "$work/src.mp4"
mkdir "$work/in" "$work/out"
for i in $(seq 1 "$count"); do
    ln "$work/src.mp4" "$work/in/clip$i.mp4"
done

start=$(date +%s.%N)
/usr/bin/time -f '%M' -o "$work/peak" "$vconv" --format 300 --jobs "$jobs" \
    --output-dir "$work/out" "$work"/in/*.mp4 >"$work/report" 2>/dev/null || true
end=$(date +%s.%N)
done_files=$(grep -c '^OK ' "$work/report" || true)
peak=$(cat "$work/peak")
awk -v n="$count" -v ok="$done_files" -v kib="$peak" -v s="$start" -v e="$end" 'BEGIN {
    printf "files %d, converted %d, peak %.0f MB, %.1f ms per file\n",
        n, ok, kib / 1024, (e - s) * 1000 / n }'
