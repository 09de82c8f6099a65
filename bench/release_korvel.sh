# Sourced by the benchmark scripts, from the top of the tree.
#   korvel=$(release_korvel "$korvel")
# The absolute path of the korvel binary given, or, when none is given, of
# build/release's, built first when it is missing.
release_korvel() {
  local korvel=$1
  if [ -z "$korvel" ]; then
    korvel=build/release/tools/korvel/korvel
    if [ ! -x "$korvel" ]; then
      cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DLQS_BUILD_TESTS=OFF -DLQS_BUILD_BENCH=OFF >/dev/null
      cmake --build build/release --target korvel >/dev/null
    fi
  fi
  realpath "$korvel"
}
