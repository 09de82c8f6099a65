#!/usr/bin/env bash
# consumer.sh <cmake|pkg-config> <shared|static> <prefix> <libdir> <example folder> <work folder>
#             <c++ compiler> [<extra compiler flags>]
#
# Builds the example host against the installed prefix, through the CMake
# package or through a plain compiler line from pkg-config, runs it and checks
# the package it built. A host built against the shared library must load it
# by its versioned name.
set -euo pipefail
way=$1 kind=$2 prefix=$3 libdir=$4 example=$5 work=$6 cxx=$7 flags=${8:-}

rm -rf "$work" && mkdir -p "$work/run/1031"
case $way in
  cmake)
    cmake -S "$example" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
          -DLqsPackage2_USE_STATIC_LIBS="$([ "$kind" = static ] && echo ON || echo OFF)" >/dev/null
    cmake --build "$work/build" >/dev/null
    host=$work/build/lqs-consumer
    ;;
  pkg-config)
    export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
    static=()
    [ "$kind" = static ] && static=(--static)
    # The line a host's own build would use.
    # shellcheck disable=SC2046,SC2086
    "$cxx" -std=c++20 $flags -o "$work/lqs-consumer" "$example/main.cpp" \
      $(pkg-config --cflags lqspackage2) $(pkg-config "${static[@]}" --libs lqspackage2)
    host=$work/lqs-consumer
    export LD_LIBRARY_PATH=$prefix/$libdir
    ;;
  *) echo "unknown way: $way" >&2; exit 2 ;;
esac

needed=$(readelf -d "$host" | grep NEEDED || true)
if [ "$kind" = shared ]; then
  grep -q 'libLqsPackage2\.so\.[0-9]' <<<"$needed" || { echo "not linked to the shared library: $needed" >&2; exit 1; }
else
  if grep -q libLqsPackage2 <<<"$needed"; then echo "linked to a shared library: $needed" >&2; exit 1; fi
fi

out=$("$host" "$work/run")
echo "$out"
grep -q 'first\.lqp: request package .* for Manuals from Pat Manager$' <<<"$out" || { echo "unexpected output" >&2; exit 1; }
listing=$(unzip -Z1 "$work/run/out/first.lqp")
for entry in PackageData1.lqpc Contents.xml KORVELPackage.lqpd; do
  grep -qx "$entry" <<<"$listing" || { echo "first.lqp lacks $entry: $listing" >&2; exit 1; }
done
