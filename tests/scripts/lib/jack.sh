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
end_started_processes() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
