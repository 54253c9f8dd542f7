#!/usr/bin/env bash
# Builds korvane-cli and runs it on the embedded demo catalogue: a local catalogue server on
# 127.0.0.1 serves demo/checklistupdate.txt and the demo packages; Korvane checks for updates,
# downloads every ticked package and unpacks it into a fresh folder, which it lists at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

scripts/install-deps.sh $(grep -v '^#' scripts/build-deps.txt) python3

build=${KORVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvane-cli
cli=$top/$build/src/cli/korvane-cli

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-demo-XXXXXX")
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
}
trap cleanup EXIT

# The server's folder: the catalogue at the path Korvane asks for, and the packages zipped now.
mkdir -p "$work/site/uploads" "$work/site/packages" "$work/extracted"
for pkg in demo/packages/*/; do
    (cd "$pkg" && zip -q -r -X "$work/site/packages/$(basename "$pkg").zip" .)
done
python3 demo/serve.py "$work/site" "$work/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
server=127.0.0.1:$(cat "$work/port")
sed "s/@SERVER@/$server/g" demo/checklistupdate.txt > "$work/site/uploads/checklistupdate.txt"

echo "== Check for updates [ ONLINE ] (catalogue server $server)"
cd "$work"
"$cli" update --server "$server" --verbose | tee "$work/rows.txt"

echo
echo "== Download: every ticked package, unpacked into $work/extracted"
grep -P '^\[x\] ' "$work/rows.txt" | while IFS=$'\t' read -r row address local; do
    "$cli" fetch "$address" "$work/$local"
    echo "[+] ${row#\[x\] } Downloaded"
    "$cli" extract "$work/$local" "$work/extracted"
done

echo
echo "== What landed in the extraction folder"
(cd "$work/extracted" && find . -type f | sort)
echo
echo "The catalogue file Korvane kept: $work/checklistupdate.ini"
