#!/usr/bin/env bash
# The steps before scaling on 720p sources, each through entry 401 (HEVC in Matroska) against
# the ffmpeg program with the same encoder settings and the same filters:
#   rotation     a phone's portrait video (display matrix of a quarter turn): both turn it;
#   pixfmt       H.264 4:2:2 at 10 bits: both make 4:2:0 at 10 bits;
#   tonemap      HEVC PQ at 10 bits made SDR (pix_fmt=yuv420p): zscale + tonemap in both;
#   deinterlace  a top-field-first capture: bwdif, one picture per picture, in both.
# Wall time and processor time (user + system), medians; the ratio is vconv / ffmpeg.
#
#   bench/pictures_vs_ffmpeg.sh [RUNS] [SECONDS]   (defaults 3 runs, 10 s sources;
#                                                   needs /usr/bin/time and python3)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
secs=${2:-10}
vconv=build/bin/vconv
[ -x "$vconv" ] || { echo "build first: $vconv is missing" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "making sources in $work ..."
src="-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=sample_rate=48000 -t $secs -ac 2 -c:a aac"
# shellcheck disable=SC2086
ffmpeg -v error $src -c:v libx264 -preset veryfast -pix_fmt yuv420p "$work/rotation.mp4"
# The 5.1 ffmpeg program writes no turn: the first track header's matrix is set by hand.
python3 - "$work/rotation.mp4" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
box = data.find(b'tkhd')
wide = data[box + 4] == 1
matrix = box + 4 + 4 + (16 if wide else 8) + 8 + (8 if wide else 4) + 8 + 8
struct.pack_into('>9i', data, matrix, 0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000)
open(sys.argv[1], 'wb').write(data)
PY
# shellcheck disable=SC2086
ffmpeg -v error $src -c:v libx264 -preset veryfast -pix_fmt yuv422p10le "$work/pixfmt.mkv"
# shellcheck disable=SC2086
ffmpeg -v error $src -vf format=yuv420p10le -c:v libx265 -preset superfast \
    -x265-params log-level=error -color_primaries bt2020 -color_trc smpte2084 \
    -colorspace bt2020nc "$work/tonemap.mkv"
ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=50 -f lavfi -i sine=sample_rate=48000 \
    -t "$secs" -ac 2 -c:a aac -vf tinterlace=interleave_top,setfield=tff -c:v libx264 \
    -preset veryfast -flags +ildct+ilme -x264opts tff=1 -pix_fmt yuv420p "$work/deinterlace.mkv"

# seconds CMD...: "wall cpu" seconds of one run
seconds() {
    /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
        echo "failed: $*" >&2; cat "$work/out.txt" "$work/err.txt" >&2; return 1; }
    awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time.txt"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# Entry 401 as its preselected items compose it.
enc="-c:v libx265 -preset superfast -crf 28 -x265-params log-level=error -c:a libopus -b:a 128k -ar 48000 -ac 2"
tonemap="zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p"
declare -A ffopts=(
    [rotation]="$enc"
    [pixfmt]="$enc -pix_fmt yuv420p10le"
    [tonemap]="$enc -vf $tonemap"
    [deinterlace]="$enc -vf bwdif=mode=send_frame:parity=auto:deint=all"
)
declare -A vcopts=([rotation]="" [pixfmt]="" [tonemap]="--set pix_fmt=yuv420p" [deinterlace]="")
declare -A sources=([rotation]=mp4 [pixfmt]=mkv [tonemap]=mkv [deinterlace]=mkv)

echo "job          720p, ${secs} s, entry 401: vconv --no-verify vs ffmpeg (ratio), medians of $runs runs"
for job in rotation pixfmt tonemap deinterlace; do
    in="$work/$job.${sources[$job]}"
    : >"$work/a.txt"; : >"$work/f.txt"
    first=1
    [ "$runs" -gt 1 ] && first=0 # one warm-up round, not counted
    for i in $(seq "$first" "$runs"); do
        rm -rf "$work/o"; mkdir -p "$work/o"
        # shellcheck disable=SC2086
        a=$(seconds "$vconv" --format 401 --no-verify --overwrite ${vcopts[$job]} \
            --output-dir "$work/o" "$in")
        # shellcheck disable=SC2086
        f=$(seconds ffmpeg -nostdin -y -v error -i "$in" ${ffopts[$job]} "$work/o/f.mkv")
        if [ "$i" -gt 0 ]; then echo "$a" >>"$work/a.txt"; echo "$f" >>"$work/f.txt"; fi
    done
    wa=$(cut -d' ' -f1 "$work/a.txt" | median); wf=$(cut -d' ' -f1 "$work/f.txt" | median)
    ca=$(cut -d' ' -f2 "$work/a.txt" | median); cf=$(cut -d' ' -f2 "$work/f.txt" | median)
    awk -v j="$job" -v wa="$wa" -v wf="$wf" -v ca="$ca" -v cf="$cf" 'BEGIN {
        printf "%-12s wall %6.2fs vs %6.2fs (%.2f)  cpu %6.2fs vs %6.2fs (%.2f)\n",
               j, wa, wf, wa / wf, ca, cf, ca / cf }'
done
