#!/usr/bin/env bash
# Peak memory and time of "korvane-cli update" on large catalogues served by nginx on
# 127.0.0.1, beside curl fetching the same file: what reading the catalogue costs on top of
# the download. Shapes: lines of a bare "=" under [items] and under [FileServer], and 8,191
# rows (all the listing buffer holds) with addresses of 2,047 bytes, the most the tables keep.
# Usage: bench/catalogue/run.sh [sizes in MB (16 32)]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
sizes=("${@:-16 32}")
read -r -a sizes <<<"${sizes[*]}"

"$root/scripts/install-deps.sh" $(grep -v '^#' "$root/scripts/build-deps.txt") nginx curl time python3

. "$root/bench/lib.sh"
bench_build_cli

work=$(mktemp -d)
chmod 755 "$work"
trap 'bench_stop_nginx; rm -rf "$work"' EXIT
bench_start_nginx "$work"
mkdir -p "$work/www/uploads" "$work/run"
catalogue="$work/www/uploads/checklistupdate.txt"

# peak KiB, seconds and exit code of one command run in $work/run
run() {
    local status=0
    (cd "$work/run" && /usr/bin/time -f "%M %e" -o "$work/usage" "$@" >/dev/null 2>"$work/err" </dev/null) || status=$?
    read -r peak seconds <"$work/usage"
    printf '%10s KiB %7s s  exit %s\n' "$peak" "$seconds" "$status"
}

measure() { # measure TITLE: the catalogue as it stands
    printf '== %s (%s bytes)\n' "$1" "$(stat -c %s "$catalogue")"
    printf '%-26s' "korvane-cli update"; run "$cli" update --server "127.0.0.1:$nginx_port"
    printf '%-26s' "curl -s -o"; run curl -s -o "$work/run/curl.txt" "http://127.0.0.1:$nginx_port/uploads/checklistupdate.txt"
    rm -f "$work/run/"*
}

for mb in "${sizes[@]}"; do
    for section in items FileServer; do
        python3 - "$catalogue" "$section" "$mb" <<'PY'
import sys
path, section, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
head = b"[" + section.encode() + b"]\n"
with open(path, "wb") as f:
    f.write(head + b"=\n" * ((mb * 1000 * 1000 - len(head)) // 2))
PY
        measure "$mb MB of \"=\" lines under [$section]"
    done
done
python3 - "$catalogue" <<'PY'
import sys
rows = 8191
with open(sys.argv[1], "wb") as f:
    f.write(b"[items]\n" + b"a=1\n" * rows + b"[FileServer]\n")
    for r in range(rows):
        f.write(b"FileServer%d=http://h/" % r + b"v" * (2047 - 9) + b"\n")
PY
measure "8,191 rows with 2,047-byte addresses"
