"""A tablet on the shop's network pays through the register PC's brennickd
over HTTPS. The tablet is headless Chromium in a network namespace of the
test's own, joined to this machine by a veth pair with private addresses
made here; it trusts the shop's authority that "brennickd certificate"
made (in its NSS database, with certutil), loads the register page over
HTTPS, pairs, pays and shows the last receipt. Without the authority, or
under a name the certificate does not carry, Chromium refuses; plain HTTP
from the tablet never reaches the API. Runs with Debian's python3, as
root (namespaces)."""
import functools
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_fixture import BIN, ServiceCase  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HERE = os.path.dirname(os.path.abspath(__file__))


def can_make_namespaces():
    if os.geteuid() != 0 or not shutil.which("ip") or not shutil.which("certutil"):
        return False
    probe = "brk-probe-%d" % os.getpid()
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True).returncode == 0
    if made:
        subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return made


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
@unittest.skipUnless(os.path.exists("/usr/bin/chromedriver"), "no chromium-driver")
@unittest.skipUnless(can_make_namespaces(), "needs root, iproute2, certutil and network namespaces")
class Tablet(ServiceCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="brennickd-tablet-")
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name
        n = os.getpid() % 250 + 1
        self.ns = "brk-tablet-%d" % os.getpid()
        host, tablet = "brkh%d" % (os.getpid() % 100000), "brkt%d" % (os.getpid() % 100000)
        self.register_ip, self.tablet_ip = "10.231.%d.1" % n, "10.231.%d.2" % n
        # IPv6 off in the tablet's namespace: its addresses arriving a moment
        # later would be a network change, which fails Chromium's first load.
        for command in (["ip", "netns", "add", self.ns],
                        ["ip", "netns", "exec", self.ns, "sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"],
                        ["ip", "netns", "exec", self.ns, "sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1"],
                        ["ip", "link", "add", host, "type", "veth", "peer", "name", tablet],
                        ["ip", "link", "set", tablet, "netns", self.ns],
                        ["ip", "addr", "add", self.register_ip + "/30", "dev", host],
                        ["ip", "link", "set", host, "up"],
                        ["ip", "-n", self.ns, "addr", "add", self.tablet_ip + "/30", "dev", tablet],
                        ["ip", "-n", self.ns, "link", "set", tablet, "up"],
                        ["ip", "-n", self.ns, "link", "set", "lo", "up"]):
            subprocess.run(command, check=True, capture_output=True)
            if command[:3] == ["ip", "netns", "add"]:
                self.addCleanup(subprocess.run, ["ip", "netns", "del", self.ns], capture_output=True)
            if command[:3] == ["ip", "link", "add"]:
                self.addCleanup(subprocess.run, ["ip", "link", "del", host], capture_output=True)

        # The register PC: the shop's certificate for its LAN address, the
        # page served over HTTPS with it, brennickd listening beyond loopback.
        self.tls = os.path.join(self.scratch, "tls")
        made = subprocess.run([os.path.join(BIN, "brennickd"), "certificate", "--dir", self.tls, "--name",
                               "register.shop.test", "--address", self.register_ip], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        pages = http.server.ThreadingHTTPServer((self.register_ip, 0), functools.partial(Quiet, directory=ROOT))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(self.tls, "server.pem"), os.path.join(self.tls, "server.key"))
        pages.socket = context.wrap_socket(pages.socket, server_side=True)
        threading.Thread(target=pages.serve_forever, daemon=True).start()
        self.addCleanup(pages.server_close)
        self.addCleanup(pages.shutdown)
        self.origin = "https://%s:%d" % (self.register_ip, pages.server_address[1])

        self.tls_args = ["--tls-cert", os.path.join(self.tls, "server.pem"), "--tls-key",
                         os.path.join(self.tls, "server.key"), "--tls-ca", os.path.join(self.tls, "ca.pem")]
        s = self.service()
        s.stop()
        s.args = [a for a in s.args if a not in ("--listen", "127.0.0.1:0")]
        s.args += ["--listen", self.register_ip + ":0", "--allow-remote", "--allow-origin", self.origin,
                   *self.tls_args]
        s.start()
        self.port = int(s.base.rsplit(":", 1)[1])
        self.service_url = "https://%s:%d" % (self.register_ip, self.port)
        self.s = s

    def tablet(self, url, *args, trust=True):
        """Runs the tablet's browser in its namespace; its HOME holds its NSS
        database, with the shop's authority where trust."""
        home = os.path.join(self.scratch, "tablet-%s" % ("trusting" if trust else "stranger"))
        nssdb = os.path.join(home, ".pki", "nssdb")
        os.makedirs(nssdb, exist_ok=True)
        subprocess.run(["certutil", "-d", "sql:" + nssdb, "-N", "--empty-password"], check=True, capture_output=True)
        if trust:
            subprocess.run(["certutil", "-d", "sql:" + nssdb, "-A", "-n", "shop-ca", "-t", "C,,", "-i",
                            os.path.join(self.tls, "ca.pem")], check=True, capture_output=True)
        env = dict(os.environ, HOME=home, TMPDIR=home)
        run = subprocess.run(["ip", "netns", "exec", self.ns, "/usr/bin/python3", os.path.join(HERE, "tablet_browser.py"),
                              url, *args], env=env, capture_output=True, text=True, timeout=240)
        self.assertEqual(run.returncode, 0, run.stderr[-3000:])
        return json.loads(run.stdout.strip().splitlines()[-1])

    def pairing_code(self):
        said = subprocess.run([os.path.join(BIN, "brennickd"), "pair", "--token-file",
                               os.path.join(self.s.root, "token"), "--listen", "%s:%d" % (self.register_ip, self.port),
                               *self.tls_args], capture_output=True, text=True, timeout=60)
        self.assertEqual(said.returncode, 0, said.stderr)
        return said.stdout.split()[2]

    def test_a_tablet_pairs_pays_and_shows_the_receipt_over_https(self):
        page = "%s/examples/web/register.html#service=%s" % (self.origin, self.service_url)
        seen = self.tablet(page, self.pairing_code())
        self.assertTrue(seen["page"].startswith("not paired"), seen)
        self.assertEqual(seen["paired"], "paired")
        self.assertTrue(seen["result"].startswith("APPROVED 00"), seen)
        self.assertEqual(seen["receipt"], "receipt shown", seen)
        self.assertIn("** SIMULATOR **", seen["slip"])
        self.assertEqual(self.s.journal_calls(), 2)   # the purchase and the question for the receipt

    def test_a_tablet_without_the_shops_authority_or_under_another_name_is_refused(self):
        page = "%s/examples/web/register.html" % self.origin
        self.assertIn("ERR_CERT_AUTHORITY_INVALID", self.tablet(page, trust=False)["page"])
        wrong = "https://wrong.shop.test:%s/examples/web/register.html" % self.origin.rsplit(":", 1)[1]
        self.assertIn("ERR_CERT_COMMON_NAME_INVALID",
                      self.tablet(wrong, "--resolve", "wrong.shop.test=" + self.register_ip)["page"])
        # Plain HTTP from the tablet: the shop's CA certificate to fetch, the
        # API never.
        for path, status in (("/ca.pem", "200"), ("/v1/health", "400")):
            got = subprocess.run(["ip", "netns", "exec", self.ns, "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                  "http://%s:%d%s" % (self.register_ip, self.port, path)],
                                 capture_output=True, text=True, timeout=30)
            self.assertEqual(got.stdout, status, path)
        self.assertEqual(self.s.journal_calls(), 0)


if __name__ == "__main__":
    unittest.main()
