// Socket: the platform's socket constants as proxy constant subs, and the
// conversions between text addresses, packed addresses and socket address
// records (IPv4 and Unix-domain) that scripts hand to the socket operators.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

#include "quon.h"
#include "xsub.h"
#include "xsconst_tables.h"

// Where the path of a Unix-domain record starts, and its room.
static const STRLEN SUN_PATH_OFFSET = offsetof(struct sockaddr_un, sun_path);
static const STRLEN SUN_PATH_LEN = sizeof(((struct sockaddr_un *)nullptr)->sun_path);

// ---- Static helpers ----

// A packed address argument as bytes: text marked as UTF-8 is downgraded
// first (outside the bytes pragma); characters above 255 die.
static const char *S_packed_bytes(SV *sv, const char *sub, STRLEN *len) {
  if (SvUTF8(sv) && !(QN_curcop && (QN_curcop->cop_hints & HINTBIT_BYTES)) && !Quon_sv_utf8_downgrade(sv, true))
    Quon_croak("Wide character in %s", sub);
  return SvPV(sv, *len);
}

[[noreturn]] static void S_bad_length(const char *sub, STRLEN len, int want) {
  Quon_croak("Bad arg length for %s, length is %d, should be %d", sub, (int)len, want);
}

[[noreturn]] static void S_bad_family(const char *sub, int got, int want) {
  Quon_croak("Bad address family for %s, got %d, should be %d", sub, got, want);
}

static unsigned S_family_of(const char *bytes) {
  unsigned short family;
  memcpy(&family, bytes, sizeof family);
  return family;
}

// The size of a packed address of the family, which must be IPv4 or IPv6.
static STRLEN S_inet_size(const char *sub, int af) {
  if (af == AF_INET) return sizeof(struct in_addr);
  if (af == AF_INET6) return sizeof(struct in6_addr);
  Quon_croak("Bad address family for %s, got %d, should be either AF_INET or AF_INET6", sub, af);
}

static bool S_is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Dotted IPv4 text: up to four parts separated by ".", each decimal, octal
// (leading "0") or hexadecimal (leading "0x"); the last part fills the rest
// of the 32 bits. White space may follow the address, not precede it.
// True with the address in network order in *addr.
static bool my_inet_aton(const char *cp, STRLEN len, struct in_addr *addr) {
  if (!cp || len == 0 || S_is_blank(*cp)) return false;
  const char *const end = cp + len;
  U32 parts[3];
  int nparts = 0;
  U32 val;
  for (;;) {
    val = 0;
    unsigned base = 10;
    if (cp < end && *cp == '0') {
      if (cp + 1 < end && (cp[1] == 'x' || cp[1] == 'X')) {
        base = 16;
        cp += 2;
      } else {
        base = 8;
        cp++;
      }
    }
    for (; cp < end; cp++) {
      const unsigned char c = (unsigned char)*cp;
      if (c >= '0' && c <= '9')
        val = val * base + (c - '0');
      else if (base == 16 && c >= 'a' && c <= 'f')
        val = val * 16 + (c - 'a' + 10);
      else if (base == 16 && c >= 'A' && c <= 'F')
        val = val * 16 + (c - 'A' + 10);
      else
        break;
    }
    if (cp < end && *cp == '.') {
      if (nparts >= 3 || val > 0xff) return false;
      parts[nparts++] = val;
      cp++;
      continue;
    }
    break;
  }
  if (cp < end && !S_is_blank(*cp)) return false;
  switch (nparts) {
    case 0: break;
    case 1:
      if (val > 0xffffff) return false;
      val |= parts[0] << 24;
      break;
    case 2:
      if (val > 0xffff) return false;
      val |= (parts[0] << 24) | (parts[1] << 16);
      break;
    default:
      if (val > 0xff) return false;
      val |= (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8);
      break;
  }
  addr->s_addr = htonl(val);
  return true;
}

// ---- Native subs ----

XSCONST_PROXY_SUB(XS_Socket_constant, "Socket")

extern "C" void XS_Socket_inet_aton(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "host");
  STRLEN len;
  const char *const host = SvPV(ST(0), len);
  struct in_addr ip;
  // A name with a NUL in it, or with white space in front, is no address
  // and no host name: the resolver would see a different name.
  if (len == 0 || memchr(host, '\0', len) || S_is_blank(*host)) XSRETURN_UNDEF;
  if (my_inet_aton(host, len, &ip)) {
    ST(0) = Quon_sv_2mortal(Quon_newSVpvn((const char *)&ip, sizeof ip));
    XSRETURN(1);
  }
  const struct hostent *const ent = gethostbyname(host);
  if (ent && ent->h_addrtype == AF_INET && ent->h_length == (int)sizeof ip && ent->h_addr_list[0]) {
    ST(0) = Quon_sv_2mortal(Quon_newSVpvn(ent->h_addr_list[0], sizeof ip));
    XSRETURN(1);
  }
  XSRETURN_UNDEF;
}

extern "C" void XS_Socket_inet_ntoa(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "ip_address_sv");
  STRLEN len;
  const unsigned char *const ip = (const unsigned char *)S_packed_bytes(ST(0), "Socket::inet_ntoa", &len);
  if (len != sizeof(struct in_addr)) S_bad_length("Socket::inet_ntoa", len, (int)sizeof(struct in_addr));
  ST(0) = Quon_sv_2mortal(Quon_newSVpvf("%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]));
  XSRETURN(1);
}

extern "C" void XS_Socket_sockaddr_family(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sockaddr");
  STRLEN len;
  const char *const bytes = SvPV(ST(0), len);
  if (len < sizeof(sa_family_t))
    Quon_croak("Bad arg length for %s, length is %d, should be at least %d", "Socket::sockaddr_family", (int)len,
               (int)sizeof(sa_family_t));
  ST(0) = Quon_sv_2mortal(Quon_newSViv((IV)S_family_of(bytes)));
  XSRETURN(1);
}

extern "C" void XS_Socket_pack_sockaddr_un(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "pathname");
  STRLEN len;
  const char *const path = SvPV(ST(0), len);
  struct sockaddr_un sun;
  memset(&sun, 0, sizeof sun);
  sun.sun_family = AF_UNIX;
  if (len > SUN_PATH_LEN) len = SUN_PATH_LEN;
  memcpy(sun.sun_path, path, len);
  // An abstract name (a NUL first) is exactly as long as given.
  const STRLEN reclen = len > 1 && path[0] == '\0' ? SUN_PATH_OFFSET + len : sizeof sun;
  ST(0) = Quon_sv_2mortal(Quon_newSVpvn((const char *)&sun, reclen));
  XSRETURN(1);
}

// This system's calls give Unix-domain records only as long as their
// path, so any length from the family up to the whole record is taken.
extern "C" void XS_Socket_unpack_sockaddr_un(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sun_sv");
  STRLEN len;
  const char *const bytes = SvPV(ST(0), len);
  if (len < SUN_PATH_OFFSET || len > sizeof(struct sockaddr_un))
    S_bad_length("Socket::unpack_sockaddr_un", len, (int)sizeof(struct sockaddr_un));
  const unsigned family = S_family_of(bytes);
  if (family != AF_UNIX) S_bad_family("Socket::unpack_sockaddr_un", (int)family, AF_UNIX);
  const char *const path = bytes + SUN_PATH_OFFSET;
  const STRLEN room = len - SUN_PATH_OFFSET;
  STRLEN plen = room;
  if (room > 0 && path[0] != '\0') {
    const void *const nul = memchr(path, '\0', room);
    if (nul) plen = (STRLEN)((const char *)nul - path);
  }
  ST(0) = Quon_sv_2mortal(Quon_newSVpvn(path, plen));
  XSRETURN(1);
}

extern "C" void XS_Socket_pack_sockaddr_in(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "port, ip_address_sv");
  const unsigned short port = (unsigned short)SvUV(ST(0));
  STRLEN len;
  const char *const ip = S_packed_bytes(ST(1), "Socket::pack_sockaddr_in", &len);
  if (len != sizeof(struct in_addr)) S_bad_length("Socket::pack_sockaddr_in", len, (int)sizeof(struct in_addr));
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  memcpy(&sin.sin_addr, ip, sizeof sin.sin_addr);
  ST(0) = Quon_sv_2mortal(Quon_newSVpvn((const char *)&sin, sizeof sin));
  XSRETURN(1);
}

extern "C" void XS_Socket_unpack_sockaddr_in(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sin_sv");
  STRLEN len;
  const char *const bytes = SvPV(ST(0), len);
  struct sockaddr_in sin;
  if (len != sizeof sin) S_bad_length("Socket::unpack_sockaddr_in", len, (int)sizeof sin);
  memcpy(&sin, bytes, sizeof sin);
  if (sin.sin_family != AF_INET) S_bad_family("Socket::unpack_sockaddr_in", sin.sin_family, AF_INET);
  EXTEND(sp, 2);
  ST(0) = Quon_sv_2mortal(Quon_newSViv((IV)ntohs(sin.sin_port)));
  ST(1) = Quon_sv_2mortal(Quon_newSVpvn((const char *)&sin.sin_addr, sizeof sin.sin_addr));
  XSRETURN(2);
}

extern "C" void XS_Socket_inet_ntop(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "af, ip_address_sv");
  const int af = (int)SvIV(ST(0));
  const STRLEN want = S_inet_size("Socket::inet_ntop", af);
  STRLEN len;
  const char *const ip = SvPV(ST(1), len);
  // A shorter address would be read past its end.
  if (len < want) S_bad_length("Socket::inet_ntop", len, (int)want);
  char addr[16];
  memcpy(addr, ip, want);
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(af, addr, text, sizeof text)) XSRETURN_UNDEF;
  ST(0) = Quon_sv_2mortal(Quon_newSVpv(text, 0));
  XSRETURN(1);
}

extern "C" void XS_Socket_inet_pton(CV *cv) {
  dXSARGS;
  if (items != 2) Quon_croak_xs_usage(cv, "af, host");
  const int af = (int)SvIV(ST(0));
  const STRLEN size = S_inet_size("Socket::inet_pton", af);
  STRLEN len;
  const char *const host = SvPV(ST(1), len);
  unsigned char addr[16];
  if (len == 0 || memchr(host, '\0', len) || inet_pton(af, host, addr) != 1) XSRETURN_UNDEF;
  ST(0) = Quon_sv_2mortal(Quon_newSVpvn((const char *)addr, size));
  XSRETURN(1);
}

// ---- Boot ----

// The packed-address constants, in network order.
static void S_install_addresses(HV *symtab) {
  static const struct {
    const char *name;
    U32 addr;
  } addresses[] = {
      {"INADDR_ANY", INADDR_ANY},
      {"INADDR_LOOPBACK", INADDR_LOOPBACK},
      {"INADDR_NONE", INADDR_NONE},
      {"INADDR_BROADCAST", INADDR_BROADCAST},
  };
  for (const auto &a : addresses) {
    const U32 net = htonl(a.addr);
    xsconst_add_symbol("Socket", symtab, a.name, (I32)strlen(a.name),
                       Quon_newSVpvn((const char *)&net, sizeof net));
  }
}

extern "C" void boot_Socket(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.87_01");
  Quon_newXS("Socket::constant", XS_Socket_constant, "Socket");
  Quon_newXS("Socket::inet_aton", XS_Socket_inet_aton, "Socket");
  Quon_newXS("Socket::inet_ntoa", XS_Socket_inet_ntoa, "Socket");
  Quon_newXS("Socket::sockaddr_family", XS_Socket_sockaddr_family, "Socket");
  Quon_newXS("Socket::pack_sockaddr_un", XS_Socket_pack_sockaddr_un, "Socket");
  Quon_newXS("Socket::unpack_sockaddr_un", XS_Socket_unpack_sockaddr_un, "Socket");
  Quon_newXS("Socket::pack_sockaddr_in", XS_Socket_pack_sockaddr_in, "Socket");
  Quon_newXS("Socket::unpack_sockaddr_in", XS_Socket_unpack_sockaddr_in, "Socket");
  Quon_newXS("Socket::inet_ntop", XS_Socket_inet_ntop, "Socket");
  Quon_newXS("Socket::inet_pton", XS_Socket_inet_pton, "Socket");
  static const XsProxyTables tables = {xsc_iv, nullptr, nullptr, nullptr, nullptr, xsc_missing};
  HV *const symtab = xsconst_install("Socket", tables);
  S_install_addresses(symtab);
  ++QN_sub_generation;
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
