"""The terminal's last operation settles a payment nobody heard the end of
only when it is that payment: never with another sale's money, never from a
refund, never across another run of the lane."""
import os
import subprocess
import unittest

from service_fixture import BIN, ServiceCase


def restart(s, fault=None):
    s.stop()
    s.env.pop("PAYSIM_FAULT", None)
    if fault:
        s.env["PAYSIM_FAULT"] = fault
    s.start()


def sale(lane, trace_id, amount=221):
    return {"operation": "purchase", "amount": amount, "currency": 643, "trace_id": trace_id, "lane": lane}


def last(lane):
    return {"operation": "last", "lane": lane}


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
class Settlement(ServiceCase):
    def test_the_last_operation_settles_only_the_payment_it_proves(self):
        s = self.service()
        # Lane 1: INV-7 approved, then refunded; its second attempt dies
        # before the terminal hears of it.
        first = s.pay("s1", **sale("1", "INV-7"))[1]
        self.assertEqual(first["state"], "approved")
        refund = dict(sale("1", "INV-7"), operation="refund", rrn=first["rrn"])
        self.assertEqual(s.pay("r1", **refund)[1]["state"], "approved")
        # Lane 4: the same, without the refund.
        self.assertEqual(s.pay("s5", **sale("4", "INV-7"))[1]["state"], "approved")
        restart(s, "vanish")
        self.assertEqual(s.pay("s2", **sale("1", "INV-7"))[1]["state"], "unknown")
        self.assertEqual(s.pay("s6", **sale("4", "INV-7"))[1]["state"], "unknown")
        # Lane 5: a sale that never reached the terminal, then one it charged.
        self.assertEqual(s.pay("s7", **sale("5", "INV-10"))[1]["state"], "unknown")
        # Lane 2: a sale whose trace id passes as a card number, and lane 3:
        # INV-9, both charged by the terminal and unheard.
        restart(s, "vanish-after")
        self.assertEqual(s.pay("s3", **sale("2", "4111111111111111", 300))[1]["state"], "unknown")
        self.assertEqual(s.pay("s4", **sale("3", "INV-9"))[1]["state"], "unknown")
        self.assertEqual(s.pay("s8", **sale("5", "INV-11"))[1]["state"], "unknown")
        restart(s)

        # The refund of the first INV-7 is the terminal's last: no sale of it.
        told = s.pay("q1", **last("1"))[1]
        self.assertEqual((told["trace_id"], told["settled"]), ("INV-7", False))
        self.assertIn("refund", told["why"])
        self.assertEqual(s.request("GET", "/v1/operations/s2")[1]["state"], "unknown")
        # The first sale is the terminal's last: its RRN is s5's.
        told = s.pay("q4", **last("4"))[1]
        self.assertEqual((told["trace_id"], told["settled"]), ("INV-7", False))
        self.assertIn("answer of key s5", told["why"])
        self.assertEqual(s.request("GET", "/v1/operations/s6")[1]["state"], "unknown")
        # A question names no trace id: the terminal's is the only one compared.
        status, refused, _ = s.pay("q1b", operation="last", lane="3", trace_id="INV-9")
        self.assertEqual((status, refused["field"]), (422, "trace_id"))

        # Lane 3: a run of Brennick outside brennickd came between.
        between = subprocess.run([os.path.join(BIN, "brennick"), "/o7", "/quarnid3"], env=s.env,
                                 cwd=s.exchange, capture_output=True, timeout=60)
        self.assertEqual(between.returncode, 0, between.stderr)
        told = s.pay("q3", **last("3"))[1]
        self.assertEqual((told["trace_id"], told["settled"]), ("INV-9", False))
        self.assertIn("another run", told["why"])
        self.assertEqual(s.request("GET", "/v1/operations/s4")[1]["state"], "unknown")

        # Lane 2: the terminal tells s3 itself; it is settled before the
        # question's answer leaves.
        told = s.pay("q2", **last("2"))[1]
        self.assertEqual((told["settled"], told["settled_key"]), (True, "s3"), told.get("why"))
        settled = s.request("GET", "/v1/operations/s3")[1]
        self.assertEqual((settled["state"], settled["rrn"], settled["amount"], settled["resolved_by"]["key"]),
                         ("approved", told["rrn"], 300, "q2"))
        self.assertEqual(settled["trace_id"], "411111******1111")
        # Lane 5: the terminal's trace id picks the one it charged.
        told = s.pay("q5", **last("5"))[1]
        self.assertEqual((told["settled"], told["settled_key"]), (True, "s8"), told.get("why"))
        self.assertEqual(s.request("GET", "/v1/operations/s7")[1]["state"], "unknown")
        # Asked again, it settles nothing more and changes nothing.
        again = s.pay("q2b", **last("2"))[1]
        self.assertFalse(again["settled"])
        self.assertEqual(s.request("GET", "/v1/operations/s3")[1], settled)

        with open(s.log) as f:
            log = f.read()
        self.assertIn("unknown s2 lane 1 trace INV-7 amount 221", log)
        self.assertIn("settled s3 lane 2 trace 411111******1111 amount 300 as approved from the last operation q2",
                      log)
        self.assertNotIn("4111111111111111", log)


if __name__ == "__main__":
    unittest.main()
