"""One handler per read address, answering plain values read through live_api.

Every reply goes out on the address it answers, its key arguments (as many as
the address has) echoed first with their OSC types and values unchanged. When
the object asked about does not exist the reply is only the echoed key (plus a
nil where the bare key would read as a valid empty answer), so that Kelvara
rejects it at once instead of waiting for its deadline.
"""

import math
import struct

from . import budget
from .digest import digest
from .osc import Double
from .samples import NotAsked, SampleReads
from .version import WIRE_VERSION

# Names and texts in replies that list a variable number of items are cut to
# this many bytes so that at least one item always fits a datagram.
MAX_ITEM_TEXT = 1024

SESSION_PAGE_DEFAULT = 16
ARRANGEMENT_PAGE_MAX = 48
RACK_CHAIN_DEVICES_MAX = 32
DEVICE_PATH_MAX_DEPTH = 9

BULK_TRACK_FIELDS_DEFAULT = ("name", "mute", "solo")
BULK_MIXER_FIELDS = ("volume", "panning", "volume_db")
TRACK_FIELDS = ("name", "mute", "solo", "volume", "panning", "volume_db", "output_meter_level", "has_midi_input")
# Values one bulk read may ask for: Kelvara asks at most 597 tracks x 3 fields
# (track_data) or 331 x 3 (mixer_data); a larger range is refused unread so that
# one datagram's work stays a small part of a tick.
BULK_VALUES_MAX = 4096


class BadRequest(Exception):
    """The request names no object this set has (or names it in the wrong form)."""


class Refused(Exception):
    """A request Kelvara never sends (too many arguments, fields or values): not answered."""


def _int_arg(args, position):
    value = args[position] if position < len(args) else None
    if isinstance(value, bool) or not isinstance(value, int):
        raise BadRequest()
    return int(value)


def _number_arg(args, position):
    value = args[position] if position < len(args) else None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise BadRequest()
    value = float(value)
    if not math.isfinite(value):
        raise BadRequest()
    return value


def _path_arg(args, position):
    """A device path's wire form, indices joined with '.', as a list of ints."""
    text = args[position] if position < len(args) else None
    if not isinstance(text, str):
        raise BadRequest()
    parts = text.split(".")
    if len(parts) % 2 == 0 or len(parts) > DEVICE_PATH_MAX_DEPTH:
        raise BadRequest()
    path = []
    for part in parts:
        if not part.isdigit() or not part.isascii() or len(part) > 10:
            raise BadRequest()
        index = int(part)
        if index > 2 ** 31 - 1:
            raise BadRequest()
        path.append(index)
    return path


def _bulk_fields(names):
    """The track fields a bulk read names ("track.name" or "name"), each known and named once."""
    fields = []
    for name in names:
        if not isinstance(name, str):
            raise Refused("a field that is not a name")
        field = name[len("track."):] if name.startswith("track.") else name
        if field not in TRACK_FIELDS or field in fields:
            raise Refused("an unknown or repeated field")
        fields.append(field)
    return fields


def float32_as_sent(value):
    """The value Kelvara reads back from a float32: its shortest decimal text."""
    try:
        packed = struct.pack(">f", value)
    except OverflowError:
        return math.copysign(float("inf"), value)
    exact = struct.unpack(">f", packed)[0]
    if not math.isfinite(exact):
        return exact
    for digits in range(1, 10):
        candidate = float("%.*g" % (digits, exact))
        if struct.pack(">f", candidate) == packed:
            return candidate
    return exact


def _cut(text):
    return budget.cut_utf8(text, MAX_ITEM_TEXT)


def _device_args(record):
    name, is_rack, is_on, kind, second = record
    return [_cut(name), 1 if is_rack else 0, 1 if is_on else 0, int(kind), _cut(second)]


class Replies(object):
    """Answers one read message with the reply it needs, or with nothing."""

    def __init__(self, live, log=None):
        self.live = live
        self.log = log or (lambda text: None)
        # address -> (number of key arguments, handler, nil after a bare key)
        self.table = {}
        # address -> the most arguments Kelvara sends with it
        self.most_args = {}
        self._register_song()
        self._register_tracks()
        self._register_clips()
        self._register_devices()
        self._register_kelvara()

    # -- dispatch ------------------------------------------------------------

    def answers(self, address):
        return address in self.table

    def handle(self, address, args):
        """The reply's arguments for a read, or None when nothing is to be sent."""
        entry = self.table.get(address)
        if entry is None:
            return None
        keys, handler, marked = entry
        if len(args) < keys:
            return None
        if len(args) > self.most_args[address]:
            self.log("kelvara: %s with %d arguments refused" % (address, len(args)))
            return None
        try:
            return handler(args)
        except Refused as refusal:
            self.log("kelvara: %s refused: %s" % (address, refusal))
            return None
        except (BadRequest, NotAsked):
            pass
        except Exception as error:  # never let a Live error stop the connector
            self.log("kelvara: %s failed: %r" % (address, error))
        if keys == 0:
            return None  # without a key, a short reply would read as a real value
        return list(args[:keys]) + ([None] if marked else [])

    def _add(self, address, keys, handler, marked=False, options=0):
        """options: how many arguments Kelvara may send after the keys."""
        self.table[address] = (keys, handler, marked)
        self.most_args[address] = keys + options

    # -- song, view, master, returns -------------------------------------------

    def _register_song(self):
        live = self.live
        self._add("/live/song/get/num_tracks", 0, lambda a: [live.track_count()])
        self._add("/live/song/get/num_scenes", 0, lambda a: [live.scene_count()])
        for name in (
            "tempo",
            "is_playing",
            "root_note",
            "scale_name",
            "loop",
            "loop_start",
            "loop_length",
            "signature_numerator",
            "signature_denominator",
            "beat",
        ):
            self._add("/live/song/get/" + name, 0, self._listened(name))
        self._add("/live/view/get/selected_track", 0, self._listened("selected_track"))
        self._add("/live/view/get/selected_scene", 0, self._listened("selected_scene"))
        self._add("/live/view/get/selected_clip", 0, lambda a: list(live.selected_slot()))
        self._add("/live/view/get/selected_device", 0, lambda a: list(live.selected_device()))

        master = lambda field: (lambda a: [live.track_value(live.master(), field)])
        self._add("/live/master/get/output_meter_level", 0, master("output_meter_level"))
        self._add("/live/master/get/name", 0, master("name"))
        self._add("/live/master/get/volume", 0, master("volume"))
        self._add("/live/master/get/panning", 0, master("panning"))
        self._add("/live/master/get/volume_db", 0, master("volume_db"))

        self._add("/live/return/get/num_returns", 0, lambda a: [live.return_count()])
        for field in ("name", "volume", "panning"):
            self._add("/live/return/get/" + field, 1, self._return_value(field))

    def _listened(self, name):
        return lambda args: [self.live.listened_value(name)]

    def _return_value(self, field):
        def handler(args):
            track = self._return(args, 0)
            return [args[0], self.live.track_value(track, field)]

        return handler

    def _track(self, args, position):
        track = self.live.track(_int_arg(args, position))
        if track is None:
            raise BadRequest()
        return track

    def _return(self, args, position):
        track = self.live.return_track(_int_arg(args, position))
        if track is None:
            raise BadRequest()
        return track

    # -- tracks ----------------------------------------------------------------

    def _register_tracks(self):
        self._add("/live/song/get/track_data", 0, self._track_data, options=2 + len(TRACK_FIELDS))
        self._add("/live/track/get/mixer_data", 0, self._mixer_data, options=2)
        for field in TRACK_FIELDS:
            self._add("/live/track/get/" + field, 1, self._track_value(field))
        self._add("/live/track/get/send", 2, self._track_send)

    def _track_value(self, field):
        def handler(args):
            return [args[0], self.live.track_value(self._track(args, 0), field)]

        return handler

    def _track_send(self, args):
        value = self.live.send_value(self._track(args, 0), _int_arg(args, 1))
        if value is None:
            raise BadRequest()
        return [args[0], args[1], value]

    def _bulk_range(self, args, field_count):
        start = max(_int_arg(args, 0), 0)
        end = min(_int_arg(args, 1), self.live.track_count())
        end = max(end, start)
        if (end - start) * field_count > BULK_VALUES_MAX:
            raise Refused("%d tracks x %d fields" % (end - start, field_count))
        return start, end

    def _bulk(self, start, end, fields):
        values = []
        for index in range(start, end):
            track = self.live.track(index)
            for field in fields:
                values.append(self.live.track_value(track, field))
        texts = [i for i, v in enumerate(values) if isinstance(v, str)]
        return values, texts

    def _track_data(self, args):
        fields = _bulk_fields(args[2:]) or BULK_TRACK_FIELDS_DEFAULT
        try:
            start, end = self._bulk_range(args, len(fields))
        except BadRequest:
            return None
        values, texts = self._bulk(start, end, fields)
        # All tracks of the range must be in the reply: long names are cut evenly.
        fitted = budget.shorten_texts_evenly("/live/song/get/track_data", values, texts)
        if fitted is None:
            self.log("kelvara: track_data %d..%d does not fit one datagram" % (start, end))
        return fitted

    def _mixer_data(self, args):
        try:
            start, end = self._bulk_range(args, len(BULK_MIXER_FIELDS))
        except BadRequest:
            return None
        values, texts = self._bulk(start, end, BULK_MIXER_FIELDS)
        fitted = budget.shorten_texts_evenly("/live/track/get/mixer_data", values, texts)
        if fitted is None:
            self.log("kelvara: mixer_data %d..%d does not fit one datagram" % (start, end))
        return fitted

    # -- clips and notes -----------------------------------------------------

    def _register_clips(self):
        for family, finder in (("/live/clip/get/", self._session_clip), ("/live/arrangement_clip/get/", self._timeline_clip)):
            self._add(family + "length", 2, self._clip_length(finder))
            self._add(family + "num_notes", 2, self._clip_snapshot(finder))
            self._add(family + "notes_window", 3, self._notes_window(family + "notes_window", finder), marked=True,
                      options=4)

    def _session_clip(self, args):
        """(status, clip) of the session slot named by the first two arguments."""
        track = self._track(args, 0)
        status, clip = self.live.session_clip(track, _int_arg(args, 1))
        if status == "no_slot":
            raise BadRequest()
        return status, clip

    def _timeline_clip(self, args):
        track = self._track(args, 0)
        index = _int_arg(args, 1)
        clips = self.live.arrangement_clip_list(track)
        if not 0 <= index < len(clips):
            raise BadRequest()
        return "clip", clips[index]

    def _clip_length(self, finder):
        def handler(args):
            status, clip = finder(args)
            if status != "clip":
                raise BadRequest()
            return [args[0], args[1], Double(self.live.clip_length(clip))]

        return handler

    def _clip_snapshot(self, finder):
        def handler(args):
            status, clip = finder(args)
            if status == "empty":
                return [args[0], args[1], "empty_slot"]
            if not self.live.clip_is_midi(clip):
                return [args[0], args[1], "not_midi_clip"]
            shape = self.live.clip_shape(clip)
            notes = self.live.all_clip_notes(clip)
            content = digest({"shape": shape, "notes": sorted(notes)})
            return [
                args[0],
                args[1],
                min(len(notes), 2 ** 31 - 1),
                content,
                Double(shape["length"]),
                shape["looping"],
                Double(shape["loop_start"]),
                Double(shape["loop_end"]),
                Double(shape["start_marker"]),
                Double(shape["end_marker"]),
            ]

        return handler

    def _notes_window(self, address, finder):
        def handler(args):
            status, clip = finder(args)
            if status != "clip" or not self.live.clip_is_midi(clip):
                raise BadRequest()
            _int_arg(args, 2)
            from_pitch = _int_arg(args, 3)
            pitch_span = _int_arg(args, 4)
            start = _number_arg(args, 5)
            length = _number_arg(args, 6)
            end = start + length
            # Ask Live a little wider: a note is placed by the float32 start Kelvara
            # reads back, which can round across the window's edge.
            margin = 1.0 / 1024
            query_from = start - margin if (start - margin >= 0 or start < 0) else 0.0
            query_span = max(end + margin - query_from, 0.0)
            notes = self.live.clip_notes(clip, max(from_pitch, 0), max(pitch_span, 0), query_from, query_span)
            reply = budget.Reply(address, args[:3])
            for pitch, note_start, duration, velocity, mute, probability in notes:
                if not from_pitch <= pitch < from_pitch + pitch_span:
                    continue
                placed = float32_as_sent(note_start)
                if not start <= placed < end:
                    continue
                reply.extend([pitch, note_start, duration, velocity, bool(mute), probability])
            if reply.size() > budget.MAX_DATAGRAM:
                # A window's notes cannot be split by this reply's shape; Kelvara
                # halves a window that gets no answer.
                self.log("kelvara: notes window of %d notes is too large; not answered" % ((len(reply.args) - 3) // 6))
                return None
            return reply.args

        return handler

    # -- devices and parameters ----------------------------------------------

    def _register_devices(self):
        for name, read in (
            ("name_range", self.live.parameter_name),
            ("value_string_range", self.live.parameter_shown),
            ("automation_state_range", self.live.parameter_automation),
        ):
            address = "/live/device/get/parameters/" + name
            self._add(address, 3, self._parameter_range(address, read), marked=True, options=1)
        self._add("/live/device/get/parameter/value_string", 3, self._parameter_value)

    def _device(self, args):
        track = self._track(args, 0)
        device = self.live.resolve_device(track, _path_arg(args, 1))
        if device is None:
            raise BadRequest()
        return track, device

    def _parameter_range(self, address, read):
        def handler(args):
            _, device = self._device(args)
            start = _int_arg(args, 2)
            count = max(_int_arg(args, 3), 0)
            if start < 0:
                raise BadRequest()
            parameters = self.live.parameters(device)[start:start + count]
            values = list(args[:3]) + [read(p) for p in parameters]
            reply = budget.Reply(address, values)
            if reply.size() > budget.MAX_DATAGRAM:
                # Each window must carry all of its parameters; Kelvara halves a
                # window that gets no answer.
                self.log("kelvara: parameter window %d+%d is too large; not answered" % (start, count))
                return None
            return values

        return handler

    def _parameter_value(self, args):
        _, device = self._device(args)
        parameters = self.live.parameters(device)
        index = _int_arg(args, 2)
        if not 0 <= index < len(parameters):
            raise BadRequest()
        return [args[0], args[1], args[2], _cut(self.live.parameter_shown(parameters[index]))]

    # -- the connector's own family --------------------------------------------

    def _register_kelvara(self):
        base = "/live/kelvara/get/"
        self._add(base + "version", 0, lambda a: [WIRE_VERSION])
        self._add(base + "cue_points", 0, self._cue_points)
        self._add(base + "set_identity", 0, self._set_identity)
        self._add(base + "master_mixer", 0, self._master_mixer)
        self._add(base + "track_mixer", 1, self._track_mixer)
        self._add(base + "return_mixer", 1, self._return_mixer)
        self._add(base + "session/fingerprint", 1, self._session_fingerprint)
        self._add(base + "session/clips", 2, self._session_clips, options=1)
        self._add(base + "arrangement/fingerprint", 1, self._arrangement_fingerprint)
        self._add(base + "arrangement", 2, self._arrangement_page, options=1)
        self._add(base + "arrangement/identity", 2, self._arrangement_identity)
        self._add(base + "device_chain/fingerprint", 1, self._device_chain_fingerprint)
        self._add(base + "device_chain", 2, self._device_chain_page, options=1)
        self._add(base + "device/identity", 2, self._device_identity)
        self._add(base + "rack/fingerprint", 2, self._rack_fingerprint)
        self._add(base + "rack/chains_range", 4, self._rack_chains_range, options=1)
        samples = SampleReads(self.live)
        self._add(base + "sample", 3, samples.sample)
        self._add(base + "sample/frames", 4, samples.frames)

    def _cue_points(self, args):
        points = self.live.cue_points()
        reply = budget.Reply("/live/kelvara/get/cue_points", [len(points)])
        for name, time in points:
            if not reply.try_extend([_cut(name), Double(time)]):
                break  # the total still tells how many the set has
        return reply.args

    def _set_identity(self, args):
        set_id, name, path = self.live.open_set_identity()
        values = [set_id, name, path]
        return budget.shorten_texts_evenly("/live/kelvara/get/set_identity", values, [1])

    def _channel_block(self, address, head, strip):
        volume_text, volume_state = strip["volume"]
        pan_text, pan_state = strip["panning"]
        devices = strip["devices"]
        reply = budget.Reply(
            address, list(head) + [_cut(strip["name"]), volume_text, volume_state, pan_text, pan_state, len(devices)]
        )
        for record in devices:
            if not reply.try_extend(_device_args(record)):
                break  # the total tells Kelvara the list is cut
        return reply.args

    def _master_mixer(self, args):
        strip = self.live.channel_strip(self.live.master())
        return self._channel_block("/live/kelvara/get/master_mixer", [], strip)

    def _return_mixer(self, args):
        strip = self.live.channel_strip(self._return(args, 0))
        return self._channel_block("/live/kelvara/get/return_mixer", [args[0], self.live.return_count()], strip)

    def _track_mixer(self, args):
        strip = self.live.track_strip(self._track(args, 0))
        volume_text, volume_state = strip["volume"]
        pan_text, pan_state = strip["panning"]
        values = [args[0], volume_text, volume_state, pan_text, pan_state, strip["output"], strip["group"], len(strip["sends"])]
        for text, state in strip["sends"]:
            values.extend([text, state])
        texts = [i for i, v in enumerate(values) if i > 0 and isinstance(v, str)]
        return budget.shorten_texts_evenly("/live/kelvara/get/track_mixer", values, texts)

    def _session_fingerprint(self, args):
        names = self.live.session_clip_names(self._track(args, 0))
        return [args[0], len(names), digest(names)]

    def _session_clips(self, args):
        names = self.live.session_clip_names(self._track(args, 0))
        start = _int_arg(args, 1)
        if start < 0:
            raise BadRequest()
        count = _int_arg(args, 2) if len(args) > 2 else SESSION_PAGE_DEFAULT
        entries = names[start:start + max(count, 0)]
        values = [args[0], args[1], len(names)] + entries
        texts = [3 + i for i, name in enumerate(entries) if name is not None]
        # A page must carry every slot it covers: long clip names are cut evenly.
        return budget.shorten_texts_evenly("/live/kelvara/get/session/clips", values, texts)

    def _timeline(self, track):
        return [self.live.arrangement_clip(c) for c in self.live.arrangement_clip_list(track)]

    def _arrangement_fingerprint(self, args):
        clips = self._timeline(self._track(args, 0))
        return [args[0], len(clips), digest(clips)]

    def _arrangement_page(self, args):
        clips = self._timeline(self._track(args, 0))
        offset = _int_arg(args, 1)
        if offset < 0:
            raise BadRequest()
        count = min(max(_int_arg(args, 2), 0), ARRANGEMENT_PAGE_MAX) if len(args) > 2 else ARRANGEMENT_PAGE_MAX
        reply = budget.Reply("/live/kelvara/get/arrangement", [args[0], args[1], len(clips)])
        for clip in clips[offset:offset + count]:
            item = [
                _cut(clip["name"]),
                Double(clip["start"]),
                Double(clip["end"]),
                clip["muted"],
                clip["is_midi"],
                clip["looping"],
                Double(clip["loop_start"]),
                Double(clip["loop_end"]),
            ]
            if not reply.try_extend(item):
                break  # the next page starts where this one stopped
        return reply.args

    def _arrangement_identity(self, args):
        _, clip = self._timeline_clip(args)
        info = self.live.arrangement_clip(clip)
        values = [
            args[0],
            args[1],
            info["name"],
            Double(info["start"]),
            Double(info["end"]),
            info["muted"],
            info["is_midi"],
            info["looping"],
        ]
        if info["looping"]:
            values.extend([Double(info["loop_start"]), Double(info["loop_end"])])
        return budget.shorten_texts_evenly("/live/kelvara/get/arrangement/identity", values, [2])

    def _chain_records(self, track):
        return [self.live.device_record(d) for d in self.live.devices(track)]

    def _device_chain_fingerprint(self, args):
        records = self._chain_records(self._track(args, 0))
        return [args[0], len(records), digest(records)]

    def _device_chain_page(self, args):
        records = self._chain_records(self._track(args, 0))
        offset = _int_arg(args, 1)
        if offset < 0:
            raise BadRequest()
        count = max(_int_arg(args, 2), 0) if len(args) > 2 else len(records)
        reply = budget.Reply("/live/kelvara/get/device_chain", [args[0], args[1], len(records)])
        for record in records[offset:offset + count]:
            if not reply.try_extend(_device_args(record)):
                break  # Kelvara asks again from where this page stopped
        return reply.args

    def _device_identity(self, args):
        _, device = self._device(args)
        values = [args[0], args[1], self.live.device_name(device), len(self.live.parameters(device))]
        return budget.shorten_texts_evenly("/live/kelvara/get/device/identity", values, [2])

    def _rack_view(self, device):
        """What the rack reader lists, as plain values for the fingerprint."""
        chains = self.live.rack_chains(device)
        return [
            {
                "name": c["name"],
                "note": c["note"],
                "mute": c["mute"],
                "solo": c["solo"],
                "sample": c["sample"],
                "devices": [self.live.device_record(d) for d in c["devices"]],
            }
            for c in chains
        ]

    def _rack_fingerprint(self, args):
        _, device = self._device(args)
        chains = self._rack_view(device)
        identity = [self.live.device_record(device), chains]
        return [args[0], args[1], len(chains), digest(identity)]

    def _rack_chains_range(self, args):
        _, device = self._device(args)
        start = _int_arg(args, 2)
        device_offset = _int_arg(args, 3)
        count = max(_int_arg(args, 4), 0) if len(args) > 4 else 32
        if start < 0 or device_offset < 0:
            raise BadRequest()
        chains = self._rack_view(device)
        reply = budget.Reply(
            "/live/kelvara/get/rack/chains_range",
            [args[0], args[1], args[2], args[3], len(chains), 1 if self.live.is_rack(device) else 0],
        )
        for position, chain in enumerate(chains[start:start + count]):
            listed = chain["devices"][device_offset:device_offset + RACK_CHAIN_DEVICES_MAX]
            head = [
                _cut(chain["name"]),
                chain["note"],
                1 if chain["mute"] else 0,
                1 if chain["solo"] else 0,
                _cut(chain["sample"]) if chain["sample"] is not None else None,
                len(chain["devices"]),
            ]
            body = []
            for record in listed:
                body.extend(_device_args(record))
            if reply.try_extend(head + [len(listed)] + body):
                continue
            if position > 0:
                break  # the next window starts with this chain
            # The first chain always goes out, with as many devices as fit.
            shown = 0
            while shown < len(listed) and reply.fits_with(head + [shown + 1] + body[: 5 * (shown + 1)]):
                shown += 1
            reply.extend(head + [shown] + body[: 5 * shown])
        return reply.args
