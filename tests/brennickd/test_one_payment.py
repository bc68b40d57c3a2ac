"""brennickd never takes one payment for another: a key is matched to its run
by the id brennickd gave it, one service holds a state, what it stores
holds no card number, and neither a vanished log reader nor a flood on the
report channel costs a payment."""
import json
import os
import signal
import subprocess
import threading
import time
import unittest

from service_fixture import BIN, Service, ServiceCase
from test_money_rules import insert, row_like, state_database

SALE = {"operation": "purchase", "amount": 221, "currency": 643, "trace_id": "INV-7"}
CARD = "4111111111111111"


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
class OnePayment(ServiceCase):
    def journal_lines(self, s):
        lines = []
        for name in sorted(os.listdir(s.journal)):
            with open(os.path.join(s.journal, name)) as f:
                lines += [json.loads(line) for line in f]
        return lines

    def test_a_cut_off_key_never_takes_the_answer_of_another_run(self):
        s = self.service()
        b = s.pay("b", operation="purchase", amount=999, currency=643)[1]
        ends = [l for l in self.journal_lines(s) if l["event"] == "end"]
        s.stop()
        with state_database(s) as db:
            run = db.execute("SELECT run FROM operations WHERE key = 'b'").fetchone()[0]
            # The id brennickd gave before the run is the run's own in the journal.
            self.assertEqual((b["state"], b["run"], ends[0]["run"]), ("approved", run, run))
            # Sale A, cut off before its call line, started before B on the
            # same lane: only its own run id may settle it. No process id is
            # kept, so none can tie A to B's run.
            started = "2026-01-01T10:00:00.000+00:00"
            insert(db, [row_like(db, "b", "a", op_fields={"started": started}, run="0123456789abcdef",
                                 started=started, state="running", open=1, answer=None, ended_at=None)])
        s.start()
        a = s.request("GET", "/v1/operations/a")[1]
        self.assertEqual((a["state"], a["amount"], a["rrn"]), ("unknown", None, None))

    def test_a_second_service_on_one_state_is_refused_whatever_became_of_the_lock_file(self):
        s = self.service()
        said = "another brennickd (process %d) serves the state folder %s" % (s.process.pid, s.state)
        run = subprocess.run(s.args, env=s.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 2)
        self.assertIn(said, run.stderr)
        self.assertNotIn("brennickd.lock", run.stderr)
        # A careless hand removes the file: the folder is still held.
        os.remove(os.path.join(s.state, "brennickd.lock"))
        run = subprocess.run(s.args, env=s.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertIn("another brennickd serves the state folder %s" % s.state, run.stderr)
        self.assertEqual(s.pay("still", **SALE)[1]["state"], "approved")
        self.assertEqual(s.journal_calls(), 1)

    def test_files_anybody_may_write_are_refused(self):
        s = self.service()
        s.stop()
        config = s.write_config("wait = 5\n")
        for path, mode, args, words in ((config, 0o666, ["--config", config], "configuration file"),
                                        (os.path.join(s.root, "token"), 0o602, [], "may be written by anybody"),
                                        (s.state, 0o777, [], "state folder")):
            os.chmod(path, mode)
            run = subprocess.run(s.args + args, env=s.env, capture_output=True, text=True, timeout=30)
            self.assertEqual(run.returncode, 2, path)
            self.assertIn(words, run.stderr)
            os.chmod(path, 0o700 if os.path.isdir(path) else 0o600)

    def test_its_own_files_are_its_own_whatever_the_umask(self):
        page = "https://pos.example"
        s = self.service(["--allow-origin", page])
        s.stop()
        log = os.path.join(s.root, "service.log")
        s.args += ["--log-file", log]
        old = os.umask(0)
        try:
            s.start()
        finally:
            os.umask(old)
        self.assertEqual(s.pay("k", **SALE)[1]["state"], "approved")
        code = s.request("POST", "/v1/pairing-codes", {"scope": "pay"})[1]["code"]
        self.assertEqual(s.request("POST", "/v1/pair", {"code": code}, token=None, headers={"Origin": page})[0], 200)
        tokens = os.path.join(s.state, "brennickd-tokens.json")
        database = os.path.join(s.state, "brennickd-state.sqlite")
        for path in (tokens, database, database + "-wal", os.path.join(s.state, "brennickd.lock"), log):
            self.assertEqual(oct(os.stat(path).st_mode & 0o777), oct(0o600), path)
        s.stop()
        for path in (tokens, database):
            os.chmod(path, 0o666)
            run = subprocess.run(s.args, env=s.env, capture_output=True, text=True, timeout=30)
            self.assertEqual(run.returncode, 2, path)
            self.assertIn("the state file %s may be written by anybody" % path, run.stderr)
            os.chmod(path, 0o600)

    def test_no_card_number_in_start_lines_logs_or_unknown_answers(self):
        # The key is the register's own id, kept as it came to be found again;
        # everywhere else it is masked like the trace id.
        s = self.service(env={"PAYSIM_FAULT": "vanish-after"})
        a = s.pay(CARD, operation="purchase", amount=221, trace_id=CARD)[1]
        self.assertEqual(a["state"], "unknown")
        s.stop(kill=True)
        with state_database(s) as db:
            rows = [dict(r) for r in db.execute("SELECT * FROM operations")]
        self.assertEqual([r.pop("key") for r in rows], [CARD])
        s.start()
        again = s.request("GET", "/v1/operations/" + CARD)[1]
        with open(s.log) as log:
            for text in (json.dumps(a), json.dumps(again), log.read(), json.dumps(rows)):
                self.assertNotIn(CARD, text)

    def test_a_vanished_log_reader_costs_no_answer(self):
        s = self.service()
        s.stop()
        reader, writer = os.pipe()
        s.process = subprocess.Popen(s.args, env=s.env, stdout=subprocess.PIPE, stderr=writer, text=True)
        os.close(writer)
        s.base = "http://" + s.process.stdout.readline().split()[-1]
        os.close(reader)
        status, a, _ = s.pay("p", **SALE)
        self.assertEqual((status, a["state"]), (200, "approved"))
        self.assertGreater(s.request("GET", "/v1/status")[1]["log_lines_lost"], 0)
        self.assertIsNone(s.process.poll())

    def test_a_flood_on_the_report_channel_is_unknown_and_not_kept(self):
        s = self.service()
        s.stop()
        flood = os.path.join(s.root, "flood.sh")
        with open(flood, "w") as f:
            f.write("#!/bin/sh\nhead -c 100663296 /dev/zero | tr '\\0' x >&3\n")
        os.chmod(flood, 0o755)
        s.args += ["--brennick", flood]
        s.start()
        before = peak_kib(s.process.pid)
        status, a, _ = s.pay("f", **SALE)
        self.assertEqual((status, a["state"]), (200, "unknown"))
        self.assertLess(peak_kib(s.process.pid) - before, 24 * 1024)

    def test_a_reload_during_a_payment_keeps_its_answer_readable(self):
        origin = "http://127.0.0.1:9000"
        s = self.service(env={"PAYSIM_DELAY_MS": "1500"})
        s.stop()
        config = s.write_config("allow-origin = %s\n" % origin)
        s.args += ["--config", config]
        s.start()
        results = []
        paying = threading.Thread(target=lambda: results.append(
            s.request("POST", "/v1/operations", SALE, key="r", headers={"Origin": origin})))
        paying.start()
        time.sleep(0.5)
        with open(config, "w") as f:
            f.write("allow-origin = https://pos.example\n")
        s.process.send_signal(signal.SIGHUP)
        paying.join(10)
        status, a, headers = results[0]
        self.assertEqual((status, a["state"], headers["Access-Control-Allow-Origin"]), (200, "approved", origin))
        after = s.request("GET", "/v1/operations/r", headers={"Origin": origin})[2]
        self.assertIsNone(after["Access-Control-Allow-Origin"])


class Recovery(unittest.TestCase):
    @unittest.skipUnless(BIN, "runs from the POSIX build's tests")
    def test_the_last_operation_settles_only_the_sale_of_its_trace_id(self):
        s = Service(env={"PAYSIM_FAULT": "vanish-after"})
        self.addCleanup(s.close)
        unknown = s.pay("u1", operation="purchase", amount=221, trace_id="A-1", lane="L")[1]
        self.assertEqual((unknown["state"], unknown["resolve"]),
                         ("unknown", "ask the lane's last operation: it settles this payment only where it proves it; else a person closes it"))
        s.stop()
        del s.env["PAYSIM_FAULT"]
        s.start()
        # Another sale of the same amount was the terminal's last: it tells
        # nothing about A-1.
        self.assertEqual(s.pay("p2", operation="purchase", amount=221, trace_id="B-2", lane="L")[1]["state"], "approved")
        last = s.pay("q1", operation="last", lane="L")[1]
        self.assertEqual((last["trace_id"], last["amount"]), ("B-2", 221))
        self.assertEqual(s.request("GET", "/v1/operations/u1")[1]["state"], "unknown")


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))


if __name__ == "__main__":
    unittest.main()
