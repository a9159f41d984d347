"""An RFC 3161 timestamp authority of the tests' own, on 127.0.0.1.

    python3 timestamp-authority.py FOLDER [CLOCK]

FOLDER holds tsa.cnf, the configuration of `openssl ts -reply`, and the
files it names. Each POST is a timestamp query, answered with openssl's
reply; once FOLDER holds a file named replay, every query is answered with
the first reply it made, as a broken or hostile authority may answer: a
genuine token, over other data. With CLOCK (faketime's offset, +100d say),
each reply is made with the clock moved by it: by a faketime of its own,
which ends with the reply, as one killed with the authority would leave
its files behind in /dev/shm. The port it listens on is printed on a line of its own once it
listens; it ends when its parent does, so that a case killed outright
leaves no server behind.
"""

import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if first and os.path.exists(os.path.join(folder, "replay")):
            self.answer(first[0])
            return
        with tempfile.TemporaryDirectory(dir=folder) as scratch:
            with open(os.path.join(scratch, "query"), "wb") as out:
                out.write(query)
            made = subprocess.run(
                clock + ["openssl", "ts", "-reply", "-config", "tsa.cnf",
                 "-queryfile", os.path.join(scratch, "query"),
                 "-out", os.path.join(scratch, "reply")],
                cwd=folder, capture_output=True)
            if made.returncode != 0:
                sys.stderr.buffer.write(made.stderr)
                self.send_error(500, "openssl ts -reply failed")
                return
            with open(os.path.join(scratch, "reply"), "rb") as reply:
                body = reply.read()
        first.append(body)
        self.answer(body)

    def answer(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        sys.stderr.write("timestamp authority: " + format % args + "\n")


folder = os.path.abspath(sys.argv[1])
clock = ["faketime", "-f", sys.argv[2]] if len(sys.argv) > 2 else []
# The replies made, the first of them first.
first = []
parent = os.getppid()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Authority)
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
while os.getppid() == parent:
    time.sleep(0.2)
