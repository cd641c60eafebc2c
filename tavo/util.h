// Memory wrappers, fatal messages and the small text routines of the lexer.
#ifndef TAVO_UTIL_H
#define TAVO_UTIL_H

#include <cstddef>

struct StrBuf;

// Writes "Out of memory!\n" on standard output and exits with status 1.
[[noreturn]] void out_of_memory();

void *safemalloc(size_t size);
void *saferealloc(void *ptr, size_t size);
void safefree(void *ptr);
char *savestr(const char *text);

// The leading decimal number of `digits` as a field number; a number too
// large to list as fields is fatal.
int field_number(const char *digits);

char *cpytill(char *to, const char *from, int delim);
const char *cpy2(StrBuf *to, const char *from, int delim);
const char *instr(const char *text, const char *pattern);

[[noreturn]] void Myfatal(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
