#!/usr/bin/env bash
# Package-verify benchmark: builds the package of the package-build benchmark
# (about 2,000 documents in four language folders) with `korvel build`, then
# times `korvel verify` of it against `7zz t` and `unzip -tq` of the same
# package's container archives (each tool reading every byte once and checking
# every CRC), pinned with `taskset` to each processor set given with --cpus
# (default: all processors this script may use, then 0-3, 0-1 and 0). Prints
# the processor count and the load, the times and the ratios. Asserts nothing.
#
#   bench/package_verify_bench.sh [--korvel <binary>] [--runs <n>] [--cpus <list>]...
#
# Without --korvel it uses build/release/tools/korvel/korvel, building it
# first when it is missing. With --runs n the fastest of n runs is reported.
set -euo pipefail
cd "$(dirname "$0")/.."

korvel=""
runs=3
cpu_sets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --korvel) korvel=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cpus) cpu_sets+=("$2"); shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package_verify_bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
source bench/release_korvel.sh
korvel=$(release_korvel "$korvel")
if [ ${#cpu_sets[@]} -eq 0 ]; then
  cpu_sets=("$(taskset -pc $$ | sed 's/.*: //')" 0-3 0-1 0)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/package-verify-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "generating the project and building the package in $work ..." >&2
python3 bench/bench_project.py "$work/project" project
"$korvel" build --quiet --project "$work/project" --out "$work/package.lqp" \
  --workspace "$work/manager.lqsdb"
rm -rf "$work/project"
# The other tools test one archive at a time: the container archives, taken out once.
mkdir "$work/inner"
unzip -q "$work/package.lqp" '*.lqpc' -d "$work/inner"

# best <command...>: the fastest wall-clock seconds of $runs runs.
best() {
  local fastest=""
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    fastest=$(python3 -c "import sys; t=float(sys.argv[2])-float(sys.argv[1]); f=sys.argv[3]; print('%.3f' % (t if not f or t < float(f) else float(f)))" "$start" "$end" "$fastest")
  done
  echo "$fastest"
}
seven() { for f in "$work"/inner/*.lqpc; do 7zz t -bd "$f"; done; }
unz() { for f in "$work"/inner/*.lqpc; do unzip -tq "$f"; done; }

echo "$(nproc) processors; load $(cut -d' ' -f1-3 /proc/loadavg); best of $runs run(s); package $(du -m "$work/package.lqp" | cut -f1) MB"
printf '%-12s %12s %10s %12s %16s %16s\n' processors "korvel s" "7zz t s" "unzip -tq s" "korvel / 7zz" "korvel / unzip"
for cpus in "${cpu_sets[@]}"; do
  k=$(best taskset -c "$cpus" "$korvel" verify "$work/package.lqp")
  s=$(best taskset -c "$cpus" bash -c "$(declare -f seven); work=$work; seven")
  u=$(best taskset -c "$cpus" bash -c "$(declare -f unz); work=$work; unz")
  python3 -c "import sys; c,k,s,u=sys.argv[1],*map(float,sys.argv[2:]); print('%-12s %12.3f %10.3f %12.3f %16.2f %16.2f' % (c,k,s,u,k/s,k/u))" "$cpus" "$k" "$s" "$u"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
