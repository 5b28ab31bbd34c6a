#!/usr/bin/env python3
"""Checks the include structure of launcher/.

1. The update pipeline's stages include one way: a file in launcher/update/<stage>/ includes
   headers of its own stage and of the stages below it, never above.
2. No two units of launcher/ include each other, directly or round a longer circle (a unit is a
   header with its .cpp and its platform halves: x.h, x.cpp, x_win32.cpp, x_posix.cpp).

Prints each offence and exits 1 when there is one.
"""
import pathlib
import re
import sys

STAGES = ["self_update", "install", "content", "transfer", "manifest", "files"]
ROOT = pathlib.Path(__file__).resolve().parent.parent
LAUNCHER = ROOT / "launcher"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def stage_of(relative: str):
    parts = relative.split("/")
    if len(parts) >= 3 and parts[0] == "update" and parts[1] in STAGES:
        return parts[1]
    return None


def unit_of(relative: str) -> str:
    stem = re.sub(r"\.(h|cpp|c)$", "", relative)
    return re.sub(r"_(win32|posix|platform)$", "", stem)


def main() -> int:
    offences = []
    graph = {}
    for path in sorted(LAUNCHER.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".c"):
            continue
        relative = path.relative_to(LAUNCHER).as_posix()
        own_stage = stage_of(relative)
        unit = unit_of(relative)
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if not (LAUNCHER / included).is_file():
                continue  # a generated or third-party header
            other_stage = stage_of(included)
            if own_stage and other_stage and STAGES.index(other_stage) < STAGES.index(own_stage):
                offences.append(
                    f"launcher/{relative}: includes {included}, a stage above {own_stage}/ "
                    f"(stages from top to bottom: {', '.join(STAGES)})"
                )
            other_unit = unit_of(included)
            if other_unit != unit:
                graph.setdefault(unit, set()).add(other_unit)

    # Circles: a depth-first search that reports each back edge's circle once.
    state = {}
    stack = []
    seen_circles = set()

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                circle = stack[stack.index(nxt):] + [nxt]
                key = frozenset(circle)
                if key not in seen_circles:
                    seen_circles.add(key)
                    offences.append("include circle: " + " -> ".join(circle))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = "done"

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in state:
            visit(node)

    for offence in offences:
        print(offence, file=sys.stderr)
    if offences:
        return 1
    print(f"check-includes: {len(graph)} units of launcher/, stages include one way, no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
