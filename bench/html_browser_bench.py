#!/usr/bin/python3
"""The web page in headless Chromium against a plain table of its entries.

    html_browser_bench.py PAGE WORD RUNS

Writes the entries of PAGE's data block as a plain HTML table without
script beside it, then in turn, RUNS times: loads the plain table (from
asking for it to its load event) and loads the page and types WORD into its
search box (from asking for it to the first search result drawn, which the
page marks). Prints both times of each run, the ratio page / plain pair by
pair and the median; exit status 1 when the median is above 2.
"""

import html
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "utility"))
import page_driver  # noqa: E402  (the tests' way of starting the browser)

from selenium.webdriver.common.by import By  # noqa: E402

OPEN = '<script id="catalog-data" type="application/json">'


def plain_table(page, out):
    """The same entries, with the first catalog's labels, as plain rows."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    start = text.index(OPEN) + len(OPEN)
    data = json.loads(text[start:text.index("</script>", start)])
    stride, rows = data["stride"], data["rows"]
    labels = data["catalogs"][0]["labels"]
    with open(out, "w", encoding="utf-8") as f:
        f.write("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>plain</title>"
                "</head><body><table><thead><tr><th>ENTRY</th>")
        f.write("".join("<th>%s</th>" % html.escape(l) for l in labels))
        f.write("</tr></thead><tbody>\n")
        for i in range(0, len(rows), stride):
            cells = [str(rows[i + 1])] + rows[i + 4:i + stride]
            f.write("<tr>" + "".join("<td>%s</td>" % html.escape(c) for c in cells) + "</tr>\n")
        f.write("</tbody></table></body></html>\n")
    return len(rows) // stride


def main():
    page, word, runs = os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    plain = os.path.join(os.path.dirname(page), "PLAIN.HTM")
    count = plain_table(page, plain)
    profile = tempfile.mkdtemp(prefix="vellora-chromium-")
    driver = page_driver.browser({"width": 1280, "height": 900}, profile)
    driver.set_page_load_timeout(600)
    driver.set_script_timeout(600)
    plain_times, page_times = [], []
    try:
        for _ in range(runs):
            driver.get("about:blank")
            driver.get("file://" + plain)
            plain_times.append(driver.execute_script(
                "return performance.getEntriesByType('navigation')[0].loadEventEnd") / 1000)
            driver.get("about:blank")
            driver.get("file://" + page)
            driver.find_element(By.ID, "q").send_keys(word[0])
            marks = []
            deadline = time.time() + 600
            while len(marks) < 2 and time.time() < deadline:
                marks = driver.execute_script(
                    "return performance.getEntriesByName('vellora-results')"
                    ".map(m => m.startTime)")
            page_times.append(marks[1] / 1000)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    ratios = [p / q for p, q in zip(page_times, plain_times)]
    median = statistics.median(ratios)
    print("  in chromium, %d entries:" % count)
    print("  plain table loaded s: " + " ".join("%.3f" % t for t in plain_times))
    print("  first search drawn s: " + " ".join("%.3f" % t for t in page_times))
    print("  page / plain table  : %s; median %.2f (target within 2x: %s)"
          % (" ".join("%.2f" % r for r in ratios), median, "met" if median <= 2 else "MISSED"))
    return 0 if median <= 2 else 1


if __name__ == "__main__":
    sys.exit(main())
