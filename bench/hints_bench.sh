# Change hints (POST /events) against a bucket behind a listing that waits 20 ms per page, as the
# real service's round trip does; every hinted key is looked up with one such listing request.
# The load (bench/hints_load.py) puts new objects into the emulator's bucket with its control
# requests and posts signed hints for them, as a notifier would after the bucket changed.
#   hints_scale=0 (bench/run.sh hints): 1,000,000 objects of the mixed shape + folder (a)
#     1. hint-to-page time: 100 times a new key in folder (a), its hint posted, the folder's JSON
#        polled until the key shows; p50 and p95 (target p95 <= 2 s);
#     2. 2,000 new keys in 20 posts: time until /metrics counts every one applied (target <= 5 s).
#   hints_scale=1 (bench/run.sh hints-scale): 10,000,000 objects + folder (a), list_concurrency 16
#     3. 500 hinted keys a second for 60 s, none in folder (a): page p99 of folder (a) under wrk
#        meanwhile against idle (target <= 2x), resident memory growth per changed key (from
#        process_resident_memory_bytes and tarnwick_overlay_memory_bytes), listing requests per
#        hinted key (tarnwick_hint_lookups_total and the emulator's log against the keys).
# Folder (a) is 1,000 files + 50 sub-directories, as in the other benchmarks.
# Sourced by bench/run.sh (uses $work, $pids, $root and bench/lib.sh). Every process it starts is
# stopped before it returns, or by run.sh's clean-up when it fails.
# For trial runs: TARNWICK_HINTS_OBJECTS (1000000, or 10000000 with hints_scale=1),
# TARNWICK_HINTS_DELAY_MS (20), TARNWICK_HINTS_RATE (500), TARNWICK_HINTS_SECONDS (60).

hints_scale=${hints_scale:-0}
if ((hints_scale)); then
  hints_objects=${TARNWICK_HINTS_OBJECTS:-10000000}
else
  hints_objects=${TARNWICK_HINTS_OBJECTS:-1000000}
fi
hints_delay_ms=${TARNWICK_HINTS_DELAY_MS:-20}
hints_rate=${TARNWICK_HINTS_RATE:-500}
hints_seconds=${TARNWICK_HINTS_SECONDS:-60}
hints_secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
hints_started=$SECONDS
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

hints_refreshed() { [[ "$(metric "$hints_admin" 'tarnwick_refreshes_total{result="success"}')" -ge 1 ]] 2>/dev/null; }
hints_drained() { [[ "$(metric "$hints_admin" tarnwick_hint_keys_pending)" == 0 ]]; }
hints_mib() { awk -v b="$1" 'BEGIN { printf "%.0f", b / 1048576 }'; }
# Listing requests the emulator answered for hinted keys so far (one key asked for).
hints_lookups_logged() { grep -c ' max-keys=1 -> ' "$work/hints-emulator.log" || true; }

# --- the bucket and the server ---------------------------------------------------------------
hints_folder_a=$work/hints-folder-a.tsv
folder_a_objects >"$hints_folder_a"

echo "-- $hints_objects generated objects (mixed) + folder (a), ${hints_delay_ms} ms a listing page"
"$root/build-bench/cos_emulator" --port 0 --objects "$hints_folder_a" --generate "$hints_objects" \
  --shape mixed --page-delay-ms "$hints_delay_ms" >"$work/hints-emulator.out" \
  2>"$work/hints-emulator.log" &
hints_emu_pid=$!
pids+=($!)
if ! poll 600 grep -qs "listening on" "$work/hints-emulator.out"; then
  echo "the emulator did not start:"; tail -5 "$work/hints-emulator.log"; return 1
fi
hints_emu_port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/hints-emulator.out")

hints_port=$(free_port)
hints_admin=$(free_port)
write_config "$work/hints" "$hints_emu_port" "$hints_port" "  admin_address = \"127.0.0.1:$hints_admin\"

[index]
  list_concurrency = 16

[events]
  secret = \"$hints_secret\""
(cd "$work/hints" && exec "$root/build-bench/tarnwick" --run >"$work/hints/out.log" 2>&1) &
hints_pid=$!
pids+=($!)
if ! poll 900 hints_refreshed; then
  echo "tarnwick's start-up refresh did not end:"; tail -5 "$work/hints/out.log"; return 1
fi
printf 'start-up refresh: %.1f s, %s objects in the tree\n' \
  "$(metric "$hints_admin" tarnwick_last_refresh_duration_seconds)" \
  "$(metric "$hints_admin" tarnwick_index_objects)"

hints_load() {
  python3 "$root/bench/hints_load.py" "$1" --web "$hints_port" --admin "$hints_admin" \
    --emulator "$hints_emu_port" --secret "$hints_secret" "${@:2}"
}

if ((!hints_scale)); then
  # --- 1. hint-to-page time ------------------------------------------------------------------
  read -r lat_p50 lat_p95 lat_max < <(hints_load latency --folder a/ --count 100)
  echo "hint-to-page time, a new key in folder (a) (1,050 rows), 100 hints one at a time:"
  echo "  p50 $lat_p50 ms, p95 $lat_p95 ms, max $lat_max ms (target p95 <= 2000 ms)"

  # --- 2. 2,000 keys in 20 posts ---------------------------------------------------------------
  lookups_before=$(metric "$hints_admin" tarnwick_hint_lookups_total)
  read -r burst_posted burst_applied < <(hints_load burst --keys 2000 --posts 20)
  lookups_after=$(metric "$hints_admin" tarnwick_hint_lookups_total)
  echo "2,000 new keys in 20 posts of 100 (50 folders): posted in $burst_posted s," \
    "all applied $burst_applied s after the first post (target <= 5 s);" \
    "$(awk -v a="$lookups_before" -v b="$lookups_after" 'BEGIN { print b - a }') look-ups"
  echo "-- summary: hint-to-page p50 $lat_p50 ms / p95 $lat_p95 ms; 2,000 keys applied in" \
    "$burst_applied s; overlay $(metric "$hints_admin" tarnwick_overlay_files) files," \
    "$(hints_mib "$(metric "$hints_admin" tarnwick_overlay_memory_bytes)") MiB"
else
  # --- 3. sustained hints against the page of folder (a) ---------------------------------------
  url="http://127.0.0.1:$hints_port/a/"
  run_wrk "$url" 2 >/dev/null  # warm-up
  read -r idle_rps _ idle_p99 < <(run_wrk "$url" 10)
  rss_before=$(metric "$hints_admin" process_resident_memory_bytes)
  logged_before=$(hints_lookups_logged)
  hints_load sustained --rate "$hints_rate" --seconds "$hints_seconds" --per-post 50 \
    >"$work/hints-sustained.out" &
  load_pid=$!
  pids+=($!)
  # wrk inside the load's window, leaving its first and last seconds out.
  sleep 2
  read -r busy_rps _ busy_p99 < <(run_wrk "$url" $((hints_seconds - 4)))
  pending_at_end=$(metric "$hints_admin" tarnwick_hint_keys_pending)
  wait "$load_pid"
  read -r sent posts took late <"$work/hints-sustained.out"
  drain_start=$SECONDS
  poll 600 hints_drained || echo "warning: hinted keys still pending after 600 s" >&2
  drained=$((SECONDS - drain_start))
  rss_after=$(metric "$hints_admin" process_resident_memory_bytes)
  overlay_files=$(metric "$hints_admin" tarnwick_overlay_files)
  overlay_bytes=$(metric "$hints_admin" tarnwick_overlay_memory_bytes)
  received=$(metric "$hints_admin" tarnwick_hint_keys_received_total)
  lookups=$(metric "$hints_admin" tarnwick_hint_lookups_total)
  failures=$(metric "$hints_admin" tarnwick_hint_lookup_failures_total)
  added=$(metric "$hints_admin" 'tarnwick_hint_keys_applied_total{result="added"}')
  logged=$(($(hints_lookups_logged) - logged_before))
  echo "sustained hints: $sent new keys in $posts posts of 50 over $took s" \
    "(target $hints_rate keys/s for $hints_seconds s; $late posts late by more than a tick);" \
    "$pending_at_end keys pending as wrk ended, none $drained s after the load"
  echo "folder (a) page p99: idle $idle_p99 ms ($idle_rps req/s, wrk 10 s)," \
    "under the hints $busy_p99 ms ($busy_rps req/s, wrk $((hints_seconds - 4)) s):" \
    "$(awk -v a="$idle_p99" -v b="$busy_p99" 'BEGIN { printf "%.2fx", b / a }') (target <= 2x)"
  awk -v b="$rss_before" -v a="$rss_after" -v f="$overlay_files" -v o="$overlay_bytes" 'BEGIN {
    printf "memory: resident %.0f -> %.0f MiB, %.0f bytes per changed key (%d in the overlay);", b / 1048576, a / 1048576, (a - b) / f, f
    printf " the overlay holds %.0f MiB, %.0f bytes per changed key\n", o / 1048576, o / f }'
  awk -v r="$received" -v l="$lookups" -v g="$logged" -v f="$failures" -v a="$added" 'BEGIN {
    printf "listing requests per hinted key: %.3f (%d look-ups for %d keys received, %d added, %d failed;", l / r, l, r, a, f
    printf " the emulator logged %d)\n", g }'
fi
echo "hints mode took $((SECONDS - hints_started)) s (without the build)"
stop_process "$hints_pid"
stop_process "$hints_emu_pid"
