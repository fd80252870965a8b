#!/usr/bin/env python3
"""Helpers of the Ardour integration test (test_ardour.sh).

  song DIR FRAMES STEREO.wav    writes the test song as song-L.wav and song-R.wav
                                (mono 32-bit float, 48 kHz) into DIR, and both
                                channels interleaved as STEREO.wav
  add-region SESSION FRAMES     puts the song on track "Song" of a saved session
                                file, from 0 for FRAMES frames, without fades,
                                and makes that the session range
  add-midi-region SESSION FRAMES BEAT NOTE
                                writes a MIDI file with one note on of NOTE at BEAT
                                (128 BPM) beside the session and puts it as a region
                                on MIDI track "Song", from 0 for FRAMES frames, and
                                makes that the session range
  same A.wav B.wav [FRAMES]     exit 0 when the first FRAMES (all) frames are
                                bit-identical, else print where they differ
  first-difference A B          prints the first frame at which they differ
  onset FILE FROM LEVEL         prints the first frame from FROM on with a
                                sample above LEVEL, or -1
"""
import math
import struct
import sys
import xml.etree.ElementTree as ET

RATE = 48000
SUPERCLOCKS_PER_SECOND = 282240000  # Ardour 7's audio time unit


def write_float_wav(path, samples, channels=1):
    data = struct.pack("<%df" % len(samples), *samples)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 3, channels, RATE,
                         RATE * 4 * channels, 4 * channels, 32, b"data", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def read_float_wav(path):
    """Interleaved float frames and the channel count of a 32-bit float WAV."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[0:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise SystemExit("%s: not a WAV file" % path)
    pos, channels, fmt, data = 12, 0, 0, None
    while pos + 8 <= len(blob):
        cid, size = struct.unpack_from("<4sI", blob, pos)
        body = blob[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt, channels = struct.unpack_from("<HH", body, 0)
            bits = struct.unpack_from("<H", body, 14)[0]
            if fmt == 0xFFFE:
                fmt = struct.unpack_from("<H", body, 24)[0]
            if fmt != 3 or bits != 32:
                raise SystemExit("%s: not 32-bit float" % path)
        elif cid == b"data":
            data = body
        pos += 8 + size + (size & 1)
    if data is None or channels == 0:
        raise SystemExit("%s: no audio" % path)
    count = len(data) // 4
    return struct.unpack("<%df" % count, data[:count * 4]), channels


def song(folder, frames, stereo):
    # Two different tones a channel plus a quiet deterministic hiss, well
    # below the output stage's soft clip, so any change of a bit shows.
    left, right = [], []
    seed = 12345
    for i in range(frames):
        t = i / RATE
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        hiss = (seed / 0x7FFFFFFF - 0.5) * 0.02
        left.append(0.3 * math.sin(2 * math.pi * 110.0 * t) + 0.1 * math.sin(2 * math.pi * 1234.5 * t) + hiss)
        right.append(0.3 * math.sin(2 * math.pi * 165.0 * t) - hiss)
    write_float_wav(folder + "/song-L.wav", left)
    write_float_wav(folder + "/song-R.wav", right)
    both = [0.0] * (2 * frames)
    both[0::2] = left
    both[1::2] = right
    write_float_wav(stereo, both, 2)


def add_region(session_file, frames):
    tree = ET.parse(session_file)
    session = tree.getroot()
    length = "a%d" % (frames * (SUPERCLOCKS_PER_SECOND // RATE))
    next_id = int(session.get("id-counter")) + 1000
    ids = {}
    for key in ("left", "right", "whole", "region", "range"):
        ids[key] = str(next_id)
        next_id += 1
    session.set("id-counter", str(next_id + 1000))

    sources = session.find("Sources")
    for key, channel in (("left", "L"), ("right", "R")):
        ET.SubElement(sources, "Source", {"name": "song-%s.wav" % channel, "type": "audio", "flags": "",
                                          "id": ids[key], "captured-for": "", "take-id": "", "channel": "0",
                                          "origin": "", "gain": "1"})

    def region(rid, name):
        return {"name": name, "muted": "0", "opaque": "1", "locked": "0", "automatic": "0", "whole-file": "0",
                "import": "0", "external": "0", "hidden": "0", "position-locked": "0", "start": "a0",
                "length": length + "@a0", "sync-position": "a0", "ancestral-start": "a0",
                "ancestral-length": "a0@a0", "stretch": "1", "shift": "1", "layering-index": "0", "scale-amplitude": "1",
                "envelope-active": "0", "default-fade-in": "0", "default-fade-out": "0", "fade-in-active": "0",
                "fade-out-active": "0", "id": rid, "type": "audio", "source-0": ids["left"],
                "source-1": ids["right"], "master-source-0": ids["left"], "master-source-1": ids["right"],
                "channels": "2"}

    regions = session.find("Regions")
    if regions is None:
        regions = ET.SubElement(session, "Regions")
    whole = region(ids["whole"], "song")
    whole["whole-file"] = "1"
    ET.SubElement(regions, "Region", whole)

    playlist = next(p for p in session.find("Playlists") if p.get("name") == "Song")
    ET.SubElement(playlist, "Region", region(ids["region"], "song.1"))

    locations = session.find("Locations")
    ET.SubElement(locations, "Location", {"id": ids["range"], "name": "session", "start": "a0", "end": length,
                                          "flags": "IsSessionRange", "locked": "0", "timestamp": "0", "cue": "0"})
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)


TICKS_PER_BEAT = 1920  # Ardour's beat time unit


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def write_note_file(path, beat, note):
    """A format-0 MIDI file: one note on at `beat`, off a sixteenth later."""
    on = int(round(beat * TICKS_PER_BEAT))
    events = (variable_length(on) + bytes([0x90, note, 100]) + variable_length(TICKS_PER_BEAT // 4) +
              bytes([0x80, note, 0]) + variable_length(0) + bytes([0xFF, 0x2F, 0x00]))
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_BEAT) + b"MTrk" + struct.pack(">I", len(events)) +
                events)


def add_midi_region(session_file, frames, beat, note):
    import os
    folder = os.path.dirname(os.path.abspath(session_file))
    midifiles = os.path.join(folder, "interchange", os.path.basename(folder), "midifiles")
    os.makedirs(midifiles, exist_ok=True)
    write_note_file(os.path.join(midifiles, "pad.mid"), beat, note)
    tree = ET.parse(session_file)
    session = tree.getroot()
    superclocks = frames * (SUPERCLOCKS_PER_SECOND // RATE)
    ticks = int(frames * 128 * TICKS_PER_BEAT // (60 * RATE))
    next_id = int(session.get("id-counter")) + 1000
    source_id, whole_id, region_id, range_id = (str(next_id + k) for k in range(4))
    session.set("id-counter", str(next_id + 1000))
    ET.SubElement(session.find("Sources"), "Source", {"name": "pad.mid", "type": "midi", "flags": "", "id": source_id,
                                                      "captured-for": "", "take-id": "", "origin": ""})

    def region(rid, name):
        return {"name": name, "muted": "0", "opaque": "1", "locked": "0", "automatic": "0", "whole-file": "0",
                "import": "0", "external": "0", "hidden": "0", "position-locked": "0", "start": "b0",
                "length": "b%d@b0" % ticks, "sync-position": "b0", "ancestral-start": "b0",
                "ancestral-length": "b0@b0", "stretch": "1", "shift": "1", "layering-index": "0", "id": rid,
                "type": "midi", "source-0": source_id, "master-source-0": source_id}
    regions = session.find("Regions")
    if regions is None:
        regions = ET.SubElement(session, "Regions")
    whole = region(whole_id, "pad")
    whole["whole-file"] = "1"
    ET.SubElement(regions, "Region", whole)
    playlist = next(p for p in session.find("Playlists") if p.get("name") == "Song")
    ET.SubElement(playlist, "Region", region(region_id, "pad.1"))
    ET.SubElement(session.find("Locations"), "Location", {"id": range_id, "name": "session", "start": "a0",
                                                          "end": "a%d" % superclocks, "flags": "IsSessionRange",
                                                          "locked": "0", "timestamp": "0", "cue": "0"})
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)


def same(a_path, b_path, frames=None):
    a, ca = read_float_wav(a_path)
    b, cb = read_float_wav(b_path)
    if ca != cb:
        print("%d channels against %d" % (ca, cb))
        return 1
    n = len(a) if frames is None else frames * ca
    if len(a) < n or len(b) < n:
        print("too short: %d and %d frames, %d wanted" % (len(a) // ca, len(b) // cb, n // ca))
        return 1
    if frames is None and len(a) != len(b):
        print("%d frames against %d" % (len(a) // ca, len(b) // cb))
        return 1
    for i in range(n):
        if struct.pack("<f", a[i]) != struct.pack("<f", b[i]):
            print("first difference at frame %d, channel %d: %r against %r" % (i // ca, i % ca, a[i], b[i]))
            return 1
    return 0


def first_difference(a_path, b_path):
    a, ca = read_float_wav(a_path)
    b, _ = read_float_wav(b_path)
    for i in range(min(len(a), len(b))):
        if struct.pack("<f", a[i]) != struct.pack("<f", b[i]):
            print(i // ca)
            return 0
    print(-1)
    return 0


def onset(path, start, level):
    samples, channels = read_float_wav(path)
    for i in range(start * channels, len(samples)):
        if abs(samples[i]) > level:
            print(i // channels)
            return 0
    print(-1)
    return 0


def main(argv):
    command = argv[1] if len(argv) > 1 else ""
    if command == "song":
        song(argv[2], int(argv[3]), argv[4])
        return 0
    if command == "add-region":
        add_region(argv[2], int(argv[3]))
        return 0
    if command == "add-midi-region":
        add_midi_region(argv[2], int(argv[3]), float(argv[4]), int(argv[5]))
        return 0
    if command == "same":
        return same(argv[2], argv[3], int(argv[4]) if len(argv) > 4 else None)
    if command == "first-difference":
        return first_difference(argv[2], argv[3])
    if command == "onset":
        return onset(argv[2], int(argv[3]), float(argv[4]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
