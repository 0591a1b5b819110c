#!/bin/sh
# The platform's rooms include only the rooms below them: host and dos nothing of the platform, files
# the host and dos, screen dos, kit any of them. Prints every include that runs the wrong way.
# Usage: check_room_includes.sh SOURCE_DIR
set -u
platform="$1/src/platform"
status=0
allowed() {
  case "$1" in
    host) echo "host" ;;
    dos) echo "dos" ;;
    files) echo "files host dos" ;;
    screen) echo "screen dos" ;;
    kit) echo "kit files screen dos host" ;;
  esac
}
for room in host dos files screen kit; do
  [ -d "$platform/$room" ] || { echo "missing room: $room"; status=1; continue; }
  ok=$(allowed "$room")
  for file in "$platform/$room"/*.h "$platform/$room"/*.cpp; do
    [ -e "$file" ] || continue
    grep -o '#include "[^"]*"' "$file" | sed 's/#include "\(.*\)"/\1/' | while read -r target; do
      case "$target" in
        platform/*/*)
          target_room=${target#platform/}
          target_room=${target_room%%/*}
          case " $ok " in
            *" $target_room "*) ;;
            *) echo "$file includes $target: room $room may use only: $ok"; echo x >&3 ;;
          esac
          ;;
        platform/*) echo "$file includes $target, which is in no room"; echo x >&3 ;;
        *) echo "$file includes $target from outside the platform"; echo x >&3 ;;
      esac
    done 3>>"${TMPDIR:-/tmp}/room_includes.$$"
  done
done
if [ -s "${TMPDIR:-/tmp}/room_includes.$$" ]; then status=1; fi
rm -f "${TMPDIR:-/tmp}/room_includes.$$"
# Rooms other than these five are not rooms: no source may lie loose in the platform folder.
for loose in "$platform"/*.h "$platform"/*.cpp; do
  [ -e "$loose" ] && { echo "$loose lies outside every room"; status=1; }
done
exit $status
