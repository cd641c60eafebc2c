// Layer lists, the layer registry, the default stack, layer specifications,
// pushing and popping, the pseudo-layers and the end of the library.
#include "quon.h"
#include "io/internal.h"

#include <cstdlib>
#include <initializer_list>

// ---- Layer lists ----

extern "C" QuonIO_layer_list *QuonIO_list_alloc(void) {
  QuonIO_layer_list *list;
  // The zeroed struct has cur and len at 0 and a null array, so the first push goes straight to
  // the growing branch.
  Newxz(list, 1, QuonIO_layer_list);
  list->refcnt = 1;
  return list;
}

// Gives back one count and frees the list only when the last one goes. A null list is accepted,
// which lets QuonIO_cleanup call it for lists that were never built.
extern "C" void QuonIO_list_free(QuonIO_layer_list *list) {
  if (!list || --list->refcnt > 0) return;
  // Balances the count QuonIO_list_push took on each argument. The layer tables are only pointed
  // to, so they are left alone.
  for (IV i = 0; i < list->cur; i++) SvREFCNT_dec(list->array[i].arg);
  Safefree(list->array);
  Safefree(list);
}

extern "C" void QuonIO_list_push(QuonIO_layer_list *list, const QuonIO_layer_vtable *funcs, SV *arg) {
  if (list->cur >= list->len) {
    // Room grows eight entries at a time: a push at cur 8 with len 8 makes len 16. The array may
    // move here, so pointers into it do not survive a push.
    list->len += 8;
    Renew(list->array, list->len, struct QuonIO_pair);
  }
  list->array[list->cur].funcs = funcs;
  list->array[list->cur].arg = SvREFCNT_inc(arg);
  list->cur++;
}

// The copy gets an array of its own and starts with one count whatever the count of proto. Tables
// and argument scalars are shared, each argument gaining a count through the push.
extern "C" QuonIO_layer_list *QuonIO_clone_list(QuonIO_layer_list *proto, CLONE_PARAMS *) {
  if (!proto) return nullptr;
  QuonIO_layer_list *list = QuonIO_list_alloc();
  for (IV i = 0; i < proto->cur; i++) QuonIO_list_push(list, proto->array[i].funcs, proto->array[i].arg);
  return list;
}

// Does no range check, so the caller must ensure 0 <= n < cur. The scalar stays owned by the list;
// no count is added for the caller.
extern "C" SV *QuonIO_arg_fetch(QuonIO_layer_list *list, IV n) { return list->array[n].arg; }

extern "C" const QuonIO_layer_vtable *QuonIO_layer_fetch(QuonIO_layer_list *list, IV n,
                                                         const QuonIO_layer_vtable *def) {
  // An index outside the list yields def, and it is an error only when the caller gave no def.
  if (n >= 0 && n < list->cur) {
    QuonIO_debug("Layer %ld is %s\n", (long)n, list->array[n].funcs->name);
    return list->array[n].funcs;
  }
  if (def) return def;
  Quon_croak("panic: QuonIO layer array corrupt");
}

// ---- Registry ----

extern "C" void QuonIO_define_layer(const QuonIO_layer_vtable *tab) {
  if (!QN_known_layers) QN_known_layers = QuonIO_list_alloc();
  // Nothing checks for a name already present. Lookup scans from the front, so the first table
  // registered under a name wins.
  QuonIO_list_push(QN_known_layers, tab, nullptr);
  QuonIO_debug("define %s %p\n", tab->name, (const void *)tab);
}

static const QuonIO_layer_vtable *S_lookup_layer(const char *name, Size_t len) {
  if (!QN_known_layers) return nullptr;
  for (IV i = 0; i < QN_known_layers->cur; i++) {
    const QuonIO_layer_vtable *tab = QN_known_layers->array[i].funcs;
    // The name may be a slice of a longer specification without a terminator, so its length
    // decides. Comparing lengths first also rejects prefixes: "std" does not match "stdio".
    if (strlen(tab->name) == len && memEQ(tab->name, name, len)) {
      QuonIO_debug("%.*s => %p\n", (int)len, name, (const void *)tab);
      return tab;
    }
  }
  return nullptr;
}

// Asks the script-level module QuonIO to load the layer, silencing warnings
// while it loads when QuonIO::Layer::NoWarnings exists.
static void S_load_layer_module(const char *name, Size_t len) {
  // A module being loaded may itself ask for an unknown layer, which would start the same load
  // again without end.
  if (QN_in_load_module) Quon_croak("Recursive call to Quon_load_module in QuonIO_find_layer");
  SV *module = Quon_newSVpvn("QuonIO", 6);
  SV *layer = Quon_newSVpvn(name, len);
  CV *hook = Quon_get_cvn_flags("QuonIO::Layer::NoWarnings", 25, 0);
  ENTER;
  // Both globals are saved inside the ENTER/LEAVE scope, before they are changed, so that leaving
  // the scope brings back the old counter and warning hook.
  Quon_save_int(&QN_in_load_module);
  if (hook) {
    Quon_save_generic_svref(&QN_warnhook);
    QN_warnhook = SvREFCNT_inc((SV *)hook);
  }
  QN_in_load_module++;
  Quon_load_module(0, module, nullptr, layer, nullptr);
  QN_in_load_module--;
  LEAVE;
}

extern "C" const QuonIO_layer_vtable *QuonIO_find_layer(const char *name, SSize_t len, int load) {
  // A length of zero or less means that name is terminated and is to be measured.
  const Size_t n = len > 0 ? (Size_t)len : strlen(name);
  const QuonIO_layer_vtable *tab = S_lookup_layer(name, n);
  if (tab) return tab;
  // Loading waits until the default list has two entries. While the first entry after unix is
  // being parsed from the environment cur is still 1, so an unknown name there fails instead of
  // loading a module before any default stack exists.
  if (load && QN_subname && QN_def_layerlist && QN_def_layerlist->cur >= 2) {
    S_load_layer_module(name, n);
    // The second search passes load as 0: a module that did not define the layer ends in NULL
    // rather than in another load.
    return QuonIO_find_layer(name, (SSize_t)n, 0);
  }
  QuonIO_debug("Cannot find %.*s\n", (int)n, name);
  return nullptr;
}

extern "C" SV *QuonIO_tab_sv(const QuonIO_layer_vtable *tab) {
  HV *stash = Quon_gv_stashpvn("QuonIO::Layer", 13, GVFETCH_ADD);
  // The object holds the table's address as an integer and does not own the table. The noinc form
  // hands the new integer's only count to the reference.
  SV *ref = Quon_newRV_noinc(Quon_newSViv(PTR2IV(tab)));
  Quon_sv_bless(ref, stash);
  return ref;
}

// QuonIO::Layer->find(name [, load])
extern "C" void XS_QuonIO__Layer__find(CV *) {
  SV **sp = QN_stack_sp;
  SV **mark = QN_stack_base + POPMARK;
  const SSize_t items = sp - mark;
  // The class itself counts as an item: mark[1] is the class, mark[2] the name and mark[3] the
  // optional load flag.
  if (items < 2) Quon_croak("Usage class->find(name[,load])");
  STRLEN len;
  const char *name = SvPV(mark[2], len);
  const bool load = items > 2 && SvTRUE(mark[3]);
  const QuonIO_layer_vtable *tab = QuonIO_find_layer(name, (SSize_t)len, load);
  // The result replaces the class in the first slot, and the stack then ends there, so exactly one
  // value is returned; an unknown layer gives undef.
  mark[1] = tab ? Quon_sv_2mortal(QuonIO_tab_sv(tab)) : &QN_sv_undef;
  QN_stack_sp = mark + 1;
}

// Installed as the warning hook while a layer module loads.
extern "C" void XS_QuonIO__Layer__NoWarnings(CV *) {
  SV **sp = QN_stack_sp;
  SV **mark = QN_stack_base + POPMARK;
  if (sp - mark >= 1) QuonIO_debug("warning:%s\n", SvPV_nolen(mark[1]));
  QN_stack_sp = mark;
}

extern "C" void Quon_boot_core_QuonIO(void) {
  Quon_newXS("QuonIO::Layer::find", XS_QuonIO__Layer__find, "quonio");
  Quon_newXS("QuonIO::Layer::NoWarnings", XS_QuonIO__Layer__NoWarnings, "quonio");
}

// ---- Default layers ----

extern "C" void QuonIO_default_buffer(QuonIO_layer_list *list) {
  // A stdio table without Set_ptrcnt is passed over in favour of quonio. The static table is the
  // last resort if neither is registered.
  const QuonIO_layer_vtable *tab = QuonIO_find_layer("stdio", 5, 0);
  if (!tab || !tab->Set_ptrcnt) tab = QuonIO_find_layer("quonio", 6, 0);
  if (!tab) tab = &QuonIO_quonio;
  QuonIO_debug("Pushing %s\n", tab->name);
  QuonIO_list_push(list, tab, &QN_sv_undef);
}

extern "C" QuonIO_layer_list *QuonIO_default_layers(void) {
  if (!QN_def_layerlist) {
    // Under tainting the environment is ignored, and the stack is built as if the variable were
    // unset.
    const char *env = QN_tainting ? nullptr : getenv("QUONIO");
    // The list is stored before it is filled because QuonIO_find_layer consults its length during
    // the parsing below.
    QN_def_layerlist = QuonIO_list_alloc();
    for (const QuonIO_layer_vtable *tab : {&QuonIO_unix, &QuonIO_raw, &QuonIO_quonio, &QuonIO_stdio, &QuonIO_crlf,
                                           &QuonIO_mmap, &QuonIO_utf8, &QuonIO_remove, &QuonIO_byte})
      QuonIO_define_layer(tab);
    const QuonIO_layer_vtable *unix_tab = QuonIO_find_layer("unix", 4, 0);
    QuonIO_list_push(QN_def_layerlist, unix_tab ? unix_tab : &QuonIO_unix, &QN_sv_undef);
    if (env)
      (void)QuonIO_parse_layers(QN_def_layerlist, env);
    else
      QuonIO_default_buffer(QN_def_layerlist);
  }
  // Also covers an environment value that added nothing, such as one made only of colons: cur is
  // then 1, and a buffering layer is put above unix.
  if (QN_def_layerlist->cur < 2) QuonIO_default_buffer(QN_def_layerlist);
  return QN_def_layerlist;
}

extern "C" const QuonIO_layer_vtable *QuonIO_default_layer(IV n) {
  QuonIO_layer_list *list = QuonIO_default_layers();
  // Negative positions count from the top. With two entries, -1 becomes 1; -3 becomes -1, which is
  // out of range and yields the stdio table.
  if (n < 0) n += list->cur;
  return QuonIO_layer_fetch(list, n, &QuonIO_stdio);
}

// ---- Specifications ----

static inline bool S_is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
static inline bool S_is_idfirst(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static inline bool S_is_word(char c) { return S_is_idfirst(c) || (c >= '0' && c <= '9'); }

// Finds the ')' matching the '(' at open; '\' makes the next character
// ordinary. Returns NULL when the string ends first.
static const char *S_close_paren(const char *open) {
  // The opening parenthesis is itself counted in the first round. For "(a(b)c)" the depth runs 1,
  // 2, 1, 0, and the last character is returned.
  int nesting = 0;
  for (const char *p = open; *p; p++) {
    if (*p == '(')
      nesting++;
    else if (*p == ')') {
      if (--nesting == 0) return p;
    } else if (*p == '\\' && p[1])
      p++;
  }
  return nullptr;
}

// Appends one entry per name and returns 0 at the end of the string, or -1 at the first bad item.
// Entries appended before the error stay in the list, so a caller that wants all or nothing must
// parse into a list of its own.
extern "C" int QuonIO_parse_layers(QuonIO_layer_list *list, const char *names) {
  if (!names) return 0;
  const char *s = names;
  for (;;) {
    while (S_is_blank(*s) || *s == ':') s++;
    if (!*s) return 0;
    if (!S_is_idfirst(*s)) {
      // The quote mark is chosen so that an offending single quote is shown between double quotes.
      const char q = *s == '\'' ? '"' : '\'';
      if (Quon_ckwarn(WARNCAT_08))
        Quon_warner(WARNCAT_08, "Invalid separator character %c%c%c in QuonIO layer specification %s", q, *s, q, s);
      errno = EINVAL;
      return -1;
    }
    const char *e = s;
    while (S_is_word(*e)) e++;
    const char *arg = nullptr;
    Size_t arglen = 0;
    const char *next = e;
    // The parenthesis must follow the name directly. In "encoding(utf-8):crlf" the name has 8
    // characters, the argument 5, and next is left on the colon. With a blank in between, the next
    // round would reject '(' as a separator.
    if (*e == '(') {
      const char *close = S_close_paren(e);
      if (!close) {
        if (Quon_ckwarn(WARNCAT_08))
          Quon_warner(WARNCAT_08, "Argument list not closed for QuonIO layer \"%.*s\"", (int)strlen(s), s);
        return -1;
      }
      arg = e + 1;
      arglen = (Size_t)(close - arg);
      next = close + 1;
    }
    const QuonIO_layer_vtable *tab = QuonIO_find_layer(s, e - s, 1);
    if (!tab) {
      if (Quon_ckwarn(WARNCAT_08)) Quon_warner(WARNCAT_08, "Unknown QuonIO layer \"%.*s\"", (int)(e - s), s);
      return -1;
    }
    // Empty parentheses give an empty string, while no parentheses give undef, so a layer can tell
    // the two apart.
    SV *argsv = arg ? Quon_newSVpvn(arg, arglen) : &QN_sv_undef;
    QuonIO_list_push(list, tab, argsv);
    // The list took its own count, so the one from creation is dropped. The shared undef was not
    // created here and keeps its count.
    if (arg) SvREFCNT_dec(argsv);
    s = next;
  }
}

// Pushes entries n up to but not including max, in list order, so the last ends on top. Entries
// without a table are skipped. After a failure the layers already pushed stay on the handle.
extern "C" int QuonIO_apply_layera(QuonIO *f, const char *mode, QuonIO_layer_list *layers, IV n, IV max) {
  for (; n < max; n++) {
    const QuonIO_layer_vtable *tab = layers->array[n].funcs;
    if (tab && !QuonIO_push(f, tab, mode, layers->array[n].arg)) return -1;
  }
  return 0;
}

extern "C" int QuonIO_apply_layers(QuonIO *f, const char *mode, const char *names) {
  if (!f || !names) return 0;
  QuonIO_layer_list *list = QuonIO_list_alloc();
  // The whole specification is parsed before anything is pushed, so a misspelt name leaves the
  // handle's layers unchanged.
  int code = QuonIO_parse_layers(list, names);
  if (code == 0) code = QuonIO_apply_layera(f, mode, list, 0, list->cur);
  QuonIO_list_free(list);
  return code;
}

extern "C" int QuonIO_binmode(QuonIO *f, int iotype, int mode, const char *names) {
  QuonIO_debug("QuonIO_binmode f=%p %s %c %x %s\n", (void *)f, QuonIOValid(f) ? (*f)->tab->name : "(Null)", iotype,
               mode, names ? names : "(Null)");
  // Success is nonzero here but 0 in QuonIO_apply_layers, hence the comparison. Layers get no mode
  // on this path and must work out the access themselves, as the stdio layer does from the layers
  // below.
  if (names) return QuonIO_apply_layers(f, nullptr, names) == 0;
  return QuonIO_push(f, &QuonIO_raw, nullptr, nullptr) != nullptr;
}

// ---- Pushing and popping ----

extern "C" QuonIO *QuonIO_push(QuonIO *f, const QuonIO_layer_vtable *tab, const char *mode, SV *arg) {
  // fsize catches a table built for another layout of the struct. A nonzero size must leave room
  // for the common QuonIO_layer header; zero marks a pseudo-layer.
  if (tab->fsize != sizeof(QuonIO_layer_vtable) || (tab->size && tab->size < sizeof(QuonIO_layer)))
    Quon_croak("Layer does not match this quon");
  if (!f) return nullptr;
  if (tab->size) {
    QuonIO_layer *l = (QuonIO_layer *)Quon_safesyscalloc(1, tab->size);
    l->tab = tab;
    // The layer is linked before Pushed runs, so Pushed finds it at *f and the older layers
    // through next.
    l->next = *f;
    *f = l;
    QuonIO_debug("QuonIO_push f=%p %s %s %p\n", (void *)f, tab->name, mode ? mode : "(Null)", (void *)arg);
    if (tab->Pushed && tab->Pushed(f, mode, arg, tab) != 0) {
      // Pushed may already have taken its layer off. Popping without this test would then remove
      // the layer below.
      if (*f == l) QuonIO_pop(f);
      return nullptr;
    }
  } else {
    QuonIO_debug("QuonIO_push f=%p %s %s %p\n", (void *)f, tab->name, mode ? mode : "(Null)", (void *)arg);
    // Nothing is linked for a pseudo-layer; its Pushed acts on the stack as it stands. A
    // successful push can therefore leave fewer layers than before, as "pop" does.
    if (tab->Pushed && tab->Pushed(f, mode, arg, tab) != 0) return nullptr;
  }
  return f;
}

// A layer's Popped may release the last owner of its own handle: a scalar
// layer whose target holds the only reference to the handle's glob frees
// the glob, and with it the glob's I/O value, which closes the same handle
// while the layer is still on it. The handles whose top layer is being
// popped are chained here, innermost first; a close or pop of one of them
// from inside is left to the pop already under way.
namespace {
struct PopFrame {
  QuonIO *f;
  PopFrame *outer;
};
PopFrame *S_popping = nullptr;

struct PopGuard {
  PopFrame frame;
  // The frame lives in the guard on the C stack, so guards must end in the reverse order of their
  // creation.
  explicit PopGuard(QuonIO *f) : frame{f, S_popping} { S_popping = &frame; }
  ~PopGuard() { S_popping = frame.outer; }
};
}  // namespace

bool QuonIO_popping(QuonIO *f) {
  // The whole chain is searched, since one handle's Popped may pop another handle before control
  // comes back to the first.
  for (const PopFrame *p = S_popping; p; p = p->outer)
    if (p->f == f) return true;
  return false;
}

// May leave the layer in place without telling the caller: when a pop of this handle is under way,
// or when Popped returns nonzero. Loops that pop must compare *f with the old layer before moving
// on.
extern "C" void QuonIO_pop(QuonIO *f) {
  if (!QuonIOValid(f) || QuonIO_popping(f)) return;
  QuonIO_layer *l = *f;
  QuonIO_debug("QuonIO_pop f=%p %s\n", (void *)f, l->tab->name);
  if (l->tab->Popped) {
    PopGuard guard(f);
    if (l->tab->Popped(f) != 0) return;
  }
  *f = l->next;
  // Only the layer's struct is freed here; what it holds must have been released by its Popped.
  Safefree(l);
}

// ---- Pseudo-layers ----

// Leaves only binary-safe layers: each layer's Binmode runs (popping it or
// clearing its UTF-8 flag), layers without one are popped.
extern "C" int QuonIORaw_pushed(QuonIO *f, const char *, SV *, const QuonIO_layer_vtable *) {
  if (!QuonIOValid(f)) return -1;
  Quon_QuonIO_flush(f);
  QuonIO *t = f;
  while (QuonIOValid(t)) {
    QuonIO_layer *l = *t;
    if (l->tab->Binmode) {
      if (l->tab->Binmode(t) != 0) return -1;
    } else {
      QuonIO_pop(t);
    }
    // Step down only if the layer is still there. After a pop the same slot already holds the next
    // layer, and stepping would skip it.
    if (*t == l) t = QuonIONext(t);
  }
  if (!QuonIOValid(f)) return -1;
  QuonIO_debug(":raw f=%p :%s\n", (void *)f, (*f)->tab->name);
  return 0;
}

extern "C" QuonIO *QuonIORaw_open(const QuonIO_layer_vtable *, QuonIO_layer_list *layers, IV n, const char *mode,
                                  int fd, int imode, int perm, QuonIO *old, int narg, SV **args) {
  // The bottom default layer does the open, given n - 1 so that it starts from the entry below
  // this one.
  const QuonIO_layer_vtable *tab = QuonIO_default_layer(0);
  if (!tab || !tab->Open) return S_noslot<QuonIO *>(nullptr);
  return tab->Open(tab, layers, n - 1, mode, fd, imode, perm, old, narg, args);
}

extern "C" int QuonIOUtf8_pushed(QuonIO *f, const char *, SV *, const QuonIO_layer_vtable *tab) {
  if (!QuonIOValid(f)) return -1;
  // Serves both "utf8" and "bytes": the kind of the table being pushed decides whether the top
  // layer's flag is set or cleared.
  if (tab->kind & LAYERK_UTF8)
    (*f)->flags |= LAYERF_UTF8;
  else
    (*f)->flags &= ~(U32)LAYERF_UTF8;
  return 0;
}

extern "C" int QuonIOPop_pushed(QuonIO *f, const char *, SV *, const QuonIO_layer_vtable *) {
  if (!QuonIOValid(f)) return -1;
  // Pending output must be written while the layer that buffers it is still on the stack.
  Quon_QuonIO_flush(f);
  QuonIO_pop(f);
  return 0;
}

// Pseudo-layers are never stacked; every slot but these is empty.
static constexpr QuonIO_layer_vtable S_pseudo(const char *name, U32 kind, decltype(QuonIO_layer_vtable::Pushed) pushed,
                                              decltype(QuonIO_layer_vtable::Popped) popped,
                                              decltype(QuonIO_layer_vtable::Open) open) {
  // Value-initialisation leaves size at 0, which is what makes QuonIO_push run Pushed without
  // stacking anything.
  QuonIO_layer_vtable tab{};
  tab.fsize = sizeof(QuonIO_layer_vtable);
  tab.name = name;
  tab.kind = kind;
  tab.Pushed = pushed;
  tab.Popped = popped;
  tab.Open = open;
  return tab;
}

#define QUONIO_PSEUDO(cname, lname, kinds, pushed, popped, open) \
  extern "C" const QuonIO_layer_vtable cname = S_pseudo(lname, kinds, pushed, popped, open);

QUONIO_PSEUDO(QuonIO_raw, "raw", LAYERK_DUMMY, QuonIORaw_pushed, QuonIOBase_popped, QuonIORaw_open)
QUONIO_PSEUDO(QuonIO_utf8, "utf8", LAYERK_DUMMY | LAYERK_UTF8, QuonIOUtf8_pushed, nullptr, nullptr)
QUONIO_PSEUDO(QuonIO_byte, "bytes", LAYERK_DUMMY, QuonIOUtf8_pushed, nullptr, nullptr)
QUONIO_PSEUDO(QuonIO_remove, "pop", LAYERK_DUMMY | LAYERK_UTF8, QuonIOPop_pushed, nullptr, nullptr)

// ---- Description of a handle ----

extern "C" AV *QuonIO_get_layers(QuonIO *f) {
  // Each layer adds three values, from the top down: name, argument and flags. Two layers give six
  // values; a missing name or argument becomes undef so that the groups stay aligned.
  AV *av = Quon_newAV();
  if (!QuonIOValid(f)) return av;
  for (QuonIO *h = f; QuonIOValid(h); h = QuonIONext(h)) {
    QuonIO_layer *l = *h;
    const bool named = l->tab && l->tab->name;
    Quon_av_push(av, named ? Quon_newSVpvn(l->tab->name, strlen(l->tab->name)) : Quon_newSV(0));
    SV *arg = l->tab && l->tab->Getarg ? l->tab->Getarg(h, nullptr, 0) : nullptr;
    Quon_av_push(av, arg ? arg : Quon_newSV(0));
    Quon_av_push(av, Quon_newSViv((IV)l->flags));
  }
  return av;
}

// ---- End of the interpreter ----

extern "C" void QuonIO_destruct(void) {
  for (QuonIO *block = QN_quonio; block; block = S_next_block(block)) {
    for (int i = 1; i < QUONIO_TABLE_SIZE; i++) {
      QuonIO *x = &block[i];
      while (QuonIOValid(x)) {
        QuonIO_layer *l = *x;
        // Only layers marked for destruction go now; the others stay usable until QuonIO_cleanup.
        if (l->tab->kind & LAYERK_DESTRUCT) {
          QuonIO_debug("Destruct popping %s\n", l->tab->name);
          Quon_QuonIO_flush(x);
          QuonIO_pop(x);
        }
        // If the pop was declined the layer is still there, and moving past it keeps the loop from
        // running forever.
        if (*x == l) x = QuonIONext(x);
      }
    }
  }
}

extern "C" void QuonIO_cleanup(void) {
  QuonIO_debug("Cleanup layers\n");
  // The standard descriptors outlive their handles.
  for (int fd = 0; fd < 3; fd++) QuonIOUnix_refcnt_inc(fd);
  QuonIO_cleantable(&QN_quonio);
  for (int fd = 0; fd < 3; fd++) QuonIOUnix_refcnt_dec(fd);
  QuonIO_list_free(QN_known_layers);
  // Cleared so that a later QuonIO_define_layer or QuonIO_default_layers builds a new list instead
  // of using freed memory.
  QN_known_layers = nullptr;
  QuonIO_list_free(QN_def_layerlist);
  QN_def_layerlist = nullptr;
}

extern "C" void QuonIO_teardown(void) {
  // Belongs after QuonIO_cleanup, which still changes the descriptor counts. Resetting the size
  // makes a second call do nothing.
  if (QN_quonio_fd_refcnt_size) {
    free(QN_quonio_fd_refcnt);
    QN_quonio_fd_refcnt = nullptr;
    QN_quonio_fd_refcnt_size = 0;
  }
}
