#!/usr/bin/python3
"""The values of a LADSPA plugin's control ports in port order, one a line,
for hosts that take them by position (sox).

usage: ladspa_values.py PLUGIN.so "NAME=VALUE
NAME=VALUE ..."

Input controls not named get their default as `analyseplugin` (ladspa-sdk)
states it; an output control gets a placeholder 0 in its place, since sox
14.4 takes a value for every control port, outputs included. A name that is
not a port is an error, so a renamed port cannot quietly keep its default.
"""
import re
import subprocess
import sys


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    so = sys.argv[1]
    wanted = dict(line.split("=", 1) for line in sys.argv[2].splitlines() if line.strip())
    text = subprocess.run(["analyseplugin", so], capture_output=True, text=True, check=True).stdout
    values, seen = [], set()
    for m in re.finditer(r'^\s*(?:Ports:)?\s*"([^"]*)" (input|output), (audio|control)(.*)$', text, re.M):
        name, direction, kind, rest = m.groups()
        if kind != "control":
            continue
        if direction == "output":
            values.append("0")
        elif name in wanted:
            values.append(wanted[name])
            seen.add(name)
        else:
            d = re.search(r"default (-?[0-9.e+-]+)", rest)
            if not d:
                raise SystemExit(f"port {name!r} states no numeric default: {rest.strip()}")
            values.append(d.group(1))
    missing = sorted(set(wanted) - seen)
    if missing:
        raise SystemExit(f"no such input control: {missing}")
    print("\n".join(values))


if __name__ == "__main__":
    main()
