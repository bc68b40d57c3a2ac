"""The monitoring guide's Prometheus configuration and alert rules, as an
administrator uses them: promtool checks both and runs the rules' own
tests, and a real Prometheus server scrapes two brennickd services with the
monitor's token and raises the guide's alerts on an unknown payment on one
and a broken terminal on the other."""
import json
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.request

from service_fixture import BIN, TOKEN, ServiceCase

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GUIDE = os.path.join(ROOT, "examples", "monitoring")
PROMTOOL = shutil.which("promtool") or ""
PROMETHEUS = shutil.which("prometheus") or ""
SALE = {"operation": "purchase", "amount": 221, "currency": 643}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
@unittest.skipUnless(PROMTOOL and PROMETHEUS, "Debian's prometheus package is not installed")
class GuideRules(ServiceCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="brennickd-prometheus-")
        self.addCleanup(tmp.cleanup)
        self.folder = tmp.name

    def test_promtool_checks_the_configuration_and_runs_the_rules_tests(self):
        for name in ("prometheus.yml", "brennickd-rules.yml"):
            shutil.copy(os.path.join(GUIDE, name), self.folder)
        with open(os.path.join(self.folder, "brennickd-monitor.token"), "w") as f:
            f.write("x" * 64 + "\n")
        subprocess.run([os.path.join(BIN, "brennickd"), "certificate", "--dir", self.folder, "--address", "127.0.0.1"],
                       check=True, capture_output=True)
        shutil.copy(os.path.join(self.folder, "ca.pem"), os.path.join(self.folder, "shop-ca.pem"))
        for command in (["check", "config", "prometheus.yml"], ["check", "rules", "brennickd-rules.yml"]):
            run = subprocess.run([PROMTOOL] + command, cwd=self.folder, capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        run = subprocess.run([PROMTOOL, "test", "rules", "brennickd-rules.test.yml"],
                             cwd=os.path.join(ROOT, "tests", "monitoring"), capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def monitored(self, monitor_file, **env):
        s = self.service(env=env)
        s.stop()
        tls = os.path.join(self.folder, "tls")
        s.args += ["--monitor-token-file", monitor_file, "--tls-cert", os.path.join(tls, "server.pem"),
                   "--tls-key", os.path.join(tls, "server.key")]
        s.start()
        return s

    def pay_over_https(self, s, key):
        context = ssl.create_default_context(cafile=os.path.join(self.folder, "tls", "ca.pem"))
        req = urllib.request.Request(s.base.replace("http://", "https://") + "/v1/operations", method="POST",
                                     data=json.dumps(SALE).encode(),
                                     headers={"Authorization": "Bearer " + TOKEN, "Idempotency-Key": key})
        with urllib.request.urlopen(req, timeout=60, context=context) as r:
            return json.loads(r.read())

    def test_a_prometheus_server_alerts_on_an_unknown_payment_and_a_broken_terminal(self):
        monitor_file = os.path.join(self.folder, "brennickd-monitor.token")
        made = subprocess.run([os.path.join(BIN, "brennickd"), "--make-token", monitor_file, "--scope", "monitor"])
        self.assertEqual(made.returncode, 0)
        # The registers serve HTTPS with the shop's certificate; the server
        # trusts the shop's authority.
        subprocess.run([os.path.join(BIN, "brennickd"), "certificate", "--dir", os.path.join(self.folder, "tls"),
                        "--address", "127.0.0.1"], check=True, capture_output=True)
        shutil.copy(os.path.join(self.folder, "tls", "ca.pem"), os.path.join(self.folder, "shop-ca.pem"))
        # One register whose terminal charged and never reported; one whose
        # library is gone.
        charged = self.monitored(monitor_file, PAYSIM_FAULT="vanish-after")
        self.assertEqual(self.pay_over_https(charged, "u-1")["state"], "unknown")
        broken = self.monitored(monitor_file)
        with open(os.path.join(broken.key, "LocationPath"), "w") as f:
            f.write(os.path.join(broken.root, "gone", "libpay.so") + "\n")

        # The guide's configuration with these two targets, scraped and
        # evaluated every second instead of every 30.
        with open(os.path.join(GUIDE, "prometheus.yml")) as f:
            config = f.read()
        targets = '["%s", "%s"]' % (charged.base.split("//")[1], broken.base.split("//")[1])
        config = config.replace('["register-1.shop.example:8439", "register-2.shop.example:8439"]', targets)
        config = config.replace("scrape_interval: 30s", "scrape_interval: 1s")
        config = config.replace("evaluation_interval: 30s", "evaluation_interval: 1s")
        self.assertIn(targets, config)
        with open(os.path.join(self.folder, "prometheus.yml"), "w") as f:
            f.write(config)
        shutil.copy(os.path.join(GUIDE, "brennickd-rules.yml"), self.folder)
        port = free_port()
        with open(os.path.join(self.folder, "prometheus.log"), "w") as log:
            server = subprocess.Popen([PROMETHEUS, "--config.file=" + os.path.join(self.folder, "prometheus.yml"),
                                       "--storage.tsdb.path=" + os.path.join(self.folder, "data"),
                                       "--web.listen-address=127.0.0.1:%d" % port], stdout=log, stderr=log)
        self.addCleanup(server.wait, 30)
        self.addCleanup(server.terminate)

        wanted = {("BrennickdUnknownPayment", charged.base.split("//")[1]),
                  ("BrennickdCannotPay", broken.base.split("//")[1])}
        seen = set()
        deadline = time.time() + 60
        while time.time() < deadline and not wanted <= seen:
            time.sleep(1)
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/api/v1/alerts" % port, timeout=5) as r:
                    alerts = json.load(r)["data"]["alerts"]
            except OSError:
                continue
            seen = {(a["labels"]["alertname"], a["labels"]["instance"]) for a in alerts}
        if not wanted <= seen:
            with open(os.path.join(self.folder, "prometheus.log")) as f:
                self.fail("alerts %s, wanted %s; prometheus said:\n%s" % (seen, wanted, f.read()[-3000:]))
        # Nothing else: the healthy register raises no alert of the other kind.
        self.assertNotIn(("BrennickdCannotPay", charged.base.split("//")[1]), seen)
        self.assertNotIn(("BrennickdUnknownPayment", broken.base.split("//")[1]), seen)
        self.assertFalse([a for a in seen if a[0] == "BrennickdDown"], seen)


if __name__ == "__main__":
    unittest.main()
