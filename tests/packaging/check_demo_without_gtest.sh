#!/usr/bin/env bash
# A new user's first run on a machine without GoogleTest: copies the source tree into a fresh temporary
# folder, hides GoogleTest from CMake, and runs the README's demo command there word for word. The
# configure step must say that the tests are left out and what to install, the demo must run to the
# end (exit status 0), and the run must have done its work on the demo system. The README's test
# command then fails, for want of tests, instead of passing with none.
# Usage: check_demo_without_gtest.sh SOURCE_DIR
set -u

source_dir=$(cd "${1:?usage: check_demo_without_gtest.sh SOURCE_DIR}" && pwd) || exit 1

fail() {
  echo "FAIL: $*"
  exit 1
}

# The demo command is the first indented line after the README's line that introduces it.
command=$(awk '/^Build Varnock and run it on the bundled demo system:/ { want = 1; next }
               want && /^    [^ ]/ { sub(/^    /, ""); print; exit }' "$source_dir/README.md")
[ -n "$command" ] || fail "README.md has no demo command"
case $command in
  *--target\ demo*) ;;
  *) fail "the README's demo command does not build the demo target: $command" ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/varnock-fresh-clone.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

# The tree as a clone of it holds it, with the working copy's changes, without any build folder.
mkdir "$work/varnock"
# shellcheck disable=SC2016
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
  xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
  tar --null -T - -cf -) | tar -C "$work/varnock" -xf - || fail "cannot copy the source tree"
[ -f "$work/varnock/CMakeLists.txt" ] || fail "the copy of the source tree has no CMakeLists.txt"

# CMake reads a toolchain file named in the environment before any find_package; this one makes
# every find_package(GTest) fail, as on a machine where libgtest-dev is not installed.
printf 'set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)\n' >"$work/no-gtest.cmake"

echo "running in a fresh copy without GoogleTest: $command"
(cd "$work/varnock" && CMAKE_TOOLCHAIN_FILE="$work/no-gtest.cmake" bash -c "$command") \
  >"$work/demo.log" 2>&1 </dev/null
status=$?
if [ "$status" -ne 0 ]; then
  tail -n 40 "$work/demo.log"
  fail "the demo command ended with exit status $status"
fi

log=$(cat "$work/demo.log")
printf '%s\n' "$log" | grep -qx 'Tests left out: GoogleTest not found (install libgtest-dev and libgmock-dev to build them)' ||
  fail "configuring did not say that the tests are left out and what to install"
# Nothing of the test suite was configured.
[ ! -e "$work/varnock/build/tests" ] || fail "the build folder holds the tests although GoogleTest is hidden"
# The run worked through every area: its final screen names the last one, and it wrote the new file
# bases and the extended descriptions.
printf '%s\n' "$log" | grep -q 'Processing Area(s) 1 To 3' || fail "the run did not select the demo's areas"
system="$work/varnock/build/demo-system/c/bbs"
[ -f "$system/robodata/GAMES.FBS" ] || fail "the run made no file base for the new games area"
ls "$system/extended/"*.EXD >/dev/null 2>&1 || fail "the run wrote no extended description file"

# The README's test command in the same copy cannot pass without the tests: it must fail, saying so.
test_command=$(awk '/^Build and run every test:/ { want = 1; next }
                    want && /^    [^ ]/ { sub(/^    /, ""); print; exit }' "$source_dir/README.md")
[ -n "$test_command" ] || fail "README.md has no test command"
(cd "$work/varnock" && CMAKE_TOOLCHAIN_FILE="$work/no-gtest.cmake" bash -c "$test_command") \
  >"$work/test.log" 2>&1 </dev/null &&
  fail "the README's test command succeeded without GoogleTest, although no test ran"
grep -q 'No tests were found' "$work/test.log" ||
  { tail -n 20 "$work/test.log"; fail "the README's test command failed, but not for want of tests"; }

echo "the README's demo command runs to the end without GoogleTest, and the test command says no tests ran"
