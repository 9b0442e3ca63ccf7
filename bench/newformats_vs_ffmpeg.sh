#!/usr/bin/env bash
# The catalogue's entries of today's formats (400-408) on a 720p source: the time of
# `vconv --format N` against the ffmpeg program on the same settings, and the cost of the
# output check (vconv with the check against vconv --no-verify). Then the speed of the video
# entries on a 1080p source as a multiple of real time.
#
# Wall time and processor time (user + system) are both shown: on a shared machine the wall
# time says more about the neighbours than about the program, while the processor time of the
# check against that of the conversion stays a fair measure of its cost.
#
#   bench/newformats_vs_ffmpeg.sh [RUNS] [SECONDS]   (defaults 3 runs, 20 s sources;
#                                                     needs /usr/bin/time)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
secs=${2:-20}
vconv=build/bin/vconv
[ -x "$vconv" ] || { echo "build first: $vconv is missing" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "making sources in $work ..."
for size in 1280x720 1920x1080; do
    ffmpeg -v error -f lavfi -i testsrc2=size=$size:rate=25 \
        -f lavfi -i sine=frequency=440:sample_rate=48000 -t "$secs" -ac 2 \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$work/src$size.mp4"
done

# seconds CMD...: "wall cpu" seconds of one run
seconds() {
    /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
        echo "failed: $*" >&2; cat "$work/out.txt" "$work/err.txt" >&2; return 1; }
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time.txt"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# The ffmpeg program's options for each entry, as the entry's preselected items compose them.
aac="-c:a aac -b:a 128k -ar 48000 -ac 2"
opus="-c:a libopus -b:a 128k -ar 48000 -ac 2"
x265="-c:v libx265 -preset superfast -crf 28 -x265-params log-level=error"
vp9="-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -crf 34 -b:v 0"
av1="-c:v libsvtav1 -preset 12 -crf 36 -b:v 0"
declare -A ffopts=(
    [400]="$x265 -tag:v hvc1 $aac" [401]="$x265 $opus" [402]="$vp9 $opus"
    [403]="$av1 $opus" [404]="$av1 $opus" [405]="-c copy" [406]="-c copy"
    [407]="-vn $opus" [408]="-vn $aac"
)
declare -A exts=([400]=mp4 [401]=mkv [402]=webm [403]=mkv [404]=webm [405]=mp4 [406]=mkv
                 [407]=opus [408]=m4a)

# entry N SOURCE: medians of vconv --no-verify, vconv with the check and ffmpeg
entry() {
    local n=$1 src=$2 ext=${exts[$1]} first=1
    : >"$work/a.txt"; : >"$work/b.txt"; : >"$work/f.txt"
    # One warm-up round, not counted, when there is more than one run.
    [ "$runs" -gt 1 ] && first=0
    for i in $(seq "$first" "$runs"); do
        rm -rf "$work/o"; mkdir -p "$work/o"
        a=$(seconds "$vconv" --format "$n" --no-verify --overwrite --output-dir "$work/o" "$src")
        b=$(seconds "$vconv" --format "$n" --overwrite --output-dir "$work/o" "$src")
        # shellcheck disable=SC2086
        f=$(seconds ffmpeg -nostdin -y -v error -i "$src" ${ffopts[$n]} "$work/o/f.$ext")
        if [ "$i" -gt 0 ]; then
            echo "$a" >>"$work/a.txt"; echo "$b" >>"$work/b.txt"; echo "$f" >>"$work/f.txt"
        fi
    done
    local wa wf ca cb cf
    wa=$(cut -d' ' -f1 "$work/a.txt" | median); wf=$(cut -d' ' -f1 "$work/f.txt" | median)
    ca=$(cut -d' ' -f2 "$work/a.txt" | median); cb=$(cut -d' ' -f2 "$work/b.txt" | median)
    cf=$(cut -d' ' -f2 "$work/f.txt" | median)
    awk -v n="$n" -v wa="$wa" -v wf="$wf" -v ca="$ca" -v cb="$cb" -v cf="$cf" 'BEGIN {
        printf "%-5s wall %6.2fs vs %6.2fs (%.2f)  cpu %6.2fs vs %6.2fs (%.2f)  check cpu %+5.2fs (%+.1f%%)\n",
               n, wa, wf, wa / wf, ca, cf, ca / cf, cb - ca, 100 * (cb - ca) / ca }'
}

echo "entry  720p, ${secs} s: vconv --no-verify vs ffmpeg (ratio), and the check's cost (medians of $runs runs)"
for n in 400 401 402 403 404 405 406 407 408; do
    entry "$n" "$work/src1280x720.mp4"
done

echo "entry  1080p, ${secs} s: vconv --no-verify as a multiple of real time; by processor time, on"
echo "       two otherwise idle cores"
for n in 400 401 402 403; do
    rm -rf "$work/o"; mkdir -p "$work/o"
    t=$(seconds "$vconv" --format "$n" --no-verify --output-dir "$work/o" "$work/src1920x1080.mp4")
    awk -v n="$n" -v w="${t% *}" -v c="${t#* }" -v s="$secs" 'BEGIN {
        printf "%-5s wall %6.2fs  %.2fx real time;  cpu %6.2fs  %.2fx real time on two cores\n",
               n, w, s / w, c, 2 * s / c }'
done
