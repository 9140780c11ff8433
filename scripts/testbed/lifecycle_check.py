"""Checks scripts/mailserver start/stop as a whole; run by scripts/test.d/mailserver."""

import json
import os
import socket
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
MAILSERVER = ROOT / "scripts" / "mailserver"
failures = []
passes = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    (passes if condition else failures).append(what)


def mailserver(*args):
    subprocess.run([str(MAILSERVER), *map(str, args)], check=True)


def env_of(directory):
    env = {}
    for line in (directory / "env").read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            key, _, value = line.partition("=")
            env[key] = value.strip("'")
    return env


def greeting(port):
    try:
        with socket.create_connection(("127.0.0.1", int(port)), timeout=5) as s:
            return s.recv(4096).decode("utf-8", "replace")
    except OSError:
        return ""


def running(directory):
    """Processes whose command line names this testbed."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                cmdline = (entry / "cmdline").read_bytes()
                state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if str(directory).encode() in cmdline and state != "Z":
                found.append(int(entry.name))
    return found


def run_checks(first, second):
    mailserver("start", first)
    mailserver("start", second)
    a, b = env_of(first), env_of(second)
    check(a["TESTBED_IMAPS_PORT"] != b["TESTBED_IMAPS_PORT"], "side by side testbeds use their own ports")
    for name, env in (("first", a), ("second", b)):
        check("CAPABILITY" in greeting(env["TESTBED_IMAP_PORT"]), f"{name} testbed greets on IMAP")
        check(greeting(env["TESTBED_SMTP_PORT"]).startswith("220 "), f"{name} testbed greets on SMTP")

    old_pids = running(first)
    old_runtime = Path(json.loads((first / "state.json").read_text())["runtime"])
    mailserver("start", first)
    check(not set(old_pids) & set(running(first)), "a start over a running testbed stops the old one")
    check(not old_runtime.exists(), "a start over a running testbed removes its runtime files")
    check("CAPABILITY" in greeting(env_of(first)["TESTBED_IMAP_PORT"]), "the restarted testbed greets")

    runtimes = [Path(json.loads((d / "state.json").read_text())["runtime"]) for d in (first, second)]
    mailserver("stop", first)
    mailserver("stop", second)
    mailserver("stop", second)
    check(not running(first) and not running(second), "stop leaves no process behind")
    check(not any(r.exists() for r in runtimes), "stop removes the runtime files")
    check(not (first / "env").exists(), "stop removes the env file")


def main():
    with tempfile.TemporaryDirectory(prefix="tw-lifecycle-") as tmp:
        first, second = Path(tmp) / "first", Path(tmp) / "second"
        try:
            run_checks(first, second)
        finally:
            for directory in (first, second):
                subprocess.run([str(MAILSERVER), "stop", str(directory)], check=False)
    print(f"mailserver: {len(passes)} passed, {len(failures)} failed")
    if failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
