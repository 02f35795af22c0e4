#!/usr/bin/env python3
"""Holds cmdrunner-doc(1)'s EXPLAIN OUTPUT to what explain prints: every kind of line that explain prints for a set
of words that between them bring about each one has its label in bold in that section, and every label that an
entry (.TP) of the section describes is one that explain prints. Holds EXPLAIN AS JSON to what explain --json
prints for the same words: the members are the ones that section's entries name, and they say what the lines say.

Usage: check_explain_output.py CMDRUNNER_DOC PAGE.1.in
"""
import json
import re
import subprocess
import sys
import urllib.parse


def q(text):
    return urllib.parse.quote(text, safe='')


def command(tool, values=(), fail_on_error=None):
    items = ''.join(f'<a><value>{q(v)}</value></a>' for v in values)
    flag = '' if fail_on_error is None else f'<fail_on_error>{fail_on_error}</fail_on_error>'
    return f'<command><tool_path>{q(tool)}</tool_path><arguments>{items}</arguments>{flag}</command>'


def word(*commands):
    return q('<job><commands>' + ''.join(commands) + '</commands></job>')


WORDS = [
    # Tools that run, an empty value, a warning, either fail_on_error.
    word(command('/bin/echo', ['-n', '', 'two\nlines'], 'true'), command('/bin/true'), '<other/>'),
    # A missing tool, and commands after it.
    word(command('/nonexistent/tool', [], 'true'), command('/bin/true')),
    # A tool that cannot be started, under a true fail_on_error and not.
    word(command('/dev/null', [], 'false'), command('/dev/null', [], 'true'), command('/bin/true')),
    # No XML; a word that is not UTF-8.
    q('not a document'),
    q('<job><commands>') + '%E9' + q(command('/bin/true') + '</commands></job>'),
]


def printed_labels(cmdrunner_doc):
    labels = set()
    for w in WORDS:
        out = subprocess.run([cmdrunner_doc, 'explain', w], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            line = line.strip()
            if re.fullmatch(r'command \d+', line):
                continue
            label = re.sub(r'\[\d+\]', '[N]', line.split(': ', 1)[0])
            labels.add(label)
    return labels


def described_labels(page):
    """The labels that the section sets in bold: (those of its .TP entries, all of them)."""
    text = open(page, encoding='utf-8').read()
    section = text.split('.SH EXPLAIN OUTPUT\n', 1)[1].split('\n.SH ', 1)[0]
    lines = section.replace('\\fI', '').replace('\\fR', '').splitlines()
    entries, mentioned = set(), set()
    for i, line in enumerate(lines):
        bold = re.fullmatch(r'\.B (.+):', line) or re.fullmatch(r'\.BR (\S+) (\S+) (\S+):', line)
        if not bold:
            continue
        label = ''.join(bold.groups()).replace('\\-', '-')
        mentioned.add(label)
        if i > 0 and lines[i - 1] == '.TP':
            entries.add(label)
    return entries, mentioned


def member_names(value, names):
    if isinstance(value, dict):
        for name, member in value.items():
            names.add(name)
            member_names(member, names)
    elif isinstance(value, list):
        for item in value:
            member_names(item, names)
    return names


def described_members(page):
    """The member names that the entries (.TP, then .B NAME) of EXPLAIN AS JSON give."""
    text = open(page, encoding='utf-8').read()
    section = text.split('.SH EXPLAIN AS JSON\n', 1)[1].split('\n.SH ', 1)[0]
    lines = section.splitlines()
    return {m.group(1) for i, line in enumerate(lines) if i > 0 and lines[i - 1] == '.TP'
            for m in [re.fullmatch(r'\.B (\w+)', line)] if m}


def json_failures(cmdrunner_doc, page):
    """What explain --json says otherwise than explain's lines, and members the page does not name or names in
    vain."""
    failures, printed = [], set()
    for w in WORDS:
        lines = subprocess.run([cmdrunner_doc, 'explain', w], capture_output=True, check=True).stdout
        # Split at line feeds alone, as explain ends its lines.
        lines = lines.decode('utf-8', 'surrogateescape').split('\n')[:-1]
        out = subprocess.run([cmdrunner_doc, 'explain', '--json', w], capture_output=True, check=True).stdout
        if out.count(b'\n') != 1 or not out.endswith(b'\n'):
            failures.append('explain --json printed %d lines, not one' % out.count(b'\n'))
        explained = json.loads(out)
        member_names(explained, printed)
        if explained['lines'] != lines:
            failures.append(f'explain --json "lines" are not what explain prints: {explained["lines"]} / {lines}')
        for command in explained['commands']:
            block = lines[lines.index(f'command {command["number"]}'):]
            block = block[1:next((i for i, line in enumerate(block[1:], 1) if not line.startswith('  ')),
                                  len(block))]
            argv = [line.split(': ', 1)[1] for line in block if line.startswith('  argv[')]
            if len(argv) != len(command['argv']):
                failures.append(f'command {command["number"]}: argv {command["argv"]}, lines {argv}')
            if ('  tool: missing' in block) != (command['tool'] == 'missing'):
                failures.append(f'command {command["number"]}: tool {command["tool"]}, lines {block}')
        outcome = next(line for line in lines if line.startswith('outcome: '))
        if not outcome.startswith(f'outcome: status {explained["outcome"]["status"]} '):
            failures.append(f'outcome {explained["outcome"]}, line {outcome}')
    described = described_members(page)
    failures += [f'explain --json prints the member "{name}" that EXPLAIN AS JSON does not describe'
                 for name in sorted(printed - described)]
    failures += [f'EXPLAIN AS JSON describes a member "{name}" that explain --json does not print'
                 for name in sorted(described - printed)]
    return failures


def main(argv):
    cmdrunner_doc, page = argv
    printed = printed_labels(cmdrunner_doc)
    entries, mentioned = described_labels(page)
    failures = [f'explain prints "{label}: ..." lines that EXPLAIN OUTPUT does not describe'
                for label in sorted(printed - mentioned)]
    failures += [f'EXPLAIN OUTPUT describes "{label}:" lines that explain does not print'
                 for label in sorted(entries - printed)]
    failures += json_failures(cmdrunner_doc, page)
    for failure in failures:
        print(f'{page}: {failure}', file=sys.stderr)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
