#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so that a test which binds
# the proxy's fixed port (or starts a program that does) neither meets nor disturbs a Zorv of the
# machine's own user that holds it, nor another such test running beside it. Root gets a plain network
# namespace; another user gets one inside a user namespace where the kernel allows it. Where neither
# can be made the command runs in the machine's own, with a line that says so, holding a lock on the
# port that every such test takes (a file lock, so tests of other build trees wait too).
if [ "$(id -u)" = 0 ] && unshare --net -- true 2>/dev/null; then
    exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' own_netns "$@"
fi
if unshare --user --map-root-user --net -- true 2>/dev/null; then
    exec unshare --user --map-root-user --net -- sh -c 'ip link set lo up && exec "$@"' own_netns "$@"
fi
echo "own_netns: no network namespace can be made here; running in the machine's own, one such test at a time" >&2
exec flock "${TMPDIR:-/tmp}/zorv-proxy-port-18787.lock" "$@"
