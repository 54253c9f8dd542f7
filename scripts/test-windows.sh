#!/usr/bin/env bash
# Runs the Windows build's tests under wine: on an X display of their own (Xvfb), in a wine
# prefix made for the run and removed after it; as root, with the small disks the fault tests
# fill mounted for the run. The build folder is KORVANE_BUILD_DIR (default build-windows), as
# scripts/build-windows.sh leaves it; arguments go on to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

scripts/install-deps.sh wine wine64 fonts-wine xvfb x11-utils
. scripts/wine-desktop.sh

build=${KORVANE_BUILD_DIR:-build-windows}
case $build in /*) ;; *) build=$top/$build ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine-XXXXXX")
# The small disks of the fault tests (tests/faults/small_disk_windows.cpp). A Windows program
# cannot mount a disk, but under wine it sees Linux's folders through drive Z:, where a small
# tmpfs is a disk that fills up as a full SD card does. They are mounted here, as root, in the
# mount namespace wineserver shares (it opens the files), and unmounted at the end. One of each
# size the tests take: a test that takes another size fails, naming it.
small_disk_sizes="262144 11184810 67108864"
mounted=()
cleanup() {
    wine_desktop_stop
    local folder
    for folder in ${mounted[@]+"${mounted[@]}"}; do
        umount "$folder" 2>/dev/null || umount -l "$folder" || true
    done
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT

mount_tmpfs() { # FOLDER OPTIONS
    mkdir "$1"
    mount -t tmpfs -o "nosuid,nodev,mode=0755,$2" korvane-test-disk "$1" 2>/dev/null || return 1
    mounted+=("$1")
}

mount_small_disks() {
    if [ "$(id -u)" != 0 ] || ! command -v mount >/dev/null; then
        echo "not root: the fault tests that need small disks and a read-only disk are skipped"
        return 0
    fi
    local size folders=() sizes=()
    for size in $small_disk_sizes; do
        mount_tmpfs "$work/disk-$size" "size=$size" || break
        folders+=("$work/disk-$size")
        sizes+=("$size")
    done
    if [ ${#sizes[@]} != $(wc -w <<<"$small_disk_sizes") ] ||
        ! mount_tmpfs "$work/read-only" "ro,size=64k"; then
        echo "cannot mount a tmpfs here: the fault tests that need small disks are skipped"
        return 0
    fi
    local names i list=
    mapfile -t names < <(winepath -w "${folders[@]}" "$work/read-only" 2>/dev/null </dev/null)
    for i in "${!sizes[@]}"; do
        list+="${list:+;}${sizes[$i]}=${names[$i]}"
    done
    export KORVANE_SMALL_DISKS=$list
    export KORVANE_READ_ONLY_DISK=${names[${#sizes[@]}]}
    echo "small disks: $KORVANE_SMALL_DISKS; read-only: $KORVANE_READ_ONLY_DISK"
}

echo "== Wine prefix and desktop for the tests"
start=$(date +%s)
wine_desktop_start "$work"
echo "ready in $(($(date +%s) - start)) s"
mount_small_disks

# Wine makes neither junctions nor symbolic links, but shows a symbolic link of the Unix side
# to a folder as a reparse point: the archive tests refuse to write through these.
links=$work/links
mkdir -p "$links/outside" "$links/base/sub/deeper"
ln -s "$links/outside" "$links/base/linked"
ln -s "$links/outside" "$links/base/sub/deeper/linked"
KORVANE_TEST_UNIX_LINKS=$(winepath -w "$links" </dev/null | tr -d '\r')
export KORVANE_TEST_UNIX_LINKS

echo "== Tests under wine"
ctest --test-dir "$build" --output-on-failure "$@"
