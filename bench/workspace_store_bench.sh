#!/usr/bin/env bash
# Workspace-store benchmark: korvel with its workspace in a PostgreSQL
# database against the same commands with the workspace in a SQLite file, in
# one run. It starts a throwaway server of its own (scripts/pg-server, on a
# Unix socket, fsync off as in the tests) and gives every PostgreSQL turn a
# new database, every SQLite turn a new file. The cases:
#
#   import10k    korvel import of a package of 10,000 files of 500 B into a
#                new project
#   import100k   the same with 100,000 files
#   build100k    korvel build of a project of 100,000 files of 500 B
#   concurrent   8 imports at once (--jobs), of 8 packages of different
#                projects (--job-files files each) into one workspace; on
#                PostgreSQL also the same 8 imports one after another, to
#                show what running them at once gains
#
# The stores take turns run after run (SQLite, PostgreSQL, then again), so
# that a change in the machine's load falls on both; each row gives the
# median wall time of the runs (--runs, default 3) of both, A and B, and
# B / A: PostgreSQL's time over SQLite's, and for the concurrent case also
# the 8 imports at once over the 8 one after another on PostgreSQL. Prints the processor count, the server's
# version and the load before and after. Asserts nothing.
#
#   bench/workspace_store_bench.sh [--korvel <binary>] [--runs <n>]
#                                  [--cases "<case> ..."] [--jobs <n>]
#                                  [--job-files <n>]
#
# Without --korvel it uses build/release/tools/korvel/korvel, building it
# first when it is missing. Needs PostgreSQL's server programs (Debian:
# postgresql) and about 2 GB of free space in $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."

korvel=""
runs=3
cases="import10k import100k build100k concurrent"
jobs=8
job_files=10000
while [ $# -gt 0 ]; do
  case "$1" in
    --korvel) korvel=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --job-files) job_files=$2; shift 2 ;;
    -h|--help) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "workspace_store_bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if ! why=$(scripts/pg-server available); then
  echo "workspace_store_bench.sh: $why" >&2
  exit 1
fi
source bench/release_korvel.sh
korvel=$(release_korvel "$korvel")
generator=$(realpath bench/bench_project.py)
pg_server=$(realpath scripts/pg-server)

work=$(mktemp -d "${TMPDIR:-/tmp}/workspace-store-bench.XXXXXX")
trap '"$pg_server" stop "$work/pg" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
conninfo=$("$pg_server" start "$work/pg")
# The undo histories of server workspaces go below the scratch folder.
export XDG_STATE_HOME="$work/state"

database=0
# new_database: prints the connection text of a new empty database.
new_database() {
  database=$((database + 1))
  psql "$conninfo" -qAtc "CREATE DATABASE bench$database" >/dev/null
  echo "${conninfo% dbname=*} dbname=bench$database"
}
drop_database() {  # drop_database <connection text>
  psql "$conninfo" -qAtc "DROP DATABASE IF EXISTS ${1##*dbname=}" >/dev/null
}

# timed <times file> <command...>: appends the command's wall time in seconds.
timed() {
  local times=$1; shift
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' >>"$times"
}

import_into() {  # import_into <workspace> <package> <project folder>
  "$korvel" import "$2" --quiet --workspace "$1" --project-folder "$3"
}
build_into() {  # build_into <workspace> <project> <package>
  "$korvel" build --quiet --project "$2" --out "$3" --workspace "$1"
}
# all_at_once <workspace> <packages folder> <target folder>: every package
# imported into the workspace at the same time; fails when one fails.
all_at_once() {
  local pids=() status=0
  for package in "$2"/*.lqp; do
    import_into "$1" "$package" "$3/$(basename "$package" .lqp)" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  return $status
}
one_after_another() {
  for package in "$2"/*.lqp; do import_into "$1" "$package" "$3/$(basename "$package" .lqp)"; done
}

# row <case> <A> <A's times> <B> <B's times>: the medians and B / A.
row() {
  python3 - "$@" <<'PY'
import statistics, sys
label, a_name, a_times, b_name, b_times = sys.argv[1:6]
def median(path):
    return statistics.median(float(line) for line in open(path) if line.strip())
a, b = median(a_times), median(b_times)
print("%-36s %-22s %-22s %8.2f %8.2f %8.3f" % (label, a_name, b_name, a, b, b / a))
PY
}

# One package per case, built once with a SQLite workspace.
package_of() {  # package_of <files> <folder>: generates and packs the project
  python3 "$generator" "$2/project" small "$1" 500 500
  "$korvel" build --quiet --project "$2/project" --out "$2/package.lqp" --workspace "$2/manager.lqsdb"
}

import_case() {  # import_case <label> <files>
  local folder=$work/import
  rm -rf "$folder"; mkdir -p "$folder"
  echo "packing $2 files ..." >&2
  package_of "$2" "$folder"
  : >"$folder/sqlite.times"; : >"$folder/pg.times"
  for run in $(seq "$runs"); do
    echo "  $1, run $run of $runs ..." >&2
    rm -rf "$folder/s"
    timed "$folder/sqlite.times" import_into "$folder/s/work.lqsdb" "$folder/package.lqp" "$folder/s/project"
    rm -rf "$folder/s" "$folder/p" "$XDG_STATE_HOME"
    local target; target=$(new_database)
    timed "$folder/pg.times" import_into "$target" "$folder/package.lqp" "$folder/p/project"
    drop_database "$target"; rm -rf "$folder/p" "$XDG_STATE_HOME"
  done
  row "$1" SQLite "$folder/sqlite.times" PostgreSQL "$folder/pg.times"
  rm -rf "$folder"
}

build_case() {
  local folder=$work/build
  rm -rf "$folder"; mkdir -p "$folder"
  python3 "$generator" "$folder/project" small 100000 500 500
  : >"$folder/sqlite.times"; : >"$folder/pg.times"
  for run in $(seq "$runs"); do
    echo "  build of 100,000 files, run $run of $runs ..." >&2
    rm -rf "$folder/out"
    timed "$folder/sqlite.times" build_into "$folder/out/work.lqsdb" "$folder/project" "$folder/out/package.lqp"
    rm -rf "$folder/out"
    local target; target=$(new_database)
    timed "$folder/pg.times" build_into "$target" "$folder/project" "$folder/out/package.lqp"
    drop_database "$target"; rm -rf "$folder/out"
  done
  row "build of 100,000 files of 500 B" SQLite "$folder/sqlite.times" PostgreSQL "$folder/pg.times"
  rm -rf "$folder"
}

concurrent_case() {
  local folder=$work/concurrent
  rm -rf "$folder"; mkdir -p "$folder/packages"
  echo "packing $jobs projects of $job_files files ..." >&2
  for job in $(seq "$jobs"); do
    python3 "$generator" "$folder/project$job" small "$job_files" 500 500
    "$korvel" build --quiet --project "$folder/project$job" --out "$folder/packages/request$job.lqp" \
      --workspace "$folder/manager.lqsdb"
    rm -rf "$folder/project$job"
  done
  : >"$folder/sqlite.times"; : >"$folder/pg.times"; : >"$folder/pg-sequential.times"
  for run in $(seq "$runs"); do
    echo "  $jobs imports at once, run $run of $runs ..." >&2
    rm -rf "$folder/s"; mkdir -p "$folder/s"
    timed "$folder/sqlite.times" all_at_once "$folder/s/work.lqsdb" "$folder/packages" "$folder/s"
    rm -rf "$folder/s" "$XDG_STATE_HOME"
    local target; target=$(new_database)
    timed "$folder/pg.times" all_at_once "$target" "$folder/packages" "$folder/p"
    drop_database "$target"; rm -rf "$folder/p" "$XDG_STATE_HOME"
    target=$(new_database)
    timed "$folder/pg-sequential.times" one_after_another "$target" "$folder/packages" "$folder/p"
    drop_database "$target"; rm -rf "$folder/p" "$XDG_STATE_HOME"
  done
  local label="$jobs imports at once, $job_files files each"
  row "$label" "SQLite, at once" "$folder/sqlite.times" "PostgreSQL, at once" "$folder/pg.times"
  row "" "PostgreSQL, one by one" "$folder/pg-sequential.times" "PostgreSQL, at once" "$folder/pg.times"
  rm -rf "$folder"
}

echo "$(nproc) processors; load $(cut -d' ' -f1-3 /proc/loadavg); median of $runs run(s); PostgreSQL $(psql "$conninfo" -qAtc 'SHOW server_version')"
printf '%-36s %-22s %-22s %8s %8s %8s\n' "case" "A" "B" "A s" "B s" "B / A"
for case in $cases; do
  case "$case" in
    import10k) import_case "import of 10,000 files of 500 B" 10000 ;;
    import100k) import_case "import of 100,000 files of 500 B" 100000 ;;
    build100k) build_case ;;
    concurrent) concurrent_case ;;
    *) echo "workspace_store_bench.sh: unknown case $case" >&2; exit 2 ;;
  esac
done
echo "load afterwards $(cut -d' ' -f1-3 /proc/loadavg)"
