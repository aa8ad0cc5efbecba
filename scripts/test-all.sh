#!/usr/bin/env bash
# Builds everything and runs every test: the native unit and integration tests
# and the end-to-end test of the real window under Xvfb, all on one build with
# AddressSanitizer + UndefinedBehaviorSanitizer; the connector's tests, the
# page's tests, the fuzzers for a bounded time, and the formatting and lint
# checks of the C++, Python and shell files. Sized for a machine with
# two cores: the tree is compiled once for the tests, the program once more
# optimised for the warnings GCC gives only then, and the fuzz build
# compiles only the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
failed=()

# ccache keeps its cache in the user's cache folder, so a second run on the
# same machine recompiles little. Everything it needs is set here, whatever
# the machine's own ccache configuration says.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/ccache"
  export CCACHE_BASEDIR="$PWD"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

passed=0
step() {
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then
    echo "=== $name: ok"
    passed=$((passed + 1))
  else
    echo "=== $name: FAILED"
    failed+=("$name")
  fi
}

# Tests build unoptimised: the optimiser doubles the compile time of these
# template-heavy files, and the tests gain nothing from it. `make run` keeps
# its own optimised build in build/. The window runs from this same build in
# the end-to-end step. Warnings are errors here, so none comes back unseen.
native() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVARA_SANITIZE=ON -DKELVARA_WERROR=ON \
    "${launcher[@]}" >/dev/null &&
    cmake --build build-asan -j "$jobs" &&
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j "$jobs" --timeout 900)
}

# The program as `make run` builds it, optimised, warnings as errors: GCC
# gives some warnings only when it optimises. It embeds the page the
# sanitized build built.
optimised_warnings() {
  bash scripts/optimised-warnings.sh build-warn
}

# C++ formatting, Python and shell lint: fails on any finding.
lint() {
  bash scripts/lint.sh
}

connector() {
  [ -d tests/connector ] || return 0
  python3 -m unittest discover -s tests/connector -t .
}

page() {
  [ -f page/package.json ] || return 0
  (cd page && npm test)
}

fuzz() {
  [ -x scripts/fuzz.sh ] || return 0
  bash scripts/fuzz.sh
}

end_to_end() {
  [ -x scripts/e2e.sh ] || return 0
  [ -x build-asan/src/kelvara ] || return 1
  UBSAN_OPTIONS=print_stacktrace=1 bash scripts/e2e.sh build-asan
}

step "formatting and lint" lint
step "sanitized build and tests" native
step "optimised build warnings" optimised_warnings
step "connector tests" connector
step "page tests" page
step "fuzzers" fuzz
step "window end-to-end" end_to_end

if ((${#failed[@]})); then
  echo "failed steps: ${failed[*]}"
fi
echo "steps: $passed passed, ${#failed[@]} failed"
((${#failed[@]} == 0))
