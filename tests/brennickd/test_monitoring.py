"""brennickd as a fleet's monitoring meets it: /metrics read by Prometheus's
own parser and linter after approved, declined, not-started and unknown
payments and a restart, and the monitor's token, which reads and never
pays."""
import os
import subprocess
import time
import unittest
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

from service_fixture import BIN, ServiceCase

SALE = {"operation": "purchase", "amount": 221, "currency": 643}


def samples(text):
    """{(name, frozenset(labels)): value} of a scrape, as Prometheus reads it."""
    found = {}
    for family in text_string_to_metric_families(text):
        for s in family.samples:
            found[(s.name, frozenset(s.labels.items()))] = s.value
    return found


def finished(found, state, lane="(default)"):
    return found.get(("brennickd_operations_finished_total", frozenset({"lane": lane, "state": state}.items())))


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
class Monitoring(ServiceCase):
    def monitored(self, **env):
        s = self.service(env=env)
        s.stop()
        s.monitor_file = os.path.join(s.root, "monitor.token")
        made = subprocess.run([os.path.join(BIN, "brennickd"), "--make-token", s.monitor_file, "--scope", "monitor"])
        self.assertEqual(made.returncode, 0)
        with open(s.monitor_file) as f:
            s.monitor = f.read().strip()
        s.args += ["--monitor-token-file", s.monitor_file]
        s.start()
        return s

    def scrape(self, s, token):
        req = urllib.request.Request(s.base + "/metrics", headers={"Authorization": "Bearer " + token})
        with urllib.request.urlopen(req, timeout=30) as r:
            self.assertEqual(r.headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8")
            text = r.read().decode()
        # The linter of Prometheus's own tools, where the machine has it.
        if os.path.exists("/usr/bin/promtool"):
            lint = subprocess.run(["/usr/bin/promtool", "check", "metrics"], input=text, capture_output=True,
                                  text=True)
            self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
        return text

    def test_metrics_after_each_kind_of_end_and_a_restart(self):
        # A terminal that charges and whose report never comes: unknown.
        s = self.monitored(PAYSIM_FAULT="vanish-after")
        self.assertEqual(s.pay("u-1", trace_id="MON-1", **SALE)[1]["state"], "unknown")
        text = self.scrape(s, s.monitor)
        found = samples(text)
        self.assertEqual(finished(found, "unknown"), 1)
        self.assertEqual(finished(found, "approved"), 0)
        self.assertNotIn("u-1", text)
        self.assertNotIn("MON-1", text)
        self.assertEqual(found[("brennickd_simulator", frozenset())], 1)
        info = [labels for (name, labels), value in found.items() if name == "brennickd_build_info" and value == 1]
        self.assertEqual(len(info), 1)
        self.assertRegex(dict(info[0])["version"], r"^\d+\.\d+\.\d+")
        started = found[("brennickd_start_time_seconds", frozenset())]

        # A restart: the process's counters start again, what the state
        # holds stays.
        s.stop()
        del s.env["PAYSIM_FAULT"]
        time.sleep(1.1)
        s.start()
        self.assertEqual(s.pay("a-1", **SALE)[1]["state"], "approved")
        self.assertEqual(s.pay("d-1", **dict(SALE, amount=10051))[1]["state"], "declined")
        self.assertEqual(s.pay("a-2", **dict(SALE, lane="2"))[1]["state"], "approved")
        with open(os.path.join(s.key, "JournalPath"), "w") as f:
            f.write(os.path.join(s.root, "absent") + "\n")
        self.assertEqual(s.pay("n-1", **SALE)[1]["state"], "not-started")
        found = samples(self.scrape(s, s.monitor))
        self.assertEqual([finished(found, state) for state in ("approved", "declined", "not-started", "unknown")],
                         [1, 1, 1, 0])
        self.assertEqual(finished(found, "approved", lane="2"), 1)
        self.assertEqual(found[("brennickd_operations_declined_total",
                                frozenset({"lane": "(default)", "rc": "51"}.items()))], 1)
        self.assertEqual(found[("brennickd_unknown_open", frozenset())], 1)
        # The monitor sees that one is open, not its key or trace id.
        listed = s.request("GET", "/v1/status", token=s.monitor)[1]["unknown"]
        self.assertEqual(listed, [{"lane": None, "amount": 221, "since": listed[0]["since"]}])
        self.assertGreater(found[("brennickd_start_time_seconds", frozenset())], started)
        for lane in ("(default)", "2"):
            self.assertLess(found[("brennickd_last_approval_age_seconds", frozenset({"lane": lane}.items()))], 60)
        # The journal the runs cannot write is a failing check.
        deadline = time.time() + 10
        while found[("brennickd_healthy", frozenset())] != 0 and time.time() < deadline:
            time.sleep(0.5)
            found = samples(self.scrape(s, s.monitor))
        self.assertEqual(found[("brennickd_check_ok", frozenset({"check": "journal"}.items()))], 0)
        self.assertEqual(found[("brennickd_healthy", frozenset())], 0)
        # The administrator's token reads them too.
        self.assertIn("brennickd_healthy 0", self.scrape(s, "test-token-0123456789abcdef"))
        # A person closes the unknown payment: counted as closed, none open.
        closed = s.request("POST", "/v1/operations/u-1/close", {"as": "not-charged", "reason": "slip says so"})
        self.assertEqual(closed[0], 200, closed[1])
        found = samples(self.scrape(s, s.monitor))
        self.assertEqual(finished(found, "closed"), 1)
        with open(s.log) as f:
            log = f.read()
        self.assertRegex(log, r"not started n-1 .*Unable to write the journal in .* event=payment-not-started\n")
        self.assertRegex(log, r"closed u-1 .* event=unknown-closed\n")
        self.assertRegex(log, r"event=health-bad\n")

    def test_the_monitor_reads_and_never_pays(self):
        s = self.monitored()
        monitor = {"token": s.monitor}
        self.assertEqual(s.pay("p-1", trace_id="MON-2", **SALE)[1]["state"], "approved")
        for method, path, body in (("POST", "/v1/operations", SALE), ("GET", "/v1/operations/p-1", None),
                                   ("GET", "/v1/operations?trace_id=MON-2", None),
                                   ("POST", "/v1/operations/p-1/close", {"as": "approved", "reason": "x"}),
                                   ("POST", "/v1/pairing-codes", {"scope": "pay"}), ("GET", "/v1/tokens", None),
                                   ("DELETE", "/v1/tokens/t1", None)):
            status, answer, _ = s.request(method, path, body, key="m-1" if body == SALE else None, **monitor)
            self.assertEqual((status, answer["error"]), (403, "this token may only read health, status and metrics"),
                             path)
        self.assertEqual(s.journal_calls(), 1)
        status, answer, _ = s.request("GET", "/v1/status", **monitor)
        self.assertEqual(status, 200)
        self.assertEqual(answer["checks"]["exchange"], "ok")
        self.assertEqual(s.request("GET", "/v1/health", token=None)[0], 200)
        # A page's token reads no metrics; pairing makes no monitor's token.
        made = subprocess.run([os.path.join(BIN, "brennickd"), "pair", "--scope", "monitor", "--token-file",
                               os.path.join(s.root, "token")], capture_output=True, text=True)
        self.assertEqual(made.returncode, 2, made.stderr)
        self.assertIn("a monitor's token is made by --make-token FILE --scope monitor", made.stderr)


if __name__ == "__main__":
    unittest.main()
