#!/usr/bin/env python3
"""Checks that scripts/debian-packages.txt is complete for a configured build.

Every package configuration the configure step found (each *_DIR in the CMake
cache), every program it found (compiler, ninja, the tools the tests run) and
every library the generated build links against (those a find module or
pkg-config gave, which leave no *_DIR) must come from a Debian package that a fresh Debian 12 gets from the list:
a listed package, one of their dependencies (Depends and Pre-Depends, the
first installable alternative of each choice, virtual packages resolved to
their providers), or one every Debian system has (Essential or of priority
required). A machine may hold more packages than that; this is how a build
that only works thanks to one of them is caught.

What the Debian package declares it needs at run time beyond the libraries
it links (CPACK_DEBIAN_PACKAGE_DEPENDS: Qt's plugins and translations, the
Japanese fonts) must come from the list too, so that the editor built and
started from the tree looks as the installed one does.

    scripts/check-deps.py BUILD_DIR [PACKAGE_LIST]

Exits 1 naming each missing package and what it was found for.
"""

import glob
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE_LINE = re.compile(r"^([A-Za-z0-9_.+-]+):([A-Z]+)=(.*)$")
LIBRARY = re.compile(r"\.(so(\.[0-9.]+)?|a)$")
# The CMake that configured the build, and the ctest and cpack beside it.
RUNNING_PROGRAMS = {"CMAKE_COMMAND", "CMAKE_CTEST_COMMAND", "CMAKE_CPACK_COMMAND"}
SYSTEM_BIN = ["/usr/bin", "/usr/sbin", "/bin", "/sbin"]


def listed_packages(path):
    with open(path, encoding="utf-8") as listing:
        return [line.strip() for line in listing if line.strip() and not line.lstrip().startswith("#")]


def config_file(name, folder):
    """The package configuration file in a *_DIR folder, or None."""
    package = name[: -len("_DIR")]
    for candidate in (f"{package}Config.cmake", f"{package.lower()}-config.cmake"):
        if os.path.isfile(os.path.join(folder, candidate)):
            return os.path.join(folder, candidate)
    found = sorted(glob.glob(os.path.join(folder, "*[Cc]onfig.cmake")))
    return found[0] if found else None


def found_files(build_dir):
    """(cache entry, file) for every package configuration and program found."""
    found = []
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            match = CACHE_LINE.match(line.rstrip("\n"))
            if not match:
                continue
            name, kind, value = match.groups()
            if not os.path.isabs(value):
                continue  # NOTFOUND and empty entries
            if name in RUNNING_PROGRAMS:
                kind = "FILEPATH"
            if kind == "PATH" and name.endswith("_DIR") and os.path.isdir(value):
                config = config_file(name, value)
                if config:
                    found.append((name, config))
            elif kind == "FILEPATH" and os.path.isfile(value) and os.access(value, os.X_OK):
                if not LIBRARY.search(value):
                    found.append((name, value))
    return found + linked_libraries(build_dir)


def linked_libraries(build_dir):
    """(LINK_LIBRARIES, file) for every library of the system that a link
    line of the generated Ninja build names. Libraries a configure step only
    looked at (FindOpenGL's GLU) are on none, so they need no package."""
    found = set()
    try:
        with open(os.path.join(build_dir, "build.ninja"), encoding="utf-8") as ninja:
            for line in ninja:
                name, _, value = line.strip().partition(" = ")
                if name == "LINK_LIBRARIES":
                    found.update(word for word in value.split()
                                 if word.startswith("/") and not word.startswith(os.path.abspath(build_dir) + "/"))
    except FileNotFoundError:
        pass  # another generator: its programs and package configurations are still checked
    return [("LINK_LIBRARIES", path) for path in sorted(found) if os.path.isfile(path)]


def owners(paths):
    """path -> the Debian packages that installed it, trying the link's target
    and the path without /usr (merged /usr) when dpkg knows it by another name."""
    names = {}
    for path in paths:
        candidates = [path, os.path.realpath(path)]
        candidates += [c[len("/usr") :] for c in list(candidates) if c.startswith("/usr/")]
        names[path] = candidates
    # One query for all: dpkg-query reads its whole file list each time.
    result = subprocess.run(
        ["dpkg-query", "-S"] + sorted({c for cs in names.values() for c in cs}),
        capture_output=True, text=True, check=False,
    )
    owned = {}
    for line in result.stdout.splitlines():
        packages, _, path = line.partition(": ")
        if not packages.startswith("diversion by"):
            owned[path] = {p.strip().split(":")[0] for p in packages.split(",")}
    return {
        path: next((owned[c] for c in candidates if c in owned), set())
        for path, candidates in names.items()
    }


def package_depends(build_dir):
    """The package's declared dependencies, each a list of alternatives
    (version constraints dropped), from the CPack configuration the
    configure step wrote; [] where there is none."""
    try:
        with open(os.path.join(build_dir, "CPackConfig.cmake"), encoding="utf-8") as config:
            match = re.search(r'^set\(CPACK_DEBIAN_PACKAGE_DEPENDS "([^"]*)"\)', config.read(), re.M)
    except FileNotFoundError:
        return []
    if not match:
        return []
    return [[re.sub(r"\(.*?\)", "", name).strip() for name in choice.split("|")]
            for choice in match.group(1).split(",") if choice.strip()]


def providers(name):
    """The real packages that provide a virtual package."""
    result = subprocess.run(["apt-cache", "showpkg", name], capture_output=True, text=True, check=False)
    lines = result.stdout.split("Reverse Provides:", 1)
    return {line.split()[0] for line in lines[1].splitlines() if line.strip()} if len(lines) == 2 else set()


def base_packages():
    """What every Debian system has without being asked for it."""
    result = subprocess.run(
        ["dpkg-query", "-W", "-f", "${Package} ${Essential} ${Priority}\n"],
        capture_output=True, text=True, check=True,
    )
    base = set()
    for line in result.stdout.splitlines():
        fields = line.split()
        if len(fields) == 3 and (fields[1] == "yes" or fields[2] == "required"):
            base.add(fields[0])
    return base


def dependency_graph(roots):
    """package -> its choices, each a list of alternatives, each alternative
    the set of real packages that would satisfy it ({} when none can)."""
    result = subprocess.run(
        ["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests",
         "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances"] + sorted(roots),
        # It fails only when it knows none of them; then every listed one is named.
        capture_output=True, text=True, check=False,
    )
    graph = {}
    choices = None
    alternatives = None
    continues = False
    for line in result.stdout.splitlines():
        if not line.startswith(" "):
            name = line.strip()
            choices = None if name.startswith("<") or name in graph else graph.setdefault(name, [])
            continues = False
            continue
        if choices is None:
            continue
        match = re.match(r"^ (\|| )(Depends|PreDepends): (.*)$", line)
        if match:
            target = match.group(3)
            if not continues:
                alternatives = []
                choices.append(alternatives)
            # A virtual package (<name>) is satisfied by the providers listed under it.
            alternatives.append(set() if target.startswith("<") else {target.split(":")[0]})
            continues = match.group(1) == "|"
        elif line.startswith("    ") and alternatives:
            alternatives[-1].add(line.strip().split(":")[0])  # a provider of the virtual package
    return graph


def installed_closure(graph, roots):
    closure = set()
    todo = [r for r in roots if r in graph]
    while todo:
        package = todo.pop()
        if package in closure:
            continue
        closure.add(package)
        for alternatives in graph.get(package, []):
            # apt takes the first alternative it can install.
            chosen = next((a for a in alternatives if a & graph.keys()), set())
            todo.extend(chosen & graph.keys())
    return closure


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: check-deps.py BUILD_DIR [PACKAGE_LIST]", file=sys.stderr)
        return 2
    build_dir = sys.argv[1]
    listing = sys.argv[2] if len(sys.argv) == 3 else os.path.join(HERE, "debian-packages.txt")
    listed = listed_packages(listing)
    roots = set(listed) | base_packages()
    graph = dependency_graph(roots)
    closure = installed_closure(graph, roots)
    unknown = [package for package in listed if package not in graph]

    missing = {}
    unowned = []
    files = found_files(build_dir)
    # A program that no package installed may shadow a system one of the same
    # name on this machine (a wrapper earlier in PATH); a fresh machine runs
    # the system one.
    system = {
        path: [os.path.join(b, os.path.basename(path)) for b in SYSTEM_BIN
               if os.path.isfile(os.path.join(b, os.path.basename(path)))]
        for _, path in files if not path.endswith(".cmake")
    }
    owned = owners({path for _, path in files} | {p for ps in system.values() for p in ps})
    for name, path in files:
        packages = owned[path]
        if not packages:
            stand_in = next((p for p in system.get(path, []) if owned[p]), None)
            if stand_in:
                print(f"note: {name} is {path} here, which no package installed; "
                      f"a fresh machine runs {stand_in}")
                path, packages = stand_in, owned[stand_in]
        if not packages:
            unowned.append((name, path))
        elif not packages & closure:
            for package in sorted(packages):
                missing.setdefault(package, []).append(f"{name} ({path})")

    depends = package_depends(build_dir)
    for choice in depends:
        if not any(name in closure or providers(name) & closure for name in choice):
            missing.setdefault(choice[0], []).append(
                "the package's Depends (" + " | ".join(choice) + ")")

    for package, uses in sorted(missing.items()):
        print(f"missing from {listing}: {package}, needed for", file=sys.stderr)
        for use in uses:
            print(f"    {use}", file=sys.stderr)
    for name, path in unowned:
        print(f"{name} is {path}, which no Debian package installed", file=sys.stderr)
    for package in unknown:
        print(f"{listing} lists {package}, which apt knows as no real package", file=sys.stderr)
    if missing or unowned or unknown:
        return 1
    print(f"{len(files)} package configurations and programs found by the build and "
          f"{len(depends)} run-time dependencies of the package, all from the {len(listed)} listed packages")
    return 0


if __name__ == "__main__":
    sys.exit(main())
