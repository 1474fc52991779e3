# Search over a 1,000,000-object bucket: the cost of a search answer in process (search_bench),
# search answers over HTTP, and the page p99 of folder (a) (1,000 files + 50 sub-directories)
# while 4 clients search continuously, against its value without them.
# Sourced by bench/run.sh (uses $work, $pids, $root, start_emulator and bench/lib.sh).

wrk_stats() {  # wrk output -> "rps p50_ms p99_ms"
  echo "$(awk '/^Requests\/sec:/ { print $2 }' <<<"$1")" \
    "$(to_ms "$(awk '$1 == "50%" { print $2 }' <<<"$1")")" \
    "$(to_ms "$(awk '$1 == "99%" { print $2 }' <<<"$1")")"
}

bench_bin=${TARNWICK_BENCH_BIN:-$root/build-bench}  # where the benchmark build put its programs
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
search_objects=$work/search-objects.tsv
folder_a_objects >"$search_objects"
start_emulator search_cos_port --objects "$search_objects" --generate 1000000 --shape mixed

echo "-- in process: a search answer (walk below the root + results page), 60 runs a term"
"$bench_bin/bench/search_bench" "http://127.0.0.1:$search_cos_port" 60

sr_port=$(free_port)
mkdir -p "$work/tw-search/app_config"
cat >"$work/tw-search/app_config/config.toml" <<TOML
SecretId = "AKIDTarnwickTestSecretId0000000000000"
SecretKey = "TarnwickTestSecretKey0000000000000"
Bucket = "examplebucket-1250000000"
Region = "ap-guangzhou"
Endpoint = "http://127.0.0.1:$search_cos_port"

[webserver]
  address = "127.0.0.1:$sr_port"
TOML
(cd "$work/tw-search" && exec "$bench_bin/tarnwick" --run >"$work/tw-search/out.log" 2>&1) &
pids+=($!)
for _ in $(seq 1200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$sr_port") 2>/dev/null && break
  sleep 0.1
done
base="http://127.0.0.1:$sr_port"

echo "-- over HTTP: one client searching without pause, each request a new case mix (few cache hits)"
for term in meeting-notes; do  # one object in ten; 4,096 case mixes, so few answers repeat
  read -r s_rps s_p50 s_p99 < <(wrk_stats "$(SEARCH_TERM=$term wrk -t1 -c1 -d8s --latency -s bench/search.lua "$base")")
  printf '"%s": %s answers/s, p50 %s ms, p99 %s ms\n' "$term" "$s_rps" "$s_p50" "$s_p99"
done

echo "-- page (a) p99 while 4 clients search continuously"
url="$base/a/"
curl -s -o /dev/null "$url"
read -r quiet_rps quiet_p50 quiet_p99 < <(wrk_stats "$(wrk -t2 -c32 -d8s --latency "$url")")
SEARCH_TERM=meeting-notes wrk -t2 -c4 -d12s --latency -s bench/search.lua "$base" >"$work/search-load.out" &
load=$!
sleep 1
read -r busy_rps busy_p50 busy_p99 < <(wrk_stats "$(wrk -t2 -c32 -d8s --latency "$url")")
wait "$load"
read -r bg_rps bg_p50 bg_p99 < <(wrk_stats "$(cat "$work/search-load.out")")
printf 'page (a) p99 without searches: %s ms (%s req/s)   with 4 searching clients: %s ms (%s req/s; searches: %s/s, p99 %s ms)   ratio: ' \
  "$quiet_p99" "$quiet_rps" "$busy_p99" "$busy_rps" "$bg_rps" "$bg_p99"
awk -v a="$quiet_p99" -v b="$busy_p99" 'BEGIN { printf "%.2fx\n", b / a }'
