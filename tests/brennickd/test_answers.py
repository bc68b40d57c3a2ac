"""brennickd answers only what the run it started reported: a lost end is
unknown, a full state disk runs nothing, a stop lets a payment finish, a
restart finds the end in the journal, no card number leaves it."""
import json
import os
import shutil
import signal
import subprocess
import threading
import time
import unittest

from service_fixture import BIN, Service, ServiceCase
from test_money_rules import DATABASE, insert, row_like, state_bytes, state_database, wait_for

SALE = {"operation": "purchase", "amount": 221, "currency": 643, "trace_id": "INV-7"}


def in_thread(f, *args, **kwargs):
    out = []

    def run():
        try:
            out.append(f(*args, **kwargs))
        except OSError as e:
            out.append(e)
    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t, out


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
class Answers(ServiceCase):
    def test_an_approval_that_lost_its_end_is_unknown(self):
        s = self.service(env={"PAYSIM_FAULT": "vanish-after"})
        status, a, _ = s.pay("v", **SALE)
        self.assertEqual((status, a["state"], a["exit"]), (200, "unknown", 2))
        self.assertRegex(a["run"], "^[0-9a-f]{16}$")
        self.assertEqual((a["trace_id"], a["operation"], a["key"]), ("INV-7", "purchase", "v"))

    def test_a_fault_after_the_answer_keeps_it_and_one_before_is_unknown(self):
        s = self.service(env={"PAYSIM_FAULT": "crash-after"})
        a = s.pay("after", **SALE)[1]
        self.assertEqual((a["state"], a["exit"], a["library_fault"], a["rc"]), ("approved", 4, True, "00"))
        s.stop()
        s.env["PAYSIM_FAULT"] = "crash"
        s.start()
        self.assertEqual(s.pay("before", **SALE)[1]["state"], "unknown")

    @unittest.skipIf(os.environ.get("BRENNICK_SANITIZED"), "a preloaded library cannot precede the sanitizer")
    def test_the_start_is_on_disk_before_brennick_runs(self):
        s = self.service(env={"LD_PRELOAD": os.path.join(BIN, "failing_flush.so")})
        log = os.path.join(s.root, "flushes.txt")
        s.answer_with_fixture(BRENNICK_FLUSH_LOG=log)
        time.sleep(0.5)   # the start's own writes, on its workers too, are not the payment's
        if os.path.exists(log):
            os.remove(log)
        self.assertEqual(s.pay("durable", **SALE)[0], 200)
        with open(log) as f:
            events = f.read().splitlines()
        # The commit's flush: of the write-ahead log, or of the database itself.
        state = [i for i, e in enumerate(events) if e.startswith("sync " + os.path.join(s.state, DATABASE))]
        self.assertTrue(state, events)
        brennick_began = min(i for i, e in enumerate(events) if e.startswith("sync " + s.exchange))
        self.assertLess(state[0], brennick_began, events)
        self.assertIn("entered", events[brennick_began:])

    def test_the_answer_is_the_runs_own_after_the_exchange_folder_moved(self):
        s = self.service()
        self.assertEqual(s.pay("a", **SALE)[1]["state"], "approved")
        moved = os.path.join(s.root, "moved")
        os.makedirs(moved)
        key = os.path.join(s.root, "registry", "software", "Merot", "Dovrex Auth Library")
        with open(os.path.join(key, "ExchangePath"), "w") as f:
            f.write(moved + "\n")
        status, a, _ = s.pay("b", operation="purchase", amount=10051)
        self.assertEqual((a["state"], a["rc"], a["amount"]), ("declined", "51", 10051))

    def test_duplicate_fields_and_foreign_hosts_are_refused(self):
        s = self.service(["--allow-origin", "http://127.0.0.1:9000"])
        status, a, _ = s.request("POST", "/v1/operations", key="d",
                                 raw=b'{"operation":"purchase","amount":221,"amount":999999}')
        self.assertEqual(status, 400)
        status, _, h = s.request("GET", "/v1/status", headers={"Host": "pay.example:%s" % s.base.split(":")[-1],
                                                               "Origin": "http://127.0.0.1:9000"})
        self.assertEqual(status, 421)
        self.assertEqual(h["Access-Control-Allow-Origin"], "http://127.0.0.1:9000")
        self.assertEqual(s.request("GET", "/v1/status", headers={"Host": "localhost:" + s.base.split(":")[-1]})[0],
                         200)
        self.assertEqual(s.journal_calls(), 0)

    def test_a_long_run_is_answered_running_and_then_asked_for(self):
        s = self.service(["--wait", "1"], env={"PAYSIM_DELAY_MS": "2500"})
        status, a, _ = s.pay("w", **SALE)
        self.assertEqual((status, a["state"]), (202, "running"))
        time.sleep(2.5)
        self.assertEqual(s.request("GET", "/v1/operations/w")[1]["state"], "approved")

    def test_a_kill_during_the_run_is_mended_from_the_journal(self):
        s = self.service(env={"PAYSIM_DELAY_MS": "1500"})
        in_thread(s.pay, "k", **SALE)
        time.sleep(0.7)
        s.stop(kill=True)
        s.start()
        # The run ends on its own, its report unread; its journal end line
        # settles the key once it stands there (later on a slow machine).
        for _ in range(50):
            status, a, _ = s.request("GET", "/v1/operations/k")
            if a["state"] != "unknown":
                break
            time.sleep(0.2)
        self.assertEqual((a["state"], a["rc"], a["amount"]), ("approved", "00", 221))
        self.assertEqual(s.journal_calls(), 1)

    def test_a_stop_lets_the_running_payment_finish(self):
        s = self.service(env={"PAYSIM_DELAY_MS": "1500"})
        t, out = in_thread(s.pay, "t", **SALE)
        time.sleep(0.5)
        s.process.send_signal(signal.SIGTERM)
        time.sleep(0.2)
        self.assertEqual(s.pay("late", **SALE)[0], 503)
        t.join(10)
        self.assertEqual(out[0][1]["state"], "approved")
        self.assertEqual(s.process.wait(10), 0)

    def test_a_helper_of_the_library_holds_neither_answer_nor_port(self):
        s = self.service()
        # The library answers 00 and a whole card number in three fields.
        pan, text, kind = b"4111111111111111", b"CARD 4111111111111111 OK", b"4111-1111-1111-1111"
        s.answer_with_fixture(((258, b"00\0"), (72, pan + b"\0"), (586, text + b"\0"), (262, kind + b"\0")),
                              BRENNICK_FIXTURE_HELPER="8")
        began = time.monotonic()
        status, a, _ = s.pay("h", **SALE)
        self.assertLess(time.monotonic() - began, 4)
        self.assertEqual(a["state"], "approved")
        port = s.base.split(":")[-1]
        s.stop()
        for where in (json.dumps(a).encode(), state_bytes(s)):
            self.assertNotIn(b"4111111111111111", where.replace(b"-", b""))
        # The port is free again at once, the helper still asleep.
        s.args[s.args.index("--listen") + 1] = "127.0.0.1:" + port
        s.start()


    def test_answers_older_than_the_days_kept_are_dropped(self):
        s = self.service(["--keep-days", "90"])
        s.pay("fresh", **SALE)
        s.stop()
        now = int(time.time())
        with state_database(s) as db:
            insert(db, [row_like(db, "fresh", key, run="%016x" % (0xd000 + days), ended_at=now - days * 86400)
                        for key, days in (("old", 91), ("kept", 89))])
        s.start()
        # Expiry runs on a worker soon after the start; the key stays spent.
        self.assertTrue(wait_for(lambda: s.request("GET", "/v1/operations/old")[0] == 410))
        for key in ("fresh", "kept"):
            self.assertEqual(s.request("GET", "/v1/operations/" + key)[1]["state"], "approved")
        s.stop()
        with state_database(s) as db:
            self.assertEqual(sorted(r[0] for r in db.execute("SELECT key FROM operations")), ["fresh", "kept"])
            self.assertEqual([r[0] for r in db.execute("SELECT key FROM dropped")], ["old"])


@unittest.skipUnless(BIN and os.geteuid() == 0 and shutil.which("unshare"),
                     "needs root for a full tmpfs of its own")
class FullStateDisk(unittest.TestCase):
    def test_nothing_runs_whose_start_cannot_be_recorded(self):
        s = Service()
        self.addCleanup(s.close)
        s.stop()
        own_tmpfs = "mount -t tmpfs -o size=%s,mode=0700 tmpfs \"$0\" && "
        # On a 4 KiB tmpfs of brennickd's own, filled up: no database can
        # even be made, and the start says so.
        full = own_tmpfs % "4k" + "(cat /dev/zero > \"$0/fill\" 2>/dev/null; true) && exec \"$@\""
        run = subprocess.run(["unshare", "-m", "sh", "-c", full, s.state] + s.args, env=s.env, capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(run.returncode, 2)
        self.assertIn(s.state, run.stderr)
        # With room at the start, and none left once it runs: filled through
        # the service's own view of the folder.
        s.args = ["unshare", "-m", "sh", "-c", own_tmpfs % "1m" + "exec \"$@\"", s.state] + s.args
        s.start()
        fill = os.open("/proc/%d/root%s/fill" % (s.process.pid, s.state), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fill, bytes(65536)):
                pass
        except OSError:
            pass
        finally:
            os.close(fill)
        self.assertEqual(s.pay("f", **SALE)[0], 503)
        # The status says so as long as the disk takes no start, whatever
        # the service's own workers write or skip meanwhile.
        for _ in range(6):
            self.assertEqual(s.request("GET", "/v1/status")[1]["state_file"], "failing")
            time.sleep(0.3)
        self.assertEqual(s.pay("g", **SALE)[0], 503)
        self.assertEqual(s.journal_calls(), 0)

if __name__ == "__main__":
    unittest.main()
