#!/usr/bin/env bash
# Runs a command with a private PulseAudio server as its sound system: a null sink
# "bequora_null" (44 100 Hz, stereo) whose monitor is remapped as the source
# "bequora_mic" (44 100 Hz, stereo), the default source, and as "bequora_mic_mono48"
# (48 000 Hz, mono: the sink's left channel). Whatever is played into the sink is what
# the microphones hear. The server lives in a private folder and is stopped afterwards;
# the user's own sound system is never touched.
#
# When no server can be had, the command still runs, with BEQUORA_TEST_NO_PULSE set to
# the reason, so that the tests report themselves skipped.
set -u

if [ $# -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi

if ! command -v pulseaudio >/dev/null 2>&1; then
  BEQUORA_TEST_NO_PULSE="pulseaudio is not installed" exec "$@"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/bequora-pulse-XXXXXX") || exit 1
chmod 700 "$dir"
mkdir -p "$dir/runtime" "$dir/config"
chmod 700 "$dir/runtime"
socket="$dir/native"
pid=""

pacer=""
cleanup() {
  if [ -n "$pacer" ]; then kill "$pacer" 2>/dev/null; wait "$pacer" 2>/dev/null; fi
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Without real-time scheduling or a raised priority: a server that may take them (root,
# as CI runs) is held to a CPU time limit as a real-time process, and on a busy machine
# exceeding it ends the server in the middle of a test.
HOME="$dir" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config" \
  pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no --realtime=no --high-priority=no \
    --log-target=stderr --log-level=error \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$socket" \
    --load="module-null-sink sink_name=bequora_null rate=44100 channels=2" \
    --load="module-remap-source master=bequora_null.monitor source_name=bequora_mic rate=44100 channels=2" \
    --load="module-remap-source master=bequora_null.monitor source_name=bequora_mic_mono48 rate=48000 channels=1 master_channel_map=front-left channel_map=mono" \
    >"$dir/pulse.log" 2>&1 &
pid=$!

export PULSE_SERVER="unix:$socket"
ready=""
# Up to a minute: a busy machine may take long to start the server.
for _ in $(seq 1 600); do
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  if [ -S "$socket" ]; then
    if ! command -v pactl >/dev/null 2>&1 || pactl info >/dev/null 2>&1; then ready=1; break; fi
  fi
  sleep 0.1
done

if [ -z "$ready" ]; then
  reason="the private PulseAudio server did not start: $(tail -n 3 "$dir/pulse.log" | tr '\n' ' ')"
  unset PULSE_SERVER
  BEQUORA_TEST_NO_PULSE="$reason" "$@"
  exit $?
fi

if command -v pactl >/dev/null 2>&1; then
  pactl set-default-sink bequora_null >/dev/null 2>&1
  pactl set-default-source bequora_mic >/dev/null 2>&1
fi
export BEQUORA_TEST_PULSE_SINK=bequora_null
export BEQUORA_TEST_PULSE_SOURCE=bequora_mic
export BEQUORA_TEST_PULSE_MONO48_SOURCE=bequora_mic_mono48

# A null sink renders in blocks as long as the smallest latency its clients ask for
# (two seconds when nobody asks), so its monitor may deliver sound in bursts. A
# low-latency listener keeps it rendering in small blocks, as a sound card delivers.
if command -v parec >/dev/null 2>&1; then
  parec --latency-msec=10 --device=bequora_null.monitor --raw >/dev/null 2>&1 &
  pacer=$!
  # Until the listener is connected, the sink may still render in long blocks.
  if command -v pactl >/dev/null 2>&1; then
    for _ in $(seq 1 600); do
      kill -0 "$pacer" 2>/dev/null || break
      pactl list source-outputs 2>/dev/null | grep -q "application.process.id = \"$pacer\"" && break
      sleep 0.1
    done
  fi
fi

"$@"
exit $?
