"""The one-word command document that cmdrunner takes, made and read back."""

from __future__ import annotations

from collections.abc import Iterable, Iterator
from dataclasses import dataclass, field
from urllib.parse import quote
from xml.parsers import expat

from . import _agreement as agreed

#: Linux hands one argument word of at most this many bytes to a program.
MAX_WORD_BYTES = 128 * 1024 - 1

_DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>'
_HEX = b"0123456789abcdefABCDEF"
_BLANK = " \t\n\r"


@dataclass
class Command:
    """One tool to run.

    tool_path: the tool's absolute path, started directly (no shell, no
        search path).
    values: the argument values in order, each one argument word of the
        tool, spaces and all. cmdrunner passes no empty value to a tool, so
        the values after one would move up a place: encode_word refuses an
        empty value (leave it out instead). A stored word may still hold
        one; cmdrunner's command-error report shows its place.
    fail_on_error: a bool. When true, a failure of this tool stops the
        batch with cmdrunner's command-error report and the tool's status;
        when false, a failure is passed over. False by default, as in
        cmdrunner, whose document may leave it out; the Ansible module's
        default is true instead, since a task that passes over a failed
        tool unseen surprises its user.

    encode_word (and so run) raises TypeError for values that are not a
    list or tuple (a str would be split into its characters) and for a
    fail_on_error that is not a bool (the text "false" would read as true).
    """

    tool_path: str
    values: list[str] = field(default_factory=list)
    fail_on_error: bool = False


def _encode(text: str) -> str:
    # Every byte but the unreserved characters, as %XX with upper-case hex.
    return quote(text.encode("utf-8"), safe="")


# cmdrunner leaves an empty value out of the tool's argv, so every value
# after it would reach the tool one place earlier than written.
_EMPTY_VALUE = (
    "is empty, and cmdrunner passes no empty value to a tool: the values after it would move up one place. "
    "Leave the value out instead"
)


def _open(name: str) -> str:
    return f"<{name}>"


def _close(name: str) -> str:
    return f"</{name}>"


def _text_problem(text: object) -> str | None:
    if not isinstance(text, str):
        return f"is a {type(text).__name__}, not a str"
    if "\0" in text:
        return "holds a NUL byte, which no path or argument can carry"
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        return "is not UTF-8 text (it holds a lone surrogate)"
    return None


def _check_types(c: int, command: Command) -> None:
    # Mistakes Python would otherwise take in silence: a str's characters as
    # the values, any non-empty text as a true fail_on_error.
    if not isinstance(command.values, (list, tuple)):
        raise TypeError(
            f"command {c}, values is a {type(command.values).__name__}, not a list of str: "
            + ("a str would be split into its characters; give [value]" if isinstance(command.values, str)
               else "give a list")
        )
    if not isinstance(command.fail_on_error, bool):
        raise TypeError(
            f"command {c}, fail_on_error is a {type(command.fail_on_error).__name__} "
            f"({command.fail_on_error!r}), not a bool: give True or False"
        )


def encode_word(commands: Iterable[Command]) -> str:
    """The word to pass to cmdrunner as its one argument.

    Each tool_path and value is percent-encoded inside a compact command
    document, and the document is percent-encoded as a whole.

    Raises TypeError when values is not a list or tuple, or fail_on_error
    not a bool; ValueError when a text cannot reach the tool as it stands (an
    empty value, which cmdrunner would leave out so that the values after it
    move up; a NUL byte; a lone surrogate) or the word is longer than
    MAX_WORD_BYTES. The message names the command and the place
    ("command 2, value 3 ...").
    """
    xml = [_DECLARATION, _open(agreed.JOB) + _open(agreed.COMMANDS)]
    for c, command in enumerate(commands, start=1):
        _check_types(c, command)
        problem = _text_problem(command.tool_path)
        if problem:
            raise ValueError(f"command {c}, tool_path {problem}")
        for v, value in enumerate(command.values, start=1):
            problem = _EMPTY_VALUE if value == "" else _text_problem(value)
            if problem:
                raise ValueError(f"command {c}, value {v} {problem}")
        # No white space between elements: cmdrunner makes one value of
        # every node inside <arguments>, white space included.
        tool_path = _open(agreed.TOOL_PATH) + _encode(command.tool_path) + _close(agreed.TOOL_PATH)
        xml.append(_open(agreed.COMMAND) + tool_path)
        if command.values:
            xml.append(_open(agreed.ARGUMENTS))
            value_elements = (_open(agreed.VALUE) + _encode(value) + _close(agreed.VALUE) for value in command.values)
            xml.extend(_open(agreed.ARGUMENT) + element + _close(agreed.ARGUMENT) for element in value_elements)
            xml.append(_close(agreed.ARGUMENTS))
        boolean = "true" if command.fail_on_error else "false"
        xml.append(_open(agreed.FAIL_ON_ERROR) + boolean + _close(agreed.FAIL_ON_ERROR) + _close(agreed.COMMAND))
    xml.append(_close(agreed.COMMANDS) + _close(agreed.JOB))
    word = _encode("".join(xml))
    if len(word) > MAX_WORD_BYTES:
        raise ValueError(
            f"the word is {len(word)} bytes long; one argument may hold at most {MAX_WORD_BYTES} bytes, "
            "so split the batch"
        )
    return word


def _percent_decode(text: bytes) -> bytes:
    # Strict: cmdrunner reads a broken escape in its own way, so refusing it
    # keeps our reading and cmdrunner's the same.
    decoded = bytearray()
    i = 0
    while i < len(text):
        if text[i] != ord("%"):
            decoded.append(text[i])
            i += 1
            continue
        escape = text[i + 1 : i + 3]
        if len(escape) != 2 or any(b not in _HEX for b in escape):
            shown = text[i : i + 3].decode("utf-8", "replace")
            raise ValueError(f'malformed percent escape at byte {i + 1}: "{shown}"')
        decoded.append(int(escape, 16))
        i += 3
    return bytes(decoded)


class _Node:
    """A node as libxml2, and so cmdrunner, sees it."""

    def __init__(self, kind: str, name: str = "", line: int = 0, in_namespace: bool = False) -> None:
        self.kind = kind  # "element", "text", "cdata", "comment" or "pi"
        self.name = name
        self.line = line
        self.in_namespace = in_namespace
        self.text = ""
        self.children: list[_Node] = []

    def is_text(self) -> bool:
        return self.kind in ("text", "cdata")

    def is_blank(self) -> bool:
        return self.is_text() and all(c in _BLANK for c in self.text)


class _TreeBuilder:
    """Builds the node tree that libxml2 builds: adjacent character data is
    one text node, a CDATA section a node of its own, comments and
    processing instructions nodes too."""

    def __init__(self, parser: expat.XMLParserType) -> None:
        self.parser = parser
        self.top: list[_Node] = []
        self.open: list[_Node] = []
        # The namespace declarations in scope: prefix ("" for the default) to URI.
        self.scopes: list[dict[str, str]] = [{}]
        self.in_cdata = False
        parser.StartElementHandler = self.start
        parser.EndElementHandler = self.end
        parser.CharacterDataHandler = self.characters
        parser.CommentHandler = lambda text: self.add(_Node("comment"))
        parser.ProcessingInstructionHandler = lambda target, data: self.add(_Node("pi"))
        parser.StartCdataSectionHandler = self.start_cdata
        parser.EndCdataSectionHandler = self.end_cdata
        parser.StartDoctypeDeclHandler = self.refuse_doctype

    def add(self, node: _Node) -> None:
        (self.open[-1].children if self.open else self.top).append(node)

    def start(self, name: str, attributes: dict[str, str]) -> None:
        scope = dict(self.scopes[-1])
        for attribute, value in attributes.items():
            if attribute == "xmlns":
                scope[""] = value
            elif attribute.startswith("xmlns:"):
                scope[attribute[6:]] = value
        prefix = name.split(":", 1)[0] if ":" in name else ""
        node = _Node("element", name, self.parser.CurrentLineNumber, bool(scope.get(prefix)))
        self.add(node)
        self.open.append(node)
        self.scopes.append(scope)

    def end(self, name: str) -> None:
        self.open.pop()
        self.scopes.pop()

    def characters(self, data: str) -> None:
        siblings = self.open[-1].children if self.open else self.top
        kind = "cdata" if self.in_cdata else "text"
        if siblings and siblings[-1].kind == kind:
            siblings[-1].text += data
            return
        node = _Node(kind, line=self.parser.CurrentLineNumber)
        node.text = data
        self.add(node)

    def start_cdata(self) -> None:
        self.in_cdata = True
        # A section is a node of its own, also when empty or beside text.
        self.add(_Node("cdata", line=self.parser.CurrentLineNumber))

    def end_cdata(self) -> None:
        self.in_cdata = False

    def refuse_doctype(self, *args: object) -> None:
        raise ValueError("a document type declaration (<!DOCTYPE>) is not accepted")


def _parse(document: bytes) -> list[_Node]:
    """The document's top-level nodes; ValueError when it is not well-formed."""
    parser = expat.ParserCreate(encoding="UTF-8")
    builder = _TreeBuilder(parser)
    try:
        parser.Parse(document, True)
    except expat.ExpatError as error:
        raise ValueError(f"line {error.lineno}: {expat.errors.messages[error.code]}") from None
    return builder.top


_SHOWN = {'"': '\\"', "\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"}


_EXCERPT_BYTES = 40


def _excerpt(text: str) -> str:
    # Quoted, control characters escaped, as the C++ client and cmdrunner-doc show texts;
    # cut as they cut it: after 40 bytes of UTF-8, back to the last whole character.
    def shown(part: str) -> str:
        escaped = (_SHOWN.get(c) or (f"\\x{ord(c):02x}" if ord(c) < 0x20 or ord(c) == 0x7F else c) for c in part)
        return '"' + "".join(escaped) + '"'

    data = text.encode("utf-8")
    if len(data) <= _EXCERPT_BYTES:
        return shown(text)
    return shown(data[:_EXCERPT_BYTES].decode("utf-8", "ignore")) + "..."


def _where(node: _Node) -> str:
    return f"line {node.line}: "


def _check_no_stray_text(node: _Node, parent: str) -> None:
    if node.is_text() and not node.is_blank():
        raise ValueError(f'{_where(node)}text directly inside <{parent}>: {_excerpt(node.text)}')


def _child_elements(parent: _Node, parent_name: str) -> Iterator[_Node]:
    """The parent's child elements as cmdrunner sees them, one at a time:
    text that is not layout is refused, since cmdrunner would pass over it
    in silence, and whatever else is not an element (a comment, say) is
    passed over."""
    for child in parent.children:
        _check_no_stray_text(child, parent_name)
        if child.kind == "element":
            yield child


def _check_plain_name(element: _Node) -> None:
    if element.in_namespace:
        raise ValueError(
            f"{_where(element)}element <{element.name}> is in a namespace; cmdrunner only finds elements without one"
        )


def _equals_ignoring_case(a: str, b: str) -> bool:
    # ASCII letters only, as cmdrunner compares.
    return a.encode("utf-8").lower() == b.encode("utf-8").lower()


def _element_text(element: _Node, where: str) -> str:
    """The text cmdrunner takes (the value of the first child node), when
    that is all the element holds."""
    if not element.children:
        return ""
    first = element.children[0]
    if len(element.children) > 1 or not first.is_text():
        raise ValueError(
            f"{_where(element)}{where}: <{element.name}> must hold plain text only "
            "(cmdrunner reads no further than its first node)"
        )
    return first.text


def _decoded_text(element: _Node, where: str) -> str:
    text = _element_text(element, where)
    try:
        decoded = _percent_decode(text.encode("utf-8"))
    except ValueError as error:
        raise ValueError(f"{_where(element)}{where}: {error}") from None
    try:
        text = decoded.decode("utf-8")
    except UnicodeDecodeError:
        raise ValueError(
            f"{_where(element)}{where} is not UTF-8 text once decoded (cmdrunner would read it as ISO-8859-1)"
        ) from None
    if "\0" in text:
        raise ValueError(f"{_where(element)}{where} holds a NUL byte once decoded, which no path or argument can carry")
    return text


def _only_child(parent: _Node, name: str, where: str) -> _Node | None:
    found = None
    for child in parent.children:
        if child.kind == "element" and child.name == name:
            if found:
                raise ValueError(f"{_where(child)}{where} has a second <{name}>")
            found = child
    return found


def _read_boolean(element: _Node, where: str) -> bool:
    text = _element_text(element, where + ", fail_on_error")
    if not text:
        return False
    for word in ("true", "yes", "on", "1"):
        if _equals_ignoring_case(text, word):
            return True
    for word in ("false", "no", "off", "0"):
        if _equals_ignoring_case(text, word):
            return False
    raise ValueError(f'{_where(element)}{where}: fail_on_error {_excerpt(text)} is not true or false')


def _read_arguments(arguments: _Node, where: str) -> list[str]:
    values: list[str] = []
    for item in arguments.children:
        place = f"{where}, value {len(values) + 1}"
        if item.kind != "element":
            _check_no_stray_text(item, "arguments")
            # cmdrunner makes one value of every node in <arguments>.
            values.append("")
            continue
        _check_plain_name(item)
        if item.name == agreed.VALUE:
            raise ValueError(
                f"{_where(item)}{place}: <value> stands directly inside <arguments>, where cmdrunner finds no "
                "value in it; write each argument as <argument><value>...</value></argument>"
            )
        value = None
        for child in _child_elements(item, item.name):
            _check_plain_name(child)
            if child.name != agreed.VALUE:
                raise ValueError(
                    f"{_where(child)}{place}: unexpected element <{child.name}> in <{item.name}>; "
                    "an argument item holds one <value>"
                )
            if value:
                raise ValueError(f"{_where(child)}{place}: a second <value> in <{item.name}>")
            value = child
        if not value:
            raise ValueError(
                f"{_where(item)}{place}: <{item.name}> holds no <value>; "
                "write each argument as <argument><value>...</value></argument>"
            )
        values.append(_decoded_text(value, place))
    return values


def _read_command(element: _Node, index: int) -> Command:
    where = f"command {index}"
    for child in _child_elements(element, element.name):
        if child.name not in (agreed.TOOL_PATH, agreed.ARGUMENTS, agreed.FAIL_ON_ERROR):
            raise ValueError(
                f"{_where(child)}{where}: unexpected element <{child.name}>; "
                "a command holds <tool_path>, <arguments> and <fail_on_error>"
            )
        _check_plain_name(child)
    tool_path = _only_child(element, agreed.TOOL_PATH, where)
    arguments = _only_child(element, agreed.ARGUMENTS, where)
    fail_on_error = _only_child(element, agreed.FAIL_ON_ERROR, where)
    if not tool_path:
        raise ValueError(f"{_where(element)}{where} has no <tool_path>")
    return Command(
        _decoded_text(tool_path, where + ", tool_path"),
        _read_arguments(arguments, where) if arguments else [],
        _read_boolean(fail_on_error, where) if fail_on_error else False,
    )


def decode_word(word: str | bytes) -> list[Command]:
    """The commands of a word, as cmdrunner would read them.

    An empty value stands for each item of <arguments> that is not an
    element, as in cmdrunner. Raises ValueError when the word is not one that
    reads the same here as in cmdrunner: a malformed percent escape, text that
    is not UTF-8 after decoding, XML that does not parse or has a DOCTYPE, or
    a structure cmdrunner would read in a way its writer can hardly have
    meant (a misspelt or repeated element, stray text, an argument item
    without <value>, a fail_on_error that is neither true nor false).
    """
    raw = word.encode("utf-8") if isinstance(word, str) else bytes(word)
    document = _percent_decode(raw)
    try:
        document.decode("utf-8")
    except UnicodeDecodeError:
        raise ValueError("the decoded word is not UTF-8 text") from None
    if b"\0" in document:
        raise ValueError("the document holds a NUL byte")
    top = _parse(document)
    # cmdrunner takes the top element, whatever comments or processing
    # instructions stand before it.
    root = next((node for node in top if node.kind == "element"), None)
    if root is None:
        raise ValueError("the document does not begin with its top element; cmdrunner would find no <commands>")
    if root.name == agreed.COMMANDS:
        raise ValueError(
            "<commands> is the top element, but cmdrunner looks for it inside the top element: "
            "wrap it, as in <job><commands>...</commands></job>"
        )
    commands = None
    for child in _child_elements(root, root.name):
        _check_plain_name(child)
        if child.name != agreed.COMMANDS:
            raise ValueError(f"{_where(child)}unexpected element <{child.name}> in <{root.name}>; only <commands> belongs there")
        if commands:
            raise ValueError(f"{_where(child)}a second <commands>; cmdrunner would read the first only")
        commands = child
    if not commands:
        raise ValueError(f"no <commands> element inside <{root.name}>")
    batch: list[Command] = []
    for child in _child_elements(commands, "commands"):
        if not _equals_ignoring_case(child.name, agreed.COMMAND):
            raise ValueError(f"{_where(child)}unexpected element <{child.name}> in <commands>; cmdrunner would skip it")
        _check_plain_name(child)
        batch.append(_read_command(child, len(batch) + 1))
    return batch
