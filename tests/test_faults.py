"""Failures injected into the release binary's system calls with libfiu."""

import errno
import shutil

import pytest

from support import (FAILURE, SOURCE, TARGET, Fault, check_a_failing_call,
                     check_runs_under_random_faults, sized)

pytestmark = [pytest.mark.posix, pytest.mark.needs("fiu-run")]

RUNS = 300
CONTENT = sized(5000)
OLD = b"old target"


def run_with_faults(copia, workdir, *points):
    """Runs copia with libfiu's faults, each an `enable...` command such as
    "enable name=posix/io/rw/read,failinfo=5"."""
    fiu_run = shutil.which("fiu-run")
    command = [fiu_run, "-x", "-f", ""]
    for point in points:
        command += ["-c", point]
    return copia.run(workdir, command=command + copia.command)


def at_random(probability, failures):
    """libfiu commands that make each (point, errno) fail with the probability."""
    return [f"enable_random name={point},probability={probability},failinfo={error}"
            for point, error in failures]


# Each Fault's call, (libfiu's point, errno), fails every time. The
# source's failing close, which must leave the copy standing with exit
# 0, cannot be told apart from the target's by libfiu: the unit tests' fake
# system and the Windows build's failing calls cover it.
SINGLE_FAULTS = [
    pytest.param(Fault(("posix/io/oc/open", errno.EACCES), CONTENT, OLD, FAILURE, "source", OLD),
                 id="open: the source, opened first, is refused"),
    pytest.param(Fault(("posix/io/rw/read", errno.EIO), CONTENT, None, FAILURE, "read", b""),
                 id="read"),
    # The line goes through write too: it is lost, and the exit status
    # stands. /dev/full and the file-size limit show the line itself.
    pytest.param(Fault(("posix/io/rw/write", errno.EIO), CONTENT, OLD, FAILURE, None, b""),
                 id="write: the target emptied, the line lost"),
    pytest.param(Fault(("posix/io/rw/ftruncate", errno.EIO), CONTENT, OLD, FAILURE, "target", OLD),
                 id="ftruncate: an existing target is left as it was"),
    pytest.param(Fault(("posix/io/oc/close", errno.EIO), CONTENT, None, FAILURE, "write", CONTENT),
                 id="close: the target's last bytes may not have reached the disk"),
    # Linux frees the descriptor even when close is interrupted, so the call
    # cannot be made again, and whether the bytes were written is unknown.
    pytest.param(Fault(("posix/io/oc/close", errno.EINTR), CONTENT, None, FAILURE, "write", CONTENT),
                 id="close interrupted: no proof that the target was written"),
]


@pytest.mark.parametrize("fault", SINGLE_FAULTS)
def test_a_failing_call(copia, workdir, fault):
    def run(fail):
        point, error = fail
        return run_with_faults(copia, workdir, f"enable name={point},failinfo={error}")

    check_a_failing_call(copia, workdir, fault, run)


SHORT_WRITE_RUNS = 10


def test_the_line_comes_whole_through_short_writes(copia, workdir):
    # libfiu cuts every write at a random byte, mostly inside the line: what
    # follows a short write must be exactly the rest of it.
    for _ in range(SHORT_WRITE_RUNS):
        result = run_with_faults(copia, workdir, "enable name=posix/io/rw/write/reduce")
        assert (result.returncode, result.stdout) == (FAILURE, copia.line("source"))


def test_random_failures_never_pass_for_success(copia, workdir):
    points = at_random(0.05, [
        ("posix/io/oc/open", errno.EACCES),
        ("posix/io/oc/close", errno.EIO),
        ("posix/io/rw/read", errno.EIO),
        ("posix/io/rw/write", errno.EIO),
        ("posix/io/rw/ftruncate", errno.EIO),
    ])

    def run(_):
        (workdir / TARGET).unlink(missing_ok=True)
        return run_with_faults(copia, workdir, *points)

    check_runs_under_random_faults(copia, workdir, CONTENT, RUNS, run)


def test_interruptions_and_short_transfers_lose_nothing(copia, workdir):
    (workdir / SOURCE).write_bytes(CONTENT)
    points = at_random(0.3, [
        ("posix/io/rw/read", errno.EINTR),
        ("posix/io/rw/write", errno.EINTR),
        ("posix/io/oc/open", errno.EINTR),
        ("posix/io/rw/read/reduce", 0),
        ("posix/io/rw/write/reduce", 0),
    ])
    for _ in range(RUNS // 3):
        (workdir / TARGET).unlink(missing_ok=True)
        result = run_with_faults(copia, workdir, *points)
        assert (result.returncode, result.stdout) == (0, b"")
        assert (workdir / TARGET).read_bytes() == CONTENT
