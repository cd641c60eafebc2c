// Growable strings.
#include "str.h"

#include <climits>
#include <cstring>

#include "tavo.h"

// Released StrBufs keep their buffers, so a recycled one may have capacity.
static StrBuf *freestrroot = nullptr;

// Makes room for size bytes, the NUL included. A request for 25 bytes on a capacity of 24
// allocates 48; on a capacity of 0 it allocates exactly 25 and *buf is not read. The buffer may
// move, so pointers into the old text must not be kept across a call.
void growstr(char **buf, int32_t *capacity, long size)
{
    if (*capacity >= size)
        return;
    if (size > INT32_MAX)
        Myfatal("Out of memory!\n");
    // At least doubled, so that text built by many small appends (the
    // field list of "$88888") is copied a bounded number of times.
    if (*capacity && size < 2L * *capacity)
        size = 2L * *capacity < INT32_MAX ? 2L * *capacity : INT32_MAX;
    *buf = static_cast<char *>(*capacity ? saferealloc(*buf, size) : safemalloc(size));
    *capacity = static_cast<int32_t>(size);
}

// A fresh StrBuf is zeroed and a recycled one had its flags cleared by str_free, so either starts
// with neither text nor number.
StrBuf *str_new(int min_size)
{
    StrBuf *str = freestrroot;
    if (str) {
        freestrroot = str->next_free;
    } else {
        str = static_cast<StrBuf *>(safemalloc(sizeof(StrBuf)));
        memset(str, 0, sizeof *str);
    }
    str->next_free = nullptr;
    if (min_size)
        growstr(&str->text, &str->capacity, static_cast<long>(min_size) + 1);
    return str;
}

StrBuf *str_make(const char *text)
{
    StrBuf *str = str_new(0);
    str_set(str, text);
    return str;
}

// The struct goes on the free list, not back to the heap. Release it only once: a second call
// could link it to itself, and str_new would then give two callers the same StrBuf.
void str_free(StrBuf *str)
{
    if (!str)
        return;
    if (str->capacity)
        str->text[0] = '\0';
    str->length = 0;
    str->text_ok = 0;
    str->number_ok = 0;
    str->next_free = freestrroot;
    freestrroot = str;
}

void str_nset(StrBuf *str, const char *bytes, int len)
{
    growstr(&str->text, &str->capacity, static_cast<long>(len) + 1);
    if (len)
        memmove(str->text, bytes, len);
    str->text[len] = '\0';
    str->length = len;
    str->text_ok = 1;
    str->number_ok = 0;
}

void str_set(StrBuf *str, const char *text)
{
    if (!text)
        text = "";
    str_nset(str, text, static_cast<int>(strlen(text)));
}

// The number wins when src has both forms; dst then makes its own text on demand.
void str_sset(StrBuf *dst, const StrBuf *src)
{
    if (!src)
        str_set(dst, "");
    else if (src->number_ok)
        str_numset(dst, src->number);
    else if (src->text_ok)
        str_nset(dst, src->text, src->length);
    else
        str_set(dst, "");
}

void str_numset(StrBuf *str, double number)
{
    str->number = number;
    str->number_ok = 1;
    str->text_ok = 0;
}

// number_ok stays set, so once 3 has become "3" both forms are valid.
char *str_2ptr(StrBuf *str)
{
    if (!str)
        return const_cast<char *>("");
    growstr(&str->text, &str->capacity, 24);
    if (str->number_ok)
        snprintf(str->text, str->capacity, "%.20g", str->number);
    else
        str->text[0] = '\0';
    str->length = static_cast<int32_t>(strlen(str->text));
    str->text_ok = 1;
    return str->text;
}

void str_ncat(StrBuf *str, const char *bytes, int len)
{
    if (!str)
        return;
    // A StrBuf holding just a number needs its text made first: appending "x" to 12 gives "12x".
    if (!str->text_ok)
        str_2ptr(str);
    growstr(&str->text, &str->capacity, static_cast<long>(str->length) + len + 1);
    if (len)
        memmove(str->text + str->length, bytes, len);
    str->length += len;
    str->text[str->length] = '\0';
    str->text_ok = 1;
    // Were the number left valid, str_sset would copy it and lose the appended bytes.
    str->number_ok = 0;
}

void str_cat(StrBuf *str, const char *text)
{
    if (!str)
        return;
    if (!text)
        text = "";
    str_ncat(str, text, static_cast<int>(strlen(text)));
}

void str_scat(StrBuf *dst, StrBuf *src)
{
    if (!src->text_ok)
        str_2ptr(src);
    str_ncat(dst, src->text, src->length);
}

int str_len(StrBuf *str)
{
    if (!str)
        return 0;
    if (!str->text_ok)
        str_2ptr(str);
    return str->capacity ? str->length : 0;
}

const char *str_text(StrBuf *str)
{
    if (!str)
        return "";
    if (!str->text_ok)
        str_2ptr(str);
    return str->capacity ? str->text : "";
}

void str_take(StrBuf *dst, StrBuf *src)
{
    if (src && src->text_ok)
        str_ncat(dst, src->text, src->length);
    str_free(src);
}

// Reads one line with its newline; a backslash-newline joins the next
// physical line (both characters dropped, the extra line counted).
char *str_gets(StrBuf *str, FILE *fp)
{
    str_set(str, "");
    int c;
    while ((c = getc(fp)) != EOF) {
        char ch = static_cast<char>(c);
        str_ncat(str, &ch, 1);
        if (ch != '\n')
            continue;
        // "ab", backslash, newline has length 4 and is cut to 2, so a following "cd" line gives
        // "abcd" and its newline. The length test keeps an empty line from being read before its
        // start.
        if (str->length >= 2 && str->text[str->length - 2] == '\\') {
            str->length -= 2;
            str->text[str->length] = '\0';
            line++;
            continue;
        }
        break;
    }
    // Null means the input ended with nothing gathered; a last line without a newline is still
    // returned.
    return str->length ? str->text : nullptr;
}
