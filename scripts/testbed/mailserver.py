"""Starts, stops and fills the loopback mail testbed (see README.md here)."""

import grp
import hashlib
import json
import os
import pwd
import re
import secrets
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SCRIPT = HERE.parent / "mailserver"
DOMAIN = "tarnwick.test"

HOST = "127.0.0.1"          # full capability profile; plain LOGIN allowed (loopback is "secured")
STRICT_HOST = "127.0.0.2"   # ssl = required: no login before STARTTLS
REDUCED_HOST = "127.0.0.3"  # reduced capability profile
WRONG_NAME_HOST = "127.0.0.4"  # same servers, but the certificate does not name this address
HOSTS = [HOST, STRICT_HOST, REDUCED_HOST, WRONG_NAME_HOST]

# Dovecot 2.3's own post-login list without LITERAL+, MOVE, IDLE, UIDPLUS and
# SASL-IR (so clients fall back to LOGIN there). Dovecot still executes every
# command; only the announcement changes.
REDUCED_CAPABILITY = (
    "IMAP4rev1 LOGIN-REFERRALS ID ENABLE SORT SORT=DISPLAY THREAD=REFERENCES THREAD=REFS "
    "THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN NAMESPACE "
    "LIST-EXTENDED I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH "
    "LIST-STATUS BINARY SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW STATUS=SIZE SAVEDATE NOTIFY SPECIAL-USE"
)

SPECIAL_FOLDERS = [("Drafts", "\\Drafts"), ("Sent", "\\Sent"), ("Archive", "\\Archive"),
                   ("Junk", "\\Junk"), ("Trash", "\\Trash")]
NON_ASCII_FOLDER = "Entwürfe alt"
SMTP_SIZE_LIMIT = 36700160  # 35 MiB: room for 25 MB of attachments after Base64
START_LIMIT = 15.0


def die(message):
    print(f"mailserver: {message}", file=sys.stderr)
    sys.exit(1)


def mail_ids():
    return pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid


def chown_tree(path):
    uid, gid = mail_ids()
    os.chown(path, uid, gid)
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            os.lchown(os.path.join(root, name), uid, gid)


def shell_quote(value):
    value = str(value)
    if re.fullmatch(r"[A-Za-z0-9@%+=:,./_-]+", value):
        return value
    if "'" in value or "\n" in value:
        raise ValueError(f"value cannot be written to the env file: {value!r}")
    return f"'{value}'"


def read_env(directory):
    env = {}
    path = Path(directory) / "env"
    if not path.exists():
        die(f"no testbed running in {directory} (no env file)")
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        key, _, value = line.partition("=")
        if len(value) >= 2 and value[0] == "'" and value[-1] == "'":
            value = value[1:-1]
        env[key] = value
    return env


# ---------------------------------------------------------------- users


USER_NAME = re.compile(r"[a-z0-9._-]+@[a-z0-9.-]+")


def users_dir(runtime):
    return Path(runtime) / "users.d"


def add_user(runtime, name, password):
    """One passwd-file per user: Dovecot re-reads a changed file at most once a
    second, but opens a file it has not seen at once, so new users work at once."""
    if not USER_NAME.fullmatch(name):
        die(f"invalid user name {name!r}")
    if any(c in password for c in ":\n\r\0"):
        die("a password may not hold ':', a line break or NUL")
    home = Path(runtime) / "mail" / name.split("@")[0]
    if home.exists() or (users_dir(runtime) / name).exists():
        die(f"user {name} exists")
    for sub in ("cur", "new", "tmp"):
        (home / "Maildir" / sub).mkdir(parents=True)
    chown_tree(home)
    entry = users_dir(runtime) / name
    tmp = entry.with_name(f".{name}.tmp")
    tmp.write_bytes(f"{name}:{{PLAIN}}{password}::::{home}::\n".encode("utf-8"))
    os.chmod(tmp, 0o640)
    os.chown(tmp, 0, grp.getgrnam("dovecot").gr_gid)
    os.replace(tmp, entry)
    return home / "Maildir"


# ---------------------------------------------------------------- certificates


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(ca_dir):
    ca_dir.mkdir(parents=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-noenc"]
    for name, subject in (("ca", "Tarnwick Testbed CA"), ("other-ca", "Tarnwick Untrusted CA")):
        openssl("req", "-x509", *ec, "-keyout", f"{name}.key", "-out", f"{name}.pem",
                "-days", "30", "-subj", f"/CN={subject}",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=ca_dir)
    openssl("req", "-new", *ec, "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost", cwd=ca_dir)
    (ca_dir / "server.ext").write_text(
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\n"
        f"subjectAltName=DNS:localhost,IP:{HOST},IP:{STRICT_HOST},IP:{REDUCED_HOST}\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "30", "-extfile", "server.ext", "-out", "server.pem",
            cwd=ca_dir)
    for name in ("server.csr", "server.ext", "ca.srl", "ca.key", "other-ca.key"):
        (ca_dir / name).unlink(missing_ok=True)


# ---------------------------------------------------------------- configuration


def free_ports(count):
    sockets, ports = [], []
    for _ in range(count):
        s = socket.socket()
        s.bind((HOST, 0))
        sockets.append(s)
        ports.append(s.getsockname()[1])
    for s in sockets:
        s.close()
    return ports


def dovecot_conf(directory, runtime, ports):
    mailboxes = "".join(
        f"  mailbox {name} {{\n    special_use = {use}\n    auto = subscribe\n  }}\n"
        for name, use in SPECIAL_FOLDERS)
    mailboxes += f'  mailbox "{NON_ASCII_FOLDER}" {{\n    auto = subscribe\n  }}\n'
    addresses = ", ".join(HOSTS)
    instance = hashlib.sha1(str(directory).encode()).hexdigest()[:12]
    return f"""# Written by scripts/mailserver for one testbed; every start writes it anew.
base_dir = {runtime}/run
state_dir = {runtime}/state
instance_name = tarnwick-testbed-{instance}
log_path = {directory}/logs/dovecot.log
protocols = imap
listen = 127.0.0.1
shutdown_clients = yes

ssl = yes
ssl_cert = <{directory}/ca/server.pem
ssl_key = <{directory}/ca/server.key
ssl_min_protocol = TLSv1.2

default_login_user = dovenull
default_internal_user = dovecot
mail_uid = nobody
mail_gid = nogroup
first_valid_uid = 1
first_valid_gid = 1
mail_location = maildir:~/Maildir

auth_mechanisms = plain login
auth_failure_delay = 0
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%Lu {runtime}/users.d/%Lu
}}
userdb {{
  driver = passwd-file
  args = username_format=%Lu {runtime}/users.d/%Lu
}}

namespace inbox {{
  inbox = yes
  separator = /
{mailboxes}}}

mailbox_idle_check_interval = 1 secs
protocol imap {{
  mail_max_userip_connections = 1000
  imap_idle_notify_interval = 1 secs
}}

# Failed logins must not slow down the tests that follow them from 127.0.0.1.
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}

service imap-login {{
  inet_listener imap {{
    address = {addresses}
    port = {ports["imap"]}
  }}
  inet_listener imaps {{
    address = {addresses}
    port = {ports["imaps"]}
    ssl = yes
  }}
  process_min_avail = 2
}}

local {STRICT_HOST} {{
  ssl = required
}}
local {REDUCED_HOST} {{
  protocol imap {{
    imap_capability = {REDUCED_CAPABILITY}
  }}
}}
"""


# ---------------------------------------------------------------- processes

TERM_LIMIT = 5.0  # for the servers to end on SIGTERM
KILL_LIMIT = 3.0  # after SIGKILL: a process that outlives it is left, and said so


def proc_stat(pid):
    """(state, process group, start time in clock ticks), or None when no such process."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = stat[stat.rfind(")") + 2:].split()
    return fields[0], int(fields[2]), int(fields[19])


def recorded(entry):
    """A state file's process: {"pid", "start"}; a bare pid from older state files."""
    if isinstance(entry, dict):
        return entry["pid"], entry.get("start")
    return entry, None


def group_is_ours(entry, directory):
    """Whether the group a recorded leader started is still the one we made.

    A pid, and with it a group id, is handed out again once its process and
    group are gone: while a process holds the recorded pid, it is ours only
    if it started when the recorded one did. Without a leader, members left
    in its group keep the id from being handed out again."""
    pid, start = recorded(entry)
    stat = proc_stat(pid)
    if stat is None:
        return bool(members([pid]))
    if start is None:
        return stat[0] != "Z" and str(directory).encode() in cmdline(pid)
    return stat[2] == start


def cmdline(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return b""


def members(groups):
    """Live processes of the given process groups, as (pid, start time)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        stat = proc_stat(entry.name)
        if stat and stat[0] != "Z" and stat[1] in groups:
            found.append((int(entry.name), stat[2]))
    return found


class Member:
    """One process of a group, held by a pidfd so that a signal cannot reach a
    process that took its pid after it ended."""

    def __init__(self, pid, start, groups):
        self.pid, self.start, self.fd = pid, start, None
        try:
            self.fd = os.pidfd_open(pid)
        except ProcessLookupError:
            return
        # Read after opening: the process the fd holds is the one still
        # found under the pid, unless it has ended in between.
        stat = proc_stat(pid)
        if stat is None or stat[2] != start or stat[1] not in groups or self.ended():
            self.close()

    def ended(self):
        return self.fd is None or bool(select.select([self.fd], [], [], 0)[0])

    def signal(self, sig):
        if self.fd is not None:
            try:
                signal.pidfd_send_signal(self.fd, sig)
            except ProcessLookupError:
                pass

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def end_groups(groups, sig, limit):
    """Sends sig to every process of the groups (also to those they start
    meanwhile) and waits at most limit seconds for all of them to end.
    Returns whether none is left."""
    deadline = time.monotonic() + limit
    signalled = {}
    try:
        while True:
            fresh = [Member(pid, start, groups) for pid, start in members(groups)
                     if (pid, start) not in signalled]
            fresh = [member for member in fresh if member.fd is not None]
            for member in fresh:
                member.signal(sig)
                signalled[(member.pid, member.start)] = member
            waiting = [m.fd for m in signalled.values() if not m.ended()]
            if not waiting and not fresh:
                return True
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            # An ended process makes its pidfd readable: wait for all of them.
            while waiting and remaining > 0:
                ready, _, _ = select.select(waiting, [], [], remaining)
                waiting = [fd for fd in waiting if fd not in ready]
                remaining = deadline - time.monotonic()
    finally:
        for member in signalled.values():
            member.close()


def stop_groups(entries, directory):
    """Ends the groups of the recorded leaders that are still ours: SIGTERM,
    then SIGKILL, each with a bounded wait."""
    groups = {recorded(entry)[0] for entry in entries if group_is_ours(entry, directory)}
    if not groups:
        return
    if end_groups(groups, signal.SIGTERM, TERM_LIMIT):
        return
    if not end_groups(groups, signal.SIGKILL, KILL_LIMIT):
        left = " ".join(str(pid) for pid, _ in members(groups))
        print(f"mailserver: processes left after SIGKILL: {left}", file=sys.stderr)


def remove_in_background(folder):
    """Removes a runtime folder without waiting for it: a mailbox of tens of
    thousands of files took a minute to delete on a machine whose disk was
    busy, and a stop must not wait on that. The folder is renamed first, so
    its name is free at once."""
    doomed = folder.with_name(folder.name + "-gone")
    try:
        folder.rename(doomed)
    except OSError:
        shutil.rmtree(folder, ignore_errors=True)
        return
    subprocess.Popen(["rm", "-rf", "--", str(doomed)], stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)


def stop(directory):
    """Stops the testbed in the folder; False when the folder holds none."""
    directory = Path(directory).resolve()
    state_path = directory / "state.json"
    if not state_path.exists():
        return False
    state = json.loads(state_path.read_text())
    stop_groups(state.get("pids", []), directory)
    runtime = state.get("runtime")
    if runtime and Path(runtime).name.startswith("twtb-"):
        remove_in_background(Path(runtime))
    state_path.unlink()
    (directory / "env").unlink(missing_ok=True)
    return True


def spawn(command, log_path):
    """Starts a server in a group of its own; returns its state entry."""
    with open(log_path, "ab") as log:
        pid = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                               start_new_session=True).pid
    # Our child keeps its /proc entry until we reap it, even once it has ended.
    return {"pid": pid, "start": proc_stat(pid)[2]}


def greeting(port, expect, deadline, pid):
    """Waits for a server's first line on HOST:port (connection refused means: not yet)."""
    while time.monotonic() < deadline and process_alive(pid):
        try:
            with socket.create_connection((HOST, port), timeout=1) as s:
                data = b""
                while b"\n" not in data:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                if expect in data:
                    return True
        except OSError:
            pass
        time.sleep(0.01)
    return False


def process_alive(pid):
    try:
        done, _ = os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        return False
    return done == 0


def start(directory):
    directory = Path(directory).resolve()
    stop(directory)
    if directory.exists():
        shutil.rmtree(directory)
    directory.mkdir(parents=True)
    (directory / "logs").mkdir()
    make_certificates(directory / "ca")

    # Short paths for Dovecot's sockets, and a place every mail process can reach
    # whatever the permissions above DIR are.
    runtime = Path(tempfile.mkdtemp(prefix="twtb-", dir="/tmp"))
    os.chmod(runtime, 0o755)
    (runtime / "mail").mkdir(mode=0o755)
    (runtime / "smtp-received").mkdir()
    users = users_dir(runtime)
    users.mkdir(mode=0o750)
    os.chown(users, 0, grp.getgrnam("dovecot").gr_gid)
    state = {"runtime": str(runtime), "pids": []}
    (directory / "state.json").write_text(json.dumps(state))

    accounts = []
    for short in ("alice", "bob"):
        name = f"{short}@{DOMAIN}"
        # bob's password needs quoting or a literal in LOGIN and is non-ASCII on the wire.
        password = secrets.token_hex(8) + ("" if short == "alice" else ' grün"\\x')
        maildir = add_user(runtime, name, password)
        accounts.append((name, password, maildir))

    control_file = directory / "smtp-control"
    control_file.touch()
    last_error = ""
    for _ in range(3):
        imap_port, imaps_port, smtp_port, smtps_port, ctl_port, ctls_port = free_ports(6)
        ports = {"imap": imap_port, "imaps": imaps_port}
        (directory / "dovecot.conf").write_text(
            dovecot_conf(directory, runtime, ports), encoding="utf-8")
        smtp_config = {
            "hosts": HOSTS,
            "listeners": [
                {"name": "smtp", "port": smtp_port, "tls": "starttls", "control": False},
                {"name": "smtps", "port": smtps_port, "tls": "implicit", "control": False},
                {"name": "smtp-control", "port": ctl_port, "tls": "starttls", "control": True},
                {"name": "smtps-control", "port": ctls_port, "tls": "implicit", "control": True},
            ],
            "cert": str(directory / "ca" / "server.pem"),
            "key": str(directory / "ca" / "server.key"),
            "users": str(users),
            "received": str(runtime / "smtp-received"),
            "control": str(control_file),
            "size_limit": SMTP_SIZE_LIMIT,
        }
        (directory / "smtp.json").write_text(json.dumps(smtp_config, indent=1))

        dovecot = spawn(["dovecot", "-F", "-c", str(directory / "dovecot.conf")],
                        directory / "logs" / "dovecot.out")
        smtp = spawn(["/usr/bin/python3", str(HERE / "smtp_server.py"),
                      str(directory / "smtp.json")], directory / "logs" / "smtp.log")
        state["pids"] = [dovecot, smtp]
        (directory / "state.json").write_text(json.dumps(state))

        deadline = time.monotonic() + START_LIMIT
        imap_ok = greeting(imap_port, b"CAPABILITY", deadline, dovecot["pid"])
        smtp_ok = imap_ok and greeting(smtp_port, b"220 ", deadline, smtp["pid"])
        if imap_ok and smtp_ok and process_alive(dovecot["pid"]) and process_alive(smtp["pid"]):
            break
        last_error = "dovecot" if not imap_ok else "smtp server"
        # A port taken between choosing and binding: stop what runs and try other ports.
        stop_processes(directory, state)
    else:
        shutil.rmtree(runtime, ignore_errors=True)
        (directory / "state.json").unlink(missing_ok=True)
        die(f"{last_error} did not start; see {directory}/logs")

    env = [
        ("TESTBED_DIR", directory),
        ("TESTBED_SCRIPT", SCRIPT),
        ("TESTBED_HOST", HOST),
        ("TESTBED_STRICT_HOST", STRICT_HOST),
        ("TESTBED_REDUCED_HOST", REDUCED_HOST),
        ("TESTBED_WRONG_NAME_HOST", WRONG_NAME_HOST),
        ("TESTBED_IMAP_PORT", imap_port),
        ("TESTBED_IMAPS_PORT", imaps_port),
        ("TESTBED_SMTP_PORT", smtp_port),
        ("TESTBED_SMTPS_PORT", smtps_port),
        ("TESTBED_SMTP_CONTROL_PORT", ctl_port),
        ("TESTBED_SMTPS_CONTROL_PORT", ctls_port),
        ("TESTBED_SMTP_CONTROL_FILE", control_file),
        ("TESTBED_SMTP_RECEIVED_DIR", runtime / "smtp-received"),
        ("TESTBED_SMTP_SIZE_LIMIT", SMTP_SIZE_LIMIT),
        ("TESTBED_DOMAIN", DOMAIN),
        ("TESTBED_MAIL_ROOT", runtime / "mail"),
        ("TESTBED_NON_ASCII_FOLDER", NON_ASCII_FOLDER),
    ]
    for index, (name, password, maildir) in enumerate(accounts, start=1):
        env += [(f"TESTBED_USER{index}", name), (f"TESTBED_PASSWORD{index}", password),
                (f"TESTBED_MAILDIR{index}", maildir)]
    env += [
        ("TESTBED_CA_FILE", directory / "ca" / "ca.pem"),
        ("TESTBED_OTHER_CA_FILE", directory / "ca" / "other-ca.pem"),
        ("TESTBED_SERVER_CERT", directory / "ca" / "server.pem"),
        ("TESTBED_SERVER_KEY", directory / "ca" / "server.key"),
        ("SSL_CERT_FILE", directory / "ca" / "ca.pem"),
    ]
    text = "# Loopback mail testbed; shell-sourceable (set -a; . env).\n"
    text += "".join(f"{key}={shell_quote(value)}\n" for key, value in env)
    tmp = directory / "env.tmp"
    tmp.write_text(text, encoding="utf-8")
    os.replace(tmp, directory / "env")


def stop_processes(directory, state):
    (directory / "state.json").write_text(json.dumps(state))
    runtime = state["runtime"]
    # stop() removes the runtime; keep it for the next attempt.
    groups = {entry["pid"] for entry in state["pids"]}
    if not end_groups(groups, signal.SIGKILL, KILL_LIMIT):
        print("mailserver: processes left after SIGKILL: "
              + " ".join(str(pid) for pid, _ in members(groups)), file=sys.stderr)
    for pid in groups:
        # Our own children: reaped here, so that their ids are free again.
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass
    shutil.rmtree(Path(runtime) / "run", ignore_errors=True)
    state["pids"] = []


# ---------------------------------------------------------------- commands


def resolve_user(env, user):
    if re.fullmatch(r"user[12]", user):
        return env[f"TESTBED_{user.upper()}"]
    return user.lower()


def main(argv):
    if len(argv) < 2:
        die("usage: mailserver start|stop|fill|showcase|adduser DIR ...")
    command, directory = argv[0], Path(argv[1]).resolve()
    if command == "start" and len(argv) == 2:
        start(directory)
    elif command == "stop" and len(argv) == 2:
        # A folder without a testbed is most likely the wrong folder: the
        # testbed that was meant would be left running in silence.
        if not stop(directory):
            die(f"stop: no testbed in {directory}")
    elif command == "fill" and len(argv) in (5, 7):
        from messages import fill
        env = read_env(directory)
        seed = int(argv[6]) if len(argv) == 7 and argv[5] == "--seed" else 1
        fill(Path(env["TESTBED_MAIL_ROOT"]), resolve_user(env, argv[2]), argv[3], int(argv[4]),
             seed, mail_ids())
    elif command == "showcase" and len(argv) == 3:
        from showcase import showcase, sync_inbox
        env = read_env(directory)
        if argv[2] != "user1":
            die("showcase: only user1 (whose password imaplib can send)")
        # Dovecot numbers the messages already written first, so the
        # showcase messages are the newest in the INBOX.
        sync_inbox(env, env["TESTBED_USER1"], env["TESTBED_PASSWORD1"])
        showcase(Path(env["TESTBED_MAIL_ROOT"]), env["TESTBED_USER1"], mail_ids())
    elif command == "adduser" and len(argv) == 3:
        env = read_env(directory)
        prefix = argv[2].lower()
        name = f"{prefix}-{secrets.token_hex(4)}@{env['TESTBED_DOMAIN']}"
        password = secrets.token_hex(12)
        runtime = Path(env["TESTBED_MAIL_ROOT"]).parent
        maildir = add_user(runtime, name, password)
        print(name)
        print(password)
        print(maildir)
    else:
        die(f"bad arguments: {' '.join(argv)}")


if __name__ == "__main__":
    sys.dont_write_bytecode = True  # keep the source tree clean
    sys.path.insert(0, str(HERE))
    main(sys.argv[1:])
