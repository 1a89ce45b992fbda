"""Failures injected into the release binary's system calls with libfiu."""

import shutil

import pytest

from conftest import FAILURE, MESSAGES, SOURCE, TARGET
from test_copia import sized

# libfiu preloads its own library, which the sanitizers do not allow.
pytestmark = [pytest.mark.posix, pytest.mark.release]

EIO, EACCES, EINTR = 5, 13, 4
RUNS = 300


def run_with_faults(copia, workdir, points):
    fiu_run = shutil.which("fiu-run")
    assert fiu_run, "libfiu is needed: apt-get install fiu-utils"
    command = [fiu_run, "-x", "-f", ""]
    for name, probability, errno in points:
        command += ["-c", f"enable_random name={name},probability={probability},failinfo={errno}"]
    return copia.run(workdir, command=command + copia.command)


def test_random_failures_never_pass_for_success(copia, workdir):
    content = sized(5000)
    (workdir / SOURCE).write_bytes(content)
    points = [
        ("posix/io/oc/open", 0.05, EACCES),
        ("posix/io/oc/close", 0.05, EIO),
        ("posix/io/rw/read", 0.05, EIO),
        ("posix/io/rw/write", 0.05, EIO),
        ("posix/io/rw/writev", 0.05, EIO),
        ("posix/io/rw/ftruncate", 0.05, EIO),
    ]
    lines = {"": 0} | {(text + "\n"): 0 for text in MESSAGES.values()}
    copied = 0
    for _ in range(RUNS):
        (workdir / TARGET).unlink(missing_ok=True)
        result = run_with_faults(copia, workdir, points)
        output = result.stdout.decode()
        if result.returncode == 0:
            assert output == ""
            assert (workdir / TARGET).read_bytes() == content
            copied += 1
        else:
            assert result.returncode == FAILURE
            assert output in lines
            lines[output] += 1
        assert (workdir / SOURCE).read_bytes() == content
    # The faults really struck, in every place that has its own message.
    assert copied > 0
    assert all(count > 0 for count in lines.values()), lines


def test_interruptions_and_short_transfers_lose_nothing(copia, workdir):
    content = sized(5000)
    (workdir / SOURCE).write_bytes(content)
    points = [
        ("posix/io/rw/read", 0.3, EINTR),
        ("posix/io/rw/write", 0.3, EINTR),
        ("posix/io/oc/open", 0.3, EINTR),
        ("posix/io/rw/read/reduce", 0.3, 0),
        ("posix/io/rw/write/reduce", 0.3, 0),
    ]
    for _ in range(RUNS // 3):
        (workdir / TARGET).unlink(missing_ok=True)
        result = run_with_faults(copia, workdir, points)
        assert (result.returncode, result.stdout) == (0, b"")
        assert (workdir / TARGET).read_bytes() == content
