#!/usr/bin/env python3
"""Checks that every function is declared once: in one header of src/, and
not again in a source file or an extension. Prints each function declared
in more than one place (with the places) and each block still marked as
held for another area, and exits 1 if there is any.

Declarations are found by a small reader of the headers' text: comments,
strings and preprocessor lines are dropped, the function-like macros a
file defines are expanded where the file invokes them (including the
X-macro rows of a .def file it includes), the two sides of an #if count as
one place, and only namespace scope is read (the top level, extern "C"
blocks and namespaces); bodies of records and functions are skipped, and
all-capital names are taken for macros."""

import argparse
import os
import re
import sys

IDENT = re.compile(r"[A-Za-z_]\w*")
# Words that are followed by a parenthesis without naming a function.
NOT_NAMES = {
    "__attribute__", "alignas", "alignof", "decltype", "sizeof", "noexcept", "static_assert",
    "operator", "__declspec", "throw", "if", "while", "for", "switch", "return", "requires",
}
HELD_MARK = re.compile(r"provisional\s*:\s*owned\s+by", re.I)


def strip_comments_and_strings(text):
    """Blanks comments and the insides of string and character literals,
    keeping line breaks so that line numbers stay right."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            # A continued line comment goes on after a backslash-newline.
            while j < n and j > i and text[j - 1] == "\\":
                k = text.find("\n", j + 1)
                j = n if k < 0 else k
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' or c == "'":
            # A raw string R"d( ... )d".
            if c == '"' and i > 0 and text[i - 1] == "R":
                m = re.match(r'"([^(\s]*)\(', text[i:])
                if m:
                    end = text.find(")" + m.group(1) + '"', i)
                    end = n if end < 0 else end + len(m.group(1)) + 2
                    out.append('""' + re.sub(r"[^\n]", "", text[i + 2:end]))
                    i = end
                    continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = min(j + 1, n)
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Macro:
    def __init__(self, params, body):
        self.params = params
        self.body = body


def split_args(text, start):
    """The arguments of the invocation whose "(" is at start, and the index
    after its ")"; None when the parentheses do not close."""
    depth, args, cur = 0, [], []
    i = start
    while i < len(text):
        c = text[i]
        if c == "(":
            depth += 1
            if depth == 1:
                i += 1
                continue
        elif c == ")":
            depth -= 1
            if depth == 0:
                args.append("".join(cur).strip())
                return args, i + 1
        elif c == "," and depth == 1:
            args.append("".join(cur).strip())
            cur = []
            i += 1
            continue
        cur.append(c)
        i += 1
    return None


def substitute(macro, args):
    body = macro.body
    values = dict(zip(macro.params, args + [""] * (len(macro.params) - len(args))))
    out = IDENT.sub(lambda m: values.get(m.group(0), m.group(0)), body)
    return re.sub(r"\s*##\s*", "", out)


def expand(text, macros, depth=0):
    if depth > 8 or not macros:
        return text
    out, i = [], 0
    for m in IDENT.finditer(text):
        name = m.group(0)
        if name not in macros or m.start() < i:
            continue
        j = m.end()
        while j < len(text) and text[j] in " \t":
            j += 1
        if j >= len(text) or text[j] != "(":
            continue
        got = split_args(text, j)
        if not got:
            continue
        args, end = got
        out.append(text[i:m.start()])
        out.append(" " + expand(substitute(macros[name], args), macros, depth + 1) + " ")
        i = end
    out.append(text[i:])
    return "".join(out)


def preprocess(path, root):
    """The header's text with preprocessor lines dropped and its own
    function-like macros expanded; lines are (text, line number) pairs."""
    with open(path, encoding="utf-8", errors="replace") as f:
        original = f.read()
    lines = strip_comments_and_strings(original).split("\n")
    original_lines = original.split("\n")
    macros = {}
    result = []
    # The open conditionals: (group, branch) pairs, so that the two sides of
    # an #if ... #else are not taken for two declarations.
    branch, groups = [], 0
    i = 0
    while i < len(lines):
        line, number = lines[i], i + 1
        if line.lstrip().startswith("#"):
            directive = line
            while directive.endswith("\\") and i + 1 < len(lines):
                i += 1
                directive = directive[:-1] + " " + lines[i]
            d = directive.strip()[1:].strip()
            if re.match(r"if", d):
                groups += 1
                branch.append((groups, 0))
            elif re.match(r"(elif|else)", d) and branch:
                branch[-1] = (branch[-1][0], branch[-1][1] + 1)
            elif re.match(r"endif", d) and branch:
                branch.pop()
            m = re.match(r"define\s+(\w+)\(([^)]*)\)\s*(.*)", d)
            if m:
                params = [p.strip() for p in m.group(2).split(",") if p.strip()]
                macros[m.group(1)] = Macro(params, m.group(3))
            m = re.match(r"undef\s+(\w+)", d)
            if m:
                macros.pop(m.group(1), None)
            m = re.match(r'\s*#\s*include\s+"([^"]+\.def)"', original_lines[i])
            if m:
                rows = os.path.join(root, m.group(1))
                if os.path.exists(rows):
                    with open(rows, encoding="utf-8", errors="replace") as f:
                        for row in strip_comments_and_strings(f.read()).split("\n"):
                            if not row.lstrip().startswith("#"):
                                result.append((expand(row, macros), number, tuple(branch)))
            result.append(("", number, tuple(branch)))
        else:
            result.append((expand(line, macros), number, tuple(branch)))
        i += 1
    return result


def declarator_name(stmt):
    """The function a namespace-scope statement declares, or None."""
    s = stmt.strip()
    if not s or re.match(r"(typedef|using|friend|static_assert|template\s*<[^>]*>\s*(struct|class))\b", s):
        return None
    i = 0
    while i < len(s):
        if s.startswith("[[", i):
            end = s.find("]]", i)
            i = len(s) if end < 0 else end + 2
            continue
        m = IDENT.match(s, i)
        if not m:
            if s[i] == "=":
                return None  # an initialised variable
            if s[i] == "(":
                return None  # a parenthesised declarator: a pointer to function
            i += 1
            continue
        name = m.group(0)
        if re.fullmatch(r"[A-Z][A-Z0-9_]*", name):
            i = m.end()  # a macro: by convention only macros are all capitals
            continue
        j = m.end()
        while j < len(s) and s[j] in " \t\n":
            j += 1
        if j < len(s) and s[j] == "(":
            if name in NOT_NAMES:
                got = split_args(s, j)
                i = got[1] if got else len(s)
                continue
            inner = s[j + 1:].lstrip()
            if inner.startswith(("*", "&", "^")):
                return None
            if re.match(r"(struct|class|union|enum)\b", s):
                return None
            return name
        i = m.end()
    return None


def is_static(head):
    return bool(re.match(r"\s*(\[\[\w+\]\]\s*)?(inline\s+)?static\b", head))


def exclusive(a, b):
    """Whether two conditional paths lie on different sides of one #if."""
    sides = dict(a)
    return any(group in sides and sides[group] != side for group, side in b)


def declarations(path, root):
    """(name, line, has_body, is_static, branch) for each function declared at
    namespace scope in the file."""
    found = []
    stack = []  # "ns" for a namespace-like block, "skip" for anything else
    stmt, stmt_line, where = [], None, ()
    pending_body = None
    for text, number, branch in preprocess(path, root):
        for c in text + "\n":
            if stack and stack[-1][0] == "skip":
                if c == "{":
                    stack[-1][1] += 1
                elif c == "}":
                    stack[-1][1] -= 1
                    if stack[-1][1] == 0:
                        stack.pop()
                        if pending_body is not None:
                            found.append(pending_body)
                            pending_body = None
                            stmt, stmt_line = [], None
                        else:
                            stmt.append("{}")
                continue
            if c == "{":
                head = "".join(stmt).strip()
                if re.fullmatch(r'(extern\s*""|namespace(\s+[\w:]+)?(\s*inline)?|inline\s+namespace\s+\w+)', head):
                    stack.append(["ns", 1])
                    stmt, stmt_line = [], None
                    continue
                name = None if "{}" in head or "=" in head.split("(")[0] else declarator_name(head)
                if name:
                    pending_body = (name, stmt_line or number, True, is_static(head), where)
                stack.append(["skip", 1])
                continue
            if c == "}":
                if stack:
                    stack.pop()
                stmt, stmt_line = [], None
                continue
            if c == ";":
                head = "".join(stmt)
                if "{}" not in head:
                    name = declarator_name(head)
                    if name:
                        found.append((name, stmt_line or number, False, is_static(head), where))
                stmt, stmt_line = [], None
                continue
            if stmt_line is None and not c.isspace():
                stmt_line, where = number, branch
            stmt.append(c)
    return found


def walk(top, suffixes):
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(suffixes):
                yield os.path.join(dirpath, name)


def held_blocks(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            if HELD_MARK.search(line):
                yield number, line.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--summary", action="store_true", help="print only the counts")
    options = parser.parse_args()
    root = os.path.abspath(options.root)
    src = os.path.join(root, "src")

    def rel(path):
        return os.path.relpath(path, root)

    # Headers of src/: a function's declaration belongs in exactly one.
    places = {}
    for path in walk(src, (".h",)):
        seen = {}
        for name, line, has_body, static, branch in declarations(path, src):
            # One line may declare a name several times over (an X-macro
            # whose rows share a function): that is still one declaration.
            if any(line == other_line or exclusive(branch, other) for other_line, other in seen.get(name, [])):
                continue
            seen.setdefault(name, []).append((line, branch))
            places.setdefault(name, []).append("%s:%d" % (rel(path), line))
    header_names = set(places)

    # Source files of src/: a declaration there (without the body) of a
    # function that is not the file's own is a copy of a header's.
    local = {}
    for path in walk(src, (".cpp",)):
        decls = declarations(path, src)
        own = {name for name, _, has_body, _, _ in decls if has_body}
        for name, line, has_body, static, _ in decls:
            if has_body or static:
                continue
            if name in header_names or name not in own:
                local.setdefault(name, []).append("%s:%d" % (rel(path), line))

    # Extensions use the interface, so they declare nothing the
    # interpreter's headers already declare.
    ext_copies = {}
    ext = os.path.join(root, "ext")
    if os.path.isdir(ext):
        for path in walk(ext, (".h", ".cpp")):
            for name, line, has_body, static, _ in declarations(path, os.path.dirname(path)):
                if name in header_names and not has_body and not static:
                    ext_copies.setdefault(name, []).append("%s:%d" % (rel(path), line))

    duplicates = {name: where for name, where in places.items() if len(where) > 1}
    held = [(rel(p), n, t) for p in walk(src, (".h", ".cpp", ".def")) for n, t in held_blocks(p)]

    if not options.summary:
        for name in sorted(duplicates):
            print("%s declared %d times in headers: %s" % (name, len(duplicates[name]), ", ".join(duplicates[name])))
        for name in sorted(local):
            where = places.get(name) or ["no header"]
            print("%s declared in a source file: %s (header: %s)" % (name, ", ".join(local[name]), ", ".join(where)))
        for name in sorted(ext_copies):
            print("%s declared again by an extension: %s (header: %s)" % (
                name, ", ".join(ext_copies[name]), ", ".join(places[name])))
        for path, number, text in held:
            print("%s:%d: block held for another area: %s" % (path, number, text))
    print("check-decls: %d functions in more than one header, %d declared in source files, "
          "%d declared again by extensions, %d held blocks" % (len(duplicates), len(local), len(ext_copies), len(held)))
    return 1 if duplicates or local or ext_copies or held else 0


if __name__ == "__main__":
    sys.exit(main())
