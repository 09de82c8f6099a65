#!/usr/bin/env bash
# Package-extraction benchmark. For each case it builds a package with
# `korvel build` and times `korvel import` of it into a new project folder
# (opening, the package data, extracting every file) against what the
# common tools need for the same files: `unzip -q` of the package and then
# of each container archive in it, and `7zz x` the same way (outer archive,
# then each container). The cases:
#
#   documents  about 2,000 documents and 300 MB in four language folders
#              (the package-build benchmark's project); a further row
#              imports the package again over the files it wrote, so that
#              every file is first copied into the undo record
#   small      100,000 files of 1-4 KB
#   tiny10k    10,000 files of 500 bytes
#   tiny100k   100,000 files of 500 bytes
#   tiny1m     1,000,000 files of 500 bytes (--cases tiny1m), the most a
#              package of small files is measured at; a run takes minutes
#   large      one generated file of 4 GB (--large-gb), to show that peak
#              memory does not grow with the size of a member
#
# Every command runs pinned with `taskset` to each processor set given with
# --cpus (default: all processors this script may use, and 0-7 and 0 as
# well when there are more than 8). The tools take turns run after run
# (unzip, 7zz, korvel, the baseline korvel if one is given, then again), so
# that a change in the machine's load falls on all of them; each row gives
# the median of the runs (--runs, default 3) of the wall time and the CPU
# time, the largest peak memory, measured with /usr/bin/time -v, and the
# ratio of the median to unzip's and to 7zz's. Prints the processor count
# and the load before and after. Asserts nothing.
#
#   bench/package_extract_bench.sh [--korvel <binary>] [--baseline <binary>]
#                                  [--runs <n>] [--cpus <list>]...
#                                  [--cases "<case> ..."] [--large-gb <n>]
#
# Without --korvel it uses build/release/tools/korvel/korvel, building it
# first when it is missing. --baseline times a second korvel (an earlier
# build) in the same turns. The default cases are all but large and
# tiny1m. Needs about 3 times the data's size of free space in $TMPDIR
# (13 GB with the large case, 6 GB with tiny1m: a file takes a block).
set -euo pipefail
cd "$(dirname "$0")/.."

korvel=""
baseline=""
runs=3
cases="documents small tiny10k tiny100k"
large_gb=4
cpu_sets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --korvel) korvel=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cpus) cpu_sets+=("$2"); shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --large-gb) large_gb=$2; shift 2 ;;
    -h|--help) sed -n '2,40p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package_extract_bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for tool in /usr/bin/time unzip 7zz; do
  if ! command -v "$tool" >/dev/null; then
    echo "package_extract_bench.sh: needs $tool (Debian packages time, unzip, 7zip)" >&2
    exit 1
  fi
done
source bench/release_korvel.sh
korvel=$(release_korvel "$korvel")
[ -z "$baseline" ] || baseline=$(realpath "$baseline")
if [ ${#cpu_sets[@]} -eq 0 ]; then
  allowed=$(taskset -pc $$ | sed 's/.*: //')
  cpu_sets=("$allowed")
  if [ "$(nproc)" -gt 8 ]; then cpu_sets+=("0-7" "0"); fi
fi
generator=$(realpath bench/bench_project.py)

work=$(mktemp -d "${TMPDIR:-/tmp}/package-extract-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# measure <result file> <command...>: appends "<seconds> <peak KB> <CPU seconds>"
# from /usr/bin/time -v.
measure() {
  local result=$1; shift
  /usr/bin/time -v -o "$result.one" "$@" >/dev/null
  python3 - "$result.one" >>"$result" <<'PY'
import sys
fields = {}
for line in open(sys.argv[1]):
    key, _, value = line.strip().rpartition(": ")
    fields[key] = value
clock = fields["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":")
seconds = sum(float(part) * 60 ** i for i, part in enumerate(reversed(clock)))
cpu = float(fields["User time (seconds)"]) + float(fields["System time (seconds)"])
print("%.3f %s %.3f" % (seconds, fields["Maximum resident set size (kbytes)"], cpu))
PY
}

# The common tools: the package, then each container archive in it.
unzip_both() {  # unzip_both <package> <folder>
  unzip -q "$1" -d "$2"
  for container in "$2"/PackageData*.lqpc; do
    [ -e "$container" ] || continue
    unzip -q "$container" -d "${container%.lqpc}"
  done
}
sevenzip_both() {  # sevenzip_both <package> <folder>
  7zz x -y -bso0 -bsp0 "$1" -o"$2"
  for container in "$2"/PackageData*.lqpc; do
    [ -e "$container" ] || continue
    7zz x -y -bso0 -bsp0 "$container" -o"${container%.lqpc}"
  done
}
export -f unzip_both sevenzip_both

# import <times file> <korvel> <folder> [again]: korvel import into a new
# project, or again over the one written.
import() {
  local times=$1 binary=$2 folder=$3 cpus=$4
  if [ "${5:-}" = again ]; then
    measure "$times" taskset -c "$cpus" "$binary" import "$out/package.lqp" --quiet \
      --workspace "$folder/work.lqsdb" --backup "$folder/again/undo.journal"
  else
    rm -rf "$folder"
    measure "$times" taskset -c "$cpus" "$binary" import "$out/package.lqp" --quiet \
      --workspace "$folder/work.lqsdb" --project-folder "$folder/project" \
      --backup "$folder/first/undo.journal"
  fi
}

# bench_case <label> <project folder> <again>: prints the rows of one case.
bench_case() {
  local label=$1 project=$2 again=$3
  out=$work/out
  local files bytes
  files=$(find "$project" -type f | wc -l)
  bytes=$(du -sb "$project" | cut -f1)
  rm -rf "$out"; mkdir -p "$out"
  echo "building the package of $label ..." >&2
  "$korvel" build --quiet --project "$project" --out "$out/package.lqp" --workspace "$out/manager.lqsdb"
  rm -rf "$project"
  for cpus in "${cpu_sets[@]}"; do
    local tools=(unzip 7zz korvel)
    [ -z "$baseline" ] || tools+=(baseline)
    [ "$again" = 0 ] || { tools+=("korvel again"); [ -z "$baseline" ] || tools+=("baseline again"); }
    for tool in "${tools[@]}"; do : >"$work/${tool// /_}.times"; done
    for run in $(seq "$runs"); do
      echo "  $label on processors $cpus, run $run of $runs ..." >&2
      rm -rf "$out/u"; measure "$work/unzip.times" taskset -c "$cpus" bash -c 'unzip_both "$0" "$1"' "$out/package.lqp" "$out/u"; rm -rf "$out/u"
      rm -rf "$out/z"; measure "$work/7zz.times" taskset -c "$cpus" bash -c 'sevenzip_both "$0" "$1"' "$out/package.lqp" "$out/z"; rm -rf "$out/z"
      import "$work/korvel.times" "$korvel" "$out/k" "$cpus"
      [ "$again" = 0 ] || import "$work/korvel_again.times" "$korvel" "$out/k" "$cpus" again
      rm -rf "$out/k"
      if [ -n "$baseline" ]; then
        import "$work/baseline.times" "$baseline" "$out/b" "$cpus"
        [ "$again" = 0 ] || import "$work/baseline_again.times" "$baseline" "$out/b" "$cpus" again
        rm -rf "$out/b"
      fi
    done
    python3 - "$label" "$files" "$bytes" "$cpus" "$work" "${tools[@]}" <<'PY'
import statistics, sys
label, files, source, cpus, work, tools = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6:]
def rows(tool):
    return [tuple(map(float, line.split())) for line in open("%s/%s.times" % (work, tool.replace(" ", "_"))) if line.strip()]
median = {tool: (statistics.median(r[0] for r in rows(tool)), statistics.median(r[2] for r in rows(tool)),
                 max(r[1] for r in rows(tool)) / 1024) for tool in tools}
name = "%d file%s, %.0f MB" % (files, "" if files == 1 else "s", source / 1024 / 1024)
names = {"unzip": "unzip -q, outer + inner", "7zz": "7zz x, outer + inner", "korvel": "korvel import",
         "baseline": "baseline korvel import", "korvel again": "korvel import over the files",
         "baseline again": "baseline, over the files"}
for i, tool in enumerate(tools):
    wall, cpu, peak = median[tool]
    ratios = "" if tool in ("unzip", "7zz") else "%9.3f %9.3f" % (wall / median["unzip"][0], wall / median["7zz"][0])
    print("%-24s %-10s %-30s %8.2f %8.2f %10.1f %s" % ((label, name, "")[min(i, 2)], cpus, names[tool], wall, cpu, peak, ratios))
PY
  done
  rm -rf "$out"
}

echo "$(nproc) processors; load $(cut -d' ' -f1-3 /proc/loadavg); median of $runs run(s); $(unzip -v | head -1 | sed 's/, by.*//'); $(7zz | sed -n 2p | cut -c1-40)"
printf '%-24s %-10s %-30s %8s %8s %10s %9s %9s\n' "case" "processors" "tool" "time s" "CPU s" "peak MB" "÷ unzip" "÷ 7zz"
for case in $cases; do
  case "$case" in
    documents) python3 "$generator" "$work/project" project; bench_case "2,000 documents" "$work/project" 1 ;;
    small) python3 "$generator" "$work/project" small 100000; bench_case "100,000 files of 1-4 KB" "$work/project" 0 ;;
    tiny10k) python3 "$generator" "$work/project" small 10000 500 500; bench_case "10,000 files of 500 B" "$work/project" 0 ;;
    tiny100k) python3 "$generator" "$work/project" small 100000 500 500; bench_case "100,000 files of 500 B" "$work/project" 0 ;;
    tiny1m) python3 "$generator" "$work/project" small 1000000 500 500; bench_case "1,000,000 files of 500 B" "$work/project" 0 ;;
    large) python3 "$generator" "$work/project" large "$large_gb"; bench_case "one large file" "$work/project" 0 ;;
    *) echo "package_extract_bench.sh: unknown case $case" >&2; exit 2 ;;
  esac
done
echo "load afterwards $(cut -d' ' -f1-3 /proc/loadavg)"
