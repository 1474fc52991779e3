# The server worn at: concurrent refresh posts of a 1,000,000-object bucket (peak memory, listing
# requests), normal clients beside 2,000 slow-header connections (and when those are closed), and
# a new visitor while more idle connections are held than the descriptor limit allows.
# Sourced by bench/run.sh (uses $work, $pids, $root and bench/lib.sh).

ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

# An emulator whose request log is kept, so listing requests can be counted.
build-bench/cos_emulator --port 0 --generate 1000000 --shape mixed >"$work/hard-emu.out" \
  2>"$work/hard-emu.log" &
pids+=($!)
for _ in $(seq 600); do grep -q "listening on" "$work/hard-emu.out" && break; sleep 0.1; done
hard_cos=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/hard-emu.out")
hard_port=$(free_port)
start_tarnwick "$work/tw-hard" "$hard_cos" "$hard_port"
hard_pid=$tarnwick_pid

listing_requests() { grep -c '^GET / ' "$work/hard-emu.log"; }
peak_mb() { awk '/^VmHWM:/ { printf "%.0f", $2 / 1024 }' "/proc/$hard_pid/status"; }
resident_mb() { awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' "/proc/$hard_pid/status"; }

echo "== Concurrent POST /refresh of a 1,000,000-object bucket (peak resident memory since the posts began)"
printf '%-10s %14s %16s %18s %10s\n' "posts" "peak RSS MB" "RSS before MB" "listing requests" "answers"
for n in 1 20 50; do
  echo 5 >"/proc/$hard_pid/clear_refs"  # resets the peak to the current resident size
  before_mb=$(resident_mb)
  before=$(listing_requests)
  codes=$work/hard-codes-$n
  : >"$codes"
  for _ in $(seq "$n"); do
    curl -s -o /dev/null -w '%{http_code}\n' -X POST -d 'path=/' \
      "http://127.0.0.1:$hard_port/refresh" >>"$codes" &
  done
  while [[ $(wc -l <"$codes") -lt $n ]]; do sleep 0.2; done
  answers=$(sort "$codes" | uniq -c | awk '{ printf "%s%s×%s", (NR > 1 ? "," : ""), $1, $2 }')
  printf '%-10s %14s %16s %18s %10s\n' "$n" "$(peak_mb)" "$before_mb" "$(($(listing_requests) - before))" "$answers"
done
echo "(one listing of 1,000,000 objects is 1,000 requests)"

echo "== Normal clients beside 2,000 slow-header connections (page (a): 1,000 files + 50 folders)"
slow_objects=$work/slow-objects.tsv
folder_a_objects >"$slow_objects"
start_emulator slow_cos --objects "$slow_objects"
slow_port=$(free_port)
start_tarnwick "$work/tw-slow" "$slow_cos" "$slow_port"
read -r calm_rps calm_p50 calm_p99 < <(run_wrk "http://127.0.0.1:$slow_port/a/" 6)
: >"$work/slow.out"
build-bench/bench/hold_connections 127.0.0.1 "$slow_port" 2000 partial watch >"$work/slow.out" &
pids+=($!)
for _ in $(seq 300); do grep -q holding "$work/slow.out" && break; sleep 0.1; done
read -r slow_rps slow_p50 slow_p99 < <(run_wrk "http://127.0.0.1:$slow_port/a/" 6)
printf 'without: %s req/s (p99 %s ms)   with 2,000 slow-header connections: %s req/s (p99 %s ms)\n' \
  "$calm_rps" "$calm_p99" "$slow_rps" "$slow_p99"
for _ in $(seq 900); do grep -q "^closed 2000 " "$work/slow.out" && break; sleep 0.1; done
echo "slow-header connections: $(grep '^closed' "$work/slow.out" | tail -1) of being held (header time-out 60 s)"

echo "== A new visitor with the descriptor limit at 2,048 and 2,100 idle connections held"
lim_port=$(free_port)
write_config "$work/tw-lim" "$slow_cos" "$lim_port"
(cd "$work/tw-lim" && ulimit -n 2048 && exec "$root/build-bench/tarnwick" --run >"$work/tw-lim/out.log" 2>&1) &
tarnwick_pid=$!
pids+=($!)
for _ in $(seq 600); do (exec 3<>"/dev/tcp/127.0.0.1/$lim_port") 2>/dev/null && break; sleep 0.1; done
: >"$work/lim.out"
build-bench/bench/hold_connections 127.0.0.1 "$lim_port" 2100 idle >"$work/lim.out" &
pids+=($!)
for _ in $(seq 300); do grep -q holding "$work/lim.out" && break; sleep 0.1; done
sleep 1  # let the server accept the whole backlog
echo "held: $(cat "$work/lim.out"); the server holds $(ls "/proc/$tarnwick_pid/fd" 2>/dev/null | wc -l) descriptors"
curl -s -o /dev/null -m 10 -w 'new visitor: status %{http_code} in %{time_total} s\n' "http://127.0.0.1:$lim_port/a/"
