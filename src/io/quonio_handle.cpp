// The handle-level interface: opening from a layer specification, the
// standard handles, duplication, temporary files, character and formatted
// I/O, positions and mode strings.
#include "quon.h"
#include "io/internal.h"

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

// ---- Choosing the layers of an open ----

extern "C" const QuonIO_layer_vtable *QuonIO_layer_from_ref(SV *sv) {
  if (!sv) return nullptr;
  // One ordered comparison takes in the scalar types below SVt_PVAV; the container types are told
  // apart one by one further down. A missing "scalar" layer warns if that category is on, while
  // the other lookups return their result without a warning.
  if (SvTYPE(sv) < SVt_PVAV) {
    const QuonIO_layer_vtable *tab = QuonIO_find_layer("scalar", 6, 1);
    if (!tab && Quon_ckwarn(WARNCAT_08)) Quon_warner(WARNCAT_08, "Unknown QuonIO layer \"scalar\"");
    return tab;
  }
  switch (SvTYPE(sv)) {
    case SVt_PVAV: return QuonIO_find_layer("Array", 5, 0);
    case SVt_PVHV: return QuonIO_find_layer("Hash", 4, 0);
    case SVt_PVCV: return QuonIO_find_layer("Code", 4, 0);
    default: return nullptr;
  }
}

// Layers asked for by the open pragma of the current scope: "open<" for
// reading, "open>" for everything else.
extern "C" const char *Quon_QuonIO_context_layers(const char *mode) {
  const COP *cop = QN_curcop;
  if (!cop) return nullptr;
  // Skips a leading marker so the test sees the real mode letter: "Ir" counts as input. Only that
  // letter decides, so "r+" also takes the "open<" layers, and a null mode counts as input.
  if (mode && (*mode == 'I' || *mode == '#')) mode++;
  const bool input = !mode || *mode == 'r';
  const U32 bit = input ? 0x40000 : 0x80000;
  if (!(cop->cop_hints & bit)) return nullptr;
  SV *val = Quon_refcounted_he_fetch(cop->cop_hints_hash, nullptr, input ? "open<" : "open>", 5, 0, 0);
  return val && SvOK(val) ? SvPV_nolen(val) : nullptr;
}

static inline bool S_empty(const char *s) { return !s || !*s; }

extern "C" QuonIO_layer_list *QuonIO_resolve_layers(const char *layers, const char *mode, int narg, SV **args) {
  QuonIO_layer_list *def = QuonIO_default_layers();
  if (!QN_quonio) QuonIO_stdstreams();
  QuonIO_layer_list *base = def;
  // Only an unblessed reference selects a layer by the type it points to. An object, or a type
  // without a layer, leaves the default list in place.
  if (narg > 0 && args[0] && SvROK(args[0]) && !SvOBJECT(SvRV(args[0]))) {
    const QuonIO_layer_vtable *tab = QuonIO_layer_from_ref(SvRV(args[0]));
    if (tab) {
      base = QuonIO_list_alloc();
      QuonIO_list_push(base, tab, &QN_sv_undef);
    }
  }
  if (S_empty(layers)) layers = Quon_QuonIO_context_layers(mode);
  if (S_empty(layers)) {
    // The default list is shared, so it needs another reference to balance the caller's later
    // free. A list built above already belongs to the caller.
    if (base == def) def->refcnt++;
    return base;
  }
  // Parsing adds to the list it is given, so the shared default must be cloned first or later
  // opens would inherit these layers.
  if (base == def) base = QuonIO_clone_list(def, nullptr);
  if (QuonIO_parse_layers(base, layers) != 0) {
    QuonIO_list_free(base);
    return nullptr;
  }
  return base;
}

// The handle's own layers, bottom first, each with its Getarg value.
static QuonIO_layer_list *S_layers_of(QuonIO *f) {
  // QuonIONext leads from the top layer downwards, while layer lists run bottom first, so the
  // handles are collected and then walked in reverse.
  std::vector<QuonIO *> handles;
  for (QuonIO *h = f; QuonIOValid(h); h = QuonIONext(h)) handles.push_back(h);
  QuonIO_layer_list *list = QuonIO_list_alloc();
  for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
    const QuonIO_layer_vtable *tab = (**it)->tab;
    SV *arg = tab->Getarg ? tab->Getarg(*it, nullptr, 0) : nullptr;
    QuonIO_list_push(list, tab, arg ? arg : &QN_sv_undef);
    SvREFCNT_dec(arg);
  }
  return list;
}

// The mode only guides the choice and pushing of layers here; QuonIO_tmpfile opens the file itself
// with "w+" whatever the mode says.
static QuonIO *S_open_tmpfile_with(const char *layers, const char *mode) {
  QuonIO *f = QuonIO_tmpfile();
  if (!f) return nullptr;
  if (S_empty(layers)) layers = Quon_QuonIO_context_layers(mode);
  (void)QuonIO_apply_layers(f, mode, layers);
  return f;
}

extern "C" QuonIO *QuonIO_openn(const char *layers, const char *mode, int fd, int imode, int perm, QuonIO *f,
                                int narg, SV **args) {
  if (!mode) return S_noslot<QuonIO *>(nullptr);
  if (!f && narg == 1 && args[0] == &QN_sv_undef) return S_open_tmpfile_with(layers, mode);
  // Reopening a valid handle rebuilds its present stack, so the layers argument has no say in that
  // case.
  QuonIO_layer_list *list = QuonIOValid(f) ? S_layers_of(f) : QuonIO_resolve_layers(layers, mode, narg, args);
  if (!list) return nullptr;
  // The last layer that can open does so; the entries after it go on top.
  IV n = list->cur - 1;
  const QuonIO_layer_vtable *tab = nullptr;
  for (; n >= 0; n--) {
    tab = QuonIO_layer_fetch(list, n, nullptr);
    if (tab && tab->Open) break;
  }
  if (n < 0) {
    // No entry can open anything: a handle passed in comes back as it was, and a new open yields
    // null.
    QuonIO_list_free(list);
    return f;
  }
  if (narg > 1 && !(tab->kind & LAYERK_MULTIARG)) {
    // The list is freed first because Quon_croak does not come back here.
    QuonIO_list_free(list);
    Quon_croak("More than one argument to open(,':%s')", tab->name);
  }
  QuonIO_debug("openn(%s,'%s','%s',%d,%x,%o,%p,%d,%p)\n", tab->name, layers ? layers : "(Null)", mode, fd, imode,
               perm, (void *)f, narg, (void *)args);
  // Open gets its own index so that it can have the entries below it opened first, as
  // QuonIOBuf_open does with n - 1.
  f = tab->Open(tab, list, n, mode, fd, imode, perm, f, narg, args);
  // With three entries of which only the last lacks Open, n stops at 1 and entry 2 is pushed here.
  // If that fails, the half-built handle is closed rather than returned.
  if (f && n + 1 < list->cur && QuonIO_apply_layera(f, mode, list, n + 1, list->cur) != 0) {
    Quon_QuonIO_close(f);
    f = nullptr;
  }
  QuonIO_list_free(list);
  return f;
}

// ---- Opening by path and descriptor ----

static QuonIO *S_open_path(const char *path, const char *mode, QuonIO *f) {
  // The mortal scalar is released later by the interpreter, so no path here has to free it.
  SV *name = Quon_sv_2mortal(Quon_newSVpvn(path, strlen(path)));
  return QuonIO_openn(nullptr, mode, -1, 0, 0, f, 1, &name);
}

extern "C" QuonIO *QuonIO_open(const char *path, const char *mode) { return S_open_path(path, mode, nullptr); }

extern "C" QuonIO *QuonIO_reopen(const char *path, const char *mode, QuonIO *f) { return S_open_path(path, mode, f); }

extern "C" QuonIO *QuonIO_fdopen(int fd, const char *mode) {
  return QuonIO_openn(nullptr, mode, fd, 0, 0, nullptr, 0, nullptr);
}

// ---- Standard handles: slots 1, 2 and 3 of the first block ----

extern "C" void QuonIO_stdstreams(void) {
  if (QN_quonio) return;
  (void)QuonIO_allocate();
  // The order fixes the slots: descriptor 0 must land in slot 1, where Quon_QuonIO_stdin looks.
  // These opens pass through QuonIO_resolve_layers, which calls back here while QN_quonio is null,
  // so the allocation has to come first.
  QuonIO_fdopen(0, "Ir");
  QuonIO_fdopen(1, "Iw");
  QuonIO_fdopen(2, "Iw");
}

static inline QuonIO *S_std_handle(int slot) {
  if (!QN_quonio) QuonIO_stdstreams();
  return &QN_quonio[slot];
}

extern "C" QuonIO *Quon_QuonIO_stdin(void) { return S_std_handle(1); }
extern "C" QuonIO *Quon_QuonIO_stdout(void) { return S_std_handle(2); }
extern "C" QuonIO *Quon_QuonIO_stderr(void) { return S_std_handle(3); }

// ---- Duplication and temporary files ----

extern "C" QuonIO *QuonIO_fdupopen(QuonIO *f, CLONE_PARAMS *param, int flags) {
  if (!QuonIOValid(f)) return S_closed<QuonIO *>(nullptr);
  QuonIO_debug("fdupopen f=%p param=%p\n", (void *)f, (void *)param);
  QuonIO *n = QuonIO_allocate();
  if (!n) return nullptr;
  const QuonIO_layer_vtable *tab = (*f)->tab;
  QuonIO *dup = tab->Dup ? tab->Dup(n, f, param, flags) : QuonIOBase_dup(n, f, param, flags);
  // A duplication that failed half-way leaves nothing behind.
  if (!dup && QuonIOValid(n)) Quon_QuonIO_close(n);
  return dup;
}

extern "C" QuonIO *QuonIO_tmpfile(void) {
  static const char tmpl[] = "/QuonIO_XXXXXX";
  std::string path;
  int fd = -1;
  // Under tainting the environment must not choose the directory. An unset or empty TMPDIR, or a
  // failed mkstemp there, leads to /tmp.
  const char *dir = QN_tainting ? nullptr : getenv("TMPDIR");
  if (dir && *dir) {
    path = std::string(dir) + tmpl;
    fd = mkstemp(path.data());
  }
  if (fd < 0) {
    // mkstemp writes the chosen name into the string, so the template is built afresh for the
    // second try.
    path = std::string("/tmp") + tmpl;
    fd = mkstemp(path.data());
  }
  if (fd < 0) return nullptr;
  QuonIO *f = QuonIO_fdopen(fd, "w+");
  if (f)
    (*f)->flags |= LAYERF_TEMP;
  else
    close(fd);
  // The file disappears with its last handle.
  unlink(path.c_str());
  return f;
}

// ---- Character and formatted I/O ----

extern "C" int QuonIO_getc(QuonIO *f) {
  // Unsigned, so that byte 0xFF comes back as 255 and stays distinct from -1 for end of data or
  // error.
  unsigned char c;
  return Quon_QuonIO_read(f, &c, 1) == 1 ? c : -1;
}

extern "C" int QuonIO_ungetc(QuonIO *f, int c) {
  // Refuses the value QuonIO_getc returns at end of data, which would otherwise be pushed back as
  // byte 0xFF.
  if (c == -1) return -1;
  const unsigned char byte = (unsigned char)c;
  return Quon_QuonIO_unread(f, &byte, 1) == 1 ? c : -1;
}

extern "C" SSize_t QuonIO_putc(QuonIO *f, int c) {
  // The result is the count from the write, not the character as with C's putc.
  const char byte = (char)c;
  return Quon_QuonIO_write(f, &byte, 1);
}

// Unlike C's puts, this adds no newline.
extern "C" SSize_t QuonIO_puts(QuonIO *f, const char *s) { return Quon_QuonIO_write(f, s, strlen(s)); }

extern "C" void QuonIO_rewind(QuonIO *f) {
  // Seeking comes first so that clearing also removes an error flag raised by the flush inside the
  // seek.
  Quon_QuonIO_seek(f, 0, SEEK_SET);
  Quon_QuonIO_clearerr(f);
}

extern "C" SSize_t QuonIO_vprintf(QuonIO *f, const char *fmt, va_list ap) {
  va_list args;
  // The copy leaves the caller's ap untouched. It also gives a true va_list to point at, since a
  // va_list parameter may have decayed to a pointer.
  va_copy(args, ap);
  SV *sv = Quon_vnewSVpvf(fmt, &args);
  va_end(args);
  // The length comes from the scalar, so NUL bytes in the formatted text are written too.
  const SSize_t wrote = Quon_QuonIO_write(f, SvPVX(sv), SvCUR(sv));
  SvREFCNT_dec(sv);
  return wrote;
}

extern "C" SSize_t QuonIO_printf(QuonIO *f, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const SSize_t wrote = QuonIO_vprintf(f, fmt, ap);
  va_end(ap);
  return wrote;
}

extern "C" SSize_t QuonIO_stdoutf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const SSize_t wrote = QuonIO_vprintf(Quon_QuonIO_stdout(), fmt, ap);
  va_end(ap);
  return wrote;
}

extern "C" int QuonIO_vsprintf(char *s, int n, const char *fmt, va_list ap) {
  // A negative n would turn into a huge size_t, so it is passed as size 0.
  return Quon_my_vsnprintf(s, n > 0 ? (size_t)n : 0, fmt, ap);
}

extern "C" int QuonIO_sprintf(char *s, int n, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int len = QuonIO_vsprintf(s, n, fmt, ap);
  va_end(ap);
  return len;
}

// ---- Positions ----

// A position is the 64-bit offset's raw bytes in the machine's byte order.
extern "C" int QuonIO_getpos(QuonIO *f, SV *pos) {
  const Off_t posn = Quon_QuonIO_tell(f);
  // A failed tell still stores its -1 in pos; only the return value reports the failure.
  Quon_sv_setpvn(pos, (const char *)&posn, sizeof posn);
  return posn == -1 ? -1 : 0;
}

extern "C" int QuonIO_setpos(QuonIO *f, SV *pos) {
  if (!f || !pos || !SvOK(pos)) return S_noslot(-1);
  STRLEN len;
  const char *bytes = SvPV(pos, len);
  // Only a string of exactly the size QuonIO_getpos stores is accepted. The bytes are then copied
  // out, as string data need not be aligned for an Off_t.
  if (len != sizeof(Off_t)) return S_noslot(-1);
  Off_t posn;
  memcpy(&posn, bytes, sizeof posn);
  return Quon_QuonIO_seek(f, posn, SEEK_SET);
}

// ---- Mode strings ----

extern "C" char *QuonIO_modestr(QuonIO *f, char *buf) {
  // The buffer needs room for three characters, as in "r+" and its NUL. A handle open for both
  // reading and writing gives "r+" or, when appending, "a+", never "w+"; an invalid handle gives
  // an empty string.
  char *s = buf;
  if (QuonIOValid(f)) {
    const U32 flags = (*f)->flags;
    if (flags & LAYERF_APPEND) {
      *s++ = 'a';
      if (flags & LAYERF_CANREAD) *s++ = '+';
    } else if (flags & LAYERF_CANREAD) {
      *s++ = 'r';
      if (flags & LAYERF_CANWRITE) *s++ = '+';
    } else if (flags & LAYERF_CANWRITE) {
      *s++ = 'w';
    }
  }
  *s = '\0';
  return buf;
}

extern "C" char QuonIO_intmode2str(int rawmode, char *mode, int *writing) {
  // O_RDONLY is commonly zero and cannot be tested as a bit, so the masked value is compared
  // whole. For example, O_WRONLY | O_APPEND yields '>', "a" and writing 1, while O_RDWR alone
  // yields '+' and "r+".
  const int access = rawmode & O_ACCMODE;
  const bool append = rawmode & O_APPEND;
  char type;
  char *s = mode;
  if (access == O_RDONLY) {
    type = '<';
    *s++ = 'r';
  } else if (access == O_WRONLY) {
    type = '>';
    *s++ = append ? 'a' : 'w';
  } else {
    type = '+';
    *s++ = append ? 'a' : 'r';
    *s++ = '+';
  }
  *s = '\0';
  if (writing) *writing = access != O_RDONLY;
  return type;
}

extern "C" char *QuonIO_getname(QuonIO *, char *) { Quon_croak("Don't know how to get file name"); }
