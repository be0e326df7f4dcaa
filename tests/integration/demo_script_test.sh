#!/usr/bin/env bash
# Runs scripts/demo end to end with the programs already built: it must end
# by itself within its time, exit 0 (host and viewer connected), and leave
# none of its processes running.
set -uo pipefail
ROOT="$1"
BUILD="$2"
LIMIT="${3:-150}"

OUT="$(mktemp)"
SID_FILE="$(mktemp)"
trap 'rm -f "$OUT" "$SID_FILE"' EXIT
start=$(date +%s)
# Its own session, so every process it started can be found afterwards.
env -u DISPLAY -u XDG_DATA_HOME VELMORA_BUILD_DIR="$BUILD" VELMORA_DEMO_NO_BUILD=1 \
  VELMORA_DEMO_KEEP=0 VELMORA_DEMO_SECONDS=2 \
  timeout -k 5 "$LIMIT" setsid bash -c 'ps -o sid= -p $$ >"$1"; exec "$2"' demo \
  "$SID_FILE" "$ROOT/scripts/demo" >"$OUT" 2>&1
status=$?
sid="$(tr -d ' ' <"$SID_FILE")"
elapsed=$(( $(date +%s) - start ))
cat "$OUT"

fail=0
if [ "$status" -ne 0 ]; then echo "FAIL: scripts/demo exited $status after ${elapsed}s"; fail=1; fi
grep -q "demo: connected" "$OUT" || { echo "FAIL: the session did not connect"; fail=1; }
if [ -n "$sid" ]; then
  sleep 0.5
  left="$(ps -eo sid=,pid=,args= | awk -v s="$sid" '$1 == s')"
  if [ -n "$left" ]; then echo "FAIL: processes left running:"; echo "$left"; fail=1; fi
else
  echo "FAIL: could not find the demo's session"; fail=1
fi
[ "$fail" -eq 0 ] && echo "PASS: scripts/demo ended in ${elapsed}s"
exit "$fail"
