#!/usr/bin/env bash
# A batch as users run it, converted by vconv with its defaults (files at once chosen
# automatically, every output checked) against the ffmpeg program converting the same files
# one after another with the same encoder settings, and the x264 jobs against HandBrakeCLI
# (Debian's handbrake-cli; skipped when it is not installed), which also converts one job at a
# time. Then each kind of job alone, vconv (without the check) against the ffmpeg program.
# Runs are paired (ours, then theirs) and repeated; the table gives medians of wall time, CPU
# time and peak memory (largest single process), and the ratios ours / theirs.
#
#   bench/batch_vs_peers.sh [RUNS]          (default 3; needs /usr/bin/time)
#
# Batches:
#   A  four 12 s 720p H.264 clips to entry 320 (MPEG-4 AVI, MP3) and two 60 s WAVs to entry 323
#   B  today's mix: two clips to entry 313 (x264 MP4), two to entry 314 (MPEG-4 MP4) and the two
#      WAVs to entry 323
#   X  the two x264 jobs of B alone (the HandBrakeCLI comparison)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
vconv=$PWD/build/bin/vconv
[ -x "$vconv" ] || { echo "build first: $vconv is missing" >&2; exit 2; }
handbrake=$(command -v HandBrakeCLI || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "making sources in $work ..."
for i in 1 2 3 4; do
    ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=30 \
        -f lavfi -i "sine=frequency=$((300 + i * 100)):sample_rate=48000" -t 12 \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "clip$i.mp4"
done
for i in 1 2; do
    ffmpeg -v error -f lavfi -i "sine=frequency=$((500 + i * 50)):sample_rate=44100" \
        -ac 2 -t 60 "music$i.wav"
done

# The settings each entry composes, as the ffmpeg program's options.
e320="-c:v mpeg4 -vtag XVID -b:v 528k -r 25 -aspect 4:3 -c:a libmp3lame -b:a 128k -ar 44100 -ac 2"
e323="-c:a libmp3lame -b:a 128k -ar 44100 -ac 2"
e313="-c:v libx264 -b:v 1000k -s 704x480 -r 25 -c:a aac -b:a 128k -ar 48000 -ac 2"
e314="-c:v mpeg4 -b:v 1000k -r 25 -c:a aac -b:a 128k -ar 48000 -ac 2"

# ffmpeg_each OUT "settings" FILE... : one ffmpeg run a file, one after another.
cat >ffmpeg_each.sh <<'EOF'
#!/bin/sh
set -e
out=$1 opts=$2 ext=$3
shift 3
for f in "$@"; do
    ffmpeg -nostdin -y -v error -i "$f" $opts "$out/$(basename "${f%.*}").$ext"
done
EOF
cat >ffmpeg_a.sh <<EOF
#!/bin/sh
set -e
sh ffmpeg_each.sh "\$1" "$e320" avi clip1.mp4 clip2.mp4 clip3.mp4 clip4.mp4
sh ffmpeg_each.sh "\$1" "$e323" mp3 music1.wav music2.wav
EOF
cat >ffmpeg_b.sh <<EOF
#!/bin/sh
set -e
sh ffmpeg_each.sh "\$1" "$e313" mp4 clip1.mp4 clip2.mp4
sh ffmpeg_each.sh "\$1" "$e314" m4v clip3.mp4 clip4.mp4
sh ffmpeg_each.sh "\$1" "$e323" mp3 music1.wav music2.wav
EOF
cat >ffmpeg_x.sh <<EOF
#!/bin/sh
set -e
sh ffmpeg_each.sh "\$1" "$e313" mp4 clip1.mp4 clip2.mp4
EOF
cat >handbrake_x.sh <<EOF
#!/bin/sh
set -e
for f in clip1 clip2; do
    "$handbrake" -i \$f.mp4 -o "\$1/\$f.mp4" -e x264 -b 1000 -w 704 -l 480 -r 25 --cfr \
        -E av_aac -B 128 -R 48 -6 stereo >/dev/null 2>&1
done
EOF

# measure NAME CMD...: appends "wall cpu peak_kib" to NAME.txt; a failed run stops the bench.
measure() {
    local name=$1
    shift
    rm -rf out && mkdir out
    /usr/bin/time -f "%e %U %S %M" -o time.txt "$@" >log.txt 2>&1 || {
        echo "failed: $*" >&2; tail -5 log.txt >&2; exit 1; }
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' time.txt >>"$name.txt"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
col() { cut -d' ' -f"$2" "$1.txt" | median; }

# row LABEL OURS THEIRS: medians of both and their ratios.
row() {
    awk -v n="$1" -v ow="$(col "$2" 1)" -v oc="$(col "$2" 2)" -v om="$(col "$2" 3)" \
        -v tw="$(col "$3" 1)" -v tc="$(col "$3" 2)" -v tm="$(col "$3" 3)" 'BEGIN {
        printf "%-34s %7.2fs %7.2fs %5.3f   %7.2fs %7.2fs %5.3f   %6.0fM %6.0fM %5.3f\n",
               n, ow, tw, ow / tw, oc, tc, oc / tc, om / 1024, tm / 1024, om / tm }'
}

ours_a=("$vconv" -q --overwrite --output-dir out --format 320 clip1.mp4 clip2.mp4 clip3.mp4
        clip4.mp4 --format 323 music1.wav music2.wav)
ours_b=("$vconv" -q --overwrite --output-dir out --format 313 clip1.mp4 clip2.mp4 --format 314
        clip3.mp4 clip4.mp4 --format 323 music1.wav music2.wav)
ours_x=("$vconv" -q --overwrite --output-dir out --format 313 clip1.mp4 clip2.mp4)

for r in $(seq "$runs"); do
    echo "round $r of $runs ..."
    measure ours_a "${ours_a[@]}"
    measure ffmpeg_a sh ffmpeg_a.sh out
    measure ours_b "${ours_b[@]}"
    measure ffmpeg_b sh ffmpeg_b.sh out
    measure ours_x "${ours_x[@]}"
    measure ffmpeg_x sh ffmpeg_x.sh out
    if [ -n "$handbrake" ]; then
        measure ours_x2 "${ours_x[@]}"
        measure handbrake_x sh handbrake_x.sh out
    fi
    # Each kind of job alone: the engine's own speed, no output check.
    for job in "320|clip1.mp4|$e320|avi" "323|music1.wav|$e323|mp3" "313|clip1.mp4|$e313|mp4" \
               "314|clip1.mp4|$e314|m4v"; do
        IFS='|' read -r entry input opts ext <<<"$job"
        measure "one_$entry" "$vconv" -q --overwrite --no-verify --jobs 1 --output-dir out \
            --format "$entry" "$input"
        measure "ff_one_$entry" ffmpeg -nostdin -y -v error -i "$input" $opts "out/one.$ext"
    done
done

echo
echo "$(nproc) cores; medians of $runs paired runs"
printf "%-34s %8s %8s %5s   %8s %8s %5s   %7s %7s %5s\n" "" "wall" "" "ratio" "cpu" "" "ratio" \
    "peak" "" "ratio"
row "A: vconv vs ffmpeg one by one" ours_a ffmpeg_a
row "B: vconv vs ffmpeg one by one" ours_b ffmpeg_b
row "X: vconv vs ffmpeg one by one" ours_x ffmpeg_x
[ -n "$handbrake" ] && row "X: vconv vs HandBrakeCLI" ours_x2 handbrake_x
for entry in 320 323 313 314; do
    row "one job, entry $entry, vs ffmpeg" "one_$entry" "ff_one_$entry"
done
echo "peak: the batch's largest process against the largest single ffmpeg run"
