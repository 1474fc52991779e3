# Page latency of folder (a) (1,000 files + 50 sub-directories) while a periodic refresh
# ([index] refresh_interval) of a 1,000,000-object bucket runs, against its value between refreshes.
# Sourced by bench/run.sh (uses $work, $pids, start_emulator, $root).

free_port() {  # a random port nothing answers on
  local port
  while :; do
    port=$(shuf -i 20000-60000 -n 1)
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
to_ms() {  # wrk latency text (850.00us, 1.23ms, 2.00s) -> milliseconds
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0;
                         else if (v ~ /s$/) n *= 1000; printf "%.3f", n }'
}
wrk_p99() {  # URL SECONDS -> "rps p99_ms"
  local out
  out=$(wrk -t2 -c32 -d"$2"s --latency "$1")
  echo "$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out") $(to_ms "$(awk '$1 == "99%" { print $2 }' <<<"$out")")"
}
metric() {  # ADMIN_PORT NAME_WITH_LABELS -> value
  curl -s "http://127.0.0.1:$1/metrics" | awk -v n="$2" '$1 == n { print $2 }'
}

ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
period=15  # seconds between the end of one refresh and the start of the next
periodic_objects=$work/periodic-objects.tsv
{
  for i in $(seq -w 1 1000); do printf 'a/file-%s.dat\t%d\t2024-03-05T01:07:02.000Z\n' "$i" $((10#$i * 1234)); done
  for i in $(seq -w 1 50); do printf 'a/sub-%s/inner.dat\t100\t2024-03-05T01:07:02.000Z\n' "$i"; done
} >"$periodic_objects"
start_emulator periodic_cos_port --objects "$periodic_objects" --generate 1000000 --shape mixed
pr_port=$(free_port)
pr_admin=$(free_port)
mkdir -p "$work/tw-periodic/app_config"
cat >"$work/tw-periodic/app_config/config.toml" <<TOML
SecretId = "AKIDTarnwickTestSecretId0000000000000"
SecretKey = "TarnwickTestSecretKey0000000000000"
Bucket = "examplebucket-1250000000"
Region = "ap-guangzhou"
Endpoint = "http://127.0.0.1:$periodic_cos_port"

[webserver]
  address = "127.0.0.1:$pr_port"
  admin_address = "127.0.0.1:$pr_admin"

[index]
  refresh_interval = "${period}s"
TOML
(cd "$work/tw-periodic" && exec "$root/build-bench/tarnwick" --run >"$work/tw-periodic/out.log" 2>&1) &
pids+=($!)
for _ in $(seq 1200); do
  [[ "$(metric "$pr_admin" 'tarnwick_refreshes_total{result="success"}')" == 1 ]] && break
  sleep 0.1
done
if [[ "$(metric "$pr_admin" 'tarnwick_refreshes_total{result="success"}')" != 1 ]]; then
  echo "tarnwick did not finish its first refresh:"; cat "$work/tw-periodic/out.log"; return 1
fi
# The first refresh ended at this Unix time; the periodic one starts $period s later.
first_end=$(metric "$pr_admin" tarnwick_last_refresh_timestamp_seconds)
url="http://127.0.0.1:$pr_port/a/"
curl -s -o /dev/null "$url"
read -r quiet_rps quiet_p99 < <(wrk_p99 "$url" 6)
# wrk from 1 s before the periodic refresh starts until after it ends (it takes about 3 s).
sleep "$(awk -v e="$first_end" -v p="$period" -v now="$(date +%s.%N)" 'BEGIN { s = e + p - 1 - now; print (s > 0 ? s : 0) }')"
read -r busy_rps busy_p99 < <(wrk_p99 "$url" 6)
second_end=$(metric "$pr_admin" tarnwick_last_refresh_timestamp_seconds)
refreshes=$(metric "$pr_admin" 'tarnwick_refreshes_total{result="success"}')
if [[ $refreshes != 2 ]]; then
  echo "warning: expected exactly one periodic refresh during the measurement, saw $((refreshes - 1))" >&2
fi
took=$(metric "$pr_admin" tarnwick_last_refresh_duration_seconds)
awk -v a="$first_end" -v b="$second_end" -v t="$took" -v p="$period" \
  'BEGIN { printf "periodic refresh every %d s: it took %.1f s and ended %.1f s after the first (wrk ran 6 s from %d s)\n", p, t, b - a, p - 1 }'
printf 'page (a) p99 between refreshes: %s ms (%s req/s)   during the periodic refresh: %s ms (%s req/s)   ratio: ' \
  "$quiet_p99" "$quiet_rps" "$busy_p99" "$busy_rps"
awk -v a="$quiet_p99" -v b="$busy_p99" 'BEGIN { printf "%.2fx\n", b / a }'
