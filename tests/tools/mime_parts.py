"""Splits a recorded e-mail (smtp_recorder.py) into its parts with the
Python e-mail parser, as a mail client would read it.

Usage: mime_parts.py MESSAGE OUTDIR

Prints one line per item, tab-separated:
  HEADER <name> <value>        every header of the message, in order
  PART <n> <content type> <content id or -> <file>   every leaf part, its
                               decoded body written to OUTDIR/part<n>
  DEFECT <text>                anything the parser found wrong
"""
import email
import email.policy
import os
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    # The recorder's envelope line comes first.
    if data.startswith(b"X-Envelope:"):
        data = data.split(b"\n", 1)[1]
    message = email.message_from_bytes(data, policy=email.policy.compat32)
    for name, value in message.items():
        print("HEADER\t%s\t%s" % (name, value.replace("\n", "\\n").replace("\r", "\\r")))
    for defect in message.defects:
        print("DEFECT\t%s" % defect.__class__.__name__)
    n = 0
    for part in message.walk():
        if part.is_multipart():
            for defect in part.defects:
                print("DEFECT\t%s" % defect.__class__.__name__)
            continue
        n += 1
        body = part.get_payload(decode=True) or b""
        path = os.path.join(sys.argv[2], "part%d" % n)
        with open(path, "wb") as out:
            out.write(body)
        cid = part.get("Content-Id", "-").strip()
        if cid.startswith("<") and cid.endswith(">"):
            cid = cid[1:-1]
        print("PART\t%d\t%s\t%s\t%s" % (n, part.get_content_type(), cid, path))
        for defect in part.defects:
            print("DEFECT\t%s" % defect.__class__.__name__)


if __name__ == "__main__":
    main()
