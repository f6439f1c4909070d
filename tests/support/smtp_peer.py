#!/usr/bin/python3
"""An SMTP peer for tests: listens on 127.0.0.1 at a free port and writes every message it
accepts as <dir>/<n>.eml.

Options:
  --dir DIR            where messages, the port file and the certificate go
  --starttls           offer STARTTLS with a certificate made by `openssl req -x509` for
                       127.0.0.1 (written to DIR/cert.pem, the trust anchor for the client)
  --auth-user USER     require AUTH (PLAIN or LOGIN); the password is read from standard input
  --stall              send the greeting, then answer nothing
The port is written to DIR/port once the peer serves; it runs until killed.
"""
import argparse
import asyncio
import os
import socket
import ssl
import subprocess
import sys
import threading
import time


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_port(directory, port):
    tmp = os.path.join(directory, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, os.path.join(directory, "port"))


def make_certificate(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


def stall(directory):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    write_port(directory, server.getsockname()[1])
    held = []
    while True:
        conn, _ = server.accept()
        conn.sendall(b"220 peer ready\r\n")
        held.append(conn)  # never answered, never closed


class Saver:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            n = self.count
        path = os.path.join(self.directory, "%d.eml" % n)
        with open(path + ".tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(path + ".tmp", path)
        with open(os.path.join(self.directory, "%d.envelope" % n), "w") as f:
            f.write("from=%s\n" % envelope.mail_from)
            for r in envelope.rcpt_tos:
                f.write("rcpt=%s\n" % r)
        return "250 OK"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--starttls", action="store_true")
    parser.add_argument("--auth-user")
    parser.add_argument("--stall", action="store_true")
    args = parser.parse_args()

    if args.stall:
        stall(args.dir)
        return

    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult

    kwargs = {}
    if args.starttls:
        kwargs["tls_context"] = make_certificate(args.dir)
    if args.auth_user:
        password = sys.stdin.readline().rstrip("\n").encode()

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (auth_data is not None and auth_data.login == args.auth_user.encode()
                  and auth_data.password == password)
            return AuthResult(success=ok, handled=False)

        kwargs["authenticator"] = authenticator
        kwargs["auth_required"] = True
        kwargs["auth_require_tls"] = bool(args.starttls)

    port = free_port()
    controller = Controller(Saver(args.dir), hostname="127.0.0.1", port=port,
                            server_hostname="localhost", ready_timeout=10, **kwargs)
    controller.start()
    write_port(args.dir, port)
    try:
        while True:
            time.sleep(3600)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
