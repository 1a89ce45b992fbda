"""Failures injected into the release binary's system calls with libfiu."""

import shutil

import pytest

from conftest import FAILURE, MESSAGES, SOURCE, TARGET
from test_copia import sized

# libfiu preloads its own library, which the sanitizers do not allow.
pytestmark = [pytest.mark.posix, pytest.mark.release]

EIO, EACCES, EINTR = 5, 13, 4
RUNS = 300
CONTENT = sized(5000)
OLD = b"old target"


def run_with_faults(copia, workdir, *points):
    """Runs copia with libfiu's faults, each an `enable...` command such as
    "enable name=posix/io/rw/read,failinfo=5"."""
    fiu_run = shutil.which("fiu-run")
    assert fiu_run, "libfiu is needed: apt-get install fiu-utils"
    command = [fiu_run, "-x", "-f", ""]
    for point in points:
        command += ["-c", point]
    return copia.run(workdir, command=command + copia.command)


def at_random(probability, failures):
    """libfiu commands that make each (point, errno) fail with the probability."""
    return [f"enable_random name={point},probability={probability},failinfo={errno}"
            for point, errno in failures]


# One kind of call failing every time, one row each: (the call, its errno,
# what esempio.exe and nuovo.exe hold beforehand, exit status, line, what
# nuovo.exe holds afterwards). The source's failing close, which must leave
# the copy standing with exit 0, cannot be told apart from the target's by
# libfiu: the unit tests' fake system covers it.
SINGLE_FAULTS = {
    "open: the source, opened first, is refused": (
        "posix/io/oc/open", EACCES, CONTENT, OLD, FAILURE, "source", OLD),
    "read": ("posix/io/rw/read", EIO, CONTENT, None, FAILURE, "read", b""),
    "write": ("posix/io/rw/write", EIO, CONTENT, OLD, FAILURE, "write", b""),
    "ftruncate: an existing target is left as it was": (
        "posix/io/rw/ftruncate", EIO, CONTENT, OLD, FAILURE, "target", OLD),
    "close: the target's last bytes may not have reached the disk": (
        "posix/io/oc/close", EIO, CONTENT, None, FAILURE, "write", CONTENT),
    "writev: the line is lost, the exit status stands": (
        "posix/io/rw/writev", EIO, None, OLD, FAILURE, None, OLD),
}


@pytest.mark.parametrize("case", SINGLE_FAULTS)
def test_a_failing_call(copia, workdir, case):
    point, errno, source, target, status, message, after = SINGLE_FAULTS[case]
    if source is not None:
        (workdir / SOURCE).write_bytes(source)
    if target is not None:
        (workdir / TARGET).write_bytes(target)

    result = run_with_faults(copia, workdir, f"enable name={point},failinfo={errno}")

    assert (result.returncode, result.stdout) == (status, copia.line(message))
    assert (workdir / TARGET).read_bytes() == after
    if source is not None:
        assert (workdir / SOURCE).read_bytes() == source


def test_random_failures_never_pass_for_success(copia, workdir):
    (workdir / SOURCE).write_bytes(CONTENT)
    points = at_random(0.05, [
        ("posix/io/oc/open", EACCES),
        ("posix/io/oc/close", EIO),
        ("posix/io/rw/read", EIO),
        ("posix/io/rw/write", EIO),
        ("posix/io/rw/writev", EIO),
        ("posix/io/rw/ftruncate", EIO),
    ])
    # How the runs ended, counted: a complete copy; a failure with each line,
    # printed whole; a failure whose line was lost because writing it failed.
    copied, line_lost = "copied", "failed, line lost"
    outcomes = {copied: 0, line_lost: 0} | {text + "\n": 0 for text in MESSAGES.values()}
    for _ in range(RUNS):
        (workdir / TARGET).unlink(missing_ok=True)
        result = run_with_faults(copia, workdir, *points)
        output = result.stdout.decode()
        if result.returncode == 0:
            # Exit 0 always means an identical copy, and nothing printed.
            assert output == ""
            assert (workdir / TARGET).read_bytes() == CONTENT
            outcomes[copied] += 1
        else:
            assert result.returncode == FAILURE
            outcome = output or line_lost
            assert outcome in outcomes and outcome != copied, output
            outcomes[outcome] += 1
        assert (workdir / SOURCE).read_bytes() == CONTENT
    # The faults really struck, in every place that has its own outcome.
    assert all(count > 0 for count in outcomes.values()), outcomes


def test_interruptions_and_short_transfers_lose_nothing(copia, workdir):
    (workdir / SOURCE).write_bytes(CONTENT)
    points = at_random(0.3, [
        ("posix/io/rw/read", EINTR),
        ("posix/io/rw/write", EINTR),
        ("posix/io/oc/open", EINTR),
        ("posix/io/rw/read/reduce", 0),
        ("posix/io/rw/write/reduce", 0),
    ])
    for _ in range(RUNS // 3):
        (workdir / TARGET).unlink(missing_ok=True)
        result = run_with_faults(copia, workdir, *points)
        assert (result.returncode, result.stdout) == (0, b"")
        assert (workdir / TARGET).read_bytes() == CONTENT
