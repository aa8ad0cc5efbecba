"""Builds a fake Live set from its JSON description.

Top level (every key optional):
  "live_version": "11.3.20": the Live version the set is opened in (fake_live.py
            says what each version lacks; default the newest)
  "song":   scalar song properties: tempo, is_playing, root_note, scale_name, loop,
            loop_start, loop_length, signature_numerator, signature_denominator,
            current_song_time, file_path, name
  "scenes": a number of scenes, or a list of scene names
  "tracks": list of tracks (below)
  "generate_tracks": {"until": 600, "name": "Track {index}", "kind": "audio"}
            appends plain tracks until the set has "until" tracks
  "return_tracks": list of tracks (no clips); "master_track": a track
  "cue_points": [{"name": "Intro", "time": 0.0}, ...]
  "view": {"selected_track": 0, "selected_scene": 0, "selected_device": [0]}
            selected_device is a device path on the selected track

Track: {"name", "kind": "midi" | "audio" | "group", "mute", "solo", "group": index
  of its group track, "output": routing name, "meter", "volume", "panning",
  "sends": [...], "clips": [clip or null per scene], "arrangement_clips": [...],
  "generate_arrangement_clips": {"count", "length", "name", "midi", "looping"},
  "devices": [...], "generate_devices": {"count", "name"}}
  A mixer value is a number or {"value", "automation": 0|1|2, "display"}.

Clip: {"name", "midi" (default: the track is MIDI), "looping", "loop_start",
  "loop_end", "start_marker", "end_marker", "muted", "file_path",
  "start_time" (arrangement clips), "end_time",
  "notes": [[pitch, start, duration, velocity, mute, probability], ...] (the last
  three optional), "generate_notes": {"count": 2500, "span": 64.0},
  "sample": an audio clip's file (below)}

Device: {"name", "class_name", "class_display_name", "type": 1 | 2 | 4 or
  "instrument" | "audio_effect" | "midi_effect", "on", "parameters": [{"name",
  "value", "display", "automation"}], "generate_parameters": {"count", "name"},
  "chains": [{"name", "mute", "solo", "note", "devices"}] (a Rack),
  "generate_chains": {"count", "name", "note_from", "sample": "/path/{index}.wav"},
  "drum": true (a Drum Rack: chains with "note" sit on drum pads),
  "sample": file path or file (a Simpler), "playback_mode", "multi_sample_mode"}

A file: {"file": a name of "sample_files" (samples.py), "rate" and "frames" (by
  default the listed file's), "warping", "warp_mode", "bpm" (a warped clip's
  beats map to file frames at this tempo), "gain", "transpose", "detune",
  "start_marker", "end_marker", "slices" (a Simpler's, in frames)}
"""

import json
import os

import samples

from fake_live import (
    DRUM_CHAIN_IN_NOTE_SINCE,
    NEWEST_LIVE,
    Chain,
    Clip,
    ClipSlot,
    CuePoint,
    Device,
    DeviceParameter,
    DrumPad,
    MidiNote,
    MixerDevice,
    Scene,
    SimplerSample,
    Song,
    Track,
    World,
    pan_display,
    parse_version,
    volume_display,
)

DEVICE_KINDS = {"instrument": 1, "audio_effect": 2, "midi_effect": 4}


def load_set(path, samples_folder=None, live_version=None):
    with open(path, encoding="utf-8") as handle:
        return build_set(json.load(handle), samples_folder, live_version)


class Media(object):
    """Where the set's audio files are and what each one holds."""

    def __init__(self, description, folder):
        self.folder = folder
        self.facts = samples.facts(description)

    def file(self, item):
        """The keyword arguments of a fake sample for one "sample" item."""
        if isinstance(item, str):
            return {"file_path": item}
        rate, frames = self.facts.get(item["file"], (None, None))
        return {
            "file_path": os.path.join(samples.resolve("{samples}", self.folder), item["file"]),
            "sample_rate": item.get("rate", rate),
            "length": item.get("frames", frames),
            "warping": item.get("warping", False),
            "warp_mode": item.get("warp_mode", 4),
            "bpm": item.get("bpm"),
            "gain_display_string": item.get("gain", "0.0 dB"),
            "pitch_coarse": item.get("transpose", 0),
            "pitch_fine": item.get("detune", 0),
            "start_marker": item.get("start_marker", 0),
            "end_marker": item.get("end_marker", frames or 0),
            "slices": item.get("slices", []),
        }


# For items added by hooks: files by path only.
NO_MEDIA = Media({}, None)


def build_set(description, samples_folder=None, live_version=None):
    """Answers (song, world); the world records any change the connector makes.

    With a samples folder, the set's audio files are made there first.
    live_version ("11.3.20") overrides the description's.
    """
    if samples_folder:
        samples.generate(description, samples_folder)
    media = Media(description, samples_folder)
    version = live_version or description.get("live_version")
    world = World(parse_version(version) if version else NEWEST_LIVE)
    song = Song(world)
    for key, value in description.get("song", {}).items():
        setattr(song, key, value)
    scenes = description.get("scenes", 8)
    names = scenes if isinstance(scenes, list) else ["Scene %d" % (i + 1) for i in range(scenes)]
    song.scenes = [Scene(world, n) for n in names]
    returns = description.get("return_tracks", [])
    song.return_tracks = [_track(world, media, t, 0, 0, is_return=True) for t in returns]
    song.tracks = [_track(world, media, t, len(names), len(returns)) for t in description.get("tracks", [])]
    generate = description.get("generate_tracks")
    if generate:
        while len(song.tracks) < generate["until"]:
            item = dict(generate)
            item["name"] = generate.get("name", "Track {index}").format(index=len(song.tracks))
            song.tracks.append(_track(world, media, item, len(names), len(returns)))
    for item, track in zip(description.get("tracks", []), song.tracks):
        if item.get("group") is not None:
            track.is_grouped = True
            track.group_track = song.tracks[item["group"]]
    song.master_track = _track(world, media, description.get("master_track", {"name": "Master"}), 0, 0, is_return=True)
    song.cue_points = [CuePoint(world, c["name"], float(c["time"])) for c in description.get("cue_points", [])]
    view = description.get("view", {})
    if view.get("selected_track") is not None:
        song.view.selected_track = song.tracks[view["selected_track"]]
    if view.get("selected_scene") is not None:
        song.view.selected_scene = song.scenes[view["selected_scene"]]
    if view.get("selected_device") is not None and song.view.selected_track is not None:
        song.view.selected_track.view.selected_device = device_at(song.view.selected_track, view["selected_device"])
    world.building = False
    return song, world


def device_at(track, path):
    devices = track.devices
    device = None
    for depth, index in enumerate(path):
        if depth % 2 == 0:
            device = devices[index]
        else:
            devices = device.chains[index].devices
    return device


def _parameter(world, item, formatter):
    if not isinstance(item, dict):
        item = {"value": item}
    return DeviceParameter(
        world,
        item.get("name", ""),
        float(item.get("value", 0.0)),
        item.get("display"),
        int(item.get("automation", 0)),
        formatter,
    )


def _mixer(world, item, send_count):
    volume = _parameter(world, dict({"name": "Track Volume"}, **_as_dict(item.get("volume", 0.85))), volume_display)
    panning = _parameter(world, dict({"name": "Track Panning"}, **_as_dict(item.get("panning", 0.0))), pan_display)
    sends = list(item.get("sends", []))[:send_count]
    sends += [0.0] * (send_count - len(sends))
    return MixerDevice(
        world,
        volume,
        panning,
        [_parameter(world, dict({"name": "Send %d" % i}, **_as_dict(s)), volume_display) for i, s in enumerate(sends)],
    )


def _as_dict(value):
    return value if isinstance(value, dict) else {"value": value}


def _track(world, media, item, scene_count, return_count, is_return=False):
    kind = item.get("kind", "audio")
    is_midi = kind == "midi"
    slots = []
    if not is_return:
        clips = list(item.get("clips", []))
        clips += [None] * (scene_count - len(clips))
        slots = [ClipSlot(world, _clip(world, media, c, is_midi) if c else None) for c in clips[:scene_count]]
    arrangement = [_clip(world, media, c, is_midi, arrangement=True) for c in item.get("arrangement_clips", [])]
    generate = item.get("generate_arrangement_clips")
    if generate:
        length = float(generate.get("length", 4.0))
        for index in range(generate["count"]):
            arrangement.append(
                _clip(
                    world,
                    media,
                    {
                        "name": generate.get("name", "Clip {index}").format(index=index),
                        "midi": generate.get("midi", is_midi),
                        "looping": generate.get("looping", False),
                        "loop_end": length,
                        "end_marker": length,
                        "start_time": index * length,
                    },
                    is_midi,
                    arrangement=True,
                )
            )
    track = Track(
        world,
        item.get("name", ""),
        _mixer(world, item, return_count),
        [],
        slots,
        arrangement,
        mute=bool(item.get("mute", False)),
        solo=bool(item.get("solo", False)),
        has_midi_input=is_midi,
        has_audio_input=kind == "audio",
        is_foldable=kind == "group",
        output=item.get("output", "Master"),
        meter=float(item.get("meter", 0.0)),
    )
    device_specs = list(item.get("devices", []))
    generate = item.get("generate_devices")
    if generate:
        for index in range(generate["count"]):
            device_specs.append({"name": generate.get("name", "Device {index}").format(index=index)})
    track.devices = [_device(world, media, d, track) for d in device_specs]
    return track


def _notes(world, item):
    notes = []
    for index, raw in enumerate(item.get("notes", [])):
        pitch, start, duration = raw[0], raw[1], raw[2]
        velocity = raw[3] if len(raw) > 3 else 100.0
        mute = bool(raw[4]) if len(raw) > 4 else False
        probability = raw[5] if len(raw) > 5 else 1.0
        notes.append(MidiNote(world, pitch, float(start), float(duration), float(velocity), mute, float(probability), index))
    generate = item.get("generate_notes")
    if generate:
        count = generate["count"]
        steps = int(float(generate.get("span", 64.0)) * 4)
        for index in range(count):
            # Up to ten notes share a sixteenth, each on its own pitch.
            notes.append(
                MidiNote(
                    world,
                    36 + (index // steps) * 5 % 60,
                    (index % steps) * 0.25,
                    0.25 * (1 + index % 4),
                    float(40 + index % 80),
                    index % 97 == 0,
                    0.5 if index % 13 == 0 else 1.0,
                    len(notes),
                )
            )
    return notes


def _clip(world, media, item, track_is_midi, arrangement=False):
    is_midi = bool(item.get("midi", track_is_midi))
    loop_start = float(item.get("loop_start", 0.0))
    loop_end = float(item.get("loop_end", item.get("end_marker", 4.0)))
    start_marker = float(item.get("start_marker", loop_start))
    end_marker = float(item.get("end_marker", loop_end))
    return Clip(
        world,
        item.get("name", ""),
        is_midi,
        _notes(world, item) if is_midi else [],
        bool(item.get("looping", True)),
        loop_start,
        loop_end,
        start_marker,
        end_marker,
        muted=bool(item.get("muted", False)),
        start_time=float(item.get("start_time", 0.0)),
        end_time=item.get("end_time"),
        is_arrangement=arrangement,
        file_path=item.get("file_path", ""),
        sample=media.file(item["sample"]) if "sample" in item else None,
    )


def _device(world, media, item, parent):
    kind = item.get("type", "audio_effect")
    kind = DEVICE_KINDS.get(kind, kind) if isinstance(kind, str) else int(kind)
    parameters = [_parameter(world, p, None) for p in item.get("parameters", [])]
    generate = item.get("generate_parameters")
    if generate:
        for index in range(generate["count"]):
            parameters.append(
                DeviceParameter(
                    world,
                    generate.get("name", "Parameter {index}").format(index=index),
                    (index % 128) / 127.0,
                    None,
                    1 if index % 7 == 3 else (2 if index % 11 == 5 else 0),
                )
            )
    chains = None
    drum_pads = None
    chain_descriptions = list(item.get("chains", []))
    generate = item.get("generate_chains")
    if generate:
        for index in range(generate["count"]):
            chain_description = {"name": generate.get("name", "Chain {index}").format(index=index)}
            if "note_from" in generate:
                chain_description["note"] = generate["note_from"] + index
            if "sample" in generate:
                chain_description["devices"] = [
                    {"name": "Simpler", "class_name": "OriginalSimpler", "type": "instrument",
                     "sample": generate["sample"].format(index=index)}
                ]
            chain_descriptions.append(chain_description)
    if "chains" in item or generate or item.get("drum"):
        chains = []
        for chain_description in chain_descriptions:
            chain = Chain(
                world,
                chain_description.get("name", ""),
                [],
                mute=bool(chain_description.get("mute", False)),
                solo=bool(chain_description.get("solo", False)),
            )
            chain.devices = [_device(world, media, d, chain) for d in chain_description.get("devices", [])]
            chains.append(chain)
        if item.get("drum"):
            drum_pads = [DrumPad(world, note, []) for note in range(128)]
            for chain_description, chain in zip(chain_descriptions, chains):
                note = chain_description.get("note")
                chain._live_class = "DrumChain"
                if world.live_version >= DRUM_CHAIN_IN_NOTE_SINCE:
                    chain.in_note = note if note is not None else -1
                if note is not None and 0 <= note < 128:
                    drum_pads[note].chains.append(chain)
    sample = SimplerSample(world, **media.file(item["sample"])) if "sample" in item else None
    device = Device(
        world,
        item.get("name", ""),
        item.get("class_name", "PluginDevice"),
        item.get("class_display_name", item.get("name", "")),
        kind,
        bool(item.get("on", True)),
        parameters,
        chains=chains,
        drum_pads=drum_pads,
        sample=sample,
    )
    if item.get("class_name") == "OriginalSimpler":
        device.playback_mode = int(item.get("playback_mode", 0))
        device.multi_sample_mode = bool(item.get("multi_sample_mode", False))
    device.canonical_parent = parent
    for chain in device.chains:
        chain.canonical_parent = device
    return device
