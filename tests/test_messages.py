"""The messages as the documents and the tests give them, held against the
program's own text in src/literals.h. Reads files only: copia does not run."""

import pathlib
import re

import pytest

import support

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Anything in a document that reads like one of the messages.
LOOKS_LIKE_A_MESSAGE = re.compile(r"File in \w+ non aperto|Errore di \w+")


def program_messages():
    """The four lines of src/literals.h, in its order."""
    text = (ROOT / "src/literals.h").read_text()
    messages = re.findall(r'inline constexpr std::string_view k\w+ = COPIA_LINE\("([^"\\]*)"\);', text)
    assert len(messages) == 4, messages
    return messages


def readme_table(text):
    """The first column of README.md's table of the messages."""
    table = text.split("| message | meaning |\n|---|---|\n", 1)[1].split("\n\n", 1)[0]
    return re.findall(r"^\| `([^`]*)` \|", table, re.MULTILINE)


def manual_diagnostics(text):
    """The items of the manual page's DIAGNOSTICS."""
    section = text.split(".Sh DIAGNOSTICS\n", 1)[1].split("\n.Sh ", 1)[0]
    return re.findall(r"^\.It (.*)$", section, re.MULTILINE)


def windows_readme_messages(text):
    """The lines that README.txt's Messages section explains."""
    section = text.split("\nMessages\n--------\n", 1)[1].split("\n\n", 2)[1]
    return re.findall(r"^  (\S.*?)  +\S", section, re.MULTILINE)


DOCUMENTS = [
    pytest.param("README.md", readme_table, id="README.md's table"),
    pytest.param("doc/copia.1", manual_diagnostics, id="the manual page's DIAGNOSTICS"),
    pytest.param("packaging/README-windows.txt", windows_readme_messages,
                 id="README.txt's Messages"),
]


@pytest.mark.parametrize("path, listed", DOCUMENTS)
def test_a_document_lists_every_message_as_the_program_prints_it(path, listed):
    text = (ROOT / path).read_text()
    messages = program_messages()
    assert listed(text) == messages
    # Elsewhere in the document too, every mention is one of them.
    assert set(LOOKS_LIKE_A_MESSAGE.findall(text)) <= set(messages)


def test_the_tests_expect_the_messages_the_program_prints():
    assert list(support.MESSAGES.values()) == program_messages()
