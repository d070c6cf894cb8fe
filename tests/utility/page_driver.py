#!/usr/bin/python3
"""Drives a written catalog page in headless Chromium as a person would and
reports what the page shows, for the tests to check.

    page_driver.py PLAN.json

PLAN: {"page": PATH, "width": W, "height": H, "mobile": false,
       "lang": "sv-SE" (the browser's language, optional),
       "steps": [STEP, ...]}

Each step is an object with "do" set to one of
    type      "text": typed into the search box ("clear": true empties it first)
    click     "heading": the heading button whose label is that text
    select    "catalog": the value of the catalog switch to choose
    scroll    "to": "bottom" or "top" of the table's own box
    keys      "keys": key names (TAB, ENTER, SPACE, ...) typed where the focus is
    read      what the page shows: the figures, the headings and the rows drawn
    layout    widths of the page and of the table's box at this size
    probe     asks for an image from the page, to see that its policy refuses it
and gives one result, in order. Standard output gets
    {"results": [...], "console": [...], "requests": [...]}
with the browser's console messages and every request the browser made
besides the page itself. Exit status 0, or 1 when the browser could not be
driven (the reason on standard error).
"""

import json
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

# Waits for two frames, so that what the page draws on its next frame is there.
FRAMES = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
"""

READ = """
const text = id => { const e = document.getElementById(id); return e ? e.textContent : null; };
const rows = Array.from(document.querySelectorAll('#grid tbody tr:not(.pad)'));
return {
  title: document.title,
  heading: document.querySelector('h1').textContent,
  catalogs: Array.from(document.querySelectorAll('#catalogs li')).map(li => li.textContent),
  written: document.querySelector('header time').textContent,
  shown: text('shown'), of: text('of'), total: text('total'),
  none: !document.getElementById('none').hidden,
  headings: Array.from(document.querySelectorAll('#grid thead th')).map(th => ({
    label: th.querySelector('button').firstChild.textContent,
    sort: th.getAttribute('aria-sort')})),
  rows: rows.map(tr => Array.from(tr.cells).map(td => td.textContent)),
  deleted: rows.map(tr => tr.classList.contains('deleted')),
  markup: document.querySelectorAll('#grid tbody *:not(tr):not(td)').length,
  scripts: document.scripts.length,
  lang: document.documentElement.lang,
};
"""

LAYOUT = """
const box = document.getElementById('box');
const before = window.scrollX;
window.scrollBy(400, 0);
const after = window.scrollX;
window.scrollTo(0, 0);
const header = document.querySelector('header');
const right = Math.max(...Array.from(header.querySelectorAll('*'))
    .map(e => e.getBoundingClientRect().right));
return {
  viewport: window.innerWidth,
  pageScrollWidth: document.documentElement.scrollWidth,
  pageClientWidth: document.documentElement.clientWidth,
  pageScrolled: after - before,
  headerRight: right,
  boxScrollWidth: box.scrollWidth,
  boxClientWidth: box.clientWidth,
  boxRight: box.getBoundingClientRect().right,
};
"""

PROBE = """
const done = arguments[arguments.length - 1];
const seen = [];
document.addEventListener('securitypolicyviolation', e => seen.push(e.violatedDirective));
const img = new Image();
img.onload = () => done({loaded: true, violations: seen});
img.onerror = () => setTimeout(() => done({loaded: false, violations: seen}), 50);
img.src = 'file:///vellora-probe.png';
"""

FOCUS = """
const e = document.activeElement;
const s = getComputedStyle(e);
return {tag: e.tagName, text: e.textContent, id: e.id,
        outlineStyle: s.outlineStyle, outlineWidth: s.outlineWidth};
"""


def browser(plan, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if plan.get("lang"):
        options.add_argument("--lang=" + plan["lang"])
        options.add_experimental_option("prefs", {"intl.accept_languages": plan["lang"]})
    width, height = plan.get("width", 1024), plan.get("height", 768)
    if plan.get("mobile"):
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": width, "height": height, "pixelRatio": 3.0,
                              "touch": True, "mobile": True}})
    else:
        options.add_argument("--window-size=%d,%d" % (width, height))
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    return webdriver.Chrome(service=Service(DRIVER), options=options)


def step(driver, s):
    do = s["do"]
    if do == "type":
        box = driver.find_element(By.ID, "q")
        if s.get("clear"):
            box.clear()
            box.send_keys(" " + Keys.BACKSPACE)  # an input event for the emptied box
        box.send_keys(s["text"])
    elif do == "click":
        for button in driver.find_elements(By.CSS_SELECTOR, "#grid thead th button"):
            if driver.execute_script("return arguments[0].firstChild.textContent",
                                     button) == s["heading"]:
                button.click()
                break
        else:
            raise RuntimeError("no heading " + s["heading"])
    elif do == "select":
        driver.execute_script(
            "const p = document.getElementById('cat'); p.value = arguments[0];"
            "p.dispatchEvent(new Event('change'));", s["catalog"])
    elif do == "scroll":
        driver.execute_script(
            "const b = document.getElementById('box');"
            "b.scrollTop = arguments[0] === 'bottom' ? b.scrollHeight : 0;", s["to"])
    elif do == "keys":
        names = [getattr(Keys, k) for k in s["keys"]]
        webdriver.ActionChains(driver).send_keys(*names).perform()
        driver.execute_async_script(FRAMES)
        return driver.execute_script(FOCUS)
    elif do == "read":
        driver.execute_async_script(FRAMES)
        return driver.execute_script(READ)
    elif do == "layout":
        driver.execute_async_script(FRAMES)
        return driver.execute_script(LAYOUT)
    elif do == "probe":
        return driver.execute_async_script(PROBE)
    else:
        raise RuntimeError("unknown step " + do)
    driver.execute_async_script(FRAMES)
    return None


def requests(driver, page_url):
    """Every request the browser began (sent, refused or served from a cache)
    since the page was asked for, but the page itself."""
    seen = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] in ("Network.requestWillBeSent", "Network.webSocketCreated"):
            params = message["params"]
            url = params.get("request", {}).get("url") or params.get("url", "")
            if url != page_url:
                seen.append({"url": url, "from": params.get("documentURL", "")})
    return seen


def main():
    with open(sys.argv[1]) as f:
        plan = json.load(f)
    profile = tempfile.mkdtemp(prefix="vellora-chromium-")
    driver = None
    try:
        driver = browser(plan, profile)
        driver.set_page_load_timeout(120)
        driver.set_script_timeout(120)
        page_url = "file://" + os.path.abspath(plan["page"])
        # What the browser's own start page asks for is no concern of the page's.
        driver.get("about:blank")
        driver.get_log("performance")
        driver.get(page_url)
        results = [step(driver, s) for s in plan.get("steps", [])]
        # What the page asks for a moment after the last step.
        time.sleep(0.2)
        out = {"results": results,
               "console": [e["message"] for e in driver.get_log("browser")],
               "requests": requests(driver, page_url)}
        json.dump(out, sys.stdout)
        return 0
    except Exception as e:  # the reason, for the test's failure message
        print("page_driver: %s: %s" % (type(e).__name__, e), file=sys.stderr)
        return 1
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
