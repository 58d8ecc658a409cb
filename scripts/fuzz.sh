#!/usr/bin/env bash
# Runs each fuzz harness for SECONDS (default 60) with AddressSanitizer and UBSan, one after the
# other, and reports executions per second, coverage and findings. With names, only those harnesses.
#   scripts/fuzz.sh [SECONDS] [NAME...]
# The corpus each run grows is kept in build-fuzz/corpus/NAME (the seeds in fuzz/ stay as they
# are); an input that crashes, leaks or hangs a harness lands in build-fuzz/findings/NAME.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi

scripts/install-deps.sh --fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRO_FUZZ=ON -DTAVRO_SANITIZE=ON -DTAVRO_BENCHMARKS=OFF >/dev/null

declare -A corpus_of max_len_of
while read -r name corpus max_len; do
    corpus_of[$name]=$corpus
    max_len_of[$name]=$max_len
done <build-fuzz/fuzzers.txt
names=("$@")
[ ${#names[@]} -gt 0 ] || names=($(printf '%s\n' "${!corpus_of[@]}" | sort))
for name in "${names[@]}"; do
    [ -n "${corpus_of[$name]:-}" ] || { echo "no harness named $name" >&2; exit 2; }
done
cmake --build build-fuzz --target "${names[@]/%/_fuzzer}"

# A small quarantine: harnesses that open media allocate and free large buffers all the time, and
# fresh memory for each costs more than the run itself.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
printf '%-20s %10s %8s %8s %8s\n' harness execs/s cov ft findings
status=0
for name in "${names[@]}"; do
    work=build-fuzz/corpus/$name findings=build-fuzz/findings/$name
    mkdir -p "$work" "$findings"
    log=build-fuzz/$name.log
    build-fuzz/bin/${name}_fuzzer -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        ${max_len_of[$name]:+-max_len=${max_len_of[$name]}} \
        -artifact_prefix="$findings/" -print_final_stats=1 "$work" "${corpus_of[$name]}" \
        >"$log" 2>&1 || true
    stats=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -1)
    execs=$(grep -oP 'stat::average_exec_per_sec:\s*\K[0-9]+' "$log" || echo '?')
    cov=$(grep -oP 'cov: \K[0-9]+' <<<"$stats" || echo '?')
    ft=$(grep -oP 'ft: \K[0-9]+' <<<"$stats" || echo '?')
    found=$(find "$findings" -type f | wc -l)
    printf '%-20s %10s %8s %8s %8s\n' "$name" "$execs" "$cov" "$ft" "$found"
    [ "$found" -eq 0 ] || status=1
done
[ $status -eq 0 ] || echo "Findings are in build-fuzz/findings; logs in build-fuzz/NAME.log." >&2
exit $status
