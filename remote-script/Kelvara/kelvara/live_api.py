"""The one place that touches Live's objects.

Everything here only reads: no property of the set is ever assigned and no
method that edits the set is ever called. The rest of the connector works on the
plain values answered here, so a fake song object can stand in for Live's.

Live gives out a new tuple of wrappers on every access to a list property such
as song.tracks; the lists are kept for the rest of one tick (the set cannot change
while the connector runs on Live's thread) and dropped at the next.
"""

import hashlib
import math
import uuid

# Device kinds as Live numbers them; only these two are marked in labels.
KIND_INSTRUMENT = 1
KIND_MIDI_EFFECT = 4

SIMPLER_CLASS = "OriginalSimpler"

# Live's listened properties Kelvara subscribes to: name -> (owner, property).
LISTENED = {
    "tempo": ("song", "tempo"),
    "is_playing": ("song", "is_playing"),
    "root_note": ("song", "root_note"),
    "scale_name": ("song", "scale_name"),
    "loop": ("song", "loop"),
    "loop_start": ("song", "loop_start"),
    "loop_length": ("song", "loop_length"),
    "signature_numerator": ("song", "signature_numerator"),
    "signature_denominator": ("song", "signature_denominator"),
    "beat": ("song", "current_song_time"),
    "selected_track": ("view", "selected_track"),
    "selected_scene": ("view", "selected_scene"),
}


def _text(value):
    """Live's texts as str, with NUL (which OSC strings cannot carry) made visible."""
    if value is None:
        return ""
    text = value if isinstance(value, str) else str(value)
    return text.replace("\x00", "\ufffd")


def _base_name(path):
    # Only the file's name leaves the machine's Live set, never its folders;
    # Live on Windows reports backslash paths.
    text = _text(path)
    return text.replace("\\", "/").rsplit("/", 1)[-1]


def _index_of(items, wanted):
    # Live hands out a new wrapper on every access; two wrappers of one object
    # compare equal with ==, so look-ups compare with ==, never with `is` or by hash.
    for position, item in enumerate(items):
        if item == wanted:
            return position
    return -1


class UnreadableValue(Exception):
    """A value Live gave out in a form the connector does not know."""


def _automation(parameter):
    """0 none, 1 playing, 2 overridden. A state that cannot be read fails the read
    (the reply is then the key alone): a guessed 0 would pass for a real value."""
    state = int(parameter.automation_state)
    if state not in (0, 1, 2):
        raise UnreadableValue("automation state %d" % state)
    return state


def _shown(parameter):
    """A parameter's value as Live displays it."""
    try:
        return _text(parameter.str_for_value(parameter.value))
    except Exception:
        return _text(str(parameter))


class LiveSet(object):
    """Read access to the open set through Live's song object."""

    def __init__(self, song_getter):
        self._song_getter = song_getter
        self._cache = {}
        self._session_token = uuid.uuid4().hex

    # -- caching -------------------------------------------------------------

    def begin_tick(self):
        self._cache = {}

    invalidate = begin_tick

    def _cached(self, key, make):
        if key not in self._cache:
            self._cache[key] = make()
        return self._cache[key]

    def song(self):
        return self._cached("song", self._song_getter)

    def tracks(self):
        return self._cached("tracks", lambda: list(self.song().tracks))

    def returns(self):
        return self._cached("returns", lambda: list(self.song().return_tracks))

    def scenes(self):
        return self._cached("scenes", lambda: list(self.song().scenes))

    def master(self):
        return self.song().master_track

    def track(self, index):
        tracks = self.tracks()
        return tracks[index] if 0 <= index < len(tracks) else None

    def return_track(self, index):
        returns = self.returns()
        return returns[index] if 0 <= index < len(returns) else None

    # -- song values ---------------------------------------------------------

    def track_count(self):
        return len(self.tracks())

    def scene_count(self):
        return len(self.scenes())

    def return_count(self):
        return len(self.returns())

    def cue_points(self):
        """(name, time in beats) of every locator, in Live's order."""
        return [(_text(c.name), float(c.time)) for c in self.song().cue_points]

    def open_set_identity(self):
        """(id, name, path) of the open set; the path is empty for a set never saved.

        A Live before 11.3.25 does not tell the set's file or name: the answer is
        then three empty texts, which Kelvara reads as no set identity, never as
        a new unsaved set each time Live loads the connector again.
        """
        song = self.song()
        path = _read(song, "file_path")
        if path is None:
            return "", "", ""
        path = _text(path)
        if path:
            name = _base_name(path)
            if name.lower().endswith(".als"):
                name = name[:-4]
            set_id = hashlib.sha256(path.encode("utf-8", "replace")).hexdigest()
            return set_id, name, path
        # Live loads the control surface anew with every set, so this token names
        # one unsaved set for as long as it stays open.
        return "unsaved-" + self._session_token, _text(_read(song, "name") or ""), ""

    def listened_value(self, name):
        """The current value of one listened property, as Kelvara receives it."""
        song = self.song()
        if name == "beat":
            return int(math.floor(float(song.current_song_time)))
        if name == "selected_track":
            return _index_of(self.tracks(), song.view.selected_track)
        if name == "selected_scene":
            return _index_of(self.scenes(), song.view.selected_scene)
        value = getattr(song, LISTENED[name][1])
        if name in ("tempo", "loop_start", "loop_length"):
            return float(value)
        if name in ("is_playing", "loop"):
            return bool(value)
        if name == "scale_name":
            return _text(value)
        return int(value)

    def _listen_owner(self, name):
        owner, prop = LISTENED[name]
        song = self.song()
        return (song if owner == "song" else song.view), prop

    def add_listener(self, name, callback):
        owner, prop = self._listen_owner(name)
        if not getattr(owner, prop + "_has_listener")(callback):
            getattr(owner, "add_" + prop + "_listener")(callback)

    def remove_listener(self, name, callback):
        owner, prop = self._listen_owner(name)
        if getattr(owner, prop + "_has_listener")(callback):
            getattr(owner, "remove_" + prop + "_listener")(callback)

    def selected_slot(self):
        """(track, scene) of the highlighted session slot, or (-1, -1)."""
        view = self.song().view
        slot = view.highlighted_clip_slot
        if slot is None:
            return -1, -1
        track_index = _index_of(self.tracks(), view.selected_track)
        if track_index < 0:
            return -1, -1
        scene_index = _index_of(list(self.tracks()[track_index].clip_slots), slot)
        if scene_index < 0:
            return -1, -1
        return track_index, scene_index

    def selected_device(self):
        """(track, top-level device) of the selected device, or (-1, -1).

        A device inside a Rack is reported by the Rack that holds it on the track.
        """
        track = self.song().view.selected_track
        track_index = _index_of(self.tracks(), track)
        if track_index < 0:
            return -1, -1
        device = track.view.selected_device
        if device is None:
            return -1, -1
        top_level = list(track.devices)
        for _ in range(16):
            position = _index_of(top_level, device)
            if position >= 0:
                return track_index, position
            chain = device.canonical_parent
            device = getattr(chain, "canonical_parent", None) if chain is not None else None
            if device is None:
                break
        return -1, -1

    # -- tracks and mixer ----------------------------------------------------

    def track_value(self, track, field):
        """One value of a track for the bulk and single reads."""
        if field == "name":
            return _text(track.name)
        if field == "mute":
            return bool(track.mute)
        if field == "solo":
            return bool(track.solo)
        if field == "volume":
            return float(track.mixer_device.volume.value)
        if field == "panning":
            return float(track.mixer_device.panning.value)
        if field == "volume_db":
            return _shown(track.mixer_device.volume)
        if field == "output_meter_level":
            return float(track.output_meter_level)
        if field == "has_midi_input":
            return bool(track.has_midi_input)
        raise KeyError(field)

    def send_value(self, track, send_index):
        sends = list(track.mixer_device.sends)
        if not 0 <= send_index < len(sends):
            return None
        return float(sends[send_index].value)

    def _group_index(self, track):
        if not getattr(track, "is_grouped", False):
            return -1
        group = track.group_track
        groups = self._cached(
            "groups", lambda: [(i, t) for i, t in enumerate(self.tracks()) if t.is_foldable]
        )
        for index, candidate in groups:
            if candidate == group:
                return index
        return -1

    def track_strip(self, track):
        mixer = track.mixer_device
        routing = getattr(track, "output_routing_type", None)
        return {
            "volume": (_shown(mixer.volume), _automation(mixer.volume)),
            "panning": (_shown(mixer.panning), _automation(mixer.panning)),
            "output": _text(getattr(routing, "display_name", "") if routing is not None else ""),
            "group": self._group_index(track),
            "sends": [(_shown(s), _automation(s)) for s in mixer.sends],
        }

    def channel_strip(self, track):
        """A return track's or the master's strip with its devices."""
        mixer = track.mixer_device
        return {
            "name": _text(track.name),
            "volume": (_shown(mixer.volume), _automation(mixer.volume)),
            "panning": (_shown(mixer.panning), _automation(mixer.panning)),
            "devices": [self.device_record(d) for d in track.devices],
        }

    # -- devices -------------------------------------------------------------

    def devices(self, track):
        return list(track.devices)

    def device_on(self, device):
        """The device's own on switch (its first parameter), whatever its Rack does."""
        parameters = device.parameters
        if len(parameters) > 0 and _text(parameters[0].name) == "Device On":
            return bool(parameters[0].value)
        return bool(device.is_active)

    def device_record(self, device):
        """(name, is Rack, is on, kind, second text) as Kelvara labels a device."""
        # A kind that cannot be read fails the read like any other value: a
        # guessed kind would label the device wrongly.
        return (
            _text(device.name),
            bool(device.can_have_chains),
            self.device_on(device),
            int(device.type),
            _text(getattr(device, "class_display_name", "") or ""),
        )

    def resolve_device(self, track, path):
        """The device a path of alternating device and chain indices names, or None."""
        devices = list(track.devices)
        device = None
        for depth, index in enumerate(path):
            if depth % 2 == 0:
                if not 0 <= index < len(devices):
                    return None
                device = devices[index]
            else:
                if not device.can_have_chains:
                    return None
                chains = list(device.chains)
                if not 0 <= index < len(chains):
                    return None
                devices = list(chains[index].devices)
        return device

    def parameters(self, device):
        return list(device.parameters)

    def parameter_name(self, parameter):
        return _text(parameter.name)

    def parameter_shown(self, parameter):
        return _shown(parameter)

    def parameter_automation(self, parameter):
        return _automation(parameter)

    def device_name(self, device):
        return _text(device.name)

    def is_rack(self, device):
        return bool(device.can_have_chains)

    def rack_chains(self, device):
        """The chains of a Rack as plain records; an empty list for other devices."""
        if not device.can_have_chains:
            return []
        chains = list(device.chains)
        is_drum_rack = bool(getattr(device, "can_have_drum_pads", False))
        pad_notes = self._drum_pad_notes(device) if is_drum_rack else []
        records = []
        for chain in chains:
            # A Drum Rack's chains tell their note themselves from Live 12.3;
            # before, the pad that holds a chain tells it. Live compares its
            # objects with ==: each access hands out a new wrapper.
            note = _read(chain, "in_note") if is_drum_rack else None
            if note is None:
                note = next((n for c, n in pad_notes if c == chain), -1)
            records.append(
                {
                    "name": _text(chain.name),
                    "note": int(note) if note is not None else -1,
                    "mute": bool(chain.mute),
                    "solo": bool(chain.solo),
                    "sample": self._chain_sample(chain),
                    "devices": list(chain.devices),
                }
            )
        return records

    def _drum_pad_notes(self, device):
        notes = []
        for pad in device.drum_pads:
            for chain in pad.chains:
                notes.append((chain, int(pad.note)))
        return notes

    def _chain_sample(self, chain):
        """Base name of the file the chain's first Simpler plays, or None."""
        for device in chain.devices:
            if _text(getattr(device, "class_name", "")) != SIMPLER_CLASS:
                continue
            sample = getattr(device, "sample", None)
            path = getattr(sample, "file_path", "") if sample is not None else ""
            return _base_name(path) if path else None
        return None

    # -- clips ---------------------------------------------------------------

    def clip_slot_count(self, track):
        return len(track.clip_slots)

    def session_clip_names(self, track):
        """One entry per session slot: the clip's name, or None for an empty slot."""
        names = []
        for slot in track.clip_slots:
            names.append(_text(slot.clip.name) if slot.has_clip else None)
        return names

    def session_clip(self, track, slot_index):
        """(status, clip): status 'no_slot', 'empty' or 'clip'."""
        slots = list(track.clip_slots)
        if not 0 <= slot_index < len(slots):
            return "no_slot", None
        slot = slots[slot_index]
        if not slot.has_clip:
            return "empty", None
        return "clip", slot.clip

    def arrangement_clip_list(self, track):
        try:
            return list(track.arrangement_clips)
        except Exception:
            # A group track holds no clips of its own on the timeline.
            if getattr(track, "is_foldable", False):
                return []
            raise

    def arrangement_clip(self, clip):
        return {
            "name": _text(clip.name),
            "start": float(clip.start_time),
            "end": float(clip.end_time),
            "muted": bool(clip.muted),
            "is_midi": bool(clip.is_midi_clip),
            "looping": bool(clip.looping),
            "loop_start": float(clip.loop_start),
            "loop_end": float(clip.loop_end),
        }

    def clip_is_midi(self, clip):
        return bool(clip.is_midi_clip)

    def clip_length(self, clip):
        return float(clip.length)

    def clip_shape(self, clip):
        return {
            "length": float(clip.length),
            "looping": bool(clip.looping),
            "loop_start": float(clip.loop_start),
            "loop_end": float(clip.loop_end),
            "start_marker": float(clip.start_marker),
            "end_marker": float(clip.end_marker),
        }

    def clip_notes(self, clip, from_pitch, pitch_span, from_time, time_span):
        """(pitch, start, duration, velocity, mute, probability) of the notes in a range."""
        notes = clip.get_notes_extended(from_pitch, pitch_span, from_time, time_span)
        return [
            (
                int(n.pitch),
                float(n.start_time),
                float(n.duration),
                float(n.velocity),
                bool(n.mute),
                float(getattr(n, "probability", 1.0)),
            )
            for n in notes
        ]

    def all_clip_notes(self, clip):
        """Every note of a MIDI clip, wherever it lies relative to the markers."""
        shape = self.clip_shape(clip)
        low = min(0.0, shape["start_marker"], shape["loop_start"])
        high = max(shape["length"], shape["end_marker"], shape["loop_end"]) + 1.0
        return self.clip_notes(clip, 0, 128, low, high - low)

    # -- samples -------------------------------------------------------------

    def song_tempo(self):
        return float(self.song().tempo)

    def clip_is_audio(self, clip):
        return not bool(clip.is_midi_clip)

    def clip_audio(self, clip):
        """The file an audio clip plays and how; a value Live does not give is None."""
        return {
            "file_path": _optional_text(_read(clip, "file_path")),
            "sample_rate": _optional_number(_read(clip, "sample_rate")),
            "frames": _frame_count(_read(clip, "sample_length")),
            "warping": _optional_bool(_read(clip, "warping")),
            "warp_mode": _optional_int(_read(clip, "warp_mode")),
            "gain": _optional_text(_read(clip, "gain_display_string")),
            "transpose": _optional_number(_read(clip, "pitch_coarse")),
            # Read as cents, -50 to 49, as the object model reference gives it and
            # as the clip view shows it. Live's own docstring says "ranging from
            # -500 to 500"; which one Live answers is not yet checked inside Live.
            "detune": _optional_number(_read(clip, "pitch_fine")),
            "looping": bool(clip.looping),
            "muted": bool(clip.muted),
            "start_marker": float(clip.start_marker),
            "end_marker": float(clip.end_marker),
            "loop_start": float(clip.loop_start),
            "loop_end": float(clip.loop_end),
        }

    def clip_frame(self, clip, position, warped):
        """The file frame at a clip position (beats when warped, seconds when not), or None."""
        try:
            if warped:
                frame = clip.beat_to_sample_time(position)
            else:
                frame = clip.seconds_to_sample_time(position)
            frame = float(frame)
        except Exception:
            # Without the conversion, an unwarped clip's seconds still give frames.
            rate = None if warped else _optional_number(_read(clip, "sample_rate"))
            frame = position * rate if rate is not None else float("nan")
        return frame if math.isfinite(frame) else None

    def simpler_state(self, device):
        """'not_a_simpler', 'sampler', 'multisample', 'no_sample', or the Simpler's sample and settings."""
        class_name = _text(getattr(device, "class_name", ""))
        if class_name == "MultiSampler":
            return "sampler", None
        if class_name != SIMPLER_CLASS:
            return "not_a_simpler", None
        if bool(_read(device, "multi_sample_mode")):
            return "multisample", None
        sample = _read(device, "sample")
        path = _optional_text(_read(sample, "file_path")) if sample is not None else None
        if not path:
            return "no_sample", None
        parameters = dict((_text(p.name), p) for p in device.parameters)

        def parameter(name):
            found = parameters.get(name)
            return _optional_number(found.value) if found is not None else None

        return "ok", {
            "file_path": path,
            "sample_rate": _optional_number(_read(sample, "sample_rate")),
            "frames": _optional_number(_read(sample, "length")),
            "warping": _optional_bool(_read(sample, "warping")),
            "warp_mode": _optional_int(_read(sample, "warp_mode")),
            # A method on a Simpler's sample, unlike the clip's property.
            "gain": _optional_text(_call(sample, "gain_display_string")),
            "transpose": parameter("Transpose"),
            "detune": parameter("Detune"),
            "start_marker": _optional_number(_read(sample, "start_marker")),
            "end_marker": _optional_number(_read(sample, "end_marker")),
            "playback_mode": _optional_int(_read(device, "playback_mode")),
            "slices": len(list(_read(sample, "slices") or [])),
            "loop_on": parameter("S Loop On"),
            "loop_length": parameter("S Loop Length"),
        }


def _read(owner, attribute):
    """A property that older Live versions or some objects lack reads as None."""
    try:
        return getattr(owner, attribute)
    except Exception:
        return None


def _call(owner, method):
    """A method's answer, or None when this Live lacks it or it fails."""
    try:
        return getattr(owner, method)()
    except Exception:
        return None


def _frame_count(value):
    # Live answers -1 for a clip without a sample.
    number = _optional_number(value)
    return number if number is not None and number >= 0 else None


def _optional_text(value):
    return None if value is None else _text(value)


def _optional_number(value):
    if value is None or isinstance(value, bool):
        return None
    try:
        number = float(value)
    except (TypeError, ValueError):
        return None
    return number if math.isfinite(number) else None


def _optional_int(value):
    number = _optional_number(value)
    if number is None or number != int(number) or not -2 ** 31 <= number < 2 ** 31:
        return None
    return int(number)


def _optional_bool(value):
    return None if value is None else bool(value)
