#!/usr/bin/env python3
"""Makes zip64mend-VERSION.html: the page, its style, its script and its
worker (the core's WebAssembly inside) in one file, under a policy that
allows no request at all. The same inputs make the same bytes."""
import argparse
import base64
import hashlib
import pathlib
import re

HERE = pathlib.Path(__file__).resolve().parent


def digest(text):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def embeddable(name, text):
    # Inside a script element, these would end it or change how it is read.
    for marker in ("</script", "<!--", "<script"):
        if marker in text.lower():
            raise SystemExit("%s holds %r: it cannot be embedded" % (name, marker))
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--version", required=True)
    parser.add_argument("--core", required=True, help="the core's script, WebAssembly inside")
    parser.add_argument("--icon", required=True, help="an SVG icon")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    style = (HERE / "page.css").read_text()
    script = embeddable("page.js", (HERE / "page.js").read_text())
    worker = embeddable("the worker", pathlib.Path(args.core).read_text() + "\n" +
                        (HERE / "worker.js").read_text())
    icon = "data:image/svg+xml;base64," + base64.b64encode(
        pathlib.Path(args.icon).read_bytes()).decode()
    # Only the page's own style and script run; the worker comes from a
    # blob: of the page's own text, and compiles its WebAssembly there.
    policy = "; ".join([
        "default-src 'none'",
        "script-src %s 'wasm-unsafe-eval'" % digest(script),
        "style-src %s" % digest(style),
        "worker-src blob:",
        "img-src data:",
        "base-uri 'none'",
        "form-action 'none'",
    ])
    values = {"POLICY": policy, "VERSION": args.version, "ICON": icon,
              "STYLE": style, "SCRIPT": script, "WORKER": worker}
    page = re.sub(r"@([A-Z]+)@", lambda m: values[m.group(1)],
                  (HERE / "page.html").read_text())
    pathlib.Path(args.output).write_text(page)


if __name__ == "__main__":
    main()
