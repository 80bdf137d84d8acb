# Sourced by the tests that drive real hosts: they wait for a condition (a
# window mapped, a file written, a process state), never for a fixed time.
# A deadline only bounds a hang, so it is generous: on a loaded machine a
# host may take many times its usual time, and a wait that is met ends at
# once.

# wait_for SECONDS COMMAND [ARG...]: runs COMMAND every 0.1 s until it
# succeeds; fails once SECONDS have passed without that.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
