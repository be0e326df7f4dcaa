# Pieces shared by scripts/demo and scripts/demo_app (sourced, not run).
# Both set ROOT, BUILD and WORK (the run folder) before using them, and
# call demo_init first.

# demo_init: the list of started processes and the clean-up at exit. Every
# process a demo starts carries VELMORA_DEMO_RUN=<run folder> in its
# environment, so that those that leave the demo's process tree (the
# background service starts in a session of its own) are found and ended too.
demo_init() {
  PIDS=()
  CLEANUPS=()
  export VELMORA_DEMO_RUN="$WORK"
  # Without a runtime folder the sound clients make one of their own in /tmp.
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$WORK/run"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  fi
  trap demo_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Runs once, to the end: a second Ctrl+C (or a TERM) while it runs is
# ignored, so the broker, the display, the sound servers and the service
# never stay behind. Every wait in it is bounded.
demo_cleanup() {
  local pid hook
  trap '' INT TERM
  trap - EXIT
  for hook in "${CLEANUPS[@]}"; do "$hook" || true; done
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    local alive=0
    for pid in "${PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  demo_end_run_processes
  if [ "${VELMORA_DEMO_KEEP:-1}" = 0 ]; then rm -rf "$WORK"; else echo "demo: run folder $WORK"; fi
}

# The processes (other than this shell) that carry this run's marker: one
# scan that does not carry the marker itself, run from a subshell that is
# left out too.
demo_run_processes() {
  local self="$BASHPID" file pid
  for file in $(env -u VELMORA_DEMO_RUN grep -lzxF "VELMORA_DEMO_RUN=$WORK" /proc/[0-9]*/environ 2>/dev/null); do
    pid="${file#/proc/}"
    pid="${pid%/environ}"
    [ "$pid" = "$$" ] || [ "$pid" = "$self" ] || echo "$pid"
  done
}

demo_end_run_processes() {
  local left pid
  left="$(demo_run_processes)"
  [ -n "$left" ] || return 0
  for pid in $left; do kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    left="$(demo_run_processes)"
    [ -n "$left" ] || return 0
    sleep 0.1
  done
  for pid in $left; do kill -KILL "$pid" 2>/dev/null || true; done
}

# A loopback TCP port nobody listens on.
free_port() {
  local port
  while :; do
    port="$(shuf -i 20000-60000 -n 1)"
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# demo_broker: a CA made for the run, a certificate for localhost, and
# mosquitto with TLS on loopback. Exports the broker settings every
# program of the run reads, loopback ICE and an unreachable STUN server.
demo_broker() {
  local certs="$WORK/certs" port
  mkdir -p "$certs"
  cat >"$certs/openssl.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
EOF
  openssl req -x509 -config "$certs/openssl.cnf" -extensions ca -newkey ec \
    -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$certs/ca.key" -out "$certs/ca.crt" \
    -days 1 -subj "/CN=Velmora Demo CA" 2>/dev/null
  openssl req -new -config "$certs/openssl.cnf" -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -nodes -keyout "$certs/server.key" -out "$certs/server.csr" -subj "/CN=localhost" 2>/dev/null
  openssl x509 -req -in "$certs/server.csr" -CA "$certs/ca.crt" -CAkey "$certs/ca.key" \
    -CAcreateserial -out "$certs/server.crt" -days 1 -extfile "$certs/openssl.cnf" \
    -extensions server 2>/dev/null

  # A free port can be taken by another program before mosquitto binds it:
  # then mosquitto ends at once, and the broker starts again on another.
  local attempt pid running=0
  for attempt in 1 2 3 4 5; do
    port="$(free_port)"
    {
      # As root mosquitto would drop to its own user, who cannot read the keys.
      if [ "$(id -u)" -eq 0 ]; then echo "user root"; fi
      echo "allow_anonymous true"
      echo "persistence false"
      echo "listener $port 127.0.0.1"
      echo "cafile $certs/ca.crt"
      echo "certfile $certs/server.crt"
      echo "keyfile $certs/server.key"
    } >"$WORK/mosquitto.conf"
    mosquitto -c "$WORK/mosquitto.conf" >"$WORK/mosquitto.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      if grep -q " running" "$WORK/mosquitto.log" 2>/dev/null; then running=1; break; fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ "$running" -eq 1 ]; then
      PIDS+=("$pid")
      break
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "demo: the broker did not start on port $port (attempt $attempt): $(tail -n 1 "$WORK/mosquitto.log" 2>/dev/null)" >&2
  done
  if [ "$running" -ne 1 ]; then
    echo "demo: the broker did not start" >&2
    return 1
  fi
  export VELMORA_BROKER_URI="ssl://localhost:$port"
  export VELMORA_BROKER_CA_FILE="$certs/ca.crt"
  export VELMORA_ALLOW_LOOPBACK_ICE=1
  # No STUN server is reachable here; a closed loopback port fails fast.
  export VELMORA_STUN_URI="stun:127.0.0.1:$(free_port)"
  unset VELMORA_CRASH_DSN
  echo "demo: broker $VELMORA_BROKER_URI (CA $certs/ca.crt)"
}

# demo_xvfb <name> <WxH>: a private Xvfb; sets <name> to its display.
demo_xvfb() {
  local file="$WORK/display-$1"
  exec 4>"$file"
  Xvfb -displayfd 4 -screen 0 "$2x24" -nolisten tcp >"$WORK/xvfb-$1.log" 2>&1 &
  PIDS+=($!)
  exec 4>&-
  for _ in $(seq 100); do [ -s "$file" ] && break; sleep 0.1; done
  [ -s "$file" ] || { echo "demo: Xvfb did not start"; cat "$WORK/xvfb-$1.log"; return 1; }
  printf -v "$1" ':%s' "$(head -n1 "$file")"
}

# Whether $DISPLAY is set and a server answers there.
demo_display_answers() {
  [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

# demo_host_display: the host's own Xvfb with the test picture moving on it
# (sets HOST_DISPLAY). The host never shows the viewer's own window.
demo_host_display() {
  demo_xvfb HOST_DISPLAY 1920x1080
  "$BUILD/bin/velmora_demo_picture" "$HOST_DISPLAY" >"$WORK/picture.log" 2>&1 &
  PIDS+=($!)
  echo "demo: the host's display is Xvfb $HOST_DISPLAY, showing a test picture"
}

# demo_sound: the host's sound server, a private PulseAudio whose default
# sink "host_sink" the host captures (the host's own, as its display is),
# and the viewer's: the user's sound server when one answers, else the
# private one's "viewer_sink". Sets HOST_PULSE (variables for the host) and
# VIEWER_PULSE (for the viewer), each a list of NAME=value words.
demo_sound() {
  local dir="$WORK/pulse"
  HOST_PULSE=()
  VIEWER_PULSE=()
  if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
    echo "demo: pulseaudio is not installed: the session carries no sound"
    return 0
  fi
  mkdir -p "$dir" && chmod 700 "$dir"
  # Looking for the user's server must not start one.
  echo "autospawn = no" >"$dir/client.conf"
  local user_server=0
  if PULSE_CLIENTCONFIG="$dir/client.conf" timeout 5 pactl info >/dev/null 2>&1; then user_server=1; fi
  cat >"$dir/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=host_sink rate=48000 channels=2 format=float32le
load-module module-null-sink sink_name=viewer_sink rate=48000 channels=2 format=float32le
set-default-sink host_sink
EOF
  # Its own home and runtime folder: no cookie, no autospawn, no session bus.
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u PULSE_SERVER HOME="$dir" XDG_RUNTIME_DIR="$dir" \
    XDG_CONFIG_HOME="$dir" PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
    -F "$dir/server.pa" --log-target="file:$dir/server.log" >"$dir/server.out" 2>&1 &
  PIDS+=($!)
  local server="unix:$dir/native"
  for _ in $(seq 150); do
    pactl --server="$server" info 2>/dev/null | grep -q '^Default Sink: host_sink' && break
    sleep 0.1
  done
  if ! pactl --server="$server" info 2>/dev/null | grep -q '^Default Sink: host_sink'; then
    echo "demo: the private PulseAudio did not start: the session carries no sound"
    return 0
  fi
  HOST_SOUND_SERVER="$server"
  HOST_PULSE=(PULSE_SERVER="$server" PULSE_CLIENTCONFIG="$dir/client.conf")
  if [ "$user_server" = 1 ]; then
    echo "demo: the host's sound goes through a private PulseAudio; the viewer plays on yours"
  else
    VIEWER_PULSE=(PULSE_SERVER="$server" PULSE_SINK=viewer_sink PULSE_CLIENTCONFIG="$dir/client.conf")
    echo "demo: no sound server answers: a private PulseAudio for the run ($server)"
  fi
}

# demo_tone: a short tone played on the host's sink, which the host sends.
# It starts once the host records its sink and the viewer plays (the host's
# capture starts with its first picture, a moment after "connected"), so
# that the tone is heard whole; paplay keeps its own large buffer.
demo_tone() {
  [ -n "${HOST_SOUND_SERVER:-}" ] || return 0
  command -v sox >/dev/null && command -v paplay >/dev/null || return 0
  # The sessions' log folder: scripts/demo's STORAGE, scripts/demo app's SESSIONS.
  local logs="${STORAGE:-${SESSIONS:-}}"
  for _ in $(seq 50); do
    [ -n "$logs" ] || break
    # A session that already ended plays nothing.
    if [ -n "${VIEWER_PID:-}" ] && ! kill -0 "$VIEWER_PID" 2>/dev/null; then return 0; fi
    grep -q 'System sound capture started' "$logs/host_log.log" 2>/dev/null &&
      grep -q 'Sound playout started' "$logs/client_log.log" 2>/dev/null && break
    sleep 0.1
  done
  sox -n -r 48000 -c 2 -b 16 "$WORK/tone.wav" synth 1.5 sine 440 vol 0.4 fade 0.05 1.5 0.05 2>/dev/null || return 0
  # Without fd 6, the app demo's input of its servers (see scripts/demo_app).
  paplay --server="$HOST_SOUND_SERVER" -d host_sink "$WORK/tone.wav" >/dev/null 2>&1 6>&- &
  PIDS+=($!)
  echo "demo: a 440 Hz tone plays on the host"
}

# demo_png <file.ppm> <file.png>: the same picture as PNG (python3 only).
demo_png() {
  command -v python3 >/dev/null || return 1
  python3 - "$1" "$2" <<'EOP'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
magic, size, depth, pixels = data.split(b'\n', 3)
w, h = map(int, size.split())
rows = b''.join(b'\x00' + pixels[y * w * 3:(y + 1) * w * 3] for y in range(h))
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
open(sys.argv[2], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
                              + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
EOP
}

# demo_shot <display> <title> <name>: the window as shown, saved as
# <run folder>/<name>.ppm (and .png where python3 is).
demo_shot() {
  "$BUILD/bin/velmora_xshot" "$1" "$2" "$WORK/$3.ppm" >/dev/null 2>&1 || return 1
  echo "demo: the window \"$2\" on $1 saved as $WORK/$3.ppm"
  if demo_png "$WORK/$3.ppm" "$WORK/$3.png"; then echo "demo: and as $WORK/$3.png"; fi
}

# Whether most of a line through the upper third of a PPM picture is lit:
# the viewer's window shows a picture, not only its dark connecting screen.
demo_picture_lit() {
  local magic width height depth header row
  { read -r magic; read -r width height; read -r depth; } <"$1" 2>/dev/null || return 1
  [ "$magic" = P6 ] && [ "$depth" = 255 ] || return 1
  header=$(( ${#magic} + ${#width} + ${#height} + ${#depth} + 4 ))
  row=$(( height * 3 / 10 ))
  # od reads the one row itself: no reader in the pipe stops early, so the
  # check holds under pipefail.
  od -An -v -tu1 -w3 -j $(( header + row * width * 3 )) -N $(( width * 3 )) "$1" |
    awk -v width="$width" 'NF == 3 && $1 + $2 + $3 > 120 { lit++ } END { exit !(lit > width / 2) }'
}

# demo_viewer_shot <display> <seconds>: waits (at most <seconds>) until the
# viewer's window shows the host's picture, then saves it as viewer.ppm.
demo_viewer_shot() {
  local i
  for i in $(seq $(($2 * 2))); do
    if "$BUILD/bin/velmora_xshot" "$1" "Velmora Session" "$WORK/viewer.ppm" >/dev/null 2>&1 &&
      demo_picture_lit "$WORK/viewer.ppm"; then
      break
    fi
    sleep 0.5
  done
  demo_shot "$1" "Velmora Session" viewer
}
