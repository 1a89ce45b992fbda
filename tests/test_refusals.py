"""Runs that are refused: the line that says which file, exit -1, and not a
thing changed in the directory."""

import os
import subprocess
from typing import Callable, NamedTuple

import pytest

from support import FAILURE, NOBODY, SOURCE, TARGET

# Every set-up of this file takes (copia, workdir, away) and prepares workdir.


def _nothing(copia, workdir, away):
    pass


def _precious_target(copia, workdir, away):
    (workdir / TARGET).write_bytes(b"precious")


def _source_is_a_directory(copia, workdir, away):
    (workdir / SOURCE).mkdir()
    _precious_target(copia, workdir, away)


def _unreadable_source(copia, workdir, away):
    (workdir / SOURCE).write_bytes(b"secret")
    (workdir / SOURCE).chmod(0o000)
    _precious_target(copia, workdir, away)


def _target_is_a_directory(copia, workdir, away):
    (workdir / SOURCE).write_bytes(b"source")
    (workdir / TARGET).mkdir()


def _read_only_target(copia, workdir, away):
    (workdir / SOURCE).write_bytes(b"source")
    _precious_target(copia, workdir, away)
    (workdir / TARGET).chmod(0o444)


def _read_only_attribute(copia, workdir, away):
    (workdir / SOURCE).write_bytes(b"source")
    _precious_target(copia, workdir, away)
    copia.wine.run(["wine", "cmd", "/c", "attrib", "+r", TARGET], cwd=workdir, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert (workdir / TARGET).stat().st_mode & 0o222 == 0


def _directory_not_writable(copia, workdir, away):
    (workdir / SOURCE).write_bytes(b"source")
    workdir.chmod(0o555)


class Refusal(NamedTuple):
    prepare: Callable
    line: str  # the key of the line in MESSAGES


REFUSED = [
    pytest.param(Refusal(_nothing, "source"), id="source missing: nothing is created"),
    pytest.param(Refusal(_precious_target, "source"), id="source missing: the target stays"),
    pytest.param(Refusal(_source_is_a_directory, "source"), id="source a directory"),
    pytest.param(Refusal(_unreadable_source, "source"), id="source not readable"),
    pytest.param(Refusal(_target_is_a_directory, "target"), id="target a directory"),
    pytest.param(Refusal(_read_only_target, "target"), id="target read-only"),
    pytest.param(Refusal(_read_only_attribute, "target"), id="target with the read-only attribute",
                 marks=pytest.mark.windows),
    pytest.param(Refusal(_directory_not_writable, "target"), id="target cannot be created"),
]


def _snapshot(directory):
    """What the user can observe of each entry: a file's mode and contents,
    or its mode and size when the user may not read it; a directory's mode
    and listing. Run as root, the tests read everything."""

    def observed(path):
        status = path.stat()
        if path.is_dir():
            return status.st_mode, sorted(p.name for p in path.iterdir())
        if os.access(path, os.R_OK):
            return status.st_mode, path.read_bytes()
        return status.st_mode, status.st_size

    return {path.name: observed(path) for path in directory.iterdir()}


@pytest.mark.parametrize("case", REFUSED)
def test_refused_runs_change_nothing(copia, workdir, away, case):
    case.prepare(copia, workdir, away)
    if os.geteuid() == 0:
        # The user owns every file, so only the permission bits keep it out.
        for path in [workdir, *workdir.iterdir()]:
            os.chown(path, NOBODY, NOBODY)
    before = _snapshot(workdir)
    try:
        result = copia.run(workdir, user=NOBODY, command=copia.unprivileged_command())
        after = _snapshot(workdir)
    finally:
        workdir.chmod(0o755)

    assert (result.returncode, result.stdout) == (FAILURE, copia.line(case.line))
    assert after == before
