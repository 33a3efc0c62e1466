#!/usr/bin/env bash
# Fuzzing campaign over the libFuzzer targets in fuzz/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Builds the targets with clang (build-fuzz/, AddressSanitizer and
# UndefinedBehaviorSanitizer, asserts on), then runs each target for SECONDS
# (default 600) or until it has run VL_FUZZ_RUNS inputs (default 10000000),
# whichever comes first, two at a time. TARGET is a target name with or without
# "_fuzz" (CRParser, MemBlob_fuzz, ...); without one, every *_fuzz program
# fuzz/CMakeLists.txt defines.
# SECONDS 0 only replays each target's seeds once (what CI does).
#
# Seeds: fuzz/corpus/<Name>/ and fuzz/seeds/<Name>/ (<Name> = the target
# without "_fuzz"); they are read, never written. What a run adds goes to the
# campaign folder outside the repository:
#
#   $VL_FUZZ_DIR (default ${XDG_CACHE_HOME:-~/.cache}/versalume-fuzz)/<target>/
#     corpus/      the grown corpus, reused by the next campaign
#     findings/    crash-*, leak-*, timeout-*, oom-* and their minimised-* forms
#     log/         one libFuzzer log per run
#
# A run that finds something is minimised and started again for the time left
# (at most VL_FUZZ_MAX_FINDINGS, default 3, per target). The end is one summary
# line per target: executions, executions per second of wall time and of the
# CPU time the target got (the two differ on a loaded machine), coverage
# (edges and features), corpus size and findings. Exit status 1 when anything
# was found.
#
# VL_FUZZ_JOBS (default 2) targets run at once; VL_FUZZ_BUILD (default
# build-fuzz) is the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-600}
shift $(($# > 0 ? 1 : 0))
[[ "$SECONDS_PER_TARGET" =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2; exit 2; }
JOBS=${VL_FUZZ_JOBS:-2}
MAX_FINDINGS=${VL_FUZZ_MAX_FINDINGS:-3}
MAX_RUNS=${VL_FUZZ_RUNS:-10000000}
BUILD=${VL_FUZZ_BUILD:-build-fuzz}
CAMPAIGN=${VL_FUZZ_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/versalume-fuzz}
INPUT_TIMEOUT=30     # seconds one input may take before it counts as a finding
MINIMISE_SECONDS=60  # per finding

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# ---- Targets and build ----------------------------------------------------

scripts/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DVL_FUZZ=ON -DVL_BUILD_APP=OFF -DVL_BUILD_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null

# Every program named *_fuzz the configured build links.
mapfile -t known < <(ninja -C "$BUILD" -t targets all | sed -nE 's|^bin/([A-Za-z0-9_]+_fuzz): .*LINKER.*|\1|p' | sort)
targets=()
if [[ $# -eq 0 ]]; then
  targets=("${known[@]}")
else
  for name in "$@"; do
    name=${name%_fuzz}_fuzz
    [[ " ${known[*]} " == *" $name "* ]] || { echo "no fuzz target $name" >&2; exit 2; }
    targets+=("$name")
  done
fi
[[ ${#targets[@]} -gt 0 ]] || { echo "no fuzz targets in fuzz/" >&2; exit 2; }
cmake --build "$BUILD" --target "${targets[@]}"

# The seed folders of a target that exist.
seed_dirs() {
  local name=${1%_fuzz} dir
  for dir in "fuzz/corpus/$name" "fuzz/seeds/$name"; do
    [[ -d "$dir" ]] && echo "$dir"
  done
  return 0
}

# ---- Replay (SECONDS 0) ---------------------------------------------------

# Runs every seed of a target once (a target without seeds: the empty
# input); prints one line, fails on a crash.
replay() {
  local target=$1 log status=0 note=""
  local -a seeds
  mapfile -t seeds < <(seed_dirs "$target")
  log=$(mktemp)
  if [[ ${#seeds[@]} -eq 0 ]]; then
    seeds=("$(mktemp -d)")
    note=" (no seeds: add fuzz/corpus/${target%_fuzz}/)"
  fi
  "$BUILD/bin/$target" -runs=0 -timeout=$INPUT_TIMEOUT "${seeds[@]}" >"$log" 2>&1 || status=$?
  if [[ $status -ne 0 ]]; then
    cat "$log" >&2
    echo "$target: FAILED on its seeds (status $status)"
  else
    echo "$target: $(grep -oE 'DONE +cov: [0-9]+ ft: [0-9]+ corp: [^ ]+' "$log" | sed 's/DONE */replayed seeds, /')$note"
  fi
  [[ -z "$note" ]] || rmdir "${seeds[0]}"
  rm -f "$log"
  return $status
}

# ---- Campaign -------------------------------------------------------------

# The value of libFuzzer's final statistic $2 in log $1 (0 when absent).
final_stat() {
  local value
  value=$(grep -oE "stat::$2: *[0-9]+" "$1" | grep -oE '[0-9]+$' | tail -1 || true)
  echo "${value:-0}"
}

# Shrinks one finding to minimised-<name> next to it (best effort); logs to $3.
minimise() {
  local target=$1 finding=$2 log=$3
  local out
  out="$(dirname "$finding")/minimised-$(basename "$finding")"
  "$BUILD/bin/$target" -minimize_crash=1 -max_total_time=$MINIMISE_SECONDS -timeout=$INPUT_TIMEOUT \
    -exact_artifact_path="$out" "$finding" >"$log" 2>&1 || true
  [[ -s "$out" ]] || cp "$finding" "$out"
}

# Findings of a target not minimised yet.
unminimised() {
  local finding
  for finding in "$1"/*; do
    [[ -f "$finding" && "$(basename "$finding")" != minimised-* ]] || continue
    [[ -e "$1/minimised-$(basename "$finding")" ]] || echo "$finding"
  done
}

# Fuzzes one target for SECONDS_PER_TARGET; writes its summary line to $2.
campaign() {
  local target=$1 summary=$2
  local dir=$CAMPAIGN/$target
  local -a seeds
  mapfile -t seeds < <(seed_dirs "$target")
  mkdir -p "$dir/corpus" "$dir/findings" "$dir/log"
  local deadline=$((SECONDS + SECONDS_PER_TARGET))
  local runs=0 busy=0 cpu=0 found=0 round=0 cov=0 ft=0 log left status started line finding
  while (( (left = deadline - SECONDS) > 0 && found < MAX_FINDINGS && runs < MAX_RUNS )); do
    round=$((round + 1))
    log="$dir/log/$(date -u +%Y%m%dT%H%M%S)-$round.log"
    status=0
    started=$SECONDS
    /usr/bin/time -f '%U %S' -o "$log.cpu" \
      "$BUILD/bin/$target" -max_total_time=$left -runs=$((MAX_RUNS - runs)) -timeout=$INPUT_TIMEOUT -print_final_stats=1 \
      -artifact_prefix="$dir/findings/" "$dir/corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
    busy=$((busy + SECONDS - started))
    cpu=$(awk -v sum="$cpu" '/^[0-9.]+ [0-9.]+$/ { sum += $1 + $2 } END { printf "%d", sum }' "$log.cpu")
    runs=$((runs + $(final_stat "$log" number_of_executed_units)))
    line=$(grep -E '^#[0-9]+.* cov: ' "$log" | tail -1 || true)
    [[ "$line" =~ cov:\ ([0-9]+)\ ft:\ ([0-9]+) ]] && cov=${BASH_REMATCH[1]} ft=${BASH_REMATCH[2]}
    (( status == 0 )) && continue
    local new=0
    while IFS= read -r finding; do
      new=$((new + 1))
      minimise "$target" "$finding" "$dir/log/minimise-$(basename "$finding").log"
    done < <(unminimised "$dir/findings")
    if (( new == 0 )); then  # died without leaving an input (the fuzzer itself out of memory, ...)
      echo "$target: run ended with status $status and no finding file, see $log" >&2
      new=1
    fi
    found=$((found + new))
  done
  local files
  files=$(find "$dir/corpus" -type f | wc -l)
  printf '%-18s runs %11d  exec/s %6d (%6d per CPU s)  cov %5d  ft %6d  corpus %5d  findings %d%s\n' \
    "$target" "$runs" $((runs / (busy > 0 ? busy : 1))) $((runs / (cpu > 0 ? cpu : 1))) "$cov" "$ft" "$files" \
    "$found" "$( ((found > 0)) && echo "  ($dir/findings)")" >"$summary"
}

# ---- Main -----------------------------------------------------------------

if [[ "$SECONDS_PER_TARGET" -eq 0 ]]; then
  failed=0
  for target in "${targets[@]}"; do replay "$target" || failed=1; done
  exit $failed
fi

summaries=$(mktemp -d)
trap 'rm -rf "$summaries"' EXIT
running=0
for target in "${targets[@]}"; do
  if (( running >= JOBS )); then
    wait -n || true
    running=$((running - 1))
  fi
  campaign "$target" "$summaries/$target" &
  running=$((running + 1))
done
wait || true

echo "Campaign of ${SECONDS_PER_TARGET} s per target, $JOBS at a time; corpora and findings in $CAMPAIGN"
status=0
for target in "${targets[@]}"; do
  cat "$summaries/$target" 2>/dev/null || { echo "$target: no summary (see $CAMPAIGN/$target/log)"; status=1; }
  grep -qE 'findings [1-9]' "$summaries/$target" 2>/dev/null && status=1
done
exit $status
