#!/usr/bin/env bash
# Times `varnock ALL /W` with and without --backup on a synthetic system whose runs change every
# area (its lists name new files), the backup folder on the same file system, and prints the median
# of each, their ratio and the median of the ratios of the turns as a Markdown table on standard
# output (every run's time on standard error).
#
#   bench/time_backup.sh [--runs N] [--areas A] [--entries N] [--work DIR] BUILD_DIR
#
# Each timed run gets its own fresh copy of the generated system, made and flushed to disk before
# the first run starts; the two kinds of run take turns, so that a drift of the machine meets both.
set -euo pipefail

usage() {
  echo "usage: $0 [--runs N] [--areas A] [--entries N] [--work DIR] BUILD_DIR" >&2
  exit 2
}
runs=7
areas=100
entries=300
work_parent=${TMPDIR:-/tmp}
build=""
while (($#)); do
  case $1 in
    --runs) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; runs=$2; shift 2 ;;
    --areas) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; areas=$2; shift 2 ;;
    --entries) [[ $# -ge 2 && $2 =~ ^[0-9]+$ ]] || usage; entries=$2; shift 2 ;;
    --work) [[ $# -ge 2 ]] || usage; work_parent=$2; shift 2 ;;
    -*) usage ;;
    *) [[ -z $build ]] || usage; build=$1; shift ;;
  esac
done
[[ -n $build ]] || usage
varnock=$build/src/driver/varnock
generate=$build/bench/varnock-bench-generate
work=$(mktemp -d "$work_parent/varnock-backup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$generate" --root "$work/template" --areas "$areas" --entries "$entries" --seed 31 >/dev/null

# Every run's fresh copy is made before the first is timed, and none is removed until the end: on
# ext4 without a journal the inode allocator passes over every inode freed in the last minutes, so
# a copy removed just before a run would slow that run's new files.
for ((i = 0; i < runs; i++)); do
  for kind in plain backup; do
    cp -a --sparse=always "$work/template" "$work/$kind.$i"
  done
done
sync -f "$work"

# One timed run (milliseconds on standard output) on copy $1, with the options after it.
timed_run() {
  local copy=$1
  shift
  local start end
  start=$(date +%s%N)
  ROBOFX='C:\BBS' VARNOCK_DRIVE_C="$copy/c" "$varnock" "$@" ALL /W >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

plain=()
backup=()
for ((i = 0; i < runs; i++)); do
  plain+=("$(timed_run "$work/plain.$i")")
  backup+=("$(timed_run "$work/backup.$i" --backup "$work/backups.$i")")
done
echo "runs without --backup (ms): ${plain[*]}" >&2
echo "runs with --backup (ms): ${backup[*]}" >&2
plain_ms=$(printf '%s\n' "${plain[@]}" | median)
backup_ms=$(printf '%s\n' "${backup[@]}" | median)
kept=$(find "$work/backups.0" -type f ! -name manifest.jsonl | wc -l)
echo "| Run ($areas areas, $entries entries, $runs runs each) | Median ms |"
echo "|---|---|"
echo "| varnock ALL /W | $plain_ms |"
echo "| varnock --backup DIR ALL /W ($kept files kept) | $backup_ms |"
awk -v a="$plain_ms" -v b="$backup_ms" 'BEGIN { printf "| ratio of the medians | %.3f |\n", b / a }'
# The two runs of a turn meet the same state of the machine: the median of their ratios.
pair_ratio=$(for ((i = 0; i < runs; i++)); do
  awk -v a="${plain[i]}" -v b="${backup[i]}" 'BEGIN { printf "%.3f\n", b / a }'
done | median)
echo "| median of the ratios of the turns | $pair_ratio |"
