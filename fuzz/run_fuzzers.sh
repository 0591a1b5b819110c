#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, each from a small seed corpus made here, and fails when
# one of them finds a crash (its input is kept as BUILD_DIR/fuzz-runs/<target>/crash-* and the
# target's log is shown).
#
#   fuzz/run_fuzzers.sh BUILD_DIR SECONDS      (BUILD_DIR configured with -DVARNOCK_FUZZ=ON, clang)
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 64
fi
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
seconds=$2
runs="$build/fuzz-runs"

# target and its longest input
targets=(
  "fuzz_files_bbs 16384"
  "fuzz_line_rules 16384"
  "fuzz_list_layout 16384"
  "fuzz_file_base 8192"
  "fuzz_area_list 4096"
  "fuzz_command_line 4096"
  "fuzz_robofx 1024"
  "fuzz_archive_description 65536"
  "fuzz_arj_reader 16384"
  "fuzz_arc_reader 16384"
)

# A counted string of a field `width` bytes wide: the length byte, the text, blanks.
counted() {
  local width=$1 text=$2
  printf "\\$(printf '%03o' "${#text}")%s" "$text"
  head -c $((width - 1 - ${#text})) /dev/zero | tr '\0' ' '
}
zeros() { head -c "$1" /dev/zero; }
# A 146-byte file-base record and a 304-byte area record.
record() { counted 13 "$1"; zeros 45; counted 51 "$2"; zeros 37; }
area() { counted 36 "$1"; counted 43 "$2"; counted 9 "$3"; zeros 216; }

seed() {
  local target=$1 name=$2
  mkdir -p "$runs/$target/seeds"
  cat > "$runs/$target/seeds/$name"
}

make_seeds() {
  local list
  for list in fuzz_files_bbs fuzz_line_rules; do
    printf 'A.ZIP A file\r\n' | seed "$list" plain
    printf 'B.ZIP       [   3] counted\r\nOLD.ZIP again\r\n readme blank first\r\n' | seed "$list" counter
    printf 'README %s\r\n' "$(printf 'word, %.0s' {1..40})" | seed "$list" extended
    printf 'a.zip lf only\nb.zip lone cr\rCAF\202.ZIP caf\202\r\n' | seed "$list" line-ends
    printf 'A<B.ZIP %s\r\n..\\OLD.ZIP up\r\n*.* all\r\nA.ZIP x\032B.ZIP after\r\n' "$(printf 'x%.0s' {1..50})" \
      | seed "$list" hostile
  done
  local pad
  pad=$(printf '%31s' '')
  printf 'GAME.ZIP      237011  12-05-93  A game of\r\n%s| skill and\r\n%s| luck\r\n\r\n' "$pad" "$pad" \
    | seed fuzz_list_layout bars
  printf 'Title line\r\n=====\r\nA.ZIP  51K [  0] 03/02/93 text\r\n      more\r\n\tand a TAB one\r\n' \
    | seed fuzz_list_layout mixed
  printf '\001B.ZIP [0] x\n   + plus\n   + more\npath: C:\\FILES\n  lost\n' | seed fuzz_list_layout plus
  { record A.ZIP "A file"; record OLD.ZIP "An old file"; } | seed fuzz_file_base two
  { record '*.ZIP' "wild"; record '..' "up"; record B.ZIP "b"; zeros 20; } | seed fuzz_file_base odd
  area Main 'C:\FILES\MAIN\' MAIN | seed fuzz_area_list one
  { area Main 'C:\FILES\MAIN\' MAIN; area Empty '' EMPTY; area Other 'Q:\X\' OTHER; } \
    | seed fuzz_area_list three
  printf '\014\0\0\0ALL\0/W' | seed fuzz_command_line all
  printf '\014\0\0\0 3.5e0 \0/w\0 9' | seed fuzz_command_line number
  printf '\377\377\377\177-1e300' | seed fuzz_command_line huge
  printf 'C:\\BBS' | seed fuzz_robofx system
  printf 'C:\\' | seed fuzz_robofx root
  printf 'Q:\\X\\..\\BBS\\' | seed fuzz_robofx unmapped
  archive_seeds
  format_reader_seeds
}

# Archives made by the arj and arc tools (every method each writes) when they are installed, and
# the few committed in fuzz/seeds made by the same tools.
format_reader_seeds() {
  local work method kind
  mkdir -p "$runs/fuzz_arj_reader/seeds" "$runs/fuzz_arc_reader/seeds"
  cp "$source_dir"/fuzz/seeds/arj/* "$runs/fuzz_arj_reader/seeds/"
  cp "$source_dir"/fuzz/seeds/arc/* "$runs/fuzz_arc_reader/seeds/"
  work=$(mktemp -d)
  printf 'Cool tool v1.0\r\n\033[1;33mby someone\033[0m\r\n' > "$work/small"
  for _ in $(seq 40); do printf 'A line of the banner, again and again\r\n'; done > "$work/repetitive"
  for _ in $(seq 12); do printf 'AAAAAAAAAAAA\220\220\220BBBBBBBBBBBBBBB '; done > "$work/runs"
  head -c 600 /dev/urandom | tr -dc 'eeeettaaoinshr \n' | head -c 400 > "$work/skewed"
  head -c 700 /dev/urandom > "$work/GAME.EXE"
  for kind in small repetitive runs skewed; do
    cp "$work/$kind" "$work/FILE_ID.DIZ"
    if command -v arj >/dev/null 2>&1; then
      for method in 0 1 2 3 4; do
        rm -f "$work/X.ARJ"
        (cd "$work" && arj a -y -m$method X.ARJ GAME.EXE FILE_ID.DIZ >/dev/null 2>&1) &&
          seed fuzz_arj_reader "$kind-m$method.arj" < "$work/X.ARJ"
      done
    fi
    if command -v arc >/dev/null 2>&1; then
      for method in a aq; do
        rm -f "$work/X.ARC"
        (cd "$work" && arc $method X.ARC FILE_ID.DIZ GAME.EXE >/dev/null 2>&1) &&
          seed fuzz_arc_reader "$kind-$method.arc" < "$work/X.ARC"
      done
    fi
  done
  rm -rf "$work"
}

# Archives holding a description member, made with the tools at hand (tar always; zip and cpio
# when they are installed), and description texts alone.
archive_seeds() {
  local target=fuzz_archive_description work
  work=$(mktemp -d)
  mkdir -p "$work/sub"
  printf 'Cool tool v1.0\r\n\033[1;33mby someone\033[0m\r\n  indented %s\r\n\032SAUCE00' \
    "$(printf 'word, %.0s' {1..20})" > "$work/FILE_ID.DIZ"
  printf 'single line description\n' > "$work/DESC.SDI"
  printf 'deep\r\n' > "$work/sub/file_id.diz"
  (cd "$work" && tar -cf - FILE_ID.DIZ DESC.SDI sub) | seed "$target" tar
  (cd "$work" && tar -czf - DESC.SDI FILE_ID.DIZ) | seed "$target" tar.gz
  if command -v zip >/dev/null 2>&1; then
    (cd "$work" && zip -q -r - FILE_ID.DIZ DESC.SDI sub) | seed "$target" zip
  fi
  if command -v cpio >/dev/null 2>&1; then
    (cd "$work" && printf 'FILE_ID.DIZ\nDESC.SDI\n' | cpio -o -H newc 2>/dev/null) | seed "$target" cpio
  fi
  seed "$target" text < "$work/FILE_ID.DIZ"
  rm -rf "$work"
}

make_seeds
failed=()
for entry in "${targets[@]}"; do
  read -r target max_len <<< "$entry"
  binary="$build/fuzz/$target"
  if [[ ! -x $binary ]]; then
    echo "missing $binary: build the fuzz_targets target with -DVARNOCK_FUZZ=ON (clang)" >&2
    exit 1
  fi
  mkdir -p "$runs/$target/corpus"
  log="$runs/$target/log.txt"
  echo "== $target (${seconds}s)"
  # No memory-watch thread (it races with the fork per input); a malloc limit instead.
  if "$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 -rss_limit_mb=0 \
      -malloc_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$runs/$target/" \
      "$runs/$target/corpus" "$runs/$target/seeds" > "$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^Done' "$log" || true
  else
    echo "!! $target failed; the end of its log:"
    tail -n 40 "$log"
    failed+=("$target")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz targets that found a crash: ${failed[*]}" >&2
  exit 1
fi
echo "no crash in ${#targets[@]} targets"
