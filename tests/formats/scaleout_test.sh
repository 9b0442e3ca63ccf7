#!/usr/bin/env bash
# The GNU parallel recipe of docs/scale-out.md on this machine (two job slots of the local
# login ":"): one part is killed midway, the failed part is run again with --resume-failed, and
# every file must then have been converted exactly once, into one complete output.
#   scaleout_test.sh VCONV_PROGRAM
set -euo pipefail
vconv=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p shared/src shared/out shared/reports

ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 2 \
       -pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a aac shared/clip.mp4
for i in $(seq -w 1 16); do cp shared/clip.mp4 "shared/src/片段 $i.mp4"; done
find shared/src -name '*.mp4' | sort > shared/files.txt

# Each part writes its process id first, so that the test can stop exactly that part.
run_parts() {
    parallel --will-cite -S 2/: --joblog shared/reports/joblog "$@" \
        'echo $$ > shared/reports/pid-{}; exec '"$vconv"' --format 300 --output-dir shared/out --skip-existing --json --files-from shared/files.txt --shard {}/2 >> shared/reports/part-{}.jsonl' \
        ::: 1 2
}

run_parts &
parallel_pid=$!
# The first part is killed once it has finished one file and is busy with the next.
for _ in $(seq 1 2400); do
    [ -s shared/reports/part-1.jsonl ] && [ -s shared/reports/pid-1 ] && break
    sleep 0.05
done
part1=$(cat shared/reports/pid-1)
kill -0 "$part1" 2>/dev/null || { echo "the first part ended before it could be stopped"; exit 1; }
kill -KILL "$part1"
if wait "$parallel_pid"; then
    echo "parallel reported success although a part was killed"; exit 1
fi
done_before=$(wc -l < shared/reports/part-1.jsonl)

run_parts --resume-failed || { echo "the re-run failed"; exit 1; }

cat shared/reports/part-*.jsonl > shared/report.jsonl
fail=0
status_of() { grep -F "\"input\":\"$1\"" shared/report.jsonl | sed 's/.*"status":"\([a-z]*\)".*/\1/'; }
while IFS= read -r src; do
    converted=$(status_of "$src" | grep -c '^ok$' || true)
    # The killed part may have finished a file without living to report it: the re-run then
    # finds it complete and skips it, and it was still converted once.
    kept=$(status_of "$src" | grep -c '^skipped$' || true)
    if ! { [ "$converted" -eq 1 ] || { [ "$converted" -eq 0 ] && [ "$kept" -eq 1 ]; }; }; then
        echo "$src converted $converted times"; fail=1
    fi
    out="shared/out/$(basename "$src")"
    seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out" || echo 0)
    if ! awk -v s="$seconds" 'BEGIN { exit !(s > 1.8 && s < 2.2) }'; then
        echo "$out lasts $seconds s"; fail=1
    fi
done < shared/files.txt
grep -q '"status":"failed"' shared/report.jsonl && { echo "a file failed"; fail=1; }
outputs=$(find shared/out -type f | wc -l)
[ "$outputs" -eq 16 ] || { echo "$outputs outputs for 16 files"; fail=1; }
# The re-run skipped what the first part had finished before it was stopped.
skipped=$(grep -c '"status":"skipped"' shared/report.jsonl || true)
[ "$skipped" -ge "$done_before" ] || { echo "$skipped skipped, $done_before were done"; fail=1; }
[ "$fail" -eq 0 ] && echo "16 files, each converted once; the first part stopped after $done_before" >&2
exit "$fail"
