"""Servers that misbehave in one chosen way, for the tests of the network
clients. Each listens on 127.0.0.1:PORT until killed.

Usage: faulty_servers.py MODE PORT

HTTP modes (any request gets the same answer):
  http-404             a 404 status
  http-status-in-text  status 404 whose reason text holds "200"
  http-no-length       status 200 and a body, no Content-Length
  http-bad-length      a Content-Length that is not all digits
  http-cut             Content-Length 100000, 200 bytes of body, then close
  http-stall           Content-Length 100000, 200 bytes of body, then silence
  http-endless-header  header lines without end
FTP modes (a small FTP server with one directory holding access.log):
  ftp-cut              RETR sends part of the file, closes, replies 426
  ftp-stall            RETR sends part of the file, then silence
  ftp-bad-pasv         PASV replies with a number above 255
  ftp-endless-reply    the greeting is a multi-line reply without end
  ftp-silent           the greeting never comes
"""
import socket
import sys
import threading
import time

LINE = b'10.0.0.1 - - [01/Mar/2024:10:00:00 +0000] "GET /a HTTP/1.0" 200 100\n'
BODY = LINE * 40


def http(conn, mode):
    conn.recv(65536)
    if mode == "http-404":
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
    elif mode == "http-status-in-text":
        conn.sendall(b"HTTP/1.1 404 200 OK\r\nContent-Length: 0\r\n\r\n")
    elif mode == "http-no-length":
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + BODY)
    elif mode == "http-bad-length":
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n" + BODY)
    elif mode in ("http-cut", "http-stall"):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + BODY[:200])
        if mode == "http-stall":
            time.sleep(120)
    elif mode == "http-endless-header":
        conn.sendall(b"HTTP/1.1 200 OK\r\n")
        while True:
            conn.sendall(b"X-Filler: " + b"a" * 100 + b"\r\n")


class FTP:
    def __init__(self, conn, mode):
        self.conn = conn
        self.mode = mode
        self.data_listener = None
        self.reader = conn.makefile("rb")

    def say(self, text):
        self.conn.sendall(text.encode() + b"\r\n")

    def data_connection(self):
        conn, _ = self.data_listener.accept()
        return conn

    def run(self):
        if self.mode == "ftp-silent":
            time.sleep(120)
            return
        if self.mode == "ftp-endless-reply":
            while True:
                self.conn.sendall(b"220-welcome, and more welcome\r\n")
        self.say("220 ready")
        for raw in self.reader:
            words = raw.decode().strip().split(" ", 1)
            command = words[0].upper()
            if command == "USER":
                self.say("331 password please")
            elif command == "PASS":
                self.say("230 logged in")
            elif command in ("TYPE", "NOOP"):
                self.say("200 ok")
            elif command == "CWD":
                self.say("250 ok")
            elif command == "PASV":
                self.data_listener = socket.socket()
                self.data_listener.bind(("127.0.0.1", 0))
                self.data_listener.listen(1)
                port = self.data_listener.getsockname()[1]
                if self.mode == "ftp-bad-pasv":
                    self.say("227 Entering Passive Mode (127,0,0,1,300,%d)" % (port % 256))
                else:
                    self.say("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
            elif command == "NLST":
                self.say("150 listing")
                data = self.data_connection()
                data.sendall(b"access.log\r\n")
                data.close()
                self.say("226 done")
            elif command == "RETR":
                self.say("150 sending")
                data = self.data_connection()
                data.sendall(BODY[:200])
                if self.mode == "ftp-stall":
                    time.sleep(120)
                data.close()
                self.say("426 Connection closed; transfer aborted")
            elif command == "QUIT":
                self.say("221 bye")
                return
            else:
                self.say("502 not implemented")


def serve(conn, mode):
    try:
        if mode.startswith("http"):
            http(conn, mode)
        else:
            FTP(conn, mode).run()
    except OSError:
        pass
    finally:
        conn.close()


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, mode), daemon=True).start()


if __name__ == "__main__":
    main()
