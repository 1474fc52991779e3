# Buckets of ten million objects behind a listing that waits 20 ms per page, as the real
# service's round trip does, one bucket for each of the generator's shapes named in
# TARNWICK_SCALE_SHAPES (default "mixed hashed uuid"; `cos_emulator --help` lists the shapes):
#   1. the serial chain's refresh time at 1,000,000 objects of the mixed shape (no
#      list_concurrency; only when mixed is among the shapes), then for each shape the refresh wall
#      time with [index] list_concurrency = 16 and the listing requests the emulator answered for
#      it: without and with a delimiter, and the probe requests and ranges the parallel listing
#      logs ("并行列举: R 个区间, 探测请求 P 次" in logs/index.log) when it logs them;
#   2. peak resident memory (VmHWM) of tarnwick during a second refresh while the first tree
#      serves pages, and the tree's bytes per object (tarnwick_index_memory_bytes per
#      tarnwick_index_objects);
#   3. page p99 of folder (a) (1,000 files + 50 sub-directories, added to the generated objects of
#      every shape) without a refresh and during the second refresh.
# It ends with one summary line per shape.
# First it checks that the emulator answers delayed pages side by side: 16 listings at once must
# not queue behind one waiting page.
# Sourced by bench/run.sh (uses $work, $pids, $root and bench/lib.sh). Every process it starts is
# stopped before it returns, or by run.sh's clean-up when it fails.
# For trial runs the sizes and the delay can be changed: TARNWICK_SCALE_OBJECTS (10000000),
# TARNWICK_SCALE_SERIAL_OBJECTS (1000000), TARNWICK_SCALE_DELAY_MS (20).

scale_objects=${TARNWICK_SCALE_OBJECTS:-10000000}
scale_serial_objects=${TARNWICK_SCALE_SERIAL_OBJECTS:-1000000}
scale_delay_ms=${TARNWICK_SCALE_DELAY_MS:-20}
read -r -a scale_shapes <<<"${TARNWICK_SCALE_SHAPES:-mixed hashed uuid}"
scale_concurrency=16
scale_started=$SECONDS
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

now() { date +%s.%N; }
elapsed() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.1f", e - s }'; }
kib_to_mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
peak_kib() { awk '$1 == "VmHWM:" { print $2 }' "/proc/$1/status"; }
# Forgets a process's peak so that VmHWM measures from now on (the kernel's clear_refs "5").
reset_peak() { echo 5 >"/proc/$1/clear_refs"; }

# scale_emulator NAME ARGS...: starts the emulator with ARGS, waiting (generating ten million
# objects takes a while) until it listens; sets emu_pid and emu_port.
scale_emulator() {
  local name=$1
  shift
  "$root/build-bench/cos_emulator" --port 0 "$@" >"$work/$name.out" 2>"$work/$name.log" &
  emu_pid=$!
  pids+=($!)
  if ! poll 600 grep -qs "listening on" "$work/$name.out"; then
    echo "the emulator did not start:"; tail -5 "$work/$name.log"; return 1
  fi
  emu_port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/$name.out")
}

# refreshes ADMIN_PORT -> "successes failures" (empty while the admin listener is not up)
refreshes() {
  local text
  text=$(curl -s "http://127.0.0.1:$1/metrics") || return 0
  awk '$1 == "tarnwick_refreshes_total{result=\"success\"}" { s = $2 }
       $1 == "tarnwick_refreshes_total{result=\"failure\"}" { f = $2 }
       END { if (s != "") print s, f }' <<<"$text"
}
first_refresh_done() { [[ -n "$(refreshes "$1")" ]]; }

# scale_tarnwick NAME COS_PORT [EXTRA_TOML]: tarnwick --run with an admin listener, waiting until
# its start-up refresh has ended (it listens only then); sets tw_pid, tw_port and tw_admin.
scale_tarnwick() {
  local name=$1 cos=$2 extra=${3:-}
  tw_port=$(free_port)
  tw_admin=$(free_port)
  local start
  start=$(now)
  write_config "$work/$name" "$cos" "$tw_port" "  admin_address = \"127.0.0.1:$tw_admin\"
$extra"
  (cd "$work/$name" && exec "$root/build-bench/tarnwick" --run >"$work/$name/out.log" 2>&1) &
  tw_pid=$!
  pids+=($!)
  local successes='' failures
  poll 600 first_refresh_done "$tw_admin" && read -r successes failures < <(refreshes "$tw_admin")
  if [[ $successes != 1 ]]; then
    echo "tarnwick's start-up refresh failed after $(elapsed "$start") s:"
    tail -5 "$work/$name/out.log"
    return 1
  fi
}

# listing_requests NAME -> "all delimited" listing requests answered so far by emulator NAME
listing_requests() {
  local all delimited
  all=$(grep -c ' -> ' "$work/$1.log" || true)
  delimited=$(grep -c 'delimiter=.* -> ' "$work/$1.log" || true)
  echo "$all $delimited"
}
# requests_text "ALL DELIMITED" -> "N listing requests (D with a delimiter)"
requests_text() {
  local all delimited
  read -r all delimited <<<"$1"
  echo "$all listing requests ($delimited with a delimiter)"
}

# parallel_listing DIR N -> "RANGES PROBES" of the Nth parallel listing in DIR/logs/index.log
# (empty when tarnwick logs none)
parallel_listing() {
  sed -n 's/.*并行列举: \([0-9]*\) 个区间, 探测请求 \([0-9]*\) 次.*/\1 \2/p' \
    "$1/logs/index.log" 2>/dev/null | sed -n "$2p"
}

# The shapes are checked first, so that a misspelt one fails before the long runs.
shape_help=$("$root/build-bench/cos_emulator" --help)
for shape in "${scale_shapes[@]}"; do
  if ! grep -q "^  $shape " <<<"$shape_help"; then
    echo "TARNWICK_SCALE_SHAPES: the emulator has no shape \"$shape\"; its shapes:"
    sed -n '/^Shapes/,/^$/p' <<<"$shape_help"
    return 1
  fi
done
((${#scale_shapes[@]} > 0)) || { echo "TARNWICK_SCALE_SHAPES names no shape"; return 1; }

# --- 0. the emulator answers delayed pages side by side -----------------------------------------
echo "-- emulator check: 16 listings at once, each delayed 500 ms"
scale_emulator scale-check --generate 20000 --no-auth --page-delay-ms 500
check_start=$(now)
check_pids=()
for i in $(seq 16); do
  curl -s -o /dev/null -w '%{http_code}\n' "http://127.0.0.1:$emu_port/?max-keys=1000&marker=k$i" \
    >"$work/scale-answer.$i" &
  check_pids+=($!)
done
wait "${check_pids[@]}"
check_took=$(elapsed "$check_start")
stop_process "$emu_pid"
if [[ $(cat "$work"/scale-answer.* | sort -u) != 200 ]]; then
  echo "the emulator check failed: $(cat "$work"/scale-answer.* | sort | uniq -c | tr '\n' ' ')"
  return 1
fi
if awk -v t="$check_took" 'BEGIN { exit !(t >= 2.0) }'; then
  echo "the emulator serialises delayed pages: 16 x 500 ms took $check_took s (side by side: 0.5 s)"
  return 1
fi
echo "16 delayed listings answered in $check_took s together (one after another: 8 s): side by side"

# --- 1a. the serial chain at one million objects, for comparison --------------------------------
if [[ " ${scale_shapes[*]} " == *" mixed "* ]]; then
  echo "-- $scale_serial_objects generated objects (mixed), ${scale_delay_ms} ms a listing page," \
    "no list_concurrency"
  scale_emulator scale-serial --generate "$scale_serial_objects" --shape mixed \
    --page-delay-ms "$scale_delay_ms"
  serial_emu_pid=$emu_pid
  scale_tarnwick tw-serial "$emu_port"
  serial_took=$(metric "$tw_admin" tarnwick_last_refresh_duration_seconds)
  printf 'start-up refresh, serial: %.1f s, %s\n' "$serial_took" \
    "$(requests_text "$(listing_requests scale-serial)")"
  stop_process "$tw_pid"
  stop_process "$serial_emu_pid"
fi

# --- 1b. each shape's bucket, listed over 16 connections ----------------------------------------
folder_a=$work/scale-folder-a.tsv
folder_a_objects >"$folder_a"
summaries=()

# scale_shape SHAPE: the refresh, memory and page figures of SHAPE's bucket; adds its summary line.
scale_shape() {
  local shape=$1
  local emu=scale-$shape tw=tw-$shape
  echo "-- $scale_objects generated objects ($shape) + folder (a)," \
    "${scale_delay_ms} ms a listing page"
  local emu_start
  emu_start=$(now)
  scale_emulator "$emu" --objects "$folder_a" --generate "$scale_objects" --shape "$shape" \
    --page-delay-ms "$scale_delay_ms"
  local big_emu_pid=$emu_pid
  echo "emulator ready in $(elapsed "$emu_start") s"

  local tw_start
  tw_start=$(now)
  if ! scale_tarnwick "$tw" "$emu_port" "
[index]
  list_concurrency = $scale_concurrency"; then
    echo "by then: $(requests_text "$(listing_requests "$emu")")" \
      "(a whole listing: about $((scale_objects / 1000)) pages);" \
      "tarnwick VmHWM $(kib_to_mib "$(peak_kib "$tw_pid")") MiB," \
      "emulator VmHWM $(kib_to_mib "$(peak_kib "$emu_pid")") MiB"
    echo "scale mode took $((SECONDS - scale_started)) s (without the build)"
    return 1
  fi
  local big_pid=$tw_pid big_port=$tw_port big_admin=$tw_admin
  local first_took first_peak objects tree_bytes requests all delimited listing ranges probes
  first_took=$(metric "$big_admin" tarnwick_last_refresh_duration_seconds)
  first_peak=$(peak_kib "$big_pid")
  objects=$(metric "$big_admin" tarnwick_index_objects)
  tree_bytes=$(metric "$big_admin" tarnwick_index_memory_bytes)
  requests=$(listing_requests "$emu")
  read -r all delimited <<<"$requests"
  listing=$(parallel_listing "$work/$tw" 1)
  read -r ranges probes <<<"${listing:-n/a n/a}"  # n/a: the index log names none
  printf 'start-up refresh, list_concurrency = %d: %.1f s, %s\n' \
    "$scale_concurrency" "$first_took" "$(requests_text "$requests")"
  if [[ -n $listing ]]; then
    echo "  the parallel listing: $ranges ranges, $probes probe requests (its index log)"
  fi
  echo "  (the server's own clock; $(elapsed "$tw_start") s from its start to its admin answer)"
  awk -v o="$objects" -v b="$tree_bytes" \
    'BEGIN { printf "tree: %d objects, %.0f MiB, %.1f bytes per object\n", o, b / 1048576, b / o }'

  # Folder (a) as the server sees it: its rows (files + folders) from the JSON form of its page.
  local rows a_files a_dirs url quiet_rps quiet_p99
  rows=$(curl -s "http://127.0.0.1:$big_port/a/?format=json" |
    python3 -c 'import json, sys; d = json.load(sys.stdin)
print(len(d["files"]), len(d["directories"]))')
  read -r a_files a_dirs <<<"$rows"
  url="http://127.0.0.1:$big_port/a/"
  run_wrk "$url" 2 >/dev/null  # warm-up: the page's cache entry, the server's threads and buffers
  read -r quiet_rps _ quiet_p99 < <(run_wrk "$url" 8)

  # --- 2 and 3. a second refresh while the first tree serves folder (a) -------------------------
  # wrk runs for most of the start-up refresh's duration, so that it falls inside the second one.
  local wrk_secs second_curl busy_rps busy_p99 overlapped second_status second_took second_peak
  local successes failures
  wrk_secs=$(awk -v t="$first_took" 'BEGIN { s = int(t * 0.8); print (s < 2 ? 2 : s) }')
  reset_peak "$big_pid"
  curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -X POST -d 'path=/a/' \
    "http://127.0.0.1:$big_port/refresh" >"$work/$tw-second.out" &
  second_curl=$!
  read -r busy_rps _ busy_p99 < <(run_wrk "$url" "$wrk_secs")
  overlapped=yes
  kill -0 "$second_curl" 2>/dev/null || overlapped=no
  wait "$second_curl" || true
  read -r second_status second_took <"$work/$tw-second.out"
  second_peak=$(peak_kib "$big_pid")
  read -r successes failures < <(refreshes "$big_admin")
  if [[ $second_status != 303 || $successes != 2 ]]; then
    echo "warning: the second refresh answered $second_status" \
      "(refreshes: $successes succeeded, $failures failed)" >&2
  fi
  if [[ $overlapped == no ]]; then
    echo "warning: the second refresh ended before wrk did; the busy figure mixes both states" >&2
  fi
  printf 'second refresh (POST /refresh, wrk on folder (a) alongside): %.1f s\n' "$second_took"
  echo "tarnwick VmHWM during the second refresh, the first tree serving:" \
    "$(kib_to_mib "$second_peak") MiB (after the start-up refresh: $(kib_to_mib "$first_peak") MiB)"
  echo "folder (a) = $a_files files + $a_dirs folders, page p99:"
  echo "  without a refresh:      $quiet_p99 ms ($quiet_rps req/s, wrk 8 s)"
  echo "  during the refresh:     $busy_p99 ms ($busy_rps req/s, wrk $wrk_secs s)"
  awk -v a="$quiet_p99" -v b="$busy_p99" \
    'BEGIN { printf "  ratio:                  %.2fx\n", b / a }'
  echo "emulator VmHWM: $(kib_to_mib "$(peak_kib "$big_emu_pid")") MiB"
  stop_process "$big_pid"
  stop_process "$big_emu_pid"

  summaries+=("$(awk -v shape="$shape" -v t="$first_took" -v all="$all" -v d="$delimited" \
    -v probes="$probes" -v ranges="$ranges" -v peak="$second_peak" -v o="$objects" \
    -v b="$tree_bytes" -v q="$quiet_p99" -v busy="$busy_p99" 'BEGIN {
      printf "%-9s refresh %5.1f s, %d requests (%d plain, %d delimiter; probes %s, ranges %s),",
        shape, t, all, all - d, d, probes, ranges
      printf " VmHWM %.0f MiB, tree %.1f B/object, page p99 %.2f ms quiet / %.2f ms refreshing",
        peak / 1024, b / o, q, busy }')")
}

for shape in "${scale_shapes[@]}"; do
  scale_shape "$shape"
done

echo "-- summary: $scale_objects objects a shape, list_concurrency = $scale_concurrency," \
  "${scale_delay_ms} ms a listing page; VmHWM during the second refresh"
printf '%s\n' "${summaries[@]}"
echo "scale mode took $((SECONDS - scale_started)) s (without the build)"
