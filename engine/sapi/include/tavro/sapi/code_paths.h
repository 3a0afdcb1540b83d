// Where voice code may come from: the install root and the check every
// path of code read from the registry passes before it is loaded.
#pragma once

#include <string>
#include <string_view>

// The folder every voice's code lies under: $TAVRO_INSTALL_ROOT when it is
// an absolute normalised path, else the build's setting (/opt/tavro).
std::string installRoot();

// An absolute path without empty, "." or ".." parts and without a
// trailing '/'.
bool isNormalisedPath(std::string_view path);

enum class PathKind { kFile, kFolder };

// True when path is normalised, equal to or below base, of the given kind,
// and neither it nor any folder from base down to it is writable by group
// or others.
bool isTrustedPath(const std::string &path, const std::string &base, PathKind kind);
