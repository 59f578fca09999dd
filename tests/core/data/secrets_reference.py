#!/usr/bin/env python3
"""The secret rules in Python 3.11's `re`, as the Python program ran them, for comparison.

tests/core/talks/secrets_test.cpp runs this script with one hex-encoded UTF-8 text per line
on stdin and reads one line per text back: the spans secrets_by_rule finds, in order, each as
"start,end,flag" (code points; flag 1 for a key body), separated by spaces. Nothing here is
pasted into the C++ sources: the patterns below are the rules' own Python texts, so the test
checks our translation and our walk over the matches against Python's engine.

The authorization-scheme rule is ours (Python had only Bearer and Basic); it is written here in
the same Python syntax as in src/core/talks/secret_rules.cpp.
"""
import re
import sys
import unicodedata

ESCAPES = 7
TAIL = 14 + ESCAPES

_SECRET_NAME = (
    r"(?=[ptsac])(?:(?<![A-Za-z0-9_])(?:pw|pass)|(?:(?<![A-Za-z0-9])|(?-i:(?<=[a-z0-9])(?=[A-Z])|"
    r"(?<=[A-Z])(?=[A-Z][a-z])))(?:pass(?:wd|word|phrase)|pwd|token|secret|api[_-]?key|"
    r"access[_-]?key|private[_-]?key|secret[_-]?key|client[_-]?secret|authorization)|"
    r"(?<=[A-Za-z0-9])(?:(?<!no)passwd|pass(?:word|phrase)|api[_-]?key|access[_-]?key|"
    r"private[_-]?key|secret[_-]?key|client[_-]?secret)|(?-i:(?<=[A-Z])(?:TOKEN|SECRET)))"
)
_PRINTF = r"""(printf\s+(['"])%s\\n\2\s+)(['"])([^'"]+)\3"""
_ASSIGNED_TAIL = r"""\s*=\s*(['"]?)(?!\\+['"])([^\s'";|&$]+(?:[;|&$]+[^\s'";|&$]+)*)\1"""
_FIELD_TAIL = (
    r"""(?:\\*["'])?\s*[:=]\s*(?:(['"])(?:((?:\\[^\n\r\u2028\u2029]|(?!\1)[^\\\n\r\u2028\u2029])+)|((?:(?!\1)[^\n\r\u2028\u2029])+))\1|(?:bearer|basic)\s+([^\s'",;|&}]+(?:[,;|&}]+[^\s'",;|&}]+)*)|((?!\\+['"])\$?[^\s'",;|&$}]+(?:[,;|&$}]+[^\s'",;|&$}]+)*)|(\\{1,%d})(['"])(?!\6\7)([^\n\r\u2028\u2029]+?)(?<!\\)\6\7|(\\{0,%d})(['"])(?!\9\10)([^\n\r\u2028\u2029]+))"""
)
_AUTHORIZATION_SCHEME = (
    r"""(?:(?<![A-Za-z0-9])|(?-i:(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])))"""
    r"""authorization(?:\\*["'])?[ \t]*[:=][ \t]*[^\s'"]+[ \t]+"""
    r"""(\S(?:[^\n\r\u2028\u2029]*\S)?)"""
)
_PROQUINT = r"[bdfghjklmnprstvz][aiou][bdfghjklmnprstvz][aiou][bdfghjklmnprstvz]"


def _not_letters():
    runs = []
    for c in range(0x110000):
        ch = chr(c)
        if ch.isalnum() and not ch.isalpha():
            if runs and runs[-1][1] == c - 1:
                runs[-1][1] = c
            else:
                runs.append([c, c])
    return "".join(
        "\\U%08X" % a if a == b else "\\U%08X-\\U%08X" % (a, b) for a, b in runs
    )


CODE_GAP_SIGN = "[\\W_" + _not_letters() + "]"
_CODE_GAP = r"(?:\\[nrt]|\\u[0-9a-fA-F]{4}|" + CODE_GAP_SIGN + ")*"

_ASSIGNED = re.compile("(?!authorization)" + _SECRET_NAME + _ASSIGNED_TAIL, re.I)
_FIELD = re.compile("[\"']?" + _SECRET_NAME + _FIELD_TAIL % (ESCAPES, ESCAPES), re.I)
SECRET_PATTERNS = [
    (re.compile(_PRINTF), (4,)),
    (_ASSIGNED, (2,)),
    (_FIELD, (2, 3, 4, 5, 8, 11)),
    (re.compile(_AUTHORIZATION_SCHEME, re.I), (1,)),
]
KEY_PATTERNS = [
    (re.compile(r"(?<![A-Za-z0-9])(AKIA[A-Z0-9]{16})(?![A-Za-z0-9])"), (1,)),
    (re.compile(r"(?<![A-Za-z0-9])(sk-[A-Za-z0-9_-]{20,})"), (1,)),
    (re.compile("((?:" + _PROQUINT + _CODE_GAP + "){8}" + _PROQUINT + ")", re.I), (1,)),
]
_QUOTED = {2: 1, 8: 7}
_PAIRS = [(_ASSIGNED, (2,)), (_FIELD, (2, 3, 4, 5, 8, 11))]
_NAMED = re.compile(_SECRET_NAME, re.I)
KEY_BEGIN = re.compile(r"-----BEGIN[^\n-]*-----")
KEY_END = re.compile(r"-----END[^\n-]*-----")
PRIVATE_KEY_BEGIN = re.compile(r"-----BEGIN[^\n-]*PRIVATE KEY[^\n-]*-----")


def _first_group(m, groups):
    for g in groups:
        if m.start(g) != -1 and m.end(g) > m.start(g):
            return g
    return None


def _at_the_end(text, a, b):
    end = b
    while end > a and text[end - 1].isspace():
        end -= 1
    if end > a and text[end - 1] in ":=":
        end -= 1
        while end > a and text[end - 1].isspace():
            end -= 1
    name = None
    for name in _NAMED.finditer(text, max(a, end - TAIL), b):
        pass
    if name is None:
        return
    for rx, groups in _PAIRS:
        m = rx.match(text, name.start())
        if m:
            g = _first_group(m, groups)
            if g is not None and m.start(g) >= b:
                yield rx, m, g


def _after_the_first_quote(text, outer, own):
    q = outer.group(_QUOTED[own])
    vs, ve = outer.start(own), outer.end(own)
    pos = text.find(q, vs, ve)
    at = 0 if pos < 0 else pos + 1
    while at:
        name = _NAMED.search(text, at, ve)
        if not name:
            return
        inner = _FIELD.match(text, name.start())
        at = inner.end() if inner else name.end()
        if inner:
            g = _first_group(inner, (2, 3, 4, 5, 8, 11))
            if g is not None:
                yield _FIELD, inner, g


def _read_again(text, rx, m, own, seen):
    found = []
    work = [(rx, m, own)]
    while work:
        rule, outer, own = work.pop()
        more = list(_at_the_end(text, outer.start(own), outer.end(own)))
        if rule is _FIELD and own in _QUOTED:
            more += list(_after_the_first_quote(text, outer, own))
        for item in more:
            _, inner, g = item
            span = (inner.start(g), inner.end(g))
            found.append((span[0], span[1], False))
            if span not in seen:
                seen.add(span)
                work.append(item)
    return found


def key_bodies(text):
    at = 0
    while True:
        begin = KEY_BEGIN.search(text, at)
        end = private = None
        if begin:
            end = KEY_END.search(text, begin.end())
            private = PRIVATE_KEY_BEGIN.search(
                text, begin.start(), end.start() if end else len(text)
            )
        if private is None:
            if end is None:
                return
            yield begin.end(), end.start()
            at = end.end()
            continue
        footer = private.group().replace("-----BEGIN", "-----END", 1)
        stop = text.find(footer, private.end())
        if stop < 0:
            yield begin.end(), len(text)
            return
        yield begin.end(), stop
        at = stop + len(footer)


def secrets_by_rule(text):
    found = []
    seen = set()
    for rx, groups in SECRET_PATTERNS + KEY_PATTERNS:
        for m in rx.finditer(text):
            g = _first_group(m, groups)
            if g is None:
                continue
            span = (m.start(g), m.end(g))
            found.append((span[0], span[1], False))
            if span in seen:
                continue
            seen.add(span)
            found += _read_again(text, rx, m, g, seen)
    for a, b in key_bodies(text):
        found.append((a, b, True))
    return found


for line in sys.stdin:
    text = bytes.fromhex(line.strip()).decode("utf-8")
    spans = secrets_by_rule(text)
    print(" ".join("%d,%d,%d" % (a, b, int(f)) for a, b, f in spans))
