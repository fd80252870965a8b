#!/usr/bin/env bash
# test_lv2_tools.sh BUNDLE RENDER: the LV2 bundle as Debian's lilv-utils see it.
#   - lv2ls lists the plug-in from a folder that holds only the bundle;
#   - lv2info shows every port (2 audio in, 2 audio out, the transport, one
#     control per parameter with the ids crestline-render lists, choices as
#     enumerations with their labels, integers and toggles marked, the
#     buttons as triggers, values in the display's units ("Volume" to 200 %),
#     progress, status and the bars to the drop as outputs) and the 17
#     programs as presets;
#   - jalv, on a JACK dummy server of the test's own, loads it and prints
#     every input control at the default lv2info shows;
#   - lv2apply renders a song through it: with the default Phrase trigger and
#     no transport the song comes out unchanged; on the free-running clock the
#     output equals crestline-render's with a stopped transport and one-frame
#     blocks (lv2apply runs one frame at a time), sample for sample.
# Prints "N passed, N failed".
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bundle="${1:?usage: test_lv2_tools.sh BUNDLE RENDER}"
render="${2:?usage: test_lv2_tools.sh BUNDLE RENDER}"
uri="urn:kestraven:crestline2"
for tool in lv2ls lv2info lv2apply python3 jalv jackd jack_wait; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL $tool is missing (Debian packages lilv-utils, jalv and jackd2)"
    echo "0 passed, 1 failed"
    exit 1
  fi
done

base="${CRESTLINE_TEST_TMP:-/tmp}"
mkdir -p "$base"
work="$(cd "$(mktemp -d "$base/lv2-test.XXXXXX")" && pwd)"
[ -n "${CRESTLINE_KEEP_LV2_TEST:-}" ] || trap 'rm -rf "$work"' EXIT
passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; shift; for line in "$@"; do echo "    $line"; done; failed=$((failed + 1)); }
song_tool() { python3 "$here/../ardour/session_tool.py" "$@"; }

# The bundle as a user installs it, alone in its LV2 folder, with nothing
# around it for the sample search to find.
mkdir -p "$work/drive/LV2" "$work/song"
cp -r "$bundle" "$work/drive/LV2/crestline.lv2"
export LV2_PATH="$work/drive/LV2"
vst="$(dirname "$bundle")/crestline.so"

if [ "$(lv2ls 2>"$work/lv2ls.err")" = "$uri" ] && ! grep -qi error "$work/lv2ls.err"; then
  pass "lv2ls lists $uri"
else
  fail "lv2ls lists $uri" "$(lv2ls 2>&1 | head -n 5)"
fi

lv2info "$uri" >"$work/info.txt" 2>"$work/info.err"
"$render" --plugin "$vst" --list-params >"$work/params.txt" 2>/dev/null
"$render" --plugin "$vst" --list-programs >"$work/programs.txt" 2>/dev/null
if python3 - "$work/info.txt" "$work/params.txt" "$work/programs.txt" >"$work/info.check" 2>&1 <<'PY'
import re, sys
info = open(sys.argv[1]).read()
params = [l.split()[:2] for l in open(sys.argv[2]) if re.match(r"\s*\d+\s", l)]
# Program lines only: the listing's log also carries the plug-in's scan line.
programs = [re.sub(r"\s+\(current\)$", "", l.strip().split(None, 1)[1]) for l in open(sys.argv[3])
            if re.match(r"\s*\d+\s", l)]
ports = {}
for block in re.split(r"\n\tPort ", info)[1:]:
    index = int(block.split(":", 1)[0])
    ports[index] = block
problems = []
if len(ports) != 9 + len(params):
    problems.append("%d ports, expected %d" % (len(ports), 9 + len(params)))
def has(index, text):
    return index in ports and text in ports[index]
# The host's on/off switch follows the last parameter's port.
enabled = 5 + len(params)
for text in ("Symbol:      enabled\n", "Designation: http://lv2plug.in/ns/lv2core#enabled\n", "lv2core#InputPort",
             "lv2core#connectionOptional", "lv2core#toggled", "Default:     1.000000"):
    if not has(enabled, text):
        problems.append("port %d (enabled) lacks %s" % (enabled, text.strip()))
for text in ("Symbol:      barstodrop\n", "lv2core#OutputPort", "lv2core#ControlPort"):
    if not has(enabled + 1, text):
        problems.append("port %d (barstodrop) lacks %s" % (enabled + 1, text.strip()))
for index, kind in ((0, "Audio"), (1, "Audio"), (2, "Audio"), (3, "Audio")):
    if not has(index, "lv2core#AudioPort"):
        problems.append("port %d is no audio port" % index)
if not has(4, "atom#AtomPort") or not has(4, "Symbol:      transport\n"):
    problems.append("port 4 is no transport port")
for number, ident in params:
    port = 5 + int(number)
    if not has(port, "Symbol:      %s\n" % ident):
        problems.append("port %d has not the symbol %s" % (port, ident))
    direction = "OutputPort" if ident in ("progress", "status") else "InputPort"
    if not has(port, "lv2core#" + direction) or not has(port, "lv2core#ControlPort"):
        problems.append("port %d (%s) is no control %s" % (port, ident, direction))
for ident, points in (("trigger", ["Phrase", "Manual", "Free"]), ("build", ["1/2 Bar", "8 Bars"])):
    port = 5 + [int(n) for n, i in params if i == ident][0]
    for point in points:
        if not has(port, "= \"%s\"" % point):
            problems.append("port %s has no scale point %s" % (ident, point))
for ident, prop in (("seed", "lv2core#integer"), ("fire", "port-props#trigger"), ("rescan", "port-props#trigger"),
                    ("trigger", "lv2core#enumeration"), ("status", "lv2core#enumeration"),
                    ("volume", "Maximum:     200.000000\n")):
    port = 5 + [int(n) for n, i in params if i == ident][0]
    if not has(port, prop):
        problems.append("port %s is not %s" % (ident, prop))
presets = re.search(r"\n\tPresets: \n((?:\t +.*\n?)+)", info)
names = sorted(l.strip() for l in presets.group(1).splitlines()) if presets else []
if names != sorted(programs):
    problems.append("presets %s, expected %s" % (names, sorted(programs)))
print("\n".join(problems) if problems else "%d ports, %d presets" % (len(ports), len(names)))
sys.exit(1 if problems else 0)
PY
then
  pass "lv2info shows every port and the 17 programs as presets ($(cat "$work/info.check"))"
else
  fail "lv2info shows every port and preset" "$(head -n 8 "$work/info.check")" "$(head -n 3 "$work/info.err")"
fi

# jalv on a JACK server of its own: the dummy driver (no sound card) under a
# name no other JACK user has, never started by a client on its own, and
# stopped with the test whatever happens (timeout ends it in any case).
server="crestline-lv2-test-$$"
export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
timeout 120 jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
trap 'kill "$jackd_pid" 2>/dev/null; [ -n "${CRESTLINE_KEEP_LV2_TEST:-}" ] || rm -rf "$work"' EXIT
if timeout 20 jack_wait -s "$server" -w -t 15 >/dev/null 2>&1 &&
   JACK_DEFAULT_SERVER="$server" timeout 30 jalv -n crestline -x -p "$uri" </dev/null >"$work/jalv.out" 2>"$work/jalv.err" &&
   check=$(python3 - "$work/info.txt" "$work/jalv.out" "$work/jalv.err" "$uri" 2>&1 <<'PY'
import re, sys
info, out, err = (open(f).read() for f in sys.argv[1:4])
defaults, outputs = {}, set()
for block in re.split(r"\n\tPort ", info)[1:]:
    symbol = re.search(r"Symbol:\s+(\S+)", block)
    default = re.search(r"Default:\s+(\S+)", block)
    if "lv2core#ControlPort" in block and "lv2core#InputPort" in block and symbol and default:
        defaults[symbol.group(1)] = float(default.group(1))
    elif "lv2core#OutputPort" in block and symbol:
        outputs.add(symbol.group(1))
# -p adds a line whenever an output changes while jalv runs.
shown = {m.group(1): float(m.group(2)) for m in re.finditer(r"^(\w+) = (\S+)$", out, re.M)
         if m.group(1) not in outputs}
problems = []
if not re.search(r"^Plugin:\s+%s$" % re.escape(sys.argv[4]), out, re.M):
    problems.append("jalv names no plug-in %s" % sys.argv[4])
if sorted(shown) != sorted(defaults):
    problems.append("jalv shows %d controls, lv2info %d; only in jalv: %s, only in lv2info: %s" % (
        len(shown), len(defaults), sorted(set(shown) - set(defaults))[:5], sorted(set(defaults) - set(shown))[:5]))
problems += ["%s = %g, lv2info's default %g" % (s, v, defaults[s]) for s, v in shown.items()
             if s in defaults and abs(v - defaults[s]) > 1e-6][:5]
problems += [l for l in err.splitlines() if "error" in l.lower()][:5]
print("\n".join(problems) if problems else "%d controls" % len(shown))
sys.exit(1 if problems else 0)
PY
   ); then
  pass "jalv on a JACK dummy server loads the bundle and prints every control at its default ($check)"
else
  fail "jalv on a JACK dummy server loads the bundle and prints its controls" "${check:-}" \
    "$(tail -n 3 "$work/jalv.err" 2>/dev/null)" "$(tail -n 3 "$work/jackd.log")"
fi
kill "$jackd_pid" 2>/dev/null
wait "$jackd_pid" 2>/dev/null

rate=48000
frames=$((20 * rate))
song_tool song "$work/song" "$frames" "$work/song.wav"
if lv2apply -i "$work/song.wav" -o "$work/phrase.wav" "$uri" >"$work/phrase.log" 2>&1 &&
   check=$(song_tool same "$work/song.wav" "$work/phrase.wav"); then
  pass "lv2apply with no transport passes the song unchanged"
else
  fail "lv2apply with no transport passes the song unchanged" "$(tail -n 3 "$work/phrase.log")" "${check:-}"
fi

if lv2apply -i "$work/song.wav" -o "$work/free.wav" -c trigger 2 -c seed 123 "$uri" >"$work/free.log" 2>&1 &&
   "$render" --plugin "$vst" --tempo 120 --tail 0 --set trigger=Free --set seed=123 --play 100000 --block 1 \
     -o "$work/free-render.wav" "$work/song.wav" >"$work/free-render.log" 2>&1; then
  if check=$(song_tool same "$work/free-render.wav" "$work/free.wav"); then
    first=$(song_tool first-difference "$work/song.wav" "$work/free.wav")
    pass "lv2apply on the free-running clock equals crestline-render sample for sample (the build from frame $first)"
  else
    fail "lv2apply on the free-running clock equals crestline-render" "$check"
  fi
else
  fail "lv2apply renders on the free-running clock" "$(tail -n 3 "$work/free.log")" "$(tail -n 3 "$work/free-render.log")"
fi

# A song at 128 BPM with no transport: "Tempo" at 128 puts the free-running
# clock on its bars. The build starts within the 32-frame slice of bar 7
# (beat 24, frame 540000 at 128 BPM rather than 576000 at 120), and the
# render equals crestline-render's at 128.
if lv2apply -i "$work/song.wav" -o "$work/free128.wav" -c trigger 2 -c seed 123 -c tempo 128 "$uri" \
     >"$work/free128.log" 2>&1 &&
   "$render" --plugin "$vst" --tempo 128 --tail 0 --set trigger=Free --set seed=123 --set tempo=128 --play 100000 \
     --block 1 -o "$work/free128-render.wav" "$work/song.wav" >"$work/free128-render.log" 2>&1; then
  first128=$(song_tool first-difference "$work/song.wav" "$work/free128.wav")
  bar7=$((24 * rate * 60 / 128))
  if check=$(song_tool same "$work/free128-render.wav" "$work/free128.wav") &&
     [ "$first128" -ge "$bar7" ] && [ "$first128" -le "$((bar7 + 32))" ]; then
    pass "lv2apply with Tempo 128 on the free-running clock lands on the song's bar lines (the build from frame $first128, bar 7 at 128 BPM)"
  else
    fail "lv2apply with Tempo 128 lands on the song's bar lines" "the build from frame $first128, bar 7 at $bar7" "${check:-}"
  fi
else
  fail "lv2apply renders at Tempo 128" "$(tail -n 3 "$work/free128.log")" "$(tail -n 3 "$work/free128-render.log")"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
