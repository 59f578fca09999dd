# The argparse parsers that tests/base/options_test.cpp builds with base::options, made with
# Python's own argparse. Reads lines "PARSER HEX HEX ..." (each word in hex, "-" for an empty
# word) and answers each with one line: "help HEX", "refusal HEX" (the text without its last
# line feed) or "values NAME=HEX ..." in the order of the names.
import argparse
import contextlib
import io
import sys


def parsers():
    top = argparse.ArgumentParser(prog="tool")
    commands = top.add_subparsers(dest="command")
    where = commands.add_parser("where", help="which project a folder belongs to, and where its chats and maps are")
    where.add_argument("--cwd", help="the folder to ask about (default: the current one)")
    where.add_argument("--json", action="store_true")
    commands.add_parser("status")

    sync = argparse.ArgumentParser(prog="tool sync")
    sync.add_argument("step", nargs="?", default="show", choices=["show", "set", "check", "apply", "auto"])
    sync.add_argument("--host")
    sync.add_argument("--read-stdin", action="store_true")
    sync.add_argument("--dry", action="store_true", help="only say what would change, and change nothing at all")
    sync.add_argument("--level", choices=["low", "mid", "high"])
    sync.add_argument("--child", action="store_true", help=argparse.SUPPRESS)

    pages = argparse.ArgumentParser(prog="tool pages")
    sub = pages.add_subparsers(dest="command", required=True)
    sub.add_parser("refresh")
    listing = sub.add_parser("list")
    listing.add_argument("ticket")
    listing.add_argument("group", type=int)
    listing.add_argument("--offset", type=int)

    setup = argparse.ArgumentParser(
        prog="tool setup",
        description="Installs the tool and connects it to both assistants; a well-known, hyphen-joined "
        "description wraps at the width.")
    setup.add_argument("--source", help=argparse.SUPPRESS)
    setup.add_argument("--assistant", choices=["claude", "codex"], help="only this assistant (both unless given)")
    setup.add_argument("--allow-unsigned", action="store_true", help=argparse.SUPPRESS)

    copy = argparse.ArgumentParser(prog="tool copy")
    copy.add_argument("backup", help="a completed memory copy")
    copy.add_argument("destination", help="a new or empty folder")

    short = argparse.ArgumentParser(prog="tool short")
    short.add_argument("-c", "--count", type=int, metavar="N", help="how many")
    short.add_argument("-j", "--json", action="store_true")
    short.add_argument("-v", action="store_true")
    short.add_argument("name", nargs="?")

    negative = argparse.ArgumentParser(prog="tool negative")
    negative.add_argument("-1", action="store_true", dest="one")
    negative.add_argument("--at")
    negative.add_argument("value", nargs="?")

    required = argparse.ArgumentParser(prog="tool required")
    required.add_argument("--profile", required=True)
    required.add_argument("--source", required=True)
    required.add_argument("--drain-with")

    return {"top": (top, ["command", "cwd", "json"]),
            "sync": (sync, ["step", "host", "read_stdin", "dry", "level"]),
            "pages": (pages, ["command", "ticket", "group", "offset"]),
            "setup": (setup, ["source", "assistant", "allow_unsigned"]),
            "copy": (copy, ["backup", "destination"]),
            "short": (short, ["count", "json", "v", "name"]),
            "negative": (negative, ["one", "at", "value"]),
            "required": (required, ["profile", "source", "drain_with"])}


def unhex(field):
    return "" if field == "-" else bytes.fromhex(field).decode("utf-8", "surrogateescape")


def tohex(text):
    return text.encode("utf-8", "surrogateescape").hex() or "-"


PARSERS = parsers()


def answer(name, words):
    parser, names = PARSERS[name]
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            namespace = parser.parse_args(words)
        except SystemExit as stop:
            if stop.code == 0:
                return "help " + tohex(out.getvalue()[:-1])
            return "refusal " + tohex(err.getvalue()[:-1])
    fields = []
    for key in names:
        value = getattr(namespace, key, None)
        if value is None or value is False:
            continue
        fields.append(key + "=" + tohex("" if value is True else str(value)))
    return " ".join(["values"] + fields)


for line in sys.stdin:
    name, *words = line.split()
    print(answer(name, [unhex(word) for word in words]))
