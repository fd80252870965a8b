#!/usr/bin/env python3
"""Where a counted case's instructions go, by unit: every translated block the
counting plug-in saw is looked up in the plug-in's debug information, and its
instructions are charged to the function that renderSlice (or the block entry)
calls, through the inlining chain; code outside the plug-in is charged to its
library.

  bench/arm_profile.py COUNTS.txt LOG CRESTLINE.so ADDR2LINE [top]

COUNTS.txt and LOG are one case's table and output from bench/arm_counts.sh
(the log names the plug-in's load address)."""
import re
import subprocess
import sys
from collections import defaultdict

counts, log, lib, addr2line = sys.argv[1:5]
top = int(sys.argv[5]) if len(sys.argv) > 5 else 25
base = None
for line in open(log):
    m = re.match(r"base (0x[0-9a-f]+)", line)
    if m:
        base = int(m.group(1), 16)
frames = 0
blocks = []
for line in open(counts):
    if line.startswith("total"):
        total = int(line.split()[1])
    elif line.startswith("iv "):
        frames += 128
    elif line.startswith("tb "):
        _, addr, n, hits = line.split()[:4]
        blocks.append((int(addr, 16), int(n) * int(hits)))

# The plug-in's extent: the end of its last loaded segment (other libraries follow it).
extent = 0
for line in subprocess.run(["readelf", "-lW", lib], capture_output=True, text=True).stdout.splitlines():
    f = line.split()
    if f and f[0] == "LOAD":
        extent = max(extent, int(f[2], 16) + int(f[5], 16))
mine = lambda a: base is not None and 0 <= a - base < extent
inside = [(a - base, w) for a, w in blocks if mine(a)]
outside = sum(w for a, w in blocks if not mine(a))
query = "\n".join(hex(a) for a, _ in inside)
res = subprocess.run([addr2line, "-e", lib, "-f", "-i", "-a", "-C"], input=query, capture_output=True, text=True).stdout
chains = []
current = None
lines = res.splitlines()
i = 0
while i < len(lines):
    if lines[i].startswith("0x"):
        current = []
        chains.append(current)
        i += 1
        continue
    current.append((lines[i], lines[i + 1] if i + 1 < len(lines) else ""))
    i += 2
roots = ("renderSlice", "Engine::processBlock")
units = defaultdict(int)
for (addr, weight), chain in zip(inside, chains):
    names = [re.sub(r"\(.*", "", f.replace("(anonymous namespace)::", "")) for f, _ in chain]
    unit = names[-1] if names else "?"
    for k in range(len(names) - 1, 0, -1):
        if any(names[k].endswith(r) for r in roots):
            unit = names[k - 1]
            break
    units[unit] += weight
units["(outside the plug-in)"] += outside
print(f"{total / frames:.1f} instructions per frame over {frames} frames")
for name, w in sorted(units.items(), key=lambda x: -x[1])[:top]:
    print(f"{w / frames:9.1f}  {100.0 * w / total:5.1f} %  {name}")
