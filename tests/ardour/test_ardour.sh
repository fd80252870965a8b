#!/usr/bin/env bash
# test_ardour.sh LIBRARY [BUNDLE]: the plug-in in a real third-party host, Ardour 7
# (Debian's ardour package), headless on its dummy backend.
#   - Ardour's VST scanner indexes "Crestline" by "KESTRAVEN", 2 in, 2 out, and
#     the session sees 365 parameters;
#   - a 30 s export at 128 BPM through the plug-in is bit-identical to its
#     input before the first build (beat 24) and has the drop at beat 32;
#   - with "FX Mix" and "Candy Level" at 0 the whole export equals its input;
#   - a session saved with a changed parameter renders the same after a reload;
#   - on a MIDI track in Manual mode, a note 36 from a MIDI region fires the
#     drop: the build from the next bar line, the drop a bar later;
#   - with BUNDLE, the LV2 build in the same session (its transport from
#     Ardour's time:Position) is its input up to the build at beat 24 and
#     drops on beat 32, as the VST 2.x build's export does.
# Each session step runs in its own ardour7-lua process (tests/ardour/session.lua)
# with its own config and cache folders. Prints "N passed, N failed".
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
library="${1:?usage: test_ardour.sh LIBRARY [BUNDLE]}"
library="$(cd "$(dirname "$library")" && pwd)/$(basename "$library")"
bundle="${2:-}"
[ -z "$bundle" ] || bundle="$(cd "$bundle" && pwd)"
scanner=/usr/lib/ardour7/ardour-vst-scanner
for tool in "$scanner" ardour7-lua python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL Ardour 7 is not installed: $tool is missing (Debian package ardour)"
    echo "0 passed, 1 failed"
    exit 1
  fi
done

base="${CRESTLINE_TEST_TMP:-/tmp}"
mkdir -p "$base"
work="$(cd "$(mktemp -d "$base/ardour-test.XXXXXX")" && pwd)"
keep="${CRESTLINE_KEEP_ARDOUR_TEST:-}"
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT
passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; shift; for line in "$@"; do echo "    $line"; done; failed=$((failed + 1)); }
tool() { python3 "$here/session_tool.py" "$@"; }

rate=48000
frames=$((30 * rate))           # 30 s
beat=$((rate * 60 / 128))       # 22500 frames at 128 BPM
build_start=$((24 * beat))      # default phrase of 8 bars with a 2-bar build: beats 24 to 32
drop=$((32 * beat))

# The plug-in as a user installs it, in a folder of its own so that the sample
# search finds nothing around it. The scanner's cache only counts when the
# library is older than the cache file in whole seconds.
plugins="$work/drive/Plugins/Crestline"
mkdir -p "$plugins" "$work/config/ardour7/export" "$work/cache" "$work/exports"
cp "$library" "$plugins/crestline.so"
touch -d '-1 minute' "$plugins/crestline.so"
cp "$here/crestline-test.format" "$here/crestline-test.preset" "$work/config/ardour7/export/"
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" LXVST_PATH="$plugins"
# The LV2 bundle is put where Ardour looks only for its own session (below):
# with both builds in sight, Ardour may bring a saved VST 2.x session back
# with the LV2 build of the same name, which renders a slightly different
# beat, and the reload check would compare the two builds.
export LV2_PATH="$work/drive/no-lv2"

# ardour7-lua exits 0 whatever happens: judge each step by its STATUS lines.
session() {
  local log="$1"
  shift
  timeout 300 ardour7-lua "$here/session.lua" "$@" >"$log" 2>&1
  grep -q '^STATUS closed$' "$log" && ! grep -q '^STATUS error' "$log"
}
statuses() { grep '^STATUS' "$1" | tail -n 8; }

# 1. The scanner (it exits 0 even when it fails).
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 "$scanner" -f "$plugins/crestline.so" >"$work/scan.log" 2>&1
cache=$(sed -n 's/.*Saved VST2 plugin cache to \(.*\)$/\1/p' "$work/scan.log")
if [ -n "$cache" ] && [ -f "$cache" ] &&
   grep -q 'name="Crestline" creator="KESTRAVEN" category="Effect"' "$cache" &&
   grep -q 'n_inputs="2" n_outputs="2"' "$cache"; then
  pass "the scanner indexes Crestline by KESTRAVEN with 2 inputs and 2 outputs"
else
  fail "the scanner indexes Crestline" "$(cat "$work/scan.log")" "$(cat "$cache" 2>/dev/null)"
fi

# 2. A session with the plug-in on a stereo track at 128 BPM.
dir="$work/session"
if session "$work/create.log" create "$dir" session &&
   grep -q '^STATUS plugin Crestline by KESTRAVEN 365 parameters$' "$work/create.log"; then
  pass "a session holds Crestline with 365 parameters"
else
  fail "a session holds Crestline" "$(statuses "$work/create.log")" "$(tail -n 5 "$work/create.log")"
  echo "$passed passed, $failed failed"
  exit 1
fi

# 3. The song, written into the saved session as a region (the Lua API cannot
# import audio without the editor).
audio="$dir/interchange/session/audiofiles"
tool song "$audio" "$frames" "$work/song.wav" && tool add-region "$dir/session.ardour" "$frames"

# 4. Exports, each from a fresh process.
export_run() {
  local name="$1"
  shift
  mkdir -p "$work/exports/$name"
  if ! session "$work/$name.log" export "$dir" session "$work/exports/$name" "$frames" "$@"; then
    fail "export $name" "$(statuses "$work/$name.log")" "$(grep -iE 'error|exception' "$work/$name.log" | head -n 5)"
    return 1
  fi
  local files=("$work/exports/$name"/*.wav)
  if [ ! -f "${files[0]}" ]; then fail "export $name" "no WAV written"; return 1; fi
  mv "${files[0]}" "$work/$name.wav"
}

if export_run default; then
  if check=$(tool same "$work/song.wav" "$work/default.wav" "$build_start"); then
    first=$(tool first-difference "$work/song.wav" "$work/default.wav")
    if [ "$first" -ge "$build_start" ] && [ "$first" -lt $((build_start + beat)) ]; then
      pass "the export equals its input bit for bit up to the build at beat 24 (first change at frame $first)"
    else
      fail "the build starts at beat 24" "first change at frame $first, expected from $build_start"
    fi
  else
    fail "the export equals its input before the first build" "$check"
  fi
  # The drop gap silences the track from beat 31.75; the impact lands on beat
  # 32, within the 32-frame slice that holds it. At the default Candy Level its
  # attack passes 0.3 only some 200 frames in, so the onset is where it passes 0.05.
  onset=$(tool onset "$work/default.wav" $((drop - beat / 8)) 0.05)
  if [ "$onset" -ge $((drop - 32)) ] && [ "$onset" -le $((drop + 32)) ]; then
    pass "the drop lands on beat 32 (frame $onset, beat at $drop)"
  else
    fail "the drop lands on beat 32" "first loud frame after the gap: $onset, expected $drop"
  fi
fi

if export_run dry "FX Mix=0" "Candy Level=0"; then
  if check=$(tool same "$work/song.wav" "$work/dry.wav"); then
    pass "with FX Mix and Candy Level at 0 the whole export equals its input"
  else
    fail "with FX Mix and Candy Level at 0 the export equals its input" "$check"
  fi
fi

# Ardour saves the plug-in's chunk with the session and hands it back on load.
# The block that starts an export is cut where the transport starts inside
# Ardour's cycle, and Ardour rounds the position it reports to its tick; the
# plug-in's slices run on from the transport's start over any blocks, so the
# exports before and after the reload render the same samples.
if export_run changed save "Seed=0.5" && export_run reloaded "Seed?"; then
  if ! grep -q '^STATUS parameter Seed 0.5$' "$work/reloaded.log"; then
    fail "the reloaded session keeps the changed parameter" "$(statuses "$work/reloaded.log")"
  elif tool same "$work/default.wav" "$work/changed.wav" >/dev/null; then
    fail "a changed seed changes the export" "the export with Seed at 0.5 equals the default one"
  elif check=$(tool same "$work/changed.wav" "$work/reloaded.wav"); then
    pass "a session saved with a changed parameter renders the same after a reload"
  else
    fail "a session saved with a changed parameter renders the same after a reload" "$check"
  fi
fi

# A pad played from a MIDI region: the VST 2.x build on a MIDI track in a
# session of its own, in Manual mode with a one-bar build, no audio in. The
# region's note 36 on beat 17.5 arms the drop: the output is silent up to the
# build on the next bar line (beat 20, within the 32-frame slice that holds
# it) and the drop lands on beat 24.
dir="$work/session-midi"
if session "$work/create-midi.log" create "$dir" session MIDI &&
   grep -q '^STATUS plugin Crestline by KESTRAVEN 365 parameters$' "$work/create-midi.log"; then
  tool add-midi-region "$dir/session.ardour" "$frames" 17.5 36
  mkdir -p "$work/exports/midi"
  if session "$work/midi.log" export "$dir" session "$work/exports/midi" "$frames" "Trigger=0.5" "Build=0.25"; then
    files=("$work/exports/midi"/*.wav)
    if [ -f "${files[0]}" ]; then
      mv "${files[0]}" "$work/midi.wav"
      armed_build=$((20 * beat))
      armed_drop=$((24 * beat))
      first=$(tool onset "$work/midi.wav" 0 0.0)
      onset=$(tool onset "$work/midi.wav" $((armed_drop - beat / 8)) 0.05)
      if [ "$first" -ge "$armed_build" ] && [ "$first" -lt $((armed_build + 32)) ] &&
         [ "$onset" -ge $((armed_drop - 32)) ] && [ "$onset" -le $((armed_drop + 32)) ]; then
        pass "a note from a MIDI region fires the drop in Manual mode: the build from beat 20 (frame $first), the drop on beat 24 (frame $onset)"
      else
        fail "a note from a MIDI region fires the drop in Manual mode" \
          "first sound at frame $first (beat 20 at $armed_build), drop at $onset (beat 24 at $armed_drop)"
      fi
    else
      fail "export midi" "no WAV written"
    fi
  else
    fail "export midi" "$(statuses "$work/midi.log")" "$(grep -iE 'error|exception' "$work/midi.log" | head -n 5)"
  fi
else
  fail "a session holds Crestline on a MIDI track" "$(statuses "$work/create-midi.log")"
fi

# The LV2 build in a session of its own, laid out as the first one, its
# transport from Ardour's time:Position. Ardour rounds the song position it
# tells a VST 2.x plug-in to its tick (1/1920 beat) at every block, while the
# LV2 build carries the position of the last message forward frame by frame.
# The plug-in counts a position within its rounding as the stream it carries,
# so both hear the same beats; their exports are held to the same timeline
# (the build within a slice of beat 24, the drop on beat 32) and where they
# first differ is printed (-1: nowhere).
if [ -n "$bundle" ]; then
  mkdir -p "$work/drive/LV2"
  cp -r "$bundle" "$work/drive/LV2/crestline.lv2"
  export LV2_PATH="$work/drive/LV2"
  dir="$work/session-lv2"
  # Ardour counts an LV2 plug-in's ports: 365 controls, 4 audio, the transport, the enabled port,
  # the bars to the drop, the notification port and the MIDI input.
  if session "$work/create-lv2.log" create "$dir" session LV2 &&
     grep -q '^STATUS plugin Crestline by KESTRAVEN 374 parameters$' "$work/create-lv2.log"; then
    pass "a session holds the LV2 build of Crestline with its 374 ports"
    # Ardour names the interchange folder after the session's folder.
    tool song "$dir/interchange/session-lv2/audiofiles" "$frames" "$work/song-lv2.wav" &&
      tool add-region "$dir/session.ardour" "$frames"
    mkdir -p "$work/exports/lv2"
    if session "$work/lv2.log" export "$dir" session "$work/exports/lv2" "$frames"; then
      files=("$work/exports/lv2"/*.wav)
      if [ -f "${files[0]}" ]; then
        mv "${files[0]}" "$work/lv2.wav"
        first=$(tool first-difference "$work/song.wav" "$work/lv2.wav")
        onset=$(tool onset "$work/lv2.wav" $((drop - beat / 8)) 0.05)
        if [ "$first" -ge "$build_start" ] && [ "$first" -lt $((build_start + 32)) ] &&
           [ "$onset" -ge $((drop - 32)) ] && [ "$onset" -le $((drop + 32)) ] &&
           tool same "$work/song.wav" "$work/lv2.wav" "$build_start" >/dev/null; then
          pass "the LV2 build's export is the song up to the build at beat 24 (frame $first) and drops on beat 32 (frame $onset)"
        else
          fail "the LV2 build's export follows Ardour's transport" \
            "first change at frame $first (beat 24 at $build_start), drop at $onset (beat 32 at $drop)"
        fi
        echo "NOTE the LV2 and VST 2.x exports first differ at frame $(tool first-difference "$work/default.wav" "$work/lv2.wav")"
      else
        fail "export lv2" "no WAV written"
      fi
    else
      fail "export lv2" "$(statuses "$work/lv2.log")" "$(grep -iE 'error|exception' "$work/lv2.log" | head -n 5)"
    fi
  else
    fail "a session holds the LV2 build of Crestline" "$(statuses "$work/create-lv2.log")"
  fi
fi

[ -n "$keep" ] && echo "kept $work"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
