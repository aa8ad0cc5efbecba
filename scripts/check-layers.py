#!/usr/bin/env python3
"""Fails when a folder of src/ includes a folder above it in src/layers.txt.

Reads every non-test C++ file under src/, maps each quoted include to the
folder it names, and reports each include whose folder is not on a lower
line than the including folder's (peers on one line count as not lower).

    python3 scripts/check-layers.py [source root, default: the repository]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def is_test(path):
    name = os.path.basename(path)
    parts = path.split(os.sep)
    return (name.endswith(("_test.cpp", "_fuzz.cpp")) or name == "test_support.hpp"
            or "testing" in parts[:-1])


def read_layers(path):
    ranks, allowed = {}, set()
    rank = 0
    for raw in open(path, encoding="utf-8"):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("allow "):
            source, _, target = line[len("allow "):].partition("->")
            allowed.add((source.strip(), target.strip()))
            continue
        for folder in line.split():
            ranks[folder] = rank
        rank += 1
    return ranks, allowed


def layer_of(folder, ranks):
    """The layers.txt entry of a folder: its own, else its parent's "*", else its parent's."""
    while folder not in ranks:
        parent = os.path.dirname(folder)
        if not parent:
            return None  # a top-level folder nobody placed
        if parent + "/*" in ranks:
            return parent + "/*"
        folder = parent
    return folder


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    src = os.path.join(root, "src")
    ranks, allowed = read_layers(os.path.join(src, "layers.txt"))
    problems, used = [], set()
    for directory, _, files in os.walk(src):
        for name in sorted(files):
            path = os.path.relpath(os.path.join(directory, name), src)
            if not name.endswith((".cpp", ".hpp")) or is_test(path):
                continue
            folder = os.path.dirname(path) or "."
            own = layer_of(folder, ranks)
            if own is None:
                problems.append(f"src/{folder} is not in src/layers.txt")
                continue
            for line in open(os.path.join(src, path), encoding="utf-8"):
                match = INCLUDE.match(line)
                if not match or not os.path.exists(os.path.join(src, match.group(1))):
                    continue
                target = os.path.dirname(match.group(1)) or "."
                if target == folder:
                    continue
                theirs = layer_of(target, ranks)
                if theirs is None:
                    problems.append(f"src/{target} is not in src/layers.txt")
                    continue
                if ranks[theirs] < ranks[own] or (theirs == own and not own.endswith("/*")):
                    continue
                if (folder, target) in allowed:
                    used.add((folder, target))
                    continue
                problems.append(f"src/{path} includes {match.group(1)}: {target} is not below {folder}")
    for source, target in sorted(allowed - used):
        problems.append(f"src/layers.txt allows {source} -> {target}, which nothing does any more: drop the line")
    for problem in sorted(set(problems)):
        print("layers: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
