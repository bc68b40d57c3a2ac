"""brennickd-client in headless Chromium against brennickd and the
simulator: a decline, a busy lane, a reload during the run that pays once,
and an unknown payment settled from the terminal's last operation after
brennickd was killed during the run. Runs with Debian's python3."""
import fcntl
import json
import os
import signal
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_fixture import BIN, Service  # noqa: E402
from test_browser import BrowserCase  # noqa: E402
from test_money_rules import wait_for  # noqa: E402

# Runs a step of the client in the page: arguments[0] the service, [1] the
# step's body (an async function of the client c and the module m).
RUN = """
const done = arguments[arguments.length - 1];
import("/clients/js/brennickd-client.js").then(async m => {
  const c = new m.BrennickdClient({service: arguments[0], pollMs: 300, retries: 1});
  try { done({answer: await (new Function("c", "m", "return (async () => {" + arguments[1] + "})()"))(c, m)}); }
  catch (e) { done({error: e.kind || String(e), message: e.message, heldBy: e.heldBy, since: e.since}); }
});"""


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def lane_free(path):
    """Whether no run holds the lane's lock on its output_ex.dat."""
    try:
        fd = os.open(path, os.O_RDWR)
    except FileNotFoundError:
        return True
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


@unittest.skipUnless(BIN, "runs from the POSIX build's tests")
class Client(BrowserCase):
    def page(self, service):
        origin = self.serve_pages(https=False)
        service.stop()
        service.args += ["--allow-origin", origin]
        service.start()
        browser = self.open_browser()
        browser.set_script_timeout(60)
        browser.get("%s/examples/web/register.html#service=%s" % (origin, service.base))
        code = service.request("POST", "/v1/pairing-codes", {"scope": "pay"})[1]["code"]
        self.assertIn("answer", self.step(browser, service, "await c.pair('%s'); return 1;" % code))
        return browser

    def unheard(self, payment):
        """A page's payment that the terminal approves, whose Brennick
        vanishes without its end line and whose brennickd is killed during
        the run: nobody heard the answer. The service runs again after."""
        s = self.service(PAYSIM_DELAY_MS="2000", PAYSIM_FAULT="vanish-after")
        browser = self.page(s)
        terminal = os.path.join(s.root, "sim", "paysim-default.state")
        before = read_or_none(terminal)
        self.step(browser, s, "c.pay(%s).catch(() => 0); return 1;" % payment)
        # Killed once the run is in the library (its call line is on disk),
        # whatever the machine's load made of the page's pace.
        self.assertTrue(wait_for(lambda: s.journal_calls() == 1, 60))
        s.stop(kill=True)
        # The terminal charged and Brennick vanished: its state holds the
        # sale and the lane's lock is free again.
        self.assertTrue(wait_for(lambda: read_or_none(terminal) != before, 60))
        self.assertTrue(wait_for(lambda: lane_free(os.path.join(s.exchange, "output_ex.dat")), 60))
        del s.env["PAYSIM_FAULT"]
        s.start()
        return s, browser

    def step(self, browser, service, body):
        return browser.execute_async_script(RUN, service.base, body)

    def service(self, **env):
        s = Service(env=env)
        self.addCleanup(s.close)
        # A port of its own that a restart keeps: the page knows it.
        s.stop()
        port = s.base.rsplit(":", 1)[1]
        s.args = [a.replace("127.0.0.1:0", "127.0.0.1:" + port) for a in s.args]
        s.start()
        return s

    def test_a_decline_and_a_busy_lane(self):
        s = self.service(PAYSIM_DELAY_MS="2500")
        browser = self.page(s)
        declined = self.step(browser, s, "return await c.pay({amount: 10051, currency: 643, traceId: 'D-1'});")
        self.assertEqual((declined["answer"]["state"], declined["answer"]["rc"]), ("declined", "51"))
        held = threading.Thread(target=s.pay, args=("holder",), kwargs={"operation": "purchase", "amount": 5, "lane": "L1"})
        held.start()
        time.sleep(0.8)
        busy = self.step(browser, s, "try { return await c.pay({amount: 6, lane: 'L1'}); } finally { window.left = c.pending; }")
        held.join(30)
        self.assertEqual(busy["error"], "busy")
        self.assertTrue(busy["since"])
        self.assertIsNone(busy.get("heldBy"))   # the admin's key: not this page's to see
        self.assertIsNone(browser.execute_script("return window.left"))   # nothing ran: no key kept

    def test_a_reload_during_the_run_pays_once(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
        s = self.service(PAYSIM_DELAY_MS="3000")
        browser = self.page(s)
        browser.refresh()
        result = browser.find_element(By.ID, "result")
        browser.find_element(By.ID, "pay").click()
        time.sleep(1)
        browser.refresh()   # the payment runs on; the page finds it again
        result = browser.find_element(By.ID, "result")
        WebDriverWait(browser, 30).until(lambda _: result.text.startswith(("APPROVED", "DECLINED", "NO ANSWER")))
        self.assertTrue(result.text.startswith("APPROVED 00"), result.text)
        self.assertEqual(s.journal_calls(), 1)

    def test_an_unknown_payment_is_settled_from_the_terminals_last_operation(self):
        s, browser = self.unheard("{amount: 221, currency: 643, traceId: 'INV-88'}")
        settled = self.step(browser, s, "return await c.resume();")["answer"]
        self.assertEqual((settled["state"], settled["rc"], settled["trace_id"]), ("approved", "00", "INV-88"))
        status, again, _ = s.request("GET", "/v1/operations/" + settled["key"])
        self.assertEqual((status, again.get("state"), again.get("amount")), (200, "approved", 221), again)
        self.assertEqual(s.journal_calls(), 2)   # the sale and the question, never a second sale

    def test_a_resume_during_a_stop_hears_its_payment_and_an_unreadable_refusal_keeps_the_key(self):
        s = self.service(PAYSIM_DELAY_MS="3000")
        browser = self.page(s)
        self.step(browser, s, "c.pay({amount: 221, currency: 643}).catch(() => 0); return 1;")
        time.sleep(1)
        # systemctl restart: the page reloads and resumes while the service stops.
        s.process.send_signal(signal.SIGTERM)
        time.sleep(0.2)
        resumed = self.step(browser, s, "try { return await c.resume(); } finally { window.left = c.pending; }")
        self.assertEqual(resumed["answer"]["state"], "approved", resumed)
        self.assertIsNone(browser.execute_script("return window.left"))
        self.assertEqual(s.process.wait(15), 0)
        self.assertEqual(s.journal_calls(), 1)
        # A key that the service answers with something other than the
        # payment's end or "never ran" stays pending for the next resume().
        s.start()
        body = {"operation": "purchase", "amount": 5}
        self.assertEqual(s.request("POST", "/v1/operations", body, key="admins-key")[0], 200)
        kept = self.step(browser, s, "localStorage.setItem(c.pendingName, JSON.stringify({key: 'admins-key', body: %s}));"
                                     "try { return await c.resume(); } finally { window.left = c.pending; }"
                                     % json.dumps(body))
        self.assertEqual(kept["error"], "unreachable", kept)
        self.assertEqual(browser.execute_script("return window.left")["key"], "admins-key")
        self.assertEqual(s.journal_calls(), 2)

    def test_an_unknown_payment_that_nothing_settles_is_closed_by_the_cashier_and_the_next_one_paid(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
        # No trace id: the terminal's last operation cannot name the sale.
        s, browser = self.unheard("{amount: 300, currency: 643}")
        key = browser.execute_script("return JSON.parse(localStorage.getItem(Object.keys(localStorage)"
                                     ".find(k => k.startsWith('brennickd-pending ')))).key")
        # The cashier reloads: the page says what to do, and offers both choices.
        browser.refresh()
        result = browser.find_element(By.ID, "result")
        WebDriverWait(browser, 30).until(lambda _: result.text.startswith("NOBODY KNOWS"))
        self.assertTrue(browser.find_element(By.ID, "closing").is_displayed())
        self.assertNotIn("resume", result.text)
        browser.find_element(By.ID, "reason").send_keys("slip shows APPROVED 300")
        browser.find_element(By.ID, "charged").click()
        WebDriverWait(browser, 30).until(lambda _: result.text.startswith("CLOSED"))
        self.assertFalse(browser.find_element(By.ID, "closing").is_displayed())
        closed = s.request("GET", "/v1/operations/" + key)[1]
        self.assertEqual((closed["state"], closed["closed_as"], closed["closed_reason"]),
                         ("closed", "approved", "slip shows APPROVED 300"))
        # The next sale is taken at once.
        browser.find_element(By.ID, "pay").click()
        WebDriverWait(browser, 30).until(lambda _: result.text.startswith(("APPROVED", "DECLINED", "NO ANSWER")))
        self.assertTrue(result.text.startswith("APPROVED 00"), result.text)

    def test_a_payment_never_sent_is_never_kept(self):
        s = self.service()
        browser = self.page(s)
        # Revoked: the first request of the payment is refused, nothing ran.
        for t in s.request("GET", "/v1/tokens")[1]["tokens"]:
            s.request("DELETE", "/v1/tokens/" + t["id"])
        refused = self.step(browser, s, "try { return await c.pay({amount: 555}); } finally { window.left = c.pending; }")
        self.assertEqual(refused["error"], "not-paired")
        self.assertIsNone(browser.execute_script("return window.left"))
        # Not paired at all: refused before anything is stored.
        unpaired = self.step(browser, s, "try { return await c.pay({amount: 556}); } finally { window.left = c.pending; }")
        self.assertEqual(unpaired["error"], "not-paired")
        self.assertIsNone(browser.execute_script("return window.left"))
        self.assertEqual(s.journal_calls(), 0)

    def test_what_the_client_keeps_and_says_when_a_request_goes_wrong(self):
        s = self.service()
        browser = self.page(s)
        # A server's error or a proxy's to the payment's POST: it may have
        # run, so its key stays for resume().
        for status in (500, 502, 504):
            kept = self.step(browser, s, """
                const real = window.fetch;
                window.fetch = (url, init) => init.method === "POST"
                    ? Promise.resolve(new Response("<html>bad gateway</html>", {status: %d})) : real(url, init);
                try { return await c.pay({amount: 7}); }
                finally { window.fetch = real; window.left = c.pending; localStorage.removeItem(c.pendingName + " " + (c.pending || {}).key); }
                """ % status)
            self.assertEqual(kept["error"], "unreachable", (status, kept))
            self.assertIsNotNone(browser.execute_script("return window.left"), status)
        # A refusal names the field; nothing ran, so nothing is kept.
        zero = self.step(browser, s, "try { return await c.pay({amount: 0}); } finally { window.left = c.pending; }")
        self.assertEqual((zero["error"], zero["message"]), ("refused", "amount: an amount of 0 pays nothing"))
        self.assertIsNone(browser.execute_script("return window.left"))
        # No service at the address: unreachable, named; the browser's
        # permission is not to blame unless it was denied.
        gone = self.step(browser, s, "const d = new m.BrennickdClient({service: 'http://127.0.0.1:9', retries: 0});"
                                     "localStorage.setItem(d.tokenName, 'x'); return await d.pay({amount: 8});")
        self.assertEqual(gone["error"], "unreachable", gone)
        self.assertIn("http://127.0.0.1:9", gone["message"])
        # Storage that refuses a write: found before the code or the money is spent.
        refusing = """const full = {getItem: () => null, setItem: () => { throw new DOMException("full", "QuotaExceededError"); },
                                    removeItem: () => {}, key: () => null, length: 0};
                      const d = new m.BrennickdClient({service: c.service, storage: full});"""
        code = s.request("POST", "/v1/pairing-codes", {"scope": "pay"})[1]["code"]
        blocked = self.step(browser, s, refusing + "return await d.pair('%s');" % code)
        self.assertEqual(blocked["error"], "storage", blocked)
        self.assertIn("answer", self.step(browser, s, "const d = new m.BrennickdClient({service: c.service});"
                                                      "await d.pair('%s'); return 1;" % code))
        blocked = self.step(browser, s, refusing + "return await d.pay({amount: 9});")
        self.assertEqual(blocked["error"], "storage", blocked)
        self.assertIsInstance(self.step(browser, s, "return await c.persisted();")["answer"], bool)
        # Another tab stores its payment while this one pays: this tab
        # removes its own entry only.
        tabs = self.step(browser, s, """
            const real = window.fetch;
            window.fetch = (url, init) => {
              localStorage.setItem(c.pendingName + " other-tab", JSON.stringify({key: "other-tab", body: {}, at: 1}));
              window.fetch = real;
              return real(url, init);
            };
            const a = await c.pay({amount: 10});
            return {state: a.state, left: c.pending};""")["answer"]
        self.assertEqual((tabs["state"], tabs["left"]["key"]), ("approved", "other-tab"))
        self.assertEqual(s.journal_calls(), 1)


if __name__ == "__main__":
    unittest.main()
