#!/usr/bin/env bash
# Runs the connector's request fuzz loop, then builds the libFuzzer targets
# (only those) with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-fuzz and runs each. The fuzzing time is one fixed total shared by the
# connector's loop and every target, so adding a target does not lengthen the
# test run. Exits non-zero on a crash, leak or sanitizer report, or on a
# fault the connector's loop finds.
#
#   scripts/fuzz.sh [total seconds, default 90]
#
# A target is declared with kelvara_fuzz_target() in its folder's
# CMakeLists.txt. Its committed corpus is tests/fuzz/<name>/: a few
# well-formed seeds and every input that once made it fail. Each target first
# runs every input there once, then fuzzes from them for its share of the time
# (what it finds on the way stays in the build folder).
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-90}
build=${KELVARA_FUZZ_BUILD:-build-fuzz}
source=${KELVARA_FUZZ_SOURCE:-.}

# (clang 14 cannot emit the "function" check for coroutines: it is left out.)
sanitizers="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# Asio only detects coroutines of g++ or of clang with libc++; these builds use
# clang with libstdc++, whose <coroutine> clang 14 supports.
asio_coroutines="-DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
  -DKELVARA_FUZZ=ON -DKELVARA_WINDOW=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link $sanitizers" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitizers $asio_coroutines" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzzers

mapfile -t targets <"$build/fuzzers.txt"
committed=tests/fuzz
# A folder that no target reads would never be replayed (a renamed target).
for folder in "$committed"/*/; do
  [ -d "$folder" ] || continue
  folder=${folder%/}
  if ! grep -q "^${folder##*/} " "$build/fuzzers.txt"; then
    echo "fuzz: $folder belongs to no fuzz target"
    exit 1
  fi
done
# The connector's loop takes one share like each target; ten seconds at least.
share=$((total / (${#targets[@]} + 1)))
((share >= 10)) || share=10

# The connector's datagram handler: random and mutated requests, fixed seed.
python3 -m tests.connector.fuzz_requests "$share"

for line in "${targets[@]}"; do
  read -r name binary max_len <<<"$line"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  log="$build/$name.log"
  # Every committed input once, then the timed run from them and from what
  # earlier runs found; libFuzzer adds new inputs to the first folder only.
  corpora=("$corpus")
  inputs=()
  if [ -d "$committed/$name" ]; then
    corpora+=("$committed/$name")
    mapfile -t inputs < <(find "$committed/$name" -type f | sort)
  fi
  if ((${#inputs[@]})) && ! "$binary" -rss_limit_mb=2048 "${inputs[@]}" >"$log" 2>&1; then
    grep -E -A40 "ERROR|runtime error|deadly signal|SUMMARY" "$log" | tail -80
    echo "fuzz: $name fails on an input of $committed/$name (see $log)"
    exit 1
  fi
  if ! "$binary" "${corpora[@]}" -max_total_time="$share" -max_len="$max_len" \
      -rss_limit_mb=2048 -artifact_prefix="$build/$name-" >"$log" 2>&1; then
    grep -E -A40 "ERROR|runtime error|deadly signal|SUMMARY" "$log" | tail -80
    echo "fuzz: $name found a failure (see $log); once fixed, keep the input that" \
      "failed ($build/$name-*) in $committed/$name/ so every later run tries it again"
    exit 1
  fi
  tail -2 "$log"
  echo "fuzz: $name ran ${share}s without a failure"
done
