#!/usr/bin/env bash
# A stand-in for systemctl where no systemd runs, for the helper service's installation tests.
#
# It knows one service, whose unit file lies in $NV_HELPER_TEST_UNIT_DIR and whose state lives in
# $NV_STAND_IN_SYSTEMD_DIR: "calls" (one line per call, the arguments joined by blanks) and
# "pid" (the running service's process). "enable --now" starts the unit's ExecStart (one quoted
# word, as the helper writes it) with its Environment= settings added to the caller's
# environment; "stop" ends the service with SIGTERM and waits for it, as systemctl does. "show"
# answers Name=value lines for LoadState, ActiveState, SubState and MainPID, or the properties
# asked for with -p / --property (just the values with --value).
set -u
state_dir=$NV_STAND_IN_SYSTEMD_DIR
unit=$NV_HELPER_TEST_UNIT_DIR/NerovikHelperService.service
pid_file=$state_dir/pid

echo "$*" >>"$state_dir/calls"

running_pid() {
  local pid stat
  pid=$(cat "$pid_file" 2>/dev/null) || { echo 0; return; }
  stat=$(cat "/proc/$pid/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) }
  if [ "${stat%% *}" = Z ]; then echo 0; else echo "$pid"; fi
}

# The ExecStart word without its quotes and escapes.
unit_program() {
  local line text out="" i c
  line=$(grep -m1 '^ExecStart=' "$unit")
  text=${line#ExecStart=\"}
  text=${text%\"}
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case "$c" in
      \\) i=$((i + 1)); out+=${text:i:1} ;;
      %|\$) i=$((i + 1)); out+=$c ;;
      *) out+=$c ;;
    esac
  done
  printf '%s' "$out"
}

start_service() {
  local program line
  program=$(unit_program)
  local -a environment=()
  while IFS= read -r line; do
    environment+=("${line#Environment=}")
  done < <(grep '^Environment=' "$unit")
  setsid env "${environment[@]}" "$program" </dev/null >>"$state_dir/service.log" 2>&1 &
  echo $! >"$pid_file"
}

stop_service() {
  local pid i
  pid=$(running_pid)
  if [ "$pid" != 0 ]; then
    kill -TERM "$pid"
    for ((i = 0; i < 500; i++)); do
      [ "$(running_pid)" = 0 ] && break
      sleep 0.01
    done
  fi
  rm -f "$pid_file"
}

show() {
  local pid load active sub wanted=() only_value=0 name value
  pid=$(running_pid)
  load=not-found; [ -e "$unit" ] && load=loaded
  active=inactive; sub=dead
  [ "$pid" != 0 ] && { active=active; sub=running; }
  while [ $# -gt 0 ]; do
    case "$1" in
      -p) shift; IFS=, read -ra more <<<"$1"; wanted+=("${more[@]}") ;;
      --property=*) IFS=, read -ra more <<<"${1#--property=}"; wanted+=("${more[@]}") ;;
      --value) only_value=1 ;;
    esac
    shift
  done
  [ ${#wanted[@]} -eq 0 ] && wanted=(LoadState ActiveState SubState MainPID)
  for name in "${wanted[@]}"; do
    case "$name" in
      LoadState) value=$load ;;
      ActiveState) value=$active ;;
      SubState) value=$sub ;;
      MainPID) value=$pid ;;
      *) value= ;;
    esac
    if [ $only_value = 1 ]; then echo "$value"; else echo "$name=$value"; fi
  done
}

verb=
for arg in "$@"; do
  case "$arg" in -*) ;; *) verb=$arg; break ;; esac
done

case "$verb" in
  daemon-reload) exit 0 ;;
  is-active)
    if [ "$(running_pid)" != 0 ]; then state=active; code=0; else state=inactive; code=3; fi
    case " $* " in *" --quiet "*) ;; *) echo $state ;; esac
    exit $code ;;
  stop) stop_service; exit 0 ;;
  enable)
    [ -e "$unit" ] || exit 1
    case " $* " in *" --now "*) [ "$(running_pid)" = 0 ] && start_service ;; esac
    exit 0 ;;
  show) shift_args=("$@"); show "${shift_args[@]}"; exit 0 ;;
  *) exit 1 ;;
esac
