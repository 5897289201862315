#!/bin/sh
# Runs the fuzz targets of a LUMI_FUZZ build: fuzz/run.sh BUILD [TARGET ...]
#
# Each target first replays its kept inputs (fuzz/regress/NAME, fuzz/seeds/NAME), then fuzzes
# for FUZZ_SECONDS from a corpus in BUILD/corpus/NAME that starts from the corpus kept in the
# tree (fuzz/corpus/NAME: what earlier runs learned) and the lines of its source: fuzz-seeds
# (folders of the peer test data, read where they are), fuzz-made (small pictures and scripts
# the program makes here), fuzz-dict and fuzz-options.
#
# With FUZZ_KEEP=1 (make fuzz) the new finds are kept: the kept corpus and the run's corpus are
# minimised together (-merge=1) into a fresh folder that replaces fuzz/corpus/NAME, so the next
# run starts where this one ended. Inputs above FUZZ_KEEP_BYTES (16384) stay out, and so do
# those that run longer than FUZZ_SLOW seconds: the suite replays the kept corpus quickly.
#
# FUZZ_JOBS targets run at a
# time, at the lowest priority. Findings go to BUILD/findings/NAME (those of an earlier run are
# moved to BUILD/findings/NAME.prev first); the script fails when any target found something,
# and prints executions, speed and coverage per target.
#
# FUZZ_RUNS, when set, ends a target after that many executions even before FUZZ_SECONDS.
#
# An input running longer than FUZZ_SLOW seconds (10) is kept as a slow-unit finding, one
# running FUZZ_TIMEOUT seconds (60) is a hang. A smoke run on a busy machine sets both higher,
# so that only faults a quiet machine would show fail it.
set -eu
build=${1:?usage: fuzz/run.sh BUILD [TARGET ...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-2}
slow=${FUZZ_SLOW:-10}
timeout=${FUZZ_TIMEOUT:-60}
runs=${FUZZ_RUNS:--1}
keep=${FUZZ_KEEP:-0}
keepbytes=${FUZZ_KEEP_BYTES:-16384}
peer=${FUZZ_PEER:-}
if [ -z "$peer" ]; then
  for p in "$root/../shared/testdata/peer" "$root/../../shared/testdata/peer"; do
    [ -d "$p" ] && peer=$(cd "$p" && pwd) && break
  done
fi

targets="$*"
if [ -z "$targets" ]; then
  for f in "$root"/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    targets="$targets $n"
  done
fi

# Seeds the program makes: small pictures of every kind, and the example scripts.
made="$build/made"
rm -rf "$made"
mkdir -p "$made/work"
# The program saves beside its script, so the script is copied into the work folder first.
cp "$root/fuzz/seed_images.txt" "$made/work/"
(cd "$made/work" && SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0 \
   "$build/lumivane" seed_images.txt </dev/null >/dev/null 2>&1) || true
for kind in bmp png gif jpg psd avi; do
  mkdir -p "$made/$kind"
  for f in "$made"/work/*."$kind"; do [ -f "$f" ] && cp "$f" "$made/$kind/"; done
done
mkdir -p "$made/script"
cp "$root"/examples/*.txt "$made/script/" 2>/dev/null || true

field() {  # field NAME KEY: the words after "// fuzz-KEY:" in the target's source
  sed -n "s|^// fuzz-$2:[[:space:]]*||p" "$root/fuzz/$1_fuzz.cpp" | head -n 1
}

runone() {
  n=$1
  bin="$build/fuzz_$n"
  corpus="$build/corpus/$n"
  kept="$root/fuzz/corpus/$n"
  findings="$build/findings/$n"
  log="$build/logs/$n.log"
  if [ -d "$findings" ] && [ -n "$(ls -A "$findings")" ]; then
    rm -rf "$findings.prev"
    mv "$findings" "$findings.prev"
  fi
  mkdir -p "$corpus" "$findings" "$build/logs"
  seeds=""
  for d in "$kept" "$root/fuzz/seeds/$n" "$root/fuzz/regress/$n"; do [ -d "$d" ] && seeds="$seeds $d"; done
  for d in $(field "$n" seeds); do [ -n "$peer" ] && [ -d "$peer/$d" ] && seeds="$seeds $peer/$d"; done
  for k in $(field "$n" made); do [ -d "$made/$k" ] && seeds="$seeds $made/$k"; done
  dict=$(field "$n" dict)
  dictflag=""
  [ -n "$dict" ] && [ -f "$root/fuzz/dict/$dict.dict" ] && dictflag="-dict=$root/fuzz/dict/$dict.dict"
  # The kept inputs first: they must all pass before any new fuzzing.
  if [ -d "$root/fuzz/regress/$n" ] && [ -n "$(ls -A "$root/fuzz/regress/$n")" ]; then
    if ! ASAN_OPTIONS=detect_leaks=1 "$bin" "$root/fuzz/regress/$n"/* >"$log.replay" 2>&1; then
      echo "$n: a kept input fails (see $log.replay)"
      return 1
    fi
  fi
  # shellcheck disable=SC2086
  nice -n 19 "$bin" -max_total_time="$seconds" -runs="$runs" -print_final_stats=1 -rss_limit_mb=3072 \
    -report_slow_units="$slow" -timeout="$timeout" \
    -artifact_prefix="$findings/" $dictflag $(field "$n" options) "$corpus" $seeds \
    >"$log" 2>&1 || true
  execs=$(LC_ALL=C sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(LC_ALL=C sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -a -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -a -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  found=$(ls "$findings" | wc -l)
  kepttext=""
  if [ "$keep" = 1 ]; then
    keepcorpus "$n" "$bin" "$kept" "$corpus"
    kepttext=$(printf '  kept %s inputs, %s KB' "$(ls "$kept" | wc -l)" "$(($(du -sb "$kept" | cut -f1) / 1024))")
  fi
  # The findings come last: the summary below tells a clean target by "findings 0" at the end.
  printf '%-14s %12s execs %8s exec/s  cov %6s  ft %6s%s  findings %s\n' \
    "$n" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$kepttext" "$found"
  [ "$found" -eq 0 ]
}

# keepcorpus NAME BIN KEPT CORPUS: the kept corpus and the run's corpus, minimised together into
# a fresh folder (only small inputs are offered), replace the kept corpus. A merge that fails
# leaves the kept corpus as it was.
keepcorpus() {
  n=$1 bin=$2 kept=$3 corpus=$4
  offer="$build/offer/$n"
  fresh="$build/fresh/$n"
  rm -rf "$offer" "$fresh"
  mkdir -p "$offer" "$fresh"
  for d in "$kept" "$corpus"; do
    [ -d "$d" ] && find "$d" -maxdepth 1 -type f -size -"$((keepbytes + 1))"c -exec cp -p {} "$offer/" \;
  done
  # shellcheck disable=SC2046
  if nice -n 19 "$bin" -merge=1 -rss_limit_mb=3072 -timeout="$slow" -max_len="$keepbytes" \
       $(field "$n" options) "$fresh" "$offer" >"$build/logs/$n.merge.log" 2>&1; then
    rm -rf "$kept"
    mkdir -p "$(dirname "$kept")"
    mv "$fresh" "$kept"
  else
    echo "$n: merging the corpus failed (see $build/logs/$n.merge.log); fuzz/corpus/$n kept as it was"
  fi
  rm -rf "$offer"
}

status=0
mkdir -p "$build/logs"
export build root seconds runs peer made slow timeout keep keepbytes
# Undefined behaviour ends the input, as in the sanitized suite that replays the kept corpus:
# an input the suite would fail on is a finding here, never kept quietly.
UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export UBSAN_OPTIONS
pids=""
running=0
for n in $targets; do
  runone "$n" > "$build/logs/$n.summary" 2>&1 &
  pids="${pids:+$pids }$!"
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait "${pids%% *}" 2>/dev/null || true
    case $pids in *" "*) pids=${pids#* } ;; *) pids="" ;; esac
    running=$((running - 1))
  fi
done
wait || true
for n in $targets; do
  cat "$build/logs/$n.summary"
  grep -q 'findings 0$' "$build/logs/$n.summary" || status=1
done
exit $status
