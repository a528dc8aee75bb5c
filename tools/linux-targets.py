#!/usr/bin/env python3
"""The Linux targets of cmake/linux-targets.txt, for the scripts that use them.

  linux-targets.py list [--cross] [--deb] [--rpm] FIELD...
      each row's FIELDs (deb, rpm, triplet, qemu, bits, order, deb-file,
      build, scan, why), blank-separated, one row a line; --cross: cross-built
      rows only, --deb: rows that make a .deb, --rpm: rows with an .rpm
  linux-targets.py emulator DEB
      the command that runs a program of that target here: qemu-user with
      the cross compiler's C library
  linux-targets.py presets
      writes cmake/linux-presets.json, the presets of every target
  linux-targets.py check
      fails unless cmake/linux-presets.json is what `presets` writes and the
      README's table of Linux targets (its first four columns: deb, rpm,
      triplet, deb-file) names every row as the table does

A failure of its own (a table it cannot read) ends it with 125."""
import json
import os
import re
import sys

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
TABLE = os.path.join(TOP, "cmake", "linux-targets.txt")
PRESETS = os.path.join(TOP, "cmake", "linux-presets.json")
FIELDS = ["deb", "rpm", "triplet", "qemu", "bits", "order", "deb-file", "build", "scan"]


def harness(why):
    print("linux-targets.py: " + why, file=sys.stderr)
    sys.exit(125)


def rows():
    found = []
    for number, line in enumerate(open(TABLE, encoding="ascii"), 1):
        text, _, why = line.partition("#")
        words = text.split()
        if not words:
            continue
        if len(words) != len(FIELDS):
            harness("%s:%d: %d fields, not %d" % (TABLE, number, len(words), len(FIELDS)))
        row = dict(zip(FIELDS, words))
        row["why"] = why.strip()
        if row["bits"] not in ("32", "64") or row["order"] not in ("little", "big") or \
                row["deb-file"] not in ("yes", "no") or row["build"] not in ("native", "cross") or \
                row["scan"] not in ("sse2", "neon", "word64", "word32"):
            harness("%s:%d: a field holds what it may not: %s" % (TABLE, number, line.strip()))
        if row["deb-file"] == "no" and not row["why"]:
            harness("%s:%d: no .deb, and no reason after a #" % (TABLE, number))
        found.append(row)
    if [r["build"] for r in found].count("native") != 1:
        harness(TABLE + ": not exactly one native row")
    return found


def emulator(r):
    """qemu-user with the cross compiler's own C library (its loader's match,
    even where the machine has that architecture's libc6 too)."""
    lib = "/usr/" + r["triplet"]
    return "qemu-%s -L %s -E LD_LIBRARY_PATH=%s/lib" % (r["qemu"], lib, lib)


def describe(r):
    bits = "%s-bit" % r["bits"]
    order = ", big-endian" if r["order"] == "big" else ""
    return "Linux on %s (%s, %s%s)" % (r["deb"], r["triplet"], bits, order)


def presets():
    configure, build, test, workflow = [], [], [], []
    for r in rows():
        a = r["deb"]
        if r["build"] == "cross":
            configure.append({
                "name": "linux-" + a,
                "inherits": "common",
                "displayName": "autofile for %s, cross-built with Debian's g++; its tests under qemu-%s"
                               % (describe(r), r["qemu"]),
                "toolchainFile": "${sourceDir}/cmake/linux-cross.cmake",
                "cacheVariables": {"CMAKE_BUILD_TYPE": "RelWithDebInfo", "AUTOFILE_LINUX_TARGET": a},
            })
            configure.append({
                "name": "linux-%s-release" % a,
                "inherits": ["release-flags", "linux-" + a],
                "displayName": "The %s program as it ships in its .deb" % a if r["deb-file"] == "yes"
                else "The %s program built as it would ship (it has no .deb)" % a,
            })
            release = "linux-%s-release" % a
            test.append({"name": "linux-" + a, "configurePreset": "linux-" + a,
                         "output": {"outputOnFailure": True},
                         "execution": {"noTestsAction": "error"}})
            workflow.append({"name": "linux-" + a, "steps": [
                {"type": "configure", "name": "linux-" + a},
                {"type": "build", "name": "linux-" + a},
                {"type": "test", "name": "linux-" + a}]})
        configure.append({
            "name": "linux-%s-static" % a,
            "inherits": ["static-flags", release] if r["build"] == "cross"
            else ["static-flags", "release-flags", "common"],
            "displayName": "The %s program as its portable tarball and .rpm hold it: linked statically"
                           % a,
        })
    for c in configure:
        build.append({"name": c["name"], "configurePreset": c["name"]})
    return {
        "version": 6,
        "include": ["base-presets.json"],
        "configurePresets": configure,
        "buildPresets": build,
        "testPresets": test,
        "workflowPresets": workflow,
    }


def presets_text():
    return json.dumps(presets(), indent=2) + "\n"


def readme_rows():
    """The rows of the README's table of Linux targets: its lines between the
    markers, as "deb rpm triplet deb-file"."""
    text = open(os.path.join(TOP, "README.md"), encoding="utf-8").read()
    m = re.search(r"<!-- linux-targets -->\n(.*?)<!-- /linux-targets -->", text, re.S)
    if not m:
        return None
    got = []
    for line in m.group(1).splitlines():
        cells = [c.strip().strip("`") for c in line.strip().strip("|").split("|")]
        if len(cells) < 4 or cells[0] in ("target", "") or set(cells[0]) <= set("-: "):
            continue
        got.append(" ".join(cells[:4]))
    return got


def main(argv):
    if not argv:
        harness("usage: linux-targets.py list|emulator|presets|check ...")
    if argv[0] == "list":
        want, only = [], set()
        for a in argv[1:]:
            if a.startswith("--"):
                only.add(a[2:])
            elif a in FIELDS + ["why"]:
                want.append(a)
            else:
                harness("no field " + a)
        for r in rows():
            if "cross" in only and r["build"] != "cross":
                continue
            if "deb" in only and r["deb-file"] != "yes":
                continue
            if "rpm" in only and r["rpm"] == "-":
                continue
            print(" ".join(r[f] for f in want))
        return 0
    if argv[0] == "emulator":
        if len(argv) != 2:
            harness("usage: linux-targets.py emulator DEB")
        for r in rows():
            if r["deb"] == argv[1]:
                print(emulator(r))
                return 0
        harness("no target " + argv[1])
    if argv[0] == "presets":
        with open(PRESETS, "w", encoding="ascii") as f:
            f.write(presets_text())
        return 0
    if argv[0] == "check":
        failed = False
        if not os.path.exists(PRESETS) or open(PRESETS, encoding="ascii").read() != presets_text():
            print("FAIL: cmake/linux-presets.json is not what cmake/linux-targets.txt makes: "
                  "run tools/linux-targets.py presets")
            failed = True
        want = ["%s %s %s %s" % (r["deb"], r["rpm"], r["triplet"], r["deb-file"]) for r in rows()]
        got = readme_rows()
        if got != want:
            print("FAIL: the README's table of Linux targets (between <!-- linux-targets --> and "
                  "<!-- /linux-targets -->) is not the table's: %s, not %s" % (got, want))
            failed = True
        if not failed:
            print("linux targets: %d rows; the presets and the README's table agree" % len(want))
        return 1 if failed else 0
    harness("no command " + argv[0])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
