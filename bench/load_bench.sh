# The server under load it must shed or bound:
#   1. 3,000 searches over 1,000,000 objects sent at once and dropped unread: how long a new
#      search then waits for its answer, and page (a)'s p99 meanwhile;
#   2. 3,000 searches held unread by a server whose descriptor limit is 2,048: a new visitor's
#      page, and a scrape of the admin listener's metrics;
#   3. a folder of 300,000 files: its page fetched with brotli, first and again, and page (a)'s
#      p99 while two clients fetch that page without pause.
# Page (a) is the usual small folder: 1,000 files + 50 sub-directories.
# Sourced by bench/run.sh (uses $work, $pids, $root, start_emulator and bench/lib.sh).

ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

# load_wrk URL SECONDS CONNECTIONS [HEADER...] -> "rps p50_ms p99_ms" (wrk -t2; answers that take
# up to 60 s count as answers, not time-outs).
load_wrk() {
  local url=$1 secs=$2 conns=$3 out
  shift 3
  local args=()
  for h in "$@"; do args+=(-H "$h"); done
  out=$(wrk -t2 -c"$conns" -d"${secs}"s --timeout 60s --latency "${args[@]}" "$url")
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then
    echo "warning: $url: $(grep "Non-2xx\|Socket errors" <<<"$out" | tr -s ' ' | paste -sd';')" >&2
  fi
  echo "$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")" \
    "$(to_ms "$(awk '$1 == "50%" { print $2 }' <<<"$out")")" \
    "$(to_ms "$(awk '$1 == "99%" { print $2 }' <<<"$out")")"
}

# wait_port PORT TRIES: true once something accepts on 127.0.0.1:PORT (a try every 0.1 s).
wait_port() {
  for _ in $(seq "$2"); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# wait_line FILE PATTERN TRIES: true once a line of FILE matches PATTERN (a try every 0.1 s).
wait_line() {
  for _ in $(seq "$3"); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# fetch URL MAX_SECONDS [HEADER...] -> "status seconds bytes curl_exit" (status 000: no answer;
# curl's exit status tells why: 28 none in time, 52 closed unanswered, 56 reset, 7 refused).
fetch() {
  local url=$1 max=$2 out rc=0
  shift 2
  local args=()
  for h in "$@"; do args+=(-H "$h"); done
  out=$(curl -s -o /dev/null -m "$max" "${args[@]}" -w '%{http_code} %{time_total} %{size_download}' \
    "$url") || rc=$?
  echo "$out $rc"
}

# stop PID: ends a process this script started and reaps it; one still there after 10 s (a server
# finishing the work it was given) is killed.
stop() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 100); do
    # Gone, or ended and waiting to be reaped (state Z, after the command name in parentheses).
    [[ $(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) == [^Z]* ]] || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

row() {  # FIGURE VALUE TARGET
  printf '  %-52s %16s   %s\n' "$1" "$2" "$3"
}

outcome() {  # "status seconds bytes curl_exit" MAX -> "S s (status)", or what became of it
  local status secs rc
  read -r status secs _ rc <<<"$1"
  case $status:$rc in
    000:28) echo "> $2 s (no answer)" ;;
    000:52) printf 'closed unanswered, %.3f s\n' "$secs" ;;
    000:56) printf 'reset, %.3f s\n' "$secs" ;;
    000:7) echo "refused" ;;
    000:*) printf 'curl exit %s, %.3f s\n' "$rc" "$secs" ;;
    *) printf '%.2f s (%s)\n' "$secs" "$status" ;;
  esac
}

load_objects=$work/load-objects.tsv
folder_a_objects >"$load_objects"
# Each dropped or held request searches a text of its own, "0000" ... "2999" (some 300 to 1,300
# matches each among the 1,000,000 objects, a results page of 90 to 150 kB), so that no answer
# comes from the page cache, even one keyed by the text without case.
search_terms='####'
fresh_term=quartz  # the new search: a word of the generated names, never asked before

# --- 1. searches sent and dropped ------------------------------------------------------------
echo "== 3,000 searches over 1,000,000 objects sent at once and dropped unread"
start_emulator load_cos --objects "$load_objects" --generate 1000000 --shape mixed
load_emulator=${pids[-1]}
drop_port=$(free_port)
start_tarnwick "$work/tw-drop" "$load_cos" "$drop_port"
drop_pid=$tarnwick_pid
base="http://127.0.0.1:$drop_port"
curl -s -o /dev/null "$base/a/"
read -r calm_rps _ calm_p99 < <(load_wrk "$base/a/" 5 32)
drop_start=$(date +%s.%N)
"$root/build-bench/bench/hold_connections" 127.0.0.1 "$drop_port" 3000 search drop "$search_terms" \
  >"$work/drop.out" 2>&1 || true
drop_secs=$(awk -v s="$drop_start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }')
fetch "$base/?q=$fresh_term" 120 >"$work/drop-new-search" &
new_search=$!
read -r busy_rps _ busy_p99 < <(load_wrk "$base/a/" 6 32)
wait "$new_search"
new_search=$(cat "$work/drop-new-search")
echo "  ($(cat "$work/drop.out") in $drop_secs s; then \"?q=$fresh_term\": $new_search" \
  "[status seconds bytes curl-exit])"
row "" "measured" "target"
row "a new search answered after" "$(outcome "$new_search" 120)" "≤ 5 s"
row "page (a) p99 before the drop" "$calm_p99 ms" "($calm_rps req/s)"
row "page (a) p99 in the 6 s after the drop" "$busy_p99 ms" "($busy_rps req/s)"
stop "$drop_pid"

# --- 2. searches held past the descriptor limit ----------------------------------------------
echo "== 3,000 searches held unread, the server's descriptor limit at 2,048"
held_port=$(free_port)
held_admin=$(free_port)
while [[ $held_admin == "$held_port" ]]; do held_admin=$(free_port); done
write_config "$work/tw-held" "$load_cos" "$held_port" "  admin_address = \"127.0.0.1:$held_admin\""
(cd "$work/tw-held" && ulimit -n 2048 && exec "$root/build-bench/tarnwick" --run \
  >"$work/tw-held/out.log" 2>&1) &
held_pid=$!
pids+=($!)
wait_port "$held_port" 1200 || { echo "tarnwick did not start:"; cat "$work/tw-held/out.log"; }
"$root/build-bench/bench/hold_connections" 127.0.0.1 "$held_port" 3000 search hold "$search_terms" \
  >"$work/held.out" 2>&1 &
holder=$!
pids+=($!)
wait_line "$work/held.out" "holding\|connect" 600 || true
# The visitor comes once the server has taken what it will of the backlog: its descriptor count
# has stayed put for a second (at most 20 s).
fds=-1
steady=0
for _ in $(seq 100); do
  now=$(ls "/proc/$held_pid/fd" 2>/dev/null | wc -l)
  if [[ $now == "$fds" ]]; then
    ((++steady >= 5)) && break
  else
    steady=0
    fds=$now
  fi
  sleep 0.2
done
# What became of the held searches by now, as their client sees them (a connection with unread
# bytes has its answer; one in CLOSE-WAIT was closed by the server).
held_state=$(ss -tnH "( dport = :$held_port )" 2>/dev/null |
  awk '{ n++; if ($1 == "CLOSE-WAIT") closed++; else if ($2 > 0) answered++ }
       END { printf "%d answered, %d closed by the server, %d waiting", answered, closed,
             n - answered - closed }')
visitors=()
for _ in 1 2 3; do visitors+=("$(fetch "http://127.0.0.1:$held_port/a/" 10)"); done
scrape=$(fetch "http://127.0.0.1:$held_admin/metrics" 10)
echo "  ($(paste -sd' ' "$work/held.out"): $held_state; the server holds $fds descriptors;" \
  "three visitors in a row: ${visitors[0]} / ${visitors[1]} / ${visitors[2]};" \
  "/metrics: $scrape [status seconds bytes curl-exit])"
row "" "measured" "target"
row "a new visitor's page (a)" "$(outcome "${visitors[0]}" 10)" "≤ 2 s (200)"
row "the next two visitors" "$(outcome "${visitors[1]}" 10) / $(outcome "${visitors[2]}" 10)" \
  "≤ 2 s (200)"
row "a /metrics scrape on the admin listener" "$(outcome "$scrape" 10)" "answered"
stop "$holder"
stop "$held_pid"
stop "$load_emulator"

# --- 3. a folder of 300,000 files ------------------------------------------------------------
echo "== A folder of 300,000 files: its page with brotli, and page (a) p99 while two clients fetch it"
huge_objects=$work/huge-objects.tsv
{
  cat "$load_objects"
  awk 'BEGIN { for (i = 1; i <= 300000; i++)
                 printf "huge/file-%06d.dat\t%d\t2024-03-05T01:07:02.000Z\n", i, i * 77 }'
} >"$huge_objects"
start_emulator huge_cos --objects "$huge_objects"
huge_emulator=${pids[-1]}
huge_port=$(free_port)
start_tarnwick "$work/tw-huge" "$huge_cos" "$huge_port"
huge_pid=$tarnwick_pid
base="http://127.0.0.1:$huge_port"
first=$(fetch "$base/huge/" 300 "Accept-Encoding: br")
second=$(fetch "$base/huge/" 300 "Accept-Encoding: br")
plain=$(fetch "$base/huge/" 300)
curl -s -o /dev/null "$base/a/"
read -r quiet_rps _ quiet_p99 < <(load_wrk "$base/a/" 6 8)
wrk -t2 -c2 -d8s --timeout 60s --latency -H "Accept-Encoding: br" "$base/huge/" >"$work/huge-load.out" &
huge_load=$!
read -r loaded_rps _ loaded_p99 < <(load_wrk "$base/a/" 6 8)
wait "$huge_load" || true
huge_rps=$(awk '/^Requests\/sec:/ { print $2 }' "$work/huge-load.out")
huge_p99=$(to_ms "$(awk '$1 == "99%" { print $2 }' "$work/huge-load.out")")
echo "  (first fetch: $first; second: $second; without br: $plain [status seconds bytes curl-exit];" \
  "the two clients: $huge_rps pages/s, p99 $huge_p99 ms)"
row "" "measured" "target"
row "first fetch of the 300,000-file page (br)" "$(outcome "$first" 300)" ""
row "second fetch of it (br)" "$(outcome "$second" 300)" "≤ 1 s"
row "page (a) p99 alone (wrk -c8)" "$quiet_p99 ms" "($quiet_rps req/s)"
row "page (a) p99 beside two clients of the big page" "$loaded_p99 ms" "≤ 100 ms ($loaded_rps req/s)"
stop "$huge_pid"
stop "$huge_emulator"
