"""encode_word and decode_word, checked against cmdrunner-doc (the C++
client) and the real cmdrunner."""

from __future__ import annotations

import json
import subprocess
from urllib.parse import quote

import pytest

from cmdrunner import MAX_WORD_BYTES, Command, decode_word, encode_word

AWKWARD = [
    "with space", "a+b", "100%", "%41", "a&b", "<tag>", "\"double\" 'single'", "line1\nline2", "cr\r\nlf",
    "tab\t", " ", "é中🙂", "]]>", "  padded  ", "--help", "$(echo x)", "*",
]


def _readable(commands: list[Command]) -> str:
    def text(value: str) -> str:
        return value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\r", "&#13;")

    xml = "<job><commands>"
    for command in commands:
        xml += f"<command><tool_path>{text(command.tool_path)}</tool_path><arguments>"
        xml += "".join(f"<argument><value>{text(v)}</value></argument>" for v in command.values)
        xml += f"</arguments><fail_on_error>{str(command.fail_on_error).lower()}</fail_on_error></command>"
    return xml + "</commands></job>"


def test_word_is_the_one_the_cpp_client_makes(cmdrunner_doc_path: str) -> None:
    commands = [Command("/bin/a tool+100%&<\"é\">", AWKWARD, True), Command("/bin/true", ["x"], False)]
    encoded = subprocess.run(
        [cmdrunner_doc_path, "encode", "-"], input=_readable(commands).encode(), capture_output=True, check=True
    )
    assert encode_word(commands) == encoded.stdout.decode().rstrip("\n")
    assert decode_word(encode_word(commands)) == commands


def test_awkward_values_reach_the_tool_unchanged(cmdrunner_path: str, tmp_path) -> None:
    record = tmp_path / "argv.json"
    script = "import json, sys; json.dump(sys.argv[2:], open(sys.argv[1], 'w'))"
    word = encode_word([Command("/usr/bin/python3", ["-c", script, str(record), *AWKWARD], True)])
    done = subprocess.run([cmdrunner_path, word], capture_output=True, check=False)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    assert json.loads(record.read_text()) == AWKWARD


@pytest.mark.parametrize(
    "commands, problem",
    [
        ([Command("/bin/echo", ["a\0b"])], "command 1, value 1 holds a NUL byte"),
        ([Command("/bin/echo\0")], "command 1, tool_path holds a NUL byte"),
        ([Command("/bin/true"), Command("/bin/echo", ["ok", "\udcff"])], "command 2, value 2 is not UTF-8 text"),
        ([Command("/bin/echo", [b"bytes"])], "command 1, value 1 is a bytes, not a str"),  # type: ignore[list-item]
        # cmdrunner would leave it out, and "-S" would report on root.
        (
            [Command("/bin/true", ["a"]), Command("/usr/bin/passwd", ["-S", "", "x"], True)],
            "^command 2, value 2 is empty, and cmdrunner passes no empty value to a tool: the values after it would "
            "move up one place. Leave the value out instead$",
        ),
    ],
)
def test_texts_that_cannot_reach_a_tool_are_refused(commands: list[Command], problem: str) -> None:
    with pytest.raises(ValueError, match=problem):
        encode_word(commands)


def test_longest_word_still_runs(cmdrunner_path: str) -> None:
    def length_with(n: int) -> int:
        return len(encode_word([Command("/bin/true", ["a" * n], True)]))

    n = MAX_WORD_BYTES - length_with(1) + 1
    assert length_with(n) == MAX_WORD_BYTES
    with pytest.raises(ValueError, match=f"at most {MAX_WORD_BYTES} bytes"):
        encode_word([Command("/bin/true", ["a" * (n + 1)], True)])
    done = subprocess.run([cmdrunner_path, encode_word([Command("/bin/true", ["a" * n], True)])], check=False)
    assert done.returncode == 0


def _word(xml: str) -> str:
    return quote(xml.encode(), safe="")


# Words written by hand: decode_word must accept exactly those that the C++
# client accepts, and read the same commands from them.
HAND_WRITTEN = [
    "<job><commands><command><tool_path>%2Fbin%2Fls</tool_path></command></commands></job>",
    "<job><commands><COMMAND><tool_path>%2Fbin%2Fls</tool_path><fail_on_error>YES</fail_on_error></COMMAND>"
    "</commands></job>",
    "<job>\n <commands>\n  <command><tool_path>/x</tool_path><arguments> <a><value>v</value></a><!-- c --><b>"
    "<value></value></b></arguments></command>\n </commands>\n</job>",
    "<job><commands><command><tool_path><![CDATA[/x]]></tool_path><arguments><a><value>a&amp;b%20c</value></a>"
    "</arguments></command></commands></job>",
    "<?xml version='1.0' encoding='ISO-8859-1'?><job><commands><command><tool_path>/\u00e9</tool_path></command>"
    "</commands></job>",
    "<job><commands/></job>",
    # Refused:
    "<!-- first --><job><commands/></job>",
    "<commands><command><tool_path>/x</tool_path></command></commands>",
    "<job><commands><command><tool_path>/x</tool_path><tool_path>/y</tool_path></command></commands></job>",
    "<job><commands><command><tool_path>/x</tool_path><argument/></command></commands></job>",
    "<job><commands><command><tool_path>/x</tool_path><arguments><a/></arguments></command></commands></job>",
    "<job><commands><command><tool_path>/x</tool_path><arguments><value>v</value></arguments></command>"
    "</commands></job>",
    "<job><commands><command><tool_path>/x</tool_path><fail_on_error>maybe</fail_on_error></command>"
    "</commands></job>",
    "<job><commands><command><tool_path>/x<!-- -->y</tool_path></command></commands></job>",
    "<job><commands><command><tool_path>/x<![CDATA[y]]></tool_path></command></commands></job>",
    "<job><commands><command><tool_path>%2</tool_path></command></commands></job>",
    "<job><commands><command><tool_path>%FF</tool_path></command></commands></job>",
    "<job><commands><command><tool_path>%00</tool_path></command></commands></job>",
    "<job><commands>stray<command><tool_path>/x</tool_path></command></commands></job>",
    "<job><commands><task/></commands></job>",
    "<job xmlns='urn:x'><commands><command><tool_path>/x</tool_path></command></commands></job>",
    "<job><commands xmlns:n='urn:x'><n:command><tool_path>/x</tool_path></n:command></commands></job>",
    "<!DOCTYPE job><job><commands/></job>",
    "<job><commands><command><tool_path>&unknown;</tool_path></command></commands></job>",
    "<job><commands>",
    "",
]


@pytest.mark.parametrize("xml", HAND_WRITTEN)
def test_decoding_agrees_with_the_cpp_client(xml: str, cmdrunner_doc_path: str) -> None:
    word = _word(xml)
    cpp = subprocess.run([cmdrunner_doc_path, "decode", word], capture_output=True, check=False)
    try:
        commands = decode_word(word)
    except ValueError as error:
        assert cpp.returncode != 0, f"only Python refuses: {error}"
        return
    assert cpp.returncode == 0, f"only C++ refuses: {cpp.stderr.decode()}"
    # Both read the same commands when both write them the same way.
    again = subprocess.run([cmdrunner_doc_path, "encode", "-"], input=cpp.stdout, capture_output=True, check=False)
    try:
        word_again = encode_word(commands)
    except ValueError as error:
        # A stored word may hold empty values, which neither writer writes.
        assert (again.returncode, again.stderr.decode()) == (1, f"cmdrunner-doc: standard input: {error}\n")
        return
    assert (again.returncode, word_again) == (0, again.stdout.decode().rstrip("\n"))


def test_broken_escapes_in_the_word_are_refused() -> None:
    for word in ["%", "%4", "%G0", "abc%2"]:
        with pytest.raises(ValueError, match="malformed percent escape"):
            decode_word(word)


# A text too long to show whole is cut after 40 bytes of UTF-8, back to a
# whole character, by both clients alike (client/document_test.cpp has the
# first case too).
@pytest.mark.parametrize("text, shown", [
    ("a" + "\u00e9" * 20, '"a' + "\u00e9" * 19 + '"...'),
    ("\u00e9" * 20, '"' + "\u00e9" * 20 + '"'),
    ("ab" + "\u20ac" * 13, '"ab' + "\u20ac" * 12 + '"...'),
    ("abc" + "\U0001F600" * 10, '"abc' + "\U0001F600" * 9 + '"...'),
    ("x" * 41, '"' + "x" * 40 + '"...'),
])
def test_long_texts_are_cut_as_the_cpp_client_cuts_them(text: str, shown: str, cmdrunner_doc_path: str) -> None:
    word = _word(f"<job><commands>{text}</commands></job>")
    with pytest.raises(ValueError) as raised:
        decode_word(word)
    assert str(raised.value) == f"line 1: text directly inside <commands>: {shown}"
    cpp = subprocess.run([cmdrunner_doc_path, "decode", word], capture_output=True, check=False)
    assert (cpp.returncode, cpp.stderr.decode()) == (1, f"cmdrunner-doc: the word cannot be decoded: {raised.value}\n")
