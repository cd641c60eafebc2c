// The layered stream library: handles, layer records and tables, layer
// lists, the built-in layers and the handle-level interface.
//
// A handle (QuonIO *) is the address of one word naming the top layer of a
// stack, or NULL when the handle is closed. Every layer record begins with
// the pointer to the layer below, so the address of a layer record is itself
// the handle of the stack beneath it: a layer calls the layer below through
// the same entry points with its own address as the handle.
#ifndef QUON_QUONIO_H
#define QUON_QUONIO_H

#include <cstdarg>
#include <cstdio>
#include <sys/types.h>

#include "value/sv.h"

typedef I64 Off_t;  // file offsets are 64-bit
struct clone_params;
typedef struct clone_params CLONE_PARAMS;
typedef struct QuonIO_layer_vtable QuonIO_layer_vtable;
typedef struct QuonIO_layer_list QuonIO_layer_list;

// ---- Layer records ----

struct QuonIO_layer {
  QuonIO_layer *next;              // layer below; NULL at the bottom
  const QuonIO_layer_vtable *tab;  // this layer's table
  U32 flags;                       // LAYERF_ bits; the top layer's describe the handle
};

// Layer flags (bits below 0x100 carry nothing).
#define LAYERF_EOF 0x100
#define LAYERF_CANWRITE 0x200
#define LAYERF_CANREAD 0x400
#define LAYERF_ERROR 0x800
#define LAYERF_TRUNCATE 0x1000
#define LAYERF_APPEND 0x2000
#define LAYERF_CRLF 0x4000
#define LAYERF_UTF8 0x8000
#define LAYERF_UNBUF 0x10000
#define LAYERF_WRBUF 0x20000
#define LAYERF_RDBUF 0x40000
#define LAYERF_LINEBUF 0x80000
#define LAYERF_TEMP 0x100000
#define LAYERF_OPEN 0x200000
#define LAYERF_FASTGETS 0x400000
#define LAYERF_TTY 0x800000
#define LAYERF_NOTREG 0x1000000

// Layer kinds.
#define LAYERK_RAW 0x1
#define LAYERK_BUFFERED 0x2
#define LAYERK_CANCRLF 0x4
#define LAYERK_DUMMY 0x10
#define LAYERK_UTF8 0x8000
#define LAYERK_DESTRUCT 0x10000
#define LAYERK_MULTIARG 0x20000

// Flags of Dup: also duplicate the descriptor.
#define QUONIO_DUP_FD 0x2

// ---- Layer tables ----
//
// A static record owned by the code that defines the layer. Any slot may be
// NULL; the generic entry points say what a NULL slot means.
struct QuonIO_layer_vtable {
  Size_t fsize;      // sizeof(QuonIO_layer_vtable) as the defining code saw it
  const char *name;  // as written in layer specifications
  Size_t size;       // instance record size; 0 marks a pseudo-layer
  U32 kind;          // LAYERK_ bits
  int (*Pushed)(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab);
  int (*Popped)(QuonIO *f);
  QuonIO *(*Open)(const QuonIO_layer_vtable *tab, QuonIO_layer_list *layers, IV n, const char *mode, int fd,
                  int imode, int perm, QuonIO *old, int narg, SV **args);
  int (*Binmode)(QuonIO *f);
  SV *(*Getarg)(QuonIO *f, CLONE_PARAMS *param, int flags);
  int (*Fileno)(QuonIO *f);
  QuonIO *(*Dup)(QuonIO *f, QuonIO *o, CLONE_PARAMS *param, int flags);
  SSize_t (*Read)(QuonIO *f, void *vbuf, Size_t count);
  SSize_t (*Unread)(QuonIO *f, const void *vbuf, Size_t count);
  SSize_t (*Write)(QuonIO *f, const void *vbuf, Size_t count);
  int (*Seek)(QuonIO *f, Off_t offset, int whence);
  Off_t (*Tell)(QuonIO *f);
  int (*Close)(QuonIO *f);
  int (*Flush)(QuonIO *f);
  int (*Fill)(QuonIO *f);
  int (*Eof)(QuonIO *f);
  int (*Error)(QuonIO *f);
  void (*Clearerr)(QuonIO *f);
  void (*Setlinebuf)(QuonIO *f);
  char *(*Get_base)(QuonIO *f);
  SSize_t (*Get_bufsiz)(QuonIO *f);
  char *(*Get_ptr)(QuonIO *f);
  SSize_t (*Get_cnt)(QuonIO *f);
  void (*Set_ptrcnt)(QuonIO *f, char *ptr, SSize_t cnt);
};

// ---- Layer lists ----
//
// A reference-counted list of (table, argument) pairs: the registry, the
// default stack and parsed specifications. The list owns one reference on
// every non-NULL argument. Invariant: 0 <= cur <= len.
struct QuonIO_pair {
  const QuonIO_layer_vtable *funcs;
  SV *arg;
};
struct QuonIO_layer_list {
  IV refcnt;
  IV cur;
  IV len;
  struct QuonIO_pair *array;
};

// ---- Records of the built-in layers ----

struct QuonIOUnix {
  QuonIO_layer base;
  int fd;      // its reference count is raised while stored here
  int oflags;  // open(2) flags, or -1 when pushed without a mode
};

// The buffering record; the crlf and mmap records and buffering layers of
// extensions extend it. Invariants: buf <= ptr <= end <= buf + bufsiz while
// reading; at most one of RDBUF (ptr..end read ahead) and WRBUF (buf..ptr
// waiting to be written); the logical position is posn + (ptr - buf).
struct QuonIOBuf {
  QuonIO_layer base;
  char *buf;      // NULL until first use
  char *end;      // end of valid bytes (reading)
  char *ptr;      // next byte to read, or next free byte when writing
  Off_t posn;     // file offset of the byte at buf
  Size_t bufsiz;  // 0 until first use, then 4096
  IV oneword;     // fallback buffer when none can be allocated
};

struct QuonIOCrlf {
  QuonIOBuf base;
  char *pending_cr;  // a CR of a CR LF pair shown to readers as LF, or NULL
};

struct QuonIOStdio {
  QuonIO_layer base;
  FILE *stdio;
};

struct QuonIOMmap {
  QuonIOBuf base;
  char *map_base;   // start of the current mapping, or NULL
  Size_t map_len;   // 0 exactly when nothing is mapped
  char *saved_buf;  // the heap buffer, set aside while a mapping is in use
};

#define QUONIO_BUFSIZ 4096
// Words per block of the handle table: word 0 links the next block.
#define QUONIO_TABLE_SIZE 64

#define QuonIONext(f) (&(*(f))->next)
#define QuonIOValid(f) ((f) && *(f))
#define QuonIOBase(f) (*(f))
#define QuonIOSelf(f, type) ((type *)*(f))
#define QuonIO_lockcnt(f) 0

extern "C" {
// The built-in tables.
extern const QuonIO_layer_vtable QuonIO_unix;
extern const QuonIO_layer_vtable QuonIO_quonio;
extern const QuonIO_layer_vtable QuonIO_pending;
extern const QuonIO_layer_vtable QuonIO_raw;
extern const QuonIO_layer_vtable QuonIO_utf8;
extern const QuonIO_layer_vtable QuonIO_byte;
extern const QuonIO_layer_vtable QuonIO_remove;
extern const QuonIO_layer_vtable QuonIO_stdio;
extern const QuonIO_layer_vtable QuonIO_crlf;
extern const QuonIO_layer_vtable QuonIO_mmap;

// ---- Generic entry points: dispatch to the top layer ----
SSize_t Quon_QuonIO_read(QuonIO *f, void *vbuf, Size_t count);
SSize_t Quon_QuonIO_unread(QuonIO *f, const void *vbuf, Size_t count);
SSize_t Quon_QuonIO_write(QuonIO *f, const void *vbuf, Size_t count);
int Quon_QuonIO_seek(QuonIO *f, Off_t offset, int whence);
Off_t Quon_QuonIO_tell(QuonIO *f);
int Quon_QuonIO_flush(QuonIO *f);  // NULL: every handle
int Quon_QuonIO_fill(QuonIO *f);
int Quon_QuonIO_fileno(QuonIO *f);
int QuonIO__close(QuonIO *f);
int Quon_QuonIO_close(QuonIO *f);
int Quon_QuonIO_eof(QuonIO *f);
int Quon_QuonIO_error(QuonIO *f);
void Quon_QuonIO_clearerr(QuonIO *f);
void Quon_QuonIO_setlinebuf(QuonIO *f);
char *Quon_QuonIO_get_base(QuonIO *f);
SSize_t Quon_QuonIO_get_bufsiz(QuonIO *f);
char *Quon_QuonIO_get_ptr(QuonIO *f);
SSize_t Quon_QuonIO_get_cnt(QuonIO *f);
void Quon_QuonIO_set_ptrcnt(QuonIO *f, char *ptr, SSize_t cnt);
void Quon_QuonIO_set_cnt(QuonIO *f, SSize_t cnt);

// Capability queries (0 for a NULL or closed handle).
int QuonIO_has_base(QuonIO *f);
int QuonIO_has_cntptr(QuonIO *f);
int QuonIO_canset_cnt(QuonIO *f);
int QuonIO_fast_gets(QuonIO *f);
int QuonIO_isutf8(QuonIO *f);

// ---- Default operations ----
int QuonIOBase_fileno(QuonIO *f);
int QuonIOBase_eof(QuonIO *f);
int QuonIOBase_error(QuonIO *f);
void QuonIOBase_clearerr(QuonIO *f);
void QuonIOBase_setlinebuf(QuonIO *f);
int QuonIOBase_popped(QuonIO *f);
int QuonIOBase_noop_ok(QuonIO *f);
int QuonIOBase_noop_fail(QuonIO *f);
int QuonIOBase_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab);
SSize_t QuonIOBase_read(QuonIO *f, void *vbuf, Size_t count);
SSize_t QuonIOBase_unread(QuonIO *f, const void *vbuf, Size_t count);
int QuonIOBase_close(QuonIO *f);
int QuonIOBase_binmode(QuonIO *f);
QuonIO *QuonIOBase_dup(QuonIO *f, QuonIO *o, CLONE_PARAMS *param, int flags);
void QuonIOBase_flush_linebuf(void);
SV *QuonIO_sv_dup(SV *arg);

// ---- Handle table ----
QuonIO *QuonIO_allocate(void);
void QuonIO_cleantable(QuonIO **tablep);
void QuonIO_init(void);
SV *QuonIO_clone(SV *value);

// ---- Descriptor reference counts ----
void QuonIOUnix_refcnt_inc(int fd);
int QuonIOUnix_refcnt_dec(int fd);

// ---- Trace ----
void QuonIO_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Layer lists, registry, specifications ----
QuonIO_layer_list *QuonIO_list_alloc(void);
void QuonIO_list_free(QuonIO_layer_list *list);
void QuonIO_list_push(QuonIO_layer_list *list, const QuonIO_layer_vtable *funcs, SV *arg);
QuonIO_layer_list *QuonIO_clone_list(QuonIO_layer_list *proto, CLONE_PARAMS *param);
SV *QuonIO_arg_fetch(QuonIO_layer_list *list, IV n);
const QuonIO_layer_vtable *QuonIO_layer_fetch(QuonIO_layer_list *list, IV n, const QuonIO_layer_vtable *def);
void QuonIO_define_layer(const QuonIO_layer_vtable *tab);
const QuonIO_layer_vtable *QuonIO_find_layer(const char *name, SSize_t len, int load);
SV *QuonIO_tab_sv(const QuonIO_layer_vtable *tab);
void Quon_boot_core_QuonIO(void);
void XS_QuonIO__Layer__find(CV *cv);
void XS_QuonIO__Layer__NoWarnings(CV *cv);
QuonIO_layer_list *QuonIO_default_layers(void);
void QuonIO_default_buffer(QuonIO_layer_list *list);
const QuonIO_layer_vtable *QuonIO_default_layer(IV n);
int QuonIO_parse_layers(QuonIO_layer_list *list, const char *names);
int QuonIO_apply_layera(QuonIO *f, const char *mode, QuonIO_layer_list *layers, IV n, IV max);
int QuonIO_apply_layers(QuonIO *f, const char *mode, const char *names);
int QuonIO_binmode(QuonIO *f, int iotype, int mode, const char *names);
QuonIO *QuonIO_push(QuonIO *f, const QuonIO_layer_vtable *tab, const char *mode, SV *arg);
void QuonIO_pop(QuonIO *f);
AV *QuonIO_get_layers(QuonIO *f);
void QuonIO_destruct(void);
void QuonIO_cleanup(void);
void QuonIO_teardown(void);

// Pseudo-layers.
int QuonIORaw_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab);
QuonIO *QuonIORaw_open(const QuonIO_layer_vtable *tab, QuonIO_layer_list *layers, IV n, const char *mode, int fd,
                       int imode, int perm, QuonIO *old, int narg, SV **args);
int QuonIOUtf8_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab);
int QuonIOPop_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab);

// ---- The unix layer ----
int QuonIOUnix_oflags(const char *mode);
int QuonIOUnix_fileno(QuonIO *f);
void QuonIOUnix_setfd(QuonIO *f, int fd, int imode);
int QuonIOUnix_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab);
QuonIO *QuonIOUnix_open(const QuonIO_layer_vtable *tab, QuonIO_layer_list *layers, IV n, const char *mode, int fd,
                        int imode, int perm, QuonIO *f, int narg, SV **args);
SSize_t QuonIOUnix_read(QuonIO *f, void *vbuf, Size_t count);
SSize_t QuonIOUnix_write(QuonIO *f, const void *vbuf, Size_t count);
int QuonIOUnix_seek(QuonIO *f, Off_t offset, int whence);
Off_t QuonIOUnix_tell(QuonIO *f);
int QuonIOUnix_close(QuonIO *f);
QuonIO *QuonIOUnix_dup(QuonIO *f, QuonIO *o, CLONE_PARAMS *param, int flags);

// ---- The buffering layer ----
int QuonIOBuf_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab);
int QuonIOBuf_popped(QuonIO *f);
QuonIO *QuonIOBuf_open(const QuonIO_layer_vtable *tab, QuonIO_layer_list *layers, IV n, const char *mode, int fd,
                       int imode, int perm, QuonIO *f, int narg, SV **args);
QuonIO *QuonIOBuf_dup(QuonIO *f, QuonIO *o, CLONE_PARAMS *param, int flags);
SSize_t QuonIOBuf_read(QuonIO *f, void *vbuf, Size_t count);
SSize_t QuonIOBuf_unread(QuonIO *f, const void *vbuf, Size_t count);
SSize_t QuonIOBuf_write(QuonIO *f, const void *vbuf, Size_t count);
int QuonIOBuf_seek(QuonIO *f, Off_t offset, int whence);
Off_t QuonIOBuf_tell(QuonIO *f);
int QuonIOBuf_close(QuonIO *f);
int QuonIOBuf_flush(QuonIO *f);
int QuonIOBuf_fill(QuonIO *f);
char *QuonIOBuf_get_base(QuonIO *f);
SSize_t QuonIOBuf_bufsiz(QuonIO *f);
char *QuonIOBuf_get_ptr(QuonIO *f);
SSize_t QuonIOBuf_get_cnt(QuonIO *f);
void QuonIOBuf_set_ptrcnt(QuonIO *f, char *ptr, SSize_t cnt);

// ---- The pending layer ----
int QuonIOPending_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab);
SSize_t QuonIOPending_read(QuonIO *f, void *vbuf, Size_t count);
int QuonIOPending_fill(QuonIO *f);
int QuonIOPending_flush(QuonIO *f);
void QuonIOPending_set_ptrcnt(QuonIO *f, char *ptr, SSize_t cnt);
int QuonIOPending_seek(QuonIO *f, Off_t offset, int whence);
int QuonIOPending_close(QuonIO *f);

// ---- The crlf, stdio and mmap layers ----
int QuonIOCrlf_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab);
SSize_t QuonIOCrlf_get_cnt(QuonIO *f);
void QuonIOCrlf_set_ptrcnt(QuonIO *f, char *ptr, SSize_t cnt);
SSize_t QuonIOCrlf_unread(QuonIO *f, const void *vbuf, Size_t count);
SSize_t QuonIOCrlf_write(QuonIO *f, const void *vbuf, Size_t count);
int QuonIOCrlf_flush(QuonIO *f);
int QuonIOCrlf_binmode(QuonIO *f);

int QuonIOStdio_pushed(QuonIO *f, const char *mode, SV *arg, const QuonIO_layer_vtable *tab);
int QuonIOStdio_popped(QuonIO *f);
QuonIO *QuonIOStdio_open(const QuonIO_layer_vtable *tab, QuonIO_layer_list *layers, IV n, const char *mode, int fd,
                         int imode, int perm, QuonIO *f, int narg, SV **args);
int QuonIOStdio_fileno(QuonIO *f);
QuonIO *QuonIOStdio_dup(QuonIO *f, QuonIO *o, CLONE_PARAMS *param, int flags);
SSize_t QuonIOStdio_read(QuonIO *f, void *vbuf, Size_t count);
SSize_t QuonIOStdio_unread(QuonIO *f, const void *vbuf, Size_t count);
SSize_t QuonIOStdio_write(QuonIO *f, const void *vbuf, Size_t count);
int QuonIOStdio_seek(QuonIO *f, Off_t offset, int whence);
Off_t QuonIOStdio_tell(QuonIO *f);
int QuonIOStdio_close(QuonIO *f);
int QuonIOStdio_flush(QuonIO *f);
int QuonIOStdio_fill(QuonIO *f);
int QuonIOStdio_eof(QuonIO *f);
int QuonIOStdio_error(QuonIO *f);
void QuonIOStdio_clearerr(QuonIO *f);
void QuonIOStdio_setlinebuf(QuonIO *f);
char *QuonIOStdio_get_base(QuonIO *f);
SSize_t QuonIOStdio_get_bufsiz(QuonIO *f);
char *QuonIOStdio_get_ptr(QuonIO *f);
SSize_t QuonIOStdio_get_cnt(QuonIO *f);
QuonIO *QuonIO_importFILE(FILE *stdio, const char *mode);
FILE *QuonIO_exportFILE(QuonIO *f, const char *mode);
FILE *QuonIO_findFILE(QuonIO *f);
void QuonIO_releaseFILE(QuonIO *f, FILE *stdio);

int QuonIOMmap_map(QuonIO *f);
int QuonIOMmap_unmap(QuonIO *f);
int QuonIOMmap_popped(QuonIO *f);
char *QuonIOMmap_get_base(QuonIO *f);
SSize_t QuonIOMmap_unread(QuonIO *f, const void *vbuf, Size_t count);
SSize_t QuonIOMmap_write(QuonIO *f, const void *vbuf, Size_t count);
int QuonIOMmap_flush(QuonIO *f);
int QuonIOMmap_fill(QuonIO *f);
int QuonIOMmap_close(QuonIO *f);
QuonIO *QuonIOMmap_dup(QuonIO *f, QuonIO *o, CLONE_PARAMS *param, int flags);

// ---- Handle-level interface ----
QuonIO *QuonIO_openn(const char *layers, const char *mode, int fd, int imode, int perm, QuonIO *f, int narg,
                     SV **args);
QuonIO_layer_list *QuonIO_resolve_layers(const char *layers, const char *mode, int narg, SV **args);
const QuonIO_layer_vtable *QuonIO_layer_from_ref(SV *sv);
const char *Quon_QuonIO_context_layers(const char *mode);
QuonIO *QuonIO_open(const char *path, const char *mode);
QuonIO *QuonIO_reopen(const char *path, const char *mode, QuonIO *f);
QuonIO *QuonIO_fdopen(int fd, const char *mode);
void QuonIO_stdstreams(void);
QuonIO *Quon_QuonIO_stdin(void);
QuonIO *Quon_QuonIO_stdout(void);
QuonIO *Quon_QuonIO_stderr(void);
QuonIO *QuonIO_fdupopen(QuonIO *f, CLONE_PARAMS *param, int flags);
QuonIO *QuonIO_tmpfile(void);
int QuonIO_getc(QuonIO *f);
int QuonIO_ungetc(QuonIO *f, int c);
SSize_t QuonIO_putc(QuonIO *f, int c);
SSize_t QuonIO_puts(QuonIO *f, const char *s);
void QuonIO_rewind(QuonIO *f);
SSize_t QuonIO_printf(QuonIO *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
SSize_t QuonIO_vprintf(QuonIO *f, const char *fmt, va_list ap);
SSize_t QuonIO_stdoutf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int QuonIO_sprintf(char *s, int n, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int QuonIO_vsprintf(char *s, int n, const char *fmt, va_list ap);
int QuonIO_getpos(QuonIO *f, SV *pos);
int QuonIO_setpos(QuonIO *f, SV *pos);
char *QuonIO_modestr(QuonIO *f, char *buf);
char QuonIO_intmode2str(int rawmode, char *mode, int *writing);
char *QuonIO_getname(QuonIO *f, char *buf);
}

#endif
