#!/usr/bin/env python3
"""The layer check: a folder includes only itself and folders of lower layers.

Every source file (and every test, through the folder its test folder
mirrors) belongs to the longest folder of LAYERS that holds it. A quoted
include of a project header is allowed when it names the same folder or a
folder of a lower layer; folders of one layer never include each other. A file
or include outside every listed folder is an error too, so a new folder has to
take its place here first. Inside a folder of ONE_WAY_TREES (the application,
one layer whose folders are its libraries) the sources of its subfolders may
include each other, but only one way: an include cycle between two or more of
them is an error.

The pages (web/src) have layers of their own, checked the same way on their
relative imports: the bridge and the style sheets, then the store and the
small components, then the modules several pages share, then the pages'
folders (the main window's, the quick panel's and the room pages'), which
never import each other. A page-side file outside every listed folder, or an
import that leaves web/src, is an error too. Prints one line a fault and exits
1 when there is any.
"""
import collections
import pathlib
import posixpath
import re
import subprocess
import sys

# Lowest first; one line a layer.
LAYERS = [
    ["core/runtime", "vault/common"],
    ["core/net", "core/web"],
    ["core/platform/secrets", "core/platform/dnssd"],
    ["core/devices", "vault/store"],
    ["core/integrations/homeassistant", "core/integrations/hue", "core/integrations/tuya",
     "core/integrations/applehome", "core/discovery", "core/floorplan"],
    ["core/hub"],
    ["core/gateway", "core/sync"],
    ["app", "vault/service", "helper"],
]
# Within a layer, a folder that stands on another one of its layer.
STANDS_ON = {"vault/common": {"core/runtime"}}
# Test helpers and fake peers every test may use; they themselves use
# nothing above the network layer.
SHARED_TEST_FOLDERS = ["tests/support", "tests/fakes"]
SHARED_TEST_REACH = "core/net"
# What may use everything.
TOP_FOLDERS = ["bench", "tests/fuzz", "tests/tools"]
# Folders whose subfolders (each with what lies below it; files straight in
# the folder count as the folder itself) must include each other without a
# cycle. Tests do not count: they are no part of the libraries.
ONE_WAY_TREES = ["app"]
LAYER = {folder: number for number, folders in enumerate(LAYERS, 1) for folder in folders}
# The pages' layers, lowest first.
PAGE_LAYERS = [
    ["web/src/bridge", "web/src/styles"],
    ["web/src/state", "web/src/ui"],
    ["web/src/shared"],
    ["web/src/main", "web/src/menu", "web/src/rooms"],
]
PAGE_LAYER = {folder: number for number, folders in enumerate(PAGE_LAYERS, 1) for folder in folders}
PAGE_SOURCES = (".ts", ".tsx")
PAGE_IMPORT = re.compile(r"""(?:\bfrom|\bimport)\s*\(?\s*['"](\.{1,2}/[^'"]+)['"]""")
INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:core|app|vault|helper|tests)/[^"]+)"')


def folder_of(path):
    """The listed folder holding `path` (a test maps to the folder it mirrors)."""
    for shared in SHARED_TEST_FOLDERS:
        if path.startswith(shared + "/"):
            return shared
    for top in TOP_FOLDERS:
        if path.startswith(top + "/"):
            return top
    bare = path[len("tests/"):] if path.startswith("tests/") else path
    best = None
    for folder in LAYER:
        if bare == folder or bare.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def layer_of(folder):
    if folder in SHARED_TEST_FOLDERS:
        return 0
    if folder in TOP_FOLDERS:
        return len(LAYERS) + 1
    return LAYER[folder]


def unit_of(path):
    """The subfolder of a one-way tree that a source path belongs to, or None."""
    for tree in ONE_WAY_TREES:
        if path.startswith(tree + "/"):
            rest = path[len(tree) + 1:].split("/")
            return tree + "/" + rest[0] if len(rest) > 1 else tree
    return None


def include_cycles(edges):
    """Faults for every group of units that include each other in a cycle.

    `edges` maps (from unit, to unit) to the first include that makes it
    ("path:line includes target")."""
    graph = collections.defaultdict(set)
    for (source, target) in edges:
        graph[source].add(target)
    # Tarjan's strongly connected components, without recursion.
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter
                    counter += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(graph[successor]))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    faults = []
    for group in sorted(groups):
        members = set(group)
        evidence = "; ".join(edges[edge] for edge in sorted(edges) if edge[0] in members and edge[1] in members)
        faults.append(f"include cycle between {', '.join(group)}: {evidence}")
    return faults


def check(top, listed):
    """The faults of the files `listed` (paths relative to `top`)."""
    faults = []
    unit_edges = {}
    for path in listed:
        if not (top / path).is_file():
            continue
        if not path.startswith(("core/", "app/", "vault/", "tests/", "bench/")):
            continue
        home = folder_of(path)
        if home is None:
            faults.append(f"{path}: the file lies in no layer (add its folder to scripts/check-layers.py)")
            continue
        unit = unit_of(path)
        for number, line in enumerate((top / path).read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            there = folder_of(target)
            if there is None:
                faults.append(f'{path}:{number}: includes "{target}", which lies in no layer')
            elif home in SHARED_TEST_FOLDERS:
                if there not in SHARED_TEST_FOLDERS and layer_of(there) > layer_of(SHARED_TEST_REACH):
                    faults.append(f'{path}:{number}: includes "{target}": shared test helpers may include '
                                  f'nothing above {SHARED_TEST_REACH}, and {there} is layer {layer_of(there)}')
            elif there != home and there not in STANDS_ON.get(home, ()) and layer_of(there) >= layer_of(home):
                faults.append(f'{path}:{number}: includes "{target}": {home} (layer {layer_of(home)}) '
                              f'may include only lower layers, and {there} is layer {layer_of(there)}')
            target_unit = unit_of(target)
            if unit and target_unit and target_unit != unit:
                unit_edges.setdefault((unit, target_unit), f"{path}:{number} includes {target}")
    return faults + include_cycles(unit_edges)


def page_folder_of(path):
    """The listed page folder holding `path`, or None."""
    for folder in PAGE_LAYER:
        if path.startswith(folder + "/"):
            return folder
    return None


def resolve_import(path, target):
    """The project path a relative import of the page file `path` names."""
    return posixpath.normpath(posixpath.join(posixpath.dirname(path), target))


def check_pages(top, listed):
    """The faults of the page sources among `listed` against the pages' layers."""
    faults = []
    for path in listed:
        if not path.startswith("web/src/") or not path.endswith(PAGE_SOURCES) or not (top / path).is_file():
            continue
        home = page_folder_of(path)
        if home is None:
            if posixpath.dirname(path) != "web/src":
                faults.append(f"{path}: the file lies in no page layer (add its folder to scripts/check-layers.py)")
            continue
        text = (top / path).read_text(errors="replace")
        for match in PAGE_IMPORT.finditer(text):
            number = text.count("\n", 0, match.start()) + 1
            target = resolve_import(path, match.group(1))
            there = page_folder_of(target + "/x")
            if there is None:
                faults.append(f"{path}:{number}: imports \"{match.group(1)}\", which lies in no page layer")
            elif there != home and PAGE_LAYER[there] >= PAGE_LAYER[home]:
                faults.append(f"{path}:{number}: imports \"{match.group(1)}\": {home} (page layer "
                              f"{PAGE_LAYER[home]}) may import only lower page layers, and {there} is page layer "
                              f"{PAGE_LAYER[there]}")
    return faults


def main():
    top = pathlib.Path(__file__).resolve().parent.parent
    listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "*.h", "*.cpp"],
                            cwd=top, check=True, capture_output=True, text=True).stdout.split()
    pages = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "web/src"],
                           cwd=top, check=True, capture_output=True, text=True).stdout.split()
    faults = check(top, listed) + check_pages(top, pages)
    for fault in faults:
        print(fault)
    if faults:
        print(f"layer check: {len(faults)} fault(s) against the layers")
        return 1
    print(f"layer check: {len(listed)} files, every include goes down the layers, none in a cycle; "
          f"{len(pages)} page files, every import goes down the pages' layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
