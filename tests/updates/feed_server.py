"""An HTTPS file server on 127.0.0.1 for the update installer's tests.

Serves the files of one folder with a test certificate; "/redirect/<name>"
answers 302 to the plain-HTTP address of <name>. Prints the port it bound on
its first line, then serves until killed.

    python3 feed_server.py FOLDER CERT KEY
"""

import http.server
import os
import ssl
import sys


def main():
    folder, cert, key = sys.argv[1:4]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.startswith("/redirect/"):
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:%d/%s" % (port, self.path[10:]))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            name = os.path.basename(self.path.split("?", 1)[0])
            path = os.path.join(folder, name)
            if not name or not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
