"""The reply shapes Kelvara decodes, written down independently of the connector.

check(address, request_args, reply_args) answers a list of problems; an empty
list means Kelvara's strict decoder accepts the reply. The rules follow the
native readers: exact OSC types ("int" is int32, never a bool), exact echo of
the key arguments, exact lengths.
"""

import math
import re

from .support import osc

Double = osc.Double

HEX64 = re.compile(r"^[0-9a-fA-F]{64}$")

KEY_COUNTS = {
    "/live/kelvara/get/track_mixer": 1,
    "/live/kelvara/get/return_mixer": 1,
    "/live/kelvara/get/session/fingerprint": 1,
    "/live/kelvara/get/session/clips": 2,
    "/live/track/get/has_midi_input": 1,
    "/live/clip/get/length": 2,
    "/live/clip/get/num_notes": 2,
    "/live/clip/get/notes_window": 3,
    "/live/arrangement_clip/get/length": 2,
    "/live/arrangement_clip/get/num_notes": 2,
    "/live/arrangement_clip/get/notes_window": 3,
    "/live/kelvara/get/arrangement/fingerprint": 1,
    "/live/kelvara/get/arrangement": 2,
    "/live/kelvara/get/arrangement/identity": 2,
    "/live/kelvara/get/device_chain/fingerprint": 1,
    "/live/kelvara/get/device_chain": 2,
    "/live/kelvara/get/device/identity": 2,
    "/live/device/get/parameters/name_range": 3,
    "/live/device/get/parameters/value_string_range": 3,
    "/live/device/get/parameters/automation_state_range": 3,
    "/live/kelvara/get/rack/fingerprint": 2,
    "/live/kelvara/get/rack/chains_range": 4,
    "/live/kelvara/get/sample": 3,
    "/live/kelvara/get/sample/frames": 4,
}

SAMPLE_WORDS = ("not_audio_clip", "empty_slot", "no_such_target", "not_a_simpler", "no_sample",
                "multisample_not_readable", "sampler_not_readable", "path_too_long")
FRAMES_WORDS = ("not_audio_clip", "empty_slot", "no_such_target", "not_warped", "bad_beats")


class Bad(Exception):
    pass


def is_int(value):
    return type(value) is int


def is_number(value):
    return type(value) in (int, float, Double)


def is_flag(value):
    return type(value) is bool or type(value) is int


def need(condition, text):
    if not condition:
        raise Bad(text)


def same_typed(a, b):
    return type(a) is type(b) and (a == b or (a != a and b != b))


def _echo(request, reply, count):
    need(len(reply) >= count, "reply shorter than its key")
    for position in range(count):
        need(same_typed(request[position], reply[position]), "key argument %d not echoed" % position)


def _state(value):
    need(is_int(value) and 0 <= value <= 2, "automation state %r" % (value,))


def _device(items):
    name, rack, on, kind, second = items
    need(type(name) is str and type(second) is str, "device texts")
    for flag in (rack, on):
        need(type(flag) is bool or (is_int(flag) and flag in (0, 1)), "device flag %r" % (flag,))
    need(is_int(kind), "device kind")


def _channel(block):
    need(len(block) >= 6, "channel block too short")
    need(type(block[0]) is str and type(block[1]) is str and type(block[3]) is str, "channel texts")
    _state(block[2])
    _state(block[4])
    need(is_int(block[5]) and block[5] >= 0, "device total")
    rest = block[6:]
    need(len(rest) % 5 == 0 and len(rest) // 5 <= block[5], "device records")
    for i in range(0, len(rest), 5):
        _device(rest[i:i + 5])


def _count_and_hash(reply):
    need(is_int(reply[1]) and reply[1] >= 0, "count")
    need(type(reply[2]) is str and HEX64.match(reply[2]), "hash")


def _single(kinds):
    def check(request, reply):
        need(len(reply) == len(kinds), "length")
        for value, kind in zip(reply, kinds):
            need(kind(value), "type of %r" % (value,))

    return check


def _bulk(kinds):
    def check(request, reply):
        start, end = request[0], request[1]
        need(len(reply) == 3 * max(end - start, 0), "bulk length %d for %d..%d" % (len(reply), start, end))
        for i, value in enumerate(reply):
            need(kinds[i % 3](value), "bulk value %r" % (value,))

    return check


def _cue_points(request, reply):
    need(len(reply) >= 1 and is_int(reply[0]) and reply[0] >= 0, "cue total")
    pairs = reply[1:]
    need(len(pairs) % 2 == 0 and len(pairs) // 2 <= reply[0], "cue pairs")
    for i in range(0, len(pairs), 2):
        need(type(pairs[i]) is str and is_number(pairs[i + 1]), "cue pair")


def _track_mixer(request, reply):
    _echo(request, reply, 1)
    need(len(reply) >= 8, "length")
    need(type(reply[1]) is str and type(reply[3]) is str and type(reply[5]) is str, "texts")
    _state(reply[2])
    _state(reply[4])
    need(is_int(reply[6]) and is_int(reply[7]) and reply[7] >= 0, "group and send count")
    need(len(reply) == 2 * reply[7] + 8, "send pairs")
    for i in range(8, len(reply), 2):
        need(type(reply[i]) is str, "send level")
        _state(reply[i + 1])


def _return_mixer(request, reply):
    _echo(request, reply, 1)
    need(len(reply) >= 2 and is_int(reply[1]), "second element")
    _channel(reply[2:])


def _fingerprint(request, reply):
    _echo(request, reply, 1)
    need(len(reply) == 3, "length")
    _count_and_hash(reply)


def _or_nil(check):
    return lambda value: value is None or check(value)


def _status_ok(request, reply, keys, words):
    """Whether the reply goes on after its status; a word ends it."""
    _echo(request, reply, keys)
    need(type(reply[keys]) is str, "status")
    if reply[keys] == "ok":
        return True
    need(reply[keys] in words and len(reply) == keys + 1, "status %r" % (reply[keys],))
    return False


def _sample(request, reply):
    if not _status_ok(request, reply, 3, SAMPLE_WORDS):
        return
    kinds = [_or_nil(lambda v: type(v) is str), _or_nil(is_number), _or_nil(is_number),
             _or_nil(lambda v: type(v) is bool), _or_nil(is_int), _or_nil(lambda v: type(v) is str),
             _or_nil(is_number), _or_nil(is_number), is_int]
    for position, kind in enumerate(kinds, 4):
        need(kind(reply[position]), "element %d: %r" % (position, reply[position]))
    count = reply[12]
    simpler = request[1] == 2
    need(0 <= count <= (1 if simpler else 2), "interval count %r" % (count,))
    need(len(reply) == (17 if simpler else 21) + 4 * count, "length %d" % len(reply))
    for i in range(count):
        interval = reply[13 + 4 * i:17 + 4 * i]
        need(all(is_number(v) and math.isfinite(v) for v in interval), "interval %d" % i)
        need(interval[2] < interval[3], "interval %d frames" % i)
    tail = reply[13 + 4 * count:]
    if simpler:
        need(_or_nil(is_int)(tail[0]) and _or_nil(is_int)(tail[1]), "mode and slices")
        need(all(_or_nil(is_number)(v) for v in tail[2:]), "held loop")
    else:
        need(all(_or_nil(lambda v: type(v) is bool)(v) for v in tail[:2]), "looping and muted")
        need(all(_or_nil(is_number)(v) for v in tail[2:]), "markers, position and tempo")


def _sample_frames(request, reply):
    if not _status_ok(request, reply, 4, FRAMES_WORDS):
        return
    need(_or_nil(is_number)(reply[5]), "file frames")
    need(is_int(reply[6]) and reply[6] == len(request[3].split(",")), "beat count")
    need(len(reply) == reply[6] + 7, "length")
    need(all(v is None or (is_number(v) and math.isfinite(v)) for v in reply[7:]), "frames")


def _session_clips(request, reply):
    _echo(request, reply, 2)
    need(len(reply) >= 3 and is_int(reply[2]) and reply[2] >= 0, "total")
    expected = min(max(reply[2] - request[1], 0), 16)
    need(len(reply) == 3 + expected, "page of %d entries, expected %d" % (len(reply) - 3, expected))
    for entry in reply[3:]:
        need(entry is None or type(entry) is str, "entry %r" % (entry,))


def _midi_flag(request, reply):
    _echo(request, reply, 1)
    need(len(reply) >= 2 and (type(reply[1]) is bool or is_int(reply[1])), "flag")


def _length(request, reply):
    _echo(request, reply, 2)
    need(len(reply) >= 3 and is_number(reply[2]), "length")


def _snapshot(request, reply):
    _echo(request, reply, 2)
    if len(reply) == 3 and reply[2] in ("empty_slot", "not_midi_clip"):
        return
    need(len(reply) == 10, "snapshot length %d" % len(reply))
    need(is_int(reply[2]), "note count")
    need(type(reply[3]) is str and HEX64.match(reply[3]), "content hash")
    need(is_number(reply[4]) and math.isfinite(reply[4]) and reply[4] >= 0, "length")
    need(is_flag(reply[5]), "looping")
    if reply[5]:
        need(is_number(reply[6]) and is_number(reply[7]) and reply[6] < reply[7], "loop")
    need(is_number(reply[8]) and math.isfinite(reply[8]), "start marker")
    need(is_number(reply[9]) and reply[9] >= reply[8], "end marker")


def _notes_window(request, reply):
    _echo(request, reply, 3)
    need(is_int(reply[2]) and reply[2] >= 0, "window id")
    notes = reply[3:]
    need(len(notes) % 6 == 0, "notes not in groups of six")
    for i in range(0, len(notes), 6):
        pitch, start, duration, velocity, mute, probability = notes[i:i + 6]
        need(is_int(pitch) and is_number(start) and is_number(duration) and is_number(velocity), "note numbers")
        need(is_flag(mute), "mute")
        need(is_number(probability) and 0 <= probability <= 1, "probability")


def _arrangement_page(request, reply):
    _echo(request, reply, 2)
    need(len(reply) >= 3 and is_int(reply[2]) and reply[2] >= 0, "total")
    clips = reply[3:]
    need(len(clips) % 8 == 0 and len(reply) <= 387, "clip groups")
    need(len(clips) // 8 <= max(reply[2] - request[1], 0), "more clips than are left")
    for i in range(0, len(clips), 8):
        name, start, end, muted, midi, looping, loop_start, loop_end = clips[i:i + 8]
        need(type(name) is str and is_number(start) and is_number(end) and start < end, "clip place")
        need(is_flag(muted) and is_flag(midi) and is_flag(looping), "clip flags")
        if looping:
            need(is_number(loop_start) and is_number(loop_end) and loop_start < loop_end, "clip loop")


def _arrangement_identity(request, reply):
    _echo(request, reply, 2)
    need(len(reply) >= 8, "length")
    name, start, end, muted, midi, looping = reply[2:8]
    need(type(name) is str and is_number(start) and is_number(end) and start < end, "place")
    need(is_flag(muted) and is_flag(midi) and is_flag(looping), "flags")
    if looping:
        need(len(reply) >= 10 and is_number(reply[8]) and is_number(reply[9]) and reply[8] < reply[9], "loop")


def _device_chain(request, reply):
    _echo(request, reply, 2)
    need(len(reply) >= 3 and is_int(reply[2]) and reply[2] >= 0, "total")
    records = reply[3:]
    need(len(records) % 5 == 0, "records")
    listed = len(records) // 5
    need(listed <= request[2] and listed <= max(reply[2] - request[1], 0), "too many devices")
    for i in range(0, len(records), 5):
        _device(records[i:i + 5])


def _device_identity(request, reply):
    _echo(request, reply, 2)
    need(len(reply) >= 4 and type(reply[2]) is str and is_int(reply[3]) and reply[3] >= 0, "identity")


def _parameter_range(kind):
    def check(request, reply):
        _echo(request, reply, 3)
        need(is_int(reply[2]), "start")
        values = reply[3:]
        need(len(values) <= request[3], "more values than asked")
        for value in values:
            if kind == "state":
                _state(value)
            else:
                need(type(value) is str, "text %r" % (value,))

    return check


def _rack_fingerprint(request, reply):
    _echo(request, reply, 2)
    need(len(reply) == 4, "length")
    need(is_int(reply[2]) and reply[2] >= 0, "chain count")
    need(type(reply[3]) is str and HEX64.match(reply[3]), "hash")


def rack_chains(reply):
    """The chains of a chains_range reply, as dicts (raises Bad when malformed)."""
    need(len(reply) >= 6 and all(is_int(v) for v in reply[2:6]), "header")
    need(reply[2] >= 0 and reply[3] >= 0 and reply[4] >= 0, "header values")
    chains = []
    position = 6
    while position < len(reply):
        need(len(reply) >= position + 7, "chain head")
        name, note, muted, soloed, sample, total, listed = reply[position:position + 7]
        need(type(name) is str and is_int(note) and is_int(muted) and is_int(soloed), "chain values")
        need(sample is None or type(sample) is str, "sample")
        need(is_int(total) and total >= 0 and is_int(listed) and listed >= 0, "device counts")
        position += 7
        need(len(reply) >= position + 5 * listed, "device records")
        devices = []
        for i in range(listed):
            _device(reply[position:position + 5])
            devices.append(reply[position])
            position += 5
        chains.append({"name": name, "note": note, "muted": muted, "soloed": soloed, "sample": sample,
                       "total_devices": total, "devices": devices})
    return chains


def _rack_chains_range(request, reply):
    _echo(request, reply, 4)
    need(reply[2] == request[2], "start")
    chains = rack_chains(reply)
    need(len(chains) <= request[4], "more chains than asked")


CHECKS = {
    "/live/song/get/num_tracks": _single([lambda v: is_int(v) and v >= 0]),
    "/live/song/get/num_scenes": _single([lambda v: is_int(v) and v >= 0]),
    "/live/return/get/num_returns": _single([lambda v: is_int(v) and v >= 0]),
    "/live/song/get/track_data": _bulk([lambda v: type(v) is str, lambda v: type(v) is bool, lambda v: type(v) is bool]),
    "/live/track/get/mixer_data": _bulk([lambda v: type(v) is float, lambda v: type(v) is float, lambda v: type(v) is str]),
    "/live/song/get/tempo": _single([lambda v: type(v) is float]),
    "/live/song/get/is_playing": _single([lambda v: type(v) is bool]),
    "/live/song/get/root_note": _single([is_int]),
    "/live/song/get/scale_name": _single([lambda v: type(v) is str]),
    "/live/song/get/loop": _single([lambda v: type(v) is bool]),
    "/live/song/get/loop_start": _single([lambda v: type(v) is float]),
    "/live/song/get/loop_length": _single([lambda v: type(v) is float]),
    "/live/song/get/signature_numerator": _single([lambda v: is_int(v) and v > 0]),
    "/live/song/get/signature_denominator": _single([lambda v: is_int(v) and v > 0]),
    "/live/song/get/beat": _single([is_int]),
    "/live/view/get/selected_track": _single([is_int]),
    "/live/view/get/selected_scene": _single([is_int]),
    "/live/view/get/selected_clip": _single([is_int, is_int]),
    "/live/view/get/selected_device": _single([is_int, is_int]),
    "/live/master/get/output_meter_level": _single([lambda v: type(v) is float]),
    "/live/kelvara/get/version": _single([lambda v: is_int(v) and v == 16]),
    "/live/kelvara/get/cue_points": _cue_points,
    "/live/kelvara/get/set_identity": _single([lambda v: type(v) is str] * 3),
    "/live/kelvara/get/master_mixer": lambda request, reply: _channel(reply),
    "/live/kelvara/get/return_mixer": _return_mixer,
    "/live/kelvara/get/track_mixer": _track_mixer,
    "/live/kelvara/get/session/fingerprint": _fingerprint,
    "/live/kelvara/get/session/clips": _session_clips,
    "/live/track/get/has_midi_input": _midi_flag,
    "/live/clip/get/length": _length,
    "/live/clip/get/num_notes": _snapshot,
    "/live/clip/get/notes_window": _notes_window,
    "/live/arrangement_clip/get/length": _length,
    "/live/arrangement_clip/get/num_notes": _snapshot,
    "/live/arrangement_clip/get/notes_window": _notes_window,
    "/live/kelvara/get/arrangement/fingerprint": _fingerprint,
    "/live/kelvara/get/arrangement": _arrangement_page,
    "/live/kelvara/get/arrangement/identity": _arrangement_identity,
    "/live/kelvara/get/device_chain/fingerprint": _fingerprint,
    "/live/kelvara/get/device_chain": _device_chain,
    "/live/kelvara/get/device/identity": _device_identity,
    "/live/device/get/parameters/name_range": _parameter_range("text"),
    "/live/device/get/parameters/value_string_range": _parameter_range("text"),
    "/live/device/get/parameters/automation_state_range": _parameter_range("state"),
    "/live/kelvara/get/rack/fingerprint": _rack_fingerprint,
    "/live/kelvara/get/rack/chains_range": _rack_chains_range,
    "/live/kelvara/get/sample": _sample,
    "/live/kelvara/get/sample/frames": _sample_frames,
}


def check(address, request, reply):
    try:
        CHECKS[address](list(request), list(reply))
    except Bad as problem:
        return [str(problem)]
    except (IndexError, TypeError, ValueError) as problem:
        return ["malformed: %r" % (problem,)]
    return []
