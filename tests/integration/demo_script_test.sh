#!/usr/bin/env bash
# demo_script_test.sh <root> <build> <seconds> [app|closed]: runs scripts/demo
# (or, with "app", scripts/demo app) end to end with the programs already built,
# with no display and no sound server of the caller's. It must end by itself
# within its time and exit 0, and leave none of its processes running and
# nothing of its run behind once its folder is removed.
#
# scripts/demo: host and viewer connected, the host captured sound (no
# "unavailable" line), viewer.ppm shows the host display's test picture, and
# the demo ended within 15 s of "running for" (with app: of "Connect"
# starting the viewer).
# closed: scripts/demo set to run for 600 s, whose viewer's window is closed
# (as its close button does) once connected: the demo says that the session
# ended and ends within 5 s of the close.
# scripts/demo app: the app signed in (home.ppm), "Connect" started the viewer
# against this machine's host, the viewer's window showed the host display's
# picture (viewer.ppm), and closing it ended both session programs; the app
# raised no script error, logged no severe line, and its update check went
# to the run's own feed.
set -uo pipefail
ROOT="$1"
BUILD="$2"
LIMIT="${3:-150}"
MODE="${4:-}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
OUT="$SCRATCH/out"
start=$(date +%s)
# Its own session, so every process it started in its tree can be found
# afterwards; its run folder lies in the scratch folder, so whatever outlived
# it is found by the run's marker too.
# Each line of its output is noted with the time it came (STAMPS: seconds,
# then the line).
STAMPS="$SCRATCH/stamps"
SECONDS_RUN=2
DEMO_MODE="$MODE"
if [ "$MODE" = closed ]; then SECONDS_RUN=600; DEMO_MODE=""; fi
# closed: the viewer's window is closed once the session runs (its display
# is the one the demo names).
close_when_connected() {  # <line>
  [ "$MODE" = closed ] || return 0
  case "$1" in
    "demo: the viewer's window opens on Xvfb "*) VIEWER_DISPLAY="${1##* }" ;;
    "demo: connected; running for"*)
      printf '%s\n' "$(date +%s.%N)" >"$SCRATCH/closed"
      "$BUILD/bin/velmora_xclose" "$VIEWER_DISPLAY" "Velmora Session" >/dev/null 2>&1 &
      ;;
  esac
}
env -u DISPLAY -u XDG_DATA_HOME -u PULSE_SERVER -u DBUS_SESSION_BUS_ADDRESS TMPDIR="$SCRATCH" \
  VELMORA_BUILD_DIR="$BUILD" VELMORA_DEMO_NO_BUILD=1 VELMORA_DEMO_KEEP=1 VELMORA_DEMO_SECONDS="$SECONDS_RUN" \
  timeout -k 5 "$LIMIT" setsid bash -c 'ps -o sid= -p $$ >"$1"; shift; exec "$@"' demo \
  "$SCRATCH/sid" "$ROOT/scripts/demo" $DEMO_MODE 2>&1 |
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$OUT"
    printf '%s %s\n' "$(date +%s.%N)" "$line" >>"$STAMPS"
    close_when_connected "$line"
  done
status=${PIPESTATUS[0]}
ended="$(date +%s.%N)"
sid="$(tr -d ' ' <"$SCRATCH/sid")"
elapsed=$(( $(date +%s) - start ))
touch "$OUT" "$STAMPS"
cat "$OUT"
RUN="$(sed -n 's/^demo: run folder //p' "$OUT" | tail -n1)"

fail=0
check() {  # <message> <command...>
  local message="$1"
  shift
  "$@" || { echo "FAIL: $message"; fail=1; }
}
# The demo ends within a few seconds of its session: at most 15 s from the
# line that starts the connected part (its own few seconds included).
ends_soon_after() {  # <text of the line>
  local at
  at="$(grep -F -- "$1" "$STAMPS" | head -n1 | cut -d' ' -f1)"
  [ -n "$at" ] || { echo "no line \"$1\""; return 1; }
  awk -v at="$at" -v end="$ended" 'BEGIN {
    printf "ended %.1f s after the session started running\n", end - at
    exit !(end - at <= 15)
  }'
}
if [ "$status" -ne 0 ]; then echo "FAIL: scripts/demo $MODE exited $status after ${elapsed}s"; fail=1; fi
check "the run folder is not named" test -n "$RUN" -a -d "$RUN"

if [ "$MODE" = app ]; then
  check "the app did not sign in" grep -q "demo: signed in as Dana Demo" "$OUT"
  check "no home page picture" test -s "$RUN/home.ppm"
  check "\"Connect\" did not connect to this machine" grep -q "demo: \"Connect\" started the viewer" "$OUT"
  check "the session did not end with the viewer's window" grep -q "demo: the viewer's window closed; viewer and host ended" "$OUT"
  check "the service never started the host session" grep -q "started as process" "$RUN/state/velmora/service.log"
  # The app's own output and log: no script error, no severe line, and the
  # update check answered by the run's stand-in feed.
  if grep -n "ReferenceError\|TypeError" "$RUN/velmora.out" "$RUN/cache/Velmora/app.log"; then
    echo "FAIL: the app's views raised script errors"
    fail=1
  fi
  if grep -n "SEVERE" "$RUN/cache/Velmora/app.log"; then echo "FAIL: the app logged severe lines"; fail=1; fi
  check "the update check did not reach the stand-in feed" grep -q "Up to date: .* (latest 0.0.1)" "$RUN/cache/Velmora/app.log"
  check "the demo did not end within 15 s of its session" ends_soon_after "demo: \"Connect\" started the viewer"
  LOGS="$RUN/data/Velmora"
elif [ "$MODE" = closed ]; then
  check "the session did not connect" grep -q "demo: connected" "$OUT"
  check "the demo did not say that the session ended" \
    grep -qF "demo: the viewer's window closed; the session ended" "$OUT"
  ended_soon_after_close() {
    [ -s "$SCRATCH/closed" ] || { echo "the window was never closed"; return 1; }
    awk -v at="$(cat "$SCRATCH/closed")" -v end="$ended" 'BEGIN {
      printf "ended %.1f s after the viewer'"'"'s window was closed\n", end - at
      exit !(end - at <= 5)
    }'
  }
  check "the demo did not end within 5 s of its viewer's window closing" ended_soon_after_close
  LOGS="$RUN/home/.local/share/Velmora"
else
  check "the session did not connect" grep -q "demo: connected" "$OUT"
  check "the demo did not end within 15 s of \"running for\"" ends_soon_after "demo: connected; running for"
  LOGS="$RUN/home/.local/share/Velmora"
fi
# The viewer's screen is told in words, not as its raw log lines.
if grep -n "Connecting screen:" "$OUT"; then echo "FAIL: the demo printed raw log lines"; fail=1; fi
# The host carried sound: a sound server answered it and the viewer.
if grep -h "unavailable" "$LOGS/host_log.log" "$LOGS/client_log.log" 2>/dev/null; then
  echo "FAIL: a session logged sound as unavailable"
  fail=1
fi
if [ "$MODE" != closed ]; then
  check "the viewer's window did not show the host's test picture" "$HERE/demo_picture_check.sh" "$RUN/viewer.ppm"
fi
# What the broker said, when the sessions did not reach it.
if [ "$fail" -ne 0 ] && [ -f "$RUN/mosquitto.log" ]; then
  echo "broker log:"
  tail -n 20 "$RUN/mosquitto.log"
fi

# Nothing left running: not in the demo's session, and nothing that carries
# its run's marker (the background service leaves the session tree).
sleep 0.5
left=""
[ -n "$sid" ] && left="$(ps -eo sid=,pid=,args= | awk -v s="$sid" '$1 == s')"
for dir in /proc/[0-9]*; do
  if [ -n "$RUN" ] && tr '\0' '\n' 2>/dev/null <"$dir/environ" | grep -qxF "VELMORA_DEMO_RUN=$RUN"; then
    left+=$'\n'"$(tr '\0' ' ' 2>/dev/null <"$dir/cmdline") (pid ${dir#/proc/})"
  fi
done
if [ -n "${left//[$'\n ']/}" ]; then echo "FAIL: processes left running:"; echo "$left"; fail=1; fi
[ -n "$sid" ] || { echo "FAIL: could not find the demo's session"; fail=1; }
# Nothing of the run outside its folder: the service's socket and the
# agent's autostart entry lie inside it too.
rm -rf "$RUN"
stray="$(find "$SCRATCH" -mindepth 1 -not -path "$SCRATCH/sid" -not -path "$SCRATCH/closed" -not -path "$OUT" -not -path "$STAMPS")"
if [ -n "$stray" ]; then echo "FAIL: left outside the run folder:"; echo "$stray"; fail=1; fi

[ "$fail" -eq 0 ] && echo "PASS: scripts/demo $MODE ended in ${elapsed}s"
exit "$fail"
