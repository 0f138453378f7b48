"""A recording SMTP server for tests: every message it accepts is written,
as received, to a file of its own in DIR (1.eml, 2.eml, ...), with the
envelope in a line "X-Envelope: FROM -> TO,TO" in front.

Usage: smtp_recorder.py PORT DIR   (listens on 127.0.0.1 until killed)
"""
import os
import signal
import sys
import threading

from aiosmtpd.controller import Controller


class Recorder:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            name = os.path.join(self.directory, "%d.eml" % self.count)
        envelope_line = "X-Envelope: %s -> %s\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos))
        with open(name + ".tmp", "wb") as out:
            out.write(envelope_line.encode())
            out.write(envelope.original_content)
        os.rename(name + ".tmp", name)
        return "250 Message accepted"


def main():
    port = int(sys.argv[1])
    controller = Controller(Recorder(sys.argv[2]), hostname="127.0.0.1", port=port)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    print("ready", flush=True)
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
