#!/usr/bin/env bash
# Package-build benchmark: generates a project of about 2,000 documents and
# 300 MB in four language folders (document-like text plus some
# incompressible files), then times `korvel build` against `zip -r -q -6` of
# the same folders and reports both wall-clock times (and CPU times), both
# sizes, their ratios and the peak memory of each. A second case, one
# generated 1 GB file, shows that peak memory does not grow with the size of
# a file. Asserts nothing.
#
#   bench/package_build_bench.sh [--korvel <binary>] [--runs <n>] [--no-large]
#
# Without --korvel it uses build/release/tools/korvel/korvel, building it
# first when it is missing. With --runs n each command runs n times and the
# fastest run is reported. Needs about 2.5 GB of free space in $TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."

korvel=""
runs=1
large=1
while [ $# -gt 0 ]; do
  case "$1" in
    --korvel) korvel=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --no-large) large=0; shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package_build_bench.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$korvel" ]; then
  korvel=build/release/tools/korvel/korvel
  if [ ! -x "$korvel" ]; then
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DLQS_BUILD_TESTS=OFF -DLQS_BUILD_BENCH=OFF >/dev/null
    cmake --build build/release --target korvel >/dev/null
  fi
fi
korvel=$(realpath "$korvel")

work=$(mktemp -d "${TMPDIR:-/tmp}/package-build-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# generate <folder> <case>: "project" (2,000 files, 300 MB, 4 languages) or
# "large" (one 1 GB file). Deterministic: the same data on every run.
generate() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys

root, case = sys.argv[1], sys.argv[2]
rng = random.Random(20261222)

def vocabulary(seed):
    r = random.Random(seed)
    syllables = ["ka", "lo", "mi", "ne", "ru", "sa", "te", "vi", "zo", "ber", "dan", "fel",
                 "gor", "han", "jun", "kel", "mar", "nor", "pel", "ster", "tion", "ung", "en"]
    return ["".join(r.choice(syllables) for _ in range(r.randint(1, 4))) for _ in range(6000)]

def sentences(seed):
    r = random.Random(seed)
    words = vocabulary(seed)
    pool = []
    for _ in range(20000):
        s = " ".join(r.choice(words) for _ in range(r.randint(5, 22)))
        pool.append(s[0].upper() + s[1:] + r.choice([".", ".", ".", "?", "!", ":"]))
    return pool

def text_of(pool, size, kind, r):
    head = {"html": "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title></head><body>\n",
            "xml": "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document title=\"%s\">\n",
            "txt": "%s\n\n"}[kind] % r.choice(pool)[:40]
    wrap = {"html": ("<p>", "</p>\n"), "xml": ("  <para>", "</para>\n"), "txt": ("", "\n\n")}[kind]
    parts, length = [head], len(head)
    while length < size:
        paragraph = wrap[0] + " ".join(r.choices(pool, k=r.randint(2, 9))) + wrap[1]
        parts.append(paragraph)
        length += len(paragraph)
    return "".join(parts).encode()[:size]

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

if case == "project":
    languages, per_language, total = [1031, 1036, 1040, 1041], 500, 300 * 1024 * 1024
    random_share = 0.2  # of the bytes, in about a tenth of the files
    for language in languages:
        pool = sentences(language)
        r = random.Random(language)
        weights = [r.lognormvariate(0, 1.0) for _ in range(per_language)]
        is_random = [i % 10 == 9 for i in range(per_language)]
        text_weight = sum(w for w, x in zip(weights, is_random) if not x)
        random_weight = sum(w for w, x in zip(weights, is_random) if x)
        budget = total / len(languages)
        for i, (w, x) in enumerate(zip(weights, is_random)):
            folder = os.path.join(root, str(language), "chapter%02d" % (i % 12), "part%d" % (i % 3))
            if x:
                size = int(budget * random_share * w / random_weight)
                ext = "png" if i % 20 == 9 else "dat"
                write(os.path.join(folder, "media%04d.%s" % (i, ext)), os.urandom(size))
            else:
                size = int(budget * (1 - random_share) * w / text_weight)
                kind = ("txt", "html", "xml")[i % 3]
                write(os.path.join(folder, "doc%04d.%s" % (i, kind)), text_of(pool, size, kind, r))
else:
    pool = sentences(1031)
    r = random.Random(7)
    path = os.path.join(root, "1031", "manual", "handbook.xml")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    remaining = 1024 * 1024 * 1024
    with open(path, "wb") as f:
        while remaining > 0:
            block = text_of(pool, min(remaining, 4 * 1024 * 1024), "txt", r)
            f.write(block)
            remaining -= len(block)
PY
}

# measure <result file> <command...>: appends "<seconds> <peak KB> <CPU seconds>".
measure() {
  local result=$1; shift
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%e %M %U %S' -o "$result.one" "$@" >/dev/null
  else
    python3 -c '
import os, subprocess, sys, time
start = time.perf_counter()
child = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
open(sys.argv[1], "w").write("%.2f %d %.2f 0\n" % (time.perf_counter() - start, usage.ru_maxrss,
                                                    usage.ru_utime + usage.ru_stime))
sys.exit(os.waitstatus_to_exitcode(status))' "$result.one" "$@"
  fi
  cat "$result.one" >>"$result"
}

# bench_case <label> <project folder>: prints one table row per tool.
bench_case() {
  local label=$1 project=$2 out=$work/out
  local languages
  languages=$(cd "$project" && ls)
  local files bytes
  files=$(find "$project" -type f | wc -l)
  bytes=$(du -sb "$project" | cut -f1)
  : >"$work/zip.times"; : >"$work/korvel.times"
  for _ in $(seq "$runs"); do
    rm -rf "$out"; mkdir -p "$out"
    # shellcheck disable=SC2086
    (cd "$project" && measure "$work/zip.times" zip -r -q -6 "$out/files.zip" $languages)
    measure "$work/korvel.times" "$korvel" build --quiet --project "$project" \
      --out "$out/package.lqp" --workspace "$out/bench.lqsdb"
  done
  python3 - "$label" "$files" "$bytes" "$work/zip.times" "$out/files.zip" \
      "$work/korvel.times" "$out/package.lqp" <<'PY'
import os, sys
label, files, source = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def best(times):
    rows = [tuple(map(float, line.split())) for line in open(times) if line.strip()]
    fastest = min(rows, key=lambda r: r[0])
    return fastest[0], max(r[1] for r in rows) / 1024, fastest[2] + fastest[3]
zt, zm, zc = best(sys.argv[4]); zs = os.path.getsize(sys.argv[5])
kt, km, kc = best(sys.argv[6]); ks = os.path.getsize(sys.argv[7])
mb = 1024 * 1024
print("%-22s %-14s %8.2f %8.2f %10.1f %12.1f" % (label, "zip -r -q -6", zt, zc, zs / mb, zm))
print("%-22s %-14s %8.2f %8.2f %10.1f %12.1f" % ("%d file%s, %.0f MB" % (files, "" if files == 1 else "s", source / mb),
                                               "korvel build", kt, kc, ks / mb, km))
print("%-22s %-14s %8.3f %8.3f %10.4f" % ("", "korvel / zip", kt / zt if zt else float("nan"),
                                       kc / zc if zc else float("nan"), ks / zs))
PY
}

echo "generating the 2,000-file project in $work ..." >&2
generate "$work/project" project
echo "$(nproc) processors; best of $runs run(s); $(zip -v | sed -n 2p | sed 's/^ *//')"
printf '%-22s %-14s %8s %8s %10s %12s\n' "case" "tool" "time s" "CPU s" "size MB" "peak RSS MB"
bench_case "document project" "$work/project"
rm -rf "$work/project" "$work/out"
if [ "$large" = 1 ]; then
  echo "generating the 1 GB file ..." >&2
  generate "$work/large" large
  bench_case "one large file" "$work/large"
fi
