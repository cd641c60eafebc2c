// Basic types and memory macros shared by every source of the interpreter
// and by the extensions.
#ifndef QUON_HANDY_H
#define QUON_HANDY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

typedef int8_t I8;
typedef uint8_t U8;
typedef int16_t I16;
typedef uint16_t U16;
typedef int32_t I32;
typedef uint32_t U32;
typedef int64_t I64;
typedef uint64_t U64;

// IV and UV are 64-bit on this platform; an IV can always hold a pointer.
typedef int64_t IV;
typedef uint64_t UV;
typedef double NV;
typedef size_t STRLEN;
typedef ssize_t SSize_t;
typedef size_t Size_t;

#define IV_MAX INT64_MAX
#define IV_MIN INT64_MIN
#define UV_MAX UINT64_MAX
#define I32_MAX INT32_MAX
#define I32_MIN INT32_MIN
#define U32_MAX UINT32_MAX
#define IVSIZE 8
#define UVSIZE 8
#define NVSIZE 8
#define PTRSIZE 8

#define PTR2IV(p) ((IV)(intptr_t)(p))
#define PTR2UV(p) ((UV)(uintptr_t)(p))
#define INT2PTR(t, i) ((t)(intptr_t)(i))

#define QUON_EXPORT extern "C"

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

#define STR_WITH_LEN(s) ("" s ""), (sizeof(s) - 1)

// Memory: every allocation of the interpreter goes through the safe
// wrappers, which never return NULL (unless QN_nomemok is set) and refuse
// size computations that would overflow.
#define QUON_MEM_WRAP_NEEDED(n, t) ((size_t)(n) > SIZE_MAX / sizeof(t))
#define MEM_WRAP_CHECK(n, t) \
  (void)(UNLIKELY(QUON_MEM_WRAP_NEEDED(n, t)) && (Quon_croak_memory_wrap(), 0))

#define Newx(v, n, t) \
  (v = (MEM_WRAP_CHECK(n, t), (t *)Quon_safesysmalloc((size_t)(n) * sizeof(t))))
#define Newxc(v, n, t, c) \
  (v = (MEM_WRAP_CHECK(n, t), (c *)Quon_safesysmalloc((size_t)(n) * sizeof(t))))
#define Newxz(v, n, t) \
  (v = (MEM_WRAP_CHECK(n, t), (t *)Quon_safesyscalloc((size_t)(n), sizeof(t))))
#define Renew(v, n, t) \
  (v = (MEM_WRAP_CHECK(n, t), (t *)Quon_safesysrealloc((void *)(v), (size_t)(n) * sizeof(t))))
#define Renewc(v, n, t, c) \
  (v = (MEM_WRAP_CHECK(n, t), (c *)Quon_safesysrealloc((void *)(v), (size_t)(n) * sizeof(t))))
#define Safefree(p) Quon_safesysfree((void *)(p))

#define Move(s, d, n, t) (MEM_WRAP_CHECK(n, t), (void)memmove((char *)(d), (const char *)(s), (size_t)(n) * sizeof(t)))
#define Copy(s, d, n, t) (MEM_WRAP_CHECK(n, t), (void)memcpy((char *)(d), (const char *)(s), (size_t)(n) * sizeof(t)))
#define Zero(d, n, t) (MEM_WRAP_CHECK(n, t), (void)memset((char *)(d), 0, (size_t)(n) * sizeof(t)))
#define Poison(d, n, t, b) (MEM_WRAP_CHECK(n, t), (void)memset((char *)(d), (b), (size_t)(n) * sizeof(t)))

#define strEQ(a, b) (strcmp(a, b) == 0)
#define strNE(a, b) (strcmp(a, b) != 0)
#define strnEQ(a, b, n) (strncmp(a, b, n) == 0)
#define memEQ(a, b, n) (memcmp(a, b, n) == 0)
#define memNE(a, b, n) (memcmp(a, b, n) != 0)

extern "C" {
void *Quon_safesysmalloc(size_t size);
void *Quon_safesyscalloc(size_t count, size_t size);
void *Quon_safesysrealloc(void *block, size_t size);
void Quon_safesysfree(void *block);
[[noreturn]] void Quon_croak_memory_wrap(void);
[[noreturn]] void Quon_write_no_mem(void);
}

#endif
