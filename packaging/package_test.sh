#!/usr/bin/env bash
# The Debian package as a user gets it: made by cpack from this build, its
# contents listed, unpacked into a folder of its own, its programs started
# from there, and checked by lintian.
#   package_test.sh <build folder>
set -euo pipefail
BUILD="$1"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/velmora-package.XXXXXX")"
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "package_test: FAIL: $*" >&2; exit 1; }
wait_for() {  # <tenths of a second> <command...>
  local n="$1"; shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# --- made, and named as the update check expects it
(cd "$BUILD" && cpack -G DEB -B "$WORK/out") >"$WORK/cpack.log" 2>&1 || { cat "$WORK/cpack.log"; fail "cpack did not make the package"; }
version="$(sed -n 's/.*kAppVersion\[\] = "\(.*\)";/\1/p' "$BUILD/common_code/src/version_checker/app_version.h")"
DEB="$WORK/out/velmora_${version}_$(dpkg --print-architecture).deb"
[ -f "$DEB" ] || { ls "$WORK/out"; fail "no $DEB"; }
echo "package_test: made $(basename "$DEB") ($(du -h "$DEB" | cut -f1))"

# --- what it holds
dpkg-deb -c "$DEB" | awk '{print $6}' >"$WORK/contents"
for f in ./usr/lib/velmora/Velmora ./usr/lib/velmora/velmora_session ./usr/lib/velmora/velmora_service \
         ./usr/lib/velmora/com.velmora.service.agent ./usr/lib/velmora/lib/libVelmoraDiscoverySDK.so \
         ./usr/bin/velmora ./usr/bin/velmora_session \
         ./usr/share/applications/velmora.desktop ./usr/share/icons/hicolor/scalable/apps/velmora.svg \
         ./usr/lib/systemd/user/com.velmora.service.service \
         ./usr/share/doc/velmora/copyright ./usr/share/doc/velmora/changelog.gz ./usr/share/doc/velmora/README.md; do
  grep -qxF "$f" "$WORK/contents" || fail "the package lacks $f"
done
depends="$(dpkg-deb -f "$DEB" Depends)"
for d in libavcodec libQt6Quick libQt6Qml qt6-qpa-plugins qml6-module-qtquick-controls fonts-inter fonts-dejavu-core xdg-utils; do
  grep -qi -- "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done

# --- unpacked: everything points at the installed folder, nothing at the build
dpkg-deb -x "$DEB" "$WORK/root"
ROOT="$WORK/root"
grep -qx 'ExecStart=/usr/lib/velmora/velmora_service' "$ROOT/usr/lib/systemd/user/com.velmora.service.service" \
  || fail "the user unit does not start the installed service"
# A service that stops or crashes takes its host sessions (its control group) with it.
grep -qx 'KillMode=control-group' "$ROOT/usr/lib/systemd/user/com.velmora.service.service" \
  || fail "the user unit leaves host sessions running after its service ends"
grep -qx 'MimeType=x-scheme-handler/velmora;' "$ROOT/usr/share/applications/velmora.desktop" || fail "the desktop entry takes no velmora:// links"
[ "$(readlink "$ROOT/usr/bin/velmora")" = ../lib/velmora/Velmora ] || fail "/usr/bin/velmora does not point at the app"
for f in "$ROOT"/usr/lib/velmora/* "$ROOT"/usr/lib/velmora/lib/*; do
  if readelf -d "$f" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF "$BUILD"; then fail "$f searches the build folder"; fi
done

export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/config" XDG_CACHE_HOME="$WORK/home/cache"
export XDG_DATA_HOME="$WORK/home/data" XDG_RUNTIME_DIR="$WORK/home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus"

# The session program from there, as the service starts a host: with no
# display and a session it cannot join (its token unreadable), it says both
# in its log and ends cleanly once its input is read.
rc=0
printf 'session-1\x1fnot-a-token\x1fapp-1\x1f' | env -u DISPLAY timeout 60 "$ROOT/usr/bin/velmora_session" \
  >"$WORK/session.out" 2>&1 || rc=$?
SESSION_LOG="$XDG_DATA_HOME/Velmora/host_log.log"
for line in "cannot open the X display" "Invalid token" "Connection state changed: failed"; do
  grep -qF "$line" "$SESSION_LOG" 2>/dev/null || { cat "$SESSION_LOG" "$WORK/session.out"; fail "the session program did not log \"$line\""; }
done
[ "$rc" = 0 ] || { tail -20 "$SESSION_LOG"; fail "the session program exited with $rc"; }

# The app from there, on a display of its own, up to its login screen.
exec 4>"$WORK/display"
Xvfb -displayfd 4 -screen 0 1600x900x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
wait_for 100 test -s "$WORK/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$WORK/display")"
"$ROOT/usr/bin/velmora" >"$WORK/app.out" 2>&1 &
PIDS+=($!)
APP_LOG="$XDG_CACHE_HOME/Velmora/app.log"
login_shown() { grep -q "AuthServiceDesktop: No credentials stored" "$APP_LOG" 2>/dev/null && xdotool search --onlyvisible --name '^Velmora$' >/dev/null 2>&1; }
wait_for 600 login_shown || { tail -20 "$WORK/app.out" "$APP_LOG" 2>/dev/null; fail "the installed app did not show its login screen"; }
# The package's desktop entry takes the links: the app writes no copy of its own.
[ ! -e "$XDG_DATA_HOME/applications/velmora.desktop" ] || fail "the installed app wrote a desktop entry of its own"
echo "package_test: the installed app shows its login screen"

# --- lintian: no error (warnings are printed)
lintian --fail-on error --tag-display-limit 0 "$DEB" >"$WORK/lintian.log" 2>&1 || { cat "$WORK/lintian.log"; fail "lintian reports errors"; }
sed 's/^/package_test: lintian: /' "$WORK/lintian.log"
