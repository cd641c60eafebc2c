// The compiled encoding-table format shared by Encode and its table
// modules, and the engine that walks it.
//
// A direction (bytes to UTF-8, or UTF-8 to bytes) is a tree of pages. A page
// is an array of entries ordered by ascending `max`; its last entry ends at
// 0xFF, so a search by byte value always stops inside the page. A byte
// below the `min` of the first entry reaching it, or in an entry whose
// `slen` is 0, has no mapping from that page.
#ifndef QUON_ENCENGINE_H
#define QUON_ENCENGINE_H

#include <cstddef>
#include <cstdint>

typedef uint8_t U8;

struct page_entry {
  const U8 *seq;                 // dlen bytes per byte value min..max, in order; null when dlen is 0
  const page_entry *next;        // page for the next source byte
  U8 min, max;                   // the byte range this entry covers
  U8 dlen;                       // output bytes written for a byte of the range (0: none yet)
  U8 slen;                       // low 7 bits: source bytes still needed, this one included; 0x80: approximate
};

struct encoding_record {
  const page_entry *to_utf8;     // decoding root page
  const page_entry *from_utf8;   // encoding root page
  const U8 *rep;                 // replacement for an unrepresentable character
  int32_t replen;
  U8 min_len, max_len;           // bytes per character
  const char *const names[2];    // name, then a null pointer
};

// mg_private of the '~' magic that marks the referent of a genuine
// Encode::XS object; its mg_ptr is the record. An integer blessed by a
// script carries no such magic and is refused.
#define ENCODE_XS_MAGIC_TAG 0x4543

// Why do_encode stopped.
enum {
  CONV_OK = 0,          // the whole source was converted
  CONV_NOSPACE = 1,     // the next character's output does not fit
  CONV_PARTIAL = 2,     // the source ends inside a character
  CONV_NOREP = 3,       // the next byte has no mapping from the current page
  CONV_FALLBACK = 4,    // converted to the end, with an approximate mapping
  CONV_FOUND_TERM = 5,  // the last character's output equals the terminator
};

#define ENCODE_APPROX 0x80

// Converts src (*src_len bytes) into dst (dst_size bytes; null only counts).
// On return *src_len holds the bytes of completely converted characters and
// *dst_len the output written; the result is one of the codes above.
int do_encode(const page_entry *page, const U8 *src, size_t *src_len, U8 *dst, size_t dst_size, size_t *dst_len,
              int approx, const U8 *term, size_t term_len) __attribute__((visibility("hidden")));

#endif
