# Shared by the rig scripts: a private folder, helpers started each in a process group of its own,
# and a clean-up that stops them newest first and removes everything, even on failure.
# Usage: RIG_NAME="desktop rig"; RIG_PREFIX=vyrel-desktop-rig; . rig_lib.sh
# A rig may define rig_extra_cleanup (run after the helpers are gone) for what else it made.

RIG=$(mktemp -d "${TMPDIR:-/tmp}/${RIG_PREFIX}.XXXXXX")
GROUPS_STARTED=()
STATUS=0

# True while a process of the group is still running (zombies waiting to be reaped do not count).
group_alive() {
    ps -o stat= -g "$1" 2>/dev/null | grep -qv '^Z'
}

rig_cleanup() {
    local rc=$?
    trap - EXIT INT TERM
    [ "$STATUS" -ne 0 ] || STATUS=$rc
    # Newest first, each one gone before the next: a daemon must not lose what it runs on mid-shutdown.
    local i pgid
    for ((i = ${#GROUPS_STARTED[@]} - 1; i >= 0; i--)); do
        pgid=${GROUPS_STARTED[i]}
        kill -TERM -- "-$pgid" 2>/dev/null || continue
        for _ in $(seq 60); do
            group_alive "$pgid" || break
            sleep 0.05
        done
        kill -KILL -- "-$pgid" 2>/dev/null || true
        wait "$pgid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    if declare -F rig_extra_cleanup >/dev/null; then rig_extra_cleanup; fi
    if [ "$STATUS" -ne 0 ]; then
        for log in "$RIG"/*.log; do
            [ -s "$log" ] || continue
            echo "---- $RIG_NAME: $(basename "$log") ----" >&2
            tail -n 40 "$log" >&2
        done
    fi
    rm -rf "$RIG"
    exit "$STATUS"
}
trap rig_cleanup EXIT
trap 'STATUS=130; exit 130' INT
trap 'STATUS=143; exit 143' TERM

# start_group NAME CMD...: runs CMD in the background as leader of a new process group, its output
# in $RIG/NAME.log.
start_group() {
    local name=$1
    shift
    setsid "$@" >"$RIG/$name.log" 2>&1 &
    GROUPS_STARTED+=("$!")
}

# wait_until SECONDS DESCRIPTION CMD...: polls CMD until it succeeds.
wait_until() {
    local limit=$1 what=$2
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "$RIG_NAME: $what did not come up within ${limit}s" >&2
            STATUS=1
            exit 1
        fi
        sleep 0.05
    done
}

# run_command CMD...: runs the rig's command in a group of its own, so nothing it leaves behind
# outlives the rig, and exits with its status. It keeps our standard input (a background job would
# otherwise read /dev/null): a caller can hold the rig open on a pipe and end it by closing the pipe.
run_command() {
    exec 3<&0
    setsid "$@" <&3 3<&- &
    local cmd=$!
    GROUPS_STARTED+=("$cmd")
    set +e
    wait "$cmd"
    STATUS=$?
    set -e
    exit "$STATUS"
}
