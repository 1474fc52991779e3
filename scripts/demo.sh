#!/usr/bin/env bash
# The demo: Tarnwick browsing a sample bucket served by the local COS emulator. No credentials are
# needed. Installs what is missing, builds, starts the emulator on 127.0.0.1, writes a working
# directory whose configuration points at it, and runs `tarnwick --run` there. Ctrl+C ends both.
#
# DEMO_PORT (default 8888) is the web port, DEMO_COS_PORT (default 9000) the emulator's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${TARNWICK_JOBS:-2}" --target tarnwick cos_emulator

web_port=${DEMO_PORT:-8888}
cos_port=${DEMO_COS_PORT:-9000}
workdir=$root/out/demo
mkdir -p "$workdir/app_config" "$workdir/logs"

secret_id=AKIDTarnwickDemoSecretId000000000000
secret_key=TarnwickDemoSecretKey000000000000
./build/cos_emulator --address 127.0.0.1 --port "$cos_port" --secret-id "$secret_id" \
  --secret-key "$secret_key" --objects tools/cos_emulator/data/demo_objects.tsv \
  >"$workdir/logs/cos_emulator.out" 2>"$workdir/logs/cos_emulator.log" &
emulator=$!
trap 'kill "$emulator" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q "listening on" "$workdir/logs/cos_emulator.out" 2>/dev/null && break
  kill -0 "$emulator" 2>/dev/null || { cat "$workdir/logs/cos_emulator.log"; exit 1; }
  sleep 0.1
done

umask 077
cat >"$workdir/app_config/config.toml" <<TOML
SecretId = "$secret_id"
SecretKey = "$secret_key"
Bucket = "examplebucket-1250000000"
Region = "ap-guangzhou"
Prefix = ""
CustomDomain = ""
Endpoint = "http://127.0.0.1:$cos_port"

[webserver]
  address = "127.0.0.1:$web_port"
TOML

echo "示例存储桶由本地 COS 模拟器提供: http://127.0.0.1:$cos_port"
echo "在浏览器中打开 http://127.0.0.1:$web_port/ 浏览索引（Ctrl+C 结束）"
cd "$workdir"
"$root/build/tarnwick" --run
