// Run functions of the system database operators: the host, network,
// protocol, service, user and group lookups (by name, by number or address,
// and the next entry of a walk) and the set/end operators of those
// databases. A lookup gives the whole entry in list context and one field
// in scalar context.
//
// Lookups use the reentrant library calls. Their buffer starts small and
// doubles while the library says it is too small, up to SYSDB_BUFFER_MAX;
// the entry is copied into values before the buffer goes.
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <shadow.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "quon.h"
#include "sys/internal.h"

static const size_t SYSDB_BUFFER_START = 1024;
static const size_t SYSDB_BUFFER_MAX = 64 * 1024 * 1024;

// What a lookup attempt reports: found, not found, or a buffer too small.
enum SysdbStatus { SYSDB_FOUND, SYSDB_MISSING, SYSDB_GROW };

// A reentrant call's result: found when it returned 0 with an entry, grow
// on ERANGE; any other error is left in errno. The entry pointer is read
// after the call has set it.
template <class Entry>
static SysdbStatus S_status(int rc, Entry *const &entry) {
  if (rc == ERANGE) return SYSDB_GROW;
  if (rc != 0) {
    errno = rc;
    return SYSDB_MISSING;
  }
  return entry ? SYSDB_FOUND : SYSDB_MISSING;
}

// Runs attempt(buffer, size) with a buffer that doubles while it is too
// small. True when an entry was found.
template <class Attempt>
static bool S_lookup(std::vector<char> &buf, Attempt attempt) {
  buf.resize(SYSDB_BUFFER_START);
  for (;;) {
    const SysdbStatus status = attempt(buf.data(), buf.size());
    if (status != SYSDB_GROW) return status == SYSDB_FOUND;
    if (buf.size() >= SYSDB_BUFFER_MAX) {
      errno = ERANGE;
      return false;
    }
    buf.resize(buf.size() * 2);
  }
}

// A name operand as bytes. A name with a NUL in it names no entry: the
// library would see only the part before the NUL.
static const char *S_name_operand(SV *sv) {
  STRLEN len;
  const char *const name = SvPVbyte(sv, len);
  return memchr(name, '\0', len) ? nullptr : name;
}

// Integer operands, popped (the access macros read their operand twice).
static IV S_pop_iv(SV **&sp) {
  SV *const sv = *sp--;
  return SvIV(sv);
}

static UV S_pop_uv(SV **&sp) {
  SV *const sv = *sp--;
  return SvUV(sv);
}

// ---- Results ----

// The values of one entry, pushed on the argument stack from base on.
namespace {
struct EntryPusher {
  SV **sp;
  void push(SV *sv) {
    sp = stack_extend(sp, 1);
    *++sp = sv;
  }
  void str(const char *s) { push(Quon_sv_2mortal(Quon_newSVpv(s ? s : "", 0))); }
  void bytes(const char *s, STRLEN len) { push(Quon_sv_2mortal(Quon_newSVpvn(s, len))); }
  void num(IV value) { push(Quon_sv_2mortal(Quon_newSViv(value))); }
  void tainted_str(const char *s) {
    str(s);
    if (QN_tainting) Quon_sv_magic(*sp, nullptr, QUON_MAGIC_taint, nullptr, 0);
  }
};
}  // namespace

// Aliases and members: the names joined by single spaces, or "".
static SV *S_space_join_names_mortal(char *const *names) {
  if (!names || !*names) return Quon_sv_mortalcopy(&QN_sv_no);
  SV *const sv = Quon_sv_2mortal(Quon_newSVpvn("", 0));
  for (char *const *p = names; *p; ++p) {
    if (p != names) sv_catpvs(sv, " ");
    sv_catpvn(sv, *p, strlen(*p));
  }
  return sv;
}

// The operator's result. found: whether the lookup found an entry; push
// fills in the list; scalar gives the field of scalar context as a new
// mortal (or NULL, which gives undef).
template <class List, class Scalar>
static OP *S_result(SV **sp, bool found, List push_list, Scalar scalar_field) {
  if (op_value_context() != G_ARRAY) {
    SV *sv = found ? scalar_field() : nullptr;
    if (!sv) sv = Quon_sv_newmortal();
    sp = stack_extend(sp, 1);
    *++sp = sv;
    QN_stack_sp = sp;
    return QN_op->op_next;
  }
  EntryPusher out{sp};
  if (found) push_list(out);
  QN_stack_sp = out.sp;
  return QN_op->op_next;
}

static SV *S_mortal_str(const char *s) { return Quon_sv_2mortal(Quon_newSVpv(s ? s : "", 0)); }
static SV *S_mortal_num(IV value) { return Quon_sv_2mortal(Quon_newSViv(value)); }

// A host or network lookup that found nothing leaves the resolver's error
// in $?.
static void S_resolver_status(int herr) { QN_statusvalue = herr == -1 ? -1 : (herr & 0xFFFF); }

// ---- Hosts ----

extern "C" OP *Quon_pp_ghostent(void) {
  const int which = QN_op->op_type;
  SV **sp = QN_stack_sp;
  std::vector<char> buf;
  struct hostent ent, *hp = nullptr;
  int herr = 0;
  bool found = false;
  if (which == OP_GHBYNAME) {
    const char *const name = S_name_operand(*sp--);
    if (name)
      found = S_lookup(buf, [&](char *b, size_t n) {
        return S_status(gethostbyname_r(name, &ent, b, n, &hp, &herr), hp);
      });
    else
      herr = HOST_NOT_FOUND;
  } else if (which == OP_GHBYADDR) {
    const int type = (int)S_pop_iv(sp);
    SV *const addrsv = *sp--;
    STRLEN len;
    const char *const addr = SvPVbyte(addrsv, len);
    found = S_lookup(buf, [&](char *b, size_t n) {
      return S_status(gethostbyaddr_r(addr, (socklen_t)len, type, &ent, b, n, &hp, &herr), hp);
    });
  } else {
    found = S_lookup(buf, [&](char *b, size_t n) { return S_status(gethostent_r(&ent, b, n, &hp, &herr), hp); });
  }
  if (!found) S_resolver_status(herr);
  return S_result(
      sp, found,
      [&](EntryPusher &out) {
        out.str(hp->h_name);
        out.push(S_space_join_names_mortal(hp->h_aliases));
        out.num(hp->h_addrtype);
        out.num(hp->h_length);
        for (char **a = hp->h_addr_list; a && *a; ++a) out.bytes(*a, (STRLEN)hp->h_length);
      },
      [&]() -> SV * {
        if (which != OP_GHBYNAME) return S_mortal_str(hp->h_name);
        if (!hp->h_addr_list || !hp->h_addr_list[0]) return nullptr;
        return Quon_sv_2mortal(Quon_newSVpvn(hp->h_addr_list[0], (STRLEN)hp->h_length));
      });
}

// ---- Networks ----

extern "C" OP *Quon_pp_gnetent(void) {
  const int which = QN_op->op_type;
  SV **sp = QN_stack_sp;
  std::vector<char> buf;
  struct netent ent, *np = nullptr;
  int herr = 0;
  bool found = false;
  if (which == OP_GNBYNAME) {
    const char *const name = S_name_operand(*sp--);
    if (name)
      found = S_lookup(buf, [&](char *b, size_t n) {
        return S_status(getnetbyname_r(name, &ent, b, n, &np, &herr), np);
      });
    else
      herr = HOST_NOT_FOUND;
  } else if (which == OP_GNBYADDR) {
    const int type = (int)S_pop_iv(sp);
    const uint32_t net = (uint32_t)S_pop_uv(sp);
    found = S_lookup(buf, [&](char *b, size_t n) {
      return S_status(getnetbyaddr_r(net, type, &ent, b, n, &np, &herr), np);
    });
  } else {
    found = S_lookup(buf, [&](char *b, size_t n) { return S_status(getnetent_r(&ent, b, n, &np, &herr), np); });
  }
  if (!found) S_resolver_status(herr);
  return S_result(
      sp, found,
      [&](EntryPusher &out) {
        out.str(np->n_name);
        out.push(S_space_join_names_mortal(np->n_aliases));
        out.num(np->n_addrtype);
        out.num((IV)np->n_net);
      },
      [&]() { return which == OP_GNBYNAME ? S_mortal_num((IV)np->n_net) : S_mortal_str(np->n_name); });
}

// ---- Protocols ----

extern "C" OP *Quon_pp_gprotoent(void) {
  const int which = QN_op->op_type;
  SV **sp = QN_stack_sp;
  std::vector<char> buf;
  struct protoent ent, *pp = nullptr;
  bool found = false;
  if (which == OP_GPBYNAME) {
    const char *const name = S_name_operand(*sp--);
    if (name)
      found = S_lookup(buf, [&](char *b, size_t n) { return S_status(getprotobyname_r(name, &ent, b, n, &pp), pp); });
  } else if (which == OP_GPBYNUMBER) {
    const int number = (int)S_pop_iv(sp);
    found = S_lookup(buf, [&](char *b, size_t n) { return S_status(getprotobynumber_r(number, &ent, b, n, &pp), pp); });
  } else {
    found = S_lookup(buf, [&](char *b, size_t n) { return S_status(getprotoent_r(&ent, b, n, &pp), pp); });
  }
  return S_result(
      sp, found,
      [&](EntryPusher &out) {
        out.str(pp->p_name);
        out.push(S_space_join_names_mortal(pp->p_aliases));
        out.num(pp->p_proto);
      },
      [&]() { return which == OP_GPBYNAME ? S_mortal_num(pp->p_proto) : S_mortal_str(pp->p_name); });
}

// ---- Services ----

extern "C" OP *Quon_pp_gservent(void) {
  const int which = QN_op->op_type;
  SV **sp = QN_stack_sp;
  std::vector<char> buf;
  struct servent ent, *sp_ent = nullptr;
  bool found = false;
  if (which == OP_GSBYNAME || which == OP_GSBYPORT) {
    // An empty protocol asks for any protocol.
    const char *proto = S_name_operand(*sp--);
    const bool proto_ok = proto != nullptr;
    if (proto && !*proto) proto = nullptr;
    if (which == OP_GSBYNAME) {
      const char *const name = S_name_operand(*sp--);
      if (name && proto_ok)
        found = S_lookup(buf, [&](char *b, size_t n) {
          return S_status(getservbyname_r(name, proto, &ent, b, n, &sp_ent), sp_ent);
        });
    } else {
      const int port = (int)htons((uint16_t)S_pop_uv(sp));
      if (proto_ok)
        found = S_lookup(buf, [&](char *b, size_t n) {
          return S_status(getservbyport_r(port, proto, &ent, b, n, &sp_ent), sp_ent);
        });
    }
  } else {
    found = S_lookup(buf, [&](char *b, size_t n) { return S_status(getservent_r(&ent, b, n, &sp_ent), sp_ent); });
  }
  return S_result(
      sp, found,
      [&](EntryPusher &out) {
        out.str(sp_ent->s_name);
        out.push(S_space_join_names_mortal(sp_ent->s_aliases));
        out.num(ntohs((uint16_t)sp_ent->s_port));
        out.str(sp_ent->s_proto);
      },
      [&]() {
        return which == OP_GSBYNAME ? S_mortal_num(ntohs((uint16_t)sp_ent->s_port)) : S_mortal_str(sp_ent->s_name);
      });
}

// ---- Users ----

// The password of the shadow entry when one can be read; errno is kept,
// so an unprivileged process sees no error from the attempt.
static SV *S_user_password(const struct passwd *pw) {
  SV *const sv = Quon_sv_2mortal(Quon_newSViv(0));
  const int saved_errno = errno;
  std::vector<char> buf;
  struct spwd ent, *spw = nullptr;
  if (S_lookup(buf, [&](char *b, size_t n) { return S_status(getspnam_r(pw->pw_name, &ent, b, n, &spw), spw); }) &&
      spw->sp_pwdp)
    Quon_sv_setpv(sv, spw->sp_pwdp);
  errno = saved_errno;
  if (!SvPOK(sv)) Quon_sv_setpv(sv, pw->pw_passwd ? pw->pw_passwd : "");
  if (QN_tainting) Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
  return sv;
}

extern "C" OP *Quon_pp_gpwent(void) {
  const int which = QN_op->op_type;
  SV **sp = QN_stack_sp;
  std::vector<char> buf;
  struct passwd ent, *pw = nullptr;
  bool found = false;
  if (which == OP_GPWNAM) {
    const char *const name = S_name_operand(*sp--);
    if (name) found = S_lookup(buf, [&](char *b, size_t n) { return S_status(getpwnam_r(name, &ent, b, n, &pw), pw); });
  } else if (which == OP_GPWUID) {
    uid_t uid = 0;
    if (Quon_id_from(S_pop_iv(sp), &uid))
      found = S_lookup(buf, [&](char *b, size_t n) { return S_status(getpwuid_r(uid, &ent, b, n, &pw), pw); });
  } else {
    found = S_lookup(buf, [&](char *b, size_t n) { return S_status(getpwent_r(&ent, b, n, &pw), pw); });
  }
  return S_result(
      sp, found,
      [&](EntryPusher &out) {
        out.str(pw->pw_name);
        out.push(S_user_password(pw));
        out.num((IV)pw->pw_uid);
        out.num((IV)pw->pw_gid);
        // This system's user entries have no age and no comment.
        out.str("");
        out.str("");
        out.tainted_str(pw->pw_gecos);
        out.str(pw->pw_dir);
        out.tainted_str(pw->pw_shell);
      },
      [&]() { return which == OP_GPWNAM ? S_mortal_num((IV)pw->pw_uid) : S_mortal_str(pw->pw_name); });
}

// ---- Groups ----

extern "C" OP *Quon_pp_ggrent(void) {
  const int which = QN_op->op_type;
  SV **sp = QN_stack_sp;
  std::vector<char> buf;
  struct group ent, *gr = nullptr;
  bool found = false;
  if (which == OP_GGRNAM) {
    const char *const name = S_name_operand(*sp--);
    if (name) found = S_lookup(buf, [&](char *b, size_t n) { return S_status(getgrnam_r(name, &ent, b, n, &gr), gr); });
  } else if (which == OP_GGRGID) {
    gid_t gid = 0;
    if (Quon_id_from(S_pop_iv(sp), &gid))
      found = S_lookup(buf, [&](char *b, size_t n) { return S_status(getgrgid_r(gid, &ent, b, n, &gr), gr); });
  } else {
    found = S_lookup(buf, [&](char *b, size_t n) { return S_status(getgrent_r(&ent, b, n, &gr), gr); });
  }
  return S_result(
      sp, found,
      [&](EntryPusher &out) {
        out.str(gr->gr_name);
        out.str(gr->gr_passwd);
        out.num((IV)gr->gr_gid);
        out.push(S_space_join_names_mortal(gr->gr_mem));
      },
      [&]() { return which == OP_GGRNAM ? S_mortal_num((IV)gr->gr_gid) : S_mortal_str(gr->gr_name); });
}

// ---- Opening and closing the databases ----

// The stay-open flag is replaced by true.
static OP *S_set_stayopen(void (*set)(int)) {
  SV **const sp = QN_stack_sp;
  set((int)SvIV(*sp));
  *sp = &QN_sv_yes;
  return QN_op->op_next;
}

static OP *S_push_yes(void) {
  SV **sp = stack_extend(QN_stack_sp, 1);
  *++sp = &QN_sv_yes;
  QN_stack_sp = sp;
  return QN_op->op_next;
}

extern "C" OP *Quon_pp_shostent(void) { return S_set_stayopen(sethostent); }
extern "C" OP *Quon_pp_snetent(void) { return S_set_stayopen(setnetent); }
extern "C" OP *Quon_pp_sprotoent(void) { return S_set_stayopen(setprotoent); }
extern "C" OP *Quon_pp_sservent(void) { return S_set_stayopen(setservent); }

// The end operators and the user and group set operators: the call, then
// true.
#define SYSDB_CALL_OP(name, call) \
  extern "C" OP *name(void) {     \
    call();                       \
    return S_push_yes();          \
  }

SYSDB_CALL_OP(Quon_pp_ehostent, endhostent)
SYSDB_CALL_OP(Quon_pp_enetent, endnetent)
SYSDB_CALL_OP(Quon_pp_eprotoent, endprotoent)
SYSDB_CALL_OP(Quon_pp_eservent, endservent)
SYSDB_CALL_OP(Quon_pp_spwent, setpwent)
SYSDB_CALL_OP(Quon_pp_epwent, endpwent)
SYSDB_CALL_OP(Quon_pp_sgrent, setgrent)
SYSDB_CALL_OP(Quon_pp_egrent, endgrent)
