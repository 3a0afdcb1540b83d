// Conversions between wide (UTF-16) and narrow text. The narrow code page
// (CP_ACP) is UTF-8 here, so both narrow forms are UTF-8; invalid input
// becomes U+FFFD. Any other code page throws std::runtime_error with the
// name of the conversion that refused it.
#pragma once

#include <string>

constexpr unsigned kCodePageAnsi = 0;
constexpr unsigned kCodePageUtf8 = 65001;

std::string narrowFromWide(const std::u16string &wide, unsigned codePage);
std::u16string wideFromNarrow(const std::string &narrow, unsigned codePage);

std::string utf8FromWide(const std::u16string &wide);
std::string ansiFromWide(const std::u16string &wide);
std::u16string wideFromUtf8(const std::string &narrow);
std::u16string wideFromAnsi(const std::string &narrow);

// The text with every occurrence of needle, from left to right and not
// overlapping, replaced; an empty needle leaves the text as it is.
std::string replaceAll(const std::string &text, const std::string &needle, const std::string &replacement);
