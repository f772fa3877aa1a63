#!/usr/bin/env python3
"""The JSON contract of the batch commands, checked on the built program and a sample board.

Every command's --json output, on success and on each failure class, is one document that
validates against its schema in doc/schema/ (with a real validator, python3-jsonschema); the
shared keys mean the same in every command; usage errors print nothing on stdout; -q runs of
every command on a clean board print nothing at all.

usage: json_contract_test.py CVFBEDIT MAKE_SAMPLE_BOARD SCHEMA_DIR
Exit 77 (skipped) when the validator is not installed.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import warnings

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed (scripts/deps.sh installs it)")
    sys.exit(77)

PROGRAM, MAKE_BOARD, SCHEMA_DIR = (os.path.abspath(a) for a in sys.argv[1:4])
SHARED_KEYS = ["fileName", "fileSize", "uploadDate", "uploaderName", "uploaderNumber", "description",
               "extendedLines", "infoRecordNo", "areaName", "filePath", "fileCount", "totalKilobytes",
               "area", "recordNumber"]
COMMON_ID = "https://cvfbedit.invalid/schema/common.schema.json"
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def load_schemas():
    schemas = {}
    for name in sorted(os.listdir(SCHEMA_DIR)):
        with open(os.path.join(SCHEMA_DIR, name), encoding="utf-8") as f:
            schemas[name.removesuffix(".schema.json")] = json.load(f)
    return schemas


SCHEMAS = load_schemas()


def validator(command):
    schema = SCHEMAS[command]
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    store = {s["$id"]: s for s in SCHEMAS.values()}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        if hasattr(jsonschema, "RefResolver"):
            return cls(schema, resolver=jsonschema.RefResolver.from_schema(schema, store=store))
    from referencing import Registry, Resource  # jsonschema without RefResolver
    registry = Registry().with_resources((i, Resource.from_contents(s)) for i, s in store.items())
    return cls(schema, registry=registry)


class Board:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="cvfb-json-")
        out = subprocess.run([MAKE_BOARD, self.dir], check=True, capture_output=True, text=True).stdout
        self.env = dict(item.split("=", 1) for item in out.split())

    def host(self, relative):
        return os.path.join(self.dir, "c", relative)

    def run(self, args, env=None):
        environment = {"PATH": "/usr/bin:/bin"}
        environment.update(self.env if env is None else env)
        p = subprocess.run([PROGRAM] + args, env=environment, capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, cwd=self.dir)
        return p.returncode, p.stdout, p.stderr

    def remove(self):
        shutil.rmtree(self.dir)


documents = []  # (command, args, document) of every run, for the shared-key checks


def command_word(args):
    skip = False
    for a in args:
        if skip:
            skip = False
        elif a in ("--home", "--progress"):
            skip = True
        elif not a.startswith("-"):
            return a
    return None


def check_document(board, args, expected_code, env=None, what=""):
    code, out, err = board.run(["--json"] + args, env)
    label = " ".join(args) + (" (" + what + ")" if what else "")
    if code != expected_code:
        fail(f"{label}: exit {code}, expected {expected_code}; stderr: {err}")
    try:
        doc = json.loads(out)  # the whole of stdout: exactly one document
    except json.JSONDecodeError as e:
        fail(f"{label}: stdout is not one JSON document ({e}): {out[:200]!r}")
        return None
    command = command_word(args)
    errors = sorted(validator(command).iter_errors(doc), key=lambda e: list(e.path))
    for e in errors[:5]:
        fail(f"{label}: {'/'.join(map(str, e.path))}: {e.message[:300]}")
    if doc.get("command") != command:
        fail(f"{label}: command is {doc.get('command')!r}")
    if doc.get("exitCode") != code:
        fail(f"{label}: exitCode {doc.get('exitCode')} but the run ended with {code}")
    if code != 0 and err and doc.get("error", "") not in err:
        fail(f"{label}: the error {doc.get('error')!r} is not what stderr said: {err!r}")
    documents.append((command, args, doc))
    return doc


def successes(board):
    """Every command on a clean board, then the commands that change it; all exit 0."""
    os.makedirs(os.path.join(board.dir, "src"))
    with open(os.path.join(board.dir, "src", "lower.txt"), "w") as f:
        f.write("a plain upload\n")
    with open(os.path.join(board.dir, "files.bbs"), "w") as f:
        f.write("QEDIT.ZIP    Quick editor\r\nCLOCK.EXE    A clock\r\n")
    cases = [
        ["areas"], ["list", "1", "--long"], ["list", "2"], ["check", "--all"], ["dupes", "--all"],
        ["dupes", "--content"], ["find", "*.ZIP", "--text", "tools"], ["export", "--all", "--format", "json"],
        ["export", "3", "--format", "html", "--output", os.path.join(board.dir, "list.html")],
        ["export", "--format", "json", "--output", os.path.join(board.dir, "list.json"), "--dry-run"],
        ["describe", "1", "--dry-run"], ["repair", "--all", "--dry-run"], ["pack", "--all", "--dry-run"],
        ["offline", "3", "asmlib.zip", "--to", "C:\\BBS\\OFFLINE", "--dry-run"],
        ["add", "2", "src/lower.txt", "--dry-run"],
        ["add", "2", "src/lower.txt", "C:\\UPLOADS\\NEWTOOL.ZIP", "--describe"],
        ["describe", "2"], ["pack", "--all"], ["repair", "--all"],
        ["offline", "3", "asmlib.zip", "--to", "C:\\BBS\\OFFLINE"], ["offline", "4", "chess.zip", "--delete"],
        ["edit", "1", "disktool.zip", "--description", "Disk tools", "--dry-run"],
        ["edit", "1", "disktool.zip", "--description", "Disk tools"],
        ["sort", "1", "--by", "name", "--dry-run"], ["sort", "1", "--by", "size"],
        ["mv", "1", "x.doc", "--to", "2", "--dry-run"], ["mv", "1", "x.doc", "--to", "2"],
        ["rm", "1", "readme", "--dry-run"], ["rm", "1", "readme"],
        ["import", "1", "files.bbs", "--dry-run"], ["import", "1", "files.bbs"],
        ["history"], ["history", "1"], ["undo", "1", "--dry-run"], ["undo", "1"],
        ["add", "2", "C:\\UPLOADS\\NOTES.TXT", "--test", "true {}"],
    ]
    for args in cases:
        check_document(board, args, 0)


# One case per failure class of every command: (args, exit code, how the board is spoiled first).
REFUSED = [["list", "99"], ["add", "99", "x"], ["pack", "99"], ["offline", "99", "X", "--delete"],
           ["check", "99"], ["repair", "99"], ["dupes", "99"], ["export", "99", "--format", "json"],
           ["describe", "99"], ["offline", "1", "*.ZIP", "--to", "C:\\NOWHERE"],
           ["edit", "99", "X", "--description", "x"], ["rm", "99", "X"], ["mv", "99", "X", "--to", "1"],
           ["import", "99", "files.bbs"], ["sort", "99", "--by", "name"], ["history", "99"],
           ["undo", "99"]]
EVERY_COMMAND = [["areas"], ["list", "1"], ["add", "2", "src/lower.txt"], ["pack", "--all"],
                 ["offline", "1", "X.ZIP", "--delete"], ["check"], ["repair", "--all"], ["dupes"],
                 ["find", "*"], ["export", "--format", "json"], ["describe", "1"],
                 ["edit", "1", "X", "--description", "x"], ["rm", "1", "X"], ["mv", "1", "X", "--to", "2"],
                 ["import", "1", "files.bbs"], ["sort", "1", "--by", "name"], ["history"], ["undo", "1"]]


def failures_of_every_class(board):
    drive = board.env["CV_DRIVE_C"]
    for args in EVERY_COMMAND:
        check_document(board, args, 6, {"CV_DRIVE_C": drive}, "CV not set")
        check_document(board, args, 7, {"CV": "C:\\NOWHERE", "CV_DRIVE_C": drive}, "no bbsstats.cvn")
    for args in REFUSED:
        check_document(board, args, 3, what="no such area")
    os.remove(board.host("BBS/FILES/UTIL/CALC.COM"))
    # The offline's pack drops CALC.COM's record: it comes last.
    for args in [["check", "1"], ["repair", "1", "--drop-missing", "--dry-run"], ["add", "2", "nosuch.zip"],
                 ["describe", "1", "NOSUCH.ZIP"], ["check", "4", "--archives"],
                 ["offline", "1", "NOSUCH.*", "--delete"]]:
        check_document(board, args, 1, what="something wrong")
    shutil.copy(board.host("UPLOADS/NOTES.TXT"), board.host("BBS/FILES/UTIL/NOTES.TXT"))
    shutil.copy(board.host("UPLOADS/NOTES.TXT"), board.host("BBS/FILES/PROGRAM/NOTES.TXT"))
    board.run(["add", "1", "C:\\BBS\\FILES\\UTIL\\NOTES.TXT"])
    board.run(["add", "3", "C:\\BBS\\FILES\\PROGRAM\\NOTES.TXT"])
    check_document(board, ["dupes"], 1, what="a name listed twice")
    check_document(board, ["dupes", "--content"], 1, what="two files alike")
    stats = board.host("BBS/bbsstats.cvn")
    os.rename(stats, stats + ".away")
    os.mkdir(stats)
    for args in EVERY_COMMAND:
        check_document(board, args, 2, what="bbsstats.cvn unreadable")
    os.rmdir(stats)
    os.rename(stats + ".away", stats)


def usage_errors(board):
    for args in [["--json", "export", "--format", "files"], ["--json", "export", "--format", "html"],
                 ["--json", "help"], ["--json", "list"], ["--json", "bogus"],
                 ["--json", "list", "1", "--since", "never"]]:
        code, out, err = board.run(args)
        if code != 64 or out != "" or err.count("\n") != 1:
            fail(f"{' '.join(args)}: a usage error is exit 64, one line on stderr and nothing on "
                 f"stdout; got {code}, {out!r}, {err!r}")


def quiet_runs(board):
    """-q on a clean board: nothing on stdout or stderr, for every command."""
    os.makedirs(os.path.join(board.dir, "src"))
    with open(os.path.join(board.dir, "src", "NEW.TXT"), "w") as f:
        f.write("new\n")
    for args in [["areas"], ["list", "1"], ["check", "--all"], ["dupes"], ["dupes", "--content"],
                 ["find", "*"], ["export", "--format", "files"], ["export", "--format", "json"],
                 ["describe", "1"], ["repair", "--all"], ["pack", "--all"],
                 ["add", "2", "src/NEW.TXT", "--describe"], ["describe", "2"],
                 ["offline", "3", "asmlib.zip", "--to", "C:\\BBS\\OFFLINE"], ["offline", "2", "NEW.TXT", "--delete"],
                 ["edit", "1", "disktool.zip", "--description", "Disk tools"], ["sort", "1", "--by", "name"],
                 ["mv", "1", "x.doc", "--to", "2"], ["rm", "1", "readme"], ["history"], ["undo", "1"]]:
        code, out, err = board.run(["-q"] + args)
        if code != 0 or out or err:
            fail(f"-q {' '.join(args)}: exit {code}, stdout {out[:200]!r}, stderr {err[:200]!r}; "
                 "expected silence")
    # A failing one tells only stderr.
    for args in [["list", "99"], ["pack", "99"], ["offline", "1", "*.ZIP", "--to", "C:\\NOWHERE"]]:
        code, out, err = board.run(["-q"] + args)
        if code == 0 or out or not err:
            fail(f"-q {' '.join(args)}: exit {code}, stdout {out[:200]!r}, stderr {err[:200]!r}; "
                 "expected a failure told on stderr only")


def shared_keys_in_schemas():
    """Every schema that has a shared key refers to its one definition in common.schema.json."""
    def walk(node, command, path):
        if isinstance(node, dict):
            for key, sub in node.get("properties", {}).items():
                if key in SHARED_KEYS:
                    refs = [sub.get("$ref")] + [s.get("$ref") for s in sub.get("anyOf", [])]
                    if not any(r and r.split("#")[0] in ("common.schema.json", "") and
                               r.split("/")[-1].lower().endswith(key.lower()) for r in refs):
                        fail(f"{command}.schema.json {path}/{key}: not the shared definition")
            for k, v in node.items():
                walk(v, command, path + "/" + k)
        elif isinstance(node, list):
            for i, v in enumerate(node):
                walk(v, command, f"{path}/{i}")
    for command, schema in SCHEMAS.items():
        walk(schema, command, "")


def shared_keys_mean_the_same(board):
    """The table of shared keys: each, wherever it appears, names what the board holds."""
    areas = {a["area"]: a for a in json.loads(board.run(["--json", "areas"])[1])["areas"]}
    files = {}
    for n in areas:
        for f in json.loads(board.run(["--json", "list", str(n)])[1])["files"]:
            files[(n, f["recordNumber"])] = f
    by_name = {}
    for (n, _), f in files.items():
        by_name.setdefault((n, f["fileName"]), f)
    # key: what the key must equal, from the object it is in and the area that object is about
    table = {
        "area": lambda o, a: o["area"] in areas,
        "areaName": lambda o, a: a is None or o["areaName"] == areas[a]["areaName"],
        "filePath": lambda o, a: a is None or o["filePath"] == areas[a]["filePath"],
        "recordNumber": lambda o, a: o["recordNumber"] is None or a is None or
        files.get((a, o["recordNumber"]), {}).get("fileName") == o.get("fileName", files.get((a, o["recordNumber"]), {}).get("fileName")),
        "fileSize": lambda o, a: a is None or "fileName" not in o or (a, o["fileName"]) not in by_name or
        by_name[(a, o["fileName"])].get("fileSize") == o["fileSize"],
        "infoRecordNo": lambda o, a: o["infoRecordNo"] is None or a is None or "fileName" not in o or
        (a, o["fileName"]) not in by_name or by_name[(a, o["fileName"])]["infoRecordNo"] == o["infoRecordNo"],
        "uploadDate": lambda o, a: a is None or (a, o.get("fileName")) not in by_name or
        by_name[(a, o["fileName"])]["uploadDate"] == o["uploadDate"],
        "description": lambda o, a: a is None or (a, o.get("fileName")) not in by_name or
        by_name[(a, o["fileName"])]["description"] == o["description"],
    }
    checked = {key: 0 for key in table}

    def walk(node, area, where):
        if isinstance(node, dict):
            if isinstance(node.get("area"), int):
                area = node["area"]
            for key, ok in table.items():
                if key in node:
                    checked[key] += 1
                    if not ok(node, area):
                        fail(f"{where}: {key} {node[key]!r} does not mean what it means elsewhere: {node}")
            for v in node.values():
                walk(v, area, where)
        elif isinstance(node, list):
            for v in node:
                walk(v, area, where)
    for command, args in [("list", ["list", "1", "--long"]), ("find", ["find", "*"]), ("check", ["check"]),
                          ("export", ["export", "--format", "json"]), ("areas", ["areas"]),
                          ("dupes", ["dupes"]), ("describe", ["describe", "1", "--dry-run", "--force"])]:
        doc = json.loads(board.run(["--json"] + args)[1])
        walk({k: v for k, v in doc.items() if k != "area"}, doc.get("area"), " ".join(args))
    for key, n in checked.items():
        if n == 0:
            fail(f"the shared key {key} appeared in none of the documents")


def main():
    shared_keys_in_schemas()
    for step in (successes, failures_of_every_class, usage_errors, quiet_runs, shared_keys_mean_the_same):
        board = Board()
        try:
            step(board)
        finally:
            board.remove()
    covered = {d[0] for d in documents}
    for command in SCHEMAS:
        if command != "common" and command not in covered:
            fail(f"no run of {command} was checked")
    print(f"{len(documents)} documents checked against {len(SCHEMAS)} schemas; {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
