"""Payments whose end nobody knows: counted by health, listed by status,
closed by a person with a reason, and never run again."""
import os
import subprocess
import time
import unittest

from service_fixture import BIN, ServiceCase
from test_money_rules import PAY_TOKEN, SALE, in_thread, wait_for, with_pay_token


def admin(s, *words):
    """brennickd's administrator command against the running service s."""
    port = s.base.rsplit(":", 1)[1]
    return subprocess.run([os.path.join(BIN, "brennickd"), "--token-file", os.path.join(s.root, "token"),
                           "--listen", "127.0.0.1:" + port, *words],
                          capture_output=True, text=True, timeout=30, env=s.env)


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
class Unknowns(ServiceCase):
    def test_an_unknown_payment_is_seen_and_closed_by_a_person(self):
        s = self.service(env={"PAYSIM_DELAY_MS": "1500"})
        # The terminal charges, the report never comes.
        with_pay_token(s, PAYSIM_FAULT="vanish-after")
        page = {"token": PAY_TOKEN}
        in_thread(s.request, "POST", "/v1/operations", dict(SALE, lane="2"), key="u-1", **page)
        time.sleep(0.7)
        s.stop(kill=True)
        time.sleep(2)
        del s.env["PAYSIM_FAULT"]
        s.start()
        self.assertEqual(s.request("GET", "/v1/operations/u-1", **page)[1]["state"], "unknown")
        # Health still answers 200: the service works, a person must act.
        self.assertTrue(wait_for(lambda: s.request("GET", "/v1/health", token=None)[1].get("unknown") == 1))
        self.assertEqual(s.request("GET", "/v1/health", token=None)[0], 200)
        listed = s.request("GET", "/v1/status")[1]["unknown"]
        self.assertEqual([(u["key"], u["lane"], u["trace_id"], u["amount"]) for u in listed],
                         [("u-1", "2", SALE["trace_id"], SALE["amount"])])
        # The administrator at the machine sees the same without curl.
        said = admin(s, "status")
        self.assertEqual(said.returncode, 0, said.stderr)
        self.assertIn("1 payment nobody knows the end of", said.stdout)
        self.assertRegex(said.stdout, r"u-1  lane 2  trace %s  amount %d" % (SALE["trace_id"], SALE["amount"]))
        # The page closes its own key, after a refusal that names what is missing.
        close = "/v1/operations/u-1/close"
        status, refused, _ = s.request("POST", close, {"as": "not-charged"}, **page)
        self.assertEqual((status, refused["field"]), (400, "reason"))
        status, closed, _ = s.request("POST", close, {"as": "approved", "reason": "slip shows APPROVED"}, **page)
        self.assertEqual((status, closed["state"], closed["closed_as"], closed["closed_by"]),
                         (200, "closed", "approved", "pay"))
        # From then on it answers closed, and nothing runs again.
        self.assertEqual(s.request("POST", "/v1/operations", dict(SALE, lane="2"), key="u-1", **page)[1], closed)
        self.assertEqual(s.request("POST", close, {"as": "declined", "reason": "again"}, **page)[0], 409)
        said = admin(s, "close", "u-1", "--as", "declined", "--reason", "again")
        self.assertEqual(said.returncode, 2)
        self.assertIn("only an unknown payment is closed; this one is closed", said.stderr)
        self.assertTrue(wait_for(lambda: s.request("GET", "/v1/health", token=None)[1].get("unknown") == 0))
        s.stop()
        s.start()
        self.assertEqual(s.request("GET", "/v1/operations/u-1")[1], closed)
        self.assertEqual(s.journal_calls(), 1)
        with open(s.log) as f:
            log = f.read()
        # Said at warning level, with what a person needs to find the sale.
        self.assertIn("unknown u-1 lane 2 trace MR-1 amount 221: brennickd stopped during its run", log)
        self.assertIn("closed u-1 lane 2 trace MR-1 amount 221 as approved by pay", log)

    def test_the_administrator_closes_from_the_command_line_and_nothing_of_nothing_is_charged(self):
        s = self.service(env={"PAYSIM_DELAY_MS": "1500", "PAYSIM_FAULT": "vanish-after"})
        in_thread(s.pay, "u-2", **SALE)
        time.sleep(0.7)
        s.stop(kill=True)
        time.sleep(2)
        del s.env["PAYSIM_FAULT"]
        s.start()
        said = admin(s, "close", "u-2", "--as", "not-charged")
        self.assertEqual(said.returncode, 2)
        self.assertIn("--reason", said.stderr)
        said = admin(s, "close", "u-2", "--as", "not-charged", "--reason", "the terminal shows no sale")
        self.assertEqual(said.returncode, 0, said.stderr)
        self.assertEqual(said.stdout, "closed u-2 as not-charged\n")
        self.assertEqual(s.request("GET", "/v1/operations/u-2")[1]["closed_by"], "admin")
        # An amount of 0 is refused before anything runs.
        for operation in ("purchase", "refund"):
            status, a, _ = s.pay("zero-" + operation, operation=operation, amount=0)
            self.assertEqual((status, a["field"]), (422, "amount"))
        self.assertEqual(s.journal_calls(), 1)


if __name__ == "__main__":
    unittest.main()
