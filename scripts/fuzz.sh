#!/usr/bin/env bash
# Runs the connector's request fuzz loop, then builds the libFuzzer targets
# with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz and
# runs each for a bounded time. Exits non-zero on a crash, leak or sanitizer
# report, or on a fault the connector's loop finds.
#
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

# The connector's datagram handler: random and mutated requests, fixed seed.
python3 -m tests.connector.fuzz_requests "$seconds"

build=${KELVARA_FUZZ_BUILD:-build-fuzz}
source=${KELVARA_FUZZ_SOURCE:-.}
# (clang 14 cannot emit the "function" check for coroutines: it is left out.)
sanitizers="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# Asio only detects coroutines of g++ or of clang with libc++; these builds use
# clang with libstdc++, whose <coroutine> clang 14 supports.
asio_coroutines="-DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1"

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKELVARA_FUZZ=ON -DKELVARA_WINDOW=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link $sanitizers" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitizers $asio_coroutines" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" >/dev/null
cmake --build "$build" -j "$(nproc)" --target inbound_fuzz thread_readers_fuzz update_records_fuzz

# Seeds: a few well-formed messages of the kinds the connector sends.
corpus="$build/corpus/inbound"
mkdir -p "$corpus"
python3 - "$corpus" <<'PY'
import os, struct, sys

def pad(b):
    return b + b"\0" * (4 - len(b) % 4)

def message(address, args):
    tags, body = ",", b""
    for a in args:
        if isinstance(a, bool):
            tags += "T" if a else "F"
        elif isinstance(a, int):
            tags += "i"; body += struct.pack(">i", a)
        elif isinstance(a, float):
            tags += "f"; body += struct.pack(">f", a)
        else:
            tags += "s"; body += pad(a.encode())
    return pad(address.encode()) + pad(tags.encode()) + body

seeds = {
    "version": (0x0C, 0, 0, message("/live/kelvara/get/version", [16])),
    "num_tracks": (0x14, 0, 8, message("/live/song/get/num_tracks", [3])),
    "track_data": (0x29, 0, 2, message("/live/song/get/track_data", ["A", False, True, "B", True, False])),
    "mixer_data": (0x0A, 1, 2, message("/live/track/get/mixer_data", [0.5, 0.0, -6.0])),
    "track_mixer": (0x08, 0, 0, message("/live/kelvara/get/track_mixer", [3, 0.5, "x"])),
    "tempo": (0x00, 0, 0, message("/live/song/get/tempo", [120.0])),
}
for name, (mode, start, end, body) in seeds.items():
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(bytes([mode, start & 255, start >> 8, end & 255, end >> 8]) + body)
PY

log="$build/inbound_fuzz.log"
if ! "$build/src/bulk/inbound_fuzz" "$corpus" -max_total_time="$seconds" -max_len=9300 \
    -rss_limit_mb=2048 -artifact_prefix="$build/" >"$log" 2>&1; then
  grep -v -e "reply length mismatch" -e "no in-flight range" "$log" | tail -60
  echo "fuzz: inbound_fuzz found a failure (see $log)"
  exit 1
fi
tail -3 "$log"
echo "fuzz: inbound_fuzz ran ${seconds}s without a failure"

# Thread files, the index and the records inside them, from JSON text.
corpus="$build/corpus/thread_readers"
mkdir -p "$corpus"
printf '%s' '{"exchanges":[{"question":"q","answer":"a","error":null,"turnId":"t","feedback":["o","h",true],"move":"m","tracksRead":["Bass"],"accountId":"x","terms":[["T","m"]]}],"goal":"g","saved_at":1,"note":[["b0","move","t",2,false]],"next_bullet":1,"outcomes":[{"turnId":"t","move":"m","outcome":"kept","heard":"","tracks":[],"answer":"a","at":3}]}' >"$corpus/thread"
printf '%s' '{"next":2,"entries":[{"id":"a","path":null,"file":"thread-0.json","last_opened":5},["b","/b.als","thread-1.json",6]]}' >"$corpus/index"
printf '%s' '[["q",null,null,null,null,null,[],null,[]]]' >"$corpus/exchanges"

log="$build/thread_readers_fuzz.log"
if ! "$build/src/threads/thread_readers_fuzz" "$corpus" -max_total_time="$seconds" -max_len=4096 \
    -rss_limit_mb=2048 -artifact_prefix="$build/" >"$log" 2>&1; then
  tail -60 "$log"
  echo "fuzz: thread_readers_fuzz found a failure (see $log)"
  exit 1
fi
tail -3 "$log"
echo "fuzz: thread_readers_fuzz ran ${seconds}s without a failure"

# What the update feed sends: release records, minisign signatures and keys.
corpus="$build/corpus/update_records"
mkdir -p "$corpus"
printf '%s' '{"version":"0.2.14","notes":"n","url":"https://x/p.tar.gz","signature":"s"}' >"$corpus/release"
printf 'untrusted comment: s\nRUSA1GCMG47PxfjyvPXNqg07F0tNa1A8pdGmqF+cSa0i04nhA2zyk0q7/OSuwilVnQe4OakHDOTOncxEWq9ovH78X/aP9JaO2A4=\ntrusted comment: tc\nl4BcwxZN8lH5K6sD4albfMxkeOUlNr9rXK9yQqnyZSmpAohQz1Q0plCca/KtP0PeqsDY4Tm3NrpetObDJKy9Cg==\n' >"$corpus/signature"
cp packaging/updater.pub "$corpus/key"

log="$build/update_records_fuzz.log"
if ! "$build/src/updates/update_records_fuzz" "$corpus" -max_total_time="$seconds" -max_len=4096 \
    -rss_limit_mb=2048 -artifact_prefix="$build/" >"$log" 2>&1; then
  tail -60 "$log"
  echo "fuzz: update_records_fuzz found a failure (see $log)"
  exit 1
fi
tail -3 "$log"
echo "fuzz: update_records_fuzz ran ${seconds}s without a failure"
