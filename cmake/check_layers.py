#!/usr/bin/env python3
"""The layer check (the test layer_check): reads the headers each compiled
source used (the compiler's dependency files in the build folder, or
Ninja's log of them), the build's targets with their link libraries
(cmake/TavroLayers.cmake) and the installed files' dynamic sections, and
prints one line per fault:

  internal   a source includes a header of another folder that is not in
             one of that folder's include/ folders (its src/, program/,
             tests/ ...);
  layer      code of a lower layer includes a header of a higher one;
  testsupport  shipped code includes, or a shipped target links, test
             support code;
  widgets    a target that draws nothing links Qt Widgets or needs
             libQt6Widgets;
  install    the installed targets the check knows differ from what the
             install rules install;
  docs/layout.md  a tools/ folder whose mark in that page's folder
             table is missing, or says shipped where nothing installed
             comes from it, or the other way round.

Exit status 0 when there is no fault, 1 when there is one, 2 when the
build gives nothing to check."""

import argparse
import os
import re
import subprocess
import sys

# The layers, lowest first, as the folders hold them: each layer may
# include the layers listed for it and itself. "P" stands for every part
# of platform/.
P = "P"
ALLOWED = {
    "platform": set(),
    "platform/*": {P},
    "engine/core": {P},
    "engine/sdk": {P, "engine/core"},
    "engine/sapi": {P, "engine/core", "engine/sdk"},
    "voices/*": {P, "engine/core", "engine/sdk"},
    "dialogs": {P, "engine/core", "engine/sdk", "engine/sapi", "voices/*"},
    "manager/common": {P},
    "manager/app/services": {P, "manager/common"},
    "manager/products": {P, "manager/common", "manager/app/services"},
    "manager/ui": {P, "manager/common", "manager/app/services", "manager/products"},
    "manager/app/program": {P, "manager/common", "manager/app/services", "manager/products", "manager/ui"},
    "launcher": {P, "manager/common"},
    "installplugin": {P, "manager/common"},
}

# Parts of a folder that only build, test or draw pictures: they may use
# any layer, and test support.
TEST_PARTS = {"tests", "fuzz", "screenshots", "gen", "draw", "fixture"}

# The installed targets and commands that draw windows.
DRAWING = {"tavro-pilothub", "tavro-settings", "voicedesk"}


class Tree:
    def __init__(self, source):
        self.source = source
        self.platform_parts = {
            d for d in os.listdir(os.path.join(source, "platform"))
            if os.path.isfile(os.path.join(source, "platform", d, "CMakeLists.txt"))
        }

    def relative(self, path):
        """The path below the source folder, or None for a path outside it,
        in a build folder or in third_party/."""
        rel = os.path.relpath(path, self.source)
        if rel.startswith("..") or os.path.isabs(rel):
            return None
        top = rel.split("/")[0]
        if top.startswith("build") or top == "third_party":
            return None
        return rel

    def module(self, rel):
        """The folder that owns a file: platform/ and each part of it with a
        build of its own, engine/X, manager/X, voices/X, tools/X, else the
        top folder (bench/ is one: its common/ serves every benchmark)."""
        parts = rel.split("/")
        if parts[0] == "platform":
            if len(parts) > 2 and parts[1] in self.platform_parts:
                return "platform/" + parts[1]
            return "platform"
        if parts[0] in ("engine", "manager", "voices", "tools") and len(parts) > 2:
            return parts[0] + "/" + parts[1]
        return parts[0]

    def layer(self, rel):
        """The layer name: the module, with manager/app split into its
        services library and its program."""
        module = self.module(rel)
        if module == "manager/app":
            part = rel.split("/")[2]
            return "manager/app/program" if part in ("program", "tests", "fuzz") else "manager/app/services"
        return module

    def inner_parts(self, rel):
        """The folder names between the module's folder and the file."""
        module = self.module(rel)
        return rel[len(module) + 1:].split("/")[:-1]

    def is_public(self, rel):
        return "include" in self.inner_parts(rel)

    def is_test_code(self, rel):
        module = self.module(rel)
        if module in ("testsupport", "bench"):
            return True
        return bool(TEST_PARTS & set(self.inner_parts(rel)))


def rule_key(layer):
    if layer.startswith("platform/"):
        return "platform/*"
    if layer.startswith("voices/"):
        return "voices/*"
    return layer


def layer_allows(lower, higher):
    """Whether code of layer `higher` may include a header of `lower`."""
    if lower == higher:
        return True
    allowed = ALLOWED[rule_key(higher)]
    if lower == "platform" or lower.startswith("platform/"):
        return P in allowed
    return rule_key(lower) in allowed


SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".c")


def dependency_files(build):
    for root, _dirs, files in os.walk(build):
        for name in files:
            if name.endswith(".o.d"):
                yield os.path.join(root, name)


def split_source(files):
    """(source, headers) of an object's dependency list: clang lists its
    sanitizer ignore list before the source."""
    for i, name in enumerate(files):
        if name.endswith(SOURCE_SUFFIXES):
            return name, files[:i] + files[i + 1 :]
    return None, []


def read_dependencies(path):
    """(source, headers) of one dependency file, as absolute paths; the
    compiler ran in the folder above CMakeFiles/."""
    base = path[: path.rindex("/CMakeFiles/")]
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read().replace("\\\n", " ")
    entries = text.split(":", 1)[1].split() if ":" in text else []
    return split_source([os.path.normpath(os.path.join(base, e)) for e in entries if e != "\\"])


def ninja_dependencies(build, ninja):
    """(source, headers) of each object of a Ninja build, from the
    dependency log Ninja keeps in place of the files; its commands run in
    the build folder."""
    listing = subprocess.run([ninja, "-C", build, "-t", "deps"], capture_output=True, text=True,
                             check=True).stdout
    files = []
    for line in listing.splitlines() + [""]:
        if line.startswith("    "):
            files.append(os.path.normpath(os.path.join(build, line.strip())))
        elif files:
            yield split_source(files)
            files = []


def compiled_sources(build, ninja):
    if os.path.exists(os.path.join(build, ".ninja_deps")):
        yield from ninja_dependencies(build, ninja)
    else:
        for dep in dependency_files(build):
            yield read_dependencies(dep)


def check_includes(tree, build, ninja, faults):
    sources = 0
    seen = set()
    for source, headers in compiled_sources(build, ninja):
        src = tree.relative(source) if source else None
        if src is None:
            continue
        sources += 1
        test_code = tree.is_test_code(src)
        src_layer = tree.layer(src)
        for header in headers:
            hdr = tree.relative(header)
            if hdr is None or (src, hdr) in seen:
                continue
            seen.add((src, hdr))
            if tree.module(hdr) != tree.module(src) and not tree.is_public(hdr):
                faults.append(f"internal: {src} includes {hdr}, inside another folder")
            if test_code:
                continue
            if tree.module(hdr) == "testsupport":
                faults.append(f"testsupport: {src} includes test support {hdr}")
                continue
            if rule_key(src_layer) in ALLOWED and not layer_allows(tree.layer(hdr), src_layer):
                faults.append(f"layer: {src} ({src_layer}) includes {hdr} ({tree.layer(hdr)}), a higher layer")
    return sources


GENEX_LINK_ONLY = re.compile(r"^\$<LINK_ONLY:(.*)>$")


def link_items(text):
    items = []
    for item in text.split("|"):
        m = GENEX_LINK_ONLY.match(item)
        if m:
            item = m.group(1)
        if item and not item.startswith("::@"):
            items.append(item)
    return items


def read_targets(build):
    targets = {}
    with open(os.path.join(build, "layers", "targets.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 5:
                continue
            name, kind, folder, link, interface = fields
            targets[name] = (kind, folder, link_items(link), link_items(interface))
    return targets


def read_shipped(build):
    shipped = {}
    with open(os.path.join(build, "layers", "shipped.txt"), encoding="utf-8") as f:
        for line in f:
            if "\t" in line:
                name, path = line.rstrip("\n").split("\t")
                shipped[name] = path
    return shipped


def closure(targets, name):
    """Every library the target links, through the interfaces of what it
    links (CMake's own propagation)."""
    out = []
    queue = list(targets[name][2])
    while queue:
        item = queue.pop()
        if item in out:
            continue
        out.append(item)
        if item in targets:
            queue.extend(targets[item][3])
    return out


def needed_libraries(readelf, path):
    result = subprocess.run([readelf, "-d", path], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        return None
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", result.stdout)


def check_targets(tree, build, readelf, faults):
    targets = read_targets(build)
    shipped = read_shipped(build)
    check_install(build, set(shipped.values()), faults)
    test_support = {n for n, t in targets.items() if tree.relative(t[1]) and tree.module(tree.relative(t[1])) == "testsupport"}
    # The commands of tools/ that draw nothing answer to the Qt rule too.
    commands = {n for n, t in targets.items()
                if t[0] == "EXECUTABLE" and n.startswith("tavro-") and (tree.relative(t[1]) or "").startswith("tools/")}
    for name in sorted(shipped):
        if name not in targets:
            faults.append(f"testsupport: installed target {name} is not in the build's target list")
            continue
        for lib in closure(targets, name):
            if lib in test_support:
                faults.append(f"testsupport: installed target {name} links {lib}")
    for name in sorted((set(shipped) | commands) - DRAWING):
        if name in targets and "Qt6::Widgets" in closure(targets, name):
            faults.append(f"widgets: {name} draws nothing but links Qt6::Widgets")
    for name, path in sorted(shipped.items()):
        if name in DRAWING:
            continue
        needed = needed_libraries(readelf, path)
        if needed is None:
            faults.append(f"widgets: cannot read {path} of {name}")
        elif any(lib.startswith("libQt6Widgets") for lib in needed):
            faults.append(f"widgets: {name} draws nothing but needs libQt6Widgets ({path})")
    return len(targets), len(shipped)


INSTALLED_CODE = re.compile(r'TYPE (?:EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY) FILES "([^"]+)"')


def check_install(build, shipped_files, faults):
    """Compares the files of the installed targets with the code files the
    install rules (cmake_install.cmake) copy."""
    installed = set()
    for root, _dirs, files in os.walk(build):
        if "cmake_install.cmake" in files:
            with open(os.path.join(root, "cmake_install.cmake"), encoding="utf-8") as f:
                installed.update(INSTALLED_CODE.findall(f.read()))
    for path in sorted(installed - shipped_files):
        faults.append(f"install: {path} is installed but not among the shipped targets")
    for path in sorted(shipped_files - installed):
        faults.append(f"install: shipped target {path} is not installed")


# The page whose folder table marks each tools/ folder, and a row of it.
LAYOUT_PAGE = "docs/layout.md"
FOLDER_ROW = re.compile(r"^\| `(tools/[^`/]+)/?` \|(.*)\|\s*$")
KINDS = {"shipped", "developer and test command", "build-time", "test support"}


def check_folder_table(tree, build, partial, faults):
    """The folder table's marks of the tools/ folders (LAYOUT_PAGE) against
    the install: a folder is shipped when an installed target is built
    there or links a library built there."""
    marks = {}
    with open(os.path.join(tree.source, LAYOUT_PAGE), encoding="utf-8") as f:
        for line in f:
            m = FOLDER_ROW.match(line)
            if m:
                marks[m.group(1)] = set(re.findall(r"\*\*([^*]+)\*\*", m.group(2)))
    targets = read_targets(build)
    shipped = read_shipped(build)
    shipped_from = set()
    for name in shipped:
        if name not in targets:
            continue
        for item in [name] + closure(targets, name):
            if item in targets:
                rel = tree.relative(targets[item][1])
                if rel and rel.startswith("tools/"):
                    shipped_from.add(tree.module(rel + "/x"))
    folders = sorted("tools/" + d for d in os.listdir(os.path.join(tree.source, "tools"))
                     if os.path.isfile(os.path.join(tree.source, "tools", d, "CMakeLists.txt")))
    for folder in folders:
        kinds = marks.get(folder)
        if not kinds or not kinds <= KINDS:
            faults.append(f"{LAYOUT_PAGE}: {folder} has no row marked with one of {sorted(KINDS)}")
            continue
        if partial and folder not in shipped_from:
            continue
        if ("shipped" in kinds) != (folder in shipped_from):
            where = "is" if folder in shipped_from else "is not"
            faults.append(f"{LAYOUT_PAGE}: {folder} {where} shipped, but its row says {sorted(kinds)}")
    return len(folders)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--ninja", default="ninja")
    parser.add_argument("--partial", action="store_true",
                        help="a build without the commands: a folder marked shipped may install nothing here")
    args = parser.parse_args()
    tree = Tree(os.path.abspath(args.source))
    build = os.path.abspath(args.build)
    faults = []
    sources = check_includes(tree, build, args.ninja, faults)
    target_count, shipped_count = check_targets(tree, build, args.readelf, faults)
    folders = check_folder_table(tree, build, args.partial, faults)
    print(f"read {sources} compiled sources, {target_count} targets, {shipped_count} installed targets, "
          f"{folders} tools/ folders")
    if sources == 0 or target_count == 0 or shipped_count == 0 or folders == 0:
        print("nothing to check: build the tree first")
        return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
