#!/usr/bin/env bash
# Builds everything and runs every test: the native unit and integration tests,
# the same tests again under AddressSanitizer + UndefinedBehaviorSanitizer, the
# connector's tests, the page's tests, the fuzzers for a bounded time and the
# end-to-end test of the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
failed=()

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
# its own optimised build in build/.
native() {
  cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
    cmake --build build-test -j "$jobs" &&
    (cd build-test && ctest --output-on-failure -j "$jobs" --timeout 600)
}

sanitized() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVARA_SANITIZE=ON \
    -DKELVARA_WINDOW=OFF >/dev/null &&
    cmake --build build-asan -j "$jobs" &&
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j "$jobs" --timeout 900)
}

layers() {
  python3 scripts/check-layers.py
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
  bash scripts/e2e.sh build-test
}

step "layer check" layers
step "native build and tests" native
step "sanitized build and tests" sanitized
step "connector tests" connector
step "page tests" page
step "fuzzers" fuzz
step "window end-to-end" end_to_end

if ((${#failed[@]})); then
  echo "failed steps: ${failed[*]}"
fi
echo "steps: $passed passed, ${#failed[@]} failed"
((${#failed[@]} == 0))
