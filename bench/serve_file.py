#!/usr/bin/env python3
"""Serves the files of one folder on 127.0.0.1 for the download benchmark.

serve_file.py FOLDER PORT_FILE: binds a free port on 127.0.0.1, writes it to
PORT_FILE, then answers GET /<name> with the file (HTTP/1.0, sent with
sendfile), its Content-Length and, when FOLDER/<name>.sha256 exists, the
header "Content-Digest: sha-256=<hex>". Runs until killed.
"""
import http.server
import os
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        name = os.path.basename(self.path.split("?", 1)[0])
        path = os.path.join(sys.argv[1], name)
        if not name or not os.path.isfile(path):
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(os.path.getsize(path)))
        digest = path + ".sha256"
        if os.path.isfile(digest):
            with open(digest) as d:
                self.send_header("Content-Digest", "sha-256=" + d.read().strip())
        self.end_headers()
        with open(path, "rb") as f:
            try:
                self.connection.sendfile(f)
            except (BrokenPipeError, ConnectionResetError):
                pass

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[2], "w") as out:
    out.write(str(server.server_address[1]))
server.serve_forever()
