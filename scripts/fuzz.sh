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
# CMakeLists.txt; its seeds come from a seeds_<name> function below, which
# writes a few well-formed inputs into the folder it is given.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-90}
build=${KELVARA_FUZZ_BUILD:-build-fuzz}
source=${KELVARA_FUZZ_SOURCE:-.}

seeds_inbound_fuzz() {
  # A few well-formed messages of the kinds the connector sends.
  python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, "remote-script")
from Kelvara.kelvara.osc import Double, encode_message as message  # the connector's own encoder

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
}

seeds_thread_readers_fuzz() {
  # Thread files, the index and the records inside them, from JSON text.
  local corpus=$1
  printf '%s' '{"exchanges":[{"question":"q","answer":"a","error":null,"turnId":"t","feedback":["o","h",true],"move":"m","tracksRead":["Bass"],"accountId":"x","terms":[["T","m"]]}],"goal":"g","saved_at":1,"note":[["b0","move","t",2,false]],"next_bullet":1,"outcomes":[{"turnId":"t","move":"m","outcome":"kept","heard":"","tracks":[],"answer":"a","at":3}]}' >"$corpus/thread"
  printf '%s' '{"next":2,"entries":[{"id":"a","path":null,"file":"thread-0.json","last_opened":5},["b","/b.als","thread-1.json",6]]}' >"$corpus/index"
  printf '%s' '[["q",null,null,null,null,null,[],null,[]]]' >"$corpus/exchanges"
}

seeds_chat_messages_fuzz() {
  # The conversation of one model round, as the page sends it.
  printf '%s' '[{"role":"user","content":"why?"},{"role":"assistant","content":null,"tool_calls":[{"id":"c1","function":{"name":"get_mixer","arguments":"{}"}},["c2","function",["get_clips","{\"track\":1}"]]]},["tool","[]",null,"c1"]]' >"$1/round"
}

seeds_update_records_fuzz() {
  # What the update feed sends: release records, minisign signatures and keys.
  printf '%s' '{"version":"0.2.14","notes":"n","url":"https://x/p.tar.gz","signature":"s"}' >"$1/release"
  printf 'untrusted comment: s\nRUSA1GCMG47PxfjyvPXNqg07F0tNa1A8pdGmqF+cSa0i04nhA2zyk0q7/OSuwilVnQe4OakHDOTOncxEWq9ovH78X/aP9JaO2A4=\ntrusted comment: tc\nl4BcwxZN8lH5K6sD4albfMxkeOUlNr9rXK9yQqnyZSmpAohQz1Q0plCca/KtP0PeqsDY4Tm3NrpetObDJKy9Cg==\n' >"$1/signature"
  cp packaging/updater.pub "$1/key"
}

seeds_report_store_fuzz() {
  # "support-reports.json": one queued report with its payload, one withdrawn, in both record forms.
  printf '%s' '[{"owner":"m","receipt":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","origin":"answer","turn_id":null,"created_at":5,"status":"queued"},"payload":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","description":"d"}},["m",["1f8fad5b-d9cb-469f-a165-70867728950e","settings",null,6,"deleting"],null]]' >"$1/queue"
}

seeds_bridge_fuzz() {
  printf '%s' '{"nonce":"n0nce","id":1,"command":"check","args":{"text":"t","uuid":"0f8fad5b-d9cb-469f-a165-70867728950e","u8":3,"u32":7,"u64":9,"bool":true,"any":[1,{"a":null}],"experience":"new_to_live","channel":"pilot","record":{},"records":[{}]}}' >"$1/call"
  printf '%s' '{"nonce":"n0nce","drag":true}' >"$1/drag"
  printf '%s' '{"nonce":"n0nce","id":2,"command":"unknown","args":{}}' >"$1/unknown"
  printf '%s' '{"nonce":"n0nce","id":3,"command":"check","args":{"text":"[[{\"x"}}' >"$1/brackets"
}

seeds_tool_readers_fuzz() {
  # Each tool with a few replies: echoed keys with counts, hashes, names and
  # nils, and a bare huge count (see readers_fuzz.cpp for the layout).
  python3 - "$1" <<'PY'
import os, struct, sys

def value(v):
    if v is None:
        return b"\x03"
    if isinstance(v, bool):
        return b"\x04" if v else b"\x05"
    if isinstance(v, int):
        return b"\x00" + struct.pack("<i", v)
    if isinstance(v, float):
        return b"\x01" + struct.pack("<f", v)
    data = v.encode()
    return b"\x02" + bytes([len(data)]) + data

def reply(echo, values):
    return bytes([(0x80 if echo else 0) | len(values)]) + b"".join(value(v) for v in values)

hash64 = "a" * 64
for tool in range(10):
    body = bytes([tool])
    body += reply(True, [3, hash64]) + reply(True, [0, 2, "Name", None, 1, 0])
    body += reply(True, ["Device", 4, 0.5, True]) + reply(False, [2 ** 31 - 1])
    with open(os.path.join(sys.argv[1], "tool%d" % tool), "wb") as f:
        f.write(body)
PY
}

seeds_decode_fuzz() {
  # A tenth of a second in every allowed container, behind the byte that picks
  # the extension hint (see decode_fuzz.cpp).
  local corpus=$1 name hint options
  while read -r name hint options; do
    # shellcheck disable=SC2086
    ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:duration=0.1" -ac 2 $options \
      "$corpus/seed.$name"
    { printf "\\x$hint"; cat "$corpus/seed.$name"; } >"$corpus/$name"
    rm "$corpus/seed.$name"
  done <<'LIST'
wav 00 -c:a pcm_s16le
aiff 01 -c:a pcm_s16be
mp3 02 -c:a libmp3lame
flac 03
ogg 04 -c:a libvorbis
m4a 05 -c:a aac
aac 06 -c:a aac -f adts
LIST
}

seeds_sample_reply_fuzz() {
  # Sample replies of a looped arrangement clip and of a Simpler, and a frames
  # reply, as datagrams.
  python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, "remote-script")
from Kelvara.kelvara.osc import Double, encode_message as message  # the connector's own encoder

clip = [0, 1, "0", "ok", "/s/loop.wav", 44100.0, 88200.0, True, 4, "0.0 dB", 0.0, None, 1,
        0.0, 4.0, 0.0, 88200.0, True, None, 0.0, 0.0, 4.0, 16.0, 32.0, 120.0]
simpler = [0, 2, "0", "ok", "/s/kick.wav", 48000.0, 9600.0, None, None, None, 0.0, 0.0, 1,
           0.0, 1.0, 0.0, 9600.0, 1, None, 100.0, 200.0]
frames = [0, 0, "0", "0,4", "ok", 352800.0, 2, 0.0, 88200.0]
for name, mode, address, args in (("clip", 1, "/live/kelvara/get/sample", clip),
                                  ("simpler", 2, "/live/kelvara/get/sample", simpler),
                                  ("frames", 0x80, "/live/kelvara/get/sample/frames", frames)):
    args = [Double(a) if isinstance(a, float) else a for a in args]
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(bytes([mode]) + message(address, args))
PY
}

seeds_outbox_fuzz() {
  # The outbox file in both accepted forms, and the session item in both.
  local entry='{"member_id":"m","turn_id":"6f1c2d3e-0000-4000-8000-00000000000a","epoch":1,"queued_at":2,"payload":{"at":2,"data":null,"id":"x","kind":"tool"}}'
  printf '{"events":[%s],"gaps":[%s],"pending_withdrawal":false,"withdrawal_id":null}' "$entry" "$entry" >"$1/object"
  printf '[[%s],[],true,"6f1c2d3e-0000-4000-8000-00000000000b"]' "$entry" >"$1/array"
  printf '%s' '{"token":"t","member_id":"m"}' >"$1/session"
  printf '%s' '["t","m"]' >"$1/session_array"
}

seeds_service_reply_fuzz() {
  # Two bytes of status, head lines, a blank line, the body.
  printf '\x00\xc8HTTP/1.1 200 OK\r\nset-auth-token: abc\r\n\r\n{"access":"member"}' >"$1/success"
  printf '\x01\x90HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 400 Bad\r\n\r\n{"error":{"code":"otp_expired","message":"Old."}}' >"$1/error"
  printf '\x01\xf4\r\n[[[[{"a":[1,2.5,null,true,"x"]}]]]]' >"$1/nested"
}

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
# The connector's loop takes one share like each target; ten seconds at least.
share=$((total / (${#targets[@]} + 1)))
((share >= 10)) || share=10

# The connector's datagram handler: random and mutated requests, fixed seed.
python3 -m tests.connector.fuzz_requests "$share"

for line in "${targets[@]}"; do
  read -r name binary max_len <<<"$line"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  if declare -F "seeds_$name" >/dev/null; then "seeds_$name" "$corpus"; fi
  log="$build/$name.log"
  if ! "$binary" "$corpus" -max_total_time="$share" -max_len="$max_len" -rss_limit_mb=2048 \
      -artifact_prefix="$build/$name-" >"$log" 2>&1; then
    grep -E -A40 "ERROR|runtime error|deadly signal|SUMMARY" "$log" | tail -80
    echo "fuzz: $name found a failure (see $log)"
    exit 1
  fi
  tail -2 "$log"
  echo "fuzz: $name ran ${share}s without a failure"
done
