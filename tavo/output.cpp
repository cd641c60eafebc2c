// The output passes: blank-line clean-up, then line-by-line writing with
// wrapping of long lines, restoring of protected characters, and "#???"
// marks for doubtful comparisons.
#include <cstring>
#include <string>

#include "walk.h"

static bool S_is_white7(char c)
{
    int low = unprotect(c);
    return low == ' ' || low == '\t' || low == '\n' || low == '\r' || low == '\f';
}

static void S_erase(StrBuf *str, int from, int to)
{
    memmove(str->text + from, str->text + to, str->length - to + 1);
    str->length -= to - from;
}

// At the newline `n`: a run of blank lines becomes one empty line (none
// right after "{"); returns where the pass goes on.
static int S_fix_blank_lines(StrBuf *script, int n)
{
    const char *s = script->text;
    int end = n + 1;
    while (end < script->length && S_is_white7(s[end]))
        end++;
    int last_nl = n;
    for (int r = end - 1; r > n; r--) {
        if (s[r] == '\n') {
            last_nl = r;
            break;
        }
    }
    if (last_nl < n + 2)
        return n + 2;
    if (n > 0 && s[n - 1] == '{') {
        S_erase(script, n, last_nl);
        return n + 1;
    }
    S_erase(script, n + 1, last_nl);
    return n + 2;
}

void fixup(StrBuf *script)
{
    str_text(script);
    int p = 0;
    while (p < script->length) {
        const char *s = script->text;
        if (s[p] == ';' && s[p + 1] == ' ' && s[p + 2] == '\n') {
            S_erase(script, p + 1, p + 2);
            p += 2;
        } else if (s[p] == '\n') {
            p = S_fix_blank_lines(script, p);
        } else {
            p++;
        }
    }
}

static const char *const awk_interpreter_lines[] = {
    "#!/bin/awk", "#! /bin/awk", "#!/usr/bin/awk", "#! /usr/bin/awk",
};

// Writes one line (ending in a newline) restored: protected characters come
// back, raw bytes go out as they are, each doubt mark becomes a blank and
// adds a "#???" mark at the end of the line.
static void putone(const std::string &buf)
{
    std::string out;
    std::string marks;
    for (size_t i = 0; i < buf.size(); i++) {
        char c = buf[i];
        if (c == RAW_BYTE && i + 1 < buf.size()) {
            out += buf[++i];
        } else if (unprotect(c) == 127) {
            out += ' ';
            marks += "\t#???";
            checkers++;
        } else {
            out += static_cast<char>(unprotect(c));
        }
    }
    if (!marks.empty() && !out.empty() && out.back() == '\n')
        out.insert(out.size() - 1, marks);
    for (const char *awk_line : awk_interpreter_lines)
        if (out.compare(0, strlen(awk_line), awk_line) == 0)
            return;
    fwrite(out.data(), 1, out.size(), stdout);
}

// The last blank at or before `s` (and after position 0) that follows
// `after`, or -1.
static int S_last_break_after(const std::string &buf, int s, const char *after)
{
    int len = static_cast<int>(strlen(after));
    for (int k = s; k > 0; k--)
        if (buf[k] == ' ' && k >= len && buf.compare(k - len, len, after) == 0)
            return k;
    return -1;
}

static int S_choose_break(const std::string &buf, int s, int first)
{
    static const char *const kinds[] = {";", "||", "&&", ","};
    for (const char *after : kinds) {
        int k = S_last_break_after(buf, s, after);
        if (k >= 0 && k >= first + 10)
            return k;
    }
    return S_last_break_after(buf, s, "");
}

// Breaks the line in `buf` when a good break exists; returns the new column
// and tells whether it broke the line.
static int S_try_wrap(std::string &buf, int column, bool &wrapped)
{
    wrapped = false;
    int s = static_cast<int>(buf.size()) - 1;
    int first = 0;
    int indent = 0;
    while (first < s && S_is_white7(buf[first])) {
        indent += unprotect(buf[first]) == '\t' ? 8 : 1;
        first++;
    }
    int k = S_choose_break(buf, s, first);
    if (k < 0 || k <= first + 3)
        return column;
    std::string saved = buf.substr(k + 1);
    bool after_semicolon = buf[k - 1] == ';';
    std::string lead = buf.substr(0, first);
    buf.resize(k);
    buf += '\n';
    putone(buf);
    fputc('\n', stdout);
    buf = lead;
    if (!after_semicolon && indent % 4 == 0) {
        buf += "  ";
        indent += 2;
    }
    buf += saved;
    wrapped = true;
    return indent + static_cast<int>(saved.size());
}

void putlines(StrBuf *script)
{
    const char *s = str_text(script);
    std::string buf;
    int column = 0;
    // A break is always a blank: once a line could not be broken, trying
    // again before another blank arrives gives the same answer (and would
    // make a long line without blanks cost its length squared).
    bool no_break = false;
    for (int i = 0; i < script->length; i++) {
        buf += s[i];
        if (s[i] == '\n') {
            putone(buf);
            buf.clear();
            column = 0;
            no_break = false;
            continue;
        }
        if (s[i] == ' ')
            no_break = false;
        column += s[i] == '\t' ? 8 : 1;
        if (column > 78 && !no_break) {
            bool wrapped;
            column = S_try_wrap(buf, column, wrapped);
            no_break = !wrapped;
        }
    }
}
