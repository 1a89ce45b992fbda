"""The messages as the documents and the tests give them, held against the
program's own text in src/literals.h. Reads files only: copia does not run.
Each table of the messages is found by a mark of its own, never by the words
of a heading, so the prose around it can be reworded freely."""

import pathlib
import re

import pytest

import support

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Anything in a document that reads like one of the messages, its words
# apart by spaces ({gap}); in prose a line may break between them.
MESSAGE = r"File{gap}in{gap}\w+{gap}non{gap}apert\w*|Errore{gap}\w+{gap}\w+"
LOOKS_LIKE_A_MESSAGE = re.compile(MESSAGE.format(gap=r"\s+"))


def program_messages():
    """The four lines of src/literals.h, in its order, without their newline."""
    text = (ROOT / "src/literals.h").read_text()
    messages = re.findall(r'inline constexpr std::string_view k\w+ = COPIA_LINE\("([^"\\]*)"\);', text)
    assert len(messages) == 4, messages
    return messages


def lines_after(text, mark, path):
    """The lines that follow the line starting with the mark, up to the next
    blank line; a plain failure when the mark is missing."""
    lines = text.splitlines()
    starts = [number for number, line in enumerate(lines) if line.startswith(mark)]
    if not starts:
        pytest.fail(f"{path} has no line starting with '{mark}' to mark its table of the messages")
    following = lines[starts[0] + 1:]
    return following[:following.index("")] if "" in following else following


def readme_table(text, path):
    """The first column of the table after README.md's <!-- messages --> mark."""
    rows = lines_after(text, "<!-- messages", path)
    return [match[1] for match in map(re.compile(r"^\| `([^`]*)` \|").match, rows) if match]


def manual_diagnostics(text, path):
    """The items of the list after the manual page's messages comment."""
    rows = lines_after(text, '.\\" messages', path)
    return [row[len(".It "):] for row in rows if row.startswith(".It ")]


def windows_readme_messages(text, path):
    """README.txt's table: each line that starts, indented by two spaces, with
    a message and its explanation. Plain text has no room for a hidden mark,
    so the table's own shape is the mark."""
    rows = re.findall(rf"^  ({MESSAGE.format(gap=' ')})  +\S", text, re.MULTILINE)
    if not rows:
        pytest.fail(f"{path} has no table of the messages: lines that start with two spaces, "
                    "a message, two spaces and its meaning")
    return rows


TABLES = [
    pytest.param("README.md", readme_table, id="README.md"),
    pytest.param("doc/copia.1", manual_diagnostics, id="copia.1"),
    pytest.param("packaging/README-windows.txt", windows_readme_messages, id="README.txt"),
]


@pytest.mark.parametrize("path, listed", TABLES)
def test_a_table_lists_every_message_as_the_program_prints_it(path, listed):
    text = (ROOT / path).read_text()
    assert listed(text, path) == program_messages()


@pytest.mark.parametrize("path", [
    "README.md", "doc/copia.1", "packaging/README-windows.txt", "doc/windows.md",
    "doc/design.md", "bench/README.md",
])
def test_every_mention_in_a_document_is_a_message_the_program_prints(path):
    text = (ROOT / path).read_text()
    mentioned = {" ".join(mention.split()) for mention in LOOKS_LIKE_A_MESSAGE.findall(text)}
    assert mentioned <= set(program_messages())


def test_the_tests_expect_the_messages_the_program_prints():
    assert list(support.MESSAGES.values()) == program_messages()
