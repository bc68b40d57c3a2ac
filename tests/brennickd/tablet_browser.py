"""The tablet's side of test_tablet.py, run inside the tablet's network
namespace: headless Chromium loads the register page over HTTPS and, when
asked, pairs, pays and shows the last receipt. Prints one JSON object:
{"page": what the browser showed, "result": ..., "slip": ...}.

    tablet_browser.py URL [CODE] [--resolve NAME=ADDRESS]"""
import json
import os
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service as Driver
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def main(args):
    url, code = args[0], (args[1] if len(args) > 1 and not args[1].startswith("--") else "")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    # The profile and the NSS database ($HOME/.pki/nssdb, where the test
    # put the shop's CA or left it out) are the test's own.
    options.add_argument("--user-data-dir=" + os.path.join(os.environ["HOME"], "profile"))
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage"):
        options.add_argument(flag)
    if "--resolve" in args:
        name, address = args[args.index("--resolve") + 1].split("=")
        options.add_argument("--host-resolver-rules=MAP %s %s" % (name, address))
    browser = webdriver.Chrome(service=Driver("/usr/bin/chromedriver", env=dict(os.environ)), options=options)
    out = {}
    try:
        browser.set_page_load_timeout(30)
        # A link of the namespace that settles after Chromium started is a
        # network change to it: the load fails once, as a tablet's would on
        # joining the Wi-Fi, and is loaded again as a cashier would.
        for _ in range(3):
            browser.get(url)
            if "ERR_NETWORK_CHANGED" not in browser.page_source:
                break
            time.sleep(1)
        result = browser.find_elements(By.ID, "result")
        if not result:
            # Chromium's own page: a certificate it does not trust, or a name
            # the certificate does not carry.
            out["page"] = browser.page_source
            return out
        result = result[0]
        out["page"] = result.text
        if not code:
            return out
        browser.find_element(By.ID, "code").send_keys(code)
        browser.find_element(By.ID, "pair").click()
        WebDriverWait(browser, 30).until(lambda _: result.text != "" and not result.text.startswith("not paired"))
        out["paired"] = result.text
        browser.find_element(By.ID, "pay").click()
        WebDriverWait(browser, 60).until(lambda _: not result.text.startswith(("paired", "paying")))
        out["result"] = result.text
        browser.find_element(By.ID, "receipt").click()
        WebDriverWait(browser, 60).until(lambda _: result.text.startswith(("receipt", "no receipt", "NO ANSWER",
                                                                            "REFUSED")))
        out["receipt"] = result.text
        out["slip"] = browser.find_element(By.ID, "slip").text
        return out
    finally:
        browser.quit()


if __name__ == "__main__":
    print(json.dumps(main(sys.argv[1:])))
