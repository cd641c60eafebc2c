// The file-name glob engine.
//
// A pattern is widened into 16-bit characters: the low byte is the byte of
// the pattern, M_PROTECT marks a byte quoted with a backslash (so it is
// never taken as special), and the compiled wildcards carry M_QUOTE. Brace
// alternatives are expanded first, each into a pattern of its own; each
// such pattern is then tilde-expanded, compiled and searched segment by
// segment, reading a directory only for a segment that holds a wildcard.
#include "bsd_glob.h"

#include <pwd.h>
#include <sys/param.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quon.h"

namespace {

using Char = uint16_t;

constexpr Char M_QUOTE = 0x8000;    // a compiled wildcard
constexpr Char M_PROTECT = 0x4000;  // a byte quoted with a backslash
constexpr Char M_ASCII = 0x00ff;

constexpr Char M_ALL = M_QUOTE | '*';
constexpr Char M_ONE = M_QUOTE | '?';
constexpr Char M_SET = M_QUOTE | '[';
constexpr Char M_NOT = M_QUOTE | '!';
constexpr Char M_RNG = M_QUOTE | '-';
constexpr Char M_END = M_QUOTE | ']';

// Every pattern and path buffer holds this many characters, the last one
// being the terminating 0.
constexpr size_t BUFLEN = MAXPATHLEN;

using CharBuf = std::vector<Char>;

// One expansion in progress. limit counts the bytes of the paths stored
// for the current brace-expanded pattern (for GLOB_LIMIT).
struct GlobState {
  glob_result *g;
  size_t limit;
};

}  // namespace

// ---- Support routines ----

static const Char *S_g_strchr(const Char *s, Char c) {
  for (; *s; ++s)
    if (*s == c) return s;
  return nullptr;
}

// Copies the low bytes of s, terminator included, into buf; false when no
// terminator comes within len.
static bool S_g_Ctoc(const Char *s, char *buf, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if ((buf[i] = (char)(s[i] & M_ASCII)) == '\0') return true;
  return false;
}

// The caller's directory functions replace the system's only when all five
// are set: a mix of the two could hand one's directory to the other.
static bool S_altdirfunc(const glob_result *g) {
  return (g->gl_flags & GLOB_ALTDIRFUNC) && g->gl_opendir && g->gl_readdir && g->gl_closedir && g->gl_lstat &&
         g->gl_stat;
}

static void *S_g_opendir(const Char *path, glob_result *g) {
  char buf[BUFLEN];
  if (!*path)
    strcpy(buf, ".");
  else if (!S_g_Ctoc(path, buf, sizeof buf)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  return S_altdirfunc(g) ? g->gl_opendir(buf) : (void *)opendir(buf);
}

static struct dirent *S_g_readdir(void *dir, glob_result *g) {
  return S_altdirfunc(g) ? g->gl_readdir(dir) : readdir((DIR *)dir);
}

static void S_g_closedir(void *dir, glob_result *g) {
  if (S_altdirfunc(g))
    g->gl_closedir(dir);
  else
    closedir((DIR *)dir);
}

static int S_g_lstat(const Char *path, struct stat *st, glob_result *g) {
  char buf[BUFLEN];
  if (!S_g_Ctoc(path, buf, sizeof buf)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return S_altdirfunc(g) ? g->gl_lstat(buf, st) : lstat(buf, st);
}

static int S_g_stat(const Char *path, struct stat *st, glob_result *g) {
  char buf[BUFLEN];
  if (!S_g_Ctoc(path, buf, sizeof buf)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return S_altdirfunc(g) ? g->gl_stat(buf, st) : stat(buf, st);
}

// Closes a directory however the scan ends (a die from the allocator
// included).
namespace {
struct DirCloser {
  void *dir;
  glob_result *g;
  ~DirCloser() { S_g_closedir(dir, g); }
};
}  // namespace

// The system's limit on the size of an argument list, which bounds the
// results under GLOB_LIMIT.
static size_t S_arg_max(void) {
  static const long max = sysconf(_SC_ARG_MAX);
  return max > 0 ? (size_t)max : (size_t)131072;
}

// ---- Storing results ----

// Room for count pointers: the vector grows in powers of two so that a
// large directory is not copied once per name.
static size_t S_vector_room(size_t count) { return std::bit_ceil(std::max(count, (size_t)8)); }

// Appends path (its low bytes) to the vector, which stays null-terminated.
static int S_globextend(const Char *path, GlobState &st) {
  glob_result *g = st.g;
  const size_t before = (size_t)g->gl_offs + (size_t)g->gl_pathc;
  if (!g->gl_pathv || S_vector_room(before + 2) > S_vector_room(before + 1)) {
    char **pathv = g->gl_pathv;
    Renew(pathv, S_vector_room(before + 2), char *);
    if (!g->gl_pathv)
      for (size_t i = 0; i < before; ++i) pathv[i] = nullptr;
    g->gl_pathv = pathv;
  }
  size_t len = 0;
  while (path[len]) ++len;
  ++len;
  st.limit += len;
  char *copy;
  Newx(copy, len, char);
  S_g_Ctoc(path, copy, len);
  g->gl_pathv[before] = copy;
  g->gl_pathv[before + 1] = nullptr;
  ++g->gl_pathc;
  if ((g->gl_flags & GLOB_LIMIT) && (before + 2) * sizeof(char *) + st.limit >= S_arg_max()) {
    errno = 0;
    return GLOB_NOSPACE;
  }
  return 0;
}

// ---- Matching one name against one compiled segment ----

static int S_fold(int c, bool nocase) { return nocase ? tolower(c) : c; }

// Whether the set starting at *pat (just after M_SET) admits k; *pat is
// left after the set's M_END.
static bool S_match_set(const Char *&pat, Char k, bool nocase) {
  const bool negate = *pat == M_NOT;
  if (negate) ++pat;
  const int key = S_fold(k, nocase);
  bool ok = false;
  Char c;
  while ((c = *pat++) != M_END) {
    if (*pat == M_RNG) {
      if (S_fold(c, nocase) <= key && key <= S_fold(pat[1], nocase)) ok = true;
      pat += 2;
    } else if (S_fold(c, nocase) == key) {
      ok = true;
    }
  }
  return ok != negate;
}

// Whether the element at *pat matches the character k, which is not the
// terminator; *pat is left after the element.
static bool S_match_one(const Char *&pat, Char k, bool nocase) {
  const Char c = *pat++;
  if (c == M_ONE) return true;
  if (c == M_SET) return S_match_set(pat, k, nocase);
  return S_fold(c, nocase) == S_fold(k, nocase);
}

// Whether name matches the compiled segment [pat, patend) exactly. Every
// element but any-run takes one character, so on a mismatch only the
// latest any-run needs to take one character more: the search is linear
// in the name for each any-run instead of exponential.
static bool S_match(const Char *name, const Char *pat, const Char *patend, bool nocase) {
  const Char *star_pat = nullptr;
  const Char *star_name = nullptr;
  for (;;) {
    if (pat < patend && *pat == M_ALL) {
      if (++pat == patend) return true;
      star_pat = pat;
      star_name = name;
      continue;
    }
    if (pat < patend) {
      const Char *next = pat;
      if (*name && S_match_one(next, *name, nocase)) {
        pat = next;
        ++name;
        continue;
      }
    } else if (!*name) {
      return true;
    }
    if (!star_pat || !*star_name) return false;
    name = ++star_name;
    pat = star_pat;
  }
}

// ---- Searching the file system ----

static int S_glob2(Char *pathbuf, Char *pathend, Char *pathlast, const Char *pattern, GlobState &st);

// Reads the directory built so far and goes on with the rest of the
// pattern for each name that matches the segment [pattern, restpattern).
static int S_glob3(Char *pathbuf, Char *pathend, Char *pathlast, const Char *pattern, const Char *restpattern,
                   GlobState &st) {
  glob_result *g = st.g;
  *pathend = 0;
  errno = 0;
  void *const dir = S_g_opendir(pathbuf, g);
  if (!dir) {
    const int err = errno;
    if (g->gl_errfunc) {
      char buf[BUFLEN];
      if (!S_g_Ctoc(pathbuf, buf, sizeof buf)) return GLOB_ABEND;
      if (g->gl_errfunc(buf, err) || (g->gl_flags & GLOB_ERR)) return GLOB_ABEND;
    }
    return 0;
  }
  DirCloser closer{dir, g};
  const bool nocase = (g->gl_flags & GLOB_NOCASE) != 0;
  while (struct dirent *dp = S_g_readdir(dir, g)) {
    // A leading dot must be matched by a literal dot.
    if (dp->d_name[0] == '.' && *pattern != '.') continue;
    Char *dc = pathend;
    const unsigned char *sc = (const unsigned char *)dp->d_name;
    while (dc < pathlast && (*dc = *sc) != 0) ++dc, ++sc;
    if (*sc) {
      *dc = 0;
      return GLOB_TOOLONG;
    }
    *dc = 0;
    if (!S_match(pathend, pattern, restpattern, nocase)) {
      *pathend = 0;
      continue;
    }
    if (const int err = S_glob2(pathbuf, dc, pathlast, restpattern, st)) return err;
  }
  return 0;
}

// Builds the path segment by segment: segments without a wildcard are
// copied, the first one with a wildcard goes to S_glob3; at the end of the
// pattern the path is stored when it exists.
static int S_glob2(Char *pathbuf, Char *pathend, Char *pathlast, const Char *pattern, GlobState &st) {
  glob_result *g = st.g;
  for (;;) {
    if (!*pattern) {
      *pathend = 0;
      struct stat sb;
      if (S_g_lstat(pathbuf, &sb, g)) return 0;
      if ((g->gl_flags & GLOB_MARK) && pathend[-1] != '/' &&
          (S_ISDIR(sb.st_mode) || (S_ISLNK(sb.st_mode) && S_g_stat(pathbuf, &sb, g) == 0 && S_ISDIR(sb.st_mode)))) {
        if (pathend + 1 > pathlast) return GLOB_TOOLONG;
        *pathend++ = '/';
        *pathend = 0;
      }
      ++g->gl_matchc;
      return S_globextend(pathbuf, st);
    }
    Char *q = pathend;
    const Char *p = pattern;
    bool anymeta = false;
    while (*p && *p != '/') {
      if (*p & M_QUOTE) anymeta = true;
      if (q + 1 > pathlast) return GLOB_TOOLONG;
      *q++ = *p++;
    }
    if (anymeta) return S_glob3(pathbuf, pathend, pathlast, pattern, p, st);
    pathend = q;
    pattern = p;
    while (*pattern == '/') {
      if (pathend + 1 > pathlast) return GLOB_TOOLONG;
      *pathend++ = *pattern++;
    }
  }
}

static int S_glob1(const Char *pattern, GlobState &st) {
  if (!*pattern) return 0;
  CharBuf path(BUFLEN);
  return S_glob2(path.data(), path.data(), path.data() + BUFLEN - 1, pattern, st);
}

// ---- One brace-expanded pattern ----

// A leading unprotected ~ or ~user becomes that home directory (HOME, or
// the password entry of the real user, for a bare ~) in buf; the pattern
// is returned unchanged when there is no such home.
static const Char *S_globtilde(const Char *pattern, Char *buf, size_t buflen, const glob_result *g) {
  if (*pattern != '~' || !(g->gl_flags & GLOB_TILDE)) return pattern;
  const Char *p = pattern + 1;
  std::string user;
  for (; *p && *p != '/'; ++p) user += (char)(*p & M_ASCII);
  const char *home;
  if (user.empty()) {
    home = getenv("HOME");
    if (!home) {
      const struct passwd *pw = getpwuid(getuid());
      if (!pw) return pattern;
      home = pw->pw_dir;
    }
  } else {
    const struct passwd *pw = getpwnam(user.c_str());
    if (!pw) return pattern;
    home = pw->pw_dir;
  }
  Char *b = buf;
  Char *const eb = buf + buflen - 1;
  while (b < eb && *home) *b++ = (unsigned char)*home++;
  while (b < eb && *p) *b++ = *p++;
  *b = 0;
  return buf;
}

// Compiles pattern into out (which it never outgrows): sets, any-one and
// any-run become their M_ forms, everything else its plain byte. Returns
// whether there was a wildcard.
static bool S_compile(const Char *pattern, Char *out) {
  Char *const start = out;
  bool magic = false;
  Char c;
  while ((c = *pattern++) != 0) {
    switch (c) {
      case '[': {
        const bool negate = *pattern == '!';
        if (negate) ++pattern;
        if (!*pattern || !S_g_strchr(pattern + 1, ']')) {
          *out++ = '[';
          if (negate) --pattern;
          break;
        }
        *out++ = M_SET;
        if (negate) *out++ = M_NOT;
        c = *pattern++;
        do {
          *out++ = c & M_ASCII;
          if (*pattern == '-' && pattern[1] != ']') {
            *out++ = M_RNG;
            *out++ = pattern[1] & M_ASCII;
            pattern += 2;
          }
        } while ((c = *pattern++) != ']');
        *out++ = M_END;
        magic = true;
        break;
      }
      case '?':
        *out++ = M_ONE;
        magic = true;
        break;
      case '*':
        // Adjacent stars are one: they match nothing more.
        if (out == start || out[-1] != M_ALL) *out++ = M_ALL;
        magic = true;
        break;
      default:
        *out++ = c & M_ASCII;
        break;
    }
  }
  *out = 0;
  return magic;
}

static bool S_compare(const char *a, const char *b) { return strcmp(a, b) < 0; }

// Case-insensitive order on signed bytes, A-Z folded; names equal but for
// case fall back to the plain order.
static int S_ci_compare(const char *a, const char *b) {
  auto fold = [](char c) { return (int)(signed char)((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); };
  const char *p = a;
  const char *q = b;
  while (*p && *q && fold(*p) == fold(*q)) ++p, ++q;
  const int ci = fold(*p) - fold(*q);
  return ci ? ci : strcmp(a, b);
}

static int S_glob0(const Char *pattern, GlobState &st) {
  glob_result *g = st.g;
  CharBuf tilde(BUFLEN);
  CharBuf compiled(BUFLEN);
  const Char *const qpattern = S_globtilde(pattern, tilde.data(), BUFLEN, g);
  const int oldpathc = g->gl_pathc;
  const bool magic = S_compile(qpattern, compiled.data());
  st.limit = 0;
  if (const int err = S_glob1(compiled.data(), st)) return err;
  if (g->gl_pathc == oldpathc &&
      ((g->gl_flags & GLOB_NOCHECK) || ((g->gl_flags & GLOB_NOMAGIC) && !magic)))
    return S_globextend(qpattern, st);
  if (!(g->gl_flags & GLOB_NOSORT)) {
    char **const first = g->gl_pathv + g->gl_offs + oldpathc;
    char **const last = g->gl_pathv + g->gl_offs + g->gl_pathc;
    if (g->gl_flags & (GLOB_ALPHASORT | GLOB_NOCASE))
      std::sort(first, last, [](const char *a, const char *b) { return S_ci_compare(a, b) < 0; });
    else
      std::sort(first, last, S_compare);
  }
  return 0;
}

// ---- Brace expansion ----

static int S_globexp1(const Char *pattern, GlobState &st);

// Skips a [...] set starting at *p ('['): p is left on its ']', or stays
// on the '[' when there is none (the '[' is then an ordinary character).
static const Char *S_skip_set(const Char *p) {
  const Char *q = p + 1;
  while (*q && *q != ']') ++q;
  return *q ? q : p;
}

// The "}" that closes the "{" at brace, or null.
static const Char *S_closing_brace(const Char *brace) {
  int depth = 0;
  for (const Char *p = brace + 1; *p; ++p) {
    if (*p == '[')
      p = S_skip_set(p);
    else if (*p == '{')
      ++depth;
    else if (*p == '}' && depth-- == 0)
      return p;
  }
  return nullptr;
}

// Expands the alternatives of the "{" at brace one after the other: each
// is the text before the brace, the alternative and the text after the
// closing brace, expanded again for the braces it still holds. A brace
// without its closing brace is an ordinary character. The first failure
// of an alternative ends the expansion with its result.
static int S_globexp2(const Char *brace, const Char *pattern, GlobState &st) {
  const Char *const close = S_closing_brace(brace);
  if (!close) return S_glob0(pattern, st);
  CharBuf buf(BUFLEN);
  Char *const alt_start = std::copy(pattern, brace, buf.data());
  const Char *alt = brace + 1;
  int depth = 0;
  for (const Char *p = brace + 1; p <= close; ++p) {
    if (*p == '[') {
      p = S_skip_set(p);
      continue;
    }
    if (*p == '{') {
      ++depth;
      continue;
    }
    if (*p == '}' && depth) {
      --depth;
      continue;
    }
    if ((*p == ',' && !depth) || p == close) {
      Char *out = std::copy(alt, p, alt_start);
      for (const Char *rest = close + 1; (*out++ = *rest++) != 0;) {
      }
      if (const int err = S_globexp1(buf.data(), st)) return err;
      alt = p + 1;
    }
  }
  return 0;
}

static int S_globexp1(const Char *pattern, GlobState &st) {
  // "{}" alone is a name, not an empty set of alternatives.
  if (pattern[0] == '{' && pattern[1] == '}' && pattern[2] == 0) return S_glob0(pattern, st);
  const Char *const brace = S_g_strchr(pattern, '{');
  return brace ? S_globexp2(brace, pattern, st) : S_glob0(pattern, st);
}

// ---- Entry points ----

int bsd_glob(const char *pattern, size_t len, int flags, int (*errfunc)(const char *, int), glob_result *pglob) {
  pglob->gl_pathc = 0;
  pglob->gl_matchc = 0;
  pglob->gl_offs = 0;
  pglob->gl_pathv = nullptr;
  pglob->gl_flags = flags & ~GLOB_MAGCHAR;
  pglob->gl_errfunc = errfunc;

  CharBuf buf(BUFLEN);
  Char *out = buf.data();
  Char *const end = out + BUFLEN - 1;
  const unsigned char *p = (const unsigned char *)pattern;
  const unsigned char *const pend = p + len;
  while (out < end && p < pend && *p) {
    Char c = *p++;
    if (c == '\\' && (flags & GLOB_QUOTE)) {
      // A backslash at the very end stands for itself.
      if (p < pend && *p) c = *p++;
      c |= M_PROTECT;
    }
    *out++ = c;
  }
  *out = 0;

  GlobState st{pglob, 0};
  return (flags & GLOB_BRACE) ? S_globexp1(buf.data(), st) : S_glob0(buf.data(), st);
}

void bsd_globfree(glob_result *pglob) {
  if (!pglob->gl_pathv) return;
  char **pp = pglob->gl_pathv + pglob->gl_offs;
  for (int i = 0; i < pglob->gl_pathc; ++i)
    if (pp[i]) Safefree(pp[i]);
  Safefree(pglob->gl_pathv);
  pglob->gl_pathv = nullptr;
}
