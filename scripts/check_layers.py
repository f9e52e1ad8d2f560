#!/usr/bin/env python3
"""Checks the source tree's layering, as the folders' README.md files state it.

Each folder of the engine (and cli/, ui/) has a README.md with a line

    May include: repair/files, repair/plain

naming the folders whose headers its files may include besides its own
("nothing" for none). repair/README.md lists, under "## Public headers", the
engine headers that the front ends may include; a folder whose README says
"May include: the public headers" gets exactly those.

The checks, over every tracked C++ file:
  - each quoted #include resolves to a file of the tree;
  - no include cycle, in any folder or across folders;
  - no file but a test includes a header from a folder its README does not
    name (tests, *_test.cc and *_test.cpp and the files of testing/, fuzz/,
    bench/ and tests/ folders, sit above everything and may include any
    header);
  - no source file that is not a test is longer than MAX_LINES lines;
  - no file is named mp3_repair.*, the adapter that the MP3 restorer
    replaced.

Prints each fault and exits 1 when there is one. Usage:
    check_layers.py [ROOT]
"""

import os
import re
import subprocess
import sys

MAX_LINES = 700
SOURCE_SUFFIXES = (".h", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
MAY_INCLUDE = re.compile(r"^May include:\s*(.+?)\s*$", re.M)
PUBLIC_SECTION = re.compile(r"^## Public headers\s*$(.*?)(?=^## |\Z)", re.M | re.S)
TEST_FOLDERS = ("repair/testing", "fuzz", "bench", "tests", "ui/tests", "ui/e2e")


def tracked_sources(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others",
                             "--exclude-standard"],
                            check=True, capture_output=True, text=True).stdout.split()
    return sorted(p for p in listed
                  if p.endswith(SOURCE_SUFFIXES) and os.path.exists(os.path.join(root, p)))


def is_test(path):
    name = os.path.basename(path)
    if re.search(r"_test\.(cc|cpp|h)$", name):
        return True
    return any(path == f or path.startswith(f + "/") for f in TEST_FOLDERS)


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        return f.read()


def rules_of(root):
    """Folder -> set of folders (or header paths) its files may include."""
    public = set()
    top = os.path.join(root, "repair", "README.md")
    if os.path.exists(top):
        section = PUBLIC_SECTION.search(read(root, "repair/README.md"))
        if section:
            public = set(re.findall(r"`(repair/[^`]+\.h)`", section.group(1)))
    rules = {}
    for folder, _, files in os.walk(root):
        if "README.md" not in files:
            continue
        rel = os.path.relpath(folder, root)
        if rel.split(os.sep)[0].startswith(("build", ".")):
            continue
        match = MAY_INCLUDE.search(read(root, os.path.join(rel, "README.md")))
        if not match:
            continue
        allowed = set()
        for item in re.split(r"[,;]\s*", match.group(1).strip(". ")):
            item = item.strip().strip("`")
            if item in ("", "nothing", "nothing of the engine"):
                continue
            if item == "the public headers":
                allowed |= {"public:" + h for h in public}
            else:
                allowed.add(item.rstrip("/"))
        rules[rel.replace(os.sep, "/")] = allowed
    return rules, public


# Folders on a target's include path besides the tree's root and the
# including file's own folder (ui/CMakeLists.txt puts ui/ there).
INCLUDE_DIRS = {"ui": "ui"}


def resolve(root, path, target):
    bases = [os.path.dirname(path), ""]
    top = path.split("/")[0]
    if top in INCLUDE_DIRS:
        bases.append(INCLUDE_DIRS[top])
    for base in bases:
        candidate = os.path.normpath(os.path.join(base, target))
        if os.path.exists(os.path.join(root, candidate)):
            return candidate.replace(os.sep, "/")
    return None


def governing_rule(rules, path):
    """The rule of the deepest folder with a README above `path`."""
    folder = os.path.dirname(path)
    while True:
        if folder in rules:
            return folder, rules[folder]
        if not folder:
            return None, None
        folder = os.path.dirname(folder)


def allowed(rule_folder, rule, header):
    header_folder = os.path.dirname(header)
    if header_folder == rule_folder or header_folder.startswith(rule_folder + "/"):
        return True
    if "public:" + header in rule:
        return True
    return any(header_folder == f or header_folder.startswith(f + "/") for f in rule)


def find_cycles(graph):
    """Strongly connected components of more than one file, or a file that
    includes itself (Tarjan, iterative)."""
    index, low, on_stack, stack, cycles = {}, {}, set(), [], []
    counter = [0]
    for start in graph:
        if start in index:
            continue
        work = [(start, iter(graph[start]))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            advanced = False
            for nxt in edges:
                if nxt not in graph:
                    continue
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(graph[nxt])))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1 or node in graph[node]:
                    cycles.append(sorted(component))
    return cycles


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    rules, public = rules_of(root)
    faults = []
    if not public:
        faults.append("repair/README.md: no \"## Public headers\" list")
    for header in sorted(public):
        if not os.path.exists(os.path.join(root, header)):
            faults.append(f"repair/README.md: public header {header} does not exist")
    sources = tracked_sources(root)
    graph = {}
    for path in sources:
        graph[path] = set()
        text = read(root, path)
        if os.path.basename(path).startswith("mp3_repair."):
            faults.append(f"{path}: the MP3 adapter is gone; restore through RestoreMp3")
        if not is_test(path) and text.count("\n") > MAX_LINES:
            faults.append(f"{path}: {text.count(chr(10))} lines, more than {MAX_LINES}")
        rule_folder, rule = governing_rule(rules, path)
        if rule is None and path.startswith(("repair/", "cli/", "ui/")):
            faults.append(f"{path}: no README.md with a \"May include:\" line above it")
        for target in INCLUDE.findall(text):
            if target.endswith(".moc") or target.startswith("ui_"):
                continue  # made by Qt's build tools
            header = resolve(root, path, target)
            if header is None:
                faults.append(f"{path}: #include \"{target}\" names no file of the tree")
                continue
            graph[path].add(header)
            if rule is not None and not is_test(path) and not allowed(rule_folder, rule, header):
                faults.append(f"{path}: includes {header}, which {rule_folder}/README.md "
                              "does not allow")
    for cycle in find_cycles(graph):
        faults.append("include cycle: " + " -> ".join(cycle))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layering faults")
        return 1
    print(f"layering holds over {len(sources)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
