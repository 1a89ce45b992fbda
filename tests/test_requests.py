"""The system requests a copy makes, counted with strace on the real binary."""

import re
import shutil

import pytest

from support import FAILURE, MESSAGES, SOURCE, TARGET, sized

pytestmark = [pytest.mark.posix, pytest.mark.needs("strace")]

# A call whose first argument is a descriptor, as `strace -y` shows it:
#   read(3</dir/esempio.exe>, ""..., 512) = 512
CALL = re.compile(r"^(\w+)\(\d+<([^>]*)>(?:, [^,]*)?(?:, (\d+))?.*= (-?\d+)")


def traced(copia, workdir, *options):
    """Runs copia under strace with the options; its result and strace's lines."""
    strace = shutil.which("strace")
    log = workdir.parent / (workdir.name + ".strace")
    result = copia.run(workdir, command=[strace, *options, "-o", str(log)] + copia.command)
    return result, log.read_text().splitlines()


def traced_requests(copia, workdir):
    """The calls made on the two files: (call, file, size asked, result)."""
    result, lines = traced(copia, workdir, "-y", "-s", "0")
    requests = []
    for line in lines:
        match = CALL.match(line)
        if match and match[2].endswith(("/" + SOURCE, "/" + TARGET)):
            call, path, size, returned = match.groups()
            name = SOURCE if path.endswith(SOURCE) else TARGET
            requests.append((call, name, int(size) if size else None, int(returned)))
    return result, requests


@pytest.mark.parametrize("size", [0, 1, 511, 512, 513, 1024, 100_000])
def test_one_read_and_one_write_per_block(copia, workdir, size):
    (workdir / SOURCE).write_bytes(sized(size))
    result, requests = traced_requests(copia, workdir)
    assert (result.returncode, result.stdout) == (0, b"")

    reads = [r for r in requests if r[0] == "read"]
    writes = [r for r in requests if r[0] == "write"]
    blocks = -(-size // 512)
    assert len(reads) == blocks + 1
    assert all(r[1] == SOURCE and r[2] == 512 for r in reads)
    assert [w[2] for w in writes] == [512] * (blocks - 1) + [size - 512 * (blocks - 1)] * (blocks > 0)
    assert all(w[1] == TARGET and w[3] == w[2] for w in writes)
    # Nothing but opening, reading, writing and closing touches the files:
    # no mapping, no copy offload, no sync.
    assert {r[0] for r in requests} <= {"newfstatat", "fstat", "ftruncate", "read", "write", "close"}
    # The last block goes out after the source is closed.
    if blocks:
        assert requests.index(("close", SOURCE, None, 0)) < len(requests) - 2
        assert requests[-2][0] == "write" and requests[-1][:2] == ("close", TARGET)


def test_the_message_is_one_request(copia, workdir):
    result, lines = traced(copia, workdir, "-e", "trace=write,writev")
    assert result.returncode == FAILURE
    calls = [line for line in lines if line.startswith(("write", "writev"))]
    assert len(calls) == 1 and calls[0].endswith(f"= {len(MESSAGES['source']) + 1}"), calls
