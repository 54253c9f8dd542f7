#!/usr/bin/env bash
# Peak memory of a 1 GiB download (from nginx on 127.0.0.1) and of a 1 GiB extraction, beside
# curl's and Info-ZIP unzip's; then, when run as root, the same two onto a full disk (a 64 MiB
# tmpfs) over a good file. The big files live in a temporary folder, removed at the end.
# Usage: bench/memory/run.sh [size in MiB (1024)]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
size_mib=${1:-1024}

"$root/scripts/install-deps.sh" $(grep -v '^#' "$root/scripts/build-deps.txt") nginx curl time python3 zip unzip

. "$root/bench/lib.sh"
bench_build_cli

disk=""
bench_at_exit() { if [ -n "$disk" ]; then umount "$disk" 2>/dev/null; fi; }
bench_serve_random_body "$size_mib"
(cd "$work/www" && zip -q -1 ../big.zip body.bin)

# peak KiB and exit code of one command, then what it said on stderr
run() {
    local status=0
    /usr/bin/time -f "%M" -o "$work/mem.txt" "$@" 2>"$work/err.txt" </dev/null || status=$?
    printf '%10s KiB  exit %s\n' "$(tail -1 "$work/mem.txt")" "$status"
    tr -d '\r' <"$work/err.txt" | sed 's/^/    stderr: /'
}
same() { cmp -s "$1" "$work/www/body.bin" && echo "    (output identical to the original)" || { echo "    WRONG OUTPUT"; exit 1; }; }

echo "== ${size_mib} MiB download from nginx on 127.0.0.1"
printf '%-28s' "korvane-cli fetch"; run "$cli" fetch "$url" "$work/k.bin"; same "$work/k.bin"; rm -f "$work/k.bin"
printf '%-28s' "curl -s -o"; run curl -s -o "$work/c.bin" "$url"; same "$work/c.bin"; rm -f "$work/c.bin"

echo "== ${size_mib} MiB entry extracted ($(du -m "$work/big.zip" | cut -f1) MiB archive)"
printf '%-28s' "korvane-cli extract"; run "$cli" extract "$work/big.zip" "$work/k"; same "$work/k/body.bin"; rm -rf "$work/k"
printf '%-28s' "unzip -o -q"; run unzip -o -q "$work/big.zip" -d "$work/u"; same "$work/u/body.bin"; rm -rf "$work/u"

if [ "$(id -u)" -ne 0 ]; then
    echo "== full disk: skipped (mounting a small tmpfs needs root)"
    exit 0
fi
disk="$work/disk"
mkdir -p "$disk"
mount -t tmpfs -o size=64m tmpfs "$disk"
echo "== full disk: a 64 MiB tmpfs holding a good file"
echo "the good archive" >"$disk/good.zip"
printf '%-28s' "korvane-cli fetch"; run "$cli" fetch "$url" "$disk/body.bin"
printf '%-28s' "curl -s -o"; run curl -s -o "$disk/curl.bin" "$url"
rm -f "$disk/body.bin" "$disk/curl.bin"
echo "    good.zip: $(cat "$disk/good.zip")"
echo "the good body.bin" >"$disk/body.bin"
printf '%-28s' "korvane-cli extract"; run "$cli" extract "$work/big.zip" "$disk"
echo "    body.bin: $(cat "$disk/body.bin"); left in the folder: $(ls -A "$disk" | tr '\n' ' ')"
printf '%-28s' "unzip -o -q"; run unzip -o -q "$work/big.zip" -d "$disk"
echo "    body.bin after unzip: $(head -c 40 "$disk/body.bin" | tr -c '[:print:]' '?')..."
