#!/usr/bin/env python3
"""Writes regex_cases.inc: cases for base::regex with what Python 3.11's `re` gives for them.

Run it from anywhere with python3 3.11 after changing CASES; commit both files. The rendering
below is mirrored by render() in tests/base/regex_test.cpp.
"""
import os
import re
import sys
import warnings

warnings.simplefilter("ignore")

# A string names the topic of the cases after it; the test has one TEST per topic.
# (operation, pattern, flags, subject, extra arguments)
#   search / match / fullmatch / finditer / findall: pos, endpos (code points)
#   sub: repl, count     subf: count (replacement "<" + match + ">")     split: maxsplit
I, M, S, X, A = re.I, re.M, re.S, re.X, re.A
SPACES = "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"
NOT_SPACES = "\u180e\u200b\ufeff_a"

SECRET_NAME = (
    r"(?=[ptsac])(?:(?<![A-Za-z0-9_])(?:pw|pass)|(?:(?<![A-Za-z0-9])|(?-i:(?<=[a-z0-9])(?=[A-Z])|"
    r"(?<=[A-Z])(?=[A-Z][a-z])))(?:pass(?:wd|word|phrase)|pwd|token|secret|api[_-]?key|"
    r"access[_-]?key|private[_-]?key|secret[_-]?key|client[_-]?secret|authorization)|"
    r"(?<=[A-Za-z0-9])(?:(?<!no)passwd|pass(?:word|phrase)|api[_-]?key|access[_-]?key|"
    r"private[_-]?key|secret[_-]?key|client[_-]?secret)|(?-i:(?<=[A-Z])(?:TOKEN|SECRET)))"
)
FIELD = "[\"']?" + SECRET_NAME + (
    r"(?:\\*[\"'])?\s*[:=]\s*(?:(['\"])(?:((?:\\[^\n\r\u2028\u2029]|(?!\1)[^\\\n\r\u2028\u2029])+)|"
    r"((?:(?!\1)[^\n\r\u2028\u2029])+))\1|(?:bearer|basic)\s+([^\s'\",;|&}]+(?:[,;|&}]+[^\s'\",;|&}]+)*)|"
    r"((?!\\+['\"])\$?[^\s'\",;|&$}]+(?:[,;|&$}]+[^\s'\",;|&$}]+)*)|(\\{1,%d})(['\"])(?!\6\7)"
    r"([^\n\r\u2028\u2029]+?)(?<!\\)\6\7|(\\{0,%d})(['\"])(?!\9\10)([^\n\r\u2028\u2029]+))"
) % (7, 7)
ASSIGNED = "(?!authorization)" + SECRET_NAME + (
    r"\s*=\s*(['\"]?)(?!\\+['\"])([^\s'\";|&$]+(?:[;|&$]+[^\s'\";|&$]+)*)\1"
)

CASES = [
    # White space is Python's str.isspace(), outside and inside classes.
    "white_space",
    ("findall", r"\s", 0, SPACES + NOT_SPACES, {}),
    ("findall", r"\S+", 0, SPACES + NOT_SPACES, {}),
    ("findall", r"[\s]", 0, "a\x1c\x85\u200bb", {}),
    ("findall", r"[^\s]+", 0, "a\x1c\x1fb\u200b c", {}),
    ("findall", r"[\S\d]+", 0, "ab 12\x1ecd", {}),
    ("findall", r"[^\S\n]+", 0, "a \t\n\x1c\x85b\nc", {}),
    ("findall", r"[^\S]", 0, "a\x1fb\u3000", {}),
    ("findall", r"\s", A, "\x1c \x85\t", {}),
    ("findall", r"[\S]+", A, "a\x1cb c", {}),
    # The capital escapes are the same sets under IGNORECASE, cased letters at both ends of
    # Unicode included.
    ("findall", r"\S+", I, SPACES + "Aa\u0130\u0131\u017f\u212a\U0010ffff" + SPACES, {}),
    ("findall", r"x\Sy", I, "X\u0131Y x y x\U0001d400y X\x85Y", {}),
    ("findall", r"\S+|\W+|\D+", A | I, "ab12 \u0130\u212a\x1c", {}),
    ("findall", r"\W+", A | I, "aB_9\u0130\u212a-K", {}),
    ("findall", r"\D+", A | I, "12\u0661ab\uff13", {}),
    # \Z is the very end; $ also matches before a final newline; \z is unknown to Python 3.11.
    "line_ends",
    ("search", r"a\Z", 0, "a\n", {}),
    ("search", r"a$", 0, "a\n", {}),
    ("search", r"a$", 0, "a\n\n", {}),
    ("search", r"a$", 0, "a\r\n", {}),
    ("findall", r"\Z", M, "a\nb\n", {}),
    ("findall", r"$", M, "a\nb\n", {}),
    ("search", r"a\z", 0, "a", {}),
    # Code-point escapes.
    "code_point_escapes",
    ("findall", r"\u00e9|\U0001F600", 0, "e\u00e9\U0001F600", {}),
    ("findall", r"[\u0400-\u04FF]+", 0, "ab\u0416\u0436c", {}),
    ("findall", r"[\U00000030-\U00000039]+", 0, "a123b", {}),
    ("findall", r"\x41\101\0\x7e", 0, "AA\x00~", {}),
    ("findall", r"[\141-\143\x7e]+", 0, "abcd~", {}),
    ("search", r"\U00110000", 0, "x", {}),
    ("search", r"\u12", 0, "x", {}),
    ("search", r"\x4", 0, "x", {}),
    ("findall", r"[😀-😂]", 0, "\U0001F600\U0001F601\U0001F603", {}),
    ("search", r".", 0, "\U0001F600", {}),
    # pos: look-behind, \b and ^ still see the text before it.
    "pos",
    ("search", r"(?<=a)b", 0, "ab", {"pos": 1}),
    ("search", r"\bb", 0, "ab", {"pos": 1}),
    ("search", r"^b", 0, "ab", {"pos": 1}),
    ("search", r"^b", M, "a\nb", {"pos": 2}),
    ("search", r"\Ab", 0, "ab", {"pos": 1}),
    ("match", r"b", 0, "ab", {"pos": 1}),
    ("match", r"(?<=ж)\w", 0, "жё", {"pos": 1}),
    ("search", r"a", 0, "ab", {"pos": 2, "endpos": 1}),
    # endpos: the text ends there for $, \Z, \b and look-ahead.
    "endpos",
    ("search", r"a$", 0, "ab", {"endpos": 1}),
    ("search", r"b", 0, "ab", {"endpos": 1}),
    ("search", r"a(?=b)", 0, "ab", {"endpos": 1}),
    ("search", r"a\b", 0, "ab", {"endpos": 1}),
    ("fullmatch", r"a", 0, "ab", {"endpos": 1}),
    ("fullmatch", r"a|ab", 0, "ab", {}),
    ("fullmatch", r"a$", 0, "a\n", {}),
    ("search", r"\B", 0, "ab", {"pos": 1, "endpos": 1}),
    ("findall", r"\w", 0, "abcd", {"pos": 1, "endpos": 3}),
    ("finditer", r"", 0, "ab", {"pos": 1}),
    # Empty matches (Python 3.7 and later).
    "empty_matches",
    ("finditer", r"x*", 0, "abxd", {}),
    ("sub", r"x*", 0, "abxd", {"repl": "-"}),
    ("finditer", r"\b", 0, "ab cd", {}),
    ("sub", r"a|", 0, "bab", {"repl": "-"}),
    ("sub", r"$", 0, "a\n", {"repl": "!"}),
    ("findall", r"^", M, "a\nb\n", {}),
    ("split", r"x*", 0, "axbc", {}),
    ("split", r"\b", 0, "a b", {}),
    ("findall", r"\B", 0, "", {}),
    ("findall", r"\B", 0, "ab", {}),
    ("finditer", r"a??", 0, "aa", {}),
    ("subf", r"b*", 0, "abc", {}),
    # Scoped and global inline flags.
    "inline_flags",
    ("findall", r"(?i:a)b", 0, "AB Ab ab aB", {}),
    ("findall", r"(?-i:a)b", I, "Ab aB ab AB", {}),
    ("findall", r"(?i)ab|cd", 0, "AB CD", {}),
    ("search", r"a(?i)b", 0, "ab", {}),
    ("findall", r"(?x) a b # comment", 0, "ab a b", {}),
    ("findall", r"a(?x: b c )d", 0, "abcd ab c d", {}),
    ("findall", r"(?s:.)(.)", 0, "\n\n\na\n", {}),
    ("findall", r"(?m:^)b|^a", 0, "a\nb", {}),
    ("findall", r"(?a:\w)+", 0, "\u00e9a", {}),
    ("findall", r"(?u:\w)+\w", A, "\u00e9\u00e9a", {}),
    ("findall", r"(?i-s:a.)", S, "A\nab", {}),
    ("search", r"(?iu:x)", A, "X", {}),
    ("search", r"(?-a:x)", 0, "x", {}),
    ("search", r"(?i-i:x)", 0, "x", {}),
    ("findall", SECRET_NAME, I, "myToken mytoken MYTOKEN passwd nopasswd userPassword apiKey", {}),
    # Back-references, also inside look-ahead; conditionals.
    "back_references",
    ("findall", r"""(['"])((?:(?!\1).)*)\1""", 0, """'a"b' "c'd" 'e""", {}),
    ("finditer", r"(a)(?=\1)", 0, "aab", {}),
    ("findall", r"(?P<q>x)(?P=q)", 0, "xx x", {}),
    ("findall", r"(a)?(?(1)b|c)", 0, "ab c b", {}),
    ("findall", r"(?P<a>a)?(?(a)b|c)", 0, "ab c", {}),
    ("search", r"(a\1)", 0, "aa", {}),
    ("search", r"(a)\2", 0, "aa", {}),
    ("search", r"(?(2)a)(b)", 0, "b", {}),
    ("finditer", r"(a)\10", 0, "aa0", {}),
    ("search", r"(a)(?i)\1", 0, "aA", {}),
    ("findall", r"""(['"])[a-z]+\1""", I, """'Ab' "C' 'd'""", {}),
    ("findall", r"(\\{1,2})x\1", I, "\\X\\ \\\\x\\", {}),
    # Python's extra caseless pairs (and the ones PCRE2 already has).
    "case_pairs",
    ("findall", r"i", I, "iI\u0130\u0131x", {}),
    ("findall", r"\u0130", I, "iI\u0130\u0131x", {}),
    ("findall", r"\u0131", I, "iI\u0130\u0131x", {}),
    ("findall", r"[a-z]+", I, "\u0130\u0131K", {}),
    ("findall", r"[^i]", I, "iI\u0130\u0131x", {}),
    ("findall", r"[\u0100-\u017f]", I, "iI\u0130\u0131s\u017f", {}),
    ("findall", r"k", I, "kK\u212a", {}),
    ("findall", r"s", I, "sS\u017f", {}),
    ("findall", r"\u0390", I, "\u0390\u1fd3", {}),
    ("findall", r"[\u03b0]", I, "\u03b0\u1fe3", {}),
    ("findall", r"\ufb05", I, "\ufb05\ufb06", {}),
    ("findall", r"(?-i:i)", I, "iI\u0130\u0131", {}),
    ("findall", r"k", A | I, "kK\u212a", {}),
    ("findall", r"[a-z]", A | I, "aZ\u212a\u017f", {}),
    ("findall", r"[Z-a]+", A | I, "zA_", {}),
    ("findall", r"i", A | I, "iI\u0130\u0131", {}),
    ("findall", r"\u00e9", A | I, "\u00e9\u00c9", {}),
    ("findall", r"(?i:k)(?a:\w)", 0, "K\u212a kk", {}),
    # Unicode \w, \d and \b: Cyrillic and other scripts.
    "unicode_classes",
    ("findall", r"\w+", 0, "Привет, мир_1 ёж", {}),
    ("findall", r"\b\w", 0, "Привет, мир ёж", {}),
    ("findall", r"\bмир\b", 0, "мир мирный мир", {}),
    ("findall", r"\w+", A, "Привет ab_1", {}),
    ("findall", r"\b\w+\b", A, "жab cd", {}),
    ("findall", r"\B.", A, "жab", {}),
    ("findall", r"[^\W\d_]+", 0, "ab12_где३x", {}),
    ("findall", r"\d+", 0, "1٣३x", {}),
    ("findall", r"\W+", 0, "a, б!", {}),
    ("findall", r"\b(?:оцен(?:и|ить|ите)|evaluate|review)\b[^.!?]{0,80}\b(?:подсказ[а-яё]*|hints?)\b",
     0, "оцените, пожалуйста, подсказки. review the hint", {}),
    ("findall", r"[а-яё]+", I, "ЁЖ ёж Ab", {}),
    # Repetition: lazy, possessive, atomic, and { that is no quantifier.
    "repetition",
    ("findall", r"<.+?>", 0, "<a><b>", {}),
    ("findall", r"a{2,3}?", 0, "aaaaa", {}),
    ("findall", r"a{,2}", 0, "aaa", {}),
    ("findall", r"a{}", 0, "a{}", {}),
    ("findall", r"a{1,x}", 0, "a{1,x}", {}),
    ("findall", r"a{ 1}", 0, "a{ 1}", {}),
    ("findall", r"a{,}b", 0, "aab b", {}),
    ("findall", r"a{1}+", 0, "aa", {}),
    ("search", r"a++a", 0, "aaa", {}),
    ("search", r"(?>a+)a", 0, "aaa", {}),
    ("search", r"x{2}{3}", 0, "x", {}),
    ("search", r"a**", 0, "a", {}),
    ("search", r"*a", 0, "a", {}),
    ("search", r"^*", 0, "a", {}),
    ("search", r"\b+", 0, "a", {}),
    ("search", r"a{3,2}", 0, "a", {}),
    ("findall", r"(?:)*a", 0, "a", {}),
    # Verbose mode: white space and comments go, but not inside classes or after a backslash.
    "verbose",
    ("findall", "a b # c\n c", X, "abc", {}),
    ("findall", r"[ ]x", X, " x", {}),
    ("findall", r"a\ b\#", X, "a b#", {}),
    ("findall", "a *", X, "aaa", {}),
    ("search", "a* ?", X, "aaa", {}),
    ("findall", "(?x)a\n#x\nb", 0, "ab", {}),
    # Dot, anchors and line ends: only \n ends a line.
    "line_ends",
    ("search", r".", 0, "\n", {}),
    ("findall", r".", S, "a\n", {}),
    ("findall", r"(?m)^\w", 0, "a\rb\nc\u2028d\x85e", {}),
    ("findall", r".+", 0, "a\rb\u2028c\nd", {}),
    # lastindex.
    "lastindex",
    ("match", r"(a)|b", 0, "b", {}),
    ("match", r"((a)b)", 0, "ab", {}),
    ("match", r"(a)(?=(b))", 0, "ab", {}),
    ("match", r"(a)(b)?", 0, "a", {}),
    ("match", r"(?:(a)|b)+", 0, "ab", {}),
    ("fullmatch", r"(a)|(a)(b)", 0, "ab", {}),
    ("finditer", r"(x)|(y)", 0, "xy", {}),
    ("finditer", r"(a)|", 0, "ba", {}),
    # Replacement templates.
    "templates",
    ("sub", r"(?P<w>\w+)", 0, "ab cd", {"repl": r"<\g<w>>"}),
    ("sub", r"(\w)(\d)?", 0, "a1b", {"repl": r"[\2\1\g<0>]"}),
    ("sub", r"a", 0, "aXa", {"repl": r"\n\t\\\&\101\0"}),
    ("sub", r"(a)", 0, "a", {"repl": r"\10"}),
    ("sub", r"(a)", 0, "a", {"repl": r"\g<2>"}),
    ("sub", r"(a)", 0, "a", {"repl": r"\g<x>"}),
    ("sub", r"(a)", 0, "a", {"repl": r"\g<1x>"}),
    ("sub", r"(a)", 0, "a", {"repl": r"\q"}),
    ("sub", r"(a)", 0, "b", {"repl": r"\2"}),
    ("sub", r"(a)", 0, "a", {"repl": "\\"}),
    ("sub", r"(a)", 0, "a", {"repl": r"\g<1"}),
    ("sub", r"(a)", 0, "a", {"repl": r"\é\1"}),
    ("sub", r"a", 0, "aaa", {"repl": "x", "count": 2}),
    ("sub", r"ж", 0, "жаж", {"repl": r"\g<0>\g<0>"}),
    ("subf", r"\w+", 0, "ab cd", {}),
    ("subf", r"x", 0, "axbx", {"count": 1}),
    # split.
    "split_findall",
    ("split", r"(,)|(;)", 0, "a,b;c", {}),
    ("split", r",", 0, "a,b,c", {"maxsplit": 1}),
    ("split", r"\s*", 0, "a b", {}),
    ("findall", r"(a)(b)?", 0, "ab a", {}),
    # What Python refuses.
    "refusals",
    ("search", r"(", 0, "", {}),
    ("search", r")", 0, "", {}),
    ("search", r"[a", 0, "", {}),
    ("search", r"(?<=a+)b", 0, "", {}),
    ("search", r"(?<=a|bc)d", 0, "", {}),
    ("search", r"\1", 0, "", {}),
    ("search", r"(?P<1a>x)", 0, "", {}),
    ("search", r"(?P<a>x)(?P<a>y)", 0, "", {}),
    ("search", r"(?z)", 0, "", {}),
    ("search", r"\q", 0, "", {}),
    ("search", r"[\A]", 0, "", {}),
    ("search", r"[\8]", 0, "", {}),
    ("search", r"[b-a]", 0, "", {}),
    ("search", r"[\d-z]", 0, "", {}),
    ("search", r"(?i", 0, "", {}),
    ("search", r"(?#x", 0, "", {}),
    ("search", "\\", 0, "", {}),
    ("search", r"(?<x>a)", 0, "", {}),
    ("search", r"(?P=x)", 0, "", {}),
    ("search", r"(?(1)a|b|c)(x)", 0, "", {}),
    ("search", r"(?a)(?u)x", 0, "", {}),
    ("search", r"(?L)x", 0, "", {}),
    # Class edge cases.
    "classes",
    ("findall", r"[]a]+", 0, "]a]b", {}),
    ("findall", r"[^]a]+", 0, "]a]b", {}),
    ("findall", r"[a-]+", 0, "a-b", {}),
    ("findall", r"[[:alpha:]]+", 0, "a[:]b", {}),
    ("findall", r"[\b]", 0, "\x08b", {}),
    ("findall", r"[\w-]+", 0, "a-b c", {}),
    ("findall", r"[.^$|?*+(){}\\]+", 0, "a.^$|?*+(){}\\b", {}),
    # Secret rules: the quoted form with escapes and back-references, the escaped-quote forms.
    "secret_rules",
    ("finditer", FIELD, I, 'token: "ab\\"c" x', {}),
    ("finditer", FIELD, I, "PASSWORD='hunter2' api_key=xyz;abc authorization: Bearer tok,en", {}),
    ("finditer", FIELD, I, 'password=\\"s3cr\\\\et\\" next', {}),
    ("finditer", FIELD, I, "secret: 'unclosed value\nnext", {}),
    ("finditer", ASSIGNED, I, "export API_KEY=abc$def|g; PASS = 'x y'", {}),
]


def esc(text):
    out = []
    for ch in text:
        if 0x20 <= ord(ch) < 0x7F and ch not in '\\"':
            out.append(ch)
        else:
            out.extend("\\x%02x" % b for b in ch.encode("utf-8"))
    return '"' + "".join(out) + '"'


def render_match(m):
    if m is None:
        return "None"
    spans = " ".join("%d:%d" % m.span(g) for g in range(m.re.groups + 1))
    return "%s last=%s" % (spans, m.lastindex)


def run(op, pattern, flags, subject, args):
    try:
        rx = re.compile(pattern, flags)
        pos = args.get("pos", 0)
        endpos = args.get("endpos", len(subject))
        if op in ("search", "match", "fullmatch"):
            return render_match(getattr(rx, op)(subject, pos, endpos))
        if op == "finditer":
            return "; ".join(render_match(m) for m in rx.finditer(subject, pos, endpos))
        if op == "findall":
            items = []
            for item in rx.findall(subject, pos, endpos):
                if isinstance(item, tuple):
                    items.append("(" + ", ".join(esc(x) for x in item) + ")")
                else:
                    items.append(esc(item))
            return "[" + ", ".join(items) + "]"
        if op == "sub":
            return esc(rx.sub(args["repl"], subject, args.get("count", 0)))
        if op == "subf":
            return esc(rx.sub(lambda m: "<" + m.group(0) + ">", subject, args.get("count", 0)))
        if op == "split":
            return "[" + ", ".join("None" if x is None else esc(x)
                                   for x in rx.split(subject, args.get("maxsplit", 0))) + "]"
    except (re.error, IndexError, ValueError, OverflowError):
        return "error"
    raise ValueError(op)


def cpp(text):
    out = []
    for b in text.encode("utf-8"):
        c = chr(b)
        if c in '\\"':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F and c != "?":
            out.append(c)
        else:
            out.append("\\%03o" % b)
    # The sv suffix keeps NUL bytes inside the text.
    return '"' + "".join(out) + '"sv'


def main():
    if sys.version_info[:2] != (3, 11):
        sys.exit("regex_cases.py: run with Python 3.11, the behaviour base::regex follows")
    lines = [
        "// Generated by regex_cases.py from Python %d.%d.%d's re; do not edit by hand."
        % sys.version_info[:3],
        "// topic, op, pattern, flags, subject, pos, endpos (code points, -1: none), repl, count,",
        "// expected",
    ]
    topic = None
    for case in CASES:
        if isinstance(case, str):
            topic = case
            continue
        op, pattern, flags, subject, args = case
        expected = run(op, pattern, flags, subject, args)
        count = args.get("count", args.get("maxsplit", 0))
        lines.append("{%s, %s, %s, %d, %s, %d, %d, %s, %d, %s}," % (
            cpp(topic), cpp(op), cpp(pattern), flags, cpp(subject), args.get("pos", 0),
            args.get("endpos", -1), cpp(args.get("repl", "")), count, cpp(expected)))
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "regex_cases.inc")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
