#!/usr/bin/python3
"""A real SMTP server for the tests and the demo: aiosmtpd on loopback.

Modes: plain, starttls (STARTTLS offered), tls (TLS from the first byte).
AUTH LOGIN and PLAIN are aiosmtpd's own; CRAM-MD5 and DIGEST-MD5 are checked
by GNU SASL (libgsasl through ctypes), so the client is verified by an
independent implementation. Every accepted mail is written to the capture
directory as <n>.eml (the DATA bytes) and <n>.json (envelope and login).
Prints "PORT <n>" on standard output once it listens.

Run it with Debian's /usr/bin/python3, which carries python3-aiosmtpd.
"""
import argparse
import asyncio
import ctypes
import json
import logging
import os
import signal
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, auth_mechanism

GSASL_OK = 0
GSASL_NEEDS_MORE = 1
GSASL_AUTHID = 1
GSASL_PASSWORD = 3
GSASL_SERVICE = 5
GSASL_HOSTNAME = 6
GSASL_REALM = 11
GSASL_VALIDATE_SIMPLE = 500


class GnuSasl:
    """Server side of one SASL exchange, run by libgsasl."""

    CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int)

    def __init__(self, user, password, realm, hostname):
        self.lib = ctypes.CDLL("libgsasl.so.18")
        self.lib.gsasl_property_fast.restype = ctypes.c_char_p
        self.lib.gsasl_property_fast.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.gsasl_property_set.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p]
        self.lib.gsasl_server_start.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
        self.lib.gsasl_step64.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]
        self.lib.gsasl_finish.argtypes = [ctypes.c_void_p]
        self.lib.gsasl_free.argtypes = [ctypes.c_void_p]
        self.lib.gsasl_callback_set.argtypes = [ctypes.c_void_p, self.CALLBACK]
        self.user = user.encode()
        self.password = password.encode()
        self.realm = realm.encode()
        self.hostname = hostname.encode()
        self.lock = threading.Lock()
        self.ctx = ctypes.c_void_p()
        if self.lib.gsasl_init(ctypes.byref(self.ctx)) != GSASL_OK:
            raise RuntimeError("gsasl_init failed")
        self._callback = self.CALLBACK(self._property)
        self.lib.gsasl_callback_set(self.ctx, self._callback)

    def _property(self, _ctx, session, prop):
        if prop == GSASL_PASSWORD:
            authid = self.lib.gsasl_property_fast(session, GSASL_AUTHID)
            if authid != self.user:
                return 1
            self.lib.gsasl_property_set(session, GSASL_PASSWORD, self.password)
            return GSASL_OK
        if prop == GSASL_REALM:
            self.lib.gsasl_property_set(session, GSASL_REALM, self.realm)
            return GSASL_OK
        if prop == GSASL_SERVICE:
            self.lib.gsasl_property_set(session, GSASL_SERVICE, b"smtp")
            return GSASL_OK
        if prop == GSASL_HOSTNAME:
            self.lib.gsasl_property_set(session, GSASL_HOSTNAME, self.hostname)
            return GSASL_OK
        return 1

    def start(self, mechanism):
        session = ctypes.c_void_p()
        if self.lib.gsasl_server_start(self.ctx, mechanism.encode(), ctypes.byref(session)) != GSASL_OK:
            raise RuntimeError("gsasl_server_start failed for " + mechanism)
        return session

    def step(self, session, client_b64):
        """One step: the client's Base64 text in, (rc, server Base64 text) out."""
        out = ctypes.c_char_p()
        rc = self.lib.gsasl_step64(session, client_b64, ctypes.byref(out))
        text = out.value if out.value is not None else b""
        if out:
            self.lib.gsasl_free(ctypes.cast(out, ctypes.c_void_p))
        return rc, text

    def authid(self, session):
        value = self.lib.gsasl_property_fast(session, GSASL_AUTHID)
        return value or b""

    def finish(self, session):
        self.lib.gsasl_finish(session)


class CapturingHandler:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0
        self.lock = threading.Lock()

    @staticmethod
    def _login(session):
        data = session.auth_data
        login = getattr(data, "login", None) or b""
        return login.decode("latin-1")

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            n = self.count
        base = os.path.join(self.directory, str(n))
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".json.tmp", "w") as f:
            json.dump({
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "login": self._login(session),
                "tls": server.transport.get_extra_info("ssl_object") is not None,
            }, f)
        os.rename(base + ".eml.tmp", base + ".eml")
        os.rename(base + ".json.tmp", base + ".json")
        return "250 OK message accepted"


def make_smtp_class(sasl, mechanisms):
    class SaslSMTP(SMTP):
        async def _gsasl_exchange(self, mechanism, args):
            session = sasl.start(mechanism)
            try:
                client = args[1].encode() if len(args) > 1 else b""
                while True:
                    with sasl.lock:
                        rc, server = sasl.step(session, client)
                    if rc == GSASL_OK:
                        if server:
                            # DIGEST-MD5's rspauth: the client answers with an empty line.
                            reply = await self.challenge_auth(server, encode_to_b64=False)
                            if reply is not None and not isinstance(reply, bytes):
                                return AuthResult(success=False, handled=True)
                        login = sasl.authid(session)
                        return AuthResult(success=True, handled=False,
                                          auth_data=LoginPassword(login, b""))
                    if rc != GSASL_NEEDS_MORE:
                        return AuthResult(success=False, handled=False)
                    reply = await self.challenge_auth(server, encode_to_b64=False)
                    if not isinstance(reply, bytes):
                        return AuthResult(success=False, handled=True)
                    import base64
                    client = base64.b64encode(reply)
            finally:
                sasl.finish(session)

        if "CRAM-MD5" in mechanisms:
            @auth_mechanism("CRAM-MD5")
            async def auth_CRAM_MD5(self, _, args):
                return await self._gsasl_exchange("CRAM-MD5", args)

        if "DIGEST-MD5" in mechanisms:
            @auth_mechanism("DIGEST-MD5")
            async def auth_DIGEST_MD5(self, _, args):
                return await self._gsasl_exchange("DIGEST-MD5", args)

    return SaslSMTP


class CaptureController(Controller):
    def __init__(self, handler, smtp_class, smtp_kwargs, **kwargs):
        self.smtp_class = smtp_class
        self.smtp_kwargs = smtp_kwargs
        super().__init__(handler, **kwargs)

    def factory(self):
        return self.smtp_class(self.handler, **self.smtp_kwargs)


def main():
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    # aiosmtpd logs a deprecation notice for every login; keep test output readable.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["plain", "starttls", "tls"], default="plain")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--capture", required=True, help="directory for the captured mails")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="")
    parser.add_argument("--password-file", help="file holding the password (kept off the command line)")
    parser.add_argument("--mechanisms", default="LOGIN,PLAIN",
                        help="comma-separated AUTH mechanisms to offer: LOGIN, PLAIN, CRAM-MD5, DIGEST-MD5")
    parser.add_argument("--realm", default="quorvane.test")
    args = parser.parse_args()

    password = ""
    if args.password_file:
        with open(args.password_file) as f:
            password = f.read().rstrip("\n")
    mechanisms = [m.strip().upper() for m in args.mechanisms.split(",") if m.strip()]

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and \
            auth_data.login == args.user.encode() and auth_data.password == password.encode()
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    tls_context = None
    if args.mode != "plain":
        tls_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls_context.load_cert_chain(args.cert, args.key)

    sasl = GnuSasl(args.user, password, args.realm, args.host)
    excluded = [m for m in ("LOGIN", "PLAIN") if m not in mechanisms]
    smtp_kwargs = {
        "authenticator": authenticator,
        "auth_require_tls": False,
        "auth_exclude_mechanism": excluded,
        "hostname": "capture.quorvane.test",
    }
    if args.mode == "starttls":
        smtp_kwargs["tls_context"] = tls_context

    # Port 0: bind a socket ourselves to learn the ephemeral port.
    port = args.port
    if port == 0:
        import socket
        probe = socket.socket()
        probe.bind((args.host, 0))
        port = probe.getsockname()[1]
        probe.close()

    os.makedirs(args.capture, exist_ok=True)
    controller = CaptureController(
        CapturingHandler(args.capture),
        make_smtp_class(sasl, mechanisms),
        smtp_kwargs,
        hostname=args.host,
        port=port,
        ssl_context=tls_context if args.mode == "tls" else None,
    )
    controller.start()
    print("PORT %d" % port, flush=True)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
