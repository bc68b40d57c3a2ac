"""Payments whose end nobody knows: counted by health, listed by status,
closed by a person with a reason, and never run again."""
import time
import unittest

from service_fixture import BIN, ServiceCase
from test_money_rules import PAY_TOKEN, SALE, in_thread, wait_for, with_pay_token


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
        self.assertTrue(wait_for(lambda: s.request("GET", "/v1/health", token=None)[1].get("unknown") == 0))
        s.stop()
        s.start()
        self.assertEqual(s.request("GET", "/v1/operations/u-1")[1], closed)
        self.assertEqual(s.journal_calls(), 1)
        with open(s.log) as f:
            self.assertIn("closed u-1 as approved by pay", f.read())


if __name__ == "__main__":
    unittest.main()
