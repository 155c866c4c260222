#!/usr/bin/env bash
# Several projects in one veyra (table 14 of scripts/run-bench):
#
#   bench/projects_bench.sh BUILD_DIR WORK_DIR ISSUES_10K_JSONL RESULTS_DIR
#
# Ten workspaces of 10,000 issues each, each with its daemon, behind one
# veyra -projects: a change in any project to the pages that hold a
# WebSocket of every project (as the "All projects" page does), beside the
# same pages on a veyra of one of those workspaces alone; and the resident
# memory of veyra with ten idle (empty) projects beside one. Every process
# started here is stopped by its PID when it ends.
set -euo pipefail

build=$1 work=$2 issues=$3 results=$4
vx="$build/src/vx/vx"
veyra="$build/src/veyra/veyra"
driver="$build/bench/api_driver"
projects=10
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

start_daemon() {  # DIR
  (cd "$1" && exec "$vx" daemon --foreground) >"$1/daemon.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q "listening on" "$1/daemon.out" && return 0
    sleep 0.1
  done
  echo "Error: the daemon in $1 did not start" >&2
  exit 1
}

# start_veyra DIR ARGS...: veyra run in DIR with ARGS on a free port; sets
# port and veyra_pid once it accepts.
start_veyra() {
  local dir=$1
  shift
  port=$(free_port)
  (cd "$dir" && exec "$veyra" -port "$port" "$@") >"$dir/veyra.out" 2>&1 &
  veyra_pid=$!
  pids+=("$veyra_pid")
  for _ in $(seq 200); do
    if grep -q "Press Ctrl+C" "$dir/veyra.out" &&
      python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null; then
      return 0
    fi
    sleep 0.05
  done
  echo "Error: veyra in $dir did not start:" >&2
  cat "$dir/veyra.out" >&2
  exit 1
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

root="$work/projects"
idle="$work/idle-projects"
mkdir -p "$root" "$idle"
targets=()
for ((i = 0; i < projects; i++)); do
  dir="$root/p$i"
  mkdir -p "$dir" "$idle/q$i"
  (cd "$dir" && "$vx" init --prefix bench >/dev/null && "$vx" import "$issues" >/dev/null)
  (cd "$idle/q$i" && "$vx" init --prefix idle >/dev/null)
  start_daemon "$dir"
  start_daemon "$idle/q$i"
  targets+=("/p/p$i/ws" "$dir")
done

# The pages open past the first polls, which send every retained event (the
# imports) to whoever is connected.
pages=20 changes=30 interval=700
start_veyra "$root" -projects "$root"
sleep 5
"$driver" reach "$port" "$vx" "$pages" "$changes" "$interval" "${targets[@]}" >"$results/reach_projects.kv"
stop "$veyra_pid"
start_veyra "$root/p0"
sleep 5
"$driver" reach "$port" "$vx" "$pages" "$changes" "$interval" /ws "$root/p0" >"$results/reach_single.kv"
stop "$veyra_pid"

# Past the first polls, whose replies carry every retained event.
start_veyra "$idle" -projects "$idle/q0"
sleep 3
one=$(rss_kib "$veyra_pid")
stop "$veyra_pid"
start_veyra "$idle" -projects "$idle"
sleep 3
ten=$(rss_kib "$veyra_pid")
stop "$veyra_pid"
echo "rss_one_kib=$one rss_ten_kib=$ten projects=$projects" >"$results/projects_memory.kv"
