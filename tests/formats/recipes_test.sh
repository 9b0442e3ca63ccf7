#!/usr/bin/env bash
# The Slurm and Kubernetes recipes of docs/scale-out.md, taken from the page as they stand and
# run on this machine with /shared moved to a scratch folder: the batch script once per array
# task, the job's command once per completion index, and the rerun of failed Slurm tasks with
# stand-ins for sacct and sbatch. Every file must be converted once, same-named sources in two
# folders each into their own output, and the job must carry its retry settings.
#   recipes_test.sh VCONV_PROGRAM DOC
set -euo pipefail
vconv=$1
doc=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
shared="$work/shared"
mkdir -p "$shared/in/day one" "$shared/in/night" "$work/bin"
ln -s "$vconv" "$work/bin/vconv"
export PATH="$work/bin:$PATH"

# The n-th fenced block of a kind (bash, yaml) below a heading, with /shared moved.
block() {
    awk -v heading="$1" -v kind="$2" -v want="$3" '
        /^## / { inside = ($0 == "## " heading); n = 0; next }
        inside && !open && $0 == "```" kind { n++; open = 1; next }
        open && /^```$/ { open = 0; next }
        open && n == want { print }
    ' "$doc" | sed "s#/shared#$shared#g"
}

ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440 -t 1 \
       -pix_fmt yuv420p -c:v libx264 -preset ultrafast -c:a aac "$shared/clip.mp4"
for folder in "day one" night; do
    cp "$shared/clip.mp4" "$shared/in/$folder/a.mp4"
    cp "$shared/clip.mp4" "$shared/in/$folder/片段 b.mp4"
done
find "$shared/in" -name '*.mp4' | sort > "$shared/files.txt"

fail=0
check_outputs() { # name of the recipe
    local count
    count=$(find "$shared/out" -type f | wc -l)
    [ "$count" -eq 4 ] || { echo "$1: $count outputs for 4 files"; fail=1; }
    for src in "day one/a" "day one/片段 b" "night/a" "night/片段 b"; do
        [ -s "$shared/out/$src.mp4" ] || { echo "$1: no output for $src"; fail=1; }
    done
    local converted
    converted=$(cat "$shared"/reports/part-*.jsonl | grep -c '"status":"ok"' || true)
    [ "$converted" -eq 4 ] || { echo "$1: $converted files converted for 4"; fail=1; }
    if grep -q '"status":"failed"' "$shared"/reports/part-*.jsonl; then
        echo "$1: a file failed"; fail=1
    fi
}

# Slurm: the script's own lines, once per task of its array; no folder made beforehand but the
# one for Slurm's log, which sbatch needs before the script starts.
block "Slurm array job" bash 1 > "$work/convert.sbatch"
array=$(sed -n 's/^#SBATCH --array=1-\([0-9]*\).*/\1/p' "$work/convert.sbatch")
[ -n "$array" ] || { echo "no array in the Slurm script"; exit 1; }
grep -q 'mkdir -p .*/reports' "$work/convert.sbatch" || { echo "the Slurm script makes no reports folder"; fail=1; }
for k in $(seq 1 "$array"); do
    SLURM_ARRAY_TASK_ID=$k SLURM_CPUS_PER_TASK=1 bash "$work/convert.sbatch" \
        || { echo "Slurm task $k ended with $?"; fail=1; }
done
check_outputs Slurm

# The rerun picks the tasks sacct lists in the failed states, and only those.
cat > "$work/bin/sacct" <<'STUB'
#!/bin/sh
echo "$*" > "$SACCT_ARGS"
printf '4242_7\n4242_19\n4242_7\n'
STUB
cat > "$work/bin/sbatch" <<'STUB'
#!/bin/sh
echo "$*" > "$SBATCH_ARGS"
STUB
chmod +x "$work/bin/sacct" "$work/bin/sbatch"
block "Slurm array job" bash 2 > "$work/rerun.sh"
(cd "$work" && SACCT_ARGS="$work/sacct.args" SBATCH_ARGS="$work/sbatch.args" bash rerun.sh)
grep -q -- '--state=FAILED,TIMEOUT,CANCELLED,NODE_FAIL,OUT_OF_MEMORY' "$work/sacct.args" \
    || { echo "sacct is not asked for the failed states: $(cat "$work/sacct.args")"; fail=1; }
[ "$(cat "$work/sbatch.args")" = "--array=7,19 convert.sbatch" ] \
    || { echo "sbatch was given: $(cat "$work/sbatch.args")"; fail=1; }

# Kubernetes: the job's settings, then its command once per completion index.
rm -rf "$shared/out" "$shared/reports"
block "Kubernetes Indexed Job" yaml 1 > "$work/job.yaml"
python3 - "$work/job.yaml" > "$work/job.sh" <<'PY' || fail=1
import sys, yaml
job = yaml.safe_load(open(sys.argv[1]))
spec = job["spec"]
problems = []
if spec.get("podReplacementPolicy") != "Failed":
    problems.append("podReplacementPolicy is not Failed")
if not spec.get("backoffLimitPerIndex"):
    problems.append("no backoffLimitPerIndex")
if "backoffLimit" in spec:
    problems.append("a job-wide backoffLimit")
rules = spec.get("podFailurePolicy", {}).get("rules", [])
if not any(r.get("action") == "FailIndex" and 1 in r.get("onExitCodes", {}).get("values", [])
           and r["onExitCodes"].get("operator") == "In" for r in rules):
    problems.append("no rule fails an index on exit code 1")
if spec["template"]["spec"].get("restartPolicy") != "Never":
    problems.append("restartPolicy is not Never")
for p in problems:
    print(p, file=sys.stderr)
container = spec["template"]["spec"]["containers"][0]
print(spec["completions"])
print(container["args"][0])
sys.exit(1 if problems else 0)
PY
completions=$(head -n 1 "$work/job.sh")
command=$(tail -n +2 "$work/job.sh")
for i in $(seq 0 $((completions - 1))); do
    JOB_COMPLETION_INDEX=$i sh -c "$command" || { echo "pod $i ended with $?"; fail=1; }
done
check_outputs Kubernetes

[ "$fail" -eq 0 ] && echo "both recipes converted each file once" >&2
exit "$fail"
