#!/usr/bin/env bash
# The bash completion of varnock and varnock-inspect, sourced into this shell and called as bash calls
# it (COMP_WORDS, COMP_CWORD), on the demo system, whose three areas varnock-inspect lists.
# Usage: check_bash_completion.sh COMPLETION_FILE INSPECT_BIN_DIR MAKE_DEMO
set -u

completion=$1
inspect_dir=$2
make_demo=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/varnock-completion-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
"$make_demo" "$work/demo" || { echo "FAIL: cannot lay out the demo system"; exit 1; }
mkdir -p "$work/out/reports" "$work/out/results"
: >"$work/out/report.html"

# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: $completion does not source"; exit 1; }

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

for command in varnock varnock-inspect; do
  complete -p "$command" >/dev/null 2>&1 || fail "no completion is registered for $command"
done

# expect "EXPECTED REPLIES" WORD...: completes the last word (an empty one after a blank) of the
# command line made of the words, and compares the replies, sorted, with the expected ones.
expect() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local function
  function=$(complete -p "$1" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
  got=${got% }
  [ "$got" = "$expected" ] || fail "completing '$*': got '$got', expected '$expected'"
}

export PATH="$inspect_dir:$PATH"
export ROBOFX='C:\BBS' VARNOCK_DRIVE_C="$work/demo/c"

# varnock: the area selector with the system's area numbers, /W, and the options with their values.
expect "/W 1 2 3 ALL" varnock ""
expect "ALL" varnock al
expect "/W" varnock /
expect "/W" varnock ALL ""
expect "/W" varnock 2 ""
expect "" varnock ALL /W ""
expect "" varnock ALL/W ""
expect "/W 1 2 3 ALL" varnock --diz --exclude '*.TMP' ""
expect "--add-unlisted --backup --backup-keep --dialect --diz --diz=prefer --exclude --help --no-description --summary --undo --version" varnock -
expect "" varnock --no-description ""
expect "/W" varnock --no-description None 3 ""
expect "--backup --backup-keep" varnock --back
expect "/W 1 2 3 ALL" varnock --backup /tmp --backup-keep 5 ""
expect "" varnock --backup-keep ""
expect "" varnock --undo /tmp/run ""
expect "--diz --diz=prefer" varnock --diz
expect "--dialect" varnock --dia
expect "auto robofx" varnock --dialect ""
expect "auto" varnock --dialect a
expect "auto robofx" varnock --dialect = ""
expect "robofx" varnock --dialect = r
expect "--dialect=auto" varnock --dialect=au
expect "prefer" varnock --diz = ""
expect "" varnock --exclude ""
expect "/W" varnock --dialect auto 3 ""

# varnock-inspect: the commands, each command's options and operands, and the values of options.
expect "areas backups check duplicates files help list plan" varnock-inspect ""
expect "check" varnock-inspect ch
expect "areas backups check duplicates files list plan" varnock-inspect help ""
expect "json text" varnock-inspect backups /tmp --format ""
expect "1 2 3" varnock-inspect list ""
expect "" varnock-inspect list 2 ""
expect "" varnock-inspect areas ""
expect "1 2 3 ALL" varnock-inspect check ""
expect "1 2 3 ALL" varnock-inspect files ""
expect "ALL" varnock-inspect duplicates a
expect "/W 1 2 3 ALL" varnock-inspect plan ""
expect "/W" varnock-inspect plan ALL ""
expect "" varnock-inspect plan ALL /W ""
expect "/W 1 2 3 ALL" varnock-inspect plan --format json --area-summary ""
expect "--format --help --system --version" varnock-inspect list -
expect "--format --help --system --version" varnock-inspect check -
expect "--add-unlisted --area-summary --dialect --diz --diz=prefer --exclude --format --help --no-description --output-dir --system --version" varnock-inspect plan -
expect "--diz --diz=prefer" varnock-inspect plan --diz
expect "auto robofx" varnock-inspect plan --dialect ""
expect "auto" varnock-inspect plan --dialect = a
expect "--dialect=robofx" varnock-inspect plan --dialect=r
expect "prefer" varnock-inspect plan --diz = ""
expect "" varnock-inspect plan --add-unlisted --exclude ""
expect "/W 1 2 3 ALL" varnock-inspect plan --dialect auto --add-unlisted --exclude '*.TMP' ""
expect "/W" varnock-inspect plan --diz=prefer 2 ""
expect "--cp437 --format --help --link-base --new --output --pages --since --system --version" varnock-inspect files -
expect "--content --format --help --system --version" varnock-inspect duplicates -
expect "csv json table" varnock-inspect list --format ""
expect "json text" varnock-inspect plan --format ""
expect "html json text" varnock-inspect files --format ""
expect "json text" varnock-inspect duplicates --format ""
expect "json text" varnock-inspect check --format ""
expect "json" varnock-inspect list --format = j
expect "--format=json" varnock-inspect list --format=j
expect "" varnock-inspect files --new ""
expect "" varnock-inspect files --since ""
expect "$work/out/reports $work/out/results" varnock-inspect plan --output-dir "$work/out/re"
expect "$work/out/report.html $work/out/reports $work/out/results" varnock-inspect files --output "$work/out/re"
expect "$work/out/reports $work/out/results" varnock-inspect files --pages "$work/out/re"
expect "" varnock-inspect files --link-base ""
# After "--" a word that begins with a dash is an operand.
expect "" varnock-inspect list -- -

# The system that --system names, when ROBOFX names none or another one.
unset ROBOFX
expect "/W ALL" varnock ""
expect "" varnock-inspect list ""
expect "1 2 3" varnock-inspect --system "$work/demo/c/bbs" list ""
expect "1 2 3 ALL" varnock-inspect check --system="$work/demo/c/bbs" ""
export ROBOFX="$work/nowhere"
expect "1 2 3" varnock-inspect list --system "$work/demo/c/bbs" ""

# Without varnock-inspect on the PATH there are no area numbers, and no error either. The PATH is
# a folder of the few tools that the completion and this check call, whatever else is installed
# (a varnock-inspect in /usr/bin included).
export ROBOFX='C:\BBS'
mkdir "$work/bin"
for tool in awk sed sort tr; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool" || fail "no $tool to call"
done
saved_path=$PATH
PATH=$work/bin
expect "/W ALL" varnock ""
PATH=$saved_path

[ "$failed" -eq 0 ] && echo "the completion of varnock and varnock-inspect offers what each place takes"
exit "$failed"
