"""The members of Live's Python API the connector may use, as Live documents them.

Written from Live's own API exports ("Live API Version N", made by API_MakeDoc)
for the versions 11.0.0 to 12.3.5, and from the Live Object Model reference.
Class -> member -> (kind, first version that has it). A kind is PROPERTY (read
as an attribute) or METHOD (called). A member missing here is one the connector
must not use until it is checked in those exports and added with its versions.
"""

PROPERTY = "property"
METHOD = "method"
OLDEST = (11, 0, 0)
NEWEST = (12, 3, 5)


def _properties(names, since=OLDEST):
    return dict((name, (PROPERTY, since)) for name in names.split())


def _methods(names, since=OLDEST):
    return dict((name, (METHOD, since)) for name in names.split())


def _listenable(names):
    """add_X_listener, remove_X_listener and X_has_listener of each property X."""
    members = {}
    for name in names.split():
        members.update(_methods("add_%s_listener remove_%s_listener %s_has_listener" % (name, name, name)))
    return members


def _merge(*parts):
    merged = {}
    for part in parts:
        merged.update(part)
    return merged


SONG_LISTENED = ("tempo is_playing root_note scale_name loop loop_start loop_length signature_numerator "
                 "signature_denominator current_song_time")

_CHAIN = _properties("name mute solo devices canonical_parent")
_DEVICE = _properties("name class_name class_display_name type parameters is_active can_have_chains "
                      "can_have_drum_pads canonical_parent")

MEMBERS = {
    "Song": _merge(
        _properties("tracks return_tracks scenes master_track cue_points view " + SONG_LISTENED),
        # Neither exists before 11.3.25.
        _properties("file_path name", since=(11, 3, 25)),
        _listenable(SONG_LISTENED),
    ),
    "Song.View": _merge(
        _properties("selected_track selected_scene highlighted_clip_slot"),
        _listenable("selected_track selected_scene"),
    ),
    "CuePoint": _properties("name time"),
    "Scene": {},
    "Track": _properties("name mute solo mixer_device output_meter_level has_midi_input is_grouped group_track "
                         "is_foldable output_routing_type devices clip_slots arrangement_clips view "
                         "canonical_parent"),
    "Track.View": _properties("selected_device"),
    "RoutingType": _properties("display_name"),
    "MixerDevice": _properties("volume panning sends"),
    "DeviceParameter": _merge(_properties("name value automation_state"), _methods("str_for_value")),
    "Device": _DEVICE,
    "RackDevice": _merge(_DEVICE, _properties("chains drum_pads")),
    "SimplerDevice": _merge(_DEVICE, _properties("sample playback_mode multi_sample_mode")),
    "Chain": _CHAIN,
    # A Drum Rack's chain; in_note exists from 12.3 on.
    "DrumChain": _merge(_CHAIN, _properties("in_note", since=(12, 3, 0))),
    "DrumPad": _properties("note chains"),
    "ClipSlot": _properties("has_clip clip"),
    "Clip": _merge(
        _properties("name length looping loop_start loop_end start_marker end_marker muted is_midi_clip "
                    "start_time end_time file_path sample_length warping warp_mode gain_display_string "
                    "pitch_coarse pitch_fine"),
        # Not in the 11.0.0 export; in every later one.
        _properties("sample_rate", since=(11, 0, 5)),
        _methods("get_notes_extended beat_to_sample_time seconds_to_sample_time"),
    ),
    "MidiNote": _properties("pitch start_time duration velocity mute probability"),
    # A Simpler's sample: gain_display_string is a method here, a property on Clip.
    "Sample": _merge(
        _properties("file_path sample_rate length warping warp_mode start_marker end_marker slices"),
        _methods("gain_display_string"),
    ),
}


def documented(class_name, member, version=NEWEST):
    """(kind, since) when the class has the member in that version, else None."""
    entry = MEMBERS.get(class_name, {}).get(member)
    if entry is None or version < entry[1]:
        return None
    return entry


def all_names():
    return set(name for members in MEMBERS.values() for name in members)
