#!/usr/bin/env bash
# install_check.sh BUILD_DIR WORK_DIR APP_ID STEP: one check of the program
# as it is installed. "install" lays it out with `cmake --install` under
# WORK_DIR/root (DESTDIR, prefix /usr) and builds the Debian package into
# WORK_DIR/deb; every other step checks what that left. Each wait has a
# deadline; a failure says what was found.
set -euo pipefail
build_dir=$1 work=$2 app_id=$3 step=$4
root=$work/root
deb_dir=$work/deb

fail() {
    echo "install_check: $step: $*" >&2
    exit 1
}

the_deb() {
    local found=("$deb_dir"/sonvale_*.deb)
    [ -f "${found[0]}" ] || fail "no package in $deb_dir"
    echo "${found[0]}"
}

# The icon theme's sizes the desktops ask for, and the scalable one.
icon_sizes=(16 22 24 32 48 64 128 256 512)

install_step() {
    rm -rf "$work"
    mkdir -p "$work"
    DESTDIR=$root cmake --install "$build_dir" --prefix /usr >"$work/install.log" ||
        fail "cmake --install failed: $(tail -20 "$work/install.log")"
    cpack --config "$build_dir/CPackConfig.cmake" -B "$deb_dir" >"$work/cpack.log" 2>&1 ||
        fail "cpack failed: $(tail -20 "$work/cpack.log")"
    the_deb >/dev/null
}

desktop_file_step() {
    local file=$root/usr/share/applications/$app_id.desktop
    [ -f "$file" ] || fail "no $file"
    desktop-file-validate "$file" || fail "desktop-file-validate refused $file"
    grep -qx "Icon=$app_id" "$file" || fail "the entry does not name the icon $app_id"
}

metainfo_step() {
    local file=$root/usr/share/metainfo/$app_id.metainfo.xml
    [ -f "$file" ] || fail "no $file"
    appstreamcli validate --no-net "$file" || fail "appstreamcli refused $file"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$file" ||
        fail "the metainfo does not launch $app_id.desktop"
}

icons_step() {
    local theme=$root/usr/share/icons/hicolor size file
    for size in "${icon_sizes[@]}"; do
        file=$theme/${size}x${size}/apps/$app_id.png
        [ -f "$file" ] || fail "no $file"
        # identify prints "<file> PNG WxH ..."
        identify "$file" | grep -q " PNG ${size}x${size} " || fail "$file is not a ${size} px PNG: $(identify "$file")"
    done
    [ -f "$theme/scalable/apps/$app_id.svg" ] || fail "no scalable icon"
}

# Every path of the package lies under the program's own folders or where
# the desktop's and the system's conventions put such files; the simulators
# and the tests are not in it.
package_paths_step() {
    local deb listing stray
    deb=$(the_deb)
    listing=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|')
    stray=$(grep -vE "^/(usr/?|usr/bin/?|usr/bin/sonvale|usr/lib/?|usr/lib/sonvale(/.*)?|usr/lib/udev(/rules\.d)?/?|usr/lib/udev/rules\.d/60-ostra-recorder\.rules|usr/share/?|usr/share/(applications|metainfo|icons|doc)(/.*)?)$" <<<"$listing" || true)
    [ -z "$stray" ] || fail "paths outside the package's own: $stray"
    grep -qE '(cloud-sim|ostra-sim|gallery)$' <<<"$listing" && fail "a development tool is in the package"
    for wanted in /usr/lib/sonvale/sonvale /usr/lib/sonvale/data/app.so /usr/share/doc/sonvale/copyright \
        "/usr/share/applications/$app_id.desktop" /usr/lib/udev/rules.d/60-ostra-recorder.rules; do
        grep -qx "$wanted" <<<"$listing" || fail "$wanted is not in the package"
    done
    dpkg-deb --field "$deb" Depends | grep -q 'libqt6widgets6' || fail "the libraries are not among the dependencies"
}

lintian_step() {
    local deb out
    deb=$(the_deb)
    # Exit code 2 or more is lintian's own failure; 1 means tags at the
    # error level (--fail-on error), which are what this check refuses.
    out=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian: $out"
    echo "$out"
}

# As a desktop starts it: the entry's Exec line in a fresh home, the
# installed bin/ first on PATH, no display platform forced; the window maps
# on an X server of its own with the app id as its WM_CLASS instance and
# its icon, and SIGTERM ends the program with code 0.
start_step() {
    local file=$root/usr/share/applications/$app_id.desktop exec_line home run display window
    exec_line=$(sed -n 's/^Exec=//p' "$file")
    [ -n "$exec_line" ] || fail "the entry has no Exec line"
    home=$(mktemp -d "$work/home.XXXXXX")
    run=$(mktemp -d "$work/run.XXXXXX")
    chmod 700 "$run"
    : >"$work/display"
    # -noreset: why, in tests/support/service_process.h (startXvfb).
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1400x900x24 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    # Globals: the trap runs when the script ends.
    pid=
    cleanup() {
        if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
        kill "$xvfb_pid" 2>/dev/null || true
    }
    trap cleanup EXIT
    for _ in $(seq 300); do
        display=$(head -1 "$work/display")
        [ -n "$display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
        sleep 0.1
    done
    [ -n "$display" ] || fail "Xvfb gave no display within 30 s"
    local env=(env -i HOME="$home" PATH="$root/usr/bin:/usr/bin:/bin" DISPLAY=":$display" XDG_RUNTIME_DIR="$run"
        LANG=C.UTF-8)
    # The test run's bus, and a sanitizer build's settings (scripts/sanitize).
    local name
    for name in DBUS_SESSION_BUS_ADDRESS ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
        if [ -n "${!name:-}" ]; then env+=("$name=${!name}"); fi
    done
    # The Exec line holds no field codes; its words are the command.
    read -r -a command <<<"$exec_line"
    (cd / && exec "${env[@]}" "${command[@]}" >"$work/sonvale.log" 2>&1) &
    pid=$!
    window=
    for _ in $(seq 600); do
        window=$(DISPLAY=:$display xdotool search --onlyvisible --classname "^$app_id\$" 2>/dev/null | head -1 || true)
        [ -n "$window" ] && break
        kill -0 "$pid" 2>/dev/null || fail "the program ended before its window mapped: $(tail -20 "$work/sonvale.log")"
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window of $app_id mapped within 60 s: $(tail -20 "$work/sonvale.log")"
    local wm_class
    wm_class=$(DISPLAY=:$display xprop -id "$window" WM_CLASS)
    [ "$wm_class" = "WM_CLASS(STRING) = \"$app_id\", \"sonvale\"" ] || fail "WM_CLASS is $wm_class"
    DISPLAY=:$display xprop -id "$window" -notype _NET_WM_ICON | grep -q "_NET_WM_ICON = " || fail "the window has no icon"
    kill -TERM "$pid"
    local status=0
    for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the program did not end within 30 s of SIGTERM"
    wait "$pid" || status=$?
    pid=
    [ "$status" = 0 ] || fail "the program ended with $status on SIGTERM: $(tail -20 "$work/sonvale.log")"
    [ -d "$home/.local/share/sonvale" ] || fail "the program kept nothing in the fresh home's support folder"
}

case $step in
    install) install_step ;;
    DesktopFileValidates) desktop_file_step ;;
    MetainfoValidates) metainfo_step ;;
    IconSizesArePresent) icons_step ;;
    PackageHoldsOnlyItsOwnPaths) package_paths_step ;;
    LintianFindsNoErrors) lintian_step ;;
    InstalledProgramStartsFromItsDesktopEntry) start_step ;;
    *) fail "no such step" ;;
esac
