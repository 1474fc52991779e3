#!/usr/bin/env python3
"""Load of the change-hints benchmark (bench/hints_bench.sh): objects put into the emulator's
bucket through its control requests, then signed POST /events hints for them, as a notifier sends.

  hints_load.py latency   ... --folder a/ --count 100
      one new key at a time in FOLDER: put it, post its hint, poll the folder's JSON until it
      shows; prints "p50_ms p95_ms max_ms" of post-to-page times
  hints_load.py burst     ... --keys 2000 --posts 20
      all keys put in one control request, then posted in POSTS hints one after another; prints
      "posting_s applied_s": until the last post was answered, and until /metrics counted every
      key applied
  hints_load.py sustained ... --rate 500 --seconds 60 --per-post 50
      RATE new keys a second in posts of PER-POST (each batch put just before its post); prints
      "keys posts seconds late_posts": late_posts were sent more than a tick after their time

Every connection goes to 127.0.0.1. Python's standard library only.
"""

import argparse
import hashlib
import hmac
import http.client
import json
import sys
import time
import urllib.parse


class Peer:
    """One kept-alive connection to a server on 127.0.0.1."""

    def __init__(self, port):
        self.port = port
        self.conn = None

    def request(self, method, path, body=None, headers=None):
        for attempt in (1, 2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
            try:
                self.conn.request(method, path, body=body, headers=headers or {})
                response = self.conn.getresponse()
                return response.status, response.read()
            except (http.client.HTTPException, OSError):
                self.conn.close()
                self.conn = None
                if attempt == 2:
                    raise
        raise AssertionError("unreachable")


class Bench:
    def __init__(self, args):
        self.web = Peer(args.web)
        self.admin = Peer(args.admin)
        self.emulator = Peer(args.emulator)
        self.secret = args.secret.encode()
        self.run = args.run

    def put(self, keys, size=1234):
        body = "".join("PUT\t%s\t%d\n" % (k, size) for k in keys).encode()
        status, text = self.emulator.request("POST", "/_emulator/objects", body)
        if status != 204:
            sys.exit("the emulator refused the objects: %d %s" % (status, text[:200]))

    def hint(self, keys):
        body = json.dumps({"keys": keys}).encode()
        stamp = str(int(time.time()))
        signature = hmac.new(self.secret, stamp.encode() + b"." + body, hashlib.sha256).hexdigest()
        status, text = self.web.request("POST", "/events", body, {
            "Content-Type": "application/json",
            "X-Tarnwick-Timestamp": stamp,
            "X-Tarnwick-Signature": "sha256=" + signature,
        })
        if status != 202:
            sys.exit("POST /events answered %d %s" % (status, text[:200]))

    def metrics(self):
        status, text = self.admin.request("GET", "/metrics")
        values = {}
        for line in text.decode().splitlines():
            if line and not line.startswith("#"):
                name, _, value = line.rpartition(" ")
                values[name] = float(value)
        return values

    def applied(self):
        m = self.metrics()
        return sum(v for k, v in m.items() if k.startswith("tarnwick_hint_keys_applied_total{"))


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def latency(bench, args):
    folder = args.folder
    path = "/" + urllib.parse.quote(folder) + "?format=json"
    times = []
    for i in range(args.count):
        name = "hinted-%s-%05d.dat" % (bench.run, i)
        bench.put([folder + name])
        needle = ('"name": "%s"' % name).encode()
        start = time.monotonic()
        bench.hint([folder + name])
        deadline = start + args.timeout
        while True:
            status, body = bench.web.request("GET", path)
            if status == 200 and needle in body:
                break
            if time.monotonic() > deadline:
                sys.exit("%s did not show in %s within %.0f s" % (name, folder, args.timeout))
            time.sleep(0.002)
        times.append((time.monotonic() - start) * 1000)
    print("%.1f %.1f %.1f" % (percentile(times, 50), percentile(times, 95), max(times)))


def burst(bench, args):
    keys = ["burst-%s/d%02d/k%05d.dat" % (bench.run, i % 50, i) for i in range(args.keys)]
    bench.put(keys)
    want = bench.applied() + len(keys)
    per_post = (len(keys) + args.posts - 1) // args.posts
    start = time.monotonic()
    for i in range(0, len(keys), per_post):
        bench.hint(keys[i:i + per_post])
    posted = time.monotonic() - start
    deadline = start + args.timeout
    while bench.applied() < want:
        if time.monotonic() > deadline:
            sys.exit("not every key was applied within %.0f s" % args.timeout)
        time.sleep(0.01)
    print("%.2f %.2f" % (posted, time.monotonic() - start))


def sustained(bench, args):
    tick = args.per_post / args.rate
    posts = int(args.rate * args.seconds / args.per_post)
    start = time.monotonic()
    late = 0
    n = 0
    for p in range(posts):
        due = start + p * tick
        now = time.monotonic()
        if now < due:
            time.sleep(due - now)
        elif now > due + tick:
            late += 1
        keys = ["load-%s/d%04d/k%07d.dat" % (bench.run, (n + j) % 2000, n + j)
                for j in range(args.per_post)]
        n += len(keys)
        bench.put(keys)
        bench.hint(keys)
    print("%d %d %.1f %d" % (n, posts, time.monotonic() - start, late))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=["latency", "burst", "sustained"])
    parser.add_argument("--web", type=int, required=True, help="tarnwick's public port")
    parser.add_argument("--admin", type=int, required=True, help="tarnwick's admin port")
    parser.add_argument("--emulator", type=int, required=True, help="the emulator's port")
    parser.add_argument("--secret", required=True, help="[events] secret")
    parser.add_argument("--run", default="1", help="names this run's keys apart from others'")
    parser.add_argument("--folder", default="a/")
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--keys", type=int, default=2000)
    parser.add_argument("--posts", type=int, default=20)
    parser.add_argument("--rate", type=float, default=500)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--per-post", type=int, default=50)
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()
    bench = Bench(args)
    {"latency": latency, "burst": burst, "sustained": sustained}[args.mode](bench, args)


if __name__ == "__main__":
    main()
