"""Tencent Cloud SCF function: COS notifications in, signed `POST /events` to a Tarnwick server out.

COS calls this function with a batch of notification records. Every record that says an object was
created or removed gives one object key; the keys are collected, de-duplicated and posted to the
Tarnwick server in signed batches. The server treats each key as a hint and looks it up in the bucket
itself, so a key sent twice, or a form of a key that names no object, does no harm: that is why the
function may send a key in two spellings, and why SCF may safely retry a whole invocation.

Environment:
  TARNWICK_EVENTS_URL     the server's events address, e.g. https://index.example.com/events
  TARNWICK_EVENTS_SECRET  the shared secret ([events] secret of the server), at least 32 characters
  TARNWICK_BUCKET         optional "<name>-<appid>": records of any other bucket are skipped

Python 3.9+ standard library only: SCF's runtime has nothing else installed.
"""

import hashlib
import hmac
import http.client
import json
import os
import re
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
from email.utils import parsedate_to_datetime

# What the server accepts in one post.
MAX_KEYS_PER_POST = 1000
MAX_BODY_BYTES = 1024 * 1024

# Sending: one attempt waits this long for the server; a post is tried this many times in all.
TIMEOUT_SECONDS = 10.0
ATTEMPTS = 4
# Waits between attempts: BACKOFF_SECONDS, then twice that, and so on. A 429's Retry-After is
# honoured up to RETRY_AFTER_CAP_SECONDS.
BACKOFF_SECONDS = 1.0
RETRY_AFTER_CAP_SECONDS = 30.0
# Left unused at the end of the function's time limit (when SCF tells it): no wait or attempt is
# started that could not finish before then, so the failure is reported rather than cut off.
DEADLINE_MARGIN_SECONDS = 1.0

MIN_SECRET_LENGTH = 32

sleep = time.sleep  # replaced by the tests

_TAKEN_EVENTS = ("cos:ObjectCreated:", "cos:ObjectRemove:")
_PERCENT_ESCAPE = re.compile(r"%[0-9A-Fa-f]{2}")
_BODY_FRAME = len(b'{"keys":[]}')


class ConfigError(Exception):
    """The function's environment is unusable: nothing is sent."""


class DeliveryError(Exception):
    """Some batch could not be delivered; raising it makes SCF run the invocation again."""


def log(message):
    print("tarnwick-scf: " + message, flush=True)


# ---- configuration -------------------------------------------------------------------------


def read_config(environ):
    url = environ.get("TARNWICK_EVENTS_URL", "").strip()
    if not url:
        raise ConfigError("TARNWICK_EVENTS_URL is not set (e.g. https://index.example.com/events)")
    address = urllib.parse.urlsplit(url)
    if address.scheme not in ("http", "https") or not address.netloc:
        raise ConfigError("TARNWICK_EVENTS_URL must be an http:// or https:// address, e.g. "
                          "https://index.example.com/events")
    secret = environ.get("TARNWICK_EVENTS_SECRET", "")
    if len(secret) < MIN_SECRET_LENGTH:
        # The secret itself is never printed, only what is wrong with it.
        state = "not set" if not secret else "only %d characters long" % len(secret)
        raise ConfigError("TARNWICK_EVENTS_SECRET is %s; it must be at least %d characters and equal "
                          "[events] secret of the Tarnwick server" % (state, MIN_SECRET_LENGTH))
    bucket = environ.get("TARNWICK_BUCKET", "").strip()
    if bucket and not re.fullmatch(r".+-[0-9]+", bucket):
        raise ConfigError("TARNWICK_BUCKET must read <name>-<appid>, e.g. examplebucket-1250000000")
    return {"url": url, "secret": secret.encode("utf-8"), "bucket": bucket or None}


# ---- records to keys -----------------------------------------------------------------------


def record_key(record, bucket):
    """The object key a record names, or (None, why it is skipped)."""
    if not isinstance(record, dict):
        return None, "not a record"
    event = record.get("event")
    cos = record.get("cos")
    if not isinstance(event, dict) or not isinstance(cos, dict):
        return None, "not a record"
    name = event.get("eventName")
    if not isinstance(name, str) or not name.startswith(_TAKEN_EVENTS):
        return None, "event type"
    cos_bucket = cos.get("cosBucket")
    cos_object = cos.get("cosObject")
    if not isinstance(cos_bucket, dict) or not isinstance(cos_object, dict):
        return None, "not a record"
    bucket_name = cos_bucket.get("name")
    appid = cos_bucket.get("appid")
    raw = cos_object.get("key")
    if not all(isinstance(v, str) and v for v in (bucket_name, appid, raw)):
        return None, "not a record"
    if bucket is not None and "%s-%s" % (bucket_name, appid) != bucket:
        return None, "other bucket"
    # "/<appid>/<bucket name without appid>/<object key>": both leading segments must agree with
    # cosBucket, or the record is not about the bucket it says.
    lead = "/%s/%s/" % (appid, bucket_name)
    if not raw.startswith(lead) or len(raw) == len(lead):
        return None, "key"
    return raw[len(lead):], None


def key_forms(key):
    """The key as received and, when it holds a valid percent escape, its decoded form too.

    Whether COS percent-encodes keys in notifications is not documented; the server's look-up in
    the bucket settles which form names an object. A decoded form that is not UTF-8 cannot be a
    COS key and is not sent.
    """
    forms = [key]
    if _PERCENT_ESCAPE.search(key):
        try:
            decoded = urllib.parse.unquote_to_bytes(key).decode("utf-8")
        except UnicodeDecodeError:
            decoded = None
        if decoded and decoded != key:
            forms.append(decoded)
    return forms


def collect_keys(records, bucket):
    """(keys in first-seen order without repeats, {skip reason: records})."""
    seen = set()
    keys = []
    skipped = {}
    for record in records:
        key, why = record_key(record, bucket)
        if key is None:
            skipped[why] = skipped.get(why, 0) + 1
            continue
        for form in key_forms(key):
            if form not in seen:
                seen.add(form)
                keys.append(form)
    return keys, skipped


# ---- batches -------------------------------------------------------------------------------


def _encoded(key):
    return json.dumps(key, ensure_ascii=False).encode("utf-8")


def make_bodies(keys):
    """Request bodies of at most MAX_KEYS_PER_POST keys and MAX_BODY_BYTES bytes each, in key order.

    Returns (bodies, keys left out): a key that cannot be sent at all (not encodable as UTF-8, or
    too long to fit a body alone) is left out rather than failing every invocation forever.
    """
    bodies = []
    left_out = []
    batch = []
    size = _BODY_FRAME

    def close():
        bodies.append(b'{"keys":[' + b",".join(batch) + b"]}")

    for key in keys:
        try:
            item = _encoded(key)
        except UnicodeEncodeError:
            left_out.append(key)
            continue
        if _BODY_FRAME + len(item) > MAX_BODY_BYTES:
            left_out.append(key)
            continue
        extra = len(item) + (1 if batch else 0)
        if batch and (len(batch) == MAX_KEYS_PER_POST or size + extra > MAX_BODY_BYTES):
            close()
            batch = []
            size = _BODY_FRAME
            extra = len(item)
        batch.append(item)
        size += extra
    if batch:
        close()
    return bodies, left_out


# ---- sending -------------------------------------------------------------------------------


def signature(secret, timestamp, body):
    digest = hmac.new(secret, timestamp.encode("ascii") + b"." + body, hashlib.sha256).hexdigest()
    return "sha256=" + digest


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    # urllib would follow a redirect of a POST as a GET without the body; a redirect is reported
    # as the failure it is instead (fix the URL).
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        return None


_opener = urllib.request.build_opener(_NoRedirect)


def retry_after_seconds(value):
    """Seconds a Retry-After header asks for (delay seconds or an HTTP date), or None."""
    if not value:
        return None
    value = value.strip()
    if value.isdigit():
        return float(value)
    try:
        when = parsedate_to_datetime(value)
    except (TypeError, ValueError, IndexError):
        return None
    if when is None:
        return None
    return max(0.0, when.timestamp() - time.time())


def post_once(url, secret, body):
    """One attempt: (status or None, transient, Retry-After seconds or None, short detail)."""
    timestamp = str(int(time.time()))
    request = urllib.request.Request(url, data=body, method="POST", headers={
        "Content-Type": "application/json",
        "User-Agent": "tarnwick-scf/1",
        "X-Tarnwick-Timestamp": timestamp,
        "X-Tarnwick-Signature": signature(secret, timestamp, body),
    })
    try:
        with _opener.open(request, timeout=TIMEOUT_SECONDS) as response:
            detail = response.read(200).decode("utf-8", "replace")
            return response.status, False, None, detail
    except urllib.error.HTTPError as error:
        try:
            detail = error.read(200).decode("utf-8", "replace")
        except Exception:  # the error body is only for the log
            detail = ""
        finally:
            error.close()
        status = error.code
        transient = status == 429 or 500 <= status <= 599
        wait = retry_after_seconds(error.headers.get("Retry-After")) if status == 429 else None
        return status, transient, wait, detail
    except (urllib.error.URLError, OSError, http.client.HTTPException) as error:
        # Refused or dropped connections, time-outs, broken answers.
        reason = getattr(error, "reason", error)
        return None, True, None, "%s: %s" % (type(error).__name__, reason)


def deliver(url, secret, body, number, deadline):
    """Posts one body, retrying transient failures. True once the server took it."""
    for attempt in range(1, ATTEMPTS + 1):
        started = time.monotonic()
        status, transient, wait, detail = post_once(url, secret, body)
        if status is not None and 200 <= status <= 299:
            log("batch %d: HTTP %d %s" % (number, status, detail.strip()))
            return True
        what = "HTTP %d" % status if status is not None else "no answer"
        log("batch %d attempt %d/%d: %s %s" % (number, attempt, ATTEMPTS, what, detail.strip()))
        if not transient:
            return False
        if attempt == ATTEMPTS:
            break
        if wait is None:
            wait = BACKOFF_SECONDS * (2 ** (attempt - 1))
        wait = min(wait, RETRY_AFTER_CAP_SECONDS)
        # The next attempt may take as long as this one did.
        need = wait + (time.monotonic() - started)
        if deadline is not None and time.monotonic() + need > deadline:
            log("batch %d: no time left for another attempt" % number)
            break
        sleep(wait)
    return False


def _deadline(context):
    """When this run must be done, from SCF's context (time_limit_in_ms), or None."""
    limit = None
    if isinstance(context, dict):
        limit = context.get("time_limit_in_ms")
    if not isinstance(limit, (int, float)) or isinstance(limit, bool) or limit <= 0:
        return None
    return time.monotonic() + limit / 1000.0 - DEADLINE_MARGIN_SECONDS


# ---- entry ---------------------------------------------------------------------------------


def main_handler(event, context):
    deadline = _deadline(context)
    config = read_config(os.environ)
    records = event.get("Records") if isinstance(event, dict) else None
    if not isinstance(records, list):
        records = []
    keys, skipped_by = collect_keys(records, config["bucket"])
    bodies, left_out = make_bodies(keys)
    skipped = sum(skipped_by.values())
    reasons = ", ".join("%s %d" % item for item in sorted(skipped_by.items()))
    log("%d records: %d keys, %d batches, %d skipped%s" % (
        len(records), len(keys) - len(left_out), len(bodies), skipped,
        " (%s)" % reasons if reasons else ""))
    if left_out:
        log("%d keys left out: too long or not UTF-8" % len(left_out))
    failed = 0
    for number, body in enumerate(bodies, 1):
        if not deliver(config["url"], config["secret"], body, number, deadline):
            failed += 1
    if failed:
        raise DeliveryError("%d of %d batches not delivered to the Tarnwick server; SCF retries the "
                            "invocation (a key sent twice is harmless)" % (failed, len(bodies)))
    return {"keys": len(keys) - len(left_out), "batches": len(bodies), "skipped": skipped}


def _run_files(paths):
    """Runs the function on notification files, as SCF would: python3 index.py samples/*.json"""
    if not paths:
        print("usage: TARNWICK_EVENTS_URL=... TARNWICK_EVENTS_SECRET=... python3 index.py "
              "NOTIFICATION.json...", file=sys.stderr)
        return 2
    status = 0
    for path in paths:
        with open(path, encoding="utf-8") as f:
            event = json.load(f)
        try:
            print("%s: %s" % (path, json.dumps(main_handler(event, {}))), flush=True)
        except ConfigError as error:
            print("tarnwick-scf: %s" % error, file=sys.stderr)
            return 2
        except DeliveryError as error:
            print("%s: %s" % (path, error), file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(_run_files(sys.argv[1:]))
