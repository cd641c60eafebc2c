// Growable strings of the translator: every text tavo builds is a StrBuf,
// recycled through a last-in-first-out free list.
#ifndef TAVO_STR_H
#define TAVO_STR_H

#include <cstdint>
#include <cstdio>

struct StrBuf {
    char *text;          // NUL-terminated when text_ok; null while capacity is 0
    double number;       // valid when number_ok
    int32_t capacity;    // allocated size of text in bytes
    int32_t length;      // bytes of text, not counting the NUL
    StrBuf *next_free;   // link in the free list
    uint8_t text_ok;
    uint8_t number_ok;
};

StrBuf *str_new(int min_size);
StrBuf *str_make(const char *text);
void str_free(StrBuf *str);
void str_set(StrBuf *str, const char *text);
void str_nset(StrBuf *str, const char *bytes, int len);
void str_sset(StrBuf *dst, const StrBuf *src);
void str_numset(StrBuf *str, double number);
char *str_2ptr(StrBuf *str);
void str_cat(StrBuf *str, const char *text);
void str_ncat(StrBuf *str, const char *bytes, int len);
void str_scat(StrBuf *dst, StrBuf *src);
int str_len(StrBuf *str);
char *str_gets(StrBuf *str, FILE *fp);
void growstr(char **buf, int32_t *capacity, long size);

// The current text of str ("" for none), made from its number if needed.
const char *str_text(StrBuf *str);

// Appends src to dst and releases src: the generator's way of joining texts.
void str_take(StrBuf *dst, StrBuf *src);

#endif
