#!/usr/bin/env bash
# One step of the package test (tests/package/CMakeLists.txt runs each as a ctest test):
#   install             cmake --install into a fresh prefix, with every part in its place
#   cmake_consumer      the README's example and CMake lines built against the prefix
#   pkgconfig_consumer  the README's example and compile line, run against the installed
#                       simulator on a copy of the installed sample
#   installed_mvcli     the installed mvcli, moved to another prefix, finds its simulator
#                       and sample there and removes its run directory after success
#   build_sample        the build tree's sample is a folder of copies: a run with --dir on
#                       a copy of it writes into that copy, never into the source tree
#   man_pages           the manual pages render without a warning, and mvcli(1) names every
#                       command and option that mvcli --help lists
#   completion          the installed bash completion, driven as bash drives it, completes
#                       commands, options, ports of a scan and the names of the setup
#   deb                 cpack -G DEB: the package's metadata and dependencies, its files the
#                       same as the install's under /usr, and the main job of its mvcli
#                       against its ccusim, unpacked into a scratch folder
#   subproject          add_subdirectory gives the library alone, without GTest or CLI11
#   missing_packages    a missing CLI11 or GoogleTest stops the configuration, naming the
#                       Debian package
# The build's settings come in the environment (MVDH_SOURCE, MVDH_BUILD, MVDH_WORK, ...).
set -euo pipefail
step=$1
prefix=$MVDH_WORK/prefix
mkdir -p "$MVDH_WORK"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Runs a command into a log file; on failure shows the log and fails.
run_logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}

# The fenced block that follows the line "<!-- example: NAME -->" in the README.
readme_block() {
  local text
  text=$(awk -v marker="<!-- example: $1 -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { exit }
    found == 2 { print }' "$MVDH_SOURCE/README.md")
  [ -n "$text" ] || fail "the README has no block after <!-- example: $1 -->"
  printf '%s\n' "$text"
}

# A fresh folder for one step, made the current one and named in $dir.
fresh_dir() {
  rm -rf "${MVDH_WORK:?}/$1"
  mkdir -p "$MVDH_WORK/$1"
  cd "$MVDH_WORK/$1"
  dir=$(pwd -P)
}

# Starts the installed simulator as a coprocess and sets $device to its pseudo-terminal.
start_simulator() {
  coproc SIM { exec "$prefix/$MVDH_BINDIR/ccusim" "$@" 2>/dev/null; }
  trap 'kill "${SIM_PID:-}" 2>/dev/null || true' EXIT
  read -r -t 10 device <&"${SIM[0]}" || fail "the installed simulator printed no device path"
}

# Runs the mvcli of the prefix $1 with the arguments after it (TMPDIR ./tmp, standard
# output into out.txt, standard error into err.txt), and checks that it took the simulator
# and the sample of that prefix (its progress goes to standard error).
run_prefix_mvcli() {
  local root=$1
  shift
  mkdir -p tmp
  TMPDIR=$dir/tmp timeout 120 "$root/$MVDH_BINDIR/mvcli" "$@" >out.txt 2>err.txt ||
    { cat out.txt err.txt >&2; fail "the mvcli of $root failed"; }
  for expected in "the simulator $root/$MVDH_BINDIR/ccusim on " "a fresh copy of $root/$MVDH_SAMPLEDIR)"; do
    grep -qF "$expected" err.txt || { cat err.txt >&2; fail "no line with: $expected"; }
  done
}

# The installed sample holds the sample's files, the same as in the source tree, and
# none of those a run writes into an application directory (data/ is tracked by git,
# so git names the sample's files when the source tree is a checkout).
check_installed_sample() {
  local installed
  installed=$(cd "$1" && find . -type f -printf '%P\n' | sort)
  if expected=$(git -C "$MVDH_SOURCE/data" ls-files 2>/dev/null) && [ -n "$expected" ]; then
    [ "$installed" = "$(sort <<<"$expected")" ] ||
      fail "the installed sample differs from data/: $(diff <(echo "$installed") <(sort <<<"$expected"))"
  fi
  while read -r file; do
    case ${file##*/} in
    Active.dhs | Active.dhm | XSETUP.XFG | scratch.x | *.TMP | .mvdh-tmp-*)
      fail "the install ships $file, which a run writes" ;;
    esac
    cmp -s "$1/$file" "$MVDH_SOURCE/data/$file" || fail "the installed $file differs from data/$file"
  done <<<"$installed"
}

case $step in
install)
  rm -rf "$prefix"
  run_logged "$MVDH_WORK/install.log" timeout 120 cmake --install "$MVDH_BUILD" --prefix "$prefix"
  for header in "$MVDH_SOURCE"/include/*.h mvdevicehandler_version.h; do
    [ -f "$prefix/include/mvdevicehandler/${header##*/}" ] || fail "header ${header##*/} not installed"
  done
  for file in "$MVDH_LIBDIR/libmvdevicehandler.a" \
      "$MVDH_LIBDIR/cmake/mvdevicehandler/mvdevicehandlerConfig.cmake" \
      "$MVDH_LIBDIR/cmake/mvdevicehandler/mvdevicehandlerConfigVersion.cmake" \
      "$MVDH_LIBDIR/pkgconfig/mvdevicehandler.pc" \
      share/doc/mvdevicehandler/LICENSE share/doc/mvdevicehandler/CHANGELOG.md; do
    [ -f "$prefix/$file" ] || fail "$file not installed"
  done
  check_installed_sample "$prefix/$MVDH_SAMPLEDIR"
  # The udev rule: every line that is no comment a list of KEY{ATTR}OP"VALUE" items, as udev
  # reads them (udevadm is not there to ask in a build).
  rule=$prefix/share/mvdevicehandler/udev/60-mvdevicehandler-serial.rules
  [ -f "$rule" ] || fail "the udev rule is not installed"
  item='[A-Z_]+(\{[A-Za-z_]+\})?(==|!=|\+=|=)"[^"]*"'
  if bad=$(grep -vE '^(#|$)' "$rule" | grep -vxE "$item(, $item)*"); then
    fail "udev rule lines udev cannot read: $bad"
  fi
  for program in mvcli ccusim; do
    version=$(timeout 10 "$prefix/$MVDH_BINDIR/$program" --version)
    [ "$version" = "$program $MVDH_VERSION" ] || fail "$program --version printed '$version'"
  done
  version=$(PKG_CONFIG_PATH=$prefix/$MVDH_LIBDIR/pkgconfig pkg-config --modversion mvdevicehandler)
  [ "$version" = "$MVDH_VERSION" ] || fail "pkg-config gives version '$version'"
  ;;

cmake_consumer)
  fresh_dir cmake-consumer
  readme_block plotweight.cpp >plotweight.cpp
  readme_block CMakeLists.txt >CMakeLists.txt
  run_logged configure.log cmake -S . -B build -G Ninja \
    -DCMAKE_CXX_COMPILER="$MVDH_CXX" -DCMAKE_PREFIX_PATH="$prefix"
  grep -q "mvdevicehandler_DIR:PATH=$prefix/" build/CMakeCache.txt ||
    fail "find_package took a package from outside $prefix"
  run_logged build.log cmake --build build
  # It runs: in a directory without setup files the start-up ends at once, with
  # DHThreadClose and the code 613.
  if output=$(timeout 30 build/plotweight "$dir/no-such-dir" /dev/null 2>&1); then
    fail "plotweight succeeded without an application directory: $output"
  fi
  [[ $output == *"stopped during start-up (code 613)"* ]] || fail "plotweight printed: $output"
  ;;

pkgconfig_consumer)
  fresh_dir pkgconfig-consumer
  readme_block plotweight.cpp >plotweight.cpp
  readme_block pkg-config >build.sh
  PKG_CONFIG_PATH=$prefix/$MVDH_LIBDIR/pkgconfig run_logged build.log bash -e build.sh
  cp -r "$prefix/$MVDH_SAMPLEDIR" plots
  start_simulator --no-stdin --ios "IOS - DIZA 2.14" --set A=12.46
  output=$(timeout 90 ./plotweight "$dir/plots" "$device" 2>&1) || fail "plotweight: $output"
  [ "$output" = "PLOTWEIGHT/CURWEIGHT = 12.460" ] || fail "plotweight printed: $output"
  ;;

installed_mvcli)
  fresh_dir installed-mvcli
  # A prefix moved after installation: the program must find its files from where it is.
  cp -a "$prefix" moved
  run_prefix_mvcli "$dir/moved" read PLOTWEIGHT/CURWEIGHT
  grep -qxF "PLOTWEIGHT/CURWEIGHT = 12.460 lb" out.txt || { cat out.txt >&2; fail "no result line"; }
  [ -z "$(ls -A tmp)" ] || fail "a successful run left $(ls tmp) in TMPDIR"
  ;;

build_sample)
  fresh_dir build-sample
  sample=$MVDH_BUILD/$MVDH_SAMPLEDIR
  [ -d "$sample" ] && [ ! -L "$sample" ] || fail "$sample is no folder of its own"
  before=$(cd "$MVDH_SOURCE/data" && find . -printf '%p %s %T@\n' | sort)
  cp -r "$sample" plots
  timeout 120 "$MVDH_BUILD/$MVDH_BINDIR/mvcli" --quiet --dir "$dir/plots" elements >out.txt 2>err.txt ||
    { cat out.txt err.txt >&2; fail "mvcli --dir on a copy of the build tree's sample failed"; }
  [ -f plots/Active.dhs ] || fail "the run did not start up in the copy (no plots/Active.dhs)"
  after=$(cd "$MVDH_SOURCE/data" && find . -printf '%p %s %T@\n' | sort)
  [ "$before" = "$after" ] || fail "the run changed the source tree's data/: $(diff <(echo "$before") <(echo "$after"))"
  ;;

man_pages)
  for page in man1/mvcli.1 man1/ccusim.1 man3/mvdevicehandler.3; do
    [ -f "$prefix/$MVDH_MANDIR/$page" ] || fail "$page not installed"
    warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$MVDH_BUILD/man/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l $page warns: $warnings"
  done
  help=$("$MVDH_BUILD/$MVDH_BINDIR/mvcli" --help)
  commands=$(awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { exit }' <<<"$help")
  [ -n "$commands" ] || fail "mvcli --help lists no commands"
  page=$MVDH_BUILD/man/man1/mvcli.1
  for command in $commands; do
    # A command's entry: a tagged paragraph whose tag begins with its name.
    grep -qE "^\.B[IR]? ${command//-/\\\\-}( |$)" "$page" || fail "mvcli(1) has no entry for the command $command"
  done
  for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -qF -- "${option//-/\\-}" "$page" || fail "mvcli(1) does not name the option $option"
  done
  ;;

completion)
  fresh_dir completion
  script=$prefix/share/bash-completion/completions/mvcli
  [ -f "$script" ] || fail "the bash completion is not installed"
  # A machine with one USB serial adapter, as mvcli scan reads it.
  mkdir -p sys/devices/usb1/1-1/1-1:1.0/ttyUSB0 sys/class/tty/ttyUSB0 dev/serial/by-id
  echo 0403 >sys/devices/usb1/1-1/idVendor
  echo 6001 >sys/devices/usb1/1-1/idProduct
  ln -s ../../../devices/usb1/1-1/1-1:1.0/ttyUSB0 sys/class/tty/ttyUSB0/device
  touch dev/ttyUSB0
  ln -s ../../ttyUSB0 dev/serial/by-id/usb-FTDI_FT232R_A600XYZ-if00-port0
  cp -r "$prefix/$MVDH_SAMPLEDIR/setups/BINTRAK" bintrak
  # Each case: the words up to the cursor (the last one being completed) | the candidates.
  cases=(
    "mvcli re|read retare restart"
    "mvcli sc|scan"
    "mvcli --po|--port"
    "mvcli --json --qu|--quiet"
    "mvcli --port |$dir/dev/ttyUSB0 $dir/dev/serial/by-id/usb-FTDI_FT232R_A600XYZ-if00-port0"
    "mvcli read PLOTWEIGHT/CUR|PLOTWEIGHT/CURWEIGHT PLOTWEIGHT/CURVOLTS"
    "mvcli read PLOTWEIGHT/CURWEIGHT MOISTURESENSOR/MOIST|MOISTURESENSOR/MOISTNAME MOISTURESENSOR/MOISTURE MOISTURESENSOR/MOISTVOLTS"
    "mvcli watch PLOTWEIGHT/CURWEIGHT |"
    "mvcli open |HOPPERGATE TESTBUCKETGATE PLOTBUCKETGATE AUXGATE"
    "mvcli --dir $dir/bintrak close |HOPPERGATE TESTGATE BINGATE AUXGATE"
    "mvcli --dir = $dir/bintrak open B|BINGATE"
    "mvcli --gate P|PLOTBUCKETGATE"
    "mvcli check-tare w|weight"
    "mvcli set-tare weight |moisture weight left right"
    "mvcli bds p|put-setup"
    "mvcli --log-level |1 2 3 4 5"
  )
  for case in "${cases[@]}"; do
    words=${case%%|*}
    expected=${case#*|}
    read -ra line <<<"$words"
    [[ $words == *" " ]] && line+=("")
    got=$(PATH=$prefix/$MVDH_BINDIR:$PATH MVCLI_SYS_ROOT=$dir/sys MVCLI_DEV_ROOT=$dir/dev \
      bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _mvcli; echo "${COMPREPLY[*]}"' \
      _ "$script" "${line[@]}" 2>&1)
    [ "$got" = "$expected" ] || fail "completing '$words' gave '$got', not '$expected'"
  done
  ;;

deb)
  fresh_dir deb
  run_logged cpack.log timeout 240 cpack -G DEB --config "$MVDH_BUILD/CPackConfig.cmake" -B "$dir/out"
  debs=(out/*.deb)
  [ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made ${#debs[@]} packages: ${debs[*]}"
  deb=${debs[0]}
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = mvdevicehandler ] || fail "the package is named '$(field Package)'"
  [ "$(field Version)" = "$MVDH_VERSION" ] || fail "the package's version is '$(field Version)'"
  [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture '$(field Architecture)'"
  [[ $(field Maintainer) == *"<"*"@"*">" ]] || fail "maintainer '$(field Maintainer)'"
  [ -n "$(field Description)" ] || fail "no description"
  # The libraries the programs link, as dpkg-shlibdeps finds them.
  for package in libc6 libstdc++6; do
    [[ ", $(field Depends)" == *", $package "* ]] || fail "Depends: $(field Depends) lacks $package"
  done
  # The package holds what the install puts under a prefix, under /usr, and nothing else.
  packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | sort)
  # The Python module, where it is built, names the interpreter it loads into.
  if grep -q '^lib/python3/dist-packages/mvdevicehandler' <<<"$packaged"; then
    [[ $(field Depends) == *"python3 (>= 3."*"python3 (<< 3."* ]] || fail "Depends: $(field Depends) lacks python3"
  fi
  installed=$(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n' | sort)
  [ "$packaged" = "$installed" ] ||
    fail "the package's files differ from the install's: $(diff <(echo "$packaged") <(echo "$installed"))"
  for file in bin/mvcli bin/ccusim "$MVDH_LIBDIR/libmvdevicehandler.a" \
      include/mvdevicehandler/mvdevicehandler.h "$MVDH_LIBDIR/cmake/mvdevicehandler/mvdevicehandlerConfig.cmake" \
      "$MVDH_LIBDIR/pkgconfig/mvdevicehandler.pc" "$MVDH_SAMPLEDIR/Default.dhs" "$MVDH_MANDIR/man1/mvcli.1" \
      "$MVDH_MANDIR/man1/ccusim.1" "$MVDH_MANDIR/man3/mvdevicehandler.3" \
      share/bash-completion/completions/mvcli share/mvdevicehandler/udev/60-mvdevicehandler-serial.rules; do
    grep -qxF "$file" <<<"$packaged" || fail "the package lacks $file"
  done
  # Unpacked (never installed into this system), its mvcli runs the main job against its
  # own simulator and sample.
  dpkg-deb -x "$deb" root
  run_prefix_mvcli "$dir/root/usr"
  grep -qF "Result: every step succeeded (exit status 0)" out.txt || { cat out.txt >&2; fail "no success"; }
  ;;

subproject)
  fresh_dir subproject
  cat >CMakeLists.txt <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(harvestapp LANGUAGES CXX)
add_subdirectory("$MVDH_SOURCE" mvdevicehandler)
foreach(target mvcli ccusim ccusim_program link_bench test_platform)
  if(TARGET \${target})
    message(FATAL_ERROR "a subproject built \${target}")
  endif()
endforeach()
add_executable(harvestapp app.cpp)
target_link_libraries(harvestapp PRIVATE mvdevicehandler::mvdevicehandler)
CMAKE
  printf '#include "mvdevicehandler.h"\nint main() { return MVDH_VERSION_MAJOR > 0 ? 0 : 1; }\n' >app.cpp
  run_logged configure.log cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER="$MVDH_CXX" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON
  # The application's own source compiles with what the target hands on (building the
  # library again would only repeat the main build).
  run_logged build.log cmake --build build --target CMakeFiles/harvestapp.dir/app.cpp.o
  ;;

missing_packages)
  fresh_dir missing-packages
  for missing in "CLI11 libcli11-dev" "GTest libgtest-dev"; do
    set -- $missing
    if cmake -S "$MVDH_SOURCE" -B "build-$1" -G Ninja -DCMAKE_CXX_COMPILER="$MVDH_CXX" \
        -DCMAKE_DISABLE_FIND_PACKAGE_$1=ON >"$1.log" 2>&1; then
      fail "the configuration went on without $1"
    fi
    grep -q "apt-get install $2" "$1.log" || { cat "$1.log" >&2; fail "no mention of $2"; }
  done
  ;;

*)
  fail "unknown step $step"
  ;;
esac
