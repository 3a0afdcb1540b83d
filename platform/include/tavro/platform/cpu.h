// What the processor running us can do, for code that picks a faster path
// where it may.
#pragma once

namespace platform {

// Whether the processor has AVX2; asked once per process.
inline bool cpu_has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
#else
  return false;
#endif
}

} // namespace platform
