# SPDX-License-Identifier: MIT
"""scripts/desktop-screenshot.sh ends every process it starts: run to the end,
and stopped by SIGTERM while the viewer is up, the ids it reports (WORK_DIR/pids)
are new processes, and none of them is alive once the script has exited, nor
any other process that inherited the run's WORK_DIR (what the script started
but did not report).

    screenshot_test.py SOURCE_DIR BUILD_DIR WORK_DIR

Exits 77 (skipped) when the packages of the script's set (desktop) are missing."""

import os
import shutil
import signal
import subprocess
import sys
import time

SKIP = 77


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie has ended; it only waits for its parent.
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def running():
    return {int(name) for name in os.listdir("/proc") if name.isdigit()}


def started_by(work):
    """Live processes that inherited the run's WORK_DIR: the script's own and
    whatever they started, whether the script reports them or not."""
    mark = b"WORK_DIR=" + work.encode() + b"\0"
    found = []
    for pid in running():
        try:
            with open("/proc/%d/environ" % pid, "rb") as environ:
                if mark in environ.read() and alive(pid):
                    found.append(pid)
        except OSError:
            pass
    return found


def command(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "ended"


def missing_packages(source):
    listed = subprocess.run([os.path.join(source, "scripts", "install-deps.sh"), "--list", "desktop"],
                            capture_output=True, text=True, check=True).stdout.split()
    missing = []
    for package in listed:
        status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
        if "install ok installed" not in status.stdout:
            missing.append(package)
    return missing


def check_ended(case, work, before, status, want_status):
    problems = []
    if status != want_status:
        problems.append("exit status %s, want %s" % (status, want_status))
    try:
        with open(os.path.join(work, "pids")) as listed:
            pids = [int(line) for line in listed if line.strip()]
    except OSError as error:
        return ["%s: no list of processes (%s)" % (case, error)]
    if len(pids) < 3:
        problems.append("reported %s, want at least the X server, the session bus and the viewer" % pids)
    old = [pid for pid in pids if pid in before]
    if old:
        problems.append("reported processes that were running before it started: %s" % old)
    # Give the kernel a moment to reap what was killed last.
    deadline = time.monotonic() + 2
    left = [pid for pid in pids if alive(pid)]
    while left and time.monotonic() < deadline:
        time.sleep(0.1)
        left = [pid for pid in left if alive(pid)]
    left += [pid for pid in started_by(work) if pid not in left]
    if left:
        problems.append("still running afterwards: %s" % ", ".join("%d (%s)" % (pid, command(pid)) for pid in left))
    return ["%s: %s" % (case, p) for p in problems]


def main():
    source, build, work = sys.argv[1:4]
    missing = missing_packages(source)
    if missing:
        print("skipped: the desktop set is not installed (missing: %s)" % " ".join(missing))
        return SKIP
    script = os.path.join(source, "scripts", "desktop-screenshot.sh")
    env = dict(os.environ, BUILD_DIR=build)
    problems = []
    shutil.rmtree(work, ignore_errors=True)  # the stopped run waits for its viewer's log to appear
    os.makedirs(work)

    # To the end: the picture is made and everything started is ended.
    run_dir = os.path.join(work, "complete")
    before = running()
    done = subprocess.run([script, os.path.join(work, "complete.png")], env=dict(env, WORK_DIR=run_dir),
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        print(done.stdout, done.stderr)
    problems += check_ended("complete run", run_dir, before, done.returncode, 0)
    if done.returncode == 0 and not os.path.getsize(os.path.join(work, "complete.png")):
        problems.append("complete run: an empty picture")

    # Stopped while the viewer runs: the viewer's log exists once it is started.
    run_dir = os.path.join(work, "stopped")
    before = running()
    child = subprocess.Popen([script, os.path.join(work, "stopped.png")], env=dict(env, WORK_DIR=run_dir),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    deadline = time.monotonic() + 60
    while not os.path.exists(os.path.join(run_dir, "eog.log")) and child.poll() is None \
            and time.monotonic() < deadline:
        time.sleep(0.05)
    if child.poll() is not None:
        problems.append("stopped run: ended before the viewer started: %s" % child.stdout.read())
    else:
        time.sleep(0.5)
        child.send_signal(signal.SIGTERM)
        output, _ = child.communicate(timeout=60)
        problems += check_ended("stopped by SIGTERM", run_dir, before, child.returncode, 143)
        if os.path.exists(os.path.join(work, "stopped.png")):
            problems.append("stopped by SIGTERM: made a picture all the same")

    for problem in problems:
        print(problem)
    if not problems:
        print("every process the script started was ended, by its id, on both ways out")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
