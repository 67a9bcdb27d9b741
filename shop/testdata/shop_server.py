#!/usr/bin/env python3
"""A stand-in shop server for tests: HTTPS on 127.0.0.1 with a given
certificate, answering from a script file that the test rewrites between
steps.

The script is a JSON object {"generation": n, "routes": {path: [answer, ...]}}.
Each request to a path takes that path's next answer; the last one repeats.
A new generation starts every path from its first answer again. An answer:
  status   HTTP status (200)
  headers  {name: value} sent as given
  body     text (UTF-8), or file: a path whose bytes are the body
  etag     the ETag; a request whose If-None-Match equals it gets 304
  range    true: a "Range: bytes=N-" request gets 206 and the rest
  contentRange  a Content-Range sent in place of the right one
  length   a Content-Length sent in place of the right one
  cut      the connection is closed after this many body bytes
  silentAfter  after this many body bytes nothing more is sent, and the
           connection is held open until the client leaves
  trickle  seconds between body bytes, sent one at a time
  reset    the connection is reset (TCP RST) after this many body bytes
Every request is appended to the log file as one JSON line
{"path": ..., "headers": {...}}. The port goes to the port file once the
server listens.
"""

import argparse
import http.server
import json
import os
import re
import socket
import ssl
import struct
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    lock = threading.Lock()
    state = {"generation": None, "taken": {}}

    def answer_for(path):
        with open(args.script, "rb") as f:
            script = json.loads(f.read())
        with lock:
            if script.get("generation") != state["generation"]:
                state["generation"] = script.get("generation")
                state["taken"] = {}
            answers = script.get("routes", {}).get(path)
            if not answers:
                return {"status": 404, "body": "not here"}
            n = state["taken"].get(path, 0)
            state["taken"][path] = n + 1
            return answers[min(n, len(answers) - 1)]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def do_GET(self):
            with lock:
                with open(args.log, "a") as log:
                    log.write(json.dumps({"path": self.path,
                                          "headers": dict(self.headers.items())}) + "\n")
            a = answer_for(self.path)
            if "file" in a:
                with open(a["file"], "rb") as f:
                    body = f.read()
            else:
                body = a.get("body", "").encode("utf-8")
            status = a.get("status", 200)
            headers = dict(a.get("headers", {}))
            etag = a.get("etag")
            if etag is not None:
                headers["ETag"] = etag
                if self.headers.get("If-None-Match") == etag:
                    status, body = 304, b""
            wanted = self.headers.get("Range")
            if a.get("range") and wanted and status == 200:
                m = re.fullmatch(r"bytes=(\d+)-", wanted)
                if m and int(m.group(1)) < len(body):
                    start = int(m.group(1))
                    headers["Content-Range"] = "bytes %d-%d/%d" % (start, len(body) - 1, len(body))
                    body = body[start:]
                    status = 206
            if "contentRange" in a:
                headers["Content-Range"] = a["contentRange"]
            self.send_response_only(status)
            if "Date" not in headers:
                self.send_header("Date", self.date_time_string())
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(a.get("length", len(body))))
            cut = a.get("cut")
            if cut is not None or "reset" in a:
                self.send_header("Connection", "close")
            self.end_headers()
            if status == 304:
                return
            try:
                self.send_body(a, body)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                self.close_connection = True

        def send_body(self, a, body):
            cut = a.get("cut")
            if cut is not None:
                self.wfile.write(body[:cut])
                self.wfile.flush()
                self.close_connection = True
                return
            if "silentAfter" in a:
                self.wfile.write(body[:a["silentAfter"]])
                self.wfile.flush()
                self.close_connection = True
                while self.connection.recv(1):
                    pass
                return
            if "trickle" in a:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(a["trickle"])
                return
            if "reset" in a:
                self.wfile.write(body[:a["reset"]])
                self.wfile.flush()
                self.close_connection = True
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                self.connection.close()
                return
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
