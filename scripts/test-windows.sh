#!/usr/bin/env bash
# Runs the Windows build's tests under wine: on an X display of their own (Xvfb), in a wine
# prefix made for the run and removed after it; as root, with the small disks the fault tests
# fill mounted for the run. The build folder is KORVANE_BUILD_DIR (default build-windows), as
# scripts/build-windows.sh leaves it; arguments go on to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

scripts/install-deps.sh wine wine64 fonts-wine xvfb x11-utils fusefat dosfstools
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
swapper=
cleanup() {
    if [ -n "$swapper" ]; then
        touch "$work/swaps/stop"
        wait "$swapper" 2>/dev/null || true
    fi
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

# A FAT32 card for the tests of downloads and extraction onto one (tests/fat/fat_windows_test.cpp):
# an image made by mkfs.vfat with clusters of 512 bytes, mounted with fusefat as root, reached
# under wine through drive Z:, as a Windows user reaches an SD card.
mount_fat_card() {
    if [ "$(id -u)" != 0 ] || [ ! -w /dev/fuse ] || ! command -v fusefat >/dev/null; then
        echo "not root or no FUSE: the tests on a FAT32 card are skipped"
        return 0
    fi
    truncate -s 64M "$work/card.img"
    mkfs.vfat -F 32 -s 1 -S 512 "$work/card.img" >/dev/null
    mkdir "$work/card"
    if ! fusefat -o rw+ "$work/card.img" "$work/card" >"$work/fusefat.log" 2>&1; then
        echo "fusefat cannot mount a card here: the tests on a FAT32 card are skipped"
        return 0
    fi
    mounted+=("$work/card")
    KORVANE_TEST_FAT_CARD=$(winepath -w "$work/card" </dev/null | tr -d '\r')
    export KORVANE_TEST_FAT_CARD
    echo "FAT32 card: $KORVANE_TEST_FAT_CARD"
}

# The other process of the swap test (tests/archive/extract_windows_test.cpp), on the Linux
# side, where a rename ignores the folder handles a Windows program holds: asked by a file
# "request" naming a folder below swaps/, it renames that folder's ext/sub to moved and puts a
# symbolic link to its outside/ in the place of sub, then answers with "done", which holds the
# number of files sub held under their own names just before.
start_swapper() {
    mkdir "$work/swaps"
    (
        cd "$work/swaps"
        while [ ! -e stop ]; do
            if [ -e request ]; then
                name=$(tr -cd 'A-Za-z0-9-' <request)
                rm -f request
                if [ -n "$name" ] && count=$(ls -A "$name/ext/sub" | grep -v '^\.korvane-' | wc -l) &&
                    mv "$name/ext/sub" "$name/moved" &&
                    ln -s "$PWD/$name/outside" "$name/ext/sub"; then
                    echo "$count" >"$name/done.tmp"
                else
                    echo failed >"$name/done.tmp"
                fi
                mv "$name/done.tmp" "$name/done"
            fi
            sleep 0.02
        done
    ) &
    swapper=$!
    KORVANE_TEST_SWAPS=$(winepath -w "$work/swaps" </dev/null | tr -d '\r')
    export KORVANE_TEST_SWAPS
}

echo "== Wine prefix and desktop for the tests"
start=$(date +%s)
wine_desktop_start "$work"
echo "ready in $(($(date +%s) - start)) s"
mount_small_disks
mount_fat_card
start_swapper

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
