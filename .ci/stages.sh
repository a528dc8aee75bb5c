# The stages of CI, in the order .ci/run runs them, each with what it
# does: the one list of them. Sourced by .ci/run, which checks at its start
# that every stage has its function, stage_NAME (a - in NAME is a _ there),
# and every such function its line here. A stage builds what it needs
# itself: the builds are incremental, so a stage after the one that built
# them costs nothing more.
stage_table=$(cat <<'STAGES'
install           (root) apt-get: what a fresh machine lacks; the fr_FR.UTF-8 locale
style             house style, clang-tidy, the manual page's lint, one version everywhere
sanitize          the suite under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer
fuzz              libFuzzer on the conversion for 60 seconds
windows           autofile.exe (64-bit), cross-built; its unit tests under Wine
windows32         autofile.exe (32-bit), cross-built; its unit tests under 32-bit Wine
tests             the README's test command: every test of the check preset (asserts kept)
cross             Linux on every other processor of cmake/linux-targets.txt, cross-built: every test of each under qemu-user, the same system calls as amd64's
faults            the real binary under injected faults, and killed at random moments
bench             the benchmark runs once on a small input (its figures are not checked)
windows-e2e       the end-to-end cases against both autofile.exe under Wine
batch             the example batch file, redirections into the files under Wine's cmd, a console's Ctrl-C
dos               AUTOFILE.COM under DOSBox: end to end from three starts, FAT disks, the machine, a break at every call, three builds compared
freedos           AUTOFILE.COM on FreeDOS under QEMU, the same (skipped without the boot floppy)
cmake-install     cmake --install puts the program, the manual and the docs in place
release           (root for its full disk) the release from two clones, one in a folder with a blank, two at once, a full disk: the same bytes
artifacts         each artifact as its taker finds it; the FreeDOS package installed and run
release-safety    (root for a read-only disk and another owner) the release keeps what it did not make, refuses early, is old or whole new after any signal, outlives a certificate
release-rebuilds  (root for a missing locale and another user) the same SHA256SUMS from the source archive, through a link, in French, by another user
release-variants  signed with Debian's flags, built with clang: what the buildinfo tells apart
deb               the .debs: lintian, hardening, its maintainer, each installed in a dpkg root and its program run (the cross-built ones under qemu-user)
portable          (root for chroot) the tarballs' static programs in an empty root, the end-to-end suite against each, their calls; the .rpms linted, installed in an rpm root, run, erased; the start's cost
exe               both autofile.exe: version resource, manifest, processor floor; every program's version
valgrind          the example under valgrind
STAGES
)
stages=()
while read -r name _; do stages+=("$name"); done <<<"$stage_table"
unset name

about() { sed -n "s/^$1  *//p" <<<"$stage_table"; }

known() {
  local stage
  for stage in "${stages[@]}"; do [ "$stage" = "$1" ] && return 0; done
  return 1
}

# Every stage has its function and every stage function its stage; false,
# with what is wrong, when not.
stages_whole() {
  local stage fn whole=0
  for stage in "${stages[@]}"; do
    declare -F "stage_${stage//-/_}" >/dev/null || { echo ".ci/stages.sh: the stage $stage has no function stage_${stage//-/_}" >&2; whole=1; }
  done
  while read -r _ _ fn; do
    [[ $fn == stage_* ]] || continue
    stage=${fn#stage_}
    known "${stage//_/-}" || { echo ".ci/stages.sh: $fn is no stage of the table" >&2; whole=1; }
  done < <(declare -F)
  return "$whole"
}

# Before the first stage. With no stage named, the build folder starts
# afresh. Every temporary folder of the run, Wine's prefix among them, lies
# in one that goes when the run ends, whichever way it ends.
setup() {
  export AUTOFILE_BUILD_SUBDIR=/ci
  build=build/ci
  (($1)) || rm -rf "$build"
  ci_tmp=$(mktemp -d)
  export TMPDIR=$ci_tmp
  trap cleanup EXIT
  CMAKE_BUILD_PARALLEL_LEVEL=$(nproc)
  CTEST_PARALLEL_LEVEL=$(nproc)
  export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL
  export WINEDEBUG=-all WINEPREFIX=$ci_tmp/wine
  export DEBFULLNAME="autofile CI" DEBEMAIL="ci@autofile.invalid" AUTOFILE_SITE="https://autofile.invalid/"
  version=$(packaging/version.sh)
  arch=$(dpkg --print-architecture)
  helpers=$PWD/$build/dos/tests/dos
  . tests/dos/boot-image.sh
  boot=$freedos_boot_image
  # Wine's loaders, 64-bit and 32-bit.
  wine64=/usr/lib/wine/wine64
  wine32=/usr/lib/wine/wine
  wine_started=0
}

cleanup() {
  if ((wine_started)); then wineserver -k 2>/dev/null || true; fi
  rm -rf "$ci_tmp"
}

# One wineserver for the whole run, and Wine's services (64-bit and 32-bit)
# started here with none of ctest's pipes: otherwise each test's first Wine
# process starts a server and services that hold ctest's output open until
# they linger out, about 3 s a test.
wine_ready() {
  ((wine_started)) && return 0
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot --init </dev/null >/dev/null 2>&1  # the prefix's first start takes a few seconds
  "$wine32" cmd /c exit </dev/null >/dev/null 2>&1
  wine_started=1
}

built() {  # PRESET...: configured and built, quietly
  local preset
  for preset; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" >/dev/null
  done
}

# A clean clone of this commit in $build/NAME, anew.
clone() {
  rm -rf -- "${build:?}/$1"
  git clone -q . "$build/$1"
}

# The reference release, from the clone $build/first into its build/dist;
# made by the release stage, or here when a run names a later stage alone.
reference_dist() {
  dist=$build/first/build/dist
  [ -f "$dist/SHA256SUMS" ] &&
    [ "$(git -C "$build/first" rev-parse HEAD)" = "$(git rev-parse HEAD)" ] && return 0
  clone first
  (cd "$build/first" && AUTOFILE_BUILD_SUBDIR="" bash tools/release.sh >/dev/null)
}

stage_install() {
  # The table of Linux targets is read by python3, which a new machine may lack.
  if ! command -v python3 >/dev/null; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y python3
  fi
  local packages=() lean=() name kind
  while read -r name kind; do
    [[ -z $name || $name == \#* ]] && continue
    if [ "$kind" = lean ]; then lean+=("$name"); else packages+=("$name"); fi
  done <.ci/packages.list
  # The release's tools, by the package that brings each.
  while read -r _ name _; do
    [[ -z $name || $name == \#* ]] || packages+=("$name")
  done < <(grep -v '^#' packaging/tools.list)
  # Every Linux target's cross compiler (cmake/linux-targets.txt).
  local triplet
  while read -r triplet; do packages+=("g++-$triplet"); done < <(python3 tools/linux-targets.py list --cross triplet)
  local missing=() missing_lean=() p
  installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
  for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
  # Debian makes g++-multilib conflict with the cross compilers: where it
  # is installed and they are wanted, it gives way to g++-12-multilib,
  # which keeps the same 32-bit headers.
  if installed g++-multilib && [[ " ${missing[*]} " == *"-linux-gnu"* ]]; then
    echo "g++-multilib gives way to the cross compilers; g++-12-multilib keeps its headers"
    missing+=(g++-multilib- gcc-multilib-)
  fi
  for p in "${lean[@]}"; do installed "$p" || missing_lean+=("$p"); done
  if ((${#missing[@]} + ${#missing_lean[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    # wine32 is an i386 package: 32-bit Windows programs run through it.
    [[ " ${missing[*]} " != *":i386 "* ]] || dpkg --add-architecture i386
    apt-get update
    ((${#missing[@]} == 0)) || apt-get install -y "${missing[@]}"
    ((${#missing_lean[@]} == 0)) || apt-get install -y --no-install-recommends "${missing_lean[@]}"
  fi
  # The architectures of the cross-built .debs, known to dpkg and apt: the
  # release downloads their C libraries' packages, which dpkg-shlibdeps
  # reads their dependencies from (packaging/foreign-shlibs.sh).
  local deb_arch added=0
  while read -r deb_arch; do
    dpkg --print-foreign-architectures | grep -q -x "$deb_arch" && continue
    dpkg --add-architecture "$deb_arch"
    added=1
  done < <(python3 tools/linux-targets.py list --cross --deb deb)
  ((added == 0)) || apt-get update
  # A locale that sorts names otherwise than byte order, for the release.
  locale -a | grep -q -i -x 'fr_FR.utf-\?8' || localedef -i fr_FR -f UTF-8 fr_FR.UTF-8
  echo "every package is there"
}

stage_style() {
  cmake --preset default >/dev/null
  bash tools/check-style.sh
  local lint
  lint=$(groff -man -ww -z doc/autofile.1 2>&1)
  [ -z "$lint" ] || { echo "$lint"; return 1; }
  mandoc -T lint -W warning doc/autofile.1
  cmake -DVERSION="$version" -DSOURCE="$PWD" -P cmake/check-version.cmake
}

stage_sanitize() { cmake --workflow --preset sanitize; }

stage_fuzz() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  mkdir -p "$build/fuzz/corpus"
  cp tests/fuzz/corpus/* "$build/fuzz/corpus/"
  # A finding stops the run with a failure; its input is left in the fuzz
  # build folder and belongs in tests/fuzz/corpus/ once the fault is mended.
  "$build/fuzz/tests/conversion_fuzzer" -max_total_time=60 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz/" "$build/fuzz/corpus"
  echo "fuzzing: no finding"
}

stage_windows() {
  wine_ready
  cmake --workflow --preset windows
}

stage_windows32() {
  wine_ready
  cmake --workflow --preset windows32
}

stage_tests() { cmake --workflow --preset check; }

# The Linux targets cross-built (cmake/linux-targets.txt), by the .deb's
# architecture.
cross_targets() {
  mapfile -t cross_targets < <(python3 tools/linux-targets.py list --cross deb)
}
# A megabyte of macro text for the stages that compare calls, made once a
# run (the generator refuses to write over a file); needs the default build.
macro_input() {
  [ -f "$ci_tmp/macro.mac" ] || "$build/default/bench/autofile-bench" --input "$ci_tmp/macro.mac" --size 1
}

# The command that runs a target's program here (tools/linux-targets.py).
emulator() { python3 tools/linux-targets.py emulator "$1"; }

# All at once, each with a log of its own, shown when it fails.
stage_cross() {
  local target preset failed=0
  cross_targets
  declare -A pids
  for target in "${cross_targets[@]}"; do
    preset=linux-$target
    cmake --workflow --preset "$preset" >"$ci_tmp/$preset.log" 2>&1 &
    pids[$preset]=$!
  done
  for target in "${cross_targets[@]}"; do
    preset=linux-$target
    if wait "${pids[$preset]}"; then
      echo "$preset: $(grep 'tests passed' "$ci_tmp/$preset.log")"
    else
      cat "$ci_tmp/$preset.log"
      echo "$preset: FAILED"
      failed=1
    fi
  done
  ((failed == 0)) || return 1
  # The same system calls as amd64's, on a megabyte of macro text.
  built default
  macro_input
  local arch
  for arch in "${cross_targets[@]}"; do
    # shellcheck disable=SC2046  # the emulator command split into its words
    bash tools/compare-calls-qemu.sh "$build/default/autofile" "$ci_tmp/macro.mac" \
      $(emulator "$arch") "$build/linux-$arch/autofile" >"$ci_tmp/calls-$arch.log" 2>&1 &
    pids[$arch]=$!
  done
  for arch in "${cross_targets[@]}"; do
    wait "${pids[$arch]}" || failed=1
    sed "s/^/linux-$arch: /" "$ci_tmp/calls-$arch.log"
  done
  ((failed == 0))
}

stage_faults() {
  built default
  bash tests/faults/inject.sh "$build/default/autofile" 300
}

stage_bench() {
  built default
  local bench_dir
  bench_dir=$(mktemp -d)
  "$build/default/bench/autofile-bench" --size 2 --runs 1 --dir "$bench_dir"
  rm -rf "$bench_dir"
}

stage_windows_e2e() {
  wine_ready
  built default windows windows32
  echo "-- the 64-bit autofile.exe"
  AUTOFILE_PROGRAM=$PWD/$build/windows/autofile.exe AUTOFILE_EMULATOR=$wine64 \
    ctest --preset default -L e2e
  echo "-- the 32-bit autofile.exe"
  AUTOFILE_PROGRAM=$PWD/$build/windows32/autofile.exe AUTOFILE_EMULATOR=$wine32 \
    ctest --preset default -L e2e
}

stage_batch() {
  wine_ready
  built windows windows32
  bash tests/batch/run.sh "$build/windows/autofile.exe" "$wine64" cmd /c
  bash tests/batch/redirect.sh "$build/windows/autofile.exe" "$wine64" cmd /c
  bash tests/batch/run.sh "$build/windows32/autofile.exe" "$wine32" cmd /c
  bash tests/batch/redirect.sh "$build/windows32/autofile.exe" "$wine32" cmd /c
  built default
  bash tests/batch/ctrl_c.sh "$build/windows/autofile.exe" "$build/windows/ctrl_c.exe" \
    "$build/default/autofile" "$wine64"
  bash tests/batch/ctrl_c.sh "$build/windows32/autofile.exe" "$build/windows32/ctrl_c.exe" \
    "$build/default/autofile" "$wine32"
}

# The DOS cases under one runner: the end-to-end cases from DOS's clean
# start, after a program that leaves garbage and dirty register halves, and
# under a resident INT 21h hook; the FAT disk cases; the machine's state.
dos_cases() {  # RUNNER
  local runner=$1 before
  for before in "" "$helpers/PRERUN.COM" "$helpers/HOOK.COM"; do
    echo "-- the end-to-end cases${before:+, after $(basename "$before")}"
    DOSBOX_RUN_BEFORE=$before AUTOFILE_PROGRAM=$PWD/$build/dos/AUTOFILE.COM \
      AUTOFILE_EMULATOR=$runner ctest --preset default -L e2e
  done
  AUTOFILE_EMULATOR=$runner bash tests/dos/image.sh "$build/dos/AUTOFILE.COM" "$build/default/autofile"
  AUTOFILE_EMULATOR=$runner bash tests/dos/machine.sh "$build/dos/AUTOFILE.COM" "$helpers" \
    "$build/default/autofile"
  AUTOFILE_EMULATOR=$runner bash tests/dos/breaks.sh "$build/dos/AUTOFILE.COM" "$helpers" \
    "$build/default/autofile"
}

stage_dos() {
  built default dos windows
  dos_cases "$PWD/tests/dos/dosbox-run"
  bash tests/compare_builds.sh "$PWD/$build/default/autofile" \
    "$PWD/$build/windows/autofile.exe" "$wine64" \
    "$PWD/$build/dos/AUTOFILE.COM" "$PWD/tests/dos/dosbox-run"
}

# The boot floppy lies beside the clone; without it these cases are
# skipped, and said to be.
stage_freedos() {
  if [ ! -f "$boot" ]; then
    echo "FreeDOS cases skipped: no boot floppy at $boot (set FREEDOS_BOOT_IMAGE)"
    return 0
  fi
  export FREEDOS_BOOT_IMAGE=$boot
  built default dos
  dos_cases "$PWD/tests/dos/freedos-run"
  # The 3 MB input among them lies on the hard disk.
  bash tests/compare_builds.sh "$PWD/$build/default/autofile" "$PWD/$build/dos/AUTOFILE.COM" \
    "$PWD/tests/dos/freedos-run"
}

stage_cmake_install() {
  built default
  local prefix f
  prefix=$(mktemp -d)
  cmake --install "$build/default" --prefix "$prefix" >/dev/null
  for f in bin/autofile share/man/man1/autofile.1 share/doc/autofile/README.md \
           share/doc/autofile/LICENSE; do
    test -f "$prefix/$f" || { echo "not installed: $f"; return 1; }
  done
  rm -rf "$prefix"
  echo "the program, the manual and the docs are installed"
}

# The reference release from one clone while a second release from it and
# one from another clone into the same folder stop at once, after a full
# disk left a folder as it was (tests/release/all_or_nothing.sh); then the
# release again from the second clone, whose path holds a blank, at another
# second: the same bytes, every artifact and the four programs.
stage_release() {
  clone first
  clone "second copy"
  bash tests/release/all_or_nothing.sh "$build/first" "$build/second copy"
  sleep 1  # the second build starts at another second
  (cd "$build/second copy" && AUTOFILE_BUILD_SUBDIR="" bash tools/release.sh >/dev/null)
  dist=$build/first/build/dist
  local differ=0 f other
  for f in "$dist/"* "$build/first/build/release/autofile" \
           "$build/first/build/windows-release/autofile.exe" \
           "$build/first/build/windows32-release/autofile.exe" "$build/first/build/dos/AUTOFILE.COM"; do
    other="$build/second copy/${f#"$build/first/"}"
    if cmp "$f" "$other"; then
      echo "the same: ${f#"$build/first/"}"
    else
      differ=1
      diffoscope "$f" "$other" || true  # where two builds part
    fi
  done
  ((differ == 0))
  (cd "$dist" && sha256sum -c SHA256SUMS)
  bash tests/release/buildinfo.sh "$dist"
  built default
  bash tests/release/buildinfo_paths.sh "$build/default"
}

stage_artifacts() {
  reference_dist
  bash tests/release/artifacts.sh "$dist"
  built default
  bash tests/release/freedos-package.sh "$dist/AUTOFILE.ZIP" "$build/default/autofile"
  if [ -f "$boot" ]; then
    FREEDOS_BOOT_IMAGE=$boot AUTOFILE_EMULATOR=$PWD/tests/dos/freedos-run \
      bash tests/release/freedos-package.sh "$dist/AUTOFILE.ZIP" "$build/default/autofile"
  fi
}

# Four checks, each in a clone of its own, side by side: a release builds
# on about three cores, so four at once take little more than the longest.
stage_release_safety() {
  local pair name failed=0
  local checks=(safety:safety.sh interrupted:interrupted.sh refusals:refusals.sh stamped:timestamp.sh)
  declare -A pids
  for pair in "${checks[@]}"; do clone "${pair%%:*}"; done
  for pair in "${checks[@]}"; do
    name=${pair%%:*}
    bash "tests/release/${pair#*:}" "$build/$name" >"$ci_tmp/release-$name.log" 2>&1 &
    pids[$name]=$!
  done
  for pair in "${checks[@]}"; do
    name=${pair%%:*}
    wait "${pids[$name]}" || { echo "tests/release/${pair#*:}: FAILED"; failed=1; }
    cat "$ci_tmp/release-$name.log"
  done
  ((failed == 0))
}

stage_release_rebuilds() {
  reference_dist
  clone rebuilt
  bash tests/release/rebuilds.sh "$dist" "$build/rebuilt"
}

stage_release_variants() {
  reference_dist
  clone variant
  bash tests/release/variants.sh "$build/first" "$build/variant"
}

stage_deb() {
  reference_dist
  built default
  bash tests/release/debs.sh "$dist" "$build/default"
}

# The portable tarballs and the .rpms of the reference release: as their
# users find them (tests/release/portable.sh, tests/release/rpm.sh); the
# end-to-end suite against every static program (amd64's natively, the
# others' under qemu-user by their own target's test build); the static
# programs' system calls against the dynamic ones' (past the loader's);
# what a whole small run costs, static against the .deb's program.
stage_portable() {
  reference_dist
  built default
  bash tests/release/portable.sh "$dist" "$build/default/autofile"
  bash tests/release/rpm.sh "$dist" "$build/default/autofile"
  local deb_arch unpacked program dynamic failed=0 order=()
  declare -A pids
  unpacked=$ci_tmp/portable
  rm -rf "$unpacked"
  mkdir -p "$unpacked/deb"
  dpkg-deb -x "$dist/autofile_${version}_$arch.deb" "$unpacked/deb"
  dynamic=$unpacked/deb/usr/bin/autofile
  macro_input
  while read -r deb_arch; do
    tar -xzf "$dist/autofile-$version-linux-$deb_arch.tar.gz" -C "$unpacked"
    program=$unpacked/autofile-$version-linux-$deb_arch/bin/autofile
    if [ "$deb_arch" = "$arch" ]; then
      (AUTOFILE_PROGRAM=$program ctest --test-dir "$build/default" -L e2e --output-on-failure &&
        bash tools/compare-calls.sh --past-loader "$dynamic" "$program" "$ci_tmp/macro.mac") \
        >"$ci_tmp/portable-$deb_arch.log" 2>&1 &
    else
      # shellcheck disable=SC2046  # the emulator command split into its words
      (built "linux-$deb_arch" &&
        AUTOFILE_PROGRAM=$program ctest --test-dir "$build/linux-$deb_arch" -L e2e --output-on-failure &&
        bash tools/compare-calls-qemu.sh "$dynamic" "$ci_tmp/macro.mac" \
          $(emulator "$deb_arch") "$program") >"$ci_tmp/portable-$deb_arch.log" 2>&1 &
    fi
    pids[$deb_arch]=$!
    order+=("$deb_arch")
  done < <(python3 tools/linux-targets.py list deb)
  for deb_arch in "${order[@]}"; do
    if wait "${pids[$deb_arch]}"; then
      grep -E 'tests passed|calls' "$ci_tmp/portable-$deb_arch.log" | sed "s/^/linux-$deb_arch static: /"
    else
      cat "$ci_tmp/portable-$deb_arch.log"
      echo "linux-$deb_arch static: FAILED"
      failed=1
    fi
  done
  ((failed == 0)) || return 1
  bash bench/start-cost.sh "$dynamic" "$unpacked/autofile-$version-linux-$arch/bin/autofile"
}

stage_exe() {
  reference_dist
  bash tests/release/programs.sh "$build/first"
}

stage_valgrind() {
  built default
  local run
  run=$(mktemp -d)
  cp examples/KALVERO.MAC "$run/"
  (cd "$run" && valgrind -q --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect "$OLDPWD/$build/default/autofile" >/dev/null)
  test -s "$run/AUTOFILE.DAT"
  rm -rf "$run"
}
