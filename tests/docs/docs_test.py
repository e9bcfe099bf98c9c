# SPDX-License-Identifier: MIT
"""The README and the docs pages hold together, and the README's quick starts work.

    docs_test.py links SOURCE_DIR
    docs_test.py quickstarts SOURCE_DIR BUILD_DIR WORK_DIR PYTHON

links: every relative link and image of README.md, docs/*.md and
python/README.md names a file or folder that exists, and every #anchor one of
the headings of the page it points to, as GitHub makes anchors of headings.

quickstarts: the README's quick starts, taken from the README itself. A quick
start is every fenced block after an HTML comment `<!-- quickstart: NAME ... -->`,
in order; a block with `file=PATH` in its comment is written to PATH, and the
shell blocks run with bash (-euo pipefail) in a fresh folder that is also
HOME, where `samples`, `python` and `build/default` lead to this tree and
this build. A comment may leave a line out, saying why, with
`skip: LINE (REASON)`, or run something else in its place with
`stand-in: LINE (REASON)`; the stand-ins are this file's STAND_INS. A quick
start whose part of the build is missing is skipped, saying so.
"""

import os
import re
import shutil
import subprocess
import sys
import unicodedata

# What runs in place of a line that a quick start's comment marks `stand-in`.
STAND_INS = {
    # The build tree's package, on the virtual environment's path, instead of
    # building the whole project again.
    "ENV/bin/pip install --no-build-isolation --no-index ./python":
        'ENV/bin/python -c "import site, sys; open(site.getsitepackages()[0] + \'/tgafilter-build-tree.pth\', '
        '\'w\').write(sys.argv[1] + chr(10))" "$TGA_BUILD_TREE_PYTHON"',
}

PAGES = ["README.md", "python/README.md"]


def pages(source):
    found = [os.path.join(source, page) for page in PAGES]
    docs = os.path.join(source, "docs")
    found += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    return [page for page in found if os.path.exists(page)]


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        match = re.match(r"^\s*(```+|~~~+)", line)
        if match:
            if fence is None:
                fence = match.group(1)[0] * 3
            elif line.strip().startswith(fence):
                fence = None
            continue
        if fence is None:
            yield number, line


def github_anchor(heading):
    """The anchor GitHub gives a heading: its text in lower case, without the
    markup and the punctuation, spaces as hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # links: their text
    text = text.replace("`", "")
    text = re.sub(r"<[^>]+>", "", text)
    text = text.strip().lower()
    kept = []
    for char in text:
        if char in " -_" or unicodedata.category(char)[0] in "LNM":
            kept.append(char)
    return "".join(kept).replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        seen = {}
        found = set()
        with open(path, encoding="utf-8") as page:
            for _, line in prose_lines(page.read()):
                match = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
                if not match:
                    continue
                anchor = github_anchor(match.group(1))
                count = seen.get(anchor, 0)
                seen[anchor] = count + 1
                found.add(anchor if count == 0 else "%s-%d" % (anchor, count))
        cache[path] = found
    return cache[path]


def check_links(source):
    problems = []
    checked = 0
    for page in pages(source):
        with open(page, encoding="utf-8") as file:
            text = file.read()
        where = os.path.relpath(page, source)
        for number, line in prose_lines(text):
            line = re.sub(r"`[^`]*`", "", line)  # code spans hold no links
            for target in re.findall(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)", line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # https:, mailto: ...
                    continue
                checked += 1
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.exists(resolved):
                    problems.append("%s:%d: %s: no such file or folder" % (where, number, target))
                    continue
                if anchor:
                    if not resolved.endswith(".md"):
                        problems.append("%s:%d: %s: an anchor into a page that is not Markdown" % (
                            where, number, target))
                    elif anchor not in anchors(resolved):
                        problems.append("%s:%d: %s: %s has no heading with that anchor" % (
                            where, number, target, os.path.relpath(resolved, source)))
    print("%d relative links in %d pages" % (checked, len(pages(source))))
    return problems


def split_reason(text):
    """'LINE (REASON)' -> (LINE, REASON), the reason being the last group in
    balanced parentheses."""
    text = text.strip()
    if not text.endswith(")"):
        return text, ""
    depth = 0
    for i in range(len(text) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(text[i], 0)
        if depth == 0:
            return text[:i].strip(), text[i + 1:-1].strip()
    return text, ""


def quickstarts(readme):
    """{name: [block]} in the README's order; a block is a dict of its
    language, file, lines, and the lines to skip or stand in for."""
    found = {}
    lines = readme.splitlines()
    i = 0
    while i < len(lines):
        match = re.match(r"^<!--\s*quickstart:\s*(.*?)\s*-->\s*$", lines[i])
        i += 1
        if not match:
            continue
        parts = re.split(r";\s*(?=(?:skip|stand-in):)", match.group(1))
        head = parts[0].split()
        block = {"name": head[0], "file": None, "skip": {}, "stand-in": {}, "line": i}
        for word in head[1:]:
            key, _, value = word.partition("=")
            if key != "file" or not value:
                raise SystemExit("README.md:%d: quickstart comment: unknown word %r" % (i, word))
            block["file"] = value
        for part in parts[1:]:
            kind, _, rest = part.partition(":")
            command, reason = split_reason(rest)
            if not reason:
                raise SystemExit("README.md:%d: %s without a reason in parentheses" % (i, kind))
            block[kind][command] = reason
        while i < len(lines) and not lines[i].strip():
            i += 1
        fence = re.match(r"^```(\w*)\s*$", lines[i]) if i < len(lines) else None
        if not fence:
            raise SystemExit("README.md:%d: a quickstart comment not followed by a fenced block" % block["line"])
        block["language"] = fence.group(1)
        body = []
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i])
            i += 1
        block["lines"] = body
        found.setdefault(block["name"], []).append(block)
    return found


def bare(line):
    """A command line without its trailing comment."""
    return re.sub(r"\s+#\s.*$", "", line).rstrip()


def needs(name, build):
    """Why a quick start cannot run with this build, or None."""
    wanted = {
        "cli": [os.path.join(build, "bin", "tgatool")],
        "python": [os.path.join(build, "python", "tgafilter")],
        "desktop": [os.path.join(build, "bin", "libpixbufloader-tgafilter.so"),
                    "/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders"],
        "c-host": [os.path.join(build, "bin", "libtgahost.so")],
    }.get(name)
    if wanted is None:
        return "the test knows no quick start named %r" % name
    missing = [path for path in wanted if not os.path.exists(path)]
    return "this build has no %s" % ", ".join(missing) if missing else None


def run_quickstart(name, blocks, source, build, work, python):
    problems = []
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "build"))
    os.symlink(os.path.join(source, "samples"), os.path.join(folder, "samples"))
    os.symlink(os.path.join(source, "python"), os.path.join(folder, "python"))
    os.symlink(build, os.path.join(folder, "build", "default"))
    tools = os.path.join(work, "bin")
    os.makedirs(tools, exist_ok=True)
    if not os.path.exists(os.path.join(tools, "python3")):
        os.symlink(python, os.path.join(tools, "python3"))
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("LD_", "PYTHON", "GDK_PIXBUF", "CMAKE_", "PKG_CONFIG", "VIRTUAL_ENV"))}
    env.update(HOME=folder, PATH=tools + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
               TGA_BUILD_TREE_PYTHON=os.path.join(build, "python"), XDG_CACHE_HOME=os.path.join(folder, ".cache"))
    env.pop("DISPLAY", None)
    for block in blocks:
        where = "README.md:%d (%s)" % (block["line"], name)
        for command in list(block["skip"]) + list(block["stand-in"]):
            if command not in [bare(line) for line in block["lines"]]:
                problems.append("%s: the comment names a line the block does not hold: %s" % (where, command))
        if block["file"]:
            path = os.path.join(folder, block["file"])
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as file:
                file.write("\n".join(block["lines"]) + "\n")
            print("[%s] wrote %s" % (name, block["file"]))
            continue
        if block["language"] not in ("sh", "bash", "console", ""):
            problems.append("%s: a %s block without file=PATH: nothing to run" % (where, block["language"]))
            continue
        script = []
        for line in map(bare, block["lines"]):
            if line in block["skip"]:
                print("[%s] not run: %s (%s)" % (name, line, block["skip"][line]))
                continue
            if line in block["stand-in"]:
                if line not in STAND_INS:
                    problems.append("%s: no stand-in for %s" % (where, line))
                    continue
                print("[%s] stand-in for: %s (%s)" % (name, line, block["stand-in"][line]))
                script.append(STAND_INS[line])
                continue
            script.append(line)
        print("[%s] running:\n  %s" % (name, "\n  ".join(script)))
        try:
            done = subprocess.run(["bash", "-euxo", "pipefail", "-c", "\n".join(script) + "\n"], cwd=folder,
                                  env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=150)
        except subprocess.TimeoutExpired:
            problems.append("%s: did not finish in 150 s" % where)
            continue
        if done.returncode != 0:
            problems.append("%s: exit status %d\n%s%s" % (where, done.returncode, done.stdout[-3000:],
                                                          done.stderr[-3000:]))
        else:
            print(done.stdout[-600:], end="")
    return problems


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "links":
        problems = check_links(sys.argv[2])
    elif len(sys.argv) == 6 and sys.argv[1] == "quickstarts":
        source, build, work, python = (os.path.abspath(arg) if i < 3 else arg for i, arg in enumerate(sys.argv[2:]))
        with open(os.path.join(source, "README.md"), encoding="utf-8") as readme:
            found = quickstarts(readme.read())
        problems = []
        if not found:
            problems.append("README.md holds no quick start")
        os.makedirs(work, exist_ok=True)
        for name, blocks in found.items():
            why = needs(name, build)
            if why:
                print("[%s] skipped: %s" % (name, why))
                continue
            problems += run_quickstart(name, blocks, source, build, work, python)
    else:
        print(__doc__)
        return 2
    for problem in problems:
        print("FAILED: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
