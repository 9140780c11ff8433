"""Checks scripts/mailserver start/stop as a whole; run by scripts/test.d/mailserver."""

import json
import os
import select
import signal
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


# Every call is bounded, so that a start or stop that hangs fails the check
# instead of holding scripts/test. A stop itself gives up after 5 + 3 s.
START_LIMIT = 120
STOP_LIMIT = 60


class Hung(Exception):
    pass


def mailserver(*args, expect_failure=False):
    """Runs scripts/mailserver; returns its standard error. Raises Hung when
    it outlives its limit (the process is then killed)."""
    limit = STOP_LIMIT if args[0] == "stop" else START_LIMIT
    try:
        done = subprocess.run([str(MAILSERVER), *map(str, args)], stderr=subprocess.PIPE, text=True,
                              timeout=limit)
    except subprocess.TimeoutExpired:
        raise Hung(f"mailserver {args[0]} {args[1]} did not return within {limit} s") from None
    sys.stderr.write(done.stderr)
    if (done.returncode != 0) != expect_failure:
        raise subprocess.CalledProcessError(done.returncode, ["mailserver", *map(str, args)], stderr=done.stderr)
    return done.stderr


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
    check(not running(first) and not running(second), "stop leaves no process behind")
    check(not any(r.exists() for r in runtimes), "stop removes the runtime files")
    check(not (first / "env").exists(), "stop removes the env file")
    for name, directory in (("stopped", second), ("never used", first.parent / "never-used")):
        error = mailserver("stop", directory, expect_failure=True)
        check(f"no testbed in {directory.resolve()}" in error, f"stop on a {name} folder says it holds no testbed, and fails")


SLEEPER = """
import signal, subprocess, sys, time
if 'deaf' in sys.argv:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
if 'parent' in sys.argv:
    child = subprocess.Popen([sys.executable, '-c', sys.argv[1], sys.argv[2], 'deaf'],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    child.stdout.readline()
    print(child.pid, flush=True)
else:
    print('up', flush=True)
time.sleep(600)
"""


def sleeper(directory, *flags):
    """A process leading a group of its own, whose command line names the
    testbed folder as the servers' do; returns once it runs. Flags: 'deaf'
    (it ignores SIGTERM), 'parent' (it starts a deaf child in its group, whose
    pid it reports in .child)."""
    process = subprocess.Popen([sys.executable, "-c", SLEEPER, SLEEPER, str(directory), *flags],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    line = process.stdout.readline().decode()
    process.child = int(line) if "parent" in flags else None
    return process


def start_time(pid):
    stat = Path(f"/proc/{pid}/stat").read_text()
    return int(stat[stat.rfind(")") + 2:].split()[19])


def fake_testbed(directory, pids):
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "state.json").write_text(json.dumps({"runtime": "", "pids": pids}))


def alive(process):
    return process.poll() is None


def stop_in_child(directory, patch=""):
    """scripts/mailserver stop in a process of its own, optionally with the
    testbed module patched first; returns its standard error."""
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import mailserver, signal\n"
            + patch + "\nmailserver.stop(sys.argv[2])\n")
    # The limit is a safety net for a stop that never returns.
    try:
        done = subprocess.run([sys.executable, "-c", code, str(ROOT / "scripts" / "testbed"),
                               str(directory)], capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None
    return done.stderr


def group_checks(tmp):
    # The recorded pid now belongs to a process started after the recorded
    # one (its id was handed out again): stop leaves it and its group alone,
    # though its command line names the testbed.
    directory = tmp / "reused"
    stranger = sleeper(directory)
    fake_testbed(directory, [{"pid": stranger.pid, "start": start_time(stranger.pid) - 1}])
    mailserver("stop", directory)
    check(alive(stranger), "stop leaves alone a process that took a recorded pid")
    check(not (directory / "state.json").exists(), "stop forgets a group that is no longer ours")
    stranger.kill()
    stranger.wait()

    # The group's leader has ended (and been reaped); a process left in its
    # group, deaf to SIGTERM, is still ended.
    directory = tmp / "orphaned"
    leader = sleeper(directory, "parent")
    member = os.pidfd_open(leader.child)
    entry = {"pid": leader.pid, "start": start_time(leader.pid)}
    leader.kill()
    leader.wait()
    fake_testbed(directory, [entry])
    mailserver("stop", directory)
    check(select.select([member], [], [], 0)[0] != [],
          "stop ends a process left in a recorded group, with SIGKILL when it ignores SIGTERM")
    signal.pidfd_send_signal(member, signal.SIGKILL)
    os.close(member)

    # A process that outlives every signal (here: signals that never arrive)
    # holds stop only for a bounded time, and stop names it.
    directory = tmp / "unkillable"
    survivor = sleeper(directory)
    fake_testbed(directory, [{"pid": survivor.pid, "start": start_time(survivor.pid)}])
    error = stop_in_child(directory, "signal.pidfd_send_signal = lambda fd, sig: None")
    check(error is not None and alive(survivor) and str(survivor.pid) in error,
          "stop returns when a process outlives SIGKILL, and names it")
    survivor.kill()
    survivor.wait()


def main():
    with tempfile.TemporaryDirectory(prefix="tw-lifecycle-") as tmp:
        first, second = Path(tmp) / "first", Path(tmp) / "second"
        try:
            run_checks(first, second)
            group_checks(Path(tmp))
        except Hung as hung:
            check(False, str(hung))
        finally:
            for directory in (first, second):
                if (directory / "state.json").exists():
                    try:
                        subprocess.run([str(MAILSERVER), "stop", str(directory)], check=False, timeout=STOP_LIMIT)
                    except subprocess.TimeoutExpired:
                        check(False, f"mailserver stop {directory} did not return within {STOP_LIMIT} s")
    print(f"mailserver: {len(passes)} passed, {len(failures)} failed")
    if failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
