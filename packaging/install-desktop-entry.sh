#!/bin/sh
# Lists this Korvane folder in the desktop's application menu: writes a desktop entry naming
# this folder and installs the icon under the user's own data folder. Nothing else is changed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
case $here in
*[\"\\\$\`%]* | *"
"*)
    # Such characters need escapes that launchers do not all agree on.
    echo "install-desktop-entry.sh: move the folder to a path without \" \\ \$ \` % or line breaks" >&2
    exit 1
    ;;
esac
data=${XDG_DATA_HOME:-$HOME/.local/share}
mkdir -p "$data/applications" "$data/icons/hicolor/32x32/apps"
cp "$here/korvane.png" "$data/icons/hicolor/32x32/apps/korvane.png"
# The menu's entry does not stand beside the program, so it names the folder outright.
awk -v dir="$here" '/^Exec=/ { print "Exec=\"" dir "/korvane\""; print "Path=" dir; next } { print }' \
    "$here/korvane.desktop" >"$data/applications/korvane.desktop"
echo "installed $data/applications/korvane.desktop"
