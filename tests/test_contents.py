"""What lands in nuovo.exe: every byte of esempio.exe, and nothing else."""

import os

import pytest

from support import LARGE_RUN_TIMEOUT, LARGE_SOURCE_SIZE, MIB, SOURCE, TARGET, sized

CONTENTS = [
    pytest.param(b"", id="empty"),
    pytest.param(b"x", id="1 byte"),
    pytest.param(sized(511), id="511 bytes"),
    pytest.param(sized(512), id="512 bytes"),
    pytest.param(sized(513), id="513 bytes"),
    pytest.param(sized(1024), id="1024 bytes"),
    pytest.param(sized(3 * MIB + 7), id="3 MiB and 7 bytes"),
    pytest.param(b"\x00a\x0ab\x0dc\x1ad\xff", id="NUL, LF, CR, SUB, 0xFF"),
    pytest.param(b"line\r\n", id="ends in CR LF"),
    pytest.param(b"line\n", id="ends in LF"),
    pytest.param(b"line\r", id="ends in CR"),
    pytest.param(b"line\x1a", id="ends in SUB"),
    pytest.param(b"line\x00", id="ends in NUL"),
    pytest.param(b"line\xff", id="ends in 0xFF"),
    pytest.param(bytes(range(256)) * 3, id="every byte value"),
    pytest.param(b"a" * 511 + b"\r\n" + b"b" * 510 + b"\r\n", id="CR LF across a block boundary"),
]

OLD_TARGETS = [
    pytest.param(None, id="absent"),
    pytest.param(sized(5000), id="longer"),
    pytest.param(b"old", id="shorter"),
]


@pytest.mark.parametrize("old", OLD_TARGETS)
@pytest.mark.parametrize("content", CONTENTS)
def test_copies_every_byte_and_nothing_else(copia, workdir, content, old):
    (workdir / SOURCE).write_bytes(content)
    if old is not None:
        (workdir / TARGET).write_bytes(old)

    result = copia.run(workdir)

    assert (result.returncode, result.stdout) == (0, b"")
    assert (workdir / TARGET).read_bytes() == content
    assert (workdir / SOURCE).read_bytes() == content
    assert sorted(p.name for p in workdir.iterdir()) == [SOURCE, TARGET]


def test_arguments_change_nothing(copia, workdir):
    (workdir / SOURCE).write_bytes(b"source")
    result = copia.run(workdir, args=["other.exe", TARGET, "--help", "/?"])
    assert (result.returncode, result.stdout) == (0, b"")
    assert (workdir / TARGET).read_bytes() == b"source"
    assert not (workdir / "other.exe").exists()


@pytest.mark.posix
@pytest.mark.needs("no-emulator")
def test_runs_without_even_a_program_name(copia, workdir):
    (workdir / SOURCE).write_bytes(b"source")
    start = "import ctypes, os, sys; ctypes.CDLL(None).execv(sys.argv[1].encode(), (ctypes.c_char_p * 1)())"
    result = copia.run(workdir, command=["/usr/bin/python3", "-c", start, copia.command[-1]])
    assert (result.returncode, result.stdout) == (0, b"")
    assert (workdir / TARGET).read_bytes() == b"source"


@pytest.mark.large
@pytest.mark.needs("room-past-4-gib")
def test_a_source_past_4_gib(copia, workdir):
    # A 32-bit build without large-file support cannot even open it.
    size = LARGE_SOURCE_SIZE
    head, tail = sized(4096), sized(4101)
    with open(workdir / SOURCE, "wb") as source:
        source.write(head)
        source.seek(size - len(tail))
        source.write(tail)

    result = copia.run(workdir, timeout=LARGE_RUN_TIMEOUT)

    assert (result.returncode, result.stdout) == (0, b"")
    copy = workdir / TARGET
    assert copy.stat().st_size == size
    with open(copy, "rb") as target:
        assert target.read(len(head)) == head
        zeros = bytes(16 * MIB)
        remaining = size - len(head) - len(tail)
        while remaining:
            chunk = target.read(min(remaining, len(zeros)))
            assert chunk == zeros[: len(chunk)], target.tell()
            remaining -= len(chunk)
        assert target.read() == tail
    os.unlink(copy)
