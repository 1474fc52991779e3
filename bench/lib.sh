# Shell helpers of the benchmark scripts. Sourced by bench/run.sh before any mode runs; the
# functions use $root, $work and $pids of run.sh.

# A random port nothing answers on, below the range the kernel takes outgoing connections' local
# ports from: a port inside it can be taken by a connection (a listing's, wrk's) before it is bound.
free_port() {
  local first_ephemeral=32768 port
  read -r first_ephemeral _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  ((first_ephemeral > 11000)) || first_ephemeral=32768
  while :; do
    port=$(shuf -i "10000-$((first_ephemeral - 1))" -n 1)
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

to_ms() {  # wrk latency text (850.00us, 1.23ms, 2.00s) -> milliseconds
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0;
                         else if (v ~ /s$/) n *= 1000; printf "%.3f", n }'
}

# run_wrk URL SECONDS [HEADER...] -> "rps p50_ms p99_ms" (wrk -t2 -c32)
run_wrk() {
  local out url=$1 secs=${2:-8}
  shift 2 || shift $#
  local args=()
  for h in "$@"; do args+=(-H "$h"); done
  out=$(wrk -t2 -c32 -d"${secs}"s --latency "${args[@]}" "$url")
  if grep -q "Non-2xx" <<<"$out"; then
    echo "warning: $url answered errors: $(grep Non-2xx <<<"$out")" >&2
  fi
  local rps p50 p99
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  echo "$rps $(to_ms "$p50") $(to_ms "$p99")"
}

metric() {  # ADMIN_PORT NAME_WITH_LABELS -> value
  curl -s "http://127.0.0.1:$1/metrics" | awk -v n="$2" '$1 == n { print $2 }'
}

# write_config DIR COS_PORT WEB_PORT [EXTRA_TOML]: the working directory's configuration.
write_config() {
  local dir=$1 cos=$2 port=$3 extra=${4:-}
  mkdir -p "$dir/app_config"
  cat >"$dir/app_config/config.toml" <<TOML
SecretId = "AKIDTarnwickTestSecretId0000000000000"
SecretKey = "TarnwickTestSecretKey0000000000000"
Bucket = "examplebucket-1250000000"
Region = "ap-guangzhou"
Endpoint = "http://127.0.0.1:$cos"

[webserver]
  address = "127.0.0.1:$port"
$extra
TOML
}

# start_tarnwick DIR COS_PORT WEB_PORT [EXTRA_TOML]: configuration and `tarnwick --run`, waiting
# until it listens (after its first refresh). Sets tarnwick_pid.
start_tarnwick() {
  local dir=$1 cos=$2 port=$3
  write_config "$@"
  (cd "$dir" && exec "$root/build-bench/tarnwick" --run >"$dir/out.log" 2>&1) &
  tarnwick_pid=$!
  pids+=($!)
  for _ in $(seq 1200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "tarnwick did not start:"; cat "$dir/out.log"; return 1
}

# folder_a_objects: the emulator's object lines (key, size, time) of folder (a), the page most
# benchmarks measure: 1,000 files and 50 sub-directories of one file each.
folder_a_objects() {
  local i
  for i in $(seq -w 1 1000); do printf 'a/file-%s.dat\t%d\t2024-03-05T01:07:02.000Z\n' "$i" $((10#$i * 1234)); done
  for i in $(seq -w 1 50); do printf 'a/sub-%s/inner.dat\t100\t2024-03-05T01:07:02.000Z\n' "$i"; done
}

# poll SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; fails after SECONDS.
poll() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# stop_process PID: ends one process the benchmark started and reaps it.
stop_process() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
