"""Tests of the SCF function against a real HTTP server on 127.0.0.1 that checks each post as the
Tarnwick server does: the HMAC recomputed over "<timestamp>." + body, the clock window, the body's
size and shape."""

import contextlib
import glob
import hashlib
import hmac
import http.server
import io
import json
import os
import socket
import threading
import time
import unittest
from unittest import mock

import index

SECRET = "s3cr3t-" + "x" * 40
HERE = os.path.dirname(os.path.abspath(__file__))


class EventsServer:
    """POST /events as the Tarnwick server answers it. `script` holds (status, headers) answers
    given, in order, before the checks run (to fail N times); afterwards every post is checked."""

    def __init__(self, secret=SECRET):
        self.secret = secret.encode()
        self.script = []
        self.requests = []  # {"status", "body", "headers"} for every post, in order
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with server.lock:
                    scripted = server.script.pop(0) if server.script else None
                status, headers, reply = scripted + (b"",) if scripted else server.check(self, body)
                with server.lock:
                    server.requests.append({"status": status, "body": body, "headers": dict(self.headers)})
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        # shutdown() returns at the loop's next look at its flag: a short interval keeps tests quick.
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.02},
                                       daemon=True)
        self.thread.start()
        self.url = "http://127.0.0.1:%d/events" % self.httpd.server_address[1]

    def check(self, handler, body):
        if handler.path != "/events":
            return 404, {}, b""
        timestamp = handler.headers.get("X-Tarnwick-Timestamp", "")
        given = handler.headers.get("X-Tarnwick-Signature", "")
        expected = "sha256=" + hmac.new(self.secret, timestamp.encode() + b"." + body,
                                        hashlib.sha256).hexdigest()
        if (not timestamp.isdigit() or abs(int(timestamp) - time.time()) > 300
                or not hmac.compare_digest(given, expected)):
            return 401, {}, b'{"error": "signature"}'
        if len(body) > 1024 * 1024:
            return 413, {}, b""
        if handler.headers.get("Content-Type") != "application/json":
            return 400, {}, b""
        try:
            keys = json.loads(body.decode("utf-8"))["keys"]
        except (ValueError, KeyError, TypeError):
            return 400, {}, b""
        if (not isinstance(keys, list) or not 1 <= len(keys) <= 1000
                or not all(isinstance(k, str) and k for k in keys)):
            return 400, {}, b""
        return 202, {}, json.dumps({"accepted": len(keys)}).encode()

    def accepted_bodies(self):
        return [r["body"] for r in self.requests if r["status"] == 202]

    def accepted_keys(self):
        return [k for b in self.accepted_bodies() for k in json.loads(b)["keys"]]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()


def record(key, event="cos:ObjectCreated:Put", name="examplebucket", appid="1250000000",
           raw=None, headers=None):
    return {
        "cos": {
            "cosSchemaVersion": "1.0",
            "cosObject": {"url": "http://%s-%s.cos.ap-guangzhou.myqcloud.com/%s" % (name, appid, key),
                          "meta": {"x-cos-request-id": "NjU3YzAwMDBfZXhhbXBsZQ=="}, "vid": "",
                          "key": raw if raw is not None else "/%s/%s/%s" % (appid, name, key),
                          "size": 1},
            "cosBucket": {"region": "gz", "name": name, "appid": appid},
            "cosNotificationId": "unknown"},
        "event": {"eventName": event, "eventVersion": "1.0", "eventTime": 1765800000,
                  "eventSource": "qcs::cos",
                  "requestParameters": {"requestSourceIP": "203.0.113.7", "requestHeaders": headers or {}}},
    }


class FunctionTest(unittest.TestCase):
    def setUp(self):
        self.server = EventsServer()
        self.addCleanup(self.server.close)
        self.sleeps = []

        def short_sleep(seconds):
            self.sleeps.append(seconds)
            time.sleep(min(seconds, 0.01))

        for name, value in (("BACKOFF_SECONDS", 0.01), ("RETRY_AFTER_CAP_SECONDS", 0.05),
                            ("TIMEOUT_SECONDS", 5.0), ("sleep", short_sleep)):
            patcher = mock.patch.object(index, name, value)
            patcher.start()
            self.addCleanup(patcher.stop)

    def env(self, **extra):
        values = {"TARNWICK_EVENTS_URL": self.server.url, "TARNWICK_EVENTS_SECRET": SECRET,
                  "no_proxy": "127.0.0.1", "NO_PROXY": "127.0.0.1"}
        values.update(extra)
        patcher = mock.patch.dict(os.environ, values)
        patcher.start()
        self.addCleanup(patcher.stop)
        for name in ("TARNWICK_BUCKET",):
            if name not in extra:
                os.environ.pop(name, None)

    def run_function(self, records, context=None):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            try:
                return index.main_handler({"Records": records}, context or {}), out.getvalue()
            except Exception as error:
                error.log = out.getvalue()
                raise

    # ---- keys out of records ----

    def test_record_keys_and_skips(self):
        cases = [
            (record("photos/2024/a.jpg"), "photos/2024/a.jpg"),
            (record("photos/old.jpg", "cos:ObjectRemove:Delete"), "photos/old.jpg"),
            (record("photos/old.jpg", "cos:ObjectRemove:DeleteMarkerCreated"), "photos/old.jpg"),
            (record("big.iso", "cos:ObjectCreated:CompleteMultipartUpload"), "big.iso"),
            (record("folder/", "cos:ObjectCreated:Put"), "folder/"),
            (record("x//y/1250000000/examplebucket/z"), "x//y/1250000000/examplebucket/z"),
            (record("archive.tar", "cos:ObjectRestore:Completed"), "event type"),
            (record("a.jpg", "ObjectCreated:Put"), "event type"),
            (record("a.jpg", raw="/1250000001/examplebucket/a.jpg"), "key"),
            (record("a.jpg", raw="/1250000000/otherbucket/a.jpg"), "key"),
            (record("a.jpg", raw="/1250000000/examplebucketx/a.jpg", name="examplebucket"), "key"),
            (record("a.jpg", raw="1250000000/examplebucket/a.jpg"), "key"),
            (record("a.jpg", raw="/1250000000/examplebucket/"), "key"),
            (record("a.jpg", raw="/1250000000/examplebucket"), "key"),
            ({"cos": {"cosObject": {"key": "/1/b/k"}}, "event": {"eventName": "cos:ObjectCreated:Put"}},
             "not a record"),
            ("text", "not a record"),
        ]
        for rec, expected in cases:
            with self.subTest(rec=rec if isinstance(rec, str) else rec["cos"].get("cosObject", {}).get("key")):
                key, why = index.record_key(rec, None)
                self.assertEqual(key if key is not None else why, expected)

    def test_percent_escapes_send_both_forms(self):
        cases = [
            ("docs/%E6%8A%A5%E5%91%8A%202024.pdf", ["docs/%E6%8A%A5%E5%91%8A%202024.pdf", "docs/报告 2024.pdf"]),
            ("50%25 off.txt", ["50%25 off.txt", "50% off.txt"]),
            ("a%2fb", ["a%2fb", "a/b"]),
            ("100%.txt", ["100%.txt"]),
            ("a%zz%4", ["a%zz%4"]),
            ("bad%FF.bin", ["bad%FF.bin"]),  # decodes to no UTF-8 text: no COS key
            ("a+b c.txt", ["a+b c.txt"]),
            ("照片/海边.jpg", ["照片/海边.jpg"]),
        ]
        for key, forms in cases:
            with self.subTest(key=key):
                self.assertEqual(index.key_forms(key), forms)

    def test_samples_run_against_the_server(self):
        expected = {
            "put.json": (["photos/2024/a.jpg"], 0),
            "delete.json": (["photos/2024/old.jpg"], 0),
            "multi.json": (["photos/2024/b.jpg", "photos/2024/c.jpg", "docs/report.pdf"], 1),
            "non-ascii.json": (["照片/2024/海边 日落.jpg"], 0),
            "percent-encoded.json": (["docs/%E6%8A%A5%E5%91%8A%202024.pdf", "docs/报告 2024.pdf"], 0),
        }
        paths = sorted(glob.glob(os.path.join(HERE, "samples", "*.json")))
        self.assertEqual(sorted(os.path.basename(p) for p in paths), sorted(expected))
        self.env()
        for path in paths:
            keys, skipped = expected[os.path.basename(path)]
            with self.subTest(sample=os.path.basename(path)):
                self.server.requests.clear()
                with open(path, encoding="utf-8") as f:
                    records = json.load(f)["Records"]
                summary, _ = self.run_function(records)
                self.assertEqual(summary, {"keys": len(keys), "batches": 1, "skipped": skipped})
                self.assertEqual(self.server.accepted_keys(), keys)
                self.assertEqual(len(self.server.requests), 1)

    def test_duplicates_are_sent_once(self):
        self.env()
        records = [record("a.jpg"), record("b.jpg"), record("a.jpg", "cos:ObjectRemove:Delete"),
                   record("b.jpg"), record("a%20b.jpg"), record("a b.jpg")]
        summary, _ = self.run_function(records)
        self.assertEqual(self.server.accepted_keys(), ["a.jpg", "b.jpg", "a%20b.jpg", "a b.jpg"])
        self.assertEqual(summary["keys"], 4)

    def test_bucket_check(self):
        records = [record("mine.jpg"), record("theirs.jpg", name="otherbucket"),
                   record("appid.jpg", appid="1250000001")]
        for bucket, keys in (("examplebucket-1250000000", ["mine.jpg"]),
                             ("otherbucket-1250000000", ["theirs.jpg"]),
                             (None, ["mine.jpg", "theirs.jpg", "appid.jpg"])):
            with self.subTest(bucket=bucket):
                self.server.requests.clear()
                if bucket:
                    self.env(TARNWICK_BUCKET=bucket)
                else:
                    self.env()
                summary, _ = self.run_function(records)
                self.assertEqual(self.server.accepted_keys(), keys)
                self.assertEqual(summary["skipped"], 3 - len(keys))

    def test_nothing_to_send_posts_nothing(self):
        self.env()
        for records in ([], [record("a", "cos:ObjectRestore:Post")]):
            summary, _ = self.run_function(records)
            self.assertEqual(summary["batches"], 0)
        with contextlib.redirect_stdout(io.StringIO()):
            summary = index.main_handler({}, {})
        self.assertEqual(summary, {"keys": 0, "batches": 0, "skipped": 0})
        self.assertEqual(self.server.requests, [])

    # ---- batches ----

    def test_batches_hold_at_most_1000_keys(self):
        self.env()
        keys = ["k/%05d" % i for i in range(2500)]
        summary, _ = self.run_function([record(k) for k in keys])
        self.assertEqual(summary, {"keys": 2500, "batches": 3, "skipped": 0})
        self.assertEqual([len(json.loads(b)["keys"]) for b in self.server.accepted_bodies()], [1000, 1000, 500])
        self.assertEqual(self.server.accepted_keys(), keys)

    def test_batches_stay_within_1_mib(self):
        # The bound counts bytes of the body as sent: 3-byte characters, and quotes and backslashes
        # that JSON escapes. (Keys longer than COS allows, so that the bytes bind before the count.)
        self.env()
        keys = ["%04d/" % i + "海" * 250 + '"\\' * 150 for i in range(1500)]
        summary, _ = self.run_function([record(k) for k in keys])
        bodies = self.server.accepted_bodies()
        self.assertEqual(len(bodies), summary["batches"])
        self.assertGreater(len(bodies), 1)
        self.assertEqual(self.server.accepted_keys(), keys)
        for body, following in zip(bodies, bodies[1:]):
            self.assertLessEqual(len(body), index.MAX_BODY_BYTES)
            # Full: the next batch's first key would not have fitted.
            first = json.dumps(json.loads(following)["keys"][0], ensure_ascii=False).encode()
            self.assertGreater(len(body) + 1 + len(first), index.MAX_BODY_BYTES)
        self.assertLessEqual(len(bodies[-1]), index.MAX_BODY_BYTES)

    # ---- signing ----

    def test_posts_are_signed_with_the_current_time(self):
        self.env()
        before = int(time.time())
        self.run_function([record("a.jpg")])
        after = int(time.time())
        (request,) = self.server.requests
        self.assertEqual(request["status"], 202)
        stamp = request["headers"]["X-Tarnwick-Timestamp"]
        self.assertTrue(before <= int(stamp) <= after)
        self.assertEqual(request["headers"]["X-Tarnwick-Signature"],
                         "sha256=" + hmac.new(SECRET.encode(), stamp.encode() + b"." + request["body"],
                                              hashlib.sha256).hexdigest())
        self.assertEqual(request["headers"]["Content-Type"], "application/json")

    def test_config_is_refused_clearly(self):
        cases = [
            ({"TARNWICK_EVENTS_URL": ""}, "TARNWICK_EVENTS_URL"),
            ({"TARNWICK_EVENTS_URL": "ftp://127.0.0.1/events"}, "TARNWICK_EVENTS_URL"),
            ({"TARNWICK_EVENTS_SECRET": ""}, "TARNWICK_EVENTS_SECRET is not set"),
            ({"TARNWICK_EVENTS_SECRET": "y" * 31}, "only 31 characters"),
            ({"TARNWICK_BUCKET": "examplebucket"}, "TARNWICK_BUCKET"),
        ]
        for env, message in cases:
            with self.subTest(env=env):
                self.env(**env)
                with self.assertRaises(index.ConfigError) as caught:
                    self.run_function([record("a.jpg")])
                self.assertIn(message, str(caught.exception))
                self.assertNotIn("y" * 31, str(caught.exception))
        self.assertEqual(self.server.requests, [])
        self.env(TARNWICK_EVENTS_SECRET="z" * 32)
        self.server.secret = b"z" * 32
        self.run_function([record("a.jpg")])
        self.assertEqual(self.server.accepted_keys(), ["a.jpg"])

    def test_logs_hold_no_secret_or_request_headers(self):
        self.env()
        authorization = "q-sign-algorithm=sha1&q-ak=AKIDexample&q-signature=0123456789abcdef"
        self.server.script = [(503, {})]
        _, log = self.run_function([record("a.jpg", headers={"Authorization": authorization})])
        self.assertIn("tarnwick-scf:", log)
        for secret in (SECRET, authorization, "AKIDexample", "X-Tarnwick-Signature"):
            self.assertNotIn(secret, log)

    # ---- failures ----

    def test_transient_failures_are_retried(self):
        self.env()
        self.server.script = [(503, {}), (502, {}), (500, {})]
        summary, _ = self.run_function([record("a.jpg")])
        self.assertEqual([r["status"] for r in self.server.requests], [503, 502, 500, 202])
        self.assertEqual(summary["batches"], 1)
        self.assertEqual(self.sleeps, [0.01, 0.02, 0.04])

    def test_giving_up_raises_so_scf_retries(self):
        self.env()
        self.server.script = [(503, {})] * index.ATTEMPTS
        with self.assertRaises(index.DeliveryError):
            self.run_function([record("a.jpg")])
        self.assertEqual(len(self.server.requests), index.ATTEMPTS)
        self.assertEqual(len(self.sleeps), index.ATTEMPTS - 1)

    def test_connection_errors_are_retried_then_raise(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        self.env(TARNWICK_EVENTS_URL="http://127.0.0.1:%d/events" % port)
        with self.assertRaises(index.DeliveryError) as caught:
            self.run_function([record("a.jpg")])
        self.assertEqual(len(self.sleeps), index.ATTEMPTS - 1)
        self.assertIn("no answer", caught.exception.log)

    def test_429_honours_retry_after_up_to_the_cap(self):
        for retry_after, slept in (("0", 0.0), ("0.5x", 0.01), ("7", 0.05), (None, 0.01)):
            with self.subTest(retry_after=retry_after):
                self.env()
                self.server.requests.clear()
                self.sleeps.clear()
                self.server.script = [(429, {"Retry-After": retry_after} if retry_after else {})]
                self.run_function([record("a.jpg")])
                self.assertEqual([r["status"] for r in self.server.requests], [429, 202])
                self.assertEqual(self.sleeps, [slept])

    def test_other_answers_are_not_retried(self):
        for status in (400, 401, 404, 413, 307):
            with self.subTest(status=status):
                self.env()
                self.server.requests.clear()
                self.server.script = [(status, {"Location": "/elsewhere"} if status == 307 else {})]
                with self.assertRaises(index.DeliveryError):
                    self.run_function([record("a.jpg")])
                self.assertEqual(len(self.server.requests), 1)
        self.assertEqual(self.sleeps, [])

    def test_wrong_secret_is_refused_and_not_retried(self):
        self.env(TARNWICK_EVENTS_SECRET="w" * 40)
        with self.assertRaises(index.DeliveryError):
            self.run_function([record("a.jpg")])
        self.assertEqual([r["status"] for r in self.server.requests], [401])

    def test_a_failed_batch_does_not_stop_the_others(self):
        self.env()
        self.server.script = [(400, {})]
        with self.assertRaises(index.DeliveryError) as caught:
            self.run_function([record("k/%04d" % i) for i in range(1500)])
        self.assertIn("1 of 2 batches", str(caught.exception))
        self.assertEqual(self.server.accepted_keys(), ["k/%04d" % i for i in range(1000, 1500)])

    def test_no_retry_past_the_time_limit(self):
        self.env()
        self.server.script = [(503, {})] * index.ATTEMPTS
        with mock.patch.object(index, "BACKOFF_SECONDS", 5.0), \
                mock.patch.object(index, "RETRY_AFTER_CAP_SECONDS", 30.0):
            with self.assertRaises(index.DeliveryError):
                self.run_function([record("a.jpg")], {"time_limit_in_ms": 3000})
        self.assertEqual(len(self.server.requests), 1)
        self.assertEqual(self.sleeps, [])


if __name__ == "__main__":
    unittest.main()
