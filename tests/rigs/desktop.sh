#!/usr/bin/env bash
# Runs one command inside a throwaway desktop session and tears it all down afterwards:
#   an Xvfb screen, a private session bus with dunst as the notification server,
#   and a PulseAudio server in user mode whose only sink is a null sink.
# Usage: tests/rigs/desktop.sh COMMAND [ARG...]
# The command sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER and XDG_RUNTIME_DIR for the rig;
# its exit status is the script's. Rig logs are printed when the command fails.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi
for tool in Xvfb dbus-daemon dbus-send dunst pulseaudio pactl setsid; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "desktop rig: $tool is not installed" >&2
        exit 2
    fi
done

RIG_NAME="desktop rig"
RIG_PREFIX=vyrel-desktop-rig
# shellcheck source=tests/rigs/rig_lib.sh
. "$(dirname "$0")/rig_lib.sh"

# X: -displayfd picks a free display number and reports it once the server accepts clients.
start_group xvfb Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$RIG/display"
wait_until 10 "Xvfb" test -s "$RIG/display"
export DISPLAY=":$(head -n1 "$RIG/display")"

# Session bus: the standard session configuration, on a socket inside the rig folder.
cat >"$RIG/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <listen>unix:path=$RIG/bus</listen>
</busconfig>
CONF
start_group dbus dbus-daemon --config-file="$RIG/session.conf" --nofork --nopidfile
export DBUS_SESSION_BUS_ADDRESS="unix:path=$RIG/bus"
wait_until 10 "the session bus" dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetId

# Notification server. No time-outs: a test decides when a toast goes away.
cat >"$RIG/dunstrc" <<'CONF'
[global]
    monitor = 0
    follow = none
    font = Monospace 10
    markup = full
    mouse_left_click = do_action, close_current
    dmenu = /bin/false
    browser = /bin/false
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
CONF
start_group dunst dunst -config "$RIG/dunstrc"
dunst_ready() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q 'boolean true'
}
wait_until 10 "dunst" dunst_ready

# Sound server. The null sink needs norewinds=1: without it short event sounds are rewound away
# before its monitor source delivers them, and recordings come out silent.
export XDG_RUNTIME_DIR="$RIG/runtime"
export PULSE_SERVER="unix:$RIG/pulse.sock"
export PULSE_COOKIE="$RIG/home/.config/pulse/cookie"
start_group pulseaudio env HOME="$RIG/home" XDG_CONFIG_HOME="$RIG/home/.config" \
    pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no --disable-shm=yes \
    --log-target=stderr \
    -L "module-native-protocol-unix socket=$RIG/pulse.sock auth-anonymous=1" \
    -L "module-null-sink sink_name=rig norewinds=1"
wait_until 10 "PulseAudio" pactl info
pactl set-default-sink rig >/dev/null

export NO_AT_BRIDGE=1
export VYREL_DESKTOP_RIG=1

run_command "$@"
