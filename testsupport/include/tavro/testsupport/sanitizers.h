// Whether AddressSanitizer checks this build (GCC and Clang say so apart):
// its shadow memory and quarantine make a peak of resident memory no measure
// of the program, and only it poisons what a heap gave back.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TAVRO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRO_TEST_ASAN 1
#endif
#endif
