# Page latency of folder (a) (1,000 files + 50 sub-directories) while a periodic refresh
# ([index] refresh_interval) of a 1,000,000-object bucket runs, against its value between refreshes.
# Sourced by bench/run.sh (uses $work, $pids, $root, start_emulator and bench/lib.sh).

wrk_p99() {  # URL SECONDS -> "rps p99_ms"
  local rps p50 p99
  read -r rps p50 p99 < <(run_wrk "$1" "$2")
  echo "$rps $p99"
}

ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
period=15  # seconds between the end of one refresh and the start of the next
periodic_objects=$work/periodic-objects.tsv
folder_a_objects >"$periodic_objects"
start_emulator periodic_cos_port --objects "$periodic_objects" --generate 1000000 --shape mixed
pr_port=$(free_port)
pr_admin=$(free_port)
write_config "$work/tw-periodic" "$periodic_cos_port" "$pr_port" "  admin_address = \"127.0.0.1:$pr_admin\"

[index]
  refresh_interval = \"${period}s\""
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
# wrk from 1 s before the periodic refresh starts until after it ends: about 2 s idle, 5-6 s under
# this load, since listings and builds yield to page answers.
busy_seconds=10
sleep "$(awk -v e="$first_end" -v p="$period" -v now="$(date +%s.%N)" 'BEGIN { s = e + p - 1 - now; print (s > 0 ? s : 0) }')"
read -r busy_rps busy_p99 < <(wrk_p99 "$url" "$busy_seconds")
second_end=$(metric "$pr_admin" tarnwick_last_refresh_timestamp_seconds)
refreshes=$(metric "$pr_admin" 'tarnwick_refreshes_total{result="success"}')
if [[ $refreshes != 2 ]]; then
  echo "warning: expected exactly one periodic refresh during the measurement, saw $((refreshes - 1))" >&2
fi
took=$(metric "$pr_admin" tarnwick_last_refresh_duration_seconds)
awk -v a="$first_end" -v b="$second_end" -v t="$took" -v p="$period" -v w="$busy_seconds" \
  'BEGIN { printf "periodic refresh every %d s: it took %.1f s and ended %.1f s after the first (wrk ran %d s from %d s)\n", p, t, b - a, w, p - 1 }'
printf 'page (a) p99 between refreshes: %s ms (%s req/s)   during the periodic refresh: %s ms (%s req/s)   ratio: ' \
  "$quiet_p99" "$quiet_rps" "$busy_p99" "$busy_rps"
awk -v a="$quiet_p99" -v b="$busy_p99" 'BEGIN { printf "%.2fx\n", b / a }'
