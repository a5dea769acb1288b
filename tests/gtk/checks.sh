# Sourced by the shell tests: numbered checks and waiting. The test keeps
# `passes` and `failures` and closes with "N passed, N failed".
passes=0
failures=0

check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
    echo "ok - $what"
  else
    failures=$((failures + 1))
    echo "not ok - $what"
  fi
}

wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
