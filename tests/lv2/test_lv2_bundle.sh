#!/usr/bin/env bash
# test_lv2_bundle.sh BUNDLE: the LV2 bundle's description as a validator and a
# host read it, for the bundle each build tree writes (native and cross).
#   - lv2_validate (Debian lv2-dev, with sord_validate from sordi) against the
#     installed LV2 vocabularies: no error, and no line of output but its
#     summary and the one it prints for a core file Debian 12's lv2-dev no
#     longer ships (lv2core.doap.ttl, named by the script itself);
#   - what the validator cannot see: the stereo input and output groups with
#     their left and right ports, a short name of at most 15 characters on
#     every parameter's port (those before "enabled"), and every port from
#     "tempo" on (added after the first LV2 release) optional to connect.
# Without the tools it is skipped (exit 77), unless CI=true.
set -uo pipefail
bundle="${1:?usage: test_lv2_bundle.sh BUNDLE}"
for tool in lv2_validate sord_validate sordi python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is missing (Debian packages lv2-dev sordi python3)"
    [ "${CI:-}" = true ] && exit 1
    exit 77
  fi
done
files=("$bundle/manifest.ttl" "$bundle/crestline.ttl" "$bundle/presets.ttl")
status=0

report="$(lv2_validate "${files[@]}" 2>&1)"
code=$?
unexplained="$(grep -vxE 'Found 0 errors among [0-9]+ files \(checked [0-9]+ restrictions\)|Skipping file /usr/lib/lv2/core\.lv2/lv2core\.doap\.ttl' <<<"$report")"
if [ "$code" -eq 0 ] && grep -qE '^Found 0 errors' <<<"$report" && [ -z "$unexplained" ]; then
  echo "PASS lv2_validate: $(grep -E '^Found' <<<"$report")"
else
  echo "FAIL lv2_validate (exit $code):"
  echo "$report" | head -n 40
  status=1
fi

base="file://$(cd "$bundle" && pwd)/"
if check="$(sordi -i turtle -o ntriples "$bundle/crestline.ttl" "$base" | python3 -c '
import re, sys
LV2, PG = "http://lv2plug.in/ns/lv2core#", "http://lv2plug.in/ns/ext/port-groups#"
TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"
facts = {}
for line in sys.stdin:
    m = re.match(r"(\S+) <([^>]+)> (.+) \.$", line.strip())
    if m:
        facts.setdefault(m.group(1), []).append((m.group(2), m.group(3)))
def values(node, predicate):
    return [o.strip("<>") if o.startswith("<") else re.sub(r"^\"(.*)\"(\^\^.*)?$", r"\1", o)
            for p, o in facts.get(node, []) if p == predicate]
plugin = [s for s in facts if LV2 + "Plugin" in values(s, TYPE)][0]
ports = {int(values(n, LV2 + "index")[0]): n for n in (o for p, o in facts[plugin] if p == LV2 + "port")}
problems = []
for kind, direction, first in (("mainInput", "in", 0), ("mainOutput", "out", 2)):
    group = (values(plugin, PG + kind) or [""])[0]
    if PG + "StereoGroup" not in values("<%s>" % group, TYPE):
        problems.append("the plug-in has no stereo %s" % kind)
    for index, channel in ((first, "left"), (first + 1, "right")):
        node = ports.get(index, "")
        if values(node, PG + "group") != [group] or values(node, LV2 + "designation") != [PG + channel]:
            problems.append("audio port %d is not the %s channel of the %s group" % (index, channel, direction))
symbols = {values(n, LV2 + "symbol")[0]: i for i, n in ports.items()}
tempo, enabled = symbols["tempo"], symbols["enabled"]
for index, node in sorted(ports.items()):
    optional = LV2 + "connectionOptional" in values(node, LV2 + "portProperty")
    if index >= tempo and not optional:
        problems.append("port %d (%s) is added after the first release but not optional" % (index, values(node, LV2 + "symbol")[0]))
    if LV2 + "ControlPort" in values(node, TYPE) and index < enabled:
        short = values(node, LV2 + "shortName")
        if len(short) != 1 or not 0 < len(short[0]) <= 15:
            problems.append("port %d has the short names %s" % (index, short))
print("\n".join(problems) if problems else "%d ports: stereo groups, short names, optional from port %d on" % (len(ports), tempo))
sys.exit(1 if problems else 0)
' 2>&1)"; then
  echo "PASS the description as a host reads it: $check"
else
  echo "FAIL the description as a host reads it:"
  head -n 20 <<<"$check"
  status=1
fi
exit "$status"
