"""Pairing: the administrator's code, a token bound to the page's origin,
its keys its own, the list and revoking."""
import os
import socket
import subprocess
import time
import unittest

from service_fixture import BIN, Service
from test_money_rules import insert, row_like, state_database

SALE = {"operation": "purchase", "amount": 221, "currency": 643, "trace_id": "T-1"}
PAGE = "https://pos.example"


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
class Pairing(unittest.TestCase):
    def setUp(self):
        self.s = Service(["--allow-origin", PAGE])
        self.addCleanup(self.s.close)

    def admin(self, *words):
        port = self.s.base.rsplit(":", 1)[1]
        return subprocess.run([os.path.join(BIN, "brennickd"), "--token-file", os.path.join(self.s.root, "token"),
                               "--listen", "127.0.0.1:" + port, *words],
                              capture_output=True, text=True, timeout=30, env=self.s.env)

    def pair(self, code, origin=PAGE):
        return self.s.request("POST", "/v1/pair", {"code": code}, token=None, headers={"Origin": origin})

    def test_pair_waits_for_a_service_that_starts_late(self):
        port = self.s.base.rsplit(":", 1)[1]
        self.s.stop()
        waiting = subprocess.Popen([os.path.join(BIN, "brennickd"), "--token-file", os.path.join(self.s.root, "token"),
                                    "--listen", "127.0.0.1:" + port, "pair"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.s.env)
        self.addCleanup(waiting.kill)
        time.sleep(2)
        self.s.args = [a.replace("127.0.0.1:0", "127.0.0.1:" + port) for a in self.s.args]
        self.s.start()
        out, err = waiting.communicate(timeout=30)
        self.assertEqual(waiting.returncode, 0, err)
        self.assertRegex(out, "^pairing code [0-9]{6} for a pay token")

    def test_commands_against_a_port_that_never_answers_end(self):
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)   # the kernel takes the connections; nobody ever answers
        port = silent.getsockname()[1]
        for words in (["pair"], ["status"]):
            began = time.monotonic()
            said = subprocess.run([os.path.join(BIN, "brennickd"), "--token-file", os.path.join(self.s.root, "token"),
                                   "--listen", "127.0.0.1:%d" % port, *words],
                                  capture_output=True, text=True, timeout=60, env=self.s.env)
            self.assertLess(time.monotonic() - began, 15, words)
            self.assertNotEqual(said.returncode, 0, words)
            self.assertIn("127.0.0.1:%d took the connection but gave no answer within 10 seconds" % port, said.stderr)

    def test_a_page_pairs_once_and_its_token_is_its_own(self):
        said = self.admin("pair")
        self.assertEqual(said.returncode, 0, said.stderr)
        code = said.stdout.split()[2]
        self.assertEqual(self.pair(code, "https://other.example")[0], 403)   # not an allowed origin
        with open(self.s.log) as f:
            self.assertIn('pairing refused to origin "https://other.example": not an allowed origin', f.read())
        status, paired, _ = self.pair(code)
        self.assertEqual((status, paired["scope"]), (200, "pay"))
        self.assertEqual(self.pair(code)[0], 403)   # once
        page = {"Origin": PAGE}
        token = paired["token"]
        s = self.s
        self.assertEqual(s.request("POST", "/v1/operations", SALE, key="k1", token=token, headers=page)[1]["state"],
                         "approved")
        self.assertEqual(s.request("GET", "/v1/operations/k1", token=token, headers=page)[0], 200)
        self.assertEqual(s.request("GET", "/v1/operations/k1", token=token,
                                   headers={"Origin": "https://evil.example"})[0], 403)
        self.assertEqual(s.request("GET", "/v1/operations/k1", token=token)[0], 403)   # no origin at all
        refund = dict(SALE, operation="refund")
        self.assertEqual(s.request("POST", "/v1/operations", refund, key="k2", token=token, headers=page)[0], 403)
        # The terminal's last operation moves no money: the page may ask it,
        # and finds its sales by trace id.
        last = s.request("POST", "/v1/operations", {"operation": "last"}, key="k3", token=token, headers=page)[1]
        self.assertEqual((last["state"], last["amount"], last["currency"]), ("approved", 221, 643))
        found = s.request("GET", "/v1/operations?trace_id=T-1", token=token, headers=page)[1]["operations"]
        self.assertEqual([a["key"] for a in found], ["k1"])
        # The administrator's key is none of the page's business, though it
        # carries the page's trace id and is the terminal's last operation.
        self.assertEqual(s.pay("admins", **SALE)[1]["state"], "approved")
        self.assertEqual(s.request("GET", "/v1/operations/admins", token=token, headers=page)[0], 404)
        found = s.request("GET", "/v1/operations?trace_id=T-%31", token=token, headers=page)[1]["operations"]
        self.assertEqual([a["key"] for a in found], ["k1"])   # its last character escaped, found all the same
        found = s.request("GET", "/v1/operations?trace_id=T-%31")[1]["operations"]
        self.assertEqual([a["key"] for a in found], ["k1", "admins"])
        told = s.request("POST", "/v1/operations", {"operation": "last"}, key="k4", token=token, headers=page)[1]
        self.assertEqual((told["state"], told["settled"]), ("approved", False))
        for hidden in ("trace_id", "rrn", "auth_code", "slip", "card"):
            self.assertNotIn(hidden, told)
        self.assertIn("rrn", s.request("GET", "/v1/operations/k4")[1])
        self.assertEqual(s.request("POST", "/v1/operations", SALE, key="admins", token=token, headers=page)[0], 422)
        self.assertEqual(s.request("GET", "/v1/operations/k1")[0], 200)

        # Kept across a restart, listed without the secret, then revoked.
        s.stop()
        s.start()
        listed = self.admin("tokens")
        self.assertIn(paired["id"], listed.stdout)
        self.assertIn(PAGE, listed.stdout)
        with open(os.path.join(s.state, "brennickd-tokens.json")) as kept:
            self.assertNotIn(token, listed.stdout + kept.read())
        self.assertEqual(s.request("GET", "/v1/operations/k1", token=token, headers=page)[0], 200)
        self.assertEqual(self.admin("tokens", "--revoke", paired["id"]).returncode, 0)
        self.assertEqual(s.request("GET", "/v1/operations/k1", token=token, headers=page)[0], 401)
        self.assertEqual(s.journal_calls(), 4)   # two sales and two questions

    def test_two_pages_of_one_origin_see_their_own_keys_only(self):
        s = self.s
        page = {"Origin": PAGE}
        tokens = []
        for _ in range(2):
            code = self.admin("pair").stdout.split()[2]
            tokens.append(self.pair(code)[1]["token"])
        a, b = tokens
        self.assertEqual(s.request("POST", "/v1/operations", SALE, key="a1", token=a, headers=page)[1]["state"],
                         "approved")
        self.assertEqual(s.request("GET", "/v1/operations/a1", token=b, headers=page)[0], 404)
        self.assertEqual(s.request("GET", "/v1/operations?trace_id=T-1", token=b, headers=page)[1]["operations"], [])
        self.assertEqual(s.request("POST", "/v1/operations/a1/close", {"as": "declined", "reason": "x"}, token=b,
                                   headers=page)[0], 404)
        # A key from before owners were kept answers the admin only.
        s.stop()
        with state_database(s) as db:
            insert(db, [row_like(db, "a1", "ownerless", owner="")])
        s.start()
        self.assertEqual(s.request("GET", "/v1/operations/ownerless", token=a, headers=page)[0], 404)
        self.assertEqual(s.request("GET", "/v1/operations?trace_id=T-1", token=a, headers=page)[1]["operations"][0]["key"],
                         "a1")
        self.assertEqual(len(s.request("GET", "/v1/operations?trace_id=T-1", token=a, headers=page)[1]["operations"]), 1)
        self.assertEqual(s.request("GET", "/v1/operations/ownerless")[1]["state"], "approved")


if __name__ == "__main__":
    unittest.main()
