#!/usr/bin/env bash
# Times `varnock ALL /W` against the I/O floor (varnock-bench-floor) and `find` on synthetic RoboFx
# systems, and prints the results as a Markdown table on standard output (progress on standard error).
#
#   bench/run_benchmark.sh [--runs N] [--quick] [--areas LIST] [--no-wide] [--steady N|none]
#                          [--unlisted-zips] [--unlisted-arjs] [--work DIR] BUILD_DIR
#
# --areas takes a comma-separated list of area counts (default 10,100,500; "none" for none);
# --no-wide leaves out the system of one area whose folder holds about 20,000 files; --steady sets
# the area count of the settled system of the nightly run (default 100; "none" leaves it out).
# --unlisted-zips adds the system of 10 areas of 1,024 uploads that no list names, each a small ZIP
# with a FILE_ID.DIZ, and times `varnock --add-unlisted --diz ALL /W` against the same run without
# --diz. --unlisted-arjs times `varnock --add-unlisted --diz ALL /W` over the same uploads packed
# by arj (`arj a -m1`; arj must be installed) against the ZIPs.
#
# BUILD_DIR is a configured and built tree (varnock, varnock-bench-generate, varnock-bench-floor);
# nothing is built here. Each system is generated once into a template; every timed run gets its own
# fresh sparse copy, made and flushed to disk before the clock starts and removed afterwards.
set -euo pipefail

usage() {
  echo "usage: $0 [--runs N] [--quick] [--areas LIST] [--no-wide] [--steady N|none]" \
    "[--unlisted-zips] [--unlisted-arjs] [--work DIR] BUILD_DIR" >&2
  exit 2
}

runs=5
quick=0
area_counts=10,100,500
wide=1
steady=100
unlisted_zips=0
unlisted_arjs=0
work_parent=${TMPDIR:-/tmp}
build=""
while (($#)); do
  case $1 in
    --runs) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; runs=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    --areas)
      [[ $# -ge 2 && ($2 == none || $2 =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$) ]] || usage
      area_counts=$2; shift 2 ;;
    --no-wide) wide=0; shift ;;
    --steady)
      [[ $# -ge 2 && ($2 == none || $2 =~ ^[1-9][0-9]*$) ]] || usage
      steady=$2; shift 2 ;;
    --unlisted-zips) unlisted_zips=1; shift ;;
    --unlisted-arjs) unlisted_arjs=1; shift ;;
    --work) [[ $# -ge 2 ]] || usage; work_parent=$2; shift 2 ;;
    -h | --help) usage ;;
    -*) usage ;;
    *) [[ -z $build ]] || usage; build=$1; shift ;;
  esac
done
[[ -n $build ]] || usage
((quick)) && runs=1 && steady=10

varnock=$build/src/driver/varnock
generate=$build/bench/varnock-bench-generate
floor=$build/bench/varnock-bench-floor
for program in "$varnock" "$generate" "$floor"; do
  [[ -x $program ]] || { echo "$0: $program is missing: build it first" >&2; exit 1; }
done

work=$(mktemp -d "$work_parent/varnock-bench.XXXXXX")
# The time of the last removal of a working folder under $work_parent, for the next run of the
# script (see settle_inodes).
removal_stamp=$work_parent/.varnock-bench-removed
trap 'rm -rf "$work"; echo $(($(now_us) / 1000000)) >"$removal_stamp" 2>/dev/null || true' EXIT

log() { echo "$*" >&2; }

# Wall-clock time in microseconds, without starting a process when the shell can tell it.
now_us() {
  if [[ -n ${EPOCHREALTIME:-} ]]; then
    local t=${EPOCHREALTIME/[.,]/}
    echo "$t"
  else
    echo $(($(date +%s%N) / 1000))
  fi
}

# A fresh copy of the template at $work/run, holes kept, its writes on disk before any timing, so
# that the first fsync of a timed program does not pay for the copy.
fresh_copy() {
  if ((keep_spent)) && [[ -e $work/run ]]; then
    mkdir -p "$work/spent"
    mv "$work/run" "$work/spent/$((++spent_copies))"
  else
    rm -rf "$work/run"
  fi
  cp -a --sparse=always "${1:-$work/template}" "$work/run"
  sync -f "$work/run"
}

# With keep_spent set, fresh_copy keeps the copies it replaces until remove_spent: on an ext4 file
# system without a journal, the inode allocator passes over every inode freed in the last minutes
# one at a time, so a run that creates files right after the removal of a copy of thousands pays
# for that removal (a cost of the benchmark, not of the run), and the one that runs first after a
# removal pays more than the other.
keep_spent=0
spent_copies=0
remove_spent() {
  rm -rf "$work/spent"
  keep_spent=0
}

# On an ext4 file system without a journal, the inode allocator passes over each free inode that was
# freed less than a minute ago (six when its block of the inode table is not yet on the disk), one
# at a time, from the start of its group, for every file it creates. Right after the removal of an
# earlier run's copies (hundreds of thousands of inodes) a run that creates two thousand files pays
# for that removal, which is a cost of the benchmark, not of the run; and where the copy lands decides
# how much. So the uploads wait until six minutes have passed since the last removal of a working
# folder of this script, and run before every other section, whose copies are removed as they go.
# Removals by other programs cannot be told apart; run the benchmark on a quiet file system.
settle_inodes() {
  ((quick)) && return
  local removed now left
  removed=$(cat "$removal_stamp" 2>/dev/null) || return 0
  [[ $removed =~ ^[0-9]+$ ]] || return 0
  now=$(($(now_us) / 1000000))
  left=$((removed + 360 - now))
  ((left > 0)) || return 0
  log "   waiting ${left} s: the last removal of a working folder was $((now - removed)) s ago"
  sleep "$left"
}

# Runs "$@" against $work/run with the system's environment, output to a file. Sets elapsed_us and
# status.
timed() {
  local start end
  start=$(now_us)
  status=0
  ROBOFX='C:\BBS' VARNOCK_DRIVE_C="$work/run/c" "$@" >"$work/out.txt" 2>&1 || status=$?
  end=$(now_us)
  elapsed_us=$((end - start))
}

# Peak resident set of "$@" in KiB: GNU time when it is there, otherwise the process's VmHWM read from
# /proc until it exits (the last reading; a short run can end between two readings).
peak_rss_kib() {
  if [[ -x /usr/bin/time ]]; then
    ROBOFX='C:\BBS' VARNOCK_DRIVE_C="$work/run/c" /usr/bin/time -f %M -o "$work/rss.txt" "$@" \
      >"$work/out.txt" 2>&1 || true
    tail -n 1 "$work/rss.txt"
    return
  fi
  # Stopped before the exec, so that no reading misses the start; VmHWM starts afresh at the exec.
  (kill -STOP "$BASHPID"; ROBOFX='C:\BBS' VARNOCK_DRIVE_C="$work/run/c" exec "$@") >"$work/out.txt" 2>&1 &
  local pid=$! last="" line
  until [[ $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) == T ]]; do sleep 0.001; done
  kill -CONT "$pid"
  while [[ -r /proc/$pid/status ]]; do
    line=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || true
    [[ -n $line ]] && last=$line
    sleep 0.002
  done
  wait "$pid" || true
  echo "~${last:-?}"
}

median() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

ms() { awk -v us="$1" 'BEGIN {printf "%.1f ms", us / 1000}'; }

# The median of the microsecond times given, in milliseconds; the ratio of two times; the median of
# the ratios given, to two places.
median_ms() { ms "$(printf '%s\n' "$@" | median)"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'; }
median_ratio() { printf '%s\n' "$@" | median | awk '{printf "%.2f", $1}'; }

# After a timed run of Varnock: a failure is noted in $failed, with the end of its output.
note_varnock_status() {
  [[ $status -eq 0 ]] && return
  failed="varnock exit status $status"
  log "$(tail -n 30 "$work/out.txt")"
}

# One round of two timed runs, "$2" and "$3" (functions that leave elapsed_us): in odd rounds "$2"
# goes first, in even ones "$3", so that drift on the machine falls on both alike. Sets first_us and
# second_us.
take_turns() {
  local round=$1 first=$2 second=$3
  if ((round % 2)); then
    "$first"
    first_us=$elapsed_us
    "$second"
    second_us=$elapsed_us
  else
    "$second"
    second_us=$elapsed_us
    "$first"
    first_us=$elapsed_us
  fi
}

# $runs rounds of take_turns "$1" "$2", logged as "$3" and "$4", stopping at the first failure. Sets
# firsts and seconds (the times of each) and ratios (first ÷ second, round by round).
paired_rounds() {
  local run
  firsts=() seconds=() ratios=()
  for ((run = 1; run <= runs; run++)); do
    take_turns "$run" "$1" "$2"
    firsts+=("$first_us") seconds+=("$second_us")
    ratios+=("$(ratio "$first_us" "$second_us")")
    log "   run $run: $3 $(ms "$first_us"), $4 $(ms "$second_us")"
    [[ -z $failed ]] || break
  done
}

# Whether two runs left the same file bases, extended descriptions, lists and area folders.
same_output() {
  local a=$1 b=$2 folder
  diff -rq "$a/c/bbs" "$b/c/bbs" >/dev/null || return 1
  for folder in "$a"/c/files/*/; do
    folder=${folder%/}
    folder=${folder##*/}
    diff <(ls -A "$a/c/files/$folder") <(ls -A "$b/c/files/$folder") >/dev/null || return 1
    if [[ -e $a/c/files/$folder/files.bbs || -e $b/c/files/$folder/files.bbs ]]; then
      cmp -s "$a/c/files/$folder/files.bbs" "$b/c/files/$folder/files.bbs" || return 1
    fi
  done
}

# label|areas|entries|extra files in area 1 (which then holds about 20,000 files)
scenarios=()
if ((quick)); then
  scenarios=("10 areas × 1,024 entries|10|1024|0")
else
  if [[ $area_counts != none ]]; then
    IFS=, read -r -a counts <<<"$area_counts"
    for count in "${counts[@]}"; do
      scenarios+=("$count areas × 1,024 entries|$count|1024|0")
    done
  fi
  ((wide)) && scenarios+=("1 area × 1,024 entries, 20,000 files in its folder|1|1024|18976")
fi
((${#scenarios[@]} || unlisted_zips || unlisted_arjs)) || [[ $steady != none ]] || usage

# The uploads that no list names: --diz against the same run without it, each on a fresh copy,
# taking turns at going first.
zip_rows=()
if ((unlisted_zips)); then
  label="10 areas × 1,024 unlisted ZIPs with a FILE_ID.DIZ"
  log "== $label: generating"
  rm -rf "$work/template"
  "$generate" --root "$work/template" --areas 10 --entries 1024 --unlisted-zips --seed 1 >&2
  settle_inodes
  failed=""
  keep_spent=1
  with_diz() { fresh_copy; timed "$varnock" --add-unlisted --diz ALL /W; note_varnock_status; }
  without_diz() { fresh_copy; timed "$varnock" --add-unlisted ALL /W; note_varnock_status; }
  paired_rounds with_diz without_diz "with --diz" without
  with_us=("${firsts[@]}") without_us=("${seconds[@]}")
  fresh_copy
  rss_with=$(peak_rss_kib "$varnock" --add-unlisted --diz ALL /W)
  fresh_copy
  rss_without=$(peak_rss_kib "$varnock" --add-unlisted ALL /W)
  rm -rf "$work/run" "$work/template"
  remove_spent
  if [[ -n $failed ]]; then
    zip_rows+=("| $label | failed: $failed | | | | |")
  else
    zip_rows+=("| $label | $(median_ms "${with_us[@]}") \
| $(median_ms "${without_us[@]}") \
| $(median_ratio "${ratios[@]}") | $rss_with KiB | $rss_without KiB |")
  fi
fi

# The same uploads packed by arj and zipped: --diz over each, on fresh copies, taking turns.
arj_rows=()
if ((unlisted_arjs)); then
  label="10 areas × 1,024 unlisted uploads with a FILE_ID.DIZ"
  log "== $label: generating the ZIPs and the ARJs"
  rm -rf "$work/template" "$work/template-arj"
  "$generate" --root "$work/template" --areas 10 --entries 1024 --unlisted-zips --seed 1 >&2
  "$generate" --root "$work/template-arj" --areas 10 --entries 1024 --unlisted-zips --arj --seed 1 >&2
  settle_inodes
  failed=""
  keep_spent=1
  arj_diz() { fresh_copy "$work/template-arj"; timed "$varnock" --add-unlisted --diz ALL /W; note_varnock_status; }
  zip_diz() { fresh_copy "$work/template"; timed "$varnock" --add-unlisted --diz ALL /W; note_varnock_status; }
  paired_rounds arj_diz zip_diz ARJ ZIP
  arj_us=("${firsts[@]}") zip_us=("${seconds[@]}")
  rm -rf "$work/run" "$work/template" "$work/template-arj"
  remove_spent
  if [[ -n $failed ]]; then
    arj_rows+=("| $label | failed: $failed | | |")
  else
    arj_rows+=("| $label | $(median_ms "${arj_us[@]}") | $(median_ms "${zip_us[@]}") \
| $(median_ratio "${ratios[@]}") |")
  fi
fi

varnock_on_copy() { fresh_copy; timed "$varnock" ALL /W; note_varnock_status; }
floor_on_copy() {
  fresh_copy
  timed "$floor"
  [[ $status -eq 0 ]] || { failed="floor exit status $status"; log "$(cat "$work/out.txt")"; }
}
rows=()
for scenario in "${scenarios[@]}"; do
  IFS='|' read -r label areas entries extra <<<"$scenario"
  log "== $label: generating"
  rm -rf "$work/template"
  "$generate" --root "$work/template" --areas "$areas" --entries "$entries" --extra-files "$extra" \
    --seed 1 >&2

  varnock_us=() floor_us=() find_us=() ratios=() failed=""
  # The copies of a system of up to 100 areas are kept until its runs end (see keep_spent);
  # larger ones would take too much disk.
  ((areas <= 100)) && keep_spent=1
  for ((run = 1; run <= runs; run++)); do
    take_turns "$run" varnock_on_copy floor_on_copy
    fresh_copy
    timed find "$work/run/c/files" -type f -printf '%s %T@\n'
    varnock_us+=("$first_us") floor_us+=("$second_us") find_us+=("$elapsed_us")
    ratios+=("$(ratio "$first_us" "$second_us")")
    log "   run $run: varnock $(ms "$first_us"), floor $(ms "$second_us"), find $(ms "$elapsed_us")"
    [[ -z $failed ]] || break
  done
  rm -rf "$work/run"
  remove_spent

  # Untimed: Varnock's peak memory, and whether it left exactly what the floor leaves.
  fresh_copy
  rss=$(peak_rss_kib "$varnock" ALL /W)
  mv "$work/run" "$work/by-varnock"
  fresh_copy
  timed "$floor"
  if same_output "$work/by-varnock" "$work/run"; then same=yes; else same=no; fi
  rm -rf "$work/run" "$work/by-varnock" "$work/template"

  if [[ -n $failed ]]; then
    rows+=("| $label | failed: $failed | | | | | |")
    continue
  fi
  rows+=("| $label | $(median_ms "${varnock_us[@]}") \
| $(median_ms "${floor_us[@]}") \
| $(median_ratio "${ratios[@]}") \
| $(median_ms "${find_us[@]}") | $rss KiB | $same |")
done

# The nightly run on a settled system: the template is run once, untimed, so that nothing is left
# to change; then Varnock and find take turns on that same folder (neither writes a file). The
# ratio is the median of the per-pair ratios; "Files replaced" counts the files whose inode or
# modification time the timed runs changed (0 when nothing was written).
steady_row=""
if [[ $steady != none ]]; then
  label="$steady areas × 1,024 entries, settled"
  log "== $label: generating and settling"
  rm -rf "$work/template"
  "$generate" --root "$work/template" --areas "$steady" --entries 1024 --extra-files 0 --seed 1 >&2
  ROBOFX='C:\BBS' VARNOCK_DRIVE_C="$work/template/c" "$varnock" ALL /W >"$work/out.txt" 2>&1 ||
    { log "$(tail -n 30 "$work/out.txt")"; exit 1; }
  identities() { find "$work/template" -type f -printf '%p %i %T@\n' | sort; }
  identities >"$work/before.txt"
  rm -rf "$work/run"
  ln -s "$work/template" "$work/run"
  failed=""
  settled_varnock() { timed "$varnock" ALL /W; note_varnock_status; }
  settled_find() { timed find "$work/run/c/files" -type f -printf '%s %T@\n'; }
  paired_rounds settled_varnock settled_find varnock find
  varnock_us=("${firsts[@]}") find_us=("${seconds[@]}")
  rss=$(peak_rss_kib "$varnock" ALL /W)
  identities >"$work/after.txt"
  replaced=$(comm -13 "$work/before.txt" "$work/after.txt" | wc -l)
  rm -f "$work/run"
  rm -rf "$work/template"
  if [[ -n $failed ]]; then
    steady_row="| $label | failed: $failed | | | | |"
  else
    steady_row="| $label | $(median_ms "${varnock_us[@]}") \
| $(median_ms "${find_us[@]}") \
| $(median_ratio "${ratios[@]}") | $rss KiB | $replaced |"
  fi
fi

filesystem=$(df -PT "$work" | awk 'NR == 2 {print $2}')
echo "Medians of $runs run(s) each, warm page cache, $filesystem file system, $(nproc) CPUs, $(uname -sr)."
if ((${#rows[@]})); then
  echo
  echo "| System | varnock ALL /W | I/O floor | varnock / floor | find | Varnock peak RSS | Same output as floor |"
  echo "|---|---:|---:|---:|---:|---:|:---:|"
  printf '%s\n' "${rows[@]}"
fi
if ((${#zip_rows[@]})); then
  echo
  echo "| System | --add-unlisted --diz ALL /W | --add-unlisted ALL /W | with / without --diz | Peak RSS with --diz | Peak RSS without |"
  echo "|---|---:|---:|---:|---:|---:|"
  printf '%s\n' "${zip_rows[@]}"
fi
if ((${#arj_rows[@]})); then
  echo
  echo "| Uploads | --add-unlisted --diz ALL /W, ARJ | the same, ZIP | ARJ / ZIP |"
  echo "|---|---:|---:|---:|"
  printf '%s\n' "${arj_rows[@]}"
fi
if [[ -n $steady_row ]]; then
  echo
  echo "| Nightly run | varnock ALL /W | find | varnock / find | Varnock peak RSS | Files replaced |"
  echo "|---|---:|---:|---:|---:|---:|"
  echo "$steady_row"
fi
