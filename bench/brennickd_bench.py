#!/usr/bin/env python3
"""What brennickd adds to a payment, and whether it loses or doubles one
under load, against the simulator:

- the median time of a purchase through the service against the same
  purchase run directly (goal: at most 5 ms more);
- 200 purchases from 8 concurrent clients over 4 lanes: every accepted key
  has exactly one journal call line, every refused one (409, lane busy)
  none;
- over HTTPS: a purchase on a kept-alive connection against plain HTTP
  (goal: at most 1 ms more), a new connection's handshake (goal: at most
  10 ms), and 20 tablets polling a running payment's 202 every 300 ms
  while another lane pays (goal: that lane at most 1 ms slower);
- a state of 200,000 operations in the older line format, as a register
  leaves it after a year (a start and an end line each, 1% cut off without
  an end, most ended more than 90 days ago): its first start imports it
  (goal: a stored answer within 10 s), and a second start of the imported
  state serves a stored answer within 0.5 s of the launch, holding at most
  48 MiB then.

    python3 bench/brennickd_bench.py [--runs 50]

Exits 1 when a run is lost or doubled or a stored answer is lost; the
timing and memory goals are reported."""
import argparse
import datetime
import glob
import http.client
import json
import multiprocessing
import os
import socket
import ssl
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "native", "bin")
os.environ.setdefault("BRENNICK_BIN", BIN)
sys.path.insert(0, os.path.join(ROOT, "tests", "brennickd"))
from service_fixture import TOKEN, Service  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=50)
    args = parser.parse_args()
    service = Service(env={"PAYSIM_NOW": "2026-12-08T14:30:05"})
    try:
        direct, through = [], []
        for i in range(args.runs):
            # Interleaved, so that both see the same machine.
            start = time.perf_counter()
            subprocess.run([os.path.join(BIN, "brennick"), "/o1", "/a221", "/c643"], env=service.env,
                           cwd=service.root, check=True, stdout=subprocess.DEVNULL)
            direct.append(time.perf_counter() - start)
            start = time.perf_counter()
            status, answer, _ = service.pay("timing-%d" % i, operation="purchase", amount=221, currency=643)
            through.append(time.perf_counter() - start)
            if status != 200 or answer["state"] != "approved":
                sys.exit("a timed purchase was not approved: %s %s" % (status, answer))
        added = (statistics.median(through) - statistics.median(direct)) * 1e3
        print("direct run: %.2f ms, through brennickd: %.2f ms (medians of %d)"
              % (statistics.median(direct) * 1e3, statistics.median(through) * 1e3, args.runs))
        print("added per operation: %.2f ms (goal: at most 5 ms) %s"
              % (added, "met" if added <= 5 else "MISSED"))

        calls_before = service.journal_calls()
        accepted, refused, other = [], [], []
        lock = threading.Lock()

        def client(n):
            for i in range(25):
                key = "load-%d-%d" % (n, i)
                status, answer, _ = service.pay(key, operation="purchase", amount=100 + i, lane=str(n % 4))
                with lock:
                    (accepted if status == 200 else refused if status == 409 else other).append(key)

        start = time.perf_counter()
        clients = [threading.Thread(target=client, args=(n,)) for n in range(8)]
        for c in clients:
            c.start()
        for c in clients:
            c.join()
        seconds = time.perf_counter() - start
        calls = service.journal_calls() - calls_before
        print("load: 200 requests from 8 clients over 4 lanes in %.2f s: %d run, %d refused as lane busy, "
              "%d other; journal call lines %d" % (seconds, len(accepted), len(refused), len(other), calls))
        if other or calls != len(accepted):
            print("a run was lost or doubled")
            return 1
        print("no run lost or doubled")
        return tls(args.runs) or large_state(service)
    finally:
        service.close()


def purchase(connection, key, lane=None):
    """One purchase on a kept-alive connection: seconds, and the answer."""
    body = {"operation": "purchase", "amount": 221, "currency": 643}
    if lane:
        body["lane"] = lane
    start = time.perf_counter()
    connection.request("POST", "/v1/operations", json.dumps(body),
                       {"Authorization": "Bearer " + TOKEN, "Idempotency-Key": key, "Content-Type": "application/json"})
    response = connection.getresponse()
    answer = json.loads(response.read())
    return time.perf_counter() - start, response.status, answer


def poll_tablets(address, cafile, stop, polls):
    """20 tablets polling the held payment every 300 ms (a tablet's client
    polls every 2 s, as the service's Retry-After says) until stop."""
    context = ssl.create_default_context(cafile=cafile)

    def tablet():
        connection = http.client.HTTPSConnection(*address, timeout=60, context=context)
        while not stop.is_set():
            connection.request("GET", "/v1/operations/held", headers={"Authorization": "Bearer " + TOKEN})
            response = connection.getresponse()
            response.read()
            with polls.get_lock():
                polls.value = polls.value + 1 if response.status == 202 and polls.value >= 0 else -1
            stop.wait(0.3)

    threads = [threading.Thread(target=tablet) for _ in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def tls(runs):
    """HTTPS against plain HTTP: a purchase over a kept-alive connection
    (goal: at most 1 ms more), a new connection's handshake (goal: at most
    10 ms), and 20 tablets polling a running payment's 202 over HTTPS every
    300 ms (the client polls every 2 s) while another lane pays (goal: that
    lane's purchase at most 1 ms slower)."""
    env = {"PAYSIM_NOW": "2026-12-08T14:30:05", "PAYSIM_DELAY_MS": "15000", "PAYSIM_DELAY_LANE": "slow"}
    plain, secure = Service(env=env), Service(env=env, extra_args=["--wait", "1"])
    try:
        folder = os.path.join(secure.root, "tls")
        subprocess.run([os.path.join(BIN, "brennickd"), "certificate", "--dir", folder, "--name", "localhost",
                        "--address", "127.0.0.1"], check=True, stdout=subprocess.DEVNULL)
        secure.stop()
        secure.args += ["--tls-cert", os.path.join(folder, "server.pem"), "--tls-key", os.path.join(folder, "server.key")]
        secure.start()
        context = ssl.create_default_context(cafile=os.path.join(folder, "ca.pem"))
        address = lambda s: ("127.0.0.1", int(s.base.rsplit(":", 1)[1]))  # noqa: E731
        over_http = http.client.HTTPConnection(*address(plain), timeout=60)
        over_https = http.client.HTTPSConnection(*address(secure), timeout=60, context=context)
        times = {"http": [], "https": []}
        for i in range(runs):
            for name, connection in (("http", over_http), ("https", over_https)):
                seconds, status, answer = purchase(connection, "kept-%s-%d" % (name, i))
                if status != 200 or answer["state"] != "approved":
                    sys.exit("a timed purchase was not approved: %s %s" % (status, answer))
                times[name].append(seconds)
        added = (statistics.median(times["https"]) - statistics.median(times["http"])) * 1e3
        print("kept-alive purchase: http %.2f ms, https %.2f ms: TLS adds %.2f ms (goal: at most 1 ms) %s"
              % (statistics.median(times["http"]) * 1e3, statistics.median(times["https"]) * 1e3, added,
                 "met" if added <= 1 else "MISSED"))

        handshakes = []
        for _ in range(runs):
            start = time.perf_counter()
            with socket.create_connection(address(secure), timeout=10) as raw:
                with context.wrap_socket(raw, server_hostname="localhost"):
                    handshakes.append(time.perf_counter() - start)
        handshake = statistics.median(handshakes) * 1e3
        print("a new HTTPS connection with its handshake: %.2f ms (goal: at most 10 ms) %s"
              % (handshake, "met" if handshake <= 10 else "MISSED"))

        def purchases(name):
            """Purchases on lane 2 for 3 seconds and at least runs of them."""
            times, until = [], time.perf_counter() + 3
            while len(times) < runs or time.perf_counter() < until:
                times.append(purchase(over_https, "%s-%d" % (name, len(times)), lane="2")[0])
            return times

        quiet = purchases("quiet")
        status, answer = purchase(over_https, "held", lane="slow")[1:]
        if status != 202:
            sys.exit("the slow lane's payment did not wait: %s %s" % (status, answer))
        # The tablets in a process of their own: their client work does not
        # slow the timed purchases' client.
        stop = multiprocessing.Event()
        polls = multiprocessing.Value("l", 0)
        tablets = multiprocessing.Process(target=poll_tablets,
                                          args=(address(secure), os.path.join(folder, "ca.pem"), stop, polls))
        tablets.start()
        # Their handshakes done, the tablets poll as they would for minutes.
        time.sleep(1)
        busy = purchases("busy")
        stop.set()
        tablets.join()
        polls = [polls.value]
        if polls[0] < 0:
            sys.exit("a tablet's poll was not answered 202 while the payment ran")
        # The held payment ends before the service stops, as a shop's would.
        while True:
            over_https.request("GET", "/v1/operations/held", headers={"Authorization": "Bearer " + TOKEN})
            response = over_https.getresponse()
            response.read()
            if response.status != 202:
                break
            time.sleep(0.5)
        slower = (statistics.median(busy) - statistics.median(quiet)) * 1e3
        print("20 tablets polling a 202 over HTTPS (%d polls): another lane's purchase %.2f ms against %.2f ms, "
              "%.2f ms slower (goal: at most 1 ms) %s"
              % (sum(polls), statistics.median(busy) * 1e3, statistics.median(quiet) * 1e3, slower,
                 "met" if slower <= 1 else "MISSED"))
        return 0
    finally:
        plain.close()
        secure.close()


def large_state(service, count=200000):
    """A state of count operations in the older line format, in a state
    folder without a database: imported at the first start, served from
    the database at the second."""
    service.stop()
    for path in glob.glob(os.path.join(service.state, "brennickd-state.*")):
        os.remove(path)
    now = int(time.time())
    kept, expired, cut = [], [], []
    with open(os.path.join(service.state, "brennickd-state.jsonl"), "w") as f:
        for i in range(count):
            key, run = "old-%d" % i, "%016x" % (0x5000000000 + i)
            # A tenth from the last month, the rest older than the 90 days kept.
            at = now - (i % 30) * 86400 - 3600 if i % 10 == 1 else now - (91 + i % 300) * 86400
            started = datetime.datetime.fromtimestamp(at - 2).astimezone().isoformat(timespec="milliseconds")
            op = {"currency": "643", "lane": str(i % 4), "operation": "purchase", "owner": "admin", "run": run,
                  "started": started, "trace_id": "INV-%d" % i}
            f.write(json.dumps({"event": "start", "hash": "%016x" % i, "key": key, "op": op},
                               separators=(",", ":"), sort_keys=True) + "\n")
            if i % 100 == 0:
                cut.append(key)   # the service stopped during the run: unknown
                continue
            answer = {"key": key, "state": "approved", "exit": 0, "outcome": "completed", "rc": "00",
                      "text": "APPROVED", "rrn": "%012d" % i, "auth_code": "A1B2C3", "amount": 221,
                      "currency": "643", "card": "411111******1111", "card_type": "VISA",
                      "slip": "SALE 2.21 643\n*1111 00 APPROVED", "library_fault": False,
                      "operation": "purchase", "lane": str(i % 4), "trace_id": "INV-%d" % i,
                      "run": run, "started": started}
            f.write('{"event":"done","key":"%s","hash":"%016x","at":%d,"owner":"admin","answer":%s}\n'
                    % (key, i, at, json.dumps(answer, separators=(",", ":"), sort_keys=True)))
            (kept if i % 10 == 1 else expired).append(key)
    probe = kept[-1]
    lost = []
    for name, goal, rss_goal in (("first start, importing the older file", 10, None),
                                 ("second start, of the imported state", 0.5, 48)):
        if name.startswith("second"):
            service.stop()
        start = time.perf_counter()
        service.start()
        status, answer, _ = service.request("GET", "/v1/operations/" + probe)
        seconds = time.perf_counter() - start
        with open("/proc/%d/status" % service.process.pid) as f:
            mib = int([line.split()[1] for line in f if line.startswith("VmRSS:")][0]) / 1024
        met = seconds <= goal and (rss_goal is None or mib <= rss_goal)
        print("%d operations, %s: a stored answer after %.2f s (goal: %s s), %.0f MiB held%s %s"
              % (count, name, seconds, goal, mib, "" if rss_goal is None else " (goal: %d MiB)" % rss_goal,
                 "met" if met else "MISSED"))
        if status != 200 or answer.get("rrn") != probe.replace("old-", "").zfill(12):
            lost.append("%s: %s %s" % (probe, status, answer))
        # Kept, cut off and expired keys each: an answer, "unknown", or gone
        # for good; never a key forgotten, which could run again.
        for key in kept[::1000]:
            status, answer, _ = service.request("GET", "/v1/operations/" + key)
            if status != 200 or answer.get("state") != "approved":
                lost.append("%s: %s %s" % (key, status, answer))
        for key in cut[::100]:
            status, answer, _ = service.request("GET", "/v1/operations/" + key)
            if status != 200 or answer.get("state") != "unknown":
                lost.append("%s: %s %s" % (key, status, answer))
        for key in expired[::1000]:
            status, answer, _ = service.request("GET", "/v1/operations/" + key)
            if status not in (200, 410):
                lost.append("%s: %s %s" % (key, status, answer))
    # A scrape of the metrics reads each lane's last approval from the
    # state: with a year of answers, still no wait for a payment.
    scrapes = []
    for _ in range(20):
        start = time.perf_counter()
        status, _, _ = service.request("GET", "/v1/status")
        scrapes.append(time.perf_counter() - start)
    scrape = statistics.median(scrapes) * 1e3
    print("%d operations: status with the metrics' figures in %.2f ms (goal: 50 ms) %s"
          % (count, scrape, "met" if scrape <= 50 else "MISSED"))
    if not os.path.exists(os.path.join(service.state, "brennickd-state.jsonl.imported")):
        lost.append("the older file was not kept as brennickd-state.jsonl.imported")
    if lost:
        print("stored answers lost:\n  " + "\n  ".join(lost[:20]))
        return 1
    print("no stored answer lost")
    return 0


if __name__ == "__main__":
    sys.exit(main())
