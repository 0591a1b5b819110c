#!/bin/sh
# Every JSON document of varnock-inspect, on the demo system and on a generated system of 20 areas,
# checked against the schemas the package ships.
#
#   check_json_documents.sh INSPECT MAKE_DEMO GENERATE VALIDATOR SCHEMA_DIR
#
# Exit status 0 when every document is valid, 1 when one is not, 77 (skipped) when
# python3-jsonschema is missing.
set -u
inspect=$1 make_demo=$2 generate=$3 validator=$4 schemas=$5

python3 -c 'import jsonschema' 2>/dev/null || {
  echo "python3-jsonschema (Debian) is not installed: the documents are not checked"
  exit 77
}
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
"$make_demo" "$work/demo" >/dev/null || exit 1
"$generate" --root "$work/generated" --areas 20 --entries 60 --seed 7 >/dev/null || exit 1
status=0
count=0
for system in demo generated; do
  for words in "areas" "list 1" "list 2" "check" "check 1" "plan" "plan ALL /W" \
      "plan --diz --add-unlisted ALL /W" "files" "files 1" "files --new 0" "duplicates" \
      "duplicates --content" "duplicates 1"; do
    command=${words%% *}
    count=$((count + 1))
    document="$work/$system-$count.json"
    # shellcheck disable=SC2086 # the words are meant to be split
    env -i PATH=/usr/bin:/bin TZ=UTC0 ROBOFX='C:\BBS' VARNOCK_DRIVE_C="$work/$system/c" \
      "$inspect" $words --format json >"$document" 2>"$work/err"
    code=$?
    if [ "$code" -gt 1 ]; then
      echo "$system: varnock-inspect $words --format json: exit status $code"
      cat "$work/err"
      status=1
      continue
    fi
    if ! python3 "$validator" "$schemas" "$command" "$document"; then
      echo "$system: varnock-inspect $words --format json breaks its schema"
      status=1
    fi
  done
done
[ "$status" -eq 0 ] && echo "$count documents valid"
exit "$status"
