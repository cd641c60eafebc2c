// Cwd: the native subs fastcwd and getcwd (the current directory) and
// abs_path (a path made absolute and canonical: "." and ".." resolved,
// repeated "/" collapsed and every symbolic link replaced by its target,
// component by component, without the system's own canonicalisation).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "quon.h"
#include "xsub.h"

// Every buffer of a resolution holds this many bytes (the system's own
// path limit), so paths and link targets are limited to one byte less.
static const size_t CWD_PATH_MAX = PATH_MAX;
// Links followed in one resolution; one more fails with ELOOP.
static const int CWD_MAX_SYMLINKS = 21;

// ---- Static helpers ----

// Copies src into a buffer of CWD_PATH_MAX bytes; the length it needed,
// which is CWD_PATH_MAX or more when it did not fit.
static size_t S_copy(char *dst, const char *src) {
  const size_t len = strlen(src);
  if (len < CWD_PATH_MAX) memcpy(dst, src, len + 1);
  return len;
}

// Appends src to the text in dst; the length it needed, as S_copy.
static size_t S_append(char *dst, size_t dst_len, const char *src) {
  const size_t len = strlen(src);
  if (dst_len + len < CWD_PATH_MAX) memcpy(dst + dst_len, src, len + 1);
  return dst_len + len;
}

static char *S_fail(int err) {
  errno = err;
  return nullptr;
}

// Drops the last component of resolved (which holds more than "/"),
// leaving the "/" before it; the new length.
static size_t S_drop_last(char *resolved, size_t len) {
  resolved[len - 1] = '\0';
  char *const q = strrchr(resolved, '/') + 1;
  *q = '\0';
  return (size_t)(q - resolved);
}

// The canonical form of path in resolved (CWD_PATH_MAX bytes), or NULL
// with errno set. A missing last component is allowed, with errno as it
// was on entry.
static char *bsd_realpath(const char *path, char *resolved) {
  const int saved_errno = errno;
  char left[CWD_PATH_MAX], next_token[CWD_PATH_MAX], link[CWD_PATH_MAX];
  size_t left_len, resolved_len;
  int symlinks = 0;
  if (path[0] == '/') {
    resolved[0] = '/';
    resolved[1] = '\0';
    if (path[1] == '\0') return resolved;
    resolved_len = 1;
    left_len = S_copy(left, path + 1);
  } else {
    if (!getcwd(resolved, CWD_PATH_MAX)) {
      const int err = errno;
      strcpy(resolved, ".");
      return S_fail(err);
    }
    resolved_len = strlen(resolved);
    left_len = S_copy(left, path);
  }
  if (left_len >= CWD_PATH_MAX || resolved_len >= CWD_PATH_MAX) return S_fail(ENAMETOOLONG);

  while (left_len != 0) {
    // The next component, taken off the front of what is left.
    char *const p = strchr(left, '/');
    const size_t token_len = p ? (size_t)(p - left) : left_len;
    if (token_len >= CWD_PATH_MAX) return S_fail(ENAMETOOLONG);
    memcpy(next_token, left, token_len);
    next_token[token_len] = '\0';
    if (p) {
      left_len -= token_len + 1;
      memmove(left, p + 1, left_len + 1);
    } else {
      left_len = 0;
      left[0] = '\0';
    }
    if (resolved[resolved_len - 1] != '/') {
      if (resolved_len + 1 >= CWD_PATH_MAX) return S_fail(ENAMETOOLONG);
      resolved[resolved_len++] = '/';
      resolved[resolved_len] = '\0';
    }
    if (next_token[0] == '\0' || strcmp(next_token, ".") == 0) continue;
    if (strcmp(next_token, "..") == 0) {
      if (resolved_len > 1) resolved_len = S_drop_last(resolved, resolved_len);
      continue;
    }
    resolved_len = S_append(resolved, resolved_len, next_token);
    if (resolved_len >= CWD_PATH_MAX) return S_fail(ENAMETOOLONG);
    struct stat sb;
    if (lstat(resolved, &sb) != 0) {
      if (errno == ENOENT && !p) {
        errno = saved_errno;
        return resolved;
      }
      return nullptr;
    }
    if (!S_ISLNK(sb.st_mode)) continue;
    if (symlinks >= CWD_MAX_SYMLINKS) return S_fail(ELOOP);
    const ssize_t slen = readlink(resolved, link, sizeof link - 1);
    if (slen < 0) return nullptr;
    if (slen == 0) return S_fail(ENOENT);
    link[slen] = '\0';
    size_t link_len = (size_t)slen;
    if (link[0] == '/') {
      resolved[1] = '\0';
      resolved_len = 1;
    } else if (resolved_len > 1) {
      resolved_len = S_drop_last(resolved, resolved_len);
    }
    // The target, followed by the components still to resolve, becomes
    // what is left.
    if (p) {
      if (link[link_len - 1] != '/') {
        if (link_len + 1 >= sizeof link) return S_fail(ENAMETOOLONG);
        link[link_len++] = '/';
        link[link_len] = '\0';
      }
      link_len = S_append(link, link_len, left);
      if (link_len >= sizeof link) return S_fail(ENAMETOOLONG);
    }
    left_len = S_copy(left, link);
    symlinks++;
  }
  if (resolved_len > 1 && resolved[resolved_len - 1] == '/') resolved[resolved_len - 1] = '\0';
  return resolved;
}

// Under taint checks a result from the file system is outside data. The
// mark goes on after set-magic, which would clear it.
static void S_taint(SV *sv) {
  if (QN_tainting) Quon_sv_magic(sv, nullptr, QUON_MAGIC_taint, nullptr, 0);
}

// The current directory into the sub's result, undef when it cannot be
// read.
static void S_cwd_result(I32 ax) {
  dXSTARG;
  Quon_getcwd_sv(targ);
  SvSETMAGIC(targ);
  S_taint(targ);
  ST(0) = targ;
}

// ---- Native subs ----

extern "C" void XS_Cwd_fastcwd(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  EXTEND(sp, 1);
  S_cwd_result(ax);
  XSRETURN(1);
}

extern "C" void XS_Cwd_getcwd(CV *) {
  dXSARGS;
  (void)items;
  EXTEND(sp, 1);
  S_cwd_result(ax);
  XSRETURN(1);
}

extern "C" void XS_Cwd_abs_path(CV *cv) {
  dXSARGS;
  if (items > 1) Quon_croak_xs_usage(cv, "pathsv=Nullsv");
  STRLEN len = 1;
  const char *path = ".";
  if (items == 1) path = SvPV(ST(0), len);
  EXTEND(sp, 1);
  // A name with a NUL in it names no file: the system would see only the
  // part before the NUL.
  char buf[CWD_PATH_MAX];
  if (memchr(path, '\0', len)) {
    errno = ENOENT;
    ST(0) = &QN_sv_undef;
    XSRETURN(1);
  }
  if (!bsd_realpath(path, buf)) {
    ST(0) = &QN_sv_undef;
    XSRETURN(1);
  }
  dXSTARG;
  Quon_sv_setpv(targ, buf);
  SvPOK_only(targ);
  SvSETMAGIC(targ);
  S_taint(targ);
  ST(0) = targ;
  XSRETURN(1);
}

// ---- Boot ----

extern "C" void boot_Cwd(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("3.31");
  Quon_newXS("Cwd::fastcwd", XS_Cwd_fastcwd, "Cwd");
  Quon_newXS("Cwd::getcwd", XS_Cwd_getcwd, "Cwd");
  Quon_newXS("Cwd::abs_path", XS_Cwd_abs_path, "Cwd");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}
