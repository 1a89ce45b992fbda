"""tools/lib.sh, the library that the scripts source, tested once here:
above all that a script stopped by SIGINT, SIGTERM or SIGHUP leaves no
scratch directory and no process, and that a zombie counts as ended; then
the usage check, cannot_compare in and out of CI, the root-owner guard and
git as no one has set it up. Each case runs a small script of its own that
sources the library. Run by the entry-points leg of tests/run, with no
conftest: these cases need no build of copia."""

import os
import pathlib
import signal
import subprocess
import time

import pytest

from support import HELPER_TIMEOUT, alive

ROOT = pathlib.Path(__file__).resolve().parent.parent


def script(tmp_path, body):
    """A script in TMP_PATH, run from there, that sources the library as
    the scripts do, as "checked"."""
    path = tmp_path / "script"
    path.write_text(f"#!/bin/bash\nset -euo pipefail\nme=checked\nsource {ROOT}/tools/lib.sh\n{body}")
    path.chmod(0o755)
    return path


def run(tmp_path, body, **environment):
    return subprocess.run([script(tmp_path, body)], cwd=tmp_path, capture_output=True, text=True,
                          timeout=HELPER_TIMEOUT, env=dict(os.environ, **environment), stdin=subprocess.DEVNULL)


def group_alive(group):
    """A process of the group is there and no zombie."""
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rpartition(")")[2].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        if fields[0] != "Z" and fields[2] == str(group):
            return True
    return False


def wait_for(path, process):
    for _ in range(HELPER_TIMEOUT * 100):
        if path.exists() and path.read_text().endswith("\n"):
            return path.read_text().split()
        assert process.poll() is None, f"the script ended first, with {process.returncode}"
        time.sleep(0.01)
    pytest.fail(f"no {path.name}")


# How the script is stopped: "group", its whole process group gets the
# signal, as from a terminal or tests/run, while it runs a command; "alone",
# only the script does, while it waits for a process group of its own,
# whose process cleans up on SIGTERM before it ends (stop_group waits for
# it).
PLAIN = """make_scratch runnable
echo "$scratch $runnable" >started
sleep 600
"""
GROUPED = """make_scratch runnable
stopped() {
  stop_group "$group"
  exit "$1"
}
on_stop stopped
(exec setsid bash -c 'trap "sleep 0.5; touch cleaned; exit 143" TERM; sleep 600 & wait') &
group=$!
echo "$scratch $runnable $group" >started
wait "$group"
"""


@pytest.mark.parametrize("how, body", [("group", PLAIN), ("alone", GROUPED)], ids=["group", "alone"])
@pytest.mark.parametrize("signal_number, status", [
    (signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)], ids=["INT", "TERM", "HUP"])
def test_a_stopped_script_leaves_no_scratch_and_no_process(tmp_path, how, body, signal_number, status):
    process = subprocess.Popen([script(tmp_path, body)], cwd=tmp_path, start_new_session=True,
                               stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        started = wait_for(tmp_path / "started", process)
        if how == "group":
            os.killpg(process.pid, signal_number)
        else:
            os.kill(process.pid, signal_number)
        errors = process.communicate(timeout=HELPER_TIMEOUT)[1]
    finally:
        os.killpg(process.pid, signal.SIGKILL) if group_alive(process.pid) else None

    # bash reports death by SIGINT as -2; the traps exit with 128 + the signal.
    assert process.returncode in (status, -signal_number), errors
    assert [directory for directory in started[:2] if os.path.exists(directory)] == [], errors
    groups = [process.pid, *started[2:]]
    assert [group for group in groups if group_alive(group)] == [], errors
    if how == "alone":
        assert (tmp_path / "cleaned").exists(), "stop_group did not wait for the group to clean up"


# The runnable directory, in build/, named after the script or as asked
# (tests/release's, which tests/run's and root_guard's searches know by it).
@pytest.mark.parametrize("arguments, name", [("runnable", "checked"), ("runnable release-check", "release-check")])
def test_the_scratch_goes_at_a_failure_too(tmp_path, arguments, name):
    done = run(tmp_path, f'make_scratch {arguments}\necho "$scratch $runnable" >started\nfail planted\n')

    assert (done.returncode, done.stderr) == (1, "checked: planted\n")
    started = (tmp_path / "started").read_text().split()
    assert [d for d in started if os.path.exists(d)] == []
    runnable = pathlib.Path(started[1])
    assert (runnable.parent, runnable.name.rpartition(".")[0]) == (tmp_path / "build", name)


# What group_lives says of a process group: one that runs, one whose only
# process is a zombie (ended, never reaped), and one that is gone.
@pytest.mark.parametrize("state, lives", [("running", 0), ("zombie", 1), ("gone", 1)])
def test_a_zombie_does_not_count_as_alive(tmp_path, state, lives):
    child = subprocess.Popen(["sleep", "600" if state == "running" else "0"], start_new_session=True)
    try:
        if state == "zombie":
            while alive(child.pid):
                time.sleep(0.01)
        elif state == "gone":
            child.wait()
        done = run(tmp_path, f"group_lives {child.pid}\n")
        assert done.returncode == lives, done.stderr
        # stop_group of a group that ended, zombie and all, returns.
        stopped = run(tmp_path, f"stop_group {child.pid}\n")
        assert stopped.returncode == 0, stopped.stderr
    finally:
        child.kill()
        child.wait()


# cannot_compare: a skip with a line that says so; in CI, a failure.
@pytest.mark.parametrize("ci, status, line", [
    ("", 0, "checked: not comparing the thing: no tool here"),
    ("1", 1, "checked: cannot compare the thing: no tool here"),
])
def test_a_check_that_cannot_run_fails_in_ci_only(tmp_path, ci, status, line):
    done = run(tmp_path, 'cannot_compare "the thing" "no tool here"\necho went on\n', COPIA_CI=ci)

    assert (done.returncode, done.stderr.splitlines()) == (status, [line])
    assert done.stdout == ("went on\n" if status == 0 else "")


@pytest.mark.parametrize("arguments, status", [([], 0), (["x"], 64), (["x", "y"], 64)])
def test_the_usage_check(tmp_path, arguments, status):
    path = script(tmp_path, 'usage_unless "usage: checked" [ $# -eq 0 ]\necho ran\n')
    done = subprocess.run([path, *arguments], capture_output=True, text=True, timeout=HELPER_TIMEOUT)

    assert done.returncode == status, done.stderr
    assert (done.stderr, done.stdout) == (("", "ran\n") if status == 0 else ("usage: checked\n", ""))


@pytest.mark.skipif(os.geteuid() != 0, reason="giving a file to another user needs root")
@pytest.mark.parametrize("given, line", [
    (None, None),
    ("file", "checked: file belongs to nobody, so root stops here: run checked as nobody, or not"),
    (".", "checked: this tree belongs to nobody, so root stops here: run checked as nobody, or not"),
    (".git/objects/x", None),
])
def test_root_stops_at_a_file_of_another_user(tmp_path, given, line):
    (tmp_path / ".git/objects").mkdir(parents=True)
    for path in ("file", ".git/objects/x"):
        (tmp_path / path).touch()
    if given:
        os.chown(tmp_path / given, 65534, 65534)
    done = run(tmp_path, 'root_guard tree ", or not"\necho went on\n')

    assert done.stderr.splitlines() == ([line] if line else []), done.stderr
    assert done.returncode == (1 if line else 0)


def test_git_query_takes_no_setting_of_the_callers(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    (home / ".gitconfig").write_text("[core]\n\tabbrev = 20\n")
    subprocess.run(["git", "init", "-q", tmp_path / "clone"], check=True)
    subprocess.run(["git", "-C", tmp_path / "clone", "-c", "user.name=t", "-c", "user.email=t@localhost",
                    "commit", "-q", "--allow-empty", "-m", "one"], check=True)
    body = 'mkdir empty\ngit_home=$PWD/empty\ncd clone\ngit_query rev-parse --short HEAD\ngit_query -1 config no.such\n'
    done = run(tmp_path, body, HOME=str(home))
    assert (done.returncode, len(done.stdout.strip())) == (1, 7), done.stderr

    failed = run(tmp_path, 'git_home=$PWD/empty\ncd clone\ngit_query cat-file blob HEAD:none\necho went on\n')
    assert failed.returncode == 1 and failed.stdout == ""
    assert failed.stderr.splitlines()[-1] == "checked: git cat-file blob HEAD:none failed with exit status 128 (above)"
