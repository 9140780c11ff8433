#!/usr/bin/env python3
"""A send to its opDone, in paired rounds, through headless command drivers.

    send_rounds.py TESTBED_DIR ROUNDS NAME=DRIVER [NAME=DRIVER ...]

Each DRIVER (a tarnwick-ipc binary) runs as one long-lived process with a data
directory and a testbed account of its own. A round sends one message from
every driver, in a random order; a send is timed from the flush that commits
it to its opDone event. Meanwhile a second account of the same driver lists
its INBOX, timed on its own: the listing must not wait for the send's disk
work. Once the send is done the same listing runs again alone, so each round
also gives how much longer the listing took beside the send (a listing makes
disk work of its own). One listing started with the send is mostly over
before the send's syncs begin, so a second set of as many rounds sends again
while the second account lists back to back until the send's opDone: the
slowest of those listings, against the listing alone, shows whether any
listing had to wait while the send synced (the sends of that set are not
timed, as the listings compete with them). Prints, per driver, the median send and listing times
and, for every driver after the first, the median of its per-round send ratio
to the first's; CPU time and peak memory of every driver come from its /proc
entry at the end.

With a slowed fsync (bench/slow_fsync), only the drivers get the shim: run
    cc -shared -fPIC -O2 -o slow_fsync.so bench/slow_fsync/slow_fsync.c -ldl
    scripts/mailserver start DIR
    SLOW_FSYNC_MS=50 LD_PRELOAD=$PWD/slow_fsync.so bench/send/send_rounds.py DIR 15 old=... new=...
from the top of the tree; the testbed's own helpers run without it.
"""
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def testbed_env(directory):
    env = {}
    with open(os.path.join(directory, "env")) as f:
        for line in f:
            line = line.strip()
            if "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                env[key] = value.strip("'\"")
    return env


# The testbed's helpers run without the drivers' preloaded shim.
HELPER_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def add_user(directory, prefix):
    out = subprocess.run(["scripts/mailserver", "adduser", directory, prefix], check=True, capture_output=True,
                         text=True, env=HELPER_ENV).stdout.split()
    return out[0], out[1]


class Driver:
    def __init__(self, binary, data_dir, env):
        self.proc = subprocess.Popen([binary, data_dir], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True, bufsize=1)
        self.next_id = 0
        self.lock = threading.Lock()
        self.waiting = {}
        self.events = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            now = time.perf_counter()
            message = json.loads(line)
            with self.cond:
                self.events.append((now, message))
                self.cond.notify_all()

    def send(self, cmd, args):
        with self.lock:
            self.next_id += 1
            ident = self.next_id
        self.proc.stdin.write(json.dumps({"id": ident, "cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        return ident

    def wait(self, test, timeout=120):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i, (at, message) in enumerate(self.events):
                    if test(message):
                        del self.events[i]
                        return at, message
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError("no reply in time")
                self.cond.wait(left)

    def call(self, cmd, args):
        ident = self.send(cmd, args)
        _, reply = self.wait(lambda m: m.get("id") == ident)
        if not reply.get("ok") or (isinstance(reply.get("value"), dict) and reply["value"].get("ok") is False):
            raise RuntimeError(f"{cmd}: {reply}")
        return reply["value"]

    def seen(self, test):
        with self.cond:
            return any(test(message) for _, message in self.events)

    def usage(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        cpu = (int(fields[11]) + int(fields[12])) / ticks
        peak = 0
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    peak = int(line.split()[1])
        return cpu, peak


def main():
    testbed, rounds, pairs = sys.argv[1], int(sys.argv[2]), [a.split("=", 1) for a in sys.argv[3:]]
    bed = testbed_env(testbed)
    env = dict(os.environ, SSL_CERT_FILE=bed["TESTBED_CA_FILE"])
    host = bed["TESTBED_HOST"]
    server = {"imapHost": host, "imapPort": int(bed["TESTBED_IMAPS_PORT"]), "imapSecurity": "tls",
              "smtpHost": host, "smtpPort": int(bed["TESTBED_SMTPS_PORT"]), "smtpSecurity": "tls"}
    work = tempfile.mkdtemp(prefix="send-rounds-")
    drivers = {}
    for name, binary in pairs:
        driver = Driver(binary, os.path.join(work, name), env)
        accounts = []
        for role in ("sender", "lister"):
            user, password = add_user(testbed, f"bench{role}")
            added = driver.call("accounts_add", {"input": {"name": role, "email": user, "password": password,
                                                           "server": server}})
            accounts.append((added["data"]["id"], user))
        subprocess.run(["scripts/mailserver", "fill", testbed, accounts[1][1], "INBOX", "200"], check=True,
                       capture_output=True, env=HELPER_ENV)
        driver.call("mail_list", {"accountId": accounts[1][0], "folder": "INBOX"})
        drivers[name] = (driver, accounts)

    sends = {name: [] for name in drivers}
    listings = {name: [] for name in drivers}
    alone = {name: [] for name in drivers}
    load_before = open("/proc/loadavg").read().split()[0]
    for r in range(rounds + 1):
        order = list(drivers)
        random.shuffle(order)
        for name in order:
            driver, ((sender, address), (lister, _)) = drivers[name]
            draft = {"id": f"bench-{r}", "accountId": sender, "from": address, "to": [address], "cc": [], "bcc": [],
                     "subject": f"Bench {r}", "html": "<p>hello</p>", "attachments": [], "updatedAt": 0}
            driver.call("mail_send", {"draft": draft})
            start = time.perf_counter()
            driver.send("flush_ops", {})
            listed = driver.send("mail_list", {"accountId": lister, "folder": "INBOX"})
            done, event = driver.wait(lambda m: m.get("event") == "mail-event" and
                                      m["payload"].get("type") == "opDone")
            listed_at, reply = driver.wait(lambda m: m.get("id") == listed)
            driver.wait(lambda m: m.get("id") == listed - 1)
            if event["payload"].get("errorCode"):
                raise RuntimeError(f"{name}: {event}")
            started_alone = time.perf_counter()
            driver.call("mail_list", {"accountId": lister, "folder": "INBOX"})
            alone_ms = time.perf_counter() - started_alone
            if r > 0:  # the first round warms the sessions up
                sends[name].append(done - start)
                listings[name].append(listed_at - start)
                alone[name].append(alone_ms)
    worst = {name: [] for name in drivers}
    worst_alone = {name: [] for name in drivers}
    is_done = lambda m: m.get("event") == "mail-event" and m["payload"].get("type") == "opDone"
    for r in range(rounds + 1):
        order = list(drivers)
        random.shuffle(order)
        for name in order:
            driver, ((sender, address), (lister, _)) = drivers[name]
            draft = {"id": f"bench-held-{r}", "accountId": sender, "from": address, "to": [address], "cc": [],
                     "bcc": [], "subject": f"Bench held {r}", "html": "<p>hello</p>", "attachments": [],
                     "updatedAt": 0}
            driver.call("mail_send", {"draft": draft})
            flushed = driver.send("flush_ops", {})
            times = []
            while not driver.seen(is_done):
                started = time.perf_counter()
                driver.call("mail_list", {"accountId": lister, "folder": "INBOX"})
                times.append(time.perf_counter() - started)
            _, event = driver.wait(is_done)
            driver.wait(lambda m: m.get("id") == flushed)
            if event["payload"].get("errorCode"):
                raise RuntimeError(f"{name}: {event}")
            started_alone = time.perf_counter()
            driver.call("mail_list", {"accountId": lister, "folder": "INBOX"})
            alone_ms = time.perf_counter() - started_alone
            if r > 0:
                worst[name].append(max(times))
                worst_alone[name].append(alone_ms)
    first = pairs[0][0]
    load_after = open("/proc/loadavg").read().split()[0]
    print(f"{rounds} rounds, load average (1 min) {load_before}-{load_after}")
    print(f"{'build':<10} {'send ms':>9} {'ratio':>7} {'listing ms':>11} {'alone ms':>9} {'beside/alone':>12} "
          f"{'worst ms':>9} {'worst/alone':>11} {'cpu s':>7} {'peak MiB':>9}")
    for name, _ in pairs:
        driver = drivers[name][0]
        cpu, peak = driver.usage()
        ratio = statistics.median(a / b for a, b in zip(sends[name], sends[first]))
        held = statistics.median(a / b for a, b in zip(listings[name], alone[name]))
        slowest = statistics.median(a / b for a, b in zip(worst[name], worst_alone[name]))
        print(f"{name:<10} {statistics.median(sends[name]) * 1000:9.1f} {ratio:7.2f} "
              f"{statistics.median(listings[name]) * 1000:11.1f} {statistics.median(alone[name]) * 1000:9.1f} "
              f"{held:12.2f} {statistics.median(worst[name]) * 1000:9.1f} {slowest:11.2f} {cpu:7.2f} "
              f"{peak / 1024:9.1f}")
    for driver, _ in drivers.values():
        driver.proc.stdin.close()
        driver.proc.wait(timeout=60)


if __name__ == "__main__":
    main()
