"""The testbed's SMTP submission server (aiosmtpd).

Accepts the testbed's users with AUTH PLAIN and LOGIN, delivers every message
to the INBOX maildir of each recipient that is a testbed user, keeps a copy of
every accepted message with its envelope, and gives forced replies by magic
addresses (every listener) or by the control file (the control listeners only).
See README.md beside this file.
"""

import asyncio
import itertools
import json
import logging
import os
import re
import signal
import ssl
import sys
import time
import warnings
from pathlib import Path

from aiosmtpd.smtp import SMTP, AuthResult

DEFAULT_TEXTS = {
    421: "4.3.2 Service shutting down (forced)",
    450: "4.2.1 Mailbox busy (forced)",
    451: "4.3.0 Temporary local problem (forced)",
    452: "4.3.1 Insufficient system storage (forced)",
    454: "4.7.0 Temporary authentication failure (forced)",
    530: "5.7.0 Authentication required (forced)",
    535: "5.7.8 Authentication credentials invalid (forced)",
    550: "5.1.1 Mailbox unavailable (forced)",
    552: "5.3.4 Message size exceeds fixed maximum message size (forced)",
    553: "5.1.3 Mailbox name not allowed (forced)",
    554: "5.7.1 Transaction failed (forced)",
}
MAGIC = re.compile(r"reject-(data-)?([2-5][0-9][0-9])@.*", re.IGNORECASE)
VERBS = {"CONNECT", "EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "NOOP", "RSET",
         "QUIT"}


def forced_text(code):
    return f"{code} {DEFAULT_TEXTS.get(code, 'Forced reply')}"


def magic_reply(address, at_data):
    match = MAGIC.fullmatch(address or "")
    if match and bool(match.group(1)) == at_data:
        return forced_text(int(match.group(2)))
    return None


class Users:
    """The passwd-files that Dovecot reads, one per user (see mailserver.py)."""

    NAME = re.compile(r"[a-z0-9._-]+@[a-z0-9.-]+")

    def __init__(self, path):
        self.path = Path(path)

    def lookup(self, name):
        name = name.lower()
        if not self.NAME.fullmatch(name):
            return None
        try:
            line = (self.path / name).read_bytes()
        except FileNotFoundError:
            return None
        fields = line.rstrip(b"\n").split(b":")
        return fields[1].removeprefix(b"{PLAIN}"), Path(fields[5].decode())


class Control:
    """Rules of the control file: `VERB CODE TEXT` replaces the reply to VERB,
    `HIDE KEYWORD` removes an EHLO keyword. Read on every use, so a test can
    change it between connections."""

    def __init__(self, path):
        self.path = Path(path)

    def rules(self):
        replies, hidden = {}, set()
        try:
            text = self.path.read_text(encoding="utf-8")
        except FileNotFoundError:
            return replies, hidden
        for line in text.splitlines():
            words = line.split(None, 2)
            if not words or words[0].startswith("#"):
                continue
            verb = words[0].upper()
            if verb == "HIDE" and len(words) >= 2:
                hidden.add(words[1].upper())
            elif verb in VERBS and len(words) >= 2 and re.fullmatch(r"[2-5][0-9][0-9]", words[1]):
                replies[verb] = f"{words[1]} {words[2]}" if len(words) == 3 else forced_text(
                    int(words[1]))
        return replies, hidden


class Handler:
    def __init__(self, config):
        self.users = Users(config["users"])
        self.received = Path(config["received"])
        self.counter = itertools.count(1)
        self.uid, self.gid = 65534, 65534

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        entry = self.users.lookup(auth_data.login.decode("utf-8", "replace"))
        ok = entry is not None and entry[0] == auth_data.password
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        hidden = server.hidden_keywords()
        kept = [r[4:] for r in responses if r[4:].split(" ")[0].upper() not in hidden]
        return [f"250-{r}" for r in kept[:-1]] + [f"250 {kept[-1]}"]

    async def handle_MAIL(self, server, session, envelope, address, options):
        reply = magic_reply(address, at_data=False)
        if reply:
            return reply
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 2.1.0 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        reply = magic_reply(address, at_data=False)
        if reply:
            return reply
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(options)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        forced = server.forced("DATA")
        if forced:
            return forced
        for address in [envelope.mail_from, *envelope.rcpt_tos]:
            reply = magic_reply(address, at_data=True)
            if reply:
                return reply
        data = envelope.original_content or envelope.content
        number = next(self.counter)
        for address in envelope.rcpt_tos:
            entry = self.users.lookup(address)
            if entry is not None:
                self.deliver(entry[1] / "Maildir", data, number)
        self.keep_copy(server, session, envelope, data, number)
        return f"250 2.0.0 OK queued as {number}"

    def deliver(self, maildir, data, number):
        for sub in ("cur", "new", "tmp"):
            path = maildir / sub
            if not path.exists():
                path.mkdir(parents=True)
                os.chown(path, self.uid, self.gid)
        now = time.time_ns() // 1000
        name = f"{now // 1000000}.M{now % 1000000}P{os.getpid()}Q{number}.testbed,S={len(data)}"
        tmp = maildir / "tmp" / name
        tmp.write_bytes(data)
        os.chown(tmp, self.uid, self.gid)
        os.replace(tmp, maildir / "new" / name)

    def keep_copy(self, server, session, envelope, data, number):
        # The message first, then its envelope: a reader that sees the envelope sees all.
        stem = self.received / f"{number:06d}"
        stem.with_suffix(".eml.tmp").write_bytes(data)
        os.replace(stem.with_suffix(".eml.tmp"), stem.with_suffix(".eml"))
        auth = session.auth_data
        login = auth.login.decode("utf-8", "replace") if auth is not None else ""
        lines = [f"mail-from: {envelope.mail_from}"]
        lines += [f"rcpt-to: {r}" for r in envelope.rcpt_tos]
        lines += [f"auth: {login}", f"tls: {'yes' if server.secured else 'no'}",
                  f"listener: {server.listener_name}"]
        stem.with_suffix(".envelope.tmp").write_text("\n".join(lines) + "\n", encoding="utf-8")
        os.replace(stem.with_suffix(".envelope.tmp"), stem.with_suffix(".envelope"))


class TestbedSMTP(SMTP):
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"

    def __init__(self, handler, *, listener, control, implicit_tls, **kwargs):
        super().__init__(handler, **kwargs)
        self.listener_name = listener
        self.control = control
        self.implicit_tls = implicit_tls

    @property
    def secured(self):
        return self.implicit_tls or self._tls_protocol is not None

    def forced(self, verb):
        if self.control is None:
            return None
        return self.control.rules()[0].get(verb)

    def hidden_keywords(self):
        return self.control.rules()[1] if self.control is not None else set()

    async def _handle_client(self):
        forced = self.forced("CONNECT")
        if forced:
            await self.push(forced)
            self.transport.close()
            return
        await super()._handle_client()

    async def _answer(self, verb, method, arg):
        forced = self.forced(verb)
        if forced:
            await self.push(forced)
            if verb == "QUIT":
                self._handler_coroutine.cancel()
                self.transport.close()
            return
        await method(arg)

    async def smtp_EHLO(self, arg):
        await self._answer("EHLO", super().smtp_EHLO, arg)

    async def smtp_HELO(self, arg):
        await self._answer("HELO", super().smtp_HELO, arg)

    async def smtp_STARTTLS(self, arg):
        await self._answer("STARTTLS", super().smtp_STARTTLS, arg)

    async def smtp_AUTH(self, arg):
        await self._answer("AUTH", super().smtp_AUTH, arg)

    async def smtp_MAIL(self, arg):
        await self._answer("MAIL", super().smtp_MAIL, arg)

    async def smtp_RCPT(self, arg):
        await self._answer("RCPT", super().smtp_RCPT, arg)

    async def smtp_NOOP(self, arg):
        await self._answer("NOOP", super().smtp_NOOP, arg)

    async def smtp_RSET(self, arg):
        await self._answer("RSET", super().smtp_RSET, arg)

    async def smtp_QUIT(self, arg):
        await self._answer("QUIT", super().smtp_QUIT, arg)


async def serve(config):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(config["cert"], config["key"])
    handler = Handler(config)
    control = Control(config["control"])
    loop = asyncio.get_running_loop()
    servers = []
    for listener in config["listeners"]:
        implicit = listener["tls"] == "implicit"

        def factory(listener=listener, implicit=implicit):
            return TestbedSMTP(
                handler, listener=listener["name"],
                control=control if listener["control"] else None, implicit_tls=implicit,
                hostname="localhost", ident="Tarnwick testbed ESMTP",
                tls_context=None if implicit else context,
                # Implicit TLS is secure from the first byte; on STARTTLS listeners
                # AUTH is offered and accepted only after the upgrade.
                auth_require_tls=not implicit, auth_required=True,
                authenticator=handler.authenticate, data_size_limit=config["size_limit"],
                enable_SMTPUTF8=True)

        servers.append(await loop.create_server(
            factory, host=config["hosts"], port=listener["port"],
            ssl=context if implicit else None))
    stopped = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stopped.set)
    loop.add_signal_handler(signal.SIGINT, stopped.set)
    await stopped.wait()
    for server in servers:
        server.close()


def main():
    # Implicit-TLS listeners require AUTH without aiosmtpd's STARTTLS, which it warns about.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    config = json.loads(Path(sys.argv[1]).read_text())
    asyncio.run(serve(config))


if __name__ == "__main__":
    main()
