"""The simulator's terminal shared by the users of one group, as the guides
set it up (a set-group-ID folder): every user works the one terminal,
whatever their umask; and a terminal whose state cannot be written refuses
rather than approve what it does not keep. Runs as root (it takes other
users' ids and mounts a small file system); skipped elsewhere."""
import os
import subprocess
import tempfile
import unittest

from service_fixture import BIN

GROUP = 48213   # ids that no account of the machine needs: only numbers count
USERS = (48214, 48215)


def outputs(text):
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


@unittest.skipUnless(BIN and os.geteuid() == 0, "takes other users' ids: runs as root from the POSIX build's tests")
class SharedTerminal(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="brennick-shared-")
        self.addCleanup(tmp.cleanup)
        root = self.root = tmp.name
        os.chmod(root, 0o755)
        self.state = os.path.join(root, "simulator")
        key = os.path.join(root, "registry", "software", "Merot", "Dovrex Auth Library")
        os.makedirs(key)
        for user in USERS:
            exchange = os.path.join(root, "exchange-%d" % user)
            os.mkdir(exchange)
            os.chown(exchange, user, GROUP)
        os.mkdir(self.state)
        os.chown(self.state, 0, GROUP)
        os.chmod(self.state, 0o2770)
        with open(os.path.join(key, "LocationPath"), "w") as f:
            f.write(os.path.join(BIN, "libpaysim.so") + "\n")
        self.key = key

    def pay(self, user, umask, *switches):
        """Brennick run by user (of the group) with umask: its exit code and output_ex.dat."""
        exchange = os.path.join(self.root, "exchange-%d" % user)
        with open(os.path.join(self.key, "ExchangePath"), "w") as f:
            f.write(exchange + "\n")
        env = {"PATH": "/usr/bin:/bin", "BRENNICK_REGISTRY": os.path.join(self.root, "registry"),
               "PAYSIM_STATE_DIR": self.state, "HOME": exchange}
        run = subprocess.run([os.path.join(BIN, "brennick"), *switches], env=env, cwd=exchange, user=user,
                             group=GROUP, extra_groups=[], umask=umask, capture_output=True, timeout=60)
        with open(os.path.join(exchange, "output_ex.dat"), encoding="latin-1") as f:
            return run.returncode, outputs(f.read())

    def test_two_users_of_the_group_work_one_terminal_whatever_their_umask(self):
        a, b = USERS
        code, sale = self.pay(a, 0o077, "/o1", "/a221", "/c643", "/bINV-A")
        self.assertEqual((code, sale.get("RC")), (0, "00"))
        for name in os.listdir(self.state):
            mode = os.stat(os.path.join(self.state, name)).st_mode & 0o777
            self.assertEqual(mode & 0o660, 0o660, name)
        code, last = self.pay(b, 0o022, "/o8")
        self.assertEqual((last.get("RC"), last.get("TRACE_ID"), last.get("RRN")), ("00", "INV-A", sale["RRN"]))
        code, second = self.pay(b, 0o022, "/o1", "/a100", "/c643")
        self.assertNotEqual(second["RRN"], sale["RRN"])

    def test_a_full_disk_refuses_and_never_hands_out_a_number_twice(self):
        a, _ = USERS
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=2770,gid=%d" % GROUP, "brennick-test",
                           self.state], capture_output=True).returncode != 0:
            self.skipTest("no tmpfs mount here")
        self.addCleanup(subprocess.run, ["umount", "-l", self.state], capture_output=True)
        code, first = self.pay(a, 0o007, "/o1", "/a221", "/c643")
        self.assertEqual(first["RC"], "00")
        filler = os.path.join(self.state, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass   # full
        finally:
            os.close(fd)
        refused = [self.pay(a, 0o007, "/o1", "/a%d" % (300 + i), "/c643")[1] for i in range(3)]
        for answer in refused:
            self.assertEqual((answer.get("RC"), answer.get("RRN", "")), ("96", ""))
        os.remove(filler)
        code, after = self.pay(a, 0o007, "/o1", "/a400", "/c643")
        self.assertEqual(after["RC"], "00")
        self.assertNotEqual(after["RRN"], first["RRN"])
        # The sale that was kept can be cancelled.
        code, cancel = self.pay(a, 0o007, "/o3", "/r" + after["RRN"])
        self.assertEqual(cancel["RC"], "00")


if __name__ == "__main__":
    unittest.main()
