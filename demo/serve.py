#!/usr/bin/env python3
"""The demo's catalogue server: serves a folder on 127.0.0.1 at a free port.

Writes the port into the file named by the second argument once it listens, then serves
until it is killed.
"""
import functools
import http.server
import sys

root, port_file = sys.argv[1], sys.argv[2]


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


handler = functools.partial(QuietHandler, directory=root)
with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
    with open(port_file, "w") as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()
