#!/usr/bin/env bash
# The README's set-up line installs everything that its two commands need: it names exactly the
# build and test packages that .ci/run installs (the build's first, then the tests'), and every Debian
# package that holds a library, a CMake package or a tool that the configured build found and uses
# (its compiler, its build tool, each find_package's files in CMakeCache.txt) is named there, or is a
# direct dependency of a package named there, or is essential. A new dependency that CI installs but
# the README forgets fails here.
# Usage: check_setup_packages.sh SOURCE_DIR BUILD_DIR
# Exit 77 (skipped) when dpkg-query is missing (not a Debian system).
set -u

source_dir=$1
build_dir=$2

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "dpkg-query is not installed (not a Debian system): skipped"
  exit 77
fi

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The README's one install line: an indented line of a code block.
mapfile -t lines < <(grep -E '^    (sudo )?apt-get install ' "$source_dir/README.md")
if [ "${#lines[@]}" -ne 1 ]; then
  echo "FAIL: README.md has ${#lines[@]} apt-get install lines in code blocks, not one"
  exit 1
fi
read -r -a words <<<"${lines[0]#    }"
[ "${words[0]}" = sudo ] && words=("${words[@]:1}")
readme=("${words[@]:2}")
for word in "${readme[@]}"; do
  case $word in -*) fail "the README's install line has the option $word: one a newcomer need not know" ;; esac
done

# The lists of .ci/run, read as bash reads them.
lists=$(awk '/^(build|test)_packages=\(/ { take = 1 } take { print } take && /\)/ { take = 0 }' \
  "$source_dir/.ci/run")
build_packages=()
test_packages=()
eval "$lists"
[ "${#build_packages[@]}" -gt 0 ] || fail ".ci/run has no build_packages list"
[ "${#test_packages[@]}" -gt 0 ] || fail ".ci/run has no test_packages list"

# same_set NAME A... -- B...: the two lists hold the same words.
same_set() {
  local name=$1
  shift
  local -a left=() right=()
  while [ "$1" != -- ]; do left+=("$1"); shift; done
  shift
  right=("$@")
  local difference
  difference=$(diff <(printf '%s\n' "${left[@]}" | sort -u) <(printf '%s\n' "${right[@]}" | sort -u))
  [ -z "$difference" ] || fail "$name differ (< README, > .ci/run):
$difference"
}
count=${#build_packages[@]}
same_set "the build packages" "${readme[@]:0:count}" -- "${build_packages[@]}"
same_set "the test packages" "${readme[@]:count}" -- "${test_packages[@]}"
# The README says where the tests' packages start.
grep -qF "from \`${test_packages[0]}\` on they are for the tests only" "$source_dir/README.md" ||
  grep -qF "from \`${readme[count]:-}\` on they are for the tests only" "$source_dir/README.md" ||
  fail "README.md does not say that the packages from ${readme[count]:-?} on are for the tests only"

# named PACKAGE: the README names it, or a package it names depends on it directly, or it is
# essential (on every Debian system).
named() {
  local package=$1 word
  for word in "${readme[@]}"; do
    [ "$word" = "$package" ] && return 0
  done
  [ "$(dpkg-query -W -f '${Essential}' "$package" 2>/dev/null)" = yes ] && return 0
  for word in "${readme[@]}"; do
    dpkg-query -W -f '${Depends}, ${Pre-Depends}\n' "$word" 2>/dev/null | tr ',|' '\n\n' |
      awk '{ print $1 }' | sed 's/:.*//' | grep -qxF "$package" && return 0
  done
  return 1
}

# What the configured build found: the compiler, the build tool, and the files of each
# find_package (libraries, headers, CMake package folders). A folder that several packages share
# (/usr/include) tells nothing and is passed over; pkg-config's own finds are optional to the build.
cache="$build_dir/CMakeCache.txt"
[ -f "$cache" ] || { echo "FAIL: no $cache"; exit 1; }
checked=0
while IFS='=' read -r key value; do
  name=${key%%:*}
  case $name in
    CMAKE_CXX_COMPILER | CMAKE_MAKE_PROGRAM) ;;
    CMAKE_* | pkgcfg_lib_* | PKG_CONFIG_* | varnock_*) continue ;;
    *_LIBRARY | *_INCLUDE_DIR | *_DIR | *_EXECUTABLE | VARNOCK_*) ;;
    *) continue ;;
  esac
  case $value in /*) ;; *) continue ;; esac
  # The file as the build names it (libarchive.so is libarchive-dev's, the file it links to the
  # run-time library's); a name that no package holds (the compiler's alternatives link) as the
  # file it leads to.
  path=$value
  owners=$(dpkg-query -S "$path" 2>/dev/null | grep -v '^diversion by' | head -n 1)
  if [ -z "$owners" ]; then
    path=$(realpath -e "$value" 2>/dev/null) || continue
    owners=$(dpkg-query -S "$path" 2>/dev/null | grep -v '^diversion by' | head -n 1)
  fi
  owners=${owners%%: *}
  case $owners in '' | *,*) continue ;; esac
  package=${owners%%:*}
  checked=$((checked + 1))
  named "$package" || fail "the build found $name in $package ($path), which the README's line does not install"
done < <(grep -E '^[A-Za-z_][A-Za-z0-9_]*:(FILEPATH|PATH)=' "$cache")
[ "$checked" -gt 0 ] || fail "no package of the build's finds was checked ($cache)"

[ "$failed" -eq 0 ] && echo "the README's install line names the ${#readme[@]} packages of the build and the tests"
exit "$failed"
