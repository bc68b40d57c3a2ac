"""brennickd over HTTPS, as a tablet on the shop's network meets it: the
certificate that "brennickd certificate" makes, TLS 1.2 and 1.3 only, a
wrong name or an untrusted authority refused by the client, plain HTTP
answered with the shop's CA certificate or a refusal and never with the
API, and no listening beyond loopback in clear unless asked by name."""
import json
import os
import shutil
import socket
import ssl
import subprocess
import time
import unittest
import urllib.error
import urllib.request

from service_fixture import BIN, TOKEN, ServiceCase

SALE = {"operation": "purchase", "amount": 221, "currency": 643}
OPENSSL = shutil.which("openssl") or ""


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
class Https(ServiceCase):
    def tls_service(self, extra=()):
        s = self.service()
        s.stop()
        s.tls = os.path.join(s.root, "tls")
        made = subprocess.run([os.path.join(BIN, "brennickd"), "certificate", "--dir", s.tls, "--name", "localhost",
                               "--address", "127.0.0.1"], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        s.made = made.stdout
        s.args += ["--tls-cert", os.path.join(s.tls, "server.pem"), "--tls-key", os.path.join(s.tls, "server.key"),
                   "--tls-ca", os.path.join(s.tls, "ca.pem"), *extra]
        s.start()
        s.port = int(s.base.rsplit(":", 1)[1])
        return s

    def call(self, url, method="GET", body=None, key=None, cafile=None, token=TOKEN):
        context = ssl.create_default_context(cafile=cafile) if url.startswith("https") else None
        req = urllib.request.Request(url, data=json.dumps(body).encode() if body else None, method=method)
        req.add_header("Authorization", "Bearer " + token)
        if key:
            req.add_header("Idempotency-Key", key)
        try:
            with urllib.request.urlopen(req, timeout=30, context=context) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def test_a_purchase_over_https_with_the_shops_certificate(self):
        s = self.tls_service()
        ca = os.path.join(s.tls, "ca.pem")
        status, text = self.call("https://127.0.0.1:%d/v1/operations" % s.port, "POST", SALE, "tls-1", cafile=ca)
        self.assertEqual((status, json.loads(text)["state"]), (200, "approved"))
        self.assertEqual(self.call("https://localhost:%d/v1/health" % s.port, cafile=ca)[0], 200)
        # A fleet's monitoring sees when the certificate must be renewed.
        metrics = self.call("https://127.0.0.1:%d/metrics" % s.port, cafile=ca)[1].decode()
        left = int(metrics.split("\nbrennickd_tls_certificate_expiry_seconds ")[1].split()[0])
        self.assertTrue(396 * 86400 < left <= 397 * 86400, left)
        # The authority's fingerprint that the command printed is the file's.
        fingerprint = subprocess.run(["openssl", "x509", "-in", ca, "-noout", "-fingerprint", "-sha256"],
                                     capture_output=True, text=True).stdout.strip().split("=", 1)[1]
        self.assertIn("  " + fingerprint + "\n", s.made)
        # Its key stays for its owner; the server's for the service.
        for name in ("ca.key", "server.key"):
            self.assertEqual(os.stat(os.path.join(s.tls, name)).st_mode & 0o077, 0, name)

        # Without the shop's authority, or under a name the certificate
        # does not carry, the client refuses.
        with self.assertRaises(urllib.error.URLError) as refused:
            self.call("https://127.0.0.1:%d/v1/health" % s.port)
        self.assertIsInstance(refused.exception.reason, ssl.SSLCertVerificationError)
        context = ssl.create_default_context(cafile=ca)
        with socket.create_connection(("127.0.0.1", s.port), timeout=10) as raw:
            with self.assertRaises(ssl.SSLCertVerificationError):
                context.wrap_socket(raw, server_hostname="register-9.shop.lan")

        # Plain HTTP on the same port: the CA certificate for a tablet to
        # fetch once, else a refusal; the API never answers in clear.
        with urllib.request.urlopen("http://127.0.0.1:%d/ca.pem" % s.port, timeout=10) as r:
            with open(ca, "rb") as f:
                self.assertEqual(r.read(), f.read())
        status, text = self.call("http://127.0.0.1:%d/v1/operations" % s.port, "POST", SALE, "clear-1")
        self.assertEqual(status, 400)
        self.assertIn(b"This service answers HTTPS only: https://127.0.0.1:%d/v1/operations" % s.port, text)
        self.assertEqual(s.journal_calls(), 1)

        # The administrator's commands ask the service over TLS, trusting the
        # shop's authority that the configuration names.
        tls = ["--tls-cert", os.path.join(s.tls, "server.pem"), "--tls-key", os.path.join(s.tls, "server.key")]
        for trust in (["--tls-ca", ca], []):
            said = subprocess.run([os.path.join(BIN, "brennickd"), "pair", "--token-file", os.path.join(s.root, "token"),
                                   "--listen", "127.0.0.1:%d" % s.port] + tls + trust, capture_output=True, text=True,
                                  timeout=60)
            self.assertEqual(said.returncode, 0, said.stderr)
            self.assertRegex(said.stdout, r"^pairing code \d{6} for a pay token")
        # A service that shows another authority's certificate is not asked.
        other = os.path.join(s.root, "other")
        subprocess.run([os.path.join(BIN, "brennickd"), "certificate", "--dir", other, "--address", "127.0.0.1"],
                       check=True, capture_output=True)
        said = subprocess.run([os.path.join(BIN, "brennickd"), "status", "--token-file", os.path.join(s.root, "token"),
                               "--listen", "127.0.0.1:%d" % s.port] + tls + ["--tls-ca", os.path.join(other, "ca.pem")],
                              capture_output=True, text=True, timeout=60)
        self.assertNotEqual(said.returncode, 0)
        self.assertIn("certificate verify failed", said.stderr)

    @unittest.skipUnless(OPENSSL, "no openssl command")
    def test_only_tls_1_2_and_1_3(self):
        s = self.tls_service()
        for version, taken in (("-tls1", False), ("-tls1_1", False), ("-tls1_2", True), ("-tls1_3", True)):
            # The client's own floor lowered, so that a refusal is the server's.
            run = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % s.port, version,
                                  "-cipher", "DEFAULT@SECLEVEL=0", "-CAfile", os.path.join(s.tls, "ca.pem"),
                                  "-servername", "localhost"],
                                 input="", capture_output=True, text=True, timeout=30)
            said = run.stdout + run.stderr
            if taken:
                self.assertRegex(said, r"New, TLSv1\.[23], Cipher is (ECDHE|TLS_)", version + "\n" + said[-600:])
            else:
                self.assertIn("alert protocol version", said, version + "\n" + said[-600:])

    def test_a_remote_listen_needs_tls_or_the_administrators_word(self):
        s = self.service()
        s.stop()
        bare = [a for a in s.args if a not in ("--listen", "127.0.0.1:0")]
        run = subprocess.run(bare + ["--listen", "0.0.0.0:0", "--allow-remote"], env=s.env, capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(run.returncode, 2)
        self.assertIn("--listen on 0.0.0.0 reaches other machines in clear: give --tls-cert and --tls-key", run.stderr)
        # Said by name, it listens, and its log says what that means.
        s.args = bare + ["--listen", "0.0.0.0:0", "--allow-remote", "--insecure-http"]
        s.start()
        s.stop()
        with open(s.log) as f:
            self.assertIn("beyond loopback without TLS (--insecure-http): tokens and answers travel in clear", f.read())

    def test_a_reload_takes_a_renewed_certificate_and_keeps_a_broken_one_out(self):
        s = self.tls_service()
        ca = os.path.join(s.tls, "ca.pem")
        with open(os.path.join(s.tls, "server.pem")) as f:
            first = f.read()
        renewed = subprocess.run([os.path.join(BIN, "brennickd"), "certificate", "--dir", s.tls, "--name",
                                  "localhost", "--address", "127.0.0.1", "--days", "30"], capture_output=True,
                                 text=True)
        self.assertEqual(renewed.returncode, 0, renewed.stderr)
        self.assertIn("used the shop's authority", renewed.stdout)
        s.process.send_signal(1)   # SIGHUP
        deadline = time.time() + 10
        while time.time() < deadline:
            pem = ssl.get_server_certificate(("127.0.0.1", s.port))
            if pem.strip() != first.split("-----END CERTIFICATE-----")[0].strip() + "\n-----END CERTIFICATE-----":
                break
            time.sleep(0.2)
        self.assertNotIn(pem.strip(), first)
        self.assertEqual(self.call("https://127.0.0.1:%d/v1/health" % s.port, cafile=ca)[0], 200)
        # A key of another certificate: the reload is refused, HTTPS goes on.
        with open(os.path.join(s.tls, "server.key"), "w") as f:
            f.write(open(os.path.join(s.tls, "ca.key")).read())
        s.process.send_signal(1)
        time.sleep(1)
        self.assertEqual(self.call("https://127.0.0.1:%d/v1/health" % s.port, cafile=ca)[0], 200)
        with open(s.log) as f:
            self.assertIn("reload refused, the settings in use are kept: the TLS key", f.read())


if __name__ == "__main__":
    unittest.main()
