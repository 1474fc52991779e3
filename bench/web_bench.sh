# Page throughput of Tarnwick against nginx's autoindex over the same directories, idle connections,
# and page latency during a refresh. Sourced by bench/run.sh (uses $work, $pids, start_emulator).

ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

# --- the directories: (a) 1,000 files and 50 sub-directories, (b) 20,000 files -----------------
objects=$work/web-objects.tsv
{
  folder_a_objects
  for i in $(seq -w 1 20000); do printf 'b/file-%s.dat\t%d\t2024-03-05T01:07:02.000Z\n' "$i" $((10#$i * 77)); done
} | LC_ALL=C sort >"$objects"

www=$work/www
chmod 755 "$work"  # nginx's workers run as another user
mkdir -p "$www/a" "$www/b"
(cd "$www/a" && seq -w 1 1000 | sed 's/^/file-/; s/$/.dat/' | xargs truncate -s 12345)
(cd "$www/a" && seq -w 1 50 | sed 's/^/sub-/' | xargs mkdir -p)
(cd "$www/b" && seq -w 1 20000 | sed 's/^/file-/; s/$/.dat/' | xargs truncate -s 7777)

# --- the servers -----------------------------------------------------------------------------
start_emulator web_cos_port --objects "$objects"
tw_port=$(free_port)
start_tarnwick "$work/tw" "$web_cos_port" "$tw_port"

ng_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$ng_port;
    root $www;
    location / { autoindex on; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
# The same autoindex with gzip on at nginx's default level (1), for the compressed comparison.
ngz_port=$(free_port)
mkdir -p "$work/nginx-gzip"
sed "s#listen 127.0.0.1:$ng_port;#listen 127.0.0.1:$ngz_port; gzip on;#; s#$work/nginx/#$work/nginx-gzip/#g" \
  "$work/nginx/nginx.conf" >"$work/nginx-gzip/nginx.conf"
nginx -c "$work/nginx-gzip/nginx.conf" -g 'daemon off;' &
pids+=($!)
sleep 0.5

# --- measuring -------------------------------------------------------------------------------
declare -A best_rps best_p50 best_p99
for round in 1 2; do
  for dir in a b; do
    for server in tarnwick nginx; do
      port=$tw_port
      [[ $server == nginx ]] && port=$ng_port
      read -r rps p50 p99 < <(run_wrk "http://127.0.0.1:$port/$dir/" 8)
      key="$server-$dir"
      if [[ -z ${best_rps[$key]:-} ]] || awk -v a="$rps" -v b="${best_rps[$key]}" 'BEGIN{exit !(a>b)}'; then
        best_rps[$key]=$rps best_p50[$key]=$p50 best_p99[$key]=$p99
      fi
    done
  done
done

echo "== Page throughput: wrk -t2 -c32 -d8s, best of 2 alternating rounds"
printf '%-28s %12s %10s %10s\n' "directory / server" "requests/s" "p50 ms" "p99 ms"
for dir in a b; do
  for server in tarnwick nginx; do
    key="$server-$dir"
    printf '%-28s %12s %10s %10s\n' "($dir) $server" "${best_rps[$key]}" "${best_p50[$key]}" "${best_p99[$key]}"
  done
  awk -v t="${best_rps[tarnwick-$dir]}" -v n="${best_rps[nginx-$dir]}" -v d="$dir" \
    'BEGIN { printf "(%s) ratio tarnwick/nginx: %.1fx\n", d, t / n }'
done
echo "(a) = 1,000 files + 50 sub-directories; (b) = 20,000 files"

echo "== Compressed page (b), Accept-Encoding: gzip, deflate, br (what browsers send), wrk -t2 -c32 -d8s"
ae='Accept-Encoding: gzip, deflate, br'
bytes_of() { curl -s -o /dev/null -w '%{size_download}' -H "$2" "$1"; }
plain_b=$(bytes_of "http://127.0.0.1:$tw_port/b/" "Accept-Encoding: identity")
tw_b=$(bytes_of "http://127.0.0.1:$tw_port/b/" "$ae")
ngz_b=$(bytes_of "http://127.0.0.1:$ngz_port/b/" "$ae")
read -r tz_rps tz_p50 tz_p99 < <(run_wrk "http://127.0.0.1:$tw_port/b/" 8 "$ae")
read -r nz_rps nz_p50 nz_p99 < <(run_wrk "http://127.0.0.1:$ngz_port/b/" 8 "$ae")
printf '%-28s %12s %10s %10s %12s\n' "server" "requests/s" "p50 ms" "p99 ms" "bytes/answer"
printf '%-28s %12s %10s %10s %12s\n' "tarnwick (br)" "$tz_rps" "$tz_p50" "$tz_p99" "$tw_b"
printf '%-28s %12s %10s %10s %12s\n' "nginx autoindex, gzip on" "$nz_rps" "$nz_p50" "$nz_p99" "$ngz_b"
awk -v t="$tz_rps" -v n="$nz_rps" -v b="$tw_b" -v p="$plain_b" \
  'BEGIN { printf "ratio tarnwick/nginx: %.1fx; bytes per answer %.2f%% of the plain page (%d bytes)\n", t / n, b / p * 100, p }'

echo "== Revalidation: 304 answers to If-None-Match, beside plain 200s, page (a)"
etag=$(curl -s -o /dev/null -D - "http://127.0.0.1:$tw_port/a/" | tr -d '\r' | awk -F': ' 'tolower($1) == "etag" { print $2 }')
code=$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: $etag" "http://127.0.0.1:$tw_port/a/")
read -r r304_rps r304_p50 r304_p99 < <(run_wrk "http://127.0.0.1:$tw_port/a/" 8 "If-None-Match: $etag")
read -r r200_rps r200_p50 r200_p99 < <(run_wrk "http://127.0.0.1:$tw_port/a/" 8)
echo "status with If-None-Match: $code"
printf '304: %s req/s (p99 %s ms)   plain 200: %s req/s (p99 %s ms)\n' "$r304_rps" "$r304_p99" "$r200_rps" "$r200_p99"

echo "== Idle connections: run (a) with 2,000 idle and 2,000 half-request connections held open"
build-bench/bench/hold_connections 127.0.0.1 "$tw_port" 2000 idle >"$work/idle.out" &
pids+=($!)
build-bench/bench/hold_connections 127.0.0.1 "$tw_port" 2000 partial >"$work/partial.out" &
pids+=($!)
for _ in $(seq 300); do
  grep -q holding "$work/idle.out" 2>/dev/null && grep -q holding "$work/partial.out" 2>/dev/null && break
  sleep 0.1
done
read -r idle_rps idle_p50 idle_p99 < <(run_wrk "http://127.0.0.1:$tw_port/a/" 8)
printf 'without: %s req/s   with 4,000 held: %s req/s (p99 %s ms)   change: ' \
  "${best_rps[tarnwick-a]}" "$idle_rps" "$idle_p99"
awk -v a="${best_rps[tarnwick-a]}" -v b="$idle_rps" 'BEGIN { printf "%+.1f%%\n", (b - a) / a * 100 }'

echo "== Page latency while a 1,000,000-object bucket is refreshed"
start_emulator big_cos_port --generate 1000000 --shape mixed
big_port=$(free_port)
start_tarnwick "$work/tw-big" "$big_cos_port" "$big_port"
read -r base_rps base_p50 base_p99 < <(run_wrk "http://127.0.0.1:$big_port/" 6)
start=$(date +%s.%N)
curl -s -o /dev/null -X POST -d 'path=/' "http://127.0.0.1:$big_port/refresh" &
refresh=$!
read -r load_rps load_p50 load_p99 < <(run_wrk "http://127.0.0.1:$big_port/" 6)
wait "$refresh"
echo "refresh took $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s (wrk ran 6 s alongside)"
printf 'p99 without refresh: %s ms (%s req/s)   during refresh: %s ms (%s req/s)   ratio: ' \
  "$base_p99" "$base_rps" "$load_p99" "$load_rps"
awk -v a="$base_p99" -v b="$load_p99" 'BEGIN { printf "%.2fx\n", b / a }'
