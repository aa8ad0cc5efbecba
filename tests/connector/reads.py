"""The reads Kelvara sends for a set, as its poller and readers would send them."""


def chunks(count, size):
    return [(start, min(start + size, count)) for start in range(0, count, size)]


def device_paths(devices, prefix=()):
    """Every device's path (device and chain indices alternating), racks included."""
    paths = []
    for index, device in enumerate(devices):
        path = prefix + (index,)
        paths.append(path)
        if device.can_have_chains:
            for chain_index, chain in enumerate(device.chains):
                paths.extend(device_paths(chain.devices, path + (chain_index,)))
    return paths


def wire(path):
    return ".".join(str(i) for i in path)


def poll_reads(song):
    reads = [
        ("/live/song/get/num_tracks", []),
        ("/live/song/get/num_scenes", []),
        ("/live/view/get/selected_clip", []),
        ("/live/view/get/selected_device", []),
        ("/live/master/get/output_meter_level", []),
        ("/live/kelvara/get/version", []),
        ("/live/kelvara/get/cue_points", []),
        ("/live/kelvara/get/set_identity", []),
    ]
    for name in ("tempo", "is_playing", "root_note", "scale_name", "loop", "loop_start", "loop_length",
                 "signature_numerator", "signature_denominator", "beat"):
        reads.append(("/live/song/get/" + name, []))
    reads += [("/live/view/get/selected_track", []), ("/live/view/get/selected_scene", [])]
    for start, end in chunks(len(song.tracks), 597):
        reads.append(("/live/song/get/track_data", [start, end, "track.name", "track.mute", "track.solo"]))
    for start, end in chunks(len(song.tracks), 331):
        reads.append(("/live/track/get/mixer_data", [start, end]))
    return reads


def mixer_reads(song, tracks):
    reads = [("/live/return/get/num_returns", []), ("/live/kelvara/get/master_mixer", [])]
    reads += [("/live/kelvara/get/return_mixer", [r]) for r in range(len(song.return_tracks))]
    reads += [("/live/kelvara/get/track_mixer", [t]) for t in tracks]
    return reads


def track_reads(song, track_index):
    """Fingerprints and first pages of one track, and every device's identity."""
    track = song.tracks[track_index]
    reads = [
        ("/live/kelvara/get/session/fingerprint", [track_index]),
        ("/live/kelvara/get/session/clips", [track_index, 0, 16]),
        ("/live/track/get/has_midi_input", [track_index]),
        ("/live/kelvara/get/arrangement/fingerprint", [track_index]),
        ("/live/kelvara/get/arrangement", [track_index, 0, 48]),
        ("/live/kelvara/get/device_chain/fingerprint", [track_index]),
        ("/live/kelvara/get/device_chain", [track_index, 0, 256]),
    ]
    for slot_index, slot in enumerate(track.clip_slots):
        if slot.has_clip:
            reads.append(("/live/clip/get/length", [track_index, slot_index]))
            reads.append(("/live/clip/get/num_notes", [track_index, slot_index]))
            reads += sample_reads(track_index, 0, str(slot_index))
    for clip_index in range(min(len(track.arrangement_clips), 8)):
        reads.append(("/live/kelvara/get/arrangement/identity", [track_index, clip_index]))
        reads.append(("/live/arrangement_clip/get/length", [track_index, clip_index]))
        reads.append(("/live/arrangement_clip/get/num_notes", [track_index, clip_index]))
        reads += sample_reads(track_index, 1, str(clip_index))
    for path in device_paths(track.devices):
        text = wire(path)
        reads.append(("/live/kelvara/get/sample", [track_index, 2, text]))
        reads.append(("/live/kelvara/get/device/identity", [track_index, text]))
        for name in ("name_range", "value_string_range", "automation_state_range"):
            reads.append(("/live/device/get/parameters/" + name, [track_index, text, 0, 140]))
        reads.append(("/live/kelvara/get/rack/fingerprint", [track_index, text]))
        reads.append(("/live/kelvara/get/rack/chains_range", [track_index, text, 0, 0, 32]))
    return reads


def sample_reads(track_index, kind, text):
    """A clip's sample read and a frames read of its first beats."""
    return [
        ("/live/kelvara/get/sample", [track_index, kind, text]),
        ("/live/kelvara/get/sample/frames", [track_index, kind, text, "0,1.5,4"]),
    ]


def note_windows(count, span):
    """The beat windows Kelvara reads a clip's notes in (float32 arithmetic aside)."""
    if span <= 0 or count < 299:
        return [(0.0, span if span > 0 else 0.0)]
    k = -(-count // 298)
    step = span / k
    bounds = [i * step for i in range(k)] + [span]
    return [(bounds[i], bounds[i + 1] - bounds[i]) for i in range(k)]
