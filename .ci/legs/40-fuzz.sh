#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer),
# each for a bounded time on a copy of its seed corpus in the build folder, so
# that the repository is never written. Any finding (a crash, a sanitizer
# report, a broken invariant, a leak, a timeout) fails the leg and leaves the
# input in build/fuzz/run/<target>/artifacts/.
#   TGA_FUZZ_SECONDS=3600 TGA_FUZZ_JOBS=4 .ci/legs/40-fuzz.sh   a longer run
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$(pwd)"

seconds="${TGA_FUZZ_SECONDS:-60}"
jobs="${TGA_FUZZ_JOBS:-1}"
targets=(info load save memory extension netpbm)

scripts/install-deps.sh fuzz
cmake --preset fuzz
cmake --build --preset fuzz --target "${targets[@]/#/tga_fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
run=build/fuzz/run
summary=()
status=0
for target in "${targets[@]}"; do
  work="$run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp fuzz/corpus/"$target"/* "$work/corpus/"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -dict="$root/fuzz/tga.dict"
        -artifact_prefix="$root/$work/artifacts/" -print_final_stats=1)
  if [[ "$jobs" -gt 1 ]]; then args+=(-jobs="$jobs" -workers="$jobs"); fi
  echo "-- tga_fuzz_$target for ${seconds} s"
  set +e
  # Run inside the work folder: with -jobs, libFuzzer writes its fuzz-N.log files there.
  (cd "$work" && "$root/build/fuzz/bin/tga_fuzz_$target" "${args[@]}" corpus) > "$work/log" 2>&1
  rc=$?
  set -e
  # With -jobs each job keeps its own fuzz-N.log, and the main log repeats their figures.
  logs=("$work/log")
  if [[ "$jobs" -gt 1 ]]; then logs=("$work"/fuzz-*.log); fi
  executions=$(cat "${logs[@]}" 2>/dev/null | grep -o 'stat::number_of_executed_units: *[0-9]*' |
               awk '{ s += $2 } END { print s + 0 }' || true)
  findings=$(find "$work/artifacts" -type f | wc -l)
  summary+=("tga_fuzz_$target: $executions executions in $jobs x ${seconds} s, corpus $(ls "$work/corpus" | wc -l) inputs, $findings findings, exit $rc")
  if [[ $rc -ne 0 || $findings -ne 0 ]]; then
    status=1
    tail -n 60 "$work/log" >&2
    ls -l "$work/artifacts" >&2
  fi
done
printf '%s\n' "${summary[@]}" | tee "$run/summary.txt"
exit $status
