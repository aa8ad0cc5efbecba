"""A fake of the part of Live's Python API that the connector reads.

Objects carry the attribute and method names of Live's own (song, tracks,
clip slots, clips and get_notes_extended, arrangement clips, devices, chains,
drum pads, parameters, cue points, the song's and tracks' views), so the real
connector runs against them unchanged.

Live hands out a new wrapper object on every access (song.tracks, view.selected_track,
clip_slot.clip, ...); two wrappers of one object compare equal with ==, and
that is the only identity they offer. The connector sees the set through such
wrappers (Handle), so its look-ups by identity run as they would inside Live.
Every member read through a wrapper is recorded in World.members_read as
(class, member) -> "method" or "property" (what the fake holds there), and a
method called through it in World.members_called, for the test that checks
them against Live's documented API.

World.live_version models what a Live version lacks or adds: Song.file_path and
Song.name exist from 11.3.25, Clip.sample_rate from 11.0.5, DrumChain.in_note
from 12.3. The default is the newest.

Read-only checking: every object belongs to a World. Once the set is built, any
assignment to a public attribute, and any access to a missing attribute whose
name looks like an editing call (set_, delete_, create_, fire, ...), is
recorded in World.mutations. Tests assert that list stays empty. Test hooks
change the set through World.change(), which is not recorded.
"""

import math

_EDITING_PREFIXES = (
    "set_",
    "add_",
    "remove_",
    "delete_",
    "create_",
    "duplicate_",
    "move_",
    "insert_",
    "replace_",
    "apply_",
    "fire",
    "stop",
    "select_",
    "clear_",
    "store_",
    "capture_",
    "jump_",
    "undo",
    "redo",
    "quantize",
    "deselect",
    "crop",
)


NEWEST_LIVE = (12, 3, 5)

# Members a Live older than a version lacks: (class, member) -> first version.
MEMBERS_SINCE = {
    ("Song", "file_path"): (11, 3, 25),
    ("Song", "name"): (11, 3, 25),
    ("Clip", "sample_rate"): (11, 0, 5),
}
DRUM_CHAIN_IN_NOTE_SINCE = (12, 3, 0)

# Members the fake keeps on every object of a kind but Live gives only some:
# a plain device has no chains, drum pads or sample.
ABSENT = {
    "Device": ("chains", "drum_pads", "return_chains", "sample", "playback_mode", "multi_sample_mode"),
    "RackDevice": ("sample", "playback_mode", "multi_sample_mode"),
    "SimplerDevice": ("chains", "drum_pads", "return_chains"),
}


def parse_version(text):
    """(major, minor, patch) of "11.3.20"."""
    parts = [int(p) for p in str(text).split(".")]
    return tuple((parts + [0, 0, 0])[:3])


class World(object):
    """What every fake object of one set shares."""

    def __init__(self, live_version=NEWEST_LIVE):
        self.mutations = []
        self.unknown_reads = []
        self.members_read = {}
        self.members_called = set()
        self.building = True
        self.live_version = live_version

    def lacks(self, class_name, member):
        since = MEMBERS_SINCE.get((class_name, member))
        return since is not None and self.live_version < since

    def change(self, target, attribute, value):
        """Changes a property the way Live would, firing its listeners (for hooks)."""
        object.__setattr__(target, attribute, value)
        target._fire(attribute)


class LiveObject(object):
    _observable = ()

    @property
    def _live_class(self):
        """The name of Live's class this object stands for."""
        return type(self).__name__

    def __init__(self, world):
        object.__setattr__(self, "_world", world)
        object.__setattr__(self, "_listeners", {})

    def __setattr__(self, name, value):
        if not name.startswith("_") and not self._world.building:
            self._world.mutations.append("%s.%s = %r" % (type(self).__name__, name, value))
        object.__setattr__(self, name, value)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        for kind in ("add_", "remove_"):
            if name.startswith(kind) and name.endswith("_listener"):
                prop = name[len(kind):-len("_listener")]
                if prop in self._observable:
                    return self._listener_method(kind, prop)
        if name.endswith("_has_listener") and name[: -len("_has_listener")] in self._observable:
            prop = name[: -len("_has_listener")]
            return lambda callback: callback in self._listeners.get(prop, [])
        if name.startswith(_EDITING_PREFIXES):
            self._world.mutations.append("%s.%s called" % (type(self).__name__, name))
        else:
            self._world.unknown_reads.append("%s.%s" % (self._live_class, name))
        raise AttributeError("%s has no attribute %s" % (type(self).__name__, name))

    def _listener_method(self, kind, prop):
        def add(callback):
            self._listeners.setdefault(prop, []).append(callback)

        def remove(callback):
            self._listeners.get(prop, []).remove(callback)

        return add if kind == "add_" else remove

    def listener_count(self, prop):
        return len(self._listeners.get(prop, []))

    def _fire(self, prop):
        for callback in list(self._listeners.get(prop, [])):
            callback()


class Handle(object):
    """One of Live's wrappers around an object of the set: a new one on every access.

    Two wrappers of one object compare equal with == (and only so: they are
    neither the same object nor hashable by what they wrap). Lists come out as
    tuples of new wrappers, methods answer wrapped values, and a member this
    Live version lacks raises AttributeError as Live's own would.
    """

    __slots__ = ("_target",)

    def __init__(self, target):
        object.__setattr__(self, "_target", target)

    def __getattr__(self, name):
        target = object.__getattribute__(self, "_target")
        world = target._world
        class_name = target._live_class
        if name.startswith("_"):
            raise AttributeError(name)
        if world.lacks(class_name, name) or name in ABSENT.get(class_name, ()):
            world.unknown_reads.append("%s.%s" % (class_name, name))
            raise AttributeError("%s has no attribute %s" % (class_name, name))
        value = getattr(target, name)
        member = (class_name, name)
        world.members_read[member] = "method" if callable(value) else "property"
        if callable(value):
            return _wrapped_call(value, lambda: world.members_called.add(member))
        return wrap(value)

    def __setattr__(self, name, value):
        setattr(object.__getattribute__(self, "_target"), name, value)

    def __eq__(self, other):
        return isinstance(other, Handle) and object.__getattribute__(self, "_target") is object.__getattribute__(
            other, "_target")

    def __ne__(self, other):
        return not self.__eq__(other)

    __hash__ = None

    def __str__(self):
        return str(object.__getattribute__(self, "_target"))

    def __repr__(self):
        return "<%s wrapper>" % object.__getattribute__(self, "_target")._live_class


def wrap(value):
    """What Live hands out for a value of the set."""
    if isinstance(value, LiveObject):
        return Handle(value)
    if isinstance(value, (list, tuple)):
        return tuple(wrap(item) for item in value)
    return value


def _wrapped_call(function, on_call):
    def call(*args):
        on_call()
        return wrap(function(*[unwrap(a) for a in args]))

    return call


def unwrap(value):
    if isinstance(value, Handle):
        return object.__getattribute__(value, "_target")
    return value


def volume_display(value):
    if value <= 0:
        return "-inf dB"
    return "%.1f dB" % (40.0 * math.log10(value / 0.85))


def pan_display(value):
    amount = int(round(abs(value) * 50))
    if amount == 0:
        return "C"
    return "%d%s" % (amount, "L" if value < 0 else "R")


class DeviceParameter(LiveObject):
    def __init__(self, world, name, value=0.0, display=None, automation_state=0, formatter=None):
        LiveObject.__init__(self, world)
        self.name = name
        self.value = value
        self.automation_state = automation_state
        self._display = display
        self._formatter = formatter or (lambda v: "%.2f" % v)

    def str_for_value(self, value):
        if self._display is not None and value == self.value:
            return self._display
        return self._formatter(value)

    def __str__(self):
        return self.str_for_value(self.value)


class RoutingType(LiveObject):
    def __init__(self, world, display_name):
        LiveObject.__init__(self, world)
        self.display_name = display_name


class MixerDevice(LiveObject):
    def __init__(self, world, volume, panning, sends):
        LiveObject.__init__(self, world)
        self.volume = volume
        self.panning = panning
        self.sends = sends


class MidiNote(LiveObject):
    def __init__(self, world, pitch, start_time, duration, velocity=100.0, mute=False, probability=1.0, note_id=0):
        LiveObject.__init__(self, world)
        self.pitch = pitch
        self.start_time = start_time
        self.duration = duration
        self.velocity = velocity
        self.mute = mute
        self.probability = probability
        self.velocity_deviation = 0.0
        self.release_velocity = 64.0
        self.note_id = note_id


class Clip(LiveObject):
    def __init__(self, world, name, is_midi, notes, looping, loop_start, loop_end, start_marker, end_marker,
                 muted=False, start_time=0.0, end_time=None, is_arrangement=False, file_path="", sample=None):
        LiveObject.__init__(self, world)
        self.name = name
        self.is_midi_clip = is_midi
        self.is_audio_clip = not is_midi
        self.looping = looping
        self.loop_start = loop_start
        self.loop_end = loop_end
        self.start_marker = start_marker
        self.end_marker = end_marker
        self.muted = muted
        self.start_time = start_time
        self.is_arrangement_clip = is_arrangement
        self.file_path = file_path
        self._notes = notes
        self._bpm = None
        # Live answers -1 for a clip that has no sample.
        self.sample_length = -1
        if sample is not None and not is_midi:
            # An audio clip: its file and how Live plays it. A warped clip's
            # beats map to file frames at its file's own tempo.
            self.file_path = sample["file_path"]
            self.sample_rate = sample["sample_rate"]
            self.sample_length = sample["length"] if sample["length"] is not None else -1
            self.warping = sample["warping"]
            self.warp_mode = sample["warp_mode"]
            self.gain_display_string = sample["gain_display_string"]
            self.pitch_coarse = sample["pitch_coarse"]
            self.pitch_fine = sample["pitch_fine"]
            self._bpm = sample["bpm"]
        elif not is_midi:
            # An audio clip named by its path only: Live's defaults, no known length.
            self.sample_rate = 44100
            self.warping = False
            self.warp_mode = 0
            self.gain_display_string = "0.0 dB"
            self.pitch_coarse = 0
            self.pitch_fine = 0
        natural = (loop_end - loop_start) if looping else (end_marker - start_marker)
        self.end_time = end_time if end_time is not None else start_time + natural

    @property
    def length(self):
        return (self.loop_end - self.loop_start) if self.looping else (self.end_marker - self.start_marker)

    def beat_to_sample_time(self, beat_time):
        if self.is_midi_clip or not self.warping or not self._bpm:
            raise RuntimeError("the clip is not warped")
        return beat_time * 60.0 / self._bpm * self.sample_rate

    def seconds_to_sample_time(self, seconds):
        if self.is_midi_clip or self.warping:
            raise RuntimeError("the clip is warped")
        return seconds * self.sample_rate

    def get_notes_extended(self, from_pitch, pitch_span, from_time, time_span):
        if not self.is_midi_clip:
            raise RuntimeError("not a MIDI clip")
        end_time = from_time + time_span
        return tuple(
            n
            for n in self._notes
            if from_pitch <= n.pitch < from_pitch + pitch_span and from_time <= n.start_time < end_time
        )


class ClipSlot(LiveObject):
    def __init__(self, world, clip=None):
        LiveObject.__init__(self, world)
        self.clip = clip

    @property
    def has_clip(self):
        return self.clip is not None


class SimplerSample(LiveObject):
    _live_class = "Sample"

    def __init__(self, world, file_path, sample_rate=44100, length=0, warping=False, warp_mode=4, bpm=None,
                 gain_display_string="0.0 dB", pitch_coarse=0, pitch_fine=0, start_marker=0, end_marker=0,
                 slices=()):
        LiveObject.__init__(self, world)
        self.file_path = file_path
        self.sample_rate = sample_rate
        self.length = length
        self.warping = warping
        self.warp_mode = warp_mode
        self._gain_display = gain_display_string
        self.start_marker = start_marker
        self.end_marker = end_marker
        self.slices = tuple(slices)

    def gain_display_string(self):
        """A method on a Simpler's sample, where a clip has a property of that name."""
        return self._gain_display


class Chain(LiveObject):
    _live_class = "Chain"  # "DrumChain" in a Drum Rack

    def __init__(self, world, name, devices, mute=False, solo=False):
        LiveObject.__init__(self, world)
        self.name = name
        self.devices = devices
        self.mute = mute
        self.solo = solo
        self.canonical_parent = None


class DrumPad(LiveObject):
    def __init__(self, world, note, chains):
        LiveObject.__init__(self, world)
        self.note = note
        self.chains = chains
        self.name = ""


class Device(LiveObject):
    _live_class = "Device"

    def __init__(self, world, name, class_name, class_display_name, kind, on, parameters, chains=None,
                 drum_pads=None, sample=None):
        LiveObject.__init__(self, world)
        self.name = name
        self.class_name = class_name
        self.class_display_name = class_display_name
        self.type = kind
        self.parameters = [DeviceParameter(world, "Device On", 1.0 if on else 0.0)] + parameters
        self.can_have_chains = chains is not None
        self.can_have_drum_pads = drum_pads is not None
        self.chains = chains if chains is not None else []
        self.drum_pads = drum_pads if drum_pads is not None else []
        self.return_chains = []
        self.canonical_parent = None
        if class_name == "OriginalSimpler":
            self.sample = sample  # None while the Simpler is empty
            self._live_class = "SimplerDevice"
        elif chains is not None:
            self._live_class = "RackDevice"

    @property
    def is_active(self):
        return bool(self.parameters[0].value)


class TrackView(LiveObject):
    _live_class = "Track.View"

    def __init__(self, world, track):
        LiveObject.__init__(self, world)
        self._track = track
        self.selected_device = None


class Track(LiveObject):
    _observable = ("name", "mute", "solo", "output_meter_level")

    def __init__(self, world, name, mixer_device, devices, clip_slots=(), arrangement_clips=(), mute=False,
                 solo=False, has_midi_input=False, has_audio_input=True, is_foldable=False, output="Master",
                 meter=0.0):
        LiveObject.__init__(self, world)
        self.name = name
        self.mixer_device = mixer_device
        self.devices = list(devices)
        self.clip_slots = list(clip_slots)
        self.arrangement_clips = list(arrangement_clips)
        self.mute = mute
        self.solo = solo
        self.has_midi_input = has_midi_input
        self.has_audio_input = has_audio_input
        self.is_foldable = is_foldable
        self.is_grouped = False
        self.group_track = None
        self.output_routing_type = RoutingType(world, output)
        self.output_meter_level = meter
        self.view = TrackView(world, self)


class CuePoint(LiveObject):
    def __init__(self, world, name, time):
        LiveObject.__init__(self, world)
        self.name = name
        self.time = time


class Scene(LiveObject):
    def __init__(self, world, name):
        LiveObject.__init__(self, world)
        self.name = name


class SongView(LiveObject):
    _live_class = "Song.View"
    _observable = ("selected_track", "selected_scene", "selected_chain")

    def __init__(self, world, song):
        LiveObject.__init__(self, world)
        self._song = song
        self.selected_track = None
        self.selected_scene = None

    @property
    def highlighted_clip_slot(self):
        track, scene = self.selected_track, self.selected_scene
        if track is None or scene is None or track not in self._song.tracks:
            return None
        scenes = list(self._song.scenes)
        if scene not in scenes:
            return None
        return track.clip_slots[scenes.index(scene)]


class Song(LiveObject):
    _observable = (
        "tempo",
        "is_playing",
        "root_note",
        "scale_name",
        "loop",
        "loop_start",
        "loop_length",
        "signature_numerator",
        "signature_denominator",
        "current_song_time",
        "tracks",
        "scenes",
        "cue_points",
    )

    def __init__(self, world):
        LiveObject.__init__(self, world)
        self.tracks = []
        self.return_tracks = []
        self.scenes = []
        self.cue_points = []
        self.master_track = None
        self.view = SongView(world, self)
        self.tempo = 120.0
        self.is_playing = False
        self.root_note = 0
        self.scale_name = "Major"
        self.loop = False
        self.loop_start = 0.0
        self.loop_length = 16.0
        self.signature_numerator = 4
        self.signature_denominator = 4
        self.current_song_time = 0.0
        self.file_path = ""
        self.name = ""


class CInstance(object):
    """What Live hands to create_instance: access to the song and to Live's log."""

    def __init__(self, song, log=None):
        self._song = song
        self._log = log or (lambda text: None)

    def song(self):
        return Handle(self._song)

    def log_message(self, text):
        self._log(text)

    def show_message(self, text):
        pass
