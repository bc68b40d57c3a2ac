"""brennickd.exe under Wine against the Windows simulator: one purchase,
one over HTTPS with the certificate it made, and the same once registered
with Wine's service control manager."""
import json
import os
import socket
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

WIN_BIN = os.environ.get("BRENNICK_WIN_BIN")
WINE_RUN = os.environ.get("BRENNICK_WINE_RUN")
KEY = r"HKLM\software\Merot\Dovrex Auth Library"
TOKEN = "wine-token-0123456789abcdef"


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def wine(*args, **kwargs):
    return subprocess.run([WINE_RUN] + list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True, **kwargs)


def purchase(base, key):
    req = urllib.request.Request(base + "/v1/operations", method="POST",
                                 data=json.dumps({"operation": "purchase", "amount": 221}).encode(),
                                 headers={"Authorization": "Bearer " + TOKEN, "Idempotency-Key": key})
    with urllib.request.urlopen(req, timeout=120) as r:
        return json.loads(r.read())


@unittest.skipUnless(WIN_BIN and WINE_RUN, "runs from the Windows build's tests")
class UnderWine(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="brennickd-wine-")
        self.addCleanup(self.tmp.cleanup)
        root = self.tmp.name
        for folder in ("exchange", "state", "sim"):
            os.makedirs(os.path.join(root, folder))
        with open(os.path.join(root, "token"), "w") as f:
            f.write(TOKEN + "\n")
        self.addCleanup(wine, "reg", "delete", KEY, "/f")
        for name, value in (("LocationPath", winpath(os.path.join(WIN_BIN, "paysim.dll"))),
                            ("ExchangePath", winpath(os.path.join(root, "exchange")))):
            wine("reg", "add", KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f")
        os.environ["PAYSIM_STATE_DIR"] = winpath(os.path.join(root, "sim"))
        self.args = ["--token-file", winpath(os.path.join(root, "token")),
                     "--state", winpath(os.path.join(root, "state"))]

    def test_one_purchase(self):
        service = subprocess.Popen([WINE_RUN, os.path.join(WIN_BIN, "brennickd.exe"), *self.args,
                                    "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(service.wait, 30)
        self.addCleanup(service.kill)
        line = service.stdout.readline()
        self.assertTrue(line.startswith("brennickd listening on "), line)
        answer = purchase("http://" + line.split()[-1], "wine-1")
        self.assertEqual((answer["state"], answer["rc"], answer["exit"]), ("approved", "00", 0))
        # Only Brennick's report channel tells the run id and the slip.
        self.assertRegex(answer["run"], "^[0-9a-f]{16}$")
        self.assertTrue(answer["slip"].startswith("** SIMULATOR **\nSALE 2.21"), answer["slip"])
        service.stdout.close()

    def test_a_purchase_over_https(self):
        # The shop's certificate made by brennickd.exe itself, and HTTPS from
        # the OpenSSL linked into it.
        tls = os.path.join(self.tmp.name, "tls")
        made = wine(os.path.join(WIN_BIN, "brennickd.exe"), "certificate", "--dir", winpath(tls),
                    "--name", "localhost", "--address", "127.0.0.1")
        self.assertEqual(made.returncode, 0, made.stdout)
        self.assertIn("SHA-256 fingerprint of the authority", made.stdout)
        service = subprocess.Popen([WINE_RUN, os.path.join(WIN_BIN, "brennickd.exe"), *self.args,
                                    "--listen", "127.0.0.1:0", "--tls-cert", winpath(os.path.join(tls, "server.pem")),
                                    "--tls-key", winpath(os.path.join(tls, "server.key"))],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(service.wait, 30)
        self.addCleanup(service.kill)
        line = service.stdout.readline()
        self.assertTrue(line.startswith("brennickd listening on "), line)
        context = ssl.create_default_context(cafile=os.path.join(tls, "ca.pem"))
        req = urllib.request.Request("https://%s/v1/operations" % line.split()[-1], method="POST",
                                     data=json.dumps({"operation": "purchase", "amount": 221}).encode(),
                                     headers={"Authorization": "Bearer " + TOKEN, "Idempotency-Key": "wine-tls"})
        with urllib.request.urlopen(req, timeout=120, context=context) as r:
            self.assertEqual(json.loads(r.read())["state"], "approved")
        service.stdout.close()

    def test_as_a_service_of_the_service_manager(self):
        # Registered with its flags, started and stopped by Wine's service
        # manager.
        # A port free now, not a fixed one: another checkout may test at once.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        exe = os.path.join(WIN_BIN, "brennickd.exe")
        # A folder with a trailing backslash, as PowerShell completes it,
        # stays one argument.
        args = list(self.args)
        args[args.index("--state") + 1] += "\\"
        self.assertEqual(wine(exe, "--install-service", *args, "--listen", "127.0.0.1:%d" % port).returncode, 0)
        self.addCleanup(wine, exe, "--uninstall-service")
        self.addCleanup(wine, "sc", "stop", "brennickd")
        services = r"HKLM\SYSTEM\CurrentControlSet\Services"
        self.assertIn("payment service", wine("reg", "query", services + r"\brennickd", "/v", "Description").stdout)
        self.assertEqual(wine("reg", "query", services + r"\EventLog\Application\brennickd").returncode, 0)
        wine("sc", "start", "brennickd", timeout=120)
        for _ in range(100):
            try:
                answer = purchase("http://127.0.0.1:%d" % port, "service-1")
                break
            except OSError:
                time.sleep(0.2)
        else:
            self.fail("the service did not answer")
        self.assertEqual((answer["state"], answer["rc"]), ("approved", "00"))
        self.assertIn(r"NT SERVICE\brennickd", wine("reg", "query", services + r"\brennickd", "/v", "ObjectName").stdout)
        # A new token through the service manager's parameter change.
        with open(os.path.join(self.tmp.name, "token"), "w") as f:
            f.write("wine-token-after-reload-0123\n")
        self.assertEqual(wine(exe, "--reload").returncode, 0)
        status = urllib.request.Request("http://127.0.0.1:%d/v1/status" % port,
                                        headers={"Authorization": "Bearer wine-token-after-reload-0123"})
        for _ in range(50):
            try:
                with urllib.request.urlopen(status, timeout=30) as r:
                    self.assertEqual(r.status, 200)
                break
            except urllib.error.HTTPError:
                time.sleep(0.2)
        else:
            self.fail("the reloaded token is not taken")
