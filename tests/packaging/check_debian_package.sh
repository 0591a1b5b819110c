#!/bin/sh
# Builds the Debian package with cpack into a temporary folder and checks what it holds: the files,
# their modes, the control fields, and that the programs in it run and the pages in it are gzip.
# Usage: check_debian_package.sh CPACK CPACK_CONFIG VERSION
# Exit 77 (skipped) when dpkg-deb or dpkg-shlibdeps (Debian package dpkg-dev) is missing, and, after
# every other check has passed, when lintian is (its verdict is part of the test).
set -u

cpack=$1
config=$2
version=$3

for tool in dpkg-deb dpkg-shlibdeps dpkg; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed (Debian packages dpkg and dpkg-dev): skipped"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/varnock-package-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

if ! "$cpack" --config "$config" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi

arch=$(dpkg --print-architecture)
deb="$work/varnock_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
  ls -l "$work"
  echo "FAIL: no $deb"
  exit 1
fi

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The contents: each file with its mode, owned by root.
contents=$(dpkg-deb -c "$deb")
for entry in \
  "-rwxr-xr-x root/root ./usr/bin/varnock" \
  "-rwxr-xr-x root/root ./usr/bin/varnock-inspect" \
  "-rwxr-xr-x root/root ./usr/libexec/varnock/varnock-archive-reader" \
  "-rw-r--r-- root/root ./usr/share/man/man1/varnock.1.gz" \
  "-rw-r--r-- root/root ./usr/share/man/man1/varnock-inspect.1.gz" \
  "-rw-r--r-- root/root ./usr/lib/systemd/system/varnock.service" \
  "-rw-r--r-- root/root ./usr/lib/systemd/system/varnock.timer" \
  "-rw-r--r-- root/root ./usr/share/bash-completion/completions/varnock" \
  "-rw-r--r-- root/root ./usr/share/bash-completion/completions/varnock-inspect" \
  "-rw-r--r-- root/root ./usr/share/doc/varnock/copyright" \
  "-rw-r--r-- root/root ./usr/share/doc/varnock/changelog.gz" \
  "-rw-r--r-- root/root ./usr/share/doc/varnock/README.md.gz" \
  "-rw-r--r-- root/root ./usr/share/lintian/overrides/varnock" \
  "-rw-r--r-- root/root ./usr/share/varnock/schemas/varnock-inspect-areas.schema.json" \
  "-rw-r--r-- root/root ./usr/share/varnock/schemas/varnock-inspect-list.schema.json" \
  "-rw-r--r-- root/root ./usr/share/varnock/schemas/varnock-inspect-check.schema.json" \
  "-rw-r--r-- root/root ./usr/share/varnock/schemas/varnock-inspect-plan.schema.json" \
  "-rw-r--r-- root/root ./usr/share/varnock/schemas/varnock-inspect-files.schema.json" \
  "-rw-r--r-- root/root ./usr/share/varnock/schemas/varnock-inspect-duplicates.schema.json" \
  "-rw-r--r-- root/root ./etc/default/varnock"; do
  mode=${entry%% *}
  rest=${entry#* }
  owner=${rest%% *}
  path=${rest#* }
  printf '%s\n' "$contents" | awk -v m="$mode" -v o="$owner" -v p="$path" \
    '$1 == m && $2 == o && $NF == p { found = 1 } END { exit !found }' ||
    fail "the package lacks $path as $mode $owner"
done
# Nothing outside /usr but the settings in /etc/default, and nothing of the build (headers, static
# libraries, tests).
printf '%s\n' "$contents" |
  awk '$NF !~ /^\.\/((usr\/.*)|etc\/|etc\/default\/|etc\/default\/varnock)?$/ { print; bad = 1 } END { exit bad }' ||
  fail "the package holds files outside /usr and /etc/default/varnock"
printf '%s\n' "$contents" | grep -E '\.(a|h|o)$|_tests$' && fail "the package holds build files"

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = varnock ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ "$(field Priority)" = optional ] || fail "Priority is '$(field Priority)'"
# A name and a mail address, as Debian policy has the field.
printf '%s\n' "$(field Maintainer)" | grep -Eqx '[^<>]*[^ <>] <[^<>@ ]+@[^<>@ ]+\.[^<>@ ]+>' ||
  fail "Maintainer is '$(field Maintainer)', not a name and an address"
[ "$(field Recommends)" = bash-completion ] || fail "Recommends is '$(field Recommends)'"
depends=$(field Depends)
# libssl3: varnock-inspect takes SHA-256 from libcrypto; libarchive13: the descriptions of archives;
# libseccomp2: the filter of the archive readers.
for library in libc6 libstdc++6 libssl3 libarchive13 libseccomp2; do
  printf '%s\n' "$depends" | tr ',|' '\n\n' | awk '{ print $1 }' | grep -qxF "$library" ||
    fail "Depends ($depends) lacks $library"
done
description=$(field Description)
summary=$(printf '%s\n' "$description" | head -n 1)
[ "$summary" = "maintain the file areas of a RoboFx bulletin-board system" ] ||
  fail "the summary is '$summary'"
[ "$(printf '%s\n' "$description" | wc -l)" -ge 5 ] || fail "the long description is missing"
printf '%s\n' "$description" | grep -q "varnock-inspect" || fail "the description leaves out varnock-inspect"
long_lines=$(printf '%s\n' "$description" | awk 'length($0) > 79')
[ -z "$long_lines" ] || fail "description lines longer than 79 characters:
$long_lines"
[ -n "$(field Installed-Size)" ] || fail "no Installed-Size"

# The settings are the one conffile: an upgrade keeps the sysop's edits. The maintainer scripts are
# executable and only talk to a running systemd; none of them enables a unit.
mkdir "$work/control"
dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles" 2>/dev/null)" = /etc/default/varnock ] ||
  fail "the conffiles are '$(cat "$work/control/conffiles" 2>/dev/null)', not /etc/default/varnock"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "the package has no executable $script"
  grep -q 'systemctl.* enable' "$work/control/$script" && fail "$script enables a unit"
done

# The programs in the package run, and are stripped; the pages are gzip files of roff.
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
[ "$("$work/root/usr/bin/varnock" --version)" = "varnock $version" ] ||
  fail "the packaged varnock does not tell its version"
[ "$("$work/root/usr/bin/varnock-inspect" --version)" = "varnock-inspect $version" ] ||
  fail "the packaged varnock-inspect does not tell its version"
if command -v file >/dev/null 2>&1; then
  for program in varnock varnock-inspect; do
    file "$work/root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
  done
  file "$work/root/usr/libexec/varnock/varnock-archive-reader" | grep -q ', stripped' ||
    fail "varnock-archive-reader is not stripped"
fi
# The packaged schemas are JSON Schemas (where python3-jsonschema is there to tell), each of the
# document its name gives.
for schema in "$work"/root/usr/share/varnock/schemas/*.schema.json; do
  name=$(basename "$schema" .schema.json)
  grep -qF "\"const\": \"$name\"" "$schema" || fail "$schema is not the schema of $name"
  if python3 -c 'import jsonschema' 2>/dev/null; then
    python3 -c 'import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.validators.validator_for(schema).check_schema(schema)' "$schema" ||
      fail "$schema is no valid JSON Schema"
  fi
done
# The service runs the packaged program with the packaged settings.
# shellcheck disable=SC2016
for line in 'ExecStart=/usr/bin/varnock --backup /var/lib/varnock/backups $VARNOCK_OPTIONS $VARNOCK_SELECTION' \
  'EnvironmentFile=/etc/default/varnock'; do
  grep -qxF -- "$line" "$work/root/usr/lib/systemd/system/varnock.service" ||
    fail "the packaged varnock.service lacks '$line'"
done
for page in varnock varnock-inspect; do
  gz="$work/root/usr/share/man/man1/$page.1.gz"
  case $page in
    varnock) title='.TH VARNOCK 1 ' ;;
    varnock-inspect) title='.TH VARNOCK\-INSPECT 1 ' ;;
  esac
  gzip -t "$gz" 2>/dev/null || fail "$page.1.gz is not a gzip file"
  gzip -dc "$gz" | head -n 3 | grep -qF "$title" || fail "$page.1.gz is not the manual page of $page"
done

# The changelog is Debian's format and names the package's version; the copyright file is the
# machine-readable format.
gzip -dc "$work/root/usr/share/doc/varnock/changelog.gz" | head -n 1 |
  grep -qxF "varnock ($version) unstable; urgency=medium" ||
  fail "the changelog's first entry is not that of varnock $version"
head -n 1 "$work/root/usr/share/doc/varnock/copyright" |
  grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"

# lintian: not a single error or warning (the tags of information are shown, not counted).
if command -v lintian >/dev/null 2>&1; then
  if ! lintian --fail-on error,warning --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1; then
    cat "$work/lintian.log"
    fail "lintian finds errors or warnings in the package"
  fi
  grep -E '^[EW]: ' "$work/lintian.log" && fail "lintian reports the lines above"
elif [ "$failed" -eq 0 ]; then
  echo "lintian is not installed (Debian package lintian): the rest passed, its check skipped"
  exit 77
fi

[ "$failed" -eq 0 ] && echo "package $deb: contents, control fields and lintian as expected"
exit "$failed"
