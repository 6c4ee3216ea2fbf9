#!/usr/bin/env bash
# Runs one command beside a throwaway two-host mDNS network and tears it all down afterwards.
#
#   "pc"    network namespace: veth-pc 192.168.77.1/24, default route via the phone (so the route
#           probe behind the primary address picks 192.168.77.1; nothing is ever forwarded), an
#           avahi-daemon restricted to veth-pc under the machine's own host name, as on a real PC.
#   "phone" network namespace: veth-phone 192.168.77.2/24 and an avahi-daemon of its own under the
#           host name "vyrelphone", so that avahi-browse there really browses across the link.
#
# Each side has a private system bus (a dbus-daemon with a permissive system-type configuration on
# a socket inside the rig folder, no service activation) and a private /run, so the machine's own
# system bus and /run/avahi-daemon are never touched, and parallel runs do not meet: the namespace
# names carry this script's pid. (Since the machine's bus is never started, apt's PackageKit hook and
# a stale /run/dbus/pid do not come into play either.)
#
# Usage: tests/rigs/mdns.sh [--no-daemon] COMMAND [ARG...]
#   --no-daemon  start the pc side's bus but no avahi-daemon there (a PC without a responder).
# The command runs in the machine's own namespace (it reaches the hosts with `ip netns exec`) and
# sees:
#   VYREL_RIG_PC, VYREL_RIG_PHONE            namespace names
#   VYREL_RIG_PC_IP, VYREL_RIG_PHONE_IP      192.168.77.1, 192.168.77.2
#   VYREL_RIG_PC_BUS, VYREL_RIG_PHONE_BUS    D-Bus addresses of the two private system buses
#   DBUS_SYSTEM_BUS_ADDRESS                  the pc side's bus
# Its exit status is the script's. Rig logs are printed when the command fails.
set -euo pipefail

NO_DAEMON=0
if [ "${1:-}" = "--no-daemon" ]; then
    NO_DAEMON=1
    shift
fi
if [ $# -eq 0 ]; then
    echo "usage: $0 [--no-daemon] COMMAND [ARG...]" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "mdns rig: needs root (network namespaces)" >&2
    exit 2
fi
for tool in ip avahi-daemon dbus-daemon dbus-send setsid mount; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "mdns rig: $tool is not installed" >&2
        exit 2
    fi
done

PC="vyrel-pc-$$"
PHONE="vyrel-phone-$$"
PC_IP=192.168.77.1
PHONE_IP=192.168.77.2
NETNS_MADE=()

# Deleting a namespace also removes its veth pair.
rig_extra_cleanup() {
    local ns
    for ns in "${NETNS_MADE[@]}"; do
        ip netns del "$ns" 2>/dev/null || true
    done
}
RIG_NAME="mdns rig"
RIG_PREFIX=vyrel-mdns-rig
# shellcheck source=tests/rigs/rig_lib.sh
. "$(dirname "$0")/rig_lib.sh"

# The network: two hosts on one link. The veth ends are created inside the namespaces, so their
# fixed names never appear in the machine's own namespace.
ip netns add "$PC"
NETNS_MADE+=("$PC")
ip netns add "$PHONE"
NETNS_MADE+=("$PHONE")
ip link add veth-pc netns "$PC" type veth peer name veth-phone netns "$PHONE"
ip -n "$PC" addr add "$PC_IP/24" dev veth-pc
ip -n "$PHONE" addr add "$PHONE_IP/24" dev veth-phone
for ns in "$PC" "$PHONE"; do ip -n "$ns" link set lo up; done
ip -n "$PC" link set veth-pc up
ip -n "$PHONE" link set veth-phone up
ip -n "$PC" route add default via "$PHONE_IP" dev veth-pc

# bus_config SIDE: a system-type bus that lets root do everything and activates nothing.
bus_config() {
    cat >"$RIG/$1-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$RIG/$1.bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
}

# avahi_config SIDE INTERFACE [HOST-NAME]
avahi_config() {
    {
        echo "[server]"
        [ -z "${3:-}" ] || echo "host-name=$3"
        cat <<CONF
use-ipv4=yes
use-ipv6=no
allow-interfaces=$2
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
CONF
    } >"$RIG/$1-avahi.conf"
}

avahi_running() {
    [ "$(DBUS_SYSTEM_BUS_ADDRESS="$1" dbus-send --system --print-reply=literal --dest=org.freedesktop.Avahi / \
        org.freedesktop.Avahi.Server.GetState 2>/dev/null | awk '{print $2}')" = 2 ]
}

bus_up() {
    DBUS_SYSTEM_BUS_ADDRESS="$1" dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetId
}

PC_BUS="unix:path=$RIG/pc.bus"
PHONE_BUS="unix:path=$RIG/phone.bus"
for side in pc phone; do
    bus_config "$side"
    start_group "$side-bus" dbus-daemon --config-file="$RIG/$side-bus.conf" --nofork --nopidfile
done
wait_until 10 "the pc bus" bus_up "$PC_BUS"
wait_until 10 "the phone bus" bus_up "$PHONE_BUS"

# start_avahi SIDE NAMESPACE BUS: `ip netns exec` gives the daemon a mount namespace of its own;
# a tmpfs over /run there keeps its pid file and socket away from the machine's /run.
start_avahi() {
    start_group "$1-avahi" ip netns exec "$2" env DBUS_SYSTEM_BUS_ADDRESS="$3" sh -c \
        'mount -t tmpfs rig-run /run && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$0"' \
        "$RIG/$1-avahi.conf"
}
avahi_config phone veth-phone vyrelphone
start_avahi phone "$PHONE" "$PHONE_BUS"
if [ "$NO_DAEMON" -eq 0 ]; then
    avahi_config pc veth-pc
    start_avahi pc "$PC" "$PC_BUS"
    wait_until 15 "avahi-daemon in $PC" avahi_running "$PC_BUS"
fi
wait_until 15 "avahi-daemon in $PHONE" avahi_running "$PHONE_BUS"

export VYREL_RIG_PC="$PC" VYREL_RIG_PHONE="$PHONE"
export VYREL_RIG_PC_IP="$PC_IP" VYREL_RIG_PHONE_IP="$PHONE_IP"
export VYREL_RIG_PC_BUS="$PC_BUS" VYREL_RIG_PHONE_BUS="$PHONE_BUS"
export DBUS_SYSTEM_BUS_ADDRESS="$PC_BUS"

run_command "$@"
