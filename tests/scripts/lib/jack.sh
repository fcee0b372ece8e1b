# Sourced by the script tests that run hosts on JACK's dummy driver.

# JACK keeps its server registry in /dev/shm, and servers that died without cleaning up fill it
# ("Too many servers already active"). Where we may, the calling script reruns itself in a private
# /dev/shm of its own.
if [ -z "${NIMBREL_JACK_ISOLATED:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null \
   && unshare --mount --propagation private true 2>/dev/null; then
  exec env NIMBREL_JACK_ISOLATED=1 unshare --mount --propagation private \
    bash -c 'mount -t tmpfs tmpfs /dev/shm && exec bash "$0"' "$0"
fi

# Processes the script starts in the background: add each id to pids; call end_started_processes on exit.
pids=()
# A process that does not end within 10 s of SIGTERM is killed, so a host stuck in its own
# shutdown cannot hold the test until its timeout.
end_started_processes() {
  local pid alive
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    alive=()
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
    [ ${#alive[@]} -eq 0 ] && break
    sleep 0.2
  done
  for pid in "${alive[@]}"; do
    echo "process $pid ($(ps -o comm= -p "$pid" 2>/dev/null || true)) did not end on SIGTERM; killed" >&2
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait "${pids[@]}" 2>/dev/null || true
}
