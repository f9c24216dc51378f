#!/usr/bin/env python3
"""Runs clang-tidy over the project's own sources of a configured build, each
file only when something it is checked with changed since it last passed.

    scripts/clang-tidy-cached.py SOURCE_DIR BUILD_DIR

A file passes from the cache when its key is one a clean pass left: the
SHA-256 of clang-tidy's version, the .clang-tidy files above the source, the
compile command, and the path and content of the source and of every file it
includes, system headers and generated ones too, as the compiler lists them
(-M) from the sources as they are now. So a header change rechecks each file
that includes it, and an include added to a file is followed at once. Only
clean passes are kept; a failing file is checked again on every run.

The keys live in BUILD_DIR/clang-tidy-cache.txt, the last few per file;
what this run checked is in BUILD_DIR/clang-tidy-checked.txt. CLANG_TIDY
names the program (default clang-tidy). Exits 1 when clang-tidy found
anything.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import threading

CLANG_TIDY = os.environ.get("CLANG_TIDY", "clang-tidy")
# clang-tidy counts the warnings it suppressed in other people's headers on
# stderr; only its findings matter.
SUPPRESSED_COUNT = re.compile(r"^[0-9]+ warnings? generated\.$")
# The compiler's own output and dependency options, which -M replaces.
OUTPUT_OPTIONS = {"-o", "-MF", "-MT", "-MQ"}
OUTPUT_FLAGS = {"-c", "-MD", "-MMD"}
# Clean passes kept per file: this run's and the last few before it.
KEYS_PER_FILE = 4


def project_sources(entries, source, build):
    """The compile_commands entries of the project's own sources, generated
    ones (in a build folder) left out, one per file."""
    chosen = {}
    for entry in entries:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        generated = path.startswith((build + "/", source + "/build/"))
        if path.startswith(source + "/") and not generated:
            chosen.setdefault(path, entry)
    return dict(sorted(chosen.items()))


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def included_files(entry):
    """Every file the compile command reads for the source, or None when the
    compiler cannot say (the file is then checked, and not cached)."""
    command = []
    words = iter(arguments(entry))
    for word in words:
        if word in OUTPUT_OPTIONS:
            next(words, None)
        elif word not in OUTPUT_FLAGS:
            command.append(word)
    result = subprocess.run(command + ["-M"], cwd=entry["directory"], capture_output=True, check=False)
    if result.returncode != 0:
        return None
    # A make rule: "target: dep dep \<newline> dep ...", blanks in names escaped.
    rule = result.stdout.decode("utf-8", "surrogateescape").replace("\\\n", " ")
    _, _, deps = rule.partition(": ")
    names = re.findall(r"(?:\\.|[^\s\\])+", deps)
    return sorted({os.path.normpath(os.path.join(entry["directory"], re.sub(r"\\(.)", r"\1", name)))
                   for name in names})


class Contents:
    """SHA-256 of files, each read once however many sources include it."""

    def __init__(self):
        self.known = {}
        self.lock = threading.Lock()

    def __call__(self, path):
        with self.lock:
            if path in self.known:
                return self.known[path]
        try:
            with open(path, "rb") as file:
                digest = hashlib.sha256(file.read()).hexdigest()
        except OSError:
            digest = None
        with self.lock:
            self.known[path] = digest
        return digest


def configs(path):
    """The .clang-tidy files clang-tidy may read for a source: in its folder
    and every folder above (InheritParentConfig reaches them all)."""
    found = []
    folder = os.path.dirname(path)
    while True:
        candidate = os.path.join(folder, ".clang-tidy")
        if os.path.isfile(candidate):
            found.append(candidate)
        parent = os.path.dirname(folder)
        if parent == folder:
            return found
        folder = parent


def cache_key(path, entry, common, contents):
    files = included_files(entry)
    if files is None:
        return None
    read = [(name, contents(name)) for name in sorted(set(files) | set(configs(path)) | {path})]
    if any(digest is None for _, digest in read):
        return None
    material = {"common": common, "directory": entry["directory"], "command": arguments(entry), "files": read}
    return hashlib.sha256(json.dumps(material).encode("utf-8", "surrogateescape")).hexdigest()


def run_clang_tidy(path, build, options):
    result = subprocess.run([CLANG_TIDY, *options, "-p", build, path], capture_output=True, text=True, check=False)
    errors = "".join(line for line in result.stderr.splitlines(keepends=True)
                     if not SUPPRESSED_COUNT.match(line.strip()))
    return result.returncode, result.stdout, errors


def cache_lines(sources, keys, passed, earlier):
    """The keys to keep: each file's clean pass of this run, and a few of its
    earlier ones, so that undoing an edit or going back to another branch
    finds them again. The key of a file that failed now is dropped."""
    lines = []
    for path in sources:
        kept = [passed[path]] if path in passed else []
        kept += [key for key in earlier.get(path, []) if key not in kept and key != keys[path]]
        lines += [f"{key} {path}" for key in kept[:KEYS_PER_FILE]]
    return lines


def write_lines(path, lines):
    temporary = path + ".new"
    with open(temporary, "w", encoding="utf-8", errors="surrogateescape") as file:
        file.writelines(line + "\n" for line in lines)
    os.replace(temporary, path)


def main():
    if len(sys.argv) != 3:
        print("usage: clang-tidy-cached.py SOURCE_DIR BUILD_DIR", file=sys.stderr)
        return 2
    source, build = (os.path.realpath(p) for p in sys.argv[1:])
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as commands:
        sources = project_sources(json.load(commands), source, build)
    write_lines(os.path.join(build, "clang-tidy-files.txt"), sources)

    options = ["--quiet"]
    version = subprocess.run([CLANG_TIDY, "--version"], capture_output=True, text=True, check=True).stdout
    common = {"clang-tidy": version, "options": options}
    cache_path = os.path.join(build, "clang-tidy-cache.txt")
    earlier = {}  # path -> the keys it passed with, newest first
    try:
        with open(cache_path, encoding="utf-8", errors="surrogateescape") as cache:
            for line in cache:
                key, _, path = line.rstrip("\n").partition(" ")
                earlier.setdefault(path, []).append(key)
    except FileNotFoundError:
        pass
    passed_before = {key for keys in earlier.values() for key in keys}

    cores = len(os.sched_getaffinity(0))  # those this process may use, as nproc counts
    contents = Contents()
    with concurrent.futures.ThreadPoolExecutor(cores) as pool:
        keys = dict(zip(sources, pool.map(lambda p: cache_key(p, sources[p], common, contents), sources)))
    passed = {path: key for path, key in keys.items() if key is not None and key in passed_before}
    to_check = [path for path in sources if path not in passed]
    write_lines(os.path.join(build, "clang-tidy-checked.txt"), to_check)
    print(f"clang-tidy: {len(sources)} files, {len(to_check)} to check, "
          f"{len(passed)} unchanged since they last passed", flush=True)

    failed = []
    printing = threading.Lock()
    # clang-tidy takes much memory on Qt's headers: half the cores.
    jobs = max(1, cores // 2)
    try:
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            checks = {pool.submit(run_clang_tidy, path, build, options): path for path in to_check}
            for done in concurrent.futures.as_completed(checks):
                path = checks[done]
                status, out, errors = done.result()
                with printing:
                    sys.stdout.write(out)
                    sys.stdout.flush()
                    sys.stderr.write(errors)
                    sys.stderr.flush()
                if status != 0:
                    failed.append(path)
                # A file edited while it was checked passed as it was then,
                # not as it is now.
                elif keys[path] is not None and cache_key(path, sources[path], common, Contents()) == keys[path]:
                    passed[path] = keys[path]
    finally:
        # Also after an interrupted run: what passed so far stays passed.
        write_lines(cache_path, cache_lines(sources, keys, passed, earlier))
    if failed:
        print(f"clang-tidy: {len(failed)} files failed: {' '.join(sorted(failed))}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
