#!/usr/bin/env bash
# Package-build benchmark: times `korvel build` against `zip -r -q -6` of the
# same folders, side by side in one run, and prints a table of ratios.
#
#   document project  2,000 documents, 300 MB in four language folders
#                     (bench_project.py project), on 15 (all), 8, 2 and 1
#                     cores; time, CPU time, size and peak memory
#   small files       100,000 documents of 1-4 KB (bench_project.py small),
#                     on all cores and on one; time and peak memory
#   one large file    one generated text file (bench_project.py large),
#                     all cores; time and peak memory; only with --large
#                     (zip needs about five minutes for 4 GB)
#   a million files   1,000,000 files of 500 bytes (--million; not run by
#                     default, it takes minutes and 5 GB), all cores
#
# Cores are pinned with taskset (the first n processors the script may use);
# both tools run under the same pinning. Each row says which limit the build
# is near: deflate (CPU time / cores close to the wall time), the main thread
# (korvel's working thread busy for most of the wall time, "main/s"), or the
# disk or other load on the machine (neither); the load average is printed
# before and after.
# Asserts nothing.
#
#   bench/package_build_bench.sh [--korvel <binary>] [--baseline <binary>]
#       [--runs <n>] [--cores "15 8 2 1"] [--small-count <n>] [--large]
#       [--large-gb <GB>] [--no-project] [--no-small] [--million]
#
# Without --korvel it uses build/release/tools/korvel/korvel, building it
# first when it is missing. --baseline times a second korvel (an earlier
# build) in the same turns, on a row of its own below each case. With
# --runs n each command runs n times and the median is reported. Needs
# about 2 GB (with --large, the large file twice more) of free space in
# $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."

korvel=""
baseline=""
runs=1
cores=""
project=1
small=1
small_count=100000
large=0
large_gb=4
million=0
while [ $# -gt 0 ]; do
  case "$1" in
    --korvel) korvel=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --small-count) small_count=$2; shift 2 ;;
    --large-gb) large_gb=$2; shift 2 ;;
    --no-project) project=0; shift ;;
    --no-small) small=0; shift ;;
    --large) large=1; shift ;;
    --no-large) large=0; shift ;;
    --million) million=1; shift ;;
    -h|--help) sed -n '2,33p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package_build_bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
source bench/release_korvel.sh
korvel=$(release_korvel "$korvel")
[ -z "$baseline" ] || baseline=$(realpath "$baseline")
generator=$(realpath bench/bench_project.py)

# The processors this script may run on, in order; "taskset -c <first n>".
mapfile -t cpus < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
all=${#cpus[@]}
[ -n "$cores" ] || cores="$all 8 2 1"
pin() {  # pin <n>: the taskset list of the first n processors
  local n=$1 list="" i
  [ "$n" -gt "$all" ] && n=$all
  for ((i = 0; i < n; i++)); do list+="${list:+,}${cpus[$i]}"; done
  echo "$list"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/package-build-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
rows=$work/rows
: >"$rows"

# measure <result file> <command...>: appends "<seconds> <peak KB> <CPU seconds>
# <main thread CPU seconds>". The main thread is that of the last process in
# the command's chain (korvel works in a child of its own), read from /proc
# every 20 ms while it runs.
measure() {
  local result=$1; shift
  python3 -c '
import os, subprocess, sys, threading, time
tick = os.sysconf("SC_CLK_TCK")
def main_thread_seconds(pid):
    # The last process of the chain that starts at pid.
    while True:
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                children = f.read().split()
        except OSError:
            break
        if not children:
            break
        pid = int(children[0])
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick
start = time.perf_counter()
child = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL)
seen = [0.0]
done = threading.Event()
def watch():
    while not done.wait(0.02):
        try:
            seen[0] = max(seen[0], main_thread_seconds(child.pid))
        except (OSError, ValueError, IndexError):
            pass
threading.Thread(target=watch, daemon=True).start()
_, status, usage = os.wait4(child.pid, 0)
done.set()
with open(sys.argv[1], "a") as f:
    f.write("%.3f %d %.3f %.3f\n" % (time.perf_counter() - start, usage.ru_maxrss,
                                     usage.ru_utime + usage.ru_stime, seen[0]))
sys.exit(os.waitstatus_to_exitcode(status))' "$result" "$@"
}

# bench_case <label> <project folder> <cores>: appends one row to $rows.
bench_case() {
  local label=$1 project=$2 n=$3 out=$work/out list
  list=$(pin "$n")
  local languages
  languages=$(cd "$project" && ls)
  : >"$work/zip.times"; : >"$work/korvel.times"; : >"$work/baseline.times"
  for _ in $(seq "$runs"); do
    rm -rf "$out"; mkdir -p "$out"
    sync
    # shellcheck disable=SC2086
    (cd "$project" && measure "$work/zip.times" taskset -c "$list" zip -r -q -6 "$out/files.zip" $languages)
    measure "$work/korvel.times" taskset -c "$list" "$korvel" build --quiet --project "$project" \
      --out "$out/package.lqp" --workspace "$out/bench.lqsdb"
    if [ -n "$baseline" ]; then
      measure "$work/baseline.times" taskset -c "$list" "$baseline" build --quiet --project "$project" \
        --out "$out/baseline.lqp" --workspace "$out/baseline.lqsdb"
    fi
  done
  echo "$label|$n|$(stat -c %s "$out/files.zip")|$(stat -c %s "$out/package.lqp")|$(paste -sd, "$work/zip.times")|$(paste -sd, "$work/korvel.times")" >>"$rows"
  if [ -n "$baseline" ]; then
    echo "  (baseline)|$n|$(stat -c %s "$out/files.zip")|$(stat -c %s "$out/baseline.lqp")|$(paste -sd, "$work/zip.times")|$(paste -sd, "$work/baseline.times")" >>"$rows"
  fi
  rm -rf "$out"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors usable of $(nproc --all)" >&2
if [ "$project" = 1 ]; then
  echo "generating the 2,000-file project ..." >&2
  python3 "$generator" "$work/project" project
  for n in $cores; do
    echo "  document project, $n core(s) ..." >&2
    bench_case "2,000 files / 300 MB" "$work/project" "$n"
  done
  rm -rf "$work/project"
fi
if [ "$small" = 1 ]; then
  echo "generating $small_count small files ..." >&2
  python3 "$generator" "$work/small" small "$small_count"
  for n in "$all" 1; do
    echo "  small files, $n core(s) ..." >&2
    bench_case "$small_count files of 1-4 KB" "$work/small" "$n"
  done
  rm -rf "$work/small"
fi
if [ "$large" = 1 ]; then
  echo "generating one $large_gb GB file ..." >&2
  python3 "$generator" "$work/large" large "$large_gb"
  echo "  one large file, $all cores ..." >&2
  bench_case "one $large_gb GB file" "$work/large" "$all"
  rm -rf "$work/large"
fi
if [ "$million" = 1 ]; then
  echo "generating 1,000,000 files of 500 bytes ..." >&2
  python3 "$generator" "$work/million" small 1000000 500 500
  echo "  a million files, $all cores ..." >&2
  bench_case "1,000,000 files of 500 B" "$work/million" "$all"
  rm -rf "$work/million"
fi

python3 - "$rows" "$runs" "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc --all)" <<'PY'
import statistics, sys
rows, runs, load, machine = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
def median(field):
    samples = [tuple(map(float, s.split())) for s in field.split(",") if s]
    pick = lambda i: statistics.median(s[i] for s in samples)
    return pick(0), max(s[1] for s in samples) / 1024, pick(2), pick(3)
print("%s processors on the machine; load after: %s; median of %d run(s); korvel / zip -r -q -6" % (machine, load, runs))
print("%-26s %5s %8s %8s %8s %8s %7s %9s %9s %8s %8s  %s" % ("case", "cores", "zip s", "korvel s", "time", "CPU s",
      "size", "zip MB", "korvel MB", "CPU/core", "main/s", "near"))
for line in open(rows):
    label, cores, zs, ks, zt, kt = line.rstrip("\n").split("|")
    cores, zs, ks = int(cores), int(zs), int(ks)
    (zw, zm, zc, _), (kw, km, kc, kmain) = median(zt), median(kt)
    # How much of the wall time the processors were busy, per core, and
    # korvel's main thread alone.
    busy = kc / cores / kw if kw else 0
    main = kmain / kw if kw else 0
    near = ("one core, busy" if cores == 1 else
            "deflate CPU / cores" if busy > 0.8 else
            "the main thread" if main > 0.6 else "disk, or processors taken by other load")
    print("%-26s %5d %8.2f %8.2f %8.3f %8.2f %7.4f %9.1f %9.1f %8.2f %8.2f  %s" % (
        label, cores, zw, kw, kw / zw if zw else float("nan"), kc, ks / zs, zm, km, busy, main, near))
PY
