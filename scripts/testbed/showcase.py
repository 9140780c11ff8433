"""A few hand-made messages for trying the program: HTML mail with inline
images (multipart/related), a newsletter with a remote image, and a message
with a real picture and a text file attached, and one whose sender's name and
attachment's name hold a right-to-left override, as a disguised program's
would. Written straight into the maildir like the generated ones, newest
first in the INBOX.
"""

import base64
import imaplib
import os
import ssl
import struct
import time
import zlib
from urllib.parse import quote
from email.header import Header
from email.utils import format_datetime, formataddr
from datetime import datetime, timezone

from messages import folder_path


def png(width, height, colour):
    """A solid-colour PNG, enough to show that inline images load."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    row = b"\x00" + bytes(colour) * width
    raw = zlib.compress(row * height)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


def b64(data):
    return base64.encodebytes(data).decode()


def inline_images(owner, when):
    banner, dot = png(480, 96, (37, 99, 235)), png(48, 48, (234, 88, 12))
    return f"""From: Design Team <design@example.org>
To: {owner}
Subject: New office layout (with pictures)
Date: {format_datetime(when)}
Message-ID: <showcase.inline@tarnwick.test>
MIME-Version: 1.0
Content-Type: multipart/related; boundary="rel"

--rel
Content-Type: text/html; charset=utf-8

<html><body style="font-family: sans-serif">
<h2>The new office layout</h2>
<p><img src="cid:banner@showcase" alt="Banner" width="480" height="96"></p>
<p>Here is the plan for the <b>second floor</b>. The orange marker
<img src="cid:dot@showcase" alt="Marker" width="24" height="24"> shows the new kitchen.</p>
<ul><li>Move-in: next Monday</li><li>Keys at the front desk</li></ul>
<p>Cheers,<br>the design team</p>
</body></html>
--rel
Content-Type: image/png
Content-ID: <banner@showcase>
Content-Disposition: inline; filename="banner.png"
Content-Transfer-Encoding: base64

{b64(banner)}--rel
Content-Type: image/png
Content-ID: <dot@showcase>
Content-Disposition: inline; filename="marker.png"
Content-Transfer-Encoding: base64

{b64(dot)}--rel--
"""


def remote_image(owner, when):
    return f"""From: Weekly Digest <digest@lists.example.org>
To: {owner}
Subject: Your weekly digest
Date: {format_datetime(when)}
Message-ID: <showcase.remote@tarnwick.test>
MIME-Version: 1.0
Content-Type: text/html; charset=utf-8

<html><body>
<p><img src="http://images.example.org/header.png" alt="Digest header" width="600" height="120"></p>
<h3>This week</h3>
<p>Three new articles, one podcast and a <a href="https://example.org/events">list of events</a>.</p>
<p>The picture above is loaded from the web only when you allow it.</p>
</body></html>
"""


def attachments(owner, when):
    photo = png(320, 200, (22, 163, 74))
    notes = "Packing list\n- passport\n- charger\n- umbrella\n".encode()
    return f"""From: Marie Becker <marie.becker@example.com>
To: {owner}
Subject: Photos and the packing list
Date: {format_datetime(when)}
Message-ID: <showcase.attachments@tarnwick.test>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="mix"

--mix
Content-Type: text/plain; charset=utf-8

Hi,

the photo from the trip and the packing list are attached.

Marie
--mix
Content-Type: image/png; name="meadow.png"
Content-Disposition: attachment; filename="meadow.png"
Content-Transfer-Encoding: base64

{b64(photo)}--mix
Content-Type: text/plain; charset=utf-8; name="packing-list.txt"
Content-Disposition: attachment; filename="packing-list.txt"
Content-Transfer-Encoding: base64

{b64(notes)}--mix--
"""


# U+202E turns what follows it around: drawn as received, the name would end
# in ".pdf" and the sender's "Desk" would read "kseD".
DISGUISED_SENDER = "Billing \u202eDesk"
DISGUISED_FILE = "invoice\u202efdp.exe"


def disguised_names(owner, when):
    program = b"MZ" + bytes(62)
    return f"""From: {formataddr((Header(DISGUISED_SENDER, "utf-8").encode(), "billing@example.com"))}
To: {owner}
Subject: Your invoice for March
Date: {format_datetime(when)}
Message-ID: <showcase.disguised@tarnwick.test>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="mix"

--mix
Content-Type: text/plain; charset=utf-8

Please find your invoice attached.
--mix
Content-Type: application/octet-stream
Content-Disposition: attachment; filename*=utf-8''{quote(DISGUISED_FILE)}
Content-Transfer-Encoding: base64

{b64(program)}--mix--
"""


def sync_inbox(env, user, password):
    context = ssl.create_default_context(cafile=env["TESTBED_CA_FILE"])
    imap = imaplib.IMAP4_SSL(env["TESTBED_HOST"], int(env["TESTBED_IMAPS_PORT"]), ssl_context=context)
    imap.login(user, password)
    imap.select("INBOX", readonly=True)
    imap.logout()


def showcase(mail_root, user, ids):
    uid, gid = ids
    target = folder_path(mail_root / user.split("@")[0] / "Maildir", "INBOX")
    if not target.exists():
        raise SystemExit(f"mailserver: no maildir for {user}")
    now = time.time()
    stamp, pid = int(now), os.getpid()
    for index, make in enumerate((disguised_names, attachments, remote_image, inline_images)):
        when = datetime.fromtimestamp(now - 3600 * (4 - index), tz=timezone.utc)
        data = make(user, when).encode("utf-8")
        path = target / "cur" / f"{stamp}.S{index}P{pid}.showcase,S={len(data)}:2,"
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, data)
        os.close(fd)
        os.utime(path, (when.timestamp(), when.timestamp()))
        os.chown(path, uid, gid)
