// Messages, fatal errors and warnings.
#include "quon.h"

#include <unistd.h>

// ---- Messages ----
//
// Until the formatting engine and the warning categories exist, messages are
// formatted here and written straight to the error log's descriptor.

static void S_vmess(char *buf, size_t size, const char *pat, va_list args) {
  int n = vsnprintf(buf, size, pat, args);
  // A formatting failure is treated as empty text, so the buffer ends up holding just ".\n".
  if (n < 0) n = 0;
  // vsnprintf returns the length the whole text would need, not what fitted: a result of 3000 for
  // a 2048-byte buffer must be clamped to 2047 before it can index buf.
  size_t len = (size_t)n < size ? (size_t)n : size - 1;
  if (len == 0 || buf[len - 1] != '\n') snprintf(buf + len, size - len, ".\n");
}

extern "C" void Quon_write_to_stderr(const char *text, size_t len) {
  const int fd = Quon_error_log_fd();
  // write may accept only part of the text, so the loop resumes after the accepted bytes; an error
  // or a zero return drops the rest.
  while (len > 0) {
    ssize_t n = write(fd, text, len);
    if (n <= 0) break;
    text += n;
    len -= (size_t)n;
  }
}

extern "C" void Quon_croak(const char *pat, ...) {
  char buf[2048];
  va_list args;
  va_start(args, pat);
  S_vmess(buf, sizeof buf, pat, args);
  va_end(args);
  Quon_write_to_stderr(buf, strlen(buf));
  Quon_my_failure_exit();
}

extern "C" void Quon_warn(const char *pat, ...) {
  char buf[2048];
  va_list args;
  va_start(args, pat);
  S_vmess(buf, sizeof buf, pat, args);
  va_end(args);
  Quon_write_to_stderr(buf, strlen(buf));
}

extern "C" void Quon_warner(U32 err, const char *pat, ...) {
  (void)err;
  char buf[2048];
  va_list args;
  va_start(args, pat);
  S_vmess(buf, sizeof buf, pat, args);
  va_end(args);
  Quon_write_to_stderr(buf, strlen(buf));
}

extern "C" bool Quon_ckwarn(U32 w) {
  (void)w;
  // The category plays no part: the answer is just the G_WARN_ON bit.
  return QN_dowarn & 1;
}

extern "C" bool Quon_ckwarn_d(U32 w) {
  (void)w;
  return true;
}
