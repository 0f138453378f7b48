#!/usr/bin/python3
"""Loads pages in Debian's headless Chromium and reports what the browser saw.

Usage: browser_probe.py --profile DIR [--script JS] URL...

All pages are loaded, in order, in one browser (driven through chromium-driver)
whose profile lives in DIR. For each page it prints one record per line, each
line a keyword and a value, the value with backslash escapes for "\\", line
feeds ("\\n"), carriage returns ("\\r") and tabs ("\\t"):

  PAGE <the address asked for>
  URL <the address the browser ended on>
  TITLE <document.title>
  FORM <name of each form>
  LINK <each a or area href, as the browser resolved it>
  IMAGE <naturalWidth> <naturalHeight> <width> <height> <each img src, as the
        browser resolved it>; width and height are the tag's attributes
        ("-" when the tag has none)
  RESULT <the value the script returned, as JSON>   (with --script)
  END

The script is the body of a function run in the loaded page; its return
value is reported. A page that cannot be loaded gives "ERROR <message>"
before its END. Exit status 0 when the browser ran, 2 when it could not be
started.
"""

import argparse
import json
import sys

PROBE = """
const links = Array.from(document.querySelectorAll('a[href], area[href]')).map(a => a.href);
const images = Array.from(document.images).map(
    i => [i.naturalWidth, i.naturalHeight, i.getAttribute('width'), i.getAttribute('height'),
          i.src]);
const forms = Array.from(document.forms).map(f => f.getAttribute('name') || '');
return {title: document.title, url: location.href, links, images, forms};
"""


def escape(value):
    return (str(value).replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")
            .replace("\t", "\\t"))


def attribute(value):
    return "-" if value is None or value.strip() == "" else value.strip().replace(" ", "")


def emit(keyword, value=""):
    sys.stdout.write(keyword + (" " + escape(value) if value != "" else "") + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--profile", required=True)
    parser.add_argument("--script", default="")
    parser.add_argument("urls", nargs="+")
    args = parser.parse_args()
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-dev-shm-usage",
                     "--allow-file-access-from-files", "--user-data-dir=" + args.profile]:
            options.add_argument(flag)
        options.binary_location = "/usr/bin/chromium"
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    except Exception as error:  # the browser is missing or does not start
        emit("ERROR", "cannot start the browser: %s" % error)
        return 2
    try:
        driver.set_page_load_timeout(60)
        # A script may drive a whole session of pages (a returned promise is
        # awaited).
        driver.set_script_timeout(540)
        for url in args.urls:
            emit("PAGE", url)
            try:
                driver.get(url)
                seen = driver.execute_script(PROBE)
                emit("URL", seen["url"])
                emit("TITLE", seen["title"])
                for name in seen["forms"]:
                    emit("FORM", name)
                for link in seen["links"]:
                    emit("LINK", link)
                for width, height, tagWidth, tagHeight, src in seen["images"]:
                    emit("IMAGE", "%d %d %s %s %s" % (width, height, attribute(tagWidth),
                                                     attribute(tagHeight), src))
                if args.script:
                    emit("RESULT", json.dumps(driver.execute_script(args.script)))
            except Exception as error:
                emit("ERROR", str(error).strip())
            emit("END")
            sys.stdout.flush()
    finally:
        driver.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
