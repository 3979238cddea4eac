#!/usr/bin/env python3
"""Checks the build's target graph (cmake --graphviz of a fresh configure in a temporary folder).

- No cycle between targets (a target's edge to itself, which gtest's discovery step draws, is
  not one).
- The layers: the shell's base (JSON, UTF-8, log, run time and locks, sleeps) reaches neither
  the app framework with its loopback host (`shell`) nor anything above; the app framework
  reaches neither `platform` nor the desktop services; `platform` reaches only the shell's base;
  the simulators' readers (`dashvane`) reach neither the bridge above them nor the app framework;
  the mapping maths (`vantorel_mapping`) and its suite reach no device, no platform and no shell
  beyond its base; the virtual controller and the HID devices reach no desktop services.
- The scripted hidapi (`hidapi_fake`) is linked only by test suites and benchmarks, and never
  reached through a library.
- The desktop window (`shell_gtk`, GTK and WebKit) is reached only by the program, so that no
  suite loads them at each start.

Usage: check_target_graph.py [source folder, default: this tree]
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

# What has no device in it reaches no device: neither hidapi (the real one or the scripted
# stand-in), nor the vJoy library, nor the platform layer, nor the shell above its base.
NO_DEVICE = {"hidapi_fake", "PkgConfig::HIDAPI", "vJoyInterface", "platform", "shell", "shell_services", "shell_gtk"}
# target -> targets it must not reach
FORBIDDEN = {
    "shell_base": {"shell", "platform", "shell_services"},
    "shell": {"platform", "shell_services"},
    "platform": {"shell", "shell_services"},
    "dashvane": {"sim_bridge", "shell", "shell_services"},
    "vantorel_mapping": NO_DEVICE,
    "mapping_tests": NO_DEVICE,
    "vantorel_vjoy_controller": {"vantorel_hid", "shell_services", "vantorel_lib"},
    "vantorel_hid": {"shell_services", "vantorel_lib"},
}


def read_graph(source):
    with tempfile.TemporaryDirectory() as out:
        dot = os.path.join(out, "targets.dot")
        subprocess.run(["cmake", "-S", source, "-B", os.path.join(out, "build"), f"--graphviz={dot}"],
                       check=True, stdout=subprocess.DEVNULL)
        names, edges, types = {}, collections.defaultdict(set), {}
        with open(dot) as f:
            for line in f:
                m = re.match(r'\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)",\s*shape\s*=\s*(\w+)', line)
                if m:
                    names[m.group(1)] = m.group(2)
                    types[m.group(2)] = m.group(3)
                m = re.match(r'\s*"(node\d+)"\s*->\s*"(node\d+)"', line)
                if m and m.group(1) != m.group(2):
                    edges[m.group(1)].add(m.group(2))
    graph = {names[a]: {names[b] for b in bs} for a, bs in edges.items()}
    for n in names.values():
        graph.setdefault(n, set())
    return graph, types


def reach(graph, start, through=lambda target: True):
    """The targets reached from start, going on only from those that `through` accepts."""
    seen, todo = set(), [start]
    while todo:
        for v in graph[todo.pop()]:
            if v not in seen:
                seen.add(v)
                if through(v):
                    todo.append(v)
    return seen


def cycles(graph):
    state, found = {}, []

    def visit(u, path):
        state[u] = 1
        path.append(u)
        for v in sorted(graph[u]):
            if state.get(v) == 1:
                found.append(path[path.index(v):] + [v])
            elif v not in state:
                visit(v, path)
        path.pop()
        state[u] = 2

    for n in sorted(graph):
        if n not in state:
            visit(n, [])
    return found


def main():
    if len(sys.argv) > 2:
        sys.exit(__doc__)
    source = sys.argv[1] if len(sys.argv) == 2 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    graph, types = read_graph(source)
    faults = [" -> ".join(c) + ": a cycle" for c in cycles(graph)]
    for target, banned in FORBIDDEN.items():
        if target not in graph:
            faults.append(f"{target}: no such target")
            continue
        for b in sorted(reach(graph, target) & banned):
            faults.append(f"{target} reaches {b}, which its layer must not reach")
    for target in sorted(graph):
        if "hidapi_fake" in graph[target] and types.get(target) != "egg":  # egg: an executable
            faults.append(f"{target} links hidapi_fake: only suites and benchmarks may")
    for target in sorted(graph):
        # Nothing is linked through an executable: an edge to one only orders the build.
        if target != "vantorel" and "shell_gtk" in reach(graph, target, lambda t: types.get(t) != "egg"):
            faults.append(f"{target} reaches shell_gtk: only the program may")
    for f in faults:
        print(f"target graph: {f}")
    if faults:
        sys.exit(1)
    print(f"target graph: {len(graph)} targets, no cycle, layers in order")


if __name__ == "__main__":
    main()
