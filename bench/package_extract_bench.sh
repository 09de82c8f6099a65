#!/usr/bin/env bash
# Package-extraction benchmark: builds the package of the package-build
# benchmark (about 2,000 documents and 300 MB in four language folders) with
# `korvel build`, and a plain zip of the same folders with `zip -r -q -6`;
# then times `korvel import` of the package into a new project folder
# (opening, the package data, extracting every file) against `unzip -q` of
# the plain zip, and reports both times, CPU times, their ratio and the peak
# memory of each, measured with /usr/bin/time -v. A further row imports the
# package again over the files it wrote, so that every file is first copied
# into the undo record. A second case does the same with one generated file
# of 4 GB (--large-gb), to show that peak memory does not grow with the size
# of a member. Every extraction runs pinned with `taskset` to each processor
# set given with --cpus (default: all processors this script may use, and
# 0-7 as well when there are more than 8), side by side with unzip on the
# same set. Prints the processor count and the load before and after.
# Asserts nothing.
#
#   bench/package_extract_bench.sh [--korvel <binary>] [--runs <n>]
#                                  [--cpus <list>]... [--no-large] [--large-gb <n>]
#
# Without --korvel it uses build/release/tools/korvel/korvel, building it
# first when it is missing. With --runs n each extraction runs n times and
# the fastest run is reported. Needs about 3 times the data's size of free
# space in $TMPDIR (13 GB with the default large case).
set -euo pipefail
cd "$(dirname "$0")/.."

korvel=""
runs=1
large=1
large_gb=4
cpu_sets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --korvel) korvel=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cpus) cpu_sets+=("$2"); shift 2 ;;
    --no-large) large=0; shift ;;
    --large-gb) large_gb=$2; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package_extract_bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ ! -x /usr/bin/time ]; then
  echo "package_extract_bench.sh: needs /usr/bin/time (Debian package time)" >&2
  exit 1
fi
if [ -z "$korvel" ]; then
  korvel=build/release/tools/korvel/korvel
  if [ ! -x "$korvel" ]; then
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DLQS_BUILD_TESTS=OFF -DLQS_BUILD_BENCH=OFF >/dev/null
    cmake --build build/release --target korvel >/dev/null
  fi
fi
korvel=$(realpath "$korvel")
if [ ${#cpu_sets[@]} -eq 0 ]; then
  allowed=$(taskset -pc $$ | sed 's/.*: //')
  cpu_sets=("$allowed")
  if [ "$(nproc)" -gt 8 ]; then cpu_sets+=("0-7"); fi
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
print("%.2f %s %.2f" % (seconds, fields["Maximum resident set size (kbytes)"], cpu))
PY
}

# bench_case <label> <project folder>: prints one table row per tool.
bench_case() {
  local label=$1 project=$2 out=$work/out
  local languages files bytes
  languages=$(cd "$project" && ls)
  files=$(find "$project" -type f | wc -l)
  bytes=$(du -sb "$project" | cut -f1)
  rm -rf "$out"; mkdir -p "$out"
  echo "building the package and the plain zip ..." >&2
  "$korvel" build --quiet --project "$project" --out "$out/package.lqp" \
    --workspace "$out/manager.lqsdb"
  # shellcheck disable=SC2086
  (cd "$project" && zip -r -q -6 "$out/files.zip" $languages)
  rm -rf "$project"
  for cpus in "${cpu_sets[@]}"; do
    : >"$work/unzip.times"; : >"$work/korvel.times"; : >"$work/again.times"
    for run in $(seq "$runs"); do
      echo "extracting on processors $cpus, run $run of $runs ..." >&2
      rm -rf "$out/unzipped" "$out/translator"
      measure "$work/unzip.times" taskset -c "$cpus" unzip -q "$out/files.zip" -d "$out/unzipped"
      rm -rf "$out/unzipped"
      measure "$work/korvel.times" taskset -c "$cpus" "$korvel" import "$out/package.lqp" --quiet \
        --workspace "$out/translator/work.lqsdb" --project-folder "$out/translator/project" \
        --backup "$out/translator/first/undo.journal"
      measure "$work/again.times" taskset -c "$cpus" "$korvel" import "$out/package.lqp" --quiet \
        --workspace "$out/translator/work.lqsdb" --backup "$out/translator/again/undo.journal"
    done
    rm -rf "$out/translator"
    python3 - "$label" "$files" "$bytes" "$cpus" "$work/unzip.times" "$work/korvel.times" \
        "$work/again.times" <<'PY'
import sys
label, files, source, cpus = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
def best(times):
    rows = [tuple(map(float, line.split())) for line in open(times) if line.strip()]
    fastest = min(rows, key=lambda r: r[0])
    return fastest[0], max(r[1] for r in rows) / 1024, fastest[2]
ut, um, uc = best(sys.argv[5])
kt, km, kc = best(sys.argv[6])
at, am, ac = best(sys.argv[7])
mb = 1024 * 1024
name = "%d file%s, %.0f MB" % (files, "" if files == 1 else "s", source / mb)
print("%-22s %-10s %-28s %8.2f %8.2f %12.1f" % (label, cpus, "unzip -q", ut, uc, um))
print("%-22s %-10s %-28s %8.2f %8.2f %12.1f" % (name, cpus, "korvel import", kt, kc, km))
print("%-22s %-10s %-28s %8.3f %8.3f" % ("", cpus, "korvel import / unzip", kt / ut if ut else float("nan"),
                                         kc / uc if uc else float("nan")))
print("%-22s %-10s %-28s %8.2f %8.2f %12.1f" % ("", cpus, "korvel import over the files", at, ac, am))
PY
  done
  rm -rf "$out"
}

echo "generating the 2,000-file project in $work ..." >&2
python3 "$generator" "$work/project" project
echo "$(nproc) processors; load $(cut -d' ' -f1-3 /proc/loadavg); best of $runs run(s); $(unzip -v | head -1 | sed 's/, by.*//')"
printf '%-22s %-10s %-28s %8s %8s %12s\n' "case" "processors" "tool" "time s" "CPU s" "peak RSS MB"
bench_case "document project" "$work/project"
if [ "$large" = 1 ]; then
  echo "generating the ${large_gb} GB file ..." >&2
  python3 "$generator" "$work/large" large "$large_gb"
  bench_case "one large file" "$work/large"
fi
echo "load afterwards $(cut -d' ' -f1-3 /proc/loadavg)"
