#!/usr/bin/env bash
# System test of the service modes on a real systemd.
#
#   scripts/system-test.sh --prepare     build the cached Debian root (only when it is missing)
#   scripts/system-test.sh BUILD_DIR     prepare if needed, then boot the root and run the scenarios
#                                        with BUILD_DIR/tarnwick and BUILD_DIR/cos_emulator
#
# A Debian bookworm root with systemd, logind, machined, polkit and sudo is made once with
# debootstrap and kept in ${TMPDIR:-/tmp}/tarnwick-systemd-root (TARNWICK_SYSTEM_ROOT overrides).
# Each run boots a fresh copy of it with systemd-nspawn, sharing the host's network, so 127.0.0.1
# inside is the host's loopback where the COS emulator and curl run. The scenarios install and
# start tarnwick's units as root without a login session, as a user in a real login session (with
# a reboot of the container), through sudo, and check what systemd and the served page say.
#
# Needs root on the host (it re-runs itself through sudo otherwise), and the host's PID 1 need not
# be systemd. Everything it starts is stopped on exit, and the whole run is bounded in time
# (TARNWICK_SYSTEM_TIMEOUT seconds, default 600, the root's preparation included).
# A failed scenario's commands, their output and systemd's view are printed; with
# TARNWICK_SYSTEM_VERBOSE=1 those of every scenario. TARNWICK_SYSTEM_KEEP=1 keeps the run's copy
# of the root for a look afterwards.
# shellcheck disable=SC2016  # sh -c scripts take their arguments as $1...
set -uo pipefail
export LC_ALL=C  # a decimal point in $EPOCHREALTIME; the commands inside get their own locale

here=$(cd "$(dirname "$0")" && pwd)
cache=${TARNWICK_SYSTEM_ROOT:-${TMPDIR:-/tmp}/tarnwick-systemd-root}
unit=com.company.tarnwick.service
machine=tarnwick-test
bucket=examplebucket-1250000000
region=ap-guangzhou
secret_id=AKIDTarnwickTestSecretId0000000000000
secret_key=TarnwickTestSecretKey0000000000000
# A key that only the emulator's bucket holds: a page showing it came from tarnwick.
marker=system-check
path_inside=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

log() { printf '%s\n' "$*"; }
# Seconds since a time taken from $EPOCHREALTIME, to a tenth.
since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }
# Text from a terminal (the boot console, a login session's pty) without its CRs, colours and
# hyperlinks (systemd tools write OSC 8 links to a terminal).
plain_text() {
  tr -d '\r' | sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1b\][^\x07\x1b]*\(\x07\|\x1b\\\)//g'
}
die() { printf 'system test: %s\n' "$*" >&2; exit 1; }

if [[ $(id -u) -ne 0 ]]; then
  exec sudo --preserve-env=TMPDIR,TARNWICK_SYSTEM_ROOT,TARNWICK_SYSTEM_TIMEOUT \
    --preserve-env=TARNWICK_SYSTEM_KEEP,TARNWICK_SYSTEM_VERBOSE bash "$0" "$@"
fi

# ---------------------------------------------------------------------------------------------
# The cached root
# ---------------------------------------------------------------------------------------------

# What the root holds. systemd-container brings machined and machinectl (the login sessions),
# polkitd lets a user turn lingering on for themself (without it logind refuses an unprivileged
# "loginctl enable-linger" with "Access denied"), dbus-user-session gives the user manager its
# bus (systemd-analyze --user). The libraries are the run-time dependencies of the host-built
# tarnwick (ldd); a run checks them again inside and names what is missing.
root_packages=(
  systemd systemd-sysv dbus dbus-user-session libpam-systemd systemd-container polkitd
  sudo curl procps ca-certificates tzdata
  libcurl4 libssl3 libfmt9 libpugixml1v5 libbrotli1 libdeflate0 libtomlplusplus3
)

# Settings made once in the cached root, after debootstrap.
configure_root() {
  local r=$1
  printf '%s\n' "$machine" >"$r/etc/hostname"
  printf '127.0.0.1 localhost\n127.0.1.1 %s\n::1 localhost ip6-localhost\n' "$machine" \
    >"$r/etc/hosts"
  # Nobody logs in on the console, and timers of maintenance jobs only add noise to a short boot.
  local masked
  for masked in console-getty.service getty@tty1.service apt-daily.timer apt-daily-upgrade.timer \
    dpkg-db-backup.timer e2scrub_all.timer e2scrub_reap.service fstrim.timer; do
    ln -sfn /dev/null "$r/etc/systemd/system/$masked"
  done
  # Downloaded packages are not needed any more: every run copies the root.
  rm -rf "$r"/var/cache/apt/archives/*.deb "$r"/var/lib/apt/lists/*
}

# A root made by another version of this recipe is made again.
recipe_stamp() {
  { printf '%s\n' "${root_packages[@]}"; declare -f configure_root; } | sha256sum | cut -c1-16
}

root_is_ready() { [[ -f $cache/.tarnwick-root && $(cat "$cache/.tarnwick-root") == "$(recipe_stamp)" ]]; }

# The Debian mirror the host uses: deb822 sources first (the usual machine), then a one-line
# sources.list (what debootstrap writes into a root, e.g. a fresh-machine chroot).
debian_mirror() {
  local m=""
  [[ -f /etc/apt/sources.list.d/debian.sources ]] &&
    m=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  [[ -z $m && -f /etc/apt/sources.list ]] &&
    m=$(awk '$1 == "deb" {for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) {print $i; exit}}' \
      /etc/apt/sources.list)
  printf '%s\n' "${m:-http://deb.debian.org/debian}"
}

host_tools_present() {
  command -v debootstrap >/dev/null && command -v systemd-nspawn >/dev/null &&
    command -v nsenter >/dev/null && command -v flock >/dev/null && command -v curl >/dev/null
}

# Builds the root when missing, under a lock (a background --prepare and a run may overlap).
# It is built beside the cache and renamed into place only when complete, so a half-built root
# (an interrupted debootstrap) is never taken for a ready one.
prepare_root() {
  host_tools_present || bash "$here/install-deps.sh" || die "installing the host's tools failed"
  mkdir -p "$(dirname "$cache")"
  exec 9>"$cache.lock"
  flock -w 900 9 || die "waited 15 min for another preparation of $cache"
  if root_is_ready; then
    exec 9>&-
    return 0
  fi
  rm -rf --one-file-system "$cache".partial.* "$cache".old.*
  local partial started mirror
  partial=$(mktemp -d "$cache.partial.XXXXXX")
  chmod 0755 "$partial"  # it becomes the container's "/" (mktemp made it 0700)
  started=$(date +%s)
  mirror=$(debian_mirror)
  log "system test: building the Debian root in $cache (debootstrap from $mirror)"
  local packages
  packages=$(IFS=,; echo "${root_packages[*]}")
  if ! timeout 900 debootstrap --variant=minbase --include="$packages" bookworm "$partial" \
    "$mirror" >"$partial.log" 2>&1; then
    tail -20 "$partial.log" >&2
    rm -rf --one-file-system "$partial" "$partial.log"
    die "debootstrap failed"
  fi
  configure_root "$partial"
  recipe_stamp >"$partial/.tarnwick-root"
  [[ -e $cache ]] && mv -T "$cache" "$cache.old.$$"
  mv -T "$partial" "$cache"
  rm -rf --one-file-system "$cache.old.$$" "$partial.log"
  log "system test: root ready after $(($(date +%s) - started)) s ($(du -sh "$cache" | cut -f1))"
  exec 9>&-
}

if [[ ${1:-} == --prepare ]]; then
  prepare_root
  exit 0
fi

# ---------------------------------------------------------------------------------------------
# The run: its directory, the emulator, the container
# ---------------------------------------------------------------------------------------------

build=$(cd "${1:?usage: system-test.sh --prepare | BUILD_DIR}" && pwd) || exit 2
[[ -x $build/tarnwick && -x $build/cos_emulator ]] || die "no tarnwick and cos_emulator in $build"

run_dir="" croot="" nspawn_pid="" pid1="" emulator_pid="" watchdog_pid=""
boots=0

stop_container() {
  [[ -n $nspawn_pid ]] || return 0
  # nspawn turns SIGTERM into a clean shutdown of the container; past 15 s both are killed
  # (killing the container's PID 1 ends every process of its PID namespace).
  kill -TERM "$nspawn_pid" 2>/dev/null
  local deadline=$((SECONDS + 15))
  while kill -0 "$nspawn_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
  if kill -0 "$nspawn_pid" 2>/dev/null; then
    [[ -n $pid1 ]] && kill -KILL "$pid1" 2>/dev/null
    kill -KILL "$nspawn_pid" 2>/dev/null
  fi
  wait "$nspawn_pid" 2>/dev/null
  nspawn_pid="" pid1=""
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  stop_container
  [[ -n $emulator_pid ]] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  [[ -n $watchdog_pid ]] && kill "$watchdog_pid" 2>/dev/null
  if [[ -n $run_dir ]]; then
    mountpoint -q "$run_dir/rootfs" 2>/dev/null && umount -R -l "$run_dir/rootfs"
    if [[ -n ${TARNWICK_SYSTEM_KEEP:-} ]]; then
      log "system test: kept $run_dir"
    else
      rm -rf --one-file-system "$run_dir"
    fi
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
# The scenarios' output goes to their logs: the time-out is told on the script's own stderr (fd 8).
exec 8>&2
running="setting up"
trap 'echo "system test: over the ${limit} s bound during ${running}, stopped" >&8; exit 124' TERM

# The global bound: every command below has its own time-out, and this ends the whole run when
# their sum would go past it (the trap runs once the current command has returned).
limit=${TARNWICK_SYSTEM_TIMEOUT:-600}
(
  trap 'kill "$timer" 2>/dev/null; exit 0' TERM
  sleep "$limit" &
  timer=$!
  wait "$timer" && kill -TERM $$
) &
watchdog_pid=$!

# nspawn runs in a mount namespace of its own when the host's mounts do not suit it as they are:
#
# - systemd in the container needs the unified cgroup hierarchy at /sys/fs/cgroup. A bare chroot
#   with a fresh sysfs (as CI's fresh machines are) has no cgroup file system there at all, and a
#   host in the hybrid or legacy layout has a tmpfs of v1 hierarchies there, where nspawn fails
#   ("Failed to attach ... to compat systemd cgroup //payload"). The namespace mounts cgroup2 at
#   /sys/fs/cgroup; the host's own mounts stay as they are, and the mount ends with the namespace.
# - nspawn first makes "/" a slave mount. In a chroot "/" is a directory, not a mount point, and
#   that fails ("Failed to mount n/a on / (MS_REC|MS_SLAVE)"). There the namespace chroots into a
#   recursive bind mount of "/": the same tree, whose root is a mount point. unshare must then leave
#   the propagation alone (changing it is the same call on "/" that fails); should the mount
#   holding the chroot be shared, the bind mount would show outside too, and the clean-up
#   unmounts it.
#
# (exec all the way down: $! stays the nspawn process.)
nspawn_prefix=()
choose_nspawn_prefix() {
  local type in_chroot="" remount_cgroup=""
  type=$(stat -f -c %T /sys/fs/cgroup 2>/dev/null) || die "no /sys/fs/cgroup (is sysfs mounted?)"
  [[ $type == cgroup2fs ]] || remount_cgroup=1
  awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo || in_chroot=1
  [[ -n $remount_cgroup || -n $in_chroot ]] || return 0
  local script='set -e; top=$1; shift
if [ -n "$top" ]; then mount --rbind / "$top"; else top=/; fi
if [ -n "$CGROUP2" ]; then mount -t cgroup2 cgroup2 "$top/sys/fs/cgroup"; fi
if [ "$top" = / ]; then exec "$@"; fi
exec chroot "$top" "$@"'
  local propagation=private top=""
  if [[ -n $in_chroot ]]; then
    mkdir -p "$run_dir/rootfs"
    propagation=unchanged top=$run_dir/rootfs
    log "system test: \"/\" is not a mount point (a chroot): nspawn runs in a bind mount of it"
  fi
  [[ -n $remount_cgroup ]] &&
    log "system test: /sys/fs/cgroup holds $type: nspawn sees the cgroup2 hierarchy mounted there"
  nspawn_prefix=(env CGROUP2="$remount_cgroup" unshare --mount --propagation="$propagation"
    sh -c "$script" sh "$top")
}

# The emulator runs on the host; the container reaches it on the shared loopback.
start_emulator() {
  printf 'docs/guide.txt\t1024\n%s/ok.txt\t42\n' "$marker" >"$run_dir/objects.tsv"
  "$build/cos_emulator" --port 0 --bucket "$bucket" --region "$region" --secret-id "$secret_id" \
    --secret-key "$secret_key" --objects "$run_dir/objects.tsv" \
    >"$run_dir/emulator.out" 2>"$run_dir/emulator.err" &
  emulator_pid=$!
  local deadline=$((SECONDS + 20))
  until grep -qs 'listening on' "$run_dir/emulator.out"; do
    kill -0 "$emulator_pid" 2>/dev/null || die "cos_emulator ended: $(cat "$run_dir/emulator.err")"
    ((SECONDS < deadline)) || die "cos_emulator did not report its port within 20 s"
    sleep 0.1
  done
  emulator_port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$run_dir/emulator.out")
}

# Boots the run's root in the background and waits until systemd inside has finished booting.
# --keep-unit: the host's PID 1 is not systemd, so nspawn must not ask it for a scope unit of its
# own; it stays in the cgroup it was started in. --register=no: there is no machined on the host.
# No --private-network: the container shares the host's network.
boot_container() {
  boots=$((boots + 1))
  local boot_log=$run_dir/boot-$boots.log started=$EPOCHREALTIME
  "${nspawn_prefix[@]}" systemd-nspawn --quiet --boot --directory="$croot" --machine="$machine" \
    --register=no --keep-unit </dev/null >"$boot_log" 2>&1 &
  nspawn_pid=$!
  # The container's PID 1 is the child of nspawn that is PID 1 in its own PID namespace; it is
  # ready for nsenter once it has become systemd.
  local deadline=$((SECONDS + 30)) child
  pid1=""
  while [[ -z $pid1 ]]; do
    for child in $(cat /proc/"$nspawn_pid"/task/*/children 2>/dev/null); do
      if [[ $(awk '/^NSpid:/{print $NF}' "/proc/$child/status" 2>/dev/null) == 1 &&
        $(cat "/proc/$child/comm" 2>/dev/null) == systemd ]]; then
        pid1=$child
      fi
    done
    [[ -n $pid1 ]] && break
    if ! kill -0 "$nspawn_pid" 2>/dev/null || ((SECONDS >= deadline)); then
      tail -30 "$boot_log" | plain_text
      die "the container did not start (boot $boots)"
    fi
    sleep 0.2
  done
  local state=""
  deadline=$((SECONDS + 120))
  while ((SECONDS < deadline)); do
    state=$(as_root / systemctl is-system-running --wait 2>/dev/null)
    [[ $state == running || $state == degraded ]] && break
    sleep 0.5
  done
  if [[ $state != running && $state != degraded ]]; then
    tail -30 "$boot_log" | plain_text
    die "the container's boot did not finish within 120 s (state: ${state:-none})"
  fi
  log "system test: boot $boots finished in $(since "$started") s ($state)"
  [[ $state == degraded ]] && as_root / systemctl --failed --no-pager --plain
  return 0
}

# Powers the container off from inside, as an administrator would, and boots the same root again.
reboot_container() {
  as_root / systemctl poweroff >/dev/null 2>&1
  local deadline=$((SECONDS + 60))
  while kill -0 "$nspawn_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
  if kill -0 "$nspawn_pid" 2>/dev/null; then
    echo "the container did not power off within 60 s"
    return 1
  fi
  wait "$nspawn_pid" 2>/dev/null
  nspawn_pid="" pid1=""
  boot_container
}

# ---------------------------------------------------------------------------------------------
# Running commands inside
# ---------------------------------------------------------------------------------------------

# As root WITHOUT a login session: nsenter joins the container's namespaces from the outside, so
# nothing goes through PAM and root has no user manager (no XDG_RUNTIME_DIR, no user bus) — the
# situation of a root shell on a server, a provisioning script or a cron job.
as_root() {  # dir, command...
  local dir=$1
  shift
  timeout 120 nsenter --target="$pid1" --all --root --wd -- env -i PATH="$path_inside" \
    LANG=C.UTF-8 HOME=/root USER=root LOGNAME=root sh -c 'cd "$1" && shift && exec "$@"' sh \
    "$dir" "$@"
}

# As USER without a login session: runuser's PAM stack has no pam_systemd, so logind opens no
# session and the user's manager is not started for it.
as_user() {  # user, dir, command...
  local user=$1 dir=$2
  shift 2
  as_root / runuser -u "$user" -- sh -c 'cd "$1" && shift && exec "$@"' sh "$dir" "$@"
}

# In a real login session of USER: machinectl shell opens it through PAM's login stack, so
# logind registers a session and starts user@UID.service, as an ssh login would. The session
# ends when the command does. machinectl does not pass the command's exit status on, so the
# command prints it last; the pty's carriage returns and colours are taken out of the output.
in_session() {  # user, dir, command...
  local user=$1 dir=$2
  shift 2
  as_root / machinectl --quiet shell "$user@.host" /bin/bash -c \
    'cd "$1" || exit 97; shift; "$@"; echo "[exit $?]"' bash "$dir" "$@" </dev/null | plain_text
}

# Runs tarnwick and checks its exit status against what it printed: 0 and no "❌" line when it
# succeeded, 1 and a "❌" line when it failed. EXPECT is ok, fail or any; the output is left in
# tw_out, and the command with its output goes to the scenario's log.
tw() {  # who (root | user:NAME | sudo:NAME | session:NAME), dir, expect (ok | fail | any), args...
  local who=$1 dir=$2 expect=$3
  shift 3
  local out_file=$run_dir/tw.out rc
  # Output goes to a file, not a pipe: a worker started in the background must not hold our
  # capture open.
  case $who in
    root) as_root "$dir" tarnwick "$@" >"$out_file" 2>&1; rc=$? ;;
    user:*) as_user "${who#user:}" "$dir" tarnwick "$@" >"$out_file" 2>&1; rc=$? ;;
    sudo:*) as_user "${who#sudo:}" "$dir" sudo tarnwick "$@" >"$out_file" 2>&1; rc=$? ;;
    session:*)
      in_session "${who#session:}" "$dir" tarnwick "$@" >"$out_file" 2>&1
      rc=$(sed -n 's/^\[exit \([0-9]*\)\]$/\1/p' "$out_file" | tail -1)
      rc=${rc:-255}
      sed -i '/^\[exit [0-9]*\]$/d' "$out_file"
      ;;
  esac
  tw_out=$(cat "$out_file")
  echo "\$ [$who in $dir] tarnwick $*   → exit $rc"
  sed 's/^/    /' "$out_file"
  local failed_line=no
  grep -q '❌' "$out_file" && failed_line=yes
  local got="exit $rc, a ❌ line"
  [[ $failed_line == no ]] && got="exit $rc, no ❌ line"
  case $expect/$rc/$failed_line in
    ok/0/no | fail/1/yes | any/0/no | any/1/yes) return 0 ;;
    ok/*) fail "expected success (exit 0, no ❌ line), got $got" ;;
    fail/*) fail "expected a failure (exit 1 with a ❌ line), got $got" ;;
    any/*) fail "the exit status does not match the output (0 without a ❌ line, 1 with one): $got" ;;
  esac
  return 1
}

fail() {
  echo "FAILED: $*"
  return 1
}

# Polls COMMAND until it succeeds or SECONDS pass.
poll() {  # seconds, command...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.3
  done
}

# Ports below the ephemeral range, so that no outgoing connection takes one before tarnwick binds
# it; each is used by one scenario only (a worker left behind cannot answer for another).
used_ports=" "
free_port() {  # sets port
  local p i
  for ((i = 0; i < 500; i++)); do
    p=$((20000 + RANDOM % 12000))
    [[ $used_ports == *" $p "* ]] && continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      used_ports+="$p "
      port=$p
      return 0
    fi
  done
  return 1
}

page_shows_bucket() { curl -fsS --max-time 3 "http://127.0.0.1:$1/" 2>&1 | grep -q "$marker"; }

# The page answers on 127.0.0.1:PORT within SECONDS (default 30) and lists the emulator's bucket.
wait_served() {  # port [seconds]
  if poll "${2:-30}" page_shows_bucket "$1"; then
    echo "page served on 127.0.0.1:$1"
    return 0
  fi
  echo "last answer: $(curl -sS --max-time 3 "http://127.0.0.1:$1/" 2>&1 | head -5)"
  fail "no page listing the bucket on 127.0.0.1:$1 within ${2:-30} s"
}

# A working directory with its configuration, owned by OWNER (mode 0600, as tarnwick writes it).
make_site() {  # dir, owner, web port
  printf '%s\n' \
    "SecretId = \"$secret_id\"" "SecretKey = \"$secret_key\"" "Bucket = \"$bucket\"" \
    "Region = \"$region\"" "Endpoint = \"http://127.0.0.1:$emulator_port\"" "" "[webserver]" \
    "  address = \"127.0.0.1:$3\"" |
    as_root / sh -c 'set -e; group=$(id -gn "$2")
      install -d -o "$2" -g "$group" -m 0755 "$1" "$1/app_config"
      cat >"$1/app_config/config.toml"
      chown "$2:$group" "$1/app_config/config.toml"; chmod 0600 "$1/app_config/config.toml"' \
      sh "$1" "$2"
}

system_unit_is() {  # state: is-active / is-enabled answer wanted
  [[ $(as_root / systemctl "$1" "$unit" 2>/dev/null) == "$2" ]]
}

user_systemctl() {  # user, systemctl arguments... (the user's manager, through its private socket)
  local user=$1 uid
  shift
  uid=$(as_root / id -u "$user")
  as_user "$user" / env XDG_RUNTIME_DIR="/run/user/$uid" systemctl --user "$@"
}

user_unit_is() { [[ $(user_systemctl "$1" "$2" "$unit" 2>/dev/null) == "$3" ]]; }

# What systemd knows about the unit, shown after a failure.
diagnose() {  # level (system | user:NAME), working dir
  local level=$1 dir=$2
  echo "--- diagnosis ($level, $dir)"
  if [[ $level == system ]]; then
    as_root / cat "/etc/systemd/system/$unit" 2>&1 && echo
    as_root / systemctl status --no-pager --lines=0 "$unit" 2>&1
    as_root / journalctl --no-pager --lines=20 --since="@$scenario_began" --unit="$unit" 2>&1
  else
    local user=${level#user:}
    as_root / sh -c 'cat "$(getent passwd "$1" | cut -d: -f6)/.config/systemd/user/$2"' sh \
      "$user" "$unit" 2>&1 && echo
    user_systemctl "$user" status --no-pager --lines=0 "$unit" 2>&1
    as_root / journalctl --no-pager --lines=20 --since="@$scenario_began" --user-unit="$unit" 2>&1
    as_root / loginctl show-user "$user" -p State -p Linger -p Sessions 2>&1
  fi
  as_root / sh -c 'ls -ln "$1/logs" && tail -n 5 "$1"/logs/*.log' sh "$dir" 2>&1
  echo "---"
}

# Removes the system unit a scenario installed, through the tool first (as its owner would), then
# by hand for whatever is left, and stops the worker the uninstall brings back: the next
# scenario starts without a unit of that name.
release_system_unit() {  # who, dir
  echo "(clean-up as $1 in $2)"
  tw "$1" "$2" any --server uninstall >/dev/null || echo "    uninstall: ${tw_out//$'\n'/ | }"
  tw "$1" "$2" any --daemon stop >/dev/null || echo "    daemon stop: ${tw_out//$'\n'/ | }"
  as_root / sh -c "systemctl disable --now $unit; rm -f /etc/systemd/system/$unit
    systemctl daemon-reload; systemctl reset-failed $unit" >/dev/null 2>&1
  return 0
}

# Files under DIR owned by anyone but OWNER (none expected).
foreign_files() { as_root / find "$1" ! -user "$2" -printf '%u %p\n'; }

# ---------------------------------------------------------------------------------------------
# Scenarios. Each sets what a failure is diagnosed with (diag_level, diag_dir) and who removes
# its system unit afterwards (release_as); run_scenario does both after the scenario, pass or fail.
# ---------------------------------------------------------------------------------------------

# 1. Root without a session: no user manager for root, so the tool must fall back to a
#    system-level unit, enable it, start it, and report it running.
scenario_root_system() {
  local dir=/srv/rootsite port
  diag_level=system diag_dir=$dir release_as=root
  free_port && make_site "$dir" root "$port" || return 1
  if as_root / systemctl --user show-environment >/dev/null 2>&1; then
    fail "root has a user manager here; the scenario needs one without"
    return 1
  fi
  echo "root has no user manager (systemctl --user show-environment fails)"
  tw root "$dir" ok --server install || return 1
  tw root "$dir" ok --server start || return 1
  [[ -f $croot/etc/systemd/system/$unit ]] || fail "no /etc/systemd/system/$unit" || return 1
  [[ ! -e $croot/root/.config/systemd/user/$unit ]] || fail "a user-level unit was written too" ||
    return 1
  system_unit_is is-enabled enabled ||
    fail "not enabled: $(as_root / systemctl is-enabled "$unit" 2>&1)" || return 1
  poll 20 system_unit_is is-active active ||
    fail "not active: $(as_root / systemctl is-active "$unit" 2>&1)" || return 1
  wait_served "$port" || return 1
  tw root "$dir" ok --server status || return 1
  grep -q '✅ 运行中' <<<"$tw_out" || fail "status does not show ✅ 运行中"
}

# 2. A user's service in a real login session: a user-level unit, enabled, with lingering, so it
#    outlives the session and comes back after a reboot. Three steps, run apart so that the
#    other scenarios fill the 15 s after the logout.
alice_dir=/home/alice/site
alice_port=""
logout_at=""
alice_has_no_session() { [[ -z $(as_root / loginctl show-user alice -p Sessions --value 2>/dev/null) ]]; }
scenario_user_session() {
  local port
  diag_level=user:alice diag_dir=$alice_dir
  free_port && make_site "$alice_dir" alice "$port" || return 1
  alice_port=$port
  tw session:alice "$alice_dir" ok --server start || return 1
  # The session ends with the command: wait until logind has closed it.
  poll 20 alice_has_no_session || fail "alice's session is still open after the command ended" ||
    return 1
  logout_at=$EPOCHREALTIME
  echo "session closed"
  [[ -f $croot/home/alice/.config/systemd/user/$unit ]] ||
    fail "no user-level unit ~alice/.config/systemd/user/$unit" || return 1
  [[ ! -e $croot/etc/systemd/system/$unit ]] || fail "a system-level unit was written" || return 1
  local linger
  linger=$(as_root / loginctl show-user alice -p Linger --value 2>&1)
  [[ $linger == yes ]] || fail "lingering is not on for alice (Linger=$linger)" || return 1
  echo "Linger=yes"
  user_unit_is alice is-enabled enabled ||
    fail "the user unit is not enabled: $(user_systemctl alice is-enabled "$unit" 2>&1)" || return 1
  echo "user unit enabled"
}

scenario_user_after_logout() {
  diag_level=user:alice diag_dir=$alice_dir
  [[ -n $alice_port && -n $logout_at ]] || fail "the service was not started in a session" ||
    return 1
  # Give the user's manager time to tear things down if it were going to.
  while (($(since "$logout_at" | cut -d. -f1) < 15)); do sleep 0.2; done
  echo "$(since "$logout_at") s after the logout"
  user_unit_is alice is-active active ||
    fail "the user unit is not active after the logout: $(user_systemctl alice is-active "$unit" 2>&1)" ||
    return 1
  wait_served "$alice_port" 5
}

scenario_user_after_reboot() {
  diag_level=user:alice diag_dir=$alice_dir
  [[ -n $alice_port ]] || fail "the service was not started in a session" || return 1
  reboot_container || return 1
  # Nobody logs in: only lingering and the enabled unit bring the service back.
  local linger
  linger=$(as_root / loginctl show-user alice -p Linger --value 2>&1)
  [[ $linger == yes ]] || fail "alice is not lingering after the reboot: $linger" || return 1
  wait_served "$alice_port" 60 || return 1
  user_unit_is alice is-active active || fail "the user unit is not active after the reboot" ||
    return 1
  echo "user unit active after the reboot, without a login"
}

# 3. A unit that systemd cannot keep running: logs/ is root's and read-only, and its output file is
#    a directory. systemd opens the output files as root before it switches to the service user
#    (alice, the directory's owner), and the tool creates missing ones for her, so a read-only
#    logs/ alone would not stop the unit; an output path that is a directory cannot be opened by
#    anyone. The start must fail with systemd's reason, and status must show it.
broken_result="" broken_status=""
mentions_reason() {  # text: names systemd's result or the main process's exit status
  [[ -n $broken_result && $broken_result != success && $1 == *"$broken_result"* ]] ||
    [[ -n $broken_status && $broken_status != 0 && $1 =~ (^|[^0-9])$broken_status([^0-9]|$) ]]
}
scenario_broken_unit() {
  local dir=/srv/broken port line
  diag_level=system diag_dir=$dir release_as=root
  free_port && make_site "$dir" alice "$port" || return 1
  as_root / install -d -o root -g root -m 0555 "$dir/logs" "$dir/logs/tarnwick.log" || return 1
  tw root "$dir" fail --server start || return 1
  line=$(grep '^❌ 启动失败: ' <<<"$tw_out")
  broken_result=$(as_root / systemctl show -p Result --value "$unit" 2>/dev/null)
  broken_status=$(as_root / systemctl show -p ExecMainStatus --value "$unit" 2>/dev/null)
  echo "systemd: Result=$broken_result ExecMainStatus=$broken_status"
  [[ -n $line ]] || fail "no line beginning \"❌ 启动失败: \"" || return 1
  mentions_reason "$line" ||
    fail "the failure line names neither systemd's result nor the exit status" || return 1
  tw root "$dir" ok --server status || return 1
  mentions_reason "$tw_out" || fail "status names neither systemd's result nor the exit status"
}

# 4. A non-root user with sudo and no session: the unit is system-level, written through sudo,
#    runs as that user, and leaves every file of the directory theirs.
scenario_sudo_user() {
  local dir=/srv/bobsite port foreign
  diag_level=system diag_dir=$dir release_as=user:bob
  free_port && make_site "$dir" bob "$port" || return 1
  if as_user bob / systemctl --user show-environment >/dev/null 2>&1; then
    fail "bob has a user manager here; the scenario needs one without"
    return 1
  fi
  tw user:bob "$dir" ok --server install || return 1
  ! grep -qi 'permission denied' <<<"$tw_out" || fail "\"Permission denied\" in the output" || return 1
  [[ -f $croot/etc/systemd/system/$unit ]] || fail "no /etc/systemd/system/$unit" || return 1
  grep -qx 'User=bob' "$croot/etc/systemd/system/$unit" || fail "the unit has no User=bob" ||
    return 1
  tw user:bob "$dir" ok --server start || return 1
  ! grep -qi 'permission denied' <<<"$tw_out" || fail "\"Permission denied\" in the output" || return 1
  poll 20 system_unit_is is-active active || fail "not active" || return 1
  wait_served "$port" || return 1
  foreign=$(foreign_files "$dir" bob)
  [[ -z $foreign ]] || fail "files not owned by bob: $foreign" || return 1
  echo "every file under $dir is bob's"
}

# 5. sudo by bob in a directory owned by a service account: the unit runs as the directory's
#    owner, not as root nor as bob.
scenario_service_account() {
  local dir=/srv/tarnwick port pid owner foreign
  diag_level=system diag_dir=$dir release_as=sudo:bob
  free_port && make_site "$dir" tarnsvc "$port" || return 1
  tw sudo:bob "$dir" ok --server install || return 1
  grep -qx 'User=tarnsvc' "$croot/etc/systemd/system/$unit" 2>/dev/null ||
    fail "the unit has no User=tarnsvc: $(grep -s '^User=' "$croot/etc/systemd/system/$unit")" ||
    return 1
  tw sudo:bob "$dir" ok --server start || return 1
  poll 20 system_unit_is is-active active || fail "not active" || return 1
  wait_served "$port" || return 1
  pid=$(as_root / systemctl show -p MainPID --value "$unit")
  owner=$(as_root / ps -o user= -p "$pid" 2>&1)
  [[ $owner == tarnsvc ]] || fail "the main process $pid runs as ${owner:-nobody}" || return 1
  echo "main process $pid runs as tarnsvc"
  foreign=$(foreign_files "$dir" tarnsvc)
  [[ -z $foreign ]] || fail "files not owned by tarnsvc: $foreign" || return 1
  echo "every file under $dir is tarnsvc's"
}

# 6. How exposed the units are, by systemd's own measure: the system unit of a non-root owner
#    (bob's) must score at most 2.5; the figure of alice's user unit is shown.
exposure() { sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$1" | tail -1; }
system_exposure="" user_exposure=""
scenario_security() {
  local dir=/srv/bobsecure port out
  diag_level=system diag_dir=$dir release_as=user:bob
  free_port && make_site "$dir" bob "$port" || return 1
  tw user:bob "$dir" ok --server install || return 1
  out=$(as_root / systemd-analyze security --no-pager "$unit" 2>&1)
  system_exposure=$(exposure "$out")
  echo "system unit (User=bob): exposure ${system_exposure:-?}"
  [[ -n $system_exposure ]] || { echo "$out" | tail -5; fail "no figure for the system unit"; } ||
    return 1
  out=$(in_session alice / systemd-analyze --user security --no-pager "$unit" 2>&1)
  user_exposure=$(exposure "$out")
  echo "alice's user unit: exposure ${user_exposure:-?}"
  [[ -n $user_exposure ]] || { echo "$out" | tail -5; fail "no figure for the user unit"; } ||
    return 1
  awk -v e="$system_exposure" 'BEGIN { exit !(e <= 2.5) }' ||
    fail "the system unit's exposure $system_exposure is above 2.5"
}

# 7. Uninstalling the service hands the directory back to the background worker.
scenario_worker_returns() {
  local dir=/srv/worksite port
  diag_level=system diag_dir=$dir release_as=root
  free_port && make_site "$dir" root "$port" || return 1
  tw root "$dir" ok --server start || return 1
  wait_served "$port" || return 1
  tw root "$dir" ok --server uninstall || return 1
  grep -q '^✅ 系统守护已卸载，准备恢复后台模式' <<<"$tw_out" ||
    fail "no line \"✅ 系统守护已卸载，准备恢复后台模式\"" || return 1
  grep -q '^✅ 已切换回后台服务模式' <<<"$tw_out" || fail "no line \"✅ 已切换回后台服务模式\"" ||
    return 1
  [[ ! -e $croot/etc/systemd/system/$unit ]] || fail "the unit file is still there" || return 1
  if system_unit_is is-active active; then fail "the unit is still active"; return 1; fi
  tw root "$dir" ok --daemon status || return 1
  grep -q '🟢 运行中' <<<"$tw_out" || fail "the worker is not reported 🟢 运行中" || return 1
  wait_served "$port"
}

# ---------------------------------------------------------------------------------------------
# The run
# ---------------------------------------------------------------------------------------------

results=()
failures=0
run_scenario() {  # label, title, function
  local label=$1 title=$2 fn=$3 started=$EPOCHREALTIME scenario_log rc
  scenario_log=$run_dir/scenario-$label.log
  diag_level="" diag_dir="" release_as="" scenario_began=${started%.*}
  running="scenario $label"
  "$fn" >"$scenario_log" 2>&1
  rc=$?
  local took verdict=PASS
  took=$(since "$started")
  if ((rc != 0)); then
    verdict=FAIL
    failures=$((failures + 1))
    [[ -n $diag_level ]] && diagnose "$diag_level" "$diag_dir" >>"$scenario_log" 2>&1
  fi
  [[ -n $release_as ]] && release_system_unit "$release_as" "$diag_dir" >>"$scenario_log" 2>&1
  results+=("$(printf '%-4s %-4s %5s s  %s' "$label" "$verdict" "$took" "$title")")
  log "== [$label] $title: $verdict ($took s)"
  if ((rc != 0)) || [[ -n ${TARNWICK_SYSTEM_VERBOSE:-} ]]; then sed 's/^/   | /' "$scenario_log"; fi
  return 0
}

# Users of the scenarios, made before the first boot: alice (a normal user), bob (sudo without a
# password), tarnsvc (a service account without a login shell, home /srv/tarnwick).
add_users() {
  chroot "$croot" sh -c 'set -e
    useradd --create-home --shell /bin/bash alice
    useradd --create-home --shell /bin/bash bob
    useradd --system --user-group --home-dir /srv/tarnwick --no-create-home \
      --shell /usr/sbin/nologin tarnsvc
    echo "bob ALL=(ALL:ALL) NOPASSWD: ALL" >/etc/sudoers.d/bob
    chmod 0440 /etc/sudoers.d/bob'
}

# Every library the host-built tarnwick needs must be in the root.
check_libraries() {
  local missing
  missing=$(as_root / ldd /usr/local/bin/tarnwick 2>&1 | grep 'not found')
  [[ -z $missing ]] ||
    die "the root lacks libraries of tarnwick (add their packages to root_packages):
$missing"
}

main() {
  local t0=$EPOCHREALTIME t_prepared t_booted took_prepare took_boot
  prepare_root
  t_prepared=$EPOCHREALTIME
  took_prepare=$(since "$t0")
  run_dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-system.XXXXXX")
  croot=$run_dir/root
  # A fresh copy for every run: nothing one run did is seen by the next.
  cp -a "$cache/." "$croot/" || die "copying the root failed"
  chmod 0755 "$croot"
  install -m 0755 "$build/tarnwick" "$croot/usr/local/bin/tarnwick"
  add_users || die "adding the users failed"
  start_emulator
  choose_nspawn_prefix
  boot_container
  check_libraries
  t_booted=$EPOCHREALTIME
  took_boot=$(since "$t_prepared")

  # The user's session comes first and its later checks last, so that the other scenarios fill
  # the 15 s after the logout and the reboot disturbs nothing else. The system-level scenarios
  # run one after another: there is one unit of this name per system.
  run_scenario 2a "user session: start installs, enables, lingers" scenario_user_session
  run_scenario 1 "root without a session: system unit" scenario_root_system
  run_scenario 7 "uninstall brings the worker back" scenario_worker_returns
  run_scenario 3 "broken unit: start fails with systemd's reason" scenario_broken_unit
  run_scenario 4 "sudo user without a session: system unit User=bob" scenario_sudo_user
  run_scenario 5 "sudo in a service account's directory" scenario_service_account
  run_scenario 6 "exposure of the units" scenario_security
  run_scenario 2b "user service alive 15 s after logout" scenario_user_after_logout
  run_scenario 2c "user service back after a reboot" scenario_user_after_reboot

  log ""
  log "system test results:"
  printf '  %s\n' "${results[@]}"
  log "  exposure (systemd-analyze security): system unit of bob ${system_exposure:-?}," \
    "user unit of alice ${user_exposure:-?}"
  log "  time: root ready ${took_prepare} s, copy and first boot ${took_boot} s," \
    "scenarios $(since "$t_booted") s"
  log "system: $(( ${#results[@]} - failures )) passed, $failures failed"
  ((failures == 0))
}

main
