#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each for SECONDS (default
# 60), printing one summary line per target. Fails on any crash, leak, hang, out-of-memory or
# sanitizer report; the inputs that caused them are kept in the build folder's fuzz-findings/.
#
# Each target starts from its committed corpus (fuzz/corpus/TARGET), the seeds and what earlier
# runs in this build folder found, so coverage carries over from one run to the next.
#
#   scripts/fuzz.sh [SECONDS] [--update-corpus]
#
# --update-corpus then merges what the target has (committed corpus, the finds of this build
# folder, up to 16 KiB each) into the smallest set that reaches every edge they reach beyond the
# seeds, and writes it to fuzz/corpus/TARGET, to be committed. KORVANE_FUZZ_TARGETS="zip_fuzzer ..." runs only
# those targets.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
update=0
for arg in "$@"; do
    case $arg in
    --update-corpus) update=1 ;;
    *) seconds=$arg ;;
    esac
done
build=${KORVANE_FUZZ_BUILD_DIR:-build-fuzz}
compiler=${KORVANE_FUZZ_CXX:-clang++-14}
read -r -a targets <<<"${KORVANE_FUZZ_TARGETS:-http_response_fuzzer http_client_fuzzer catalogue_fuzzer zip_fuzzer block_scan_fuzzer state_file_fuzzer bzip2_fuzzer}"
# The public ZIP corpus beside the repository, when it is there, also feeds the ZIP target.
zip_corpus=${KORVANE_ZIP_CORPUS:-../shared/corpus/zip}
[[ $zip_corpus == /* ]] || zip_corpus=$PWD/$zip_corpus
[[ -d $zip_corpus ]] || echo "no ZIP corpus at $zip_corpus: zip_fuzzer starts from its seeds alone"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler" \
    -DKORVANE_BUILD_FUZZERS=ON -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_GUI=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
# Quiet when it builds, the whole log when it does not.
if ! cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >"$build/fuzz-build.log" 2>&1; then
    cat "$build/fuzz-build.log" >&2
    echo "fuzz: the targets did not build" >&2
    exit 1
fi

root=$(pwd)
out=$(cd "$build" && pwd)
findings_dir="$out/fuzz-findings"
mkdir -p "$findings_dir"
failed=0
for target in "${targets[@]}"; do
    # New inputs go to the first folder, the one of this build; the others are only read.
    corpus="$out/fuzz-corpus/$target"
    committed="$root/fuzz/corpus/$target"
    mkdir -p "$corpus"
    inputs=("$corpus")
    [[ -d $committed ]] && inputs+=("$committed")
    inputs+=("$root/fuzz/seeds/$target")
    [[ $target == zip_fuzzer && -d $zip_corpus ]] && inputs+=("$zip_corpus")
    log="$out/fuzz-$target.log"
    before=$(find "$findings_dir" -name "$target-*" | wc -l)
    status=0
    # -timeout: one input running over 20 s is a hang. -rss_limit_mb: over 1 GiB is a finding.
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        timeout --kill-after=30 $((seconds + 180)) \
        "$out/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=1024 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings_dir/$target-" \
        "${inputs[@]}" >"$log" 2>&1 || status=$?
    after=$(find "$findings_dir" -name "$target-*" | wc -l)
    findings=$((after - before))
    if ((status != 0 && findings == 0)); then
        findings=1 # ended badly without leaving an input (killed, or a report outside one)
    fi
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    features=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    # Where the run started: coverage once every input it was given had been read.
    start=$(grep -m1 -E 'INITED' "$log" | grep -o 'cov: [0-9]*' | cut -d' ' -f2)
    kept=0
    [[ -d $committed ]] && kept=$(find "$committed" -type f | wc -l)
    printf '%-22s %8s executions in %ss, coverage %s edges (%s features), %s when started, corpus %s + %s committed, findings %s\n' \
        "$target" "${executions:-?}" "$seconds" "${coverage:-?}" "${features:-?}" "${start:-?}" \
        "$(find "$corpus" -type f | wc -l)" "$kept" "$findings"
    if ((findings > 0)); then
        failed=1
        grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -5 | sed 's/^/    /'
        echo "    full log: $log"
        continue
    fi
    if ((update)); then
        # What the seeds and the shared corpus reach is theirs: they are read at every run. The
        # merge starts from them and adds, smallest first, the inputs that reach further edges
        # (edges only, as hit counts vary with the threads); those additions are committed.
        merged="$out/fuzz-merged/$target"
        rm -rf "$merged" && mkdir -p "$merged"
        base=()
        for folder in "${inputs[@]:1}"; do
            [[ $folder == "$committed" ]] && continue
            while read -r hash file; do
                cp "$file" "$merged/$hash" && base+=("$hash")
            done < <(find "$folder" -maxdepth 1 -type f -exec sha1sum {} +)
        done
        # Larger inputs stay out, to keep the corpus small: those found are one-byte changes of
        # the large templates among the seeds, soon found again.
        candidates="$out/fuzz-candidates/$target"
        rm -rf "$candidates" && mkdir -p "$candidates"
        find "${inputs[@]:0:2}" -maxdepth 1 -type f -size -16385c -exec cp {} "$candidates"/ \;
        ASAN_OPTIONS=detect_leaks=0 "$out/fuzz/$target" -merge=1 -use_counters=0 -timeout=20 \
            -rss_limit_mb=1024 -max_len=65536 "$merged" "$candidates" \
            >"$out/fuzz-merge-$target.log" 2>&1
        for hash in "${base[@]}"; do rm -f "$merged/$hash"; done
        rm -rf "$committed" && mkdir -p "$committed"
        find "$merged" -type f -exec cp {} "$committed"/ \;
        printf '    fuzz/corpus/%s: %s inputs, %s bytes\n' "$target" \
            "$(find "$committed" -type f | wc -l)" "$(cat "$committed"/* 2>/dev/null | wc -c)"
    fi
done
exit "$failed"
