#!/bin/sh
# varnock.service and varnock.timer as `cmake --install` puts them into a temporary folder: they pass
# `systemd-analyze verify` without a word (the service pointed at the program installed there), they
# hold the settings they promise, and they name the installed program and settings file, for the
# package's prefix and for another. The example settings explain every variable, read the same in
# systemd and in sh, and make a run that works.
# Usage: check_systemd_units.sh CMAKE BUILD_DIR MAKE_DEMO
# Exit 77 (skipped) when systemd-analyze (Debian package systemd) is missing.
set -u

cmake=$1
build=$2
make_demo=$3

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed (Debian package systemd): skipped"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/varnock-units-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The install with the package's prefix.
root="$work/root"
if ! DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install failed"
  exit 1
fi
units="$root/usr/lib/systemd/system"
service="$units/varnock.service"
timer="$units/varnock.timer"
settings="$root/etc/default/varnock"
for file in "$service" "$timer" "$settings"; do
  [ -f "$file" ] || { echo "FAIL: the install has no ${file#"$root"}"; exit 1; }
done

# has FILE LINE...: each line is in the file, exactly.
has() {
  file=$1
  shift
  for line; do
    grep -qxF -- "$line" "$file" || fail "${file##*/} lacks the line '$line'"
  done
}
# shellcheck disable=SC2016
has "$service" "[Service]" "Type=oneshot" "EnvironmentFile=/etc/default/varnock" \
  'ExecStart=/usr/bin/varnock --backup /var/lib/varnock/backups $VARNOCK_OPTIONS $VARNOCK_SELECTION' \
  "StateDirectory=varnock" "StateDirectoryMode=0700" \
  "NoNewPrivileges=yes" "PrivateTmp=yes" "ProtectSystem=strict" "Documentation=man:varnock(1)"
has "$timer" "[Timer]" "Persistent=true" "OnCalendar=*-*-* 03:30:00" "[Install]" "WantedBy=timers.target"
# The service is started by the timer or by hand, never enabled on its own; the BBS folders may lie
# under /home, which must stay reachable.
grep -q '^\[Install\]' "$service" && fail "varnock.service has an [Install] section"
grep -q '^ProtectHome=' "$service" && fail "varnock.service hides /home, where BBS folders may lie"
# The service may write where the shipped settings put the drive (/srv/bbs/c), and nowhere else.
has "$service" "ReadWritePaths=-/srv/bbs"
[ "$(grep -c '^ReadWritePaths=' "$service")" -eq 1 ] || fail "varnock.service has not exactly one ReadWritePaths line"

# systemd-analyze verify: not a single message, the manual page included (from the install).
mkdir "$work/verify"
sed "s|^ExecStart=/usr/bin/varnock |ExecStart=$root/usr/bin/varnock |" "$service" >"$work/verify/varnock.service"
cp "$timer" "$work/verify/varnock.timer"
grep -qF "ExecStart=$root/usr/bin/varnock " "$work/verify/varnock.service" ||
  fail "the service's ExecStart could not be pointed at the installed program"
messages=$(cd "$work/verify" && MANPATH="$root/usr/share/man" SYSTEMD_LOG_LEVEL=info \
  systemd-analyze verify "$work/verify/varnock.service" "$work/verify/varnock.timer" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "systemd-analyze verify ended with exit status $status"
[ -z "$messages" ] || fail "systemd-analyze verify reports:
$messages"

# The example settings: every variable has its explanation ("# NAME: ...") above it, and its value in
# single quotes, which systemd and sh both take as it stands. The variables that the service passes
# on are there.
awk '
  /^#/ { if (match($0, /^# [A-Z_]+:/)) explained[substr($0, 3, RLENGTH - 3)] = 1; next }
  /^[ \t]*$/ { next }
  {
    name = $0; sub(/=.*/, "", name)
    if (!(name in explained)) { print "FAIL: " name " has no explanation in the settings"; bad = 1 }
    if ($0 !~ /^[A-Z_][A-Z0-9_]*='"'"'[^'"'"']*'"'"'$/) { print "FAIL: not NAME='"'"'value'"'"': " $0; bad = 1 }
  }
  END { exit bad }' "$settings" || failed=1
for name in ROBOFX VARNOCK_DRIVE_C VARNOCK_SELECTION VARNOCK_OPTIONS; do
  grep -q "^$name=" "$settings" || fail "the settings do not set $name"
done
# shellcheck disable=SC2016
robofx=$(sh -c 'set -a; . "$1"; printf "%s" "$ROBOFX"' sh "$settings")
[ "$robofx" = 'C:\BBS' ] || fail "the settings' ROBOFX reads as '$robofx' in sh, not C:\\BBS"

# The example's options and selection on the demo system, with the drive pointed at it and standard
# output not a terminal, as under systemd: the run ends with status 0 and its final screen as text.
"$make_demo" "$work/demo" || fail "cannot lay out the demo system"
# shellcheck disable=SC2016
output=$(sh -c 'set -a; . "$1"; VARNOCK_DRIVE_C=$2
  exec "$3" $VARNOCK_OPTIONS $VARNOCK_SELECTION' sh "$settings" "$work/demo/c" "$root/usr/bin/varnock" </dev/null 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "the example settings' run ended with exit status $status:
$output"
printf '%s\n' "$output" | grep -q 'Processing Area(s) 1 To 3' ||
  fail "the example settings' run did not work on every area:
$output"

# The service's run as systemd makes it, on a system laid out at the settings' own path: in a mount
# namespace of its own (so the machine's /srv is never touched), a fresh /srv holds the demo system
# at /srv/bbs/c; every mount is then made read-only (ProtectSystem=strict) but the kernel's own and
# the unit's ReadWritePaths and its state folder /var/lib/varnock (StateDirectory=, made fresh on a
# tmpfs over /var/lib, as systemd makes it writable); and the unit's ExecStart runs with the shipped
# settings, split at blanks as systemd splits an unquoted $VARIABLE. The run must succeed and leave
# its backup in the state folder. The same run with the unit's ReadWritePaths left out must fail,
# as the service did before the unit named them.
#
# sandboxed_run WRITABLE...: the run's exit status, its output in $work/sandbox.log.
sandboxed_run() {
  # shellcheck disable=SC2016
  unshare -m --propagation private sh -c '
    set -e
    settings=$1 program=$2 make_demo=$3 unit=$4
    shift 4
    mount -t tmpfs varnock-service-test /srv
    "$make_demo" /srv/bbs
    if grep -qx "StateDirectory=varnock" "$unit"; then
      mount -t tmpfs varnock-service-state /var/lib
      mkdir -m 0700 /var/lib/varnock
      set -- "$@" /var/lib/varnock
    fi
    # The demo lays out its drive C: in /srv/bbs/c, the settings'"'"' VARNOCK_DRIVE_C.
    for path; do
      if [ -d "$path" ]; then mount --bind "$path" "$path"; fi
    done
    awk "{ print \$5 }" /proc/self/mountinfo | while read -r point; do
      case $point in /proc | /proc/* | /sys | /sys/* | /dev | /dev/*) continue ;; esac
      mount -o remount,bind,ro "$point" 2>/dev/null || true
    done
    for path; do
      if [ -d "$path" ]; then mount -o remount,bind,rw "$path"; fi
    done
    set +e -f -a
    . "$settings"
    set +a
    # The ExecStart line of the unit, with the program that the test installed.
    eval "set -- $(sed -n "s|^ExecStart=/usr/bin/varnock ||p" "$unit")"
    "$program" "$@" </dev/null
    status=$?
    ls /var/lib/varnock/backups 2>/dev/null | sed "s/^/backup: /"
    exit $status
  ' sh "$settings" "$root/usr/bin/varnock" "$make_demo" "$service" "$@" >"$work/sandbox.log" 2>&1
}
if ! unshare -m --propagation private sh -c 'mount -t tmpfs probe /srv' >/dev/null 2>&1; then
  echo "unshare -m with mounts is not possible here: the service's sandboxed run is not checked"
  sandbox_skipped=1
else
  sandbox_skipped=0
  writable=$(sed -n 's/^ReadWritePaths=//p' "$service" | tr ' ' '\n' | sed 's/^[-+]*//')
  # shellcheck disable=SC2086
  sandboxed_run $writable
  status=$?
  [ "$status" -eq 0 ] || fail "the service's run on the shipped settings ended with exit status $status:
$(cat "$work/sandbox.log")"
  grep -q 'Processing Area(s) 1 To 3' "$work/sandbox.log" ||
    fail "the service's run on the shipped settings did not work on every area:
$(cat "$work/sandbox.log")"
  grep -Eq '^backup: [0-9]{8}T[0-9]{6}\.[0-9]{6}Z-[0-9]+$' "$work/sandbox.log" ||
    fail "the service's run left no backup in /var/lib/varnock/backups:
$(cat "$work/sandbox.log")"
  sandboxed_run
  status=$?
  [ "$status" -ne 0 ] && grep -q 339 "$work/sandbox.log" ||
    fail "the run without the unit's ReadWritePaths did not stop with kit error 339 (status $status):
$(cat "$work/sandbox.log")"
fi

# Another prefix: the service names that prefix's program and PREFIX/etc/default/varnock, which is
# installed there; an install over existing settings keeps them.
other="$work/other"
DESTDIR="$other" "$cmake" --install "$build" --prefix /usr/local >"$work/install-local.log" 2>&1 ||
  fail "cmake --install --prefix /usr/local failed"
# shellcheck disable=SC2016
has "$other/usr/local/lib/systemd/system/varnock.service" \
  "EnvironmentFile=/usr/local/etc/default/varnock" \
  'ExecStart=/usr/local/bin/varnock --backup /var/lib/varnock/backups $VARNOCK_OPTIONS $VARNOCK_SELECTION'
[ -f "$other/usr/local/etc/default/varnock" ] || fail "no /usr/local/etc/default/varnock"
printf "ROBOFX='/srv/mine'\n" >"$other/usr/local/etc/default/varnock"
DESTDIR="$other" "$cmake" --install "$build" --prefix /usr/local >"$work/install-again.log" 2>&1 ||
  fail "the second cmake --install failed"
[ "$(cat "$other/usr/local/etc/default/varnock")" = "ROBOFX='/srv/mine'" ] ||
  fail "a second install overwrote the sysop's settings"
# The package's install was not changed by the other one beside it.
has "$service" "EnvironmentFile=/etc/default/varnock"

[ "$failed" -eq 0 ] && echo "varnock.service and varnock.timer verify cleanly and name what they run"
[ "$failed" -eq 0 ] && [ "$sandbox_skipped" -eq 1 ] && exit 77
exit "$failed"
