// Memory wrappers, fatal messages and text utilities.
#include "util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "str.h"

// Running out of memory ends the run; the script has not been written yet,
// so nothing partial reaches the output.
void out_of_memory()
{
    fputs("Out of memory!\n", stdout);
    fflush(stdout);
    exit(1);
}

#ifdef TAVO_ALLOC_STRESS
// Test builds only: TAVO_FAIL_ALLOC=n makes the n-th allocation (from 1)
// fail, so that every failure path is exercised for real.
static bool S_allocation_fails()
{
    static long countdown = getenv("TAVO_FAIL_ALLOC") ? atol(getenv("TAVO_FAIL_ALLOC")) : 0;
    return countdown > 0 && --countdown == 0;
}
#else
static bool S_allocation_fails()
{
    return false;
}
#endif

void *safemalloc(size_t size)
{
    void *ptr = S_allocation_fails() ? nullptr : malloc(size ? size : 1);
    if (!ptr)
        out_of_memory();
    return ptr;
}

void *saferealloc(void *ptr, size_t size)
{
    void *grown = S_allocation_fails() ? nullptr : realloc(ptr, size ? size : 1);
    if (!grown)
        out_of_memory();
    return grown;
}

void safefree(void *ptr)
{
    free(ptr);
}

char *savestr(const char *text)
{
    size_t len = strlen(text);
    char *copy = static_cast<char *>(safemalloc(len + 1));
    memcpy(copy, text, len + 1);
    return copy;
}

// Fields may be listed one by one in the script, so their count is bounded.
constexpr long MAX_FIELD_NUMBER = 100000;

int field_number(const char *digits)
{
    long number = strtol(digits, nullptr, 10);
    if (number > MAX_FIELD_NUMBER)
        Myfatal("Field number too large: %s\n", digits);
    return static_cast<int>(number);
}

// Copies up to the first unescaped delimiter; the destination must hold
// strlen(from) + 1 bytes.
char *cpytill(char *to, const char *from, int delim)
{
    for (; *from; from++) {
        if (*from == '\\' && from[1] == delim) {
            from++;
        } else if (*from == '\\' && from[1] == '\\') {
            *to++ = *from++;
        } else if (*from == delim) {
            break;
        }
        *to++ = *from;
    }
    *to = '\0';
    return const_cast<char *>(from);
}

// The lexer's copy of a string body: backslash pairs are kept and every "$"
// is escaped, so the body can stand inside a double-quoted Quon string.
const char *cpy2(StrBuf *to, const char *from, int delim)
{
    str_set(to, "");
    for (; *from && *from != delim; from++) {
        if (*from == '\\' && from[1]) {
            str_ncat(to, from, 2);
            from++;
        } else if (*from == '$') {
            str_ncat(to, "\\$", 2);
        } else {
            str_ncat(to, from, 1);
        }
    }
    return from;
}

const char *instr(const char *text, const char *pattern)
{
    if (!*pattern)
        return text;
    if (!*text)
        return nullptr;
    return strstr(text, pattern);
}

void Myfatal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    exit(1);
}

void warn(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}
