#!/usr/bin/env bash
# Times varnock-inspect's file lists on a synthetic RoboFx system: `files` in each format for all
# the areas at once, against `list N` run for every area in turn (what a script without `files`
# would do), with the peak memory of each `files` run. Prints a Markdown table on standard output
# (progress on standard error).
#
#   bench/time_file_lists.sh [--runs N] [--areas A] [--work DIR] BUILD_DIR
#
# BUILD_DIR is a configured and built tree (varnock-inspect, varnock-bench-generate); nothing is
# built here. The system (A areas of 1,024 entries, default 500, seed 1) is generated once; the
# programs only read it. Peak memory needs /usr/bin/time (Debian package time).
set -euo pipefail

usage() {
  echo "usage: $0 [--runs N] [--areas A] [--work DIR] BUILD_DIR" >&2
  exit 2
}

runs=3
areas=500
work_parent=${TMPDIR:-/tmp}
build=""
while (($#)); do
  case $1 in
    --runs) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; runs=$2; shift 2 ;;
    --areas) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; areas=$2; shift 2 ;;
    --work) [[ $# -ge 2 ]] || usage; work_parent=$2; shift 2 ;;
    -h | --help) usage ;;
    -*) usage ;;
    *) [[ -z $build ]] || usage; build=$1; shift ;;
  esac
done
[[ -n $build ]] || usage

inspect=$build/src/inspect/varnock-inspect
generate=$build/bench/varnock-bench-generate
for program in "$inspect" "$generate"; do
  [[ -x $program ]] || { echo "$0: $program is missing: build it first" >&2; exit 1; }
done

work=$(mktemp -d "$work_parent/varnock-lists.XXXXXX")
trap 'rm -rf "$work"' EXIT
log() { echo "$*" >&2; }

log "generating $areas areas of 1,024 entries"
"$generate" --root "$work/system" --areas "$areas" --entries 1024 --seed 1 >&2
export ROBOFX='C:\BBS' VARNOCK_DRIVE_C="$work/system/c"

now_us() {
  local t=${EPOCHREALTIME/[.,]/}
  echo "$t"
}

# The median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

time_lists() {
  local start end n
  start=$(now_us)
  for ((n = 1; n <= areas; n++)); do "$inspect" list "$n" >/dev/null; done
  end=$(now_us)
  echo $(((end - start) / 1000))
}

# Milliseconds of one `files` run with the given arguments; its peak RSS (KiB) into $work/rss.
time_files() {
  local start end
  start=$(now_us)
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -o "$work/rss" -f %M "$inspect" files "$@" >"$work/list"
  else
    "$inspect" files "$@" >"$work/list"
    echo "?" >"$work/rss"
  fi
  end=$(now_us)
  echo $(((end - start) / 1000))
}

list_times=()
for ((run = 1; run <= runs; run++)); do
  log "run $run: list 1 to $areas"
  list_times+=("$(time_lists)")
done
list_ms=$(median "${list_times[@]}")

echo "| Command | Median time | Against \`list\` for every area | Peak RSS | Output |"
echo "|---|---:|---:|---:|---:|"
echo "| \`list N\` for N = 1 to $areas | $list_ms ms | 1.00 | | |"
for format in text html json; do
  times=()
  for ((run = 1; run <= runs; run++)); do
    log "run $run: files --format $format"
    times+=("$(time_files --format "$format")")
  done
  ms=$(median "${times[@]}")
  rss=$(cat "$work/rss")
  [[ $rss == "?" ]] || rss="$(awk -v k="$rss" 'BEGIN { printf "%.1f MiB", k / 1024 }')"
  bytes=$(stat -c %s "$work/list")
  echo "| \`files --format $format\` | $ms ms | $(awk -v a="$ms" -v b="$list_ms" 'BEGIN { printf "%.2f", a / b }') | $rss | $(awk -v b="$bytes" 'BEGIN { printf "%.1f MiB", b / 1048576 }') |"
done
