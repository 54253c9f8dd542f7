#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each for SECONDS (default
# 60), printing one summary line per target. Fails on any crash, leak, hang, out-of-memory or
# sanitizer report; the inputs that caused them are kept in the build folder's fuzz-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${KORVANE_FUZZ_BUILD_DIR:-build-fuzz}
compiler=${KORVANE_FUZZ_CXX:-clang++-14}
targets=(http_response_fuzzer http_client_fuzzer catalogue_fuzzer zip_fuzzer block_scan_fuzzer)
# The public ZIP corpus beside the repository, when it is there, also feeds the ZIP target.
zip_corpus=${KORVANE_ZIP_CORPUS:-../shared/corpus/zip}
[[ $zip_corpus == /* ]] || zip_corpus=$PWD/$zip_corpus
[[ -d $zip_corpus ]] || echo "no ZIP corpus at $zip_corpus: zip_fuzzer starts from its seeds alone"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler" \
    -DKORVANE_BUILD_FUZZERS=ON -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_GUI=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null

root=$(pwd)
out=$(cd "$build" && pwd)
findings_dir="$out/fuzz-findings"
mkdir -p "$findings_dir"
failed=0
for target in "${targets[@]}"; do
    # The corpus grown here carries over to the next run; the committed seeds stay as made.
    corpus="$out/fuzz-corpus/$target"
    mkdir -p "$corpus"
    extra=()
    [[ $target == zip_fuzzer && -d $zip_corpus ]] && extra+=("$zip_corpus")
    log="$out/fuzz-$target.log"
    before=$(find "$findings_dir" -name "$target-*" | wc -l)
    status=0
    # -timeout: one input running over 20 s is a hang. -rss_limit_mb: over 1 GiB is a finding.
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        timeout --kill-after=30 $((seconds + 120)) \
        "$out/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=1024 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings_dir/$target-" \
        "$corpus" "$root/fuzz/seeds/$target" "${extra[@]}" >"$log" 2>&1 || status=$?
    after=$(find "$findings_dir" -name "$target-*" | wc -l)
    findings=$((after - before))
    if ((status != 0 && findings == 0)); then
        findings=1 # ended badly without leaving an input (killed, or a report outside one)
    fi
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    features=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    printf '%-22s %8s executions in %ss, coverage %s edges (%s features), corpus %s, findings %s\n' \
        "$target" "${executions:-?}" "$seconds" "${coverage:-?}" "${features:-?}" \
        "$(find "$corpus" -type f | wc -l)" "$findings"
    if ((findings > 0)); then
        failed=1
        grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -5 | sed 's/^/    /'
        echo "    full log: $log"
    fi
done
exit "$failed"
