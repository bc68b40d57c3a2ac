"""The rules that keep a payment from running twice or being lost: a key
known to the service is answered from what it did (during a stop, from
another token, after a clock step, after its answer expired), a mistyped
field costs no running payment, a kill in the middle of a write or of
expiry loses no answer, and a state of the older line format comes over
whole, once.

The helpers for the state database below are also used by the other
brennickd tests; they read and change it only while the service is stopped
(or read it whole, as bytes)."""
import contextlib
import datetime
import http.client
import json
import os
import signal
import sqlite3
import tempfile
import threading
import time
import unittest

from service_fixture import BIN, TOKEN, ServiceCase

SALE = {"operation": "purchase", "amount": 221, "currency": 643, "trace_id": "MR-1"}
PAGE = "https://pos.example"
PAY_TOKEN = "pay-token-0123456789abcdef"
DAY = 86400
DATABASE = "brennickd-state.sqlite"
LEGACY = "brennickd-state.jsonl"
FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
SANITIZED = os.environ.get("BRENNICK_SANITIZED")


@contextlib.contextmanager
def state_database(s):
    """The database of a stopped service; changes are committed at the end.
    Opened read-write but never made: a missing database is a failure here,
    not a new empty one."""
    db = sqlite3.connect("file:%s?mode=rw" % os.path.join(s.state, DATABASE), uri=True)
    db.row_factory = sqlite3.Row
    try:
        with db:
            yield db
    finally:
        db.close()


def row_like(db, key, new_key, answer_fields=(), op_fields=(), **columns):
    """key's row as a dict under new_key with columns changed; its answer and
    operation name new_key (and a new run where one is given)."""
    row = dict(db.execute("SELECT * FROM operations WHERE key = ?", (key,)).fetchone())
    del row["seq"]
    for name, fields in (("answer", dict(answer_fields)), ("op", dict(op_fields))):
        if row[name] is None:
            continue
        value = json.loads(row[name])
        if "key" in value:
            value["key"] = new_key
        if "run" in columns:
            value["run"] = columns["run"]
        value.update(fields)
        row[name] = json.dumps(value, separators=(",", ":"))
    row.update(columns, key=new_key)
    return row


def insert(db, rows):
    names = list(rows[0])
    db.executemany("INSERT INTO operations (%s) VALUES (%s)" % (", ".join(names), ", ".join("?" * len(names))),
                   [[row[name] for name in names] for row in rows])


def state_bytes(s):
    """Every file of the state folder as it stands on disk, running or not:
    what a thief of the disk would read, the WAL and free pages included."""
    data = b""
    for name in sorted(os.listdir(s.state)):
        path = os.path.join(s.state, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                data += f.read()
    return data


def legacy_service(case, text, args=(), env=None):
    """A service whose state folder held text, in the older line format,
    before its first start."""
    folder = tempfile.TemporaryDirectory(prefix="brennickd-")
    case.addCleanup(folder.cleanup)
    os.makedirs(os.path.join(folder.name, "state"))
    with open(os.path.join(folder.name, "state", LEGACY), "w") as f:
        f.write(text)
    return case.service(list(args), env=env, root=folder.name)


def stored_hash(case, body):
    """The body hash the service keeps for body, from a payment on a service
    of its own: the older format's lines must carry the same one."""
    probe = case.service()
    probe.pay("probe", **body)
    probe.stop()
    with state_database(probe) as db:
        return db.execute("SELECT body_hash FROM operations WHERE key = 'probe'").fetchone()[0]


def iso(seconds):
    return datetime.datetime.fromtimestamp(seconds).astimezone().isoformat(timespec="milliseconds")


def legacy_op(run, started, trace_id="MR-1"):
    return {"currency": "643", "lane": "", "operation": "purchase", "owner": "admin", "run": run,
            "started": started, "trace_id": trace_id}


def legacy_answer(key, run, started, rrn, trace_id="MR-1"):
    return {"amount": 221, "auth_code": "A1B2C3", "card": "411111******1111", "card_type": "VISA",
            "currency": "643", "exit": 0, "key": key, "lane": None, "library_fault": False,
            "operation": "purchase", "outcome": "completed", "rc": "00", "rrn": rrn, "run": run,
            "slip": "SALE 2.21 643\n*1111 00 APPROVED", "started": started, "state": "approved",
            "text": "APPROVED", "trace_id": trace_id}


def start_line(key, body_hash, op):
    # As the JSON library wrote it: keys sorted, no blanks.
    return json.dumps({"event": "start", "hash": body_hash, "key": key, "op": op},
                      separators=(",", ":"), sort_keys=True) + "\n"


def done_line(key, body_hash, at, answer, owner="admin"):
    return '{"event":"done","key":"%s","hash":"%s","at":%d,"owner":"%s","answer":%s}\n' % (
        key, body_hash, at, owner, json.dumps(answer, separators=(",", ":"), sort_keys=True))


def wait_for(condition, seconds=10.0):
    """condition's first true value within seconds, else its last one."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


def with_pay_token(s, **env):
    """Restarts s with PAY_TOKEN in a pay token file, env added."""
    s.stop()
    pay_file = os.path.join(s.root, "pay.token")
    with open(pay_file, "w") as f:
        f.write(PAY_TOKEN + "\n")
    os.chmod(pay_file, 0o600)
    s.args += ["--pay-token-file", pay_file]
    s.env.update(env)
    s.start()


def in_thread(f, *args, **kwargs):
    out = []

    def run():
        try:
            out.append(f(*args, **kwargs))
        except (OSError, http.client.HTTPException) as e:
            out.append(e)
    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t, out


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
class KnownKeys(ServiceCase):
    """A key the service knows is answered from what it did, whatever else
    goes on; only a new key may be refused for the state of the service."""

    def test_a_retry_during_a_stop_hears_its_payment_and_a_new_key_is_refused(self):
        s = self.service(env={"PAYSIM_DELAY_MS": "3000"})
        first, first_out = in_thread(s.pay, "t", **SALE)
        time.sleep(0.5)
        s.process.send_signal(signal.SIGTERM)
        time.sleep(0.2)
        retry, retry_out = in_thread(s.pay, "t", **SALE)
        self.assertEqual(s.pay("late", **SALE)[0], 503)
        self.assertEqual(s.pay("t", **dict(SALE, amount=222))[0], 422)
        status, a, _ = s.request("GET", "/v1/operations/t")
        self.assertEqual((status, a["state"]), (202, "running"))
        first.join(15)
        retry.join(15)
        status, answer, _ = first_out[0]
        self.assertEqual((status, answer["state"]), (200, "approved"))
        self.assertTrue(retry_out and not isinstance(retry_out[0], Exception), "the retry got no answer")
        self.assertEqual(retry_out[0][:2], (200, answer))
        self.assertEqual(s.process.wait(10), 0)
        self.assertEqual(s.journal_calls(), 1)

    def test_mistyped_fields_are_refused_and_the_running_payment_goes_on(self):
        s = self.service(["--allow-origin", PAGE], env={"PAYSIM_DELAY_MS": "2500"})
        paying, out = in_thread(s.pay, "running", **SALE)
        time.sleep(0.5)
        status, a, _ = s.request("POST", "/v1/pairing-codes", {"scope": 5})
        self.assertEqual((status, a.get("field")), (400, "scope"))
        self.assertIsNone(s.process.poll())
        page = {"Origin": PAGE}
        asked = [("/v1/pairing-codes", {}, {"token": TOKEN}, body)
                 for body in (b'{"scope":["pay"]}', b'{"scope":{"pay":true}}', b'[{"scope":"pay"}]', b"5", b'"pay"')]
        asked += [("/v1/pair", {}, {"token": None, "headers": page}, body)
                  for body in (b'{"code":5}', b'{"code":["123456"]}', b'{"code":{}}', b"[]", b"123456")]
        asked += [("/v1/operations", {"key": "bad-%d" % i}, {"token": TOKEN}, body)
                  for i, body in enumerate((b"[]", b"221", b'"purchase"', b"null",
                                            b'{"operation":"purchase","trace_id":["MR-1"]}',
                                            b'{"operation":"purchase","currency":{"code":643}}',
                                            b'{"operation":["purchase"]}'))]
        for path, key, who, body in asked:
            status = s.request("POST", path, raw=body, **key, **who)[0]
            self.assertTrue(400 <= status < 500, (path, body, status))
            self.assertIsNone(s.process.poll(), (path, body))
        self.assertEqual(s.request("GET", "/v1/status")[0], 200)
        paying.join(10)
        status, answer, _ = out[0]
        self.assertEqual((status, answer["state"]), (200, "approved"))
        self.assertEqual(s.journal_calls(), 1)

    def test_two_tokens_on_one_new_key_run_it_once(self):
        s = self.service(["--allow-origin", PAGE], env={"PAYSIM_DELAY_MS": "1000"})
        with_pay_token(s)
        code = s.request("POST", "/v1/pairing-codes", {"scope": "pay"})[1]["code"]
        paired = s.request("POST", "/v1/pair", {"code": code}, token=None, headers={"Origin": PAGE})[1]["token"]
        pay = {"token": PAY_TOKEN}
        page = {"token": paired, "headers": {"Origin": PAGE}}
        rounds = [(pay, page), (page, pay), (pay, page), (page, pay)]
        for n, tokens in enumerate(rounds):
            key = "both-%d" % n
            together = threading.Barrier(2)

            def post(who):
                together.wait(5)
                return s.request("POST", "/v1/operations", SALE, key=key, **who)
            threads = [in_thread(post, who) for who in tokens]
            for t, _ in threads:
                t.join(15)
            results = [out[0] for _, out in threads]
            self.assertEqual(sorted(r[0] for r in results), [200, 422], (n, results))
            by_status = {r[0]: (who, r[1]) for who, r in zip(tokens, results)}
            (winner, answer), (loser, refusal) = by_status[200], by_status[422]
            self.assertEqual((answer["state"], answer["key"]), ("approved", key))
            # The refusal tells nothing of the other token's payment.
            self.assertFalse({"state", "rrn", "run", "amount"} & set(refusal), refusal)
            self.assertEqual(s.request("GET", "/v1/operations/" + key, **loser)[0], 404)
            self.assertEqual(s.request("GET", "/v1/operations/" + key, **winner)[1], answer)
            self.assertEqual(s.journal_calls(), n + 1)
        # The administrator may act for every key: it hears the answer
        # whoever ran it, and still nothing runs twice.
        together = threading.Barrier(2)

        def post(who):
            together.wait(5)
            return s.request("POST", "/v1/operations", SALE, key="with-admin", **who)
        threads = [in_thread(post, who) for who in ({"token": TOKEN}, pay)]
        for t, _ in threads:
            t.join(15)
        admin, payer = (out[0] for _, out in threads)
        self.assertEqual((admin[0], admin[1]["state"]), (200, "approved"))
        self.assertIn(payer[0], (200, 422))
        self.assertEqual(s.journal_calls(), len(rounds) + 1)


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
class Expiry(ServiceCase):
    """An expired answer leaves its key spent; what is unknown never
    expires; a clock that went back stops expiry instead of feeding it."""

    @unittest.skipIf(SANITIZED, "a preloaded library cannot precede the sanitizer")
    @unittest.skipUnless(os.path.exists(FAKETIME), "needs Debian's libfaketime")
    def test_a_payment_made_400_days_behind_the_clock_never_runs_again(self):
        behind = {"LD_PRELOAD": FAKETIME, "FAKETIME": "-400d", "DONT_FAKE_MONOTONIC": "1"}
        s = self.service(env=behind)
        status, paid, _ = s.pay("k", **SALE)
        self.assertEqual((status, paid["state"]), (200, "approved"))
        s.stop()
        for name in behind:
            del s.env[name]
        s.args += ["--keep-days", "1"]
        s.start()
        # Its answer looks 400 days old now: expiry, on a worker, may drop it.
        wait_for(lambda: s.request("GET", "/v1/operations/k")[0] == 410, 5)
        for restarted in (False, True):
            if restarted:
                s.stop()
                s.start()
            for status, a, _ in (s.request("GET", "/v1/operations/k"), s.pay("k", **SALE)):
                self.assertIn(status, (200, 410), a)
                if status == 200:
                    self.assertEqual(a, paid)
            self.assertEqual(s.journal_calls(), 1)

    def test_an_unknown_key_outlives_expiry_and_never_runs_again(self):
        s = self.service(env={"PAYSIM_FAULT": "vanish-after", "PAYSIM_DELAY_MS": "1500"})
        self.assertEqual(s.pay("lost", **SALE)[1]["state"], "unknown")   # its end lost, answered
        in_thread(s.pay, "cut", **SALE)
        time.sleep(0.5)
        s.stop(kill=True)   # its start stands, its end never will
        time.sleep(1.5)   # the run goes on alone and vanishes
        del s.env["PAYSIM_FAULT"], s.env["PAYSIM_DELAY_MS"]
        s.start()
        self.assertEqual(s.pay("old", **SALE)[1]["state"], "approved")
        s.stop()
        long_ago = int(time.time()) - 400 * DAY
        with state_database(s) as db:
            db.execute("UPDATE operations SET ended_at = ? WHERE ended_at IS NOT NULL", (long_ago,))
            db.execute("UPDATE operations SET started = ?", (iso(long_ago - 5),))
        s.args += ["--keep-days", "1"]
        s.start()
        # The approval as old as they are shows that expiry ran.
        self.assertTrue(wait_for(lambda: s.request("GET", "/v1/operations/old")[0] == 410), "expiry never ran")
        for key in ("lost", "cut"):
            status, a, _ = s.request("GET", "/v1/operations/" + key)
            self.assertEqual((status, a["state"]), (200, "unknown"), key)
            status, a, _ = s.pay(key, **SALE)
            self.assertEqual((status, a["state"]), (200, "unknown"), key)
        self.assertEqual(s.pay("old", **SALE)[0], 410)
        self.assertEqual(s.journal_calls(), 3)

    def test_an_answer_that_ended_in_the_future_stops_expiry(self):
        s = self.service()
        for key in ("older", "newest"):
            self.assertEqual(s.pay(key, **SALE)[1]["state"], "approved")
        s.stop()
        now = int(time.time())
        with state_database(s) as db:
            db.execute("UPDATE operations SET ended_at = ? WHERE key = 'older'", (now - 10 * DAY,))
            db.execute("UPDATE operations SET ended_at = ? WHERE key = 'newest'", (now + 400 * DAY,))
        s.args += ["--keep-days", "1"]
        logged = os.path.getsize(s.log)

        def clock_lines():
            with open(s.log) as f:
                f.seek(logged)
                return [line for line in f if "clock" in line.lower()]
        s.start()
        self.assertTrue(wait_for(clock_lines), "no line about the clock")
        time.sleep(1)   # and no second one
        self.assertEqual(len(clock_lines()), 1, clock_lines())
        for key in ("older", "newest"):
            status, a, _ = s.request("GET", "/v1/operations/" + key)
            self.assertEqual((status, a["state"]), (200, "approved"), key)
        s.stop()
        with state_database(s) as db:
            self.assertEqual(db.execute("SELECT count(*) FROM dropped").fetchone()[0], 0)
            self.assertEqual(db.execute("SELECT count(*) FROM operations").fetchone()[0], 2)


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
class Kills(ServiceCase):
    """A kill -9 at any moment loses no recorded answer and runs no key
    twice: the database is whole after it."""

    def test_kills_while_payments_are_written(self):
        s = self.service()
        attempted, answered, statuses, early = [], {}, [], []
        for n, kill_after in enumerate((0.6, 0.85, 1.1)):
            killed = threading.Event()

            def pay_on(lane):
                i = 0
                while not killed.is_set():
                    key = "k%d-%s-%d" % (n, lane, i)
                    i += 1
                    attempted.append(key)
                    try:
                        status, a, _ = s.pay(key, lane=lane, **SALE)
                    except (OSError, http.client.HTTPException) as e:
                        if not killed.is_set():
                            early.append((key, repr(e)))
                        return
                    statuses.append((key, status))
                    if status == 200:
                        answered[key] = a
            payers = [in_thread(pay_on, lane) for lane in ("1", "2")]
            time.sleep(kill_after)
            killed.set()
            s.stop(kill=True)
            for t, _ in payers:
                t.join(10)
            time.sleep(0.3)   # a run the kill cut off ends on its own
            s.start()
            for key, a in answered.items():
                self.assertEqual(s.request("GET", "/v1/operations/" + key)[:2], (200, a), key)
        # Until the kill every payment was taken and answered.
        self.assertEqual(early, [])
        self.assertEqual([k for k, status in statuses if status != 200], [])
        self.assertGreater(len(answered), 10)
        # Every key once more: the ones the kills cut off ran at most once.
        final = {}
        for key in attempted:
            status, a, _ = s.pay(key, lane=key.split("-")[1], **SALE)
            self.assertEqual(status, 200, (key, a))
            if key in answered:
                self.assertEqual(a, answered[key])
            final[key] = a
        # A cut-off run's end is read from the journal once it stands there.
        deadline = time.monotonic() + 10
        for key in [k for k, a in final.items() if a["state"] == "unknown"]:
            while final[key]["state"] == "unknown" and time.monotonic() < deadline:
                time.sleep(0.2)
                final[key] = s.request("GET", "/v1/operations/" + key)[1]
        calls, ends = [], []
        for name in os.listdir(s.journal):
            with open(os.path.join(s.journal, name)) as f:
                lines = [json.loads(line) for line in f if line.endswith("\n")]
            calls += [line for line in lines if line["event"] == "call"]
            ends += [line for line in lines if line["event"] == "end"]
        # The terminal's approvals, told apart by their RRN, and the keys'
        # approvals are the same: none twice, none missing, none invented.
        paid = sorted(e["result"]["RRN"] for e in ends if e["result"]["RC"] == "00")
        approved = sorted(a["rrn"] for a in final.values() if a["state"] == "approved")
        self.assertEqual(paid, approved)
        # A run without its end is a cut-off key's, still unknown.
        unknown = [k for k, a in final.items() if a["state"] == "unknown"]
        self.assertLessEqual(len(calls) - len(paid), len(unknown), unknown)
        s.stop()
        with state_database(s) as db:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")

    def test_a_kill_during_expiry_leaves_every_key_answered_or_gone(self):
        s = self.service()
        self.assertEqual(s.pay("probe", **SALE)[1]["state"], "approved")
        s.stop()
        count, long_ago = 20000, int(time.time()) - 400 * DAY
        keys = ["old-%05d" % i for i in range(count)]
        with state_database(s) as db:
            insert(db, [row_like(db, "probe", key, run="%016x" % (0xa000000000 + i), ended_at=long_ago)
                        for i, key in enumerate(keys)])
        s.args += ["--keep-days", "1"]
        s.start()

        def dropped():
            db = sqlite3.connect("file:%s?mode=ro" % os.path.join(s.state, DATABASE), uri=True)
            try:
                return db.execute("SELECT count(*) FROM dropped").fetchone()[0]
            except sqlite3.OperationalError:   # not made yet, or busy
                return 0
            finally:
                db.close()
        # Killed as soon as the first drops are committed, the rest to go.
        deadline, seen = time.monotonic() + 10, 0
        while not seen and time.monotonic() < deadline:
            seen = dropped()
            time.sleep(0.005)
        s.stop(kill=True)
        self.assertGreater(seen, 0, "expiry never began")
        s.start()
        sample = keys[::400] + keys[-1:]
        for key in sample:
            status, a, _ = s.request("GET", "/v1/operations/" + key)
            self.assertIn(status, (200, 410), (key, seen, a))
            if status == 200:
                self.assertEqual((a["key"], a["state"]), (key, "approved"))
        for key in sample[::5]:
            self.assertIn(s.pay(key, **SALE)[0], (200, 410), key)
        self.assertEqual(s.journal_calls(), 1)
        s.stop()
        with state_database(s) as db:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
            kept = {r[0] for r in db.execute("SELECT key FROM operations")}
            gone = {r[0] for r in db.execute("SELECT key FROM dropped")}
        self.assertEqual(kept & gone, set())
        self.assertEqual(set(keys) - kept - gone, set(), "keys forgotten")
        self.assertIn("probe", kept)


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
class Import(ServiceCase):
    """A state of the older line format is imported at the first start;
    a line file that an older brennickd left later beside the database adds
    what the database does not know."""

    def setUp(self):
        self.body_hash = stored_hash(self, SALE)
        self.now = now = int(time.time())
        self.done = legacy_answer("imp-done", "1111111111111111", iso(now - 3600), "123456789012")
        self.text = (start_line("imp-done", self.body_hash, legacy_op("1111111111111111", iso(now - 3600)))
                     + done_line("imp-done", self.body_hash, now - 3590, self.done)
                     + start_line("imp-cut", self.body_hash, legacy_op("0123456789abcdef", iso(now - 600)))
                     # A power cut in the append: no line feed, yet it ends in a brace.
                     + '{"event":"done","key":"imp-torn","hash":"%s","at":%d,"answer":{"state":"appr}'
                     % (self.body_hash, now))
        self.s = legacy_service(self, self.text)
        self.legacy = os.path.join(self.s.state, LEGACY)

    def test_the_older_line_format_is_imported_once(self):
        s = self.s
        for _ in range(2):
            self.assertEqual(s.request("GET", "/v1/operations/imp-done")[:2], (200, self.done))
            self.assertEqual(s.pay("imp-done", **SALE)[:2], (200, self.done))
            status, a, _ = s.request("GET", "/v1/operations/imp-cut")
            self.assertEqual((status, a["state"], a["run"]), (200, "unknown", "0123456789abcdef"))
            self.assertEqual(s.pay("imp-cut", **SALE)[1]["state"], "unknown")
            self.assertEqual(s.request("GET", "/v1/operations/imp-torn")[0], 404)
            self.assertEqual(s.request("GET", "/v1/operations/imp-torn")[0], 404)
            self.assertIsNone(s.process.poll())
            s.stop()
            s.start()
        self.assertEqual(s.journal_calls(), 0)
        self.assertFalse(os.path.exists(self.legacy))
        with open(self.legacy + ".imported") as f:
            self.assertEqual(f.read(), self.text)

    def test_a_line_file_left_beside_the_database_adds_only_what_it_lacks(self):
        s = self.s
        s.stop()
        # An older brennickd ran on the folder after the import: it paid a
        # new key, found the cut-off run's end, and holds an answer of its
        # own for a key the database answered already.
        late = legacy_answer("imp-late", "2222222222222222", iso(self.now), "222222222222")
        cut = legacy_answer("imp-cut", "0123456789abcdef", iso(self.now - 600), "333333333333")
        other = dict(self.done, rrn="444444444444")
        merged = "".join(done_line(key, self.body_hash, self.now, answer)
                         for key, answer in (("imp-late", late), ("imp-cut", cut), ("imp-done", other)))
        with open(self.legacy, "w") as f:
            f.write(merged)
        for _ in range(2):
            s.start()
            self.assertEqual(s.request("GET", "/v1/operations/imp-late")[:2], (200, late))
            self.assertEqual(s.request("GET", "/v1/operations/imp-cut")[:2], (200, cut))
            self.assertEqual(s.request("GET", "/v1/operations/imp-done")[:2], (200, self.done))
            self.assertEqual(s.request("GET", "/v1/operations/imp-torn")[0], 404)
            s.stop()
        self.assertEqual(s.journal_calls(), 0)
        self.assertFalse(os.path.exists(self.legacy))
        kept = {}
        for name in os.listdir(s.state):
            if name.startswith(LEGACY + ".imported"):
                with open(os.path.join(s.state, name)) as f:
                    kept[name] = f.read()
        # Neither file lost: the first import's stays under its name.
        self.assertEqual(kept.pop(LEGACY + ".imported"), self.text)
        self.assertEqual(list(kept.values()), [merged])


if __name__ == "__main__":
    unittest.main()
