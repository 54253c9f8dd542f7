# Sourced by the scripts that run Windows programs under wine: wine_desktop_start WORK makes a
# private X display (Xvfb) and a new wine prefix in the folder WORK, with a 1024 x 768 wine
# desktop on which wine draws the windows' frames as Windows does; wine_desktop_stop ends both.
# The environment (DISPLAY, WINEPREFIX, ...) is exported for the wine commands that follow.
# KORVANE_WINE_DPI, when set, is the desktop's DPI (wine's LogPixels), 96 otherwise.

wine_desktop_xvfb_pid=

wine_desktop_start() {
    local work=$1
    # A free display number, as Xvfb chooses it.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    wine_desktop_xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    if [ ! -s "$work/display" ]; then
        cat "$work/xvfb.log" >&2
        echo "Xvfb did not start" >&2
        return 1
    fi

    export DISPLAY=:$(cat "$work/display")
    export WINEPREFIX=$work/prefix
    export WINEDEBUG=-all
    # No installer dialogs for Mono or Gecko.
    export WINEDLLOVERRIDES="mscoree,mshtml="

    wine wineboot --init >"$work/wineboot.log" 2>&1 </dev/null || true
    # wine64 without wine32 leaves its own fonts out of a new prefix; MS Sans Serif is one.
    cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 </dev/null
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f \
        >/dev/null 2>&1 </dev/null
    if [ -n "${KORVANE_WINE_DPI:-}" ]; then
        wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
            /d "$KORVANE_WINE_DPI" /f >/dev/null 2>&1 </dev/null
    fi
    wineserver -w
    # The server and the desktop stay up until the end, started here with their output in logs:
    # a program would otherwise start them, and whoever reads its output wait for them to end.
    wineserver -p >/dev/null 2>&1 </dev/null
    wine explorer /desktop=Default,1024x768 >"$work/desktop.log" 2>&1 </dev/null &
    for _ in $(seq 100); do
        if xwininfo -root -tree 2>/dev/null | grep -q 'Wine desktop'; then
            return 0
        fi
        sleep 0.1
    done
    echo "the wine desktop did not start" >&2
    return 1
}

wine_desktop_stop() {
    if [ -n "${WINEPREFIX:-}" ]; then
        wineserver -k 2>/dev/null || true
    fi
    if [ -n "$wine_desktop_xvfb_pid" ]; then
        kill "$wine_desktop_xvfb_pid" 2>/dev/null || true
        wait "$wine_desktop_xvfb_pid" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
}
