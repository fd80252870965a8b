#!/usr/bin/env bash
# test_audacity.sh LIBRARY RENDER: the plug-in in an audio editor that plays at
# a tempo but keeps no song position: Audacity 3.2 (Debian's audacity),
# under Xvfb, driven through its script pipes.
#   - Audacity scans the library from VST_PATH and offers "Crestline";
#   - applied to a 20 s song at Audacity's tempo of 120 BPM, the exported
#     32-bit float WAV equals crestline-render's output for the same song at
#     120 BPM sample for sample, and differs from the song from the build at
#     beat 24 on (the transport runs from the selection's first sample);
#   - the same with a factory program chosen through the effect's settings.
# Audacity's script pipes have fixed names per user, so runs take a lock.
# Prints "N passed, N failed".
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
library="${1:?usage: test_audacity.sh LIBRARY RENDER}"
render="${2:?usage: test_audacity.sh LIBRARY RENDER}"
library="$(cd "$(dirname "$library")" && pwd)/$(basename "$library")"
for tool in audacity Xvfb python3 flock; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL Audacity is not installed: $tool is missing (Debian packages audacity xvfb)"
    echo "0 passed, 1 failed"
    exit 1
  fi
done

base="${CRESTLINE_TEST_TMP:-/tmp}"
mkdir -p "$base"
work="$(cd "$(mktemp -d "$base/audacity-test.XXXXXX")" && pwd)"
keep="${CRESTLINE_KEEP_AUDACITY_TEST:-}"
passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; shift; for line in "$@"; do echo "    $line"; done; failed=$((failed + 1)); }
song_tool() { python3 "$here/../ardour/session_tool.py" "$@"; }
pipe() { python3 "$here/audacity_pipe.py" "$@" >>"$work/pipe.log" 2>&1; }

exec 9>"/tmp/crestline-audacity-test.$(id -u).lock"
if ! flock -w 900 9; then
  echo "FAIL another Audacity test holds the script pipes"; echo "0 passed, 1 failed"; exit 1
fi

xvfb_pid=""
audacity_pid=""
stop_audacity() {
  [ -n "$audacity_pid" ] || return 0
  kill "$audacity_pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$audacity_pid" 2>/dev/null || break; sleep 0.2; done
  kill -9 "$audacity_pid" 2>/dev/null
  wait "$audacity_pid" 2>/dev/null
  audacity_pid=""
}
cleanup() {
  stop_audacity
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -f "/tmp/audacity_script_pipe.to.$(id -u)" "/tmp/audacity_script_pipe.from.$(id -u)"
  if [ -n "$keep" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# The plug-in in a folder of its own, so that the sample search finds nothing
# around it; Audacity's settings, temporary projects and plug-in registry in
# the work folder, so that no earlier run (or user) is seen.
plugins="$work/drive/Plugins/Crestline"
mkdir -p "$plugins" "$work/home" "$work/projects"
cp "$library" "$plugins/crestline.so"
export HOME="$work/home" VST_PATH="$plugins"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
config="$HOME/.config/audacity/audacity.cfg"
registry="$HOME/.config/audacity/pluginregistry.cfg"

# The X server picks a free display and names it once its socket is ready.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display="$(cat "$work/display" 2>/dev/null)"
if [ -z "$display" ] || ! [ -S "/tmp/.X11-unix/X$display" ]; then
  fail "Xvfb starts" "$(cat "$work/xvfb.log")"; echo "$passed passed, $failed failed"; exit 1
fi
export DISPLAY=":$display"

start_audacity() {
  audacity >>"$work/audacity.log" 2>&1 &
  audacity_pid=$!
}

# 1. The first start scans the plug-in and registers the script module as new
# (4); it is enabled (1) for the second start, which opens the pipes.
start_audacity
for _ in $(seq 600); do
  grep -q '^mod-script-pipe=4$' "$config" 2>/dev/null && grep -q '^Name=Crestline$' "$registry" 2>/dev/null && break
  sleep 0.2
done
sleep 1
stop_audacity
if grep -q '^Name=Crestline$' "$registry" 2>/dev/null && grep -q '^Vendor=KESTRAVEN$' "$registry"; then
  pass "Audacity's scan registers Crestline by KESTRAVEN"
else
  fail "Audacity's scan registers Crestline" "$(tail -n 5 "$work/audacity.log")" "$(cat "$registry" 2>/dev/null | head -n 20)"
  echo "$passed passed, $failed failed"; exit 1
fi
sed -i -e 's/^mod-script-pipe=4$/mod-script-pipe=1/' -e "s|^TempDir=.*|TempDir=$work/projects|" \
  -e 's/^\[GUI\]$/[GUI]\nShowSplashScreen=0/' "$config"
rm -f "/tmp/audacity_script_pipe.to.$(id -u)" "/tmp/audacity_script_pipe.from.$(id -u)"
start_audacity
for _ in $(seq 300); do [ -p "/tmp/audacity_script_pipe.from.$(id -u)" ] && break; sleep 0.2; done
# A command that arrives while Audacity is still starting goes unanswered:
# ask again (each try reopens the pipes) until one is answered.
answered=""
for _ in 1 2 3 4 5 6; do
  sleep 2
  if AUDACITY_PIPE_SECONDS=15 pipe 'Message: Text=ready'; then answered=1; break; fi
done
if [ -z "$answered" ] || ! pipe 'GetInfo: Type=Menus Format=Brief'; then
  command -v xwd >/dev/null && xwd -root -silent >"$work/screen.xwd" 2>/dev/null
  fail "Audacity opens its script pipes" "$(tail -n 5 "$work/audacity.log")"; echo "$passed passed, $failed failed"; exit 1
fi
if grep -q '"Crestline\.\.\."' "$work/pipe.log"; then
  pass "the effect menu offers Crestline"
else
  fail "the effect menu offers Crestline" "$(grep -i 'effect' "$work/pipe.log" | head -n 5)"
fi

# 2. The song, 20 s at 48 kHz: the default phrase builds from beat 24 and
# drops at beat 32 (16 s at 120 BPM).
rate=48000
frames=$((20 * rate))
beat=$((rate / 2))
mkdir -p "$work/song"
song_tool song "$work/song" "$frames" "$work/song.wav"

# Applies the effect with its settings to a fresh import and exports the
# result; the tracks are removed again so that the next case starts alone.
apply_and_export() {
  local name="$1" settings="$2"
  pipe "Import2: Filename=$work/song.wav" 'SelectAll:' \
       'SetPreference: Name="FileFormats/ExportFormat_SF1_Type/WAV_10000" Value="6" Reload=0' \
       "Crestline:$settings" "Export2: Filename=$work/$name.wav NumChannels=2" 'SelectAll:' 'RemoveTracks:'
}

check_case() {
  local name="$1" settings="$2"
  shift 2
  if ! apply_and_export "$name" "$settings" || ! [ -f "$work/$name.wav" ]; then
    fail "$name: Audacity applies Crestline and exports" "$(tail -n 8 "$work/pipe.log")"
    return
  fi
  if ! "$render" --plugin "$library" --tempo 120 --tail 0 "$@" -o "$work/$name-render.wav" "$work/song.wav" \
       >"$work/$name-render.log" 2>&1; then
    fail "$name: crestline-render renders the song" "$(tail -n 3 "$work/$name-render.log")"
    return
  fi
  local check first
  if check=$(song_tool same "$work/$name-render.wav" "$work/$name.wav"); then
    first=$(song_tool first-difference "$work/song.wav" "$work/$name.wav")
    if [ "$first" -ge $((24 * beat)) ] && [ "$first" -lt $((25 * beat)) ]; then
      pass "$name: the export equals crestline-render's at 120 BPM sample for sample (the build from frame $first)"
    else
      fail "$name: the build starts at beat 24" "first change against the song at frame $first"
    fi
  else
    fail "$name: the export equals crestline-render's at 120 BPM" "$check"
  fi
}

check_case default ""
check_case program ' Use_Preset="Factory Preset:Brostep Switches"' --program "Brostep Switches"

# The empty project Audacity still holds lives in the work folder's temporary
# projects, which go with it: no later start finds a project to recover.
stop_audacity

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
