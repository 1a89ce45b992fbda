"""Files on two mounts: the same inode number proves nothing, one file seen
through two mounts is still one file."""

import os
import subprocess
from typing import Callable, NamedTuple

import pytest

from support import FAILURE, HELPER_TIMEOUT, SOURCE, TARGET, sized

CONTENT = sized(3000)


def _mounted(directory, *how):
    directory.mkdir()
    subprocess.run(["mount", *how, str(directory)], check=True, timeout=HELPER_TIMEOUT)
    return directory


# Every set-up of this file takes (copia, workdir, away) and mounts
# workdir/first, where copia runs, and workdir/second; it returns the file
# that nuovo.exe links to.


def _inode_twin_on_another_mount(copia, workdir, away):
    """esempio.exe and a file of the same inode number on another tmpfs,
    which nuovo.exe links to: two files."""
    first = _mounted(workdir / "first", "-t", "tmpfs", "tmpfs")
    second = _mounted(workdir / "second", "-t", "tmpfs", "tmpfs")
    (first / SOURCE).write_bytes(CONTENT)
    (second / "twin").write_bytes(b"the twin")
    assert (first / SOURCE).stat().st_ino == (second / "twin").stat().st_ino
    os.symlink(second / "twin", first / TARGET)
    return second / "twin"


def _source_through_a_bind_mount(copia, workdir, away):
    """nuovo.exe links to esempio.exe as another mount of its tmpfs shows
    it: one file."""
    first = _mounted(workdir / "first", "-t", "tmpfs", "tmpfs")
    (first / SOURCE).write_bytes(CONTENT)
    second = _mounted(workdir / "second", "--bind", str(first))
    os.symlink(second / SOURCE, first / TARGET)
    return first / SOURCE


class Mounts(NamedTuple):
    prepare: Callable
    status: int
    line: str | None


# Afterwards the linked file holds the source's bytes either way.
MOUNTS = [
    pytest.param(Mounts(_inode_twin_on_another_mount, 0, None),
                 id="distinct files with the same inode number on two mounts are copied"),
    pytest.param(Mounts(_source_through_a_bind_mount, FAILURE, "target"),
                 id="the source through a bind mount is refused"),
]


@pytest.mark.parametrize("case", MOUNTS)
@pytest.mark.needs("mount")
def test_files_on_two_mounts(copia, workdir, away, case):
    try:
        linked = case.prepare(copia, workdir, away)
        result = copia.run(workdir / "first")
        assert (result.returncode, result.stdout) == (case.status, copia.line(case.line))
        assert linked.read_bytes() == CONTENT
    finally:
        for mount in (workdir / "second", workdir / "first"):
            subprocess.run(["umount", str(mount)], stderr=subprocess.DEVNULL, timeout=HELPER_TIMEOUT)
