// Marks the entry points of libtavro_platform.so; everything else stays hidden.
#pragma once

#define TAVRO_PLATFORM_API __attribute__((visibility("default")))
