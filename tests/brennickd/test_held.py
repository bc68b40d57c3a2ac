"""What brennickd's store, answers, tokens, scopes and report channel do,
held: a cut line of the older state, a failed write, days kept, faults through the service,
stand-in Brennicks that lie, revoking, pairing codes, scopes, Hosts,
reloads, origins and headers."""
import json
import os
import signal
import time
import unittest

from service_fixture import BIN, TOKEN, Service, ServiceCase
from test_money_rules import LEGACY, insert, legacy_service, row_like, state_bytes, state_database, wait_for

SALE = {"operation": "purchase", "amount": 221, "currency": 643, "trace_id": "H-1"}
PAGE = "https://pos.example"


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
class Held(ServiceCase):
    def stand_in(self, s, script):
        """Restarts s on a stand-in Brennick: a shell script with the run id."""
        path = os.path.join(s.root, "stand-in.sh")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, 0o755)
        s.stop()
        s.args += ["--brennick", path]
        s.start()

    def test_a_cut_last_line_and_what_follows_it(self):
        # A power cut in the append, in the older format's file that the
        # first start imports.
        s = legacy_service(self, '{"event":"start","key":"cut","hash":"00')
        self.assertTrue(os.path.exists(os.path.join(s.state, LEGACY + ".imported")))
        self.assertEqual(s.request("GET", "/v1/operations/cut")[0], 404)
        self.assertEqual(s.pay("after", **SALE)[1]["state"], "approved")
        self.assertEqual(s.request("GET", "/v1/operations/after")[1]["state"], "approved")
        s.stop()
        s.start()
        self.assertEqual(s.request("GET", "/v1/operations/after")[1]["state"], "approved")

    @unittest.skipIf(os.environ.get("BRENNICK_SANITIZED"), "a preloaded library cannot precede the sanitizer")
    def test_a_failed_write_leaves_the_database_whole(self):
        s = self.service(["--keep-days", "1"])
        self.assertEqual(s.pay("kept", **SALE)[1]["state"], "approved")
        s.stop()
        old = ["old-%d" % i for i in range(1200)]   # more than one transaction
        with state_database(s) as db:   # expired: the start drops them
            insert(db, [row_like(db, "kept", key, run="%016x" % (0xe000 + i), ended_at=int(time.time()) - 2 * 86400)
                        for i, key in enumerate(old)])
        # Whichever flush fails, at the start or during expiry, the flush
        # that failed is no hole in the database.
        for nth in range(1, 4):
            s.env.update(LD_PRELOAD=os.path.join(BIN, "failing_flush.so"), BRENNICK_FAIL_FLUSH="any:EIO:%d" % nth)
            try:
                s.start()
            except RuntimeError:
                s.process.wait(10)   # a start refused on a failing disk
            else:
                time.sleep(0.5)
                self.assertEqual(s.request("GET", "/v1/operations/kept")[1]["state"], "approved", nth)
            s.stop()
            with state_database(s) as db:
                self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok", nth)
        del s.env["LD_PRELOAD"], s.env["BRENNICK_FAIL_FLUSH"]
        s.start()
        self.assertEqual(s.request("GET", "/v1/operations/kept")[1]["state"], "approved")
        for key in old[::7]:
            self.assertIn(s.request("GET", "/v1/operations/" + key)[0], (200, 410), key)

    def test_days_kept_are_days_and_an_unknown_key_outlives_expiry(self):
        s = self.service(["--keep-days", "1"], env={"PAYSIM_FAULT": "vanish-after"})
        self.assertEqual(s.pay("lost", **SALE)[1]["state"], "unknown")
        s.stop()
        now = int(time.time())
        with state_database(s) as db:
            insert(db, [row_like(db, "lost", key, {"state": "declined", "rc": "51"}, run="%016x" % (0xf000 + age),
                                 state="declined", ended_at=now - age)
                        for key, age in (("hours", 3 * 3600), ("days", 2 * 86400))])
            db.execute("UPDATE operations SET ended_at = ? WHERE key = 'lost'", (now - 2 * 86400,))
        for _ in range(2):
            s.start()
            self.assertTrue(wait_for(lambda: s.request("GET", "/v1/operations/days")[0] == 410))
            s.stop()
        s.start()
        self.assertEqual(s.request("GET", "/v1/operations/hours")[0], 200)
        self.assertEqual(s.request("GET", "/v1/operations/days")[0], 410)
        self.assertEqual(s.pay("lost", **SALE)[1]["state"], "unknown")
        self.assertEqual(s.journal_calls(), 1)   # never run again

    def test_exit_after_the_answer_and_a_run_that_reports_nothing(self):
        s = self.service(env={"PAYSIM_FAULT": "exit-after"})
        a = s.pay("exit", **SALE)[1]
        self.assertEqual((a["state"], a["exit"], a["library_fault"], a["rc"]), ("approved", 4, True, "00"))
        self.stand_in(s, 'echo "ERROR: Invalid instance id!" >&2\nexit 2\n')
        a = s.pay("nothing", **SALE)[1]
        self.assertEqual((a["state"], a["text"]), ("not-started", "Invalid instance id!"))

    def test_what_a_stand_in_reports_is_masked_and_a_foreign_end_is_unknown(self):
        s = self.service()
        end = ('{"event":"end","run":"%s","outcome":"completed","exit":0,"ms":1,'
               '"result":{"RC":"00","PAN":"4111111111111111","TEXT_MSG":"CARD 4111111111111111"}}')
        call = '{"event":"call","run":"$BRENNICK_RUN"}'
        self.stand_in(s, "echo '%s' >&3\necho '%s' >&3\n" % (call.replace("$BRENNICK_RUN", "'$BRENNICK_RUN'"),
                                                             end % "'$BRENNICK_RUN'"))
        a = s.pay("masked", **SALE)[1]
        self.assertEqual(a["state"], "approved")
        for text in (json.dumps(a).encode(), state_bytes(s)):
            self.assertNotIn(b"4111111111111111", text)
        self.stand_in(s, "echo '%s' >&3\necho '%s' >&3\n" % (call.replace("$BRENNICK_RUN", "'$BRENNICK_RUN'"),
                                                             end % "0123456789abcdef"))
        self.assertEqual(s.pay("foreign", **SALE)[1]["state"], "unknown")

    def test_revoking_pairing_codes_scopes_and_hosts(self):
        s = self.service(["--allow-origin", PAGE])
        port = s.base.rsplit(":", 1)[1]
        page = {"Origin": PAGE}
        code = s.request("POST", "/v1/pairing-codes", {})[1]
        self.assertEqual(code["scope"], "pay")   # a code asked without a scope
        paired = s.request("POST", "/v1/pair", {"code": code["code"]}, token=None, headers=page)[1]
        for bad in ("", paired["id"][:5], "t-"):
            self.assertEqual(s.request("DELETE", "/v1/tokens/" + bad)[0], 404, bad)
        self.assertEqual(s.request("GET", "/v1/operations/none", token=paired["token"], headers=page)[0], 404)
        # Five wrong codes void the pending ones, also after a new one is made.
        voided = s.request("POST", "/v1/pairing-codes", {"scope": "pay"})[1]["code"]
        for _ in range(5):
            s.request("POST", "/v1/pair", {"code": "000000" if voided != "000000" else "111111"}, token=None, headers=page)
        fresh = s.request("POST", "/v1/pairing-codes", {"scope": "pay"})[1]["code"]
        self.assertEqual(s.request("POST", "/v1/pair", {"code": voided}, token=None, headers=page)[0], 403)
        self.assertEqual(s.request("POST", "/v1/pair", {"code": fresh}, token=None, headers=page)[0], 200)
        # A page's token names no operation by number, and no administration.
        for number in (2, 3, 7):
            body = dict(SALE, operation=number)
            self.assertEqual(s.request("POST", "/v1/operations", body, key="n%d" % number, token=paired["token"],
                                       headers=page)[0], 403)
        for path, method in (("/v1/pairing-codes", "POST"), ("/v1/tokens", "GET")):
            self.assertEqual(s.request(method, path, {}, token=paired["token"], headers=page)[0], 403)
        self.assertEqual(s.journal_calls(), 0)
        self.assertEqual(s.request("GET", "/v1/status", headers={"Host": "localhost.evil.example:" + port})[0], 421)
        headers = {"X-Field-%d" % i: "x" for i in range(65)}
        self.assertEqual(s.request("GET", "/v1/health", token=None, headers=headers)[0], 431)

    def test_a_reload_refuses_a_bad_token_file_and_the_command_line_replaces_the_files_origins(self):
        s = self.service()
        s.stop()
        config = s.write_config("allow-origin = https://file.example\n")
        s.args += ["--config", config, "--allow-origin", PAGE]
        s.start()
        for origin, allowed in (("https://file.example", None), (PAGE, PAGE)):
            self.assertEqual(s.request("GET", "/v1/status", headers={"Origin": origin})[2]
                             ["Access-Control-Allow-Origin"], allowed)
        token = os.path.join(s.root, "token")
        for mode, text in ((0o644, "new-token-0123456789abcdef"), (0o600, "short")):
            with open(token, "w") as f:
                f.write(text + "\n")
            os.chmod(token, mode)
            s.process.send_signal(signal.SIGHUP)
            time.sleep(0.3)
            self.assertEqual(s.request("GET", "/v1/status", token=TOKEN)[0], 200, mode)


if __name__ == "__main__":
    unittest.main()
