#!/usr/bin/env python3
"""Scriptable HTTPS service on 127.0.0.1 for the tests.

Start it, read one JSON line from stdout:
  {"port": N, "plain_port": M, "ca": "<test CA file>"}
port speaks HTTPS; plain_port serves the same routes over plain HTTP.
Then send commands as JSON lines on stdin; each gets one JSON line back:
  {"op": "route", "path": "/p", "query": "get=ovpn", "answers": [ANSWER, ...]}
      requests for the path whose raw query starts with "query" (longest prefix
      wins) get the answers in order; the last one repeats.
      ANSWER: {"status": 200, "headers": [["Name", "value"], ...],
               "body": "<base64>", "delay_ms": 0,
               "stream": {"chunk": "<base64>", "count": N, "interval_ms": M}}
      with "stream" the body goes out chunked: count copies of chunk, interval_ms
      apart, then the body; it stops early when the client goes away.
  {"op": "requests"}  -> {"ok": true, "requests": [{"path", "query", "headers",
                          "peer_port"}, ...]} in arrival order
  {"op": "reset"}     forgets routes and requests
Unrouted paths answer 404 with an empty body. The service ends when stdin
closes, on SIGTERM, or after --max-seconds.

--certificate trusted: signed by the test CA for 127.0.0.1 and localhost;
untrusted: self-signed; wrong-host: signed by the test CA for another name.
"""

import argparse
import base64
import http.server
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time

EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder, mode):
    """Writes ca.pem, server.pem and server.key into folder."""
    openssl("req", "-x509", *EC, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Velmora Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    names = "DNS:wrong.invalid" if mode == "wrong-host" else "IP:127.0.0.1,DNS:localhost"
    if mode == "untrusted":
        openssl("req", "-x509", *EC, "-keyout", "server.key", "-out", "server.pem",
                "-days", "2", "-subj", "/CN=localhost",
                "-addext", "subjectAltName=" + names, cwd=folder)
        return
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=" + names + "\n")
    openssl("req", "-new", *EC, "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost", cwd=folder)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "server.ext",
            "-out", "server.pem", cwd=folder)


class Script:
    """Routes and the request log, shared by the handler threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.routes = {}    # (path, query prefix) -> list of answers
        self.requests = []

    def answer_for(self, path, query, entry):
        with self.lock:
            self.requests.append(entry)
            keys = [k for k in self.routes if k[0] == path and query.startswith(k[1])]
            if not keys:
                return {"status": 404}
            answers = self.routes[max(keys, key=lambda k: len(k[1]))]
            return answers.pop(0) if len(answers) > 1 else answers[0]

    def command(self, cmd):
        op = cmd.get("op")
        with self.lock:
            if op == "route":
                answers = cmd.get("answers") or [{"status": 404}]
                self.routes[(cmd["path"], cmd.get("query", ""))] = list(answers)
                return {"ok": True}
            if op == "requests":
                return {"ok": True, "requests": list(self.requests)}
            if op == "reset":
                self.routes.clear()
                self.requests.clear()
                return {"ok": True}
        return {"ok": False, "error": "unknown op %r" % op}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60

    def do_GET(self):
        path, _, query = self.path.partition("?")
        entry = {"path": path, "query": query, "peer_port": self.client_address[1],
                 "headers": [[k, v] for k, v in self.headers.items()]}
        answer = self.server.script.answer_for(path, query, entry)
        if answer.get("delay_ms"):
            time.sleep(answer["delay_ms"] / 1000.0)
        status = int(answer.get("status", 200))
        body = base64.b64decode(answer.get("body", ""))
        self.send_response(status)
        for name, value in answer.get("headers", []):
            self.send_header(name, value)
        if answer.get("stream"):
            self.send_stream(answer["stream"], body)
        elif status >= 200 and status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            self.end_headers()

    def send_stream(self, stream, tail):
        chunk = base64.b64decode(stream.get("chunk", ""))
        interval = stream.get("interval_ms", 0) / 1000.0
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.close_connection = True
        try:
            for i in range(int(stream.get("count", 0))):
                if i and interval:
                    time.sleep(interval)
                self.write_chunk(chunk)
            self.write_chunk(tail)
            self.wfile.write(b"0\r\n\r\n")
        except OSError:
            pass  # the client gave up

    def write_chunk(self, data):
        if data:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    tls = None

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread, so a stalled
        # client cannot hold up the accept loop.
        if self.tls:
            request = self.tls.wrap_socket(request, server_side=True)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (OSError, ssl.SSLError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certificate", choices=["trusted", "untrusted", "wrong-host"],
                        default="trusted")
    parser.add_argument("--dir", help="folder for the certificates (default: a temporary one)")
    parser.add_argument("--max-seconds", type=float, default=600)
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    folder = args.dir or tempfile.mkdtemp(prefix="https-service-")
    servers = []
    try:
        make_certificates(folder, args.certificate)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
        script = Script()
        servers = [Server(("127.0.0.1", 0), Handler), Server(("127.0.0.1", 0), Handler)]
        servers[0].tls = tls
        for server in servers:
            server.script = script
            threading.Thread(target=server.serve_forever, daemon=True).start()
        def expire():
            if not args.dir:
                shutil.rmtree(folder, ignore_errors=True)
            os._exit(2)
        timer = threading.Timer(args.max_seconds, expire)
        timer.daemon = True
        timer.start()

        print(json.dumps({"port": servers[0].server_address[1],
                          "plain_port": servers[1].server_address[1],
                          "ca": os.path.join(folder, "ca.pem")}), flush=True)
        for line in sys.stdin:
            if not line.strip():
                continue
            try:
                reply = script.command(json.loads(line))
            except (ValueError, KeyError, TypeError) as e:
                reply = {"ok": False, "error": str(e)}
            print(json.dumps(reply), flush=True)
    except subprocess.CalledProcessError as e:
        print(json.dumps({"error": e.stderr.decode(errors="replace")}), flush=True)
        return 1
    finally:
        for server in servers:
            server.shutdown()
            server.server_close()
        if not args.dir:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
