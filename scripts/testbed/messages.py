"""Writes generated, realistic messages straight into a Dovecot maildir.

Deterministic for a seed: threads with In-Reply-To/References, encoded
non-ASCII subjects and names, quoted-printable bodies, HTML alternatives and
small attachments, dates spread over a year, a share of seen and flagged
messages. Writing the files directly (with their sizes in the names) loads
10,000 messages in about a second; Dovecot assigns UIDs on its next sync.
"""

import base64
import binascii
import functools
import os
import random
import time
from email.header import Header
from email.utils import format_datetime, formataddr
from datetime import datetime, timezone
from pathlib import Path

FIRST = ["Anna", "Jonas", "Lena", "Lukas", "Marie", "Felix", "Sophie", "Paul", "Emma", "Noah",
         "Jürgen", "Zoë", "Øystein", "Chloé", "Grace", "Oliver", "Amelia", "Rafael", "Mei", "Ilse"]
LAST = ["Müller", "Schmidt", "Becker", "Hoffmann", "Weiß", "Smith", "Jones", "Okafor", "Nakamura",
        "García", "Dubois", "Kowalski", "Larsen", "Brown", "Wagner", "Fischer", "Đorđević"]
DOMAINS = ["example.org", "example.com", "mail.example.net", "büro.example", "lists.example.org"]
TOPICS = ["Quarterly report", "Meeting notes", "Invoice 2024-{n}", "Travel plans", "Re: budget",
          "Release {n}.{m}", "Lunch on Friday?", "Übersicht der Änderungen", "Server maintenance",
          "Your order #{n}", "Draft contract", "Photos from the weekend", "Kündigung Vertrag {n}",
          "Question about the API", "Newsletter – week {m}", "Agenda für Montag", "Build failed"]
WORDS = ("the a of and to in for on with about this that next week report team please review "
         "attached draft thanks meeting schedule project update changes budget numbers und die "
         "der bitte danke Grüße für über Änderung nächste Woche morgen heute Bericht").split()
FLAG_SETS = ["", "S", "S", "S", "FS", "RS", "S", ""]


def sentence(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randint(5, 16))]
    return " ".join(words).capitalize() + rng.choice([".", ".", "!", "?"])


def paragraph(rng):
    return " ".join(sentence(rng) for _ in range(rng.randint(1, 5)))


def qp(text):
    return binascii.b2a_qp(text.encode("utf-8")).decode("ascii")


@functools.lru_cache(maxsize=None)
def header_text(text):
    return text if text.isascii() else Header(text, "utf-8").encode()


def person(rng):
    first, last = rng.choice(FIRST), rng.choice(LAST)
    domain = rng.choice(DOMAINS)
    local = f"{first}.{last}".lower().encode("ascii", "ignore").decode() or "someone"
    name = f"{first} {last}"
    address = f"{local}@{domain.encode('idna').decode()}"
    return formataddr((header_text(name), address)) if not name.isascii() \
        else formataddr((name, address))


class Pools:
    """Names and paragraphs drawn once per fill; messages combine them."""

    def __init__(self, rng):
        self.people = [person(rng) for _ in range(80)]
        self.paragraphs = [paragraph(rng) for _ in range(400)]


def message(rng, pools, index, owner, when, thread_parent):
    subject = rng.choice(TOPICS).format(n=rng.randint(100, 9999), m=rng.randint(1, 52))
    message_id = f"<gen.{index}.{rng.getrandbits(48):012x}@tarnwick.test>"
    headers = [
        f"Return-Path: <noreply@{rng.choice(DOMAINS)}>",
        f"From: {rng.choice(pools.people)}",
        f"To: {owner}",
    ]
    if rng.random() < 0.3:
        headers.append(f"Cc: {rng.choice(pools.people)}, {rng.choice(pools.people)}")
    if thread_parent is not None:
        parent_id, parent_subject = thread_parent
        subject = parent_subject if parent_subject.startswith("Re: ") else f"Re: {parent_subject}"
        headers += [f"In-Reply-To: {parent_id}", f"References: {parent_id}"]
    headers += [
        f"Subject: {header_text(subject)}",
        f"Date: {format_datetime(when)}",
        f"Message-ID: {message_id}",
        "MIME-Version: 1.0",
    ]
    text = "\n\n".join(rng.choices(pools.paragraphs, k=rng.randint(1, 6)))
    text += "\n\n-- \n" + rng.choice(FIRST)
    plain = ("Content-Type: text/plain; charset=utf-8\n"
             "Content-Transfer-Encoding: quoted-printable\n\n" + qp(text) + "\n")
    shape = rng.random()
    if shape < 0.6:
        body = plain
    else:
        boundary = f"=_b{index}_{rng.getrandbits(32):08x}"
        html = "<html><body>" + "".join(
            f"<p>{p}</p>" for p in text.split("\n\n")) + "</body></html>"
        alternative = (f"Content-Type: multipart/alternative; boundary=\"{boundary}a\"\n\n"
                       f"--{boundary}a\n{plain}\n--{boundary}a\n"
                       "Content-Type: text/html; charset=utf-8\n"
                       "Content-Transfer-Encoding: quoted-printable\n\n"
                       f"{qp(html)}\n--{boundary}a--\n")
        if shape < 0.85:
            body = alternative
        else:
            blob = rng.randbytes(rng.randint(500, 6000))
            data = base64.encodebytes(blob).decode()
            filename = rng.choice(["report.pdf", "photo.jpg", "Übersicht.xlsx", "notes.txt"])
            body = (f"Content-Type: multipart/mixed; boundary=\"{boundary}m\"\n\n"
                    f"--{boundary}m\n{alternative}\n--{boundary}m\n"
                    f"Content-Type: application/octet-stream; name=\"{filename}\"\n"
                    f"Content-Disposition: attachment; filename=\"{filename}\"\n"
                    "Content-Transfer-Encoding: base64\n\n"
                    f"{data}--{boundary}m--\n")
    return "\n".join(headers) + "\n" + body, message_id, subject


def encode_folder(name):
    """Modified UTF-7 (RFC 3501), as Dovecot names maildir folders on disk."""
    out, pending = [], []

    def flush():
        if pending:
            raw = "".join(pending).encode("utf-16-be")
            out.append("&" + base64.b64encode(raw).decode().rstrip("=").replace("/", ",") + "-")
            pending.clear()

    for ch in name:
        if 0x20 <= ord(ch) <= 0x7e:
            flush()
            out.append("&-" if ch == "&" else ch)
        else:
            pending.append(ch)
    flush()
    return "".join(out)


def folder_path(maildir, folder):
    if folder.upper() == "INBOX":
        return maildir
    return maildir / ("." + ".".join(encode_folder(part) for part in folder.split("/")))


def fill(mail_root, user, folder, count, seed, ids):
    uid, gid = ids
    maildir = mail_root / user.split("@")[0] / "Maildir"
    if not maildir.exists():
        raise SystemExit(f"mailserver: no maildir for {user}")
    target = folder_path(maildir, folder)
    for sub in ("cur", "new", "tmp"):
        (target / sub).mkdir(parents=True, exist_ok=True)
    if target != maildir:
        (target / "maildirfolder").touch()
    rng = random.Random(seed)
    pools = Pools(rng)
    now = time.time()
    start = now - 365 * 86400
    recent = []
    stamp, pid = int(time.time()), os.getpid()
    for index in range(count):
        when = datetime.fromtimestamp(start + (now - start) * (index + 1) / (count + 1),
                                      tz=timezone.utc)
        parent = rng.choice(recent) if recent and rng.random() < 0.25 else None
        text, message_id, subject = message(rng, pools, index, user, when, parent)
        recent = (recent + [(message_id, subject)])[-20:]
        data = text.encode("utf-8")
        flags = rng.choice(FLAG_SETS)
        lines = data.count(b"\n")
        name = f"{stamp}.M{index}P{pid}.testbed,S={len(data)},W={len(data) + lines}:2,{flags}"
        path = target / "cur" / name
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, data)
        os.close(fd)
        os.utime(path, (when.timestamp(), when.timestamp()))
        os.chown(path, uid, gid)
    for sub in ("", "cur", "new", "tmp", "maildirfolder"):
        if (target / sub).exists():
            os.chown(target / sub, uid, gid)
