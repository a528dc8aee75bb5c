#!/usr/bin/env bash
# The buildinfo file as Debian's own parser reads it (python3-debian's
# deb822, Debian's python3):
#   buildinfo.sh DIST
# - named autofile_VERSION_ARCH.buildinfo, as Debian's tools name theirs;
# - the fields of deb-buildinfo(5), each Checksums field listing every other
#   artifact with its size and sum (SHA256SUMS and its signature aside);
# - Installed-Build-Depends a list of exact relations that holds every
#   essential package and build-essential at their installed versions, and
#   whatever else it names at the installed version too; a cross-built
#   .deb's buildinfo names, in X-Autofile-Shlibs, every library package of
#   its architecture that its Depends names, at an exact version;
# - no path of the build machine in it.
set -euo pipefail
. "$(dirname "$0")/../support/runner.sh"
dist=$(cd "$1" && pwd -P)
arch=$(dpkg --print-architecture)
/usr/bin/python3 -c 'import debian.deb822' 2>/dev/null ||
  { echo "buildinfo.sh: Debian's python3 has no deb822 (Debian package python3-debian)" >&2; exit 125; }
# Every installed package: name (with :arch where foreign), version, essential.
export INSTALLED
INSTALLED=$(dpkg-query -W -f '${db:Status-Abbrev}\t${Package}\t${Architecture}\t${Version}\t${Essential}\n' |
  awk -F'\t' -v arch="$arch" '$1 ~ /^ii/ { name = ($3 == arch || $3 == "all") ? $2 : $2 ":" $3; print name "\t" $4 "\t" $5 }')
/usr/bin/python3 - "$dist" "$arch" "$PWD" <<'PY'
import hashlib, os, subprocess, sys
from debian import deb822

dist, arch, here = sys.argv[1], sys.argv[2], sys.argv[3]
installed, essential = {}, set()
for line in os.environ["INSTALLED"].splitlines():
    name, version, ess = line.split("\t")
    installed[name] = version
    if ess == "yes":
        essential.add(name)
failed = False
def bad(why):
    global failed
    print("FAIL: buildinfo: " + why)
    failed = True

names = sorted(os.listdir(dist))
infos = [n for n in names if n.endswith(".buildinfo")]
version = None
for n in names:
    if n.startswith("autofile_") and n.endswith("_%s.deb" % arch):
        version = n[len("autofile_"):-len("_%s.deb" % arch)]
# One for what this machine's architecture lists, one for each .deb built
# for another.
cross = sorted(n[len("autofile_%s_" % version):-len(".deb")] for n in names
               if n.startswith("autofile_%s_" % version) and n.endswith(".deb")
               and n != "autofile_%s_%s.deb" % (version, arch))
expected = sorted("autofile_%s_%s.buildinfo" % (version, a) for a in [arch] + cross)
if infos != expected:
    bad("the folder holds %s, not %s" % (infos, expected))
    sys.exit(1)
cross_debs = ["autofile_%s_%s.deb" % (version, a) for a in cross]

def check(wanted, listed, host):
    path = os.path.join(dist, wanted)
    text = open(path, encoding="utf-8").read()
    paragraphs = list(deb822.Deb822.iter_paragraphs(open(path, encoding="utf-8")))
    if len(paragraphs) != 1:
        bad("%d paragraphs, not one" % len(paragraphs))
    info = deb822.BuildInfo(text)
    raw = paragraphs[0]
    for field in ("Format", "Source", "Binary", "Architecture", "Version", "Checksums-Md5",
                  "Checksums-Sha1", "Checksums-Sha256", "Build-Architecture", "Build-Date",
                  "Installed-Build-Depends", "Environment"):
        if field not in raw:
            bad(wanted + ": no " + field)
    if raw.get("Version") != version:
        bad("%s: Version %s, the .deb's is %s" % (wanted, raw.get("Version"), version))
    if raw.get("Build-Architecture") != arch:
        bad(wanted + ": Build-Architecture " + str(raw.get("Build-Architecture")))
    want_arch = host if host else "source " + arch
    if raw.get("Architecture") != want_arch:
        bad("%s: Architecture %s, not %s" % (wanted, raw.get("Architecture"), want_arch))
    if raw.get("Host-Architecture") != host:
        bad("%s: Host-Architecture %s, not %s" % (wanted, raw.get("Host-Architecture"), host))
    for field, algorithm, key in (("Checksums-Md5", "md5", "md5"), ("Checksums-Sha1", "sha1", "sha1"),
                                  ("Checksums-Sha256", "sha256", "sha256")):
        got = {}
        for line in raw.get(field, "").strip().splitlines():
            digest, size, name = line.split()
            got[name] = (digest, int(size))
        if sorted(got) != listed:
            bad("%s: %s lists %s, not %s" % (wanted, field, sorted(got), listed))
        for name in listed:
            data = open(os.path.join(dist, name), "rb").read()
            if got.get(name) != (hashlib.new(algorithm, data).hexdigest(), len(data)):
                bad("%s: %s: %s is not that of the file" % (wanted, field, name))
    relations = info.relations["installed-build-depends"]
    depends = {}
    for alternatives in relations:
        if len(alternatives) != 1:
            bad("%s: an alternative in Installed-Build-Depends: %s" % (wanted, alternatives))
            continue
        r = alternatives[0]
        name = r["name"] + (":" + r["archqual"] if r.get("archqual") else "")
        if not r.get("version") or r["version"][0] != "=":
            bad("%s: %s without an exact version" % (wanted, name))
            continue
        depends[name] = r["version"][1]
    for name in sorted(essential | ({"build-essential"} & set(installed))):
        if name not in depends:
            bad("%s: Installed-Build-Depends leaves out %s" % (wanted, name))
    for name, version_held in depends.items():
        if installed.get(name) != version_held:
            bad("%s: %s (= %s), installed is %s" % (wanted, name, version_held, installed.get(name)))
    for where in (dist, here):
        if where in text:
            bad(wanted + ": it names the path " + where)
    # A cross-built .deb's dependencies are what dpkg-shlibdeps read, its
    # architecture's libraries as Debian ships them: every package its
    # Depends names, of that architecture, at an exact version.
    if host:
        shlibs = {}
        for line in raw.get("X-Autofile-Shlibs", "").strip().splitlines():
            for relation in deb822.PkgRelation.parse_relations(line):
                r = relation[0]
                if r.get("archqual") != host or not r.get("version") or r["version"][0] != "=":
                    bad("%s: X-Autofile-Shlibs: %s is not PACKAGE:%s (= VERSION)" % (wanted, line, host))
                shlibs[r["name"]] = r.get("version")
        control = subprocess.run(["dpkg-deb", "-f", os.path.join(dist, listed[0]), "Depends"],
                                 capture_output=True, text=True, check=True).stdout
        for relation in deb822.PkgRelation.parse_relations(control):
            for r in relation:
                if r["name"] not in shlibs:
                    bad("%s: the .deb depends on %s, and X-Autofile-Shlibs leaves out %s:%s"
                        % (wanted, r["name"], r["name"], host))
    elif "X-Autofile-Shlibs" in raw:
        bad(wanted + ": X-Autofile-Shlibs in the buildinfo of this machine's own artifacts")
    return len(listed), len(depends)

native = "autofile_%s_%s.buildinfo" % (version, arch)
listed = [n for n in names
          if n not in infos and n not in cross_debs and n not in ("SHA256SUMS", "SHA256SUMS.asc")]
counts = {native: check(native, listed, None)}
for a, deb in zip(cross, cross_debs):
    wanted = "autofile_%s_%s.buildinfo" % (version, a)
    counts[wanted] = check(wanted, [deb], a)
if not failed:
    for wanted, (artifacts, packages) in sorted(counts.items()):
        print("buildinfo: %s reads as deb-buildinfo(5) says: %d artifacts, %d packages, every "
              "essential one" % (wanted, artifacts, packages))
sys.exit(1 if failed else 0)
PY
