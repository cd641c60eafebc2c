// Globs and stashes: glob records, turning values into globs, stash lookup
// by package name, full names, the "used only once" check, file-name globs,
// downgrading, and the symbol lookup with its magical names.
//
// A stash is a hash from names to globs; a package "A::B" is the hash in
// the glob "B::" of the stash of "A", and every package hangs off the main
// stash (QN_defstash, also "main::"). A stash entry is a glob, or, until
// something needs the glob, a cheaper stand-in: a declaration ("sub f;"
// or a prototype string) or a reference to a constant. Any lookup that
// adds turns the stand-in into a glob (gv_init), keeping what it said:
// a constant becomes a constant sub, a declaration an empty sub. A glob
// whose only content is such a constant sub may shrink back to the
// reference (gv_try_downgrade) when nothing else holds either.
//
// The slots of a glob live in a shared record (GP): aliases made by glob
// assignment share it and count it (gp_refcnt); gp_egv is the glob that
// made it. A method found by inheritance is cached in the glob's code slot
// with gp_cvgen naming the generation it is valid for; a real sub has
// gp_cvgen 0. A code value counts the glob that names it, so its name
// outlives the glob's place in the stash (see cv_set_gv).
//
// GVf_MULTI marks a glob seen more than once (or declared): a glob created
// by a name starting with a letter and not marked by the end of the
// compilation is "used only once". An unqualified name belongs to main
// when it is not a word (punctuation, digits) or is one of _, ENV, INC,
// SIG, ARGV, ARGVOUT, STDIN, STDOUT and STDERR; any other to the package
// being compiled (under strict vars a variable only if imported, $a and
// $b always), or at run time the package of the running statement.
// Magic is attached when a special name's glob is created, so that a
// name never used costs nothing.
#include "quon.h"
#include "value/internal.h"

// A temporary key buffer: on the stack up to 128 bytes, else on the heap.
namespace {
class KeyBuffer {
 public:
  KeyBuffer(const char *a, STRLEN alen, const char *b, STRLEN blen) : len_(alen + blen) {
    data_ = len_ + 1 <= sizeof local_ ? local_ : (char *)Quon_safesysmalloc(len_ + 1);
    memcpy(data_, a, alen);
    memcpy(data_ + alen, b, blen);
    data_[len_] = '\0';
  }
  ~KeyBuffer() {
    if (data_ != local_) Safefree(data_);
  }
  KeyBuffer(const KeyBuffer &) = delete;
  KeyBuffer &operator=(const KeyBuffer &) = delete;
  const char *data() const { return data_; }
  STRLEN len() const { return len_; }

 private:
  char local_[129];
  char *data_;
  STRLEN len_;
};
}  // namespace

static const char *S_file_name_of(const COP *cop, STRLEN *len) {
  if (cop && cop->cop_filegv && GvGP(cop->cop_filegv) && GvSV(cop->cop_filegv)) {
    SV *name = GvSV(cop->cop_filegv);
    if (SvPOK(name)) {
      *len = SvCUR(name);
      return SvPVX(name);
    }
  }
  *len = 0;
  return "";
}

// ---- Glob records ----

extern "C" GP *Quon_newGP(GV *gv) {
  STRLEN len;
  const char *file = S_file_name_of(QN_curcop, &len);
  GP *gp;
  Newxz(gp, 1, GP);
  gp->gp_line = QN_curcop ? CopLINE(QN_curcop) : 0;
  gp->gp_file_hek = Quon_share_hek(file, (I32)len, Quon_hash_oaat(QN_hash_seed, file, len));
  gp->gp_refcnt = 1;
  gp->gp_egv = gv;
  return gp;
}

extern "C" GP *Quon_gp_ref(GP *gp) {
  if (!gp) return nullptr;
  ++gp->gp_refcnt;
  if (gp->gp_cvgen) {
    // Aliases never share an inherited method's cache entry.
    SvREFCNT_dec(gp->gp_cv);
    gp->gp_cv = nullptr;
    gp->gp_cvgen = 0;
  }
  return gp;
}

// A code value holds a count on the glob that names it, so that the name
// stays readable (caller, warnings, overload tables) however long the code
// outlives its glob's place in a package. A named sub and its glob hold
// each other; the stash breaks that pair when the glob leaves it, by giving
// the sub an "__ANON__" glob instead.
extern "C" void Quon_cv_set_gv(CV *cv, GV *gv) {
  GV *const old = CvGV(cv);
  if (old == gv) return;
  CvGV(cv) = gv ? (GV *)SvREFCNT_inc((SV *)gv) : nullptr;
  SvREFCNT_dec((SV *)old);
}

extern "C" void Quon_gp_free(GV *gv) {
  if (!isGV_with_GP(gv)) return;
  GP *gp = GvGP(gv);
  if (!gp) return;
  if (gp->gp_cv) ++QN_method_stamp;  // the glob's code leaves it
  if (gp->gp_refcnt == 0) {
    if (Quon_ckwarn_d(WARNCAT_24)) Quon_warner(WARNCAT_24, "Attempt to free unreferenced glob pointers");
    return;
  }
  if (--gp->gp_refcnt > 0) {
    if (gp->gp_egv == gv) gp->gp_egv = nullptr;
    GvGP(gv) = nullptr;
    return;
  }
  if (gp->gp_file_hek) Quon_unshare_hek(gp->gp_file_hek);
  SvREFCNT_dec(gp->gp_sv);
  SvREFCNT_dec(gp->gp_av);
  if (HV *hv = gp->gp_hv) {
    const char *name = HvNAME_get(hv);
    if (name && QN_stashcache) {
      // Call sites that remember the class name's package see it go.
      ++QN_method_stamp;
      Quon_hv_common_key_len(QN_stashcache, name, HvNAMELEN_get(hv), HVACT_DELETE | G_DISCARD, nullptr, 0);
    }
    SvREFCNT_dec(hv);
  }
  SvREFCNT_dec(gp->gp_io);
  SvREFCNT_dec(gp->gp_cv);
  SvREFCNT_dec(gp->gp_form);
  Safefree(gp);
  GvGP(gv) = nullptr;
}

extern "C" void Quon_gv_name_set(GV *gv, const char *name, U32 len, U32 flags) {
  if (len > 0x7fffffffU) Quon_croak("panic: gv name too long (%lu)", (unsigned long)len);
  if (!(flags & 1) && GvNAME_HEK(gv)) Quon_unshare_hek(GvNAME_HEK(gv));
  GvNAME_HEK(gv) = Quon_share_hek(name, (I32)len, Quon_hash_oaat(QN_hash_seed, name, len));
}

// ---- Turning a value into a glob ----

extern "C" void Quon_gv_init(GV *gv, HV *stash, const char *name, STRLEN len, int multi) {
  SV *const sv = (SV *)gv;
  const svtype old_type = SvTYPE(sv);
  const bool declaration = old_type > SVt_NULL;
  const bool has_proto = SvPOK(sv);
  const bool is_const = SvROK(sv);
  const bool imported_const = is_const && (SvFLAGS(sv) & SVp_SCREAM);
  char *proto = nullptr;
  STRLEN proto_len = 0;
  SV *constant = nullptr;

  if (is_const) {
    constant = SvRV(sv);
    switch (SvTYPE(constant)) {
      case SVt_PVAV:
      case SVt_PVHV:
      case SVt_PVCV:
      case SVt_PVFM:
      case SVt_PVIO:
        Quon_croak("Cannot convert a reference to %s to typeglob", Quon_sv_reftype(constant, 0));
      default:
        break;
    }
    SvROK_off(sv);
    SvRV_set(sv, nullptr);
  } else if (has_proto) {
    proto_len = SvCUR(sv);
    proto = Quon_savepvn(SvPVX(sv), proto_len);
  }

  if (old_type < SVt_PVGV) {
    if (old_type >= SVt_PV) SvCUR_set(sv, 0);
    Quon_sv_upgrade(sv, SVt_PVGV);
  }
  if (SvLEN(sv) && SvPVX(sv)) {
    Safefree(SvPVX(sv));
    SvPV_set(sv, nullptr);
    SvLEN_set(sv, 0);
  }
  SvFLAGS(sv) &= ~(U32)(SVf_IOK | SVp_IOK | SVf_IVisUV | SVf_POK | SVp_POK | SVf_NOK | SVp_NOK);
  SvFLAGS(sv) |= SVp_SCREAM;
  GvGP(gv) = Quon_newGP(gv);
  GvSTASH(gv) = stash;
  if (stash) Quon_sv_add_backref((SV *)stash, sv);
  GvFLAGS(gv) = 0;
  Quon_gv_name_set(gv, name, (U32)len, 1);
  if (multi || declaration) GvFLAGS(gv) |= GVf_MULTI;

  if (!declaration) return;
  ENTER;
  CV *cv;
  if (is_const) {
    KeyBuffer copy(name, len, "", 0);
    cv = Quon_newCONSTSUB(stash, copy.data(), constant);
    if (imported_const) GvFLAGS(gv) |= GVf_IMPORTED_CV;
  } else {
    Quon_start_subparse(0, 0);
    cv = QN_compcv;
    QN_compcv = nullptr;
  }
  LEAVE;
  GvCV(gv) = cv;
  GvCVGEN(gv) = 0;
  Quon_mro_method_changed_in(GvSTASH(gv));
  Quon_cv_set_gv(cv, gv);
  STRLEN flen;
  CvFILE(cv) = (char *)S_file_name_of(QN_curcop, &flen);
  CvSTASH(cv) = QN_curstash;
  if (proto) Quon_sv_usepvn_flags((SV *)cv, proto, proto_len, SV_HAS_TRAILING_NUL);
}

static void S_gv_init_sv(GV *gv, svtype sv_type) {
  switch (sv_type) {
    case SVt_PVIO:
    case SVt_PVAV:
    case SVt_PVHV:
      Quon_gv_add_by_type(gv, sv_type);
      break;
    case SVt_NULL:
    case SVt_PVGV:
    case SVt_PVCV:
    case SVt_PVFM:
      break;
    default:
      Quon_gv_add_by_type(gv, SVt_PV);
      break;
  }
}

static bool S_op_is_dir_op(void) {
  if (!QN_op) return false;
  switch (QN_op->op_type) {
    case OP_READDIR:
    case OP_TELLDIR:
    case OP_SEEKDIR:
    case OP_REWINDDIR:
    case OP_CLOSEDIR:
      return true;
    default:
      return false;
  }
}

extern "C" GV *Quon_gv_add_by_type(GV *gv, svtype type) {
  if (!gv || SvTYPE(gv) != SVt_PVGV) {
    const char *what = type == SVt_PVHV   ? "hash"
                       : type == SVt_PVAV ? "array"
                       : type == SVt_PVIO ? (S_op_is_dir_op() ? "dirhandle" : "filehandle")
                                          : "scalar";
    Quon_croak("Bad symbol for %s", what);
  }
  SV **slot;
  svtype make = type;
  switch (type) {
    case SVt_PVHV: slot = (SV **)&GvHV(gv); break;
    case SVt_PVAV: slot = (SV **)&GvAV(gv); break;
    case SVt_PVIO: slot = (SV **)&GvIOp(gv); break;
    default:
      slot = &GvSV(gv);
      make = SVt_NULL;
      break;
  }
  if (!*slot) *slot = Quon_newSV_type(make);
  return gv;
}

// ---- Stashes and names ----

// Packages found by name, remembered for the lookups that follow (bless,
// class-method calls, can and isa name the same few classes over and over).
// An entry holds the name and, for each "::"-separated part of it, the
// glob of that part and the package in the glob's hash slot. It is still
// what a fresh lookup finds while
//   - no package entry has been replaced or has left since (every such
//     change moves QN_method_stamp, and a glob leaves only so, so the globs
//     remembered are alive and are still the entries for their parts), and
//   - every glob still holds the package remembered for it (a glob
//     assignment or `undef *Name::` changes the glob's record or its hash
//     slot, not the entry; a package freed or renamed moves the stamp, so
//     an address cannot come back as another package unseen), and
//   - the main package is the one the lookup started from.
// Anything else (a name with "'", an empty part, more parts or longer than
// an entry holds) is simply not remembered.
namespace {
constexpr unsigned kStashMemorySlots = 32;
constexpr unsigned kStashMemoryParts = 4;
constexpr unsigned kStashMemoryName = 56;
struct StashMemory {
  U32 stamp;  // QN_method_stamp when filled; never 0 once filled
  U32 len;
  U32 parts;
  HV *root;
  GV *globs[kStashMemoryParts];
  HV *stashes[kStashMemoryParts];  // the last is the package looked up
  char name[kStashMemoryName];
};
StashMemory S_stash_memory[kStashMemorySlots];
}  // namespace

static inline StashMemory *S_stash_memory_slot(const char *name, U32 len) {
  U32 h = len;
  for (U32 i = 0; i < len; ++i) h = h * 31 + (U8)name[i];
  return &S_stash_memory[(h ^ (h >> 7)) & (kStashMemorySlots - 1)];
}

static HV *S_remembered_stash(const char *name, U32 len) {
  const StashMemory *const m = S_stash_memory_slot(name, len);
  if (m->stamp != QN_method_stamp || m->len != len || m->root != QN_defstash || memcmp(m->name, name, len) != 0)
    return nullptr;
  for (U32 i = 0; i < m->parts; ++i) {
    const GV *const gv = m->globs[i];
    if (!GvGP(gv) || GvHV(gv) != m->stashes[i]) return nullptr;
  }
  return m->stashes[m->parts - 1];
}

// Walks the name's parts again without adding anything and remembers what
// it passes when that ends at stash.
static void S_remember_stash(const char *name, U32 len, HV *stash) {
  if (len == 0 || len > kStashMemoryName || QN_method_stamp == 0 || !QN_defstash) return;
  StashMemory m{};
  HV *level = QN_defstash;
  for (U32 start = 0; start <= len;) {
    U32 end = start;
    while (end < len && !(name[end] == ':' && end + 1 < len && name[end + 1] == ':')) {
      if (name[end] == '\'' || name[end] == ':') return;
      ++end;
    }
    // Only tables that run no code of their own are walked again.
    if (end == start || m.parts == kStashMemoryParts || !stash_is_plain(level)) return;
    KeyBuffer key(name + start, end - start, "::", 2);
    HE *const he = Quon_stash_entry(level, key.data(), key.len(), 0);
    GV *const gv = he ? (GV *)HeVAL(he) : nullptr;
    if (!gv || !isGV_with_GP(gv) || !GvHV(gv)) return;
    level = GvHV(gv);
    m.globs[m.parts] = gv;
    m.stashes[m.parts++] = level;
    start = end + 2;
  }
  if (level != stash) return;
  m.stamp = QN_method_stamp;
  m.len = len;
  m.root = QN_defstash;
  memcpy(m.name, name, len);
  *S_stash_memory_slot(name, len) = m;
}

extern "C" HV *Quon_gv_stashpvn(const char *name, U32 len, I32 flags) {
  if (HV *const known = S_remembered_stash(name, len)) return known;
  KeyBuffer key(name, len, "::", 2);
  GV *gv = Quon_gv_fetchpvn_flags(key.data(), key.len(), flags, SVt_PVHV);
  if (!gv) return nullptr;
  if (!GvHV(gv)) GvHV(gv) = (HV *)Quon_newSV_type(SVt_PVHV);
  HV *stash = GvHV(gv);
  if (!HvNAME_get(stash)) Quon_hv_name_set(stash, name, len, 0);
  S_remember_stash(name, len, stash);
  return stash;
}

extern "C" HV *Quon_gv_stashpv(const char *name, I32 flags) {
  return Quon_gv_stashpvn(name, (U32)strlen(name), flags);
}

extern "C" HV *Quon_gv_stashsv(SV *sv, I32 flags) {
  STRLEN len;
  const char *name = SvPV_const(sv, len);
  return Quon_gv_stashpvn(name, (U32)len, flags);
}

extern "C" void Quon_gv_fullname4(SV *sv, const GV *gv, const char *prefix, bool keepmain) {
  HV *stash = GvSTASH(gv);
  if (!stash) {
    SvOOK_off(sv);
    SvFLAGS(sv) &= ~(U32)(SVf_OK | SVf_UTF8 | SVf_IVisUV);
    return;
  }
  Quon_sv_setpv(sv, prefix ? prefix : "");
  const char *pkg = HvNAME_get(stash);
  if (!pkg) pkg = "__ANON__";
  if (keepmain || strNE(pkg, "main")) {
    Quon_sv_catpv(sv, pkg);
    sv_catpvs(sv, "::");
  }
  sv_catpvn(sv, GvNAME(gv), (STRLEN)GvNAMELEN(gv));
}

extern "C" void Quon_gv_efullname4(SV *sv, const GV *gv, const char *prefix, bool keepmain) {
  const GV *egv = GvGP(gv) && GvEGV(gv) ? GvEGV(gv) : gv;
  Quon_gv_fullname4(sv, egv, prefix, keepmain);
}

static bool S_is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

extern "C" void Quon_gv_check(HV *stash) {
  if (!HvARRAY(stash)) return;
  for (STRLEN i = 0; i <= HvMAX(stash); ++i) {
    for (HE *entry = HvARRAY(stash)[i]; entry; entry = HeNEXT(entry)) {
      const char *key = HeKEY(entry);
      const I32 klen = HeKLEN(entry);
      GV *gv = (GV *)HeVAL(entry);
      if (klen > 0 && key[klen - 1] == ':' && SvTYPE(gv) == SVt_PVGV && isGV_with_GP(gv) && GvGP(gv) &&
          GvHV(gv)) {
        HV *sub = GvHV(gv);
        if (sub != QN_defstash && sub != stash) Quon_gv_check(sub);
        continue;
      }
      if (klen < 1 || !S_is_ascii_letter(key[0])) continue;
      if (SvTYPE(gv) != SVt_PVGV || !isGV_with_GP(gv) || (GvFLAGS(gv) & GVf_MULTI)) continue;
      if (QN_curcop && GvGP(gv)) {
        QN_curcop->cop_line = GvLINE(gv);
        HEK *file = GvFILE_HEK(gv);
        GV *filegv = file ? Quon_gv_fetchfile_flags(HEK_KEY(file), (STRLEN)HEK_LEN(file), 0) : nullptr;
        if (filegv) {
          SvREFCNT_dec(QN_curcop->cop_filegv);
          QN_curcop->cop_filegv = (GV *)SvREFCNT_inc(filegv);
        }
      }
      Quon_warner(WARNCAT_14, "Name \"%s::%s\" used only once: possible typo", HvNAME_get(stash), GvNAME(gv));
    }
  }
}

extern "C" GV *Quon_newGVgen(const char *pack) {
  SV *name = Quon_newSVpvf("%s::_GEN_%ld", pack, (long)QN_gensym++);
  GV *gv = Quon_gv_fetchpvn_flags(SvPVX(name), SvCUR(name), GVFETCH_ADD, SVt_PVGV);
  SvREFCNT_dec(name);
  return gv;
}

extern "C" GV *Quon_gv_fetchfile_flags(const char *name, STRLEN len, U32 flags) {
  (void)flags;
  if (!QN_defstash) return nullptr;
  KeyBuffer key("_<", 2, name, len);
  SV **slot = (SV **)Quon_hv_common_key_len(QN_defstash, key.data(), (I32)key.len(),
                                             HVACT_LVALUE | HVACT_SLOT, nullptr, 0);
  GV *gv = (GV *)*slot;
  if (!isGV_with_GP(gv)) {
    Quon_gv_init(gv, QN_defstash, key.data(), key.len(), 0);
    Quon_sv_setpvn(GvSVn(gv), name, len);
    if (QN_quondb & (0x2 | 0x400)) {
      Quon_gv_add_by_type(gv, SVt_PVAV);
      Quon_gv_add_by_type(gv, SVt_PVHV);
      Quon_sv_magic((SV *)GvHV(gv), nullptr, QUON_MAGIC_dbfile, nullptr, 0);
    }
  }
  return gv;
}

extern "C" GV *Quon_gv_fetchfile(const char *name) { return Quon_gv_fetchfile_flags(name, strlen(name), 0); }

extern "C" SV *Quon_gv_const_sv(GV *gv) {
  if (SvTYPE(gv) == SVt_PVGV) {
    if (!GvGP(gv) || !GvCV(gv) || GvCVGEN(gv)) return nullptr;
    return Quon_cv_const_sv(GvCV(gv));
  }
  return SvROK(gv) ? SvRV(gv) : nullptr;
}

extern "C" void Quon_gv_try_downgrade(GV *gv) {
  if (SvTYPE(gv) != SVt_PVGV || !isGV_with_GP(gv)) return;
  // The stash's count, and the named sub's when it is the glob's own.
  CV *const own = GvGP(gv) && !GvCVGEN(gv) && GvCV(gv) && CvGV(GvCV(gv)) == gv ? GvCV(gv) : nullptr;
  if (SvREFCNT(gv) != (own ? 2U : 1U)) return;
  if (SvFLAGS(gv) & (SVf_READONLY | SVf_FAKE | SVs_GMG | SVs_SMG | SVs_RMG | SVs_OBJECT)) return;
  GP *gp = GvGP(gv);
  if (!gp || (GvFLAGS(gv) & GVf_INTRO) || gp->gp_refcnt != 1) return;
  if (gp->gp_sv || gp->gp_av || gp->gp_hv || gp->gp_io || gp->gp_form) return;
  if (gp->gp_egv != gv) return;
  HV *stash = GvSTASH(gv);
  if (!stash) return;
  const char *name = GvNAME(gv);
  const I32 namelen = HEK_UTF8(GvNAME_HEK(gv)) ? -GvNAMELEN(gv) : GvNAMELEN(gv);
  CV *cv = gp->gp_cv;
  if (!cv) {
    Quon_hv_common_key_len(stash, name, namelen, HVACT_DELETE | G_DISCARD, nullptr, 0);
    return;
  }
  const U16 forbidden = CVf_METHOD | CVf_LVALUE | CVf_CLONE | CVf_CLONED | CVf_ANON | CVf_UNIQUE | CVf_NODEBUG;
  if (!(GvFLAGS(gv) & GVf_MULTI)) return;
  if (SvFLAGS(cv) & (SVs_GMG | SVs_SMG | SVs_RMG | SVs_OBJECT | SVf_READONLY)) return;
  if (CvSTASH(cv) != stash || CvGV(cv) != gv) return;
  if (!(CvFLAGS(cv) & CVf_CONST) || (CvFLAGS(cv) & forbidden)) return;
  // Code that still holds the constant sub would keep a glob that is no
  // glob any more as its name.
  if (SvREFCNT(cv) != 1) return;
  SV **entry = (SV **)Quon_hv_common_key_len(stash, name, namelen, HVACT_SLOT, nullptr, 0);
  if (!entry || *entry != (SV *)gv) return;
  SV *value = SvREFCNT_inc(CvXSUBANY(cv).any_sv);
  // The sub goes with the glob; its count on the glob is taken back first.
  CvGV(cv) = nullptr;
  --SvREFCNT(gv);
  Quon_sv_clear((SV *)gv);
  SvFLAGS(gv) = SVt_IV | SVf_ROK;
  SvANY(gv) = (struct xpvgv *)((char *)&gv->sv_u.svu_iv - offsetof(struct xpviv, xiv_u));
  SvRV_set(gv, value);
}

// ---- Symbol lookup ----

static inline bool S_adding(I32 flags) {
  return (flags & ~(I32)(GVFETCH_NOADD_NOINIT | GVFETCH_NOEXPAND | GVFETCH_NOTQUAL | SVf_UTF8)) != 0;
}

// Fetches the stash entry for a key; NULL when it is missing or undef.
static SV **S_stash_slot(HV *stash, const char *key, STRLEN len, bool add) {
  SV **slot = (SV **)Quon_hv_common_key_len(stash, key, (I32)len, add ? (HVACT_LVALUE | HVACT_SLOT) : HVACT_SLOT,
                                            nullptr, 0);
  if (!slot || !*slot || *slot == &QN_sv_undef) return nullptr;
  return slot;
}

static bool S_is_main_word(const char *name, STRLEN len) {
  switch (len) {
    case 1: return name[0] == '_';
    case 3: return memEQ(name, "INC", 3) || memEQ(name, "ENV", 3) || memEQ(name, "SIG", 3);
    case 4: return memEQ(name, "ARGV", 4);
    case 5: return memEQ(name, "STDIN", 5);
    case 6: return memEQ(name, "STDOUT", 6) || memEQ(name, "STDERR", 6);
    case 7: return memEQ(name, "ARGVOUT", 7);
    default: return false;
  }
}

static bool S_is_word(const char *name, STRLEN len) {
  if (len == 0) return false;
  const U8 c = (U8)name[0];
  if (S_is_ascii_letter((char)c) || c == '_') return true;
  if (c >= 0xC0 && c <= 0xFD && !(QN_curcop && (QN_curcop->cop_hints & 0x8)))
    return Quon_is_utf8_idcont((const U8 *)name) && !Quon_is_utf8_digit((const U8 *)name);
  return false;
}

static char S_sigil_of(svtype sv_type) {
  switch (sv_type) {
    case SVt_PVAV: return '@';
    case SVt_PVHV: return '%';
    default: return '$';
  }
}

// The strict-vars rule: returns true when the unqualified name may be used.
static bool S_strict_allows(HV *stash, const char *name, STRLEN len, svtype sv_type) {
  if (len == 1 && (name[0] == 'a' || name[0] == 'b')) return true;
  SV **slot = S_stash_slot(stash, name, len, false);
  if (!slot || !isGV_with_GP(*slot)) return false;
  GV *gv = (GV *)*slot;
  U32 needed = 0;
  if (sv_type == SVt_PVAV)
    needed = GVf_IMPORTED_AV;
  else if (sv_type == SVt_PVHV)
    needed = GVf_IMPORTED_HV;
  else if (sv_type != SVt_NULL && sv_type < SVt_PVGV)
    needed = GVf_IMPORTED_SV;
  if (!needed || (GvFLAGS(gv) & needed)) return true;
  KeyBuffer copy(name, len, "", 0);
  Quon_warn("Variable \"%c%s\" is not imported%s", S_sigil_of(sv_type), copy.data(),
            GvGP(gv) && GvCV(gv) && !GvCVGEN(gv) ? "" : "");
  if (GvGP(gv) && GvCV(gv) && !GvCVGEN(gv)) Quon_warn("\t(Did you mean &%s instead?)\n", copy.data());
  return false;
}

static HV *S_stash_for_unqualified(const char *name, STRLEN len, I32 flags, svtype sv_type, bool *refused) {
  *refused = false;
  if (!S_is_word(name, len) || S_is_main_word(name, len)) return QN_defstash;
  if (QN_curcop == &QN_compiling) {
    HV *stash = QN_curstash;
    if (S_adding(flags) && (QN_hints & 0x400) && sv_type != SVt_PVCV && sv_type != SVt_PVGV &&
        sv_type != SVt_PVFM && sv_type != SVt_PVIO && !S_strict_allows(stash, name, len, sv_type)) {
      *refused = true;
      const char *sigil = sv_type == SVt_PVAV ? "@" : sv_type == SVt_PVHV ? "%" : sv_type == SVt_NULL ? "" : "$";
      KeyBuffer copy(name, len, "", 0);
      // Queued like every compile error: with the location of the statement.
      SV *msg = Quon_mess("Global symbol \"%s%s\" requires explicit package name", sigil, copy.data());
      if (QN_hints & 0x800000) SvUTF8_on(msg);
      Quon_qerror(msg);
      GV *none = Quon_gv_fetchpvn_flags("<none>::", 8, GVFETCH_ADDMULTI, SVt_PVHV);
      return none ? GvHV(none) : nullptr;
    }
    return stash;
  }
  return QN_curcop && CopSTASH(QN_curcop) ? CopSTASH(QN_curcop) : QN_defstash;
}

static HV *S_require_tie_mod(GV *gv, char varchar, SV *module, const char *method, I32 flags);

static void S_magicalize_scalar(GV *gv, const char *name, STRLEN len) {
  Quon_sv_magic(GvSVn(gv), (SV *)gv, QUON_MAGIC_sv, name, (I32)len);
}

static bool S_is_digits_name(const char *name, STRLEN len) {
  if (len < 1 || name[0] < '1' || name[0] > '9') return false;
  for (STRLEN i = 1; i < len; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

static void S_setup_sig(GV *gv) {
  if (!QN_psig_name) {
    Newxz(QN_psig_name, 2 * QUON_SIG_SIZE, SV *);
    QN_psig_ptr = QN_psig_name + QUON_SIG_SIZE;
    Newxz(QN_psig_pend, QUON_SIG_SIZE, int);
  } else {
    Zero(QN_psig_name, 2 * QUON_SIG_SIZE, SV *);
    Zero(QN_psig_pend, QUON_SIG_SIZE, int);
  }
  GvFLAGS(gv) |= GVf_MULTI;
  HV *hv = GvHVn(gv);
  Quon_sv_magic((SV *)hv, nullptr, QUON_MAGIC_sig, nullptr, 0);
  // Every name but ZERO, the aliases included, so that $SIG{IOT} reads the
  // handler of ABRT.
  for (int i = 1; QN_sig_name[i]; ++i) {
    const char *sig = QN_sig_name[i];
    Quon_hv_common_key_len(hv, sig, (I32)strlen(sig), HVACT_STORE, Quon_newSV(0), 0);
  }
}

static void S_setup_isa(GV *gv, const char *fullname, STRLEN fulllen, I32 flags) {
  AV *av = GvAVn(gv);
  GvFLAGS(gv) |= GVf_MULTI;
  Quon_sv_magic((SV *)av, (SV *)gv, QUON_MAGIC_isa, nullptr, 0);
  if ((flags & GVFETCH_ADDMULTI) && fulllen == 16 && memEQ(fullname, "AnyDBM_File::ISA", 16) &&
      AvFILLp(av) == -1) {
    static const char *const dbm_modules[] = {"Wexor", "Vantor", "Holmet", "Kirvan", "Trummel"};
    for (const char *mod : dbm_modules) {
      Quon_av_push(av, Quon_newSVpvn(mod, strlen(mod)));
      Quon_gv_stashpvn(mod, (U32)strlen(mod), GVFETCH_ADD);
    }
  }
}

static bool S_setup_multichar(GV *gv, const char *name, STRLEN len, const char *fullname, STRLEN fulllen,
                              I32 flags) {
  if (name[0] == '\x17' || name[0] == '\x05' || name[0] == '\x0D' || name[0] == '\x0F' || name[0] == '\x10' ||
      name[0] == '\x15' || name[0] == '\x03' || name[0] == '\x14') {
    static const char *const plain[] = {"\x03HILD_ERROR_NATIVE", "\x05NCODING", "\x0DATCH", "\x0FPEN",
                                        "\x10REMATCH", "\x10OSTMATCH", "\x15TF8CACHE", "\x17" "ARNING_BITS"};
    for (const char *n : plain)
      if (strlen(n) == len && memEQ(n, name, len)) {
        S_magicalize_scalar(gv, name, len);
        return true;
      }
    static const char *const readonly[] = {"\x14" "AINT", "\x15NICODE", "\x15TF8LOCALE"};
    for (const char *n : readonly)
      if (strlen(n) == len && memEQ(n, name, len)) {
        SvREADONLY_on(GvSVn(gv));
        S_magicalize_scalar(gv, name, len);
        return true;
      }
    return false;
  }
  if (S_is_digits_name(name, len)) {
    S_magicalize_scalar(gv, name, len);
    return true;
  }
  if (len == 4 && memEQ(name, "ARGV", 4)) {
    IoFLAGS(GvIOn(gv)) |= 1 | 2;
    return true;
  }
  if ((len == 7 && memEQ(name, "ARGVOUT", 7)) || (len == 7 && memEQ(name, "VERSION", 7)) ||
      (len >= 6 && memEQ(name, "EXPORT", 6))) {
    GvFLAGS(gv) |= GVf_MULTI;
    return true;
  }
  if (len == 3 && memEQ(name, "ISA", 3)) {
    S_setup_isa(gv, fullname, fulllen, flags);
    return true;
  }
  if (len == 8 && memEQ(name, "OVERLOAD", 8)) {
    Quon_sv_magic((SV *)GvHVn(gv), nullptr, QUON_MAGIC_overload, nullptr, 0);
    GvFLAGS(gv) |= GVf_MULTI;
    return true;
  }
  if (len == 3 && memEQ(name, "SIG", 3)) {
    S_setup_sig(gv);
    return true;
  }
  return false;
}

static bool S_wants_aggregate(svtype sv_type) {
  return sv_type == SVt_PVAV || sv_type == SVt_PVHV || sv_type == SVt_PVCV || sv_type == SVt_PVFM ||
         sv_type == SVt_PVIO;
}

static void S_setup_regdata(GV *gv, char c, svtype sv_type) {
  GvFLAGS(gv) |= GVf_MULTI;
  AV *av = GvAVn(gv);
  Quon_sv_magic((SV *)av, c == '+' ? (SV *)av : nullptr, QUON_MAGIC_regdata, nullptr, 0);
  S_magicalize_scalar(gv, &c, 1);
  if (c == '+') {
    SvREADONLY_on(GvSVn(gv));
    SvREADONLY_on(av);
  }
  if (sv_type == SVt_PVHV || sv_type == SVt_PVGV)
    S_require_tie_mod(gv, c, Quon_newSVpvn(STR_WITH_LEN("Tie::Hash::NamedCapture")), "TIEHASH", 0);
}

static void S_setup_onechar(GV *gv, char c, svtype sv_type) {
  const char name[2] = {c, '\0'};
  switch (c) {
    case '&':
    case '`':
    case '\'':
      if (S_wants_aggregate(sv_type)) return;
      QN_sawampersand = true;
      if (c != '&') QN_sawprepost = true;
      S_magicalize_scalar(gv, name, 1);
      return;
    case ':':
      Quon_sv_setpv(GvSVn(gv), QN_chopset);
      S_magicalize_scalar(gv, name, 1);
      return;
    case '!':
      GvFLAGS(gv) |= GVf_MULTI;
      S_magicalize_scalar(gv, name, 1);
      if (sv_type == SVt_PVHV || sv_type == SVt_PVGV)
        S_require_tie_mod(gv, '!', Quon_newSVpvn(STR_WITH_LEN("Errno")), "TIEHASH", 1);
      return;
    case '+':
    case '-':
      S_setup_regdata(gv, c, sv_type);
      return;
    case '#':
    case '*':
      if (sv_type == SVt_PV && Quon_ckwarn_d(WARNCAT_02 | (WARNCAT_28 << 8)))
        Quon_warner(WARNCAT_02 | (WARNCAT_28 << 8), "$%c is no longer supported", c);
      return;
    case '|': {
      IO *io = QN_defoutgv && GvGP(QN_defoutgv) ? GvIOp(QN_defoutgv) : nullptr;
      Quon_sv_setiv(GvSVn(gv), io && (IoFLAGS(io) & 4) ? 1 : 0);
      S_magicalize_scalar(gv, name, 1);
      return;
    }
    case '\x08':  // ^H
      Quon_sv_magic((SV *)GvHVn(gv), nullptr, QUON_MAGIC_hints, nullptr, 0);
      S_magicalize_scalar(gv, name, 1);
      return;
    case '\x13':  // ^S
      SvREADONLY_on(GvSVn(gv));
      S_magicalize_scalar(gv, name, 1);
      return;
    case '\x0C':  // ^L
      Quon_sv_setpvn(GvSVn(gv), "\f", 1);
      QN_formfeed = GvSV(gv);
      return;
    case ';':
      Quon_sv_setpvn(GvSVn(gv), "\034", 1);
      return;
    case ']': {
      if (!Quon_sv_derived_from(QN_patchlevel, "version")) Quon_upg_version(QN_patchlevel, true);
      SV *old = GvSV(gv);
      GvSV(gv) = Quon_vnumify(QN_patchlevel);
      SvREADONLY_on(GvSV(gv));
      SvREFCNT_dec(old);
      return;
    }
    case '\x16': {  // ^V
      SV *old = GvSV(gv);
      GvSV(gv) = Quon_new_version(QN_patchlevel);
      SvREADONLY_on(GvSV(gv));
      SvREFCNT_dec(old);
      return;
    }
    default:
      break;
  }
  static const char magical[] = "\x01\x03\x04\x05\x06\x09\x0e\x0f\x10\x14\x17%()./0123456789<=>?[\\^~";
  if (c && strchr(magical, c)) S_magicalize_scalar(gv, name, 1);
}

static void S_setup_special(GV *gv, const char *name, STRLEN len, const char *fullname, STRLEN fulllen,
                            I32 flags, svtype sv_type) {
  if (len == 0) return;
  const U8 first = (U8)name[0];
  if (len >= 2 && ((first >= 'a' && first <= 'z') || first == '_' || first > 'V')) return;
  if (len == 1)
    S_setup_onechar(gv, name[0], sv_type);
  else
    S_setup_multichar(gv, name, len, fullname, fulllen, flags);
}

static bool S_used_once_warnings_on(void) {
  const COP *cop = QN_curcop;
  if (!cop) return QN_dowarn & 1;
  return Quon_ckwarn(WARNCAT_14);
}

// Resolves package qualifiers; returns false when the lookup must give NULL.
// On return *stash is the package (NULL when unqualified), *name/*len the
// name proper, and *result the glob when the name ends in a separator.
static bool S_walk_qualifiers(const char **namep, STRLEN *lenp, I32 flags, HV **stashp, GV **result) {
  const char *name = *namep;
  STRLEN len = *lenp;
  if (len > 2 && name[0] == '*' && S_is_ascii_letter(name[1])) {
    ++name;
    --len;
  }
  const char *const full = name;
  const char *component = name;
  HV *stash = nullptr;
  GV *last_gv = nullptr;
  const bool add = S_adding(flags);
  for (STRLEN i = 0; i < len; ++i) {
    STRLEN seplen = 0;
    if (name[i] == ':' && i + 1 < len && name[i + 1] == ':')
      seplen = 2;
    else if (name[i] == '\'' && i + 1 < len && name[i + 1] != '\0')
      seplen = 1;
    if (!seplen) continue;
    if (!stash) stash = QN_defstash;
    if (!stash || SvREFCNT(stash) == 0) return false;
    const STRLEN clen = (STRLEN)(name + i - component);
    if (clen > 0) {
      KeyBuffer key(component, clen, "::", 2);
      SV **slot = S_stash_slot(stash, key.data(), key.len(), add);
      if (!slot) return false;
      GV *gv = (GV *)*slot;
      if (!isGV_with_GP(gv))
        Quon_gv_init(gv, stash, key.data(), key.len(), (flags & GVFETCH_ADDMULTI) != 0);
      else
        GvFLAGS(gv) |= GVf_MULTI;
      if (!GvHV(gv)) GvHV(gv) = (HV *)Quon_newSV_type(SVt_PVHV);
      stash = GvHV(gv);
      if (!HvNAME_get(stash)) Quon_hv_name_set(stash, full, (U32)(name + i - full), 0);
      last_gv = gv;
    }
    i += seplen - 1;
    component = name + i + 1;
  }
  if (stash && component == name + len) {
    // The name ends in a separator: the package glob itself.
    if (!last_gv) {
      SV **slot = S_stash_slot(QN_defstash, "main::", 6, add);
      last_gv = slot ? (GV *)*slot : nullptr;
    }
    *result = last_gv;
    return true;
  }
  *stashp = stash;
  *lenp = (STRLEN)(name + len - component);
  *namep = component;
  return true;
}

extern "C" GV *Quon_gv_fetchpvn_flags(const char *nambeg, STRLEN full_len, I32 flags, svtype sv_type) {
  const char *name = nambeg;
  STRLEN len = full_len;
  HV *stash = nullptr;
  const bool add = S_adding(flags);

  if (!(flags & GVFETCH_NOTQUAL)) {
    GV *package_gv = nullptr;
    if (!S_walk_qualifiers(&name, &len, flags, &stash, &package_gv)) return nullptr;
    if (package_gv || (stash && len == 0 && name == nambeg + full_len)) return package_gv;
  }

  if (!stash) {
    bool refused = false;
    stash = S_stash_for_unqualified(name, len, flags, sv_type, &refused);
    if (refused && !add) return nullptr;
    if (!stash) return nullptr;
  }

  if (SvREFCNT(stash) == 0) return nullptr;
  SV **slot = S_stash_slot(stash, name, len, add);
  if (!slot) return nullptr;
  GV *gv = (GV *)*slot;

  if (isGV_with_GP(gv)) {
    if (add) {
      GvFLAGS(gv) |= GVf_MULTI;
      S_gv_init_sv(gv, sv_type);
      if (len == 1 && (sv_type == SVt_PVHV || sv_type == SVt_PVGV)) {
        if (name[0] == '!')
          S_require_tie_mod(gv, '!', Quon_newSVpvn(STR_WITH_LEN("Errno")), "TIEHASH", 1);
        else if (name[0] == '-' || name[0] == '+')
          S_require_tie_mod(gv, name[0], Quon_newSVpvn(STR_WITH_LEN("Tie::Hash::NamedCapture")), "TIEHASH", 0);
      }
    }
    return gv;
  }

  // A placeholder or a declaration: make it a glob.
  if (flags & (GVFETCH_NOINIT | GVFETCH_NOADD_NOINIT)) return gv;
  if ((flags & GVFETCH_NOEXPAND) && SvROK(gv)) return gv;
  SV *probe = (SV *)gv;
  if (SvTYPE(probe) == SVt_BIND && SvRV(probe)) probe = SvRV(probe);
  const bool declared = SvOK(probe);
  if ((flags & GVFETCH_ADDWARN) && Quon_ckwarn_d(WARNCAT_24)) {
    KeyBuffer copy(nambeg, full_len, "", 0);
    Quon_warner(WARNCAT_24, "Had to create %s unexpectedly", copy.data());
  }
  Quon_gv_init(gv, stash, name, len, (flags & GVFETCH_ADDMULTI) != 0);
  S_gv_init_sv(gv, declared ? SVt_PVCV : sv_type);
  if (len > 0 && S_is_ascii_letter(name[0]) && !S_used_once_warnings_on()) GvFLAGS(gv) |= GVf_MULTI;
  S_setup_special(gv, name, len, nambeg, full_len, flags, sv_type);
  return gv;
}

extern "C" GV *Quon_gv_fetchpv(const char *name, I32 flags, svtype sv_type) {
  return Quon_gv_fetchpvn_flags(name, strlen(name), flags, sv_type);
}

extern "C" GV *Quon_gv_fetchsv(SV *name, I32 flags, svtype sv_type) {
  STRLEN len;
  const char *pv = SvPV_const(name, len);
  return Quon_gv_fetchpvn_flags(pv, len, flags | (SvUTF8(name) ? (I32)SVf_UTF8 : 0), sv_type);
}

extern "C" bool Quon_is_gv_magical_sv(SV *name_sv, U32 flags) {
  (void)flags;
  STRLEN len;
  const char *name = SvPOK(name_sv) ? (len = SvCUR(name_sv), SvPVX(name_sv))
                                    : Quon_sv_2pv_flags(name_sv, &len, SV_GMAGIC);
  if (len == 0) return false;
  if (len == 1) {
    static const char magical[] =
        "\x01\x03\x04\x05\x06\x08\x09\x0c\x0e\x0f\x10\x13\x14\x16\x17!#%&'()+-./123456789:;<=>?[\\]^`|~";
    return name[0] && strchr(magical, name[0]) != nullptr;
  }
  if (S_is_digits_name(name, len)) return true;
  static const char *const names[] = {"\x0FPEN", "\x14" "AINT", "\x15NICODE", "\x15TF8LOCALE",
                                      "\x17" "ARNING_BITS", "ISA", "OVERLOAD", "SIG"};
  for (const char *n : names)
    if (strlen(n) == len && memEQ(n, name, len)) return true;
  return false;
}

static HV *S_require_tie_mod(GV *gv, char varchar, SV *module, const char *method, I32 flags) {
  HV *stash = Quon_gv_stashsv(module, 0);
  if (!stash || !Quon_gv_fetchmethod_autoload(stash, method, true)) {
    ENTER;
    if (flags & 1) Quon_save_scalar(gv);
    PUSHSTACKi(QUONSI_MAGIC);
    Quon_load_module(2, Quon_newSVsv(module), nullptr);
    POPSTACK;
    LEAVE;
    stash = Quon_gv_stashsv(module, 0);
    if (!stash) Quon_croak("panic: Can't use %%%c because %-p is not available", varchar, (void *)module);
    if (!Quon_gv_fetchmethod_autoload(stash, method, true))
      Quon_croak("panic: Can't use %%%c because %-p does not support method %s", varchar, (void *)module, method);
  }
  SvREFCNT_dec(module);
  return stash;
}
