# The cost of [access]: page throughput of folder (a) (1,000 files + 50 sub-directories) with Basic
# credentials, against the same server without [access], and the time of one bcrypt check at cost
# 10 (what a header not verified before costs; verified headers are remembered).
# Sourced by bench/run.sh (uses $work, $pids, start_emulator and bench/lib.sh).

ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
access_objects=$work/access-objects.tsv
{
  folder_a_objects
  printf 'private/report.dat\t100\t2024-03-05T01:07:02.000Z\n'
} | LC_ALL=C sort >"$access_objects"
start_emulator access_cos_port --objects "$access_objects"

# The users file as htpasswd writes it at its default bcrypt cost (10); alice may not see /private/.
password=bench-password
line=$(htpasswd -nbB -C 10 alice "$password" | head -n 1)
mkdir -p "$work/tw-access"
{
  echo "$line"
  htpasswd -nbB -C 10 bob other-password | head -n 1
} >"$work/tw-access/users"

plain_port=$(free_port)
start_tarnwick "$work/tw-plain" "$access_cos_port" "$plain_port"
access_port=$(free_port)
start_tarnwick "$work/tw-access" "$access_cos_port" "$access_port" '
[access]
  users_file = "users"

[[access.rule]]
  path = "/private/"
  users = ["bob"]'
auth="Authorization: Basic $(printf '%s' "alice:$password" | base64 -w0)"
status_of() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
echo "without credentials: $(status_of "http://127.0.0.1:$access_port/a/");" \
  "with: $(status_of -H "$auth" "http://127.0.0.1:$access_port/a/")" \
  "(the first check of the header; later ones are remembered)"

declare -A acc_rps acc_p50 acc_p99
for round in 1 2; do
  for server in plain access; do
    if [[ $server == plain ]]; then
      read -r rps p50 p99 < <(run_wrk "http://127.0.0.1:$plain_port/a/" 8)
    else
      read -r rps p50 p99 < <(run_wrk "http://127.0.0.1:$access_port/a/" 8 "$auth")
    fi
    if [[ -z ${acc_rps[$server]:-} ]] || awk -v a="$rps" -v b="${acc_rps[$server]}" 'BEGIN{exit !(a>b)}'; then
      acc_rps[$server]=$rps acc_p50[$server]=$p50 acc_p99[$server]=$p99
    fi
  done
done

echo "== Page (a) with Basic credentials against no [access]: wrk -t2 -c32 -d8s, best of 2 alternating rounds"
printf '%-32s %12s %10s %10s\n' "server" "requests/s" "p50 ms" "p99 ms"
printf '%-32s %12s %10s %10s\n' "without [access]" "${acc_rps[plain]}" "${acc_p50[plain]}" "${acc_p99[plain]}"
printf '%-32s %12s %10s %10s\n' "[access], Basic credentials" "${acc_rps[access]}" "${acc_p50[access]}" "${acc_p99[access]}"
awk -v a="${acc_rps[access]}" -v p="${acc_rps[plain]}" \
  'BEGIN { r = a / p; printf "ratio with/without: %.2fx (target >= 0.8x): %s\n", r, (r >= 0.8 ? "met" : "MISSED") }'

echo "== One bcrypt check at cost 10 (site::PasswordMatches, a hash made by htpasswd -nbB -C 10)"
build-bench/bench/password_bench "${line#alice:}" "$password" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true
