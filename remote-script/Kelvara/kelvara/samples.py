"""The sample reads: which file a clip or a Simpler plays, which part of it, and
where a warped clip's beats fall in the file.

A request names its target by kind (0 a session slot, 1 an arrangement clip,
2 a Simpler) and by text (the slot or the clip's index in decimal, or the
Simpler's device path). Every reply echoes the request's keys and then a status
word: "ok" and the values, or why the target has no sample to read.
"""

import math

from . import budget
from .osc import Double

SESSION_CLIP = 0
ARRANGEMENT_CLIP = 1
SIMPLER = 2

# Kelvara asks for at most 65 beats at once.
MOST_BEATS = 65
DEVICE_PATH_MAX_DEPTH = 9


class NotAsked(Exception):
    """A request Kelvara never sends (a kind or a target text out of form)."""


def _number(value):
    return None if value is None else Double(value)


def _index_text(text):
    if not text.isdigit() or not text.isascii() or len(text) > 10 or int(text) > 2 ** 31 - 1:
        raise NotAsked()
    return int(text)


def _path_text(text):
    parts = text.split(".")
    if len(parts) % 2 == 0:
        raise NotAsked()
    path = [_index_text(part) for part in parts]
    return path


def clip_intervals(audio, warped, frame_at):
    """The parts of the file a clip plays, in order: (start, end) positions and frames.

    A looping clip plays from its start marker to the loop end once, then its
    loop; without looping, from the start marker to the end marker. A part that
    maps to no frames, or to none inside the file, is left out.
    """
    if audio["looping"]:
        spans = [(audio["start_marker"], audio["loop_end"])]
        if audio["loop_start"] != audio["start_marker"]:
            spans.append((audio["loop_start"], audio["loop_end"]))
    else:
        spans = [(audio["start_marker"], audio["end_marker"])]
    intervals = []
    for start, end in spans:
        first, last = frame_at(start), frame_at(end)
        if first is None or last is None:
            continue
        if audio["frames"] is not None:
            first, last = min(max(first, 0.0), audio["frames"]), min(max(last, 0.0), audio["frames"])
        if math.isfinite(first) and math.isfinite(last) and first < last:
            intervals.append((start, end, first, last))
    return intervals


def simpler_interval(state):
    """The part of the file a note plays, as frames (and the same as positions)."""
    start, end = state["start_marker"], state["end_marker"]
    if start is None or end is None:
        return []
    if state["frames"] is not None:
        start, end = min(max(start, 0.0), state["frames"]), min(max(end, 0.0), state["frames"])
    return [(start, end, start, end)] if start < end else []


def held_loop(state, interval):
    """Classic mode with its loop on: the loop's frames at the end of the played part."""
    if state["playback_mode"] != 0 or not interval or not state["loop_on"]:
        return None, None
    _, _, start, end = interval[0]
    share = state["loop_length"] if state["loop_length"] is not None else 1.0
    share = min(max(share, 0.0), 1.0)
    return _number(end - (end - start) * share), _number(end)


class SampleReads(object):
    def __init__(self, live):
        self.live = live

    # -- targets -------------------------------------------------------------

    def _clip(self, track, kind, text):
        """(status, clip) of a clip target."""
        index = _index_text(text)
        if kind == SESSION_CLIP:
            status, clip = self.live.session_clip(track, index)
            if status == "no_slot":
                return "no_such_target", None
            if status == "empty":
                return "empty_slot", None
        else:
            clips = self.live.arrangement_clip_list(track)
            if not 0 <= index < len(clips):
                return "no_such_target", None
            clip = clips[index]
        if not self.live.clip_is_audio(clip):
            return "not_audio_clip", None
        return "ok", clip

    def _request(self, args):
        track_index, kind, text = args[0], args[1], args[2]
        for value in (track_index, kind):
            if isinstance(value, bool) or not isinstance(value, int):
                raise NotAsked()
        if kind not in (SESSION_CLIP, ARRANGEMENT_CLIP, SIMPLER) or not isinstance(text, str):
            raise NotAsked()
        return self.live.track(track_index), kind, text

    # -- "/live/kelvara/get/sample" ------------------------------------------

    def sample(self, args):
        track, kind, text = self._request(args)
        head = list(args[:3])
        if kind == SIMPLER:
            path = _path_text(text)
            if len(path) > DEVICE_PATH_MAX_DEPTH:
                return head + ["path_too_long"]
            if track is None:
                return head + ["no_such_target"]
            return self._simpler(head, track, path)
        if track is None:
            _index_text(text)
            return head + ["no_such_target"]
        status, clip = self._clip(track, kind, text)
        if status != "ok":
            return head + [status]
        return self._clip_reply(head, kind, clip)

    def _clip_reply(self, head, kind, clip):
        audio = self.live.clip_audio(clip)
        warped = audio["warping"] is True
        intervals = clip_intervals(audio, warped, lambda position: self.live.clip_frame(clip, position, warped))
        if kind == ARRANGEMENT_CLIP:
            shape = self.live.arrangement_clip(clip)
            position = [Double(shape["start"]), Double(shape["end"])]
        else:
            position = [None, None]
        tail = [
            audio["looping"],
            audio["muted"],
            Double(audio["start_marker"]),
            Double(audio["loop_start"]),
            Double(audio["loop_end"]),
        ] + position + [Double(self.live.song_tempo())]
        return self._reply(head, audio, intervals, tail)

    def _simpler(self, head, track, path):
        device = self.live.resolve_device(track, path)
        if device is None:
            return head + ["no_such_target"]
        status, state = self.live.simpler_state(device)
        if status != "ok":
            return head + [{"sampler": "sampler_not_readable", "multisample": "multisample_not_readable"}.get(
                status, status)]
        interval = simpler_interval(state)
        loop_start, loop_end = held_loop(state, interval)
        tail = [state["playback_mode"], min(state["slices"], 2 ** 31 - 1), loop_start, loop_end]
        return self._reply(head, state, interval, tail)

    def _reply(self, head, facts, intervals, tail):
        values = head + [
            "ok",
            facts["file_path"],
            _number(facts["sample_rate"]),
            _number(facts["frames"]),
            facts["warping"],
            facts["warp_mode"],
            facts["gain"],
            _number(facts["transpose"]),
            _number(facts["detune"]),
            len(intervals),
        ]
        for interval in intervals:
            values.extend(Double(value) for value in interval)
        values.extend(tail)
        if budget.Reply("/live/kelvara/get/sample", values).fits_with(()):
            return values
        # A path too long for one datagram: the file cannot be named, the rest stands.
        values[4] = None
        values[9] = budget.cut_utf8(values[9], 256) if values[9] is not None else None
        return values

    # -- "/live/kelvara/get/sample/frames" -----------------------------------

    def frames(self, args):
        track, kind, text = self._request(args)
        beats_text = args[3]
        if not isinstance(beats_text, str):
            raise NotAsked()
        head = list(args[:4])
        if kind == SIMPLER or track is None:
            return head + ["no_such_target"]
        status, clip = self._clip(track, kind, text)
        if status != "ok":
            return head + [status]
        beats = _beats(beats_text)
        if beats is None:
            return head + ["bad_beats"]
        audio = self.live.clip_audio(clip)
        if audio["warping"] is not True:
            return head + ["not_warped"]
        values = head + ["ok", _number(audio["frames"]), len(beats)]
        values.extend(_number(self.live.clip_frame(clip, beat, True)) for beat in beats)
        return values


def _beats(text):
    """The beats of a frames request ("0,4,8.5"), or None when it is not such a list."""
    parts = text.split(",")
    if not 1 <= len(parts) <= MOST_BEATS:
        return None
    beats = []
    for part in parts:
        try:
            beat = float(part)
        except ValueError:
            return None
        if not math.isfinite(beat) or part.strip() != part or part.lower() in ("nan", "inf"):
            return None
        beats.append(beat)
    return beats
