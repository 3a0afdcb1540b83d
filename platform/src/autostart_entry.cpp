// Autostart desktop entries: a program's arguments as an Exec line and back.
#include "autostart_entry.h"

#include "tavro/platform/text.h"

namespace platform {
namespace {

constexpr std::string_view kGroup = "Desktop Entry";

bool hasControl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
      return true;
  return false;
}

// One argument of an Exec line: quoted when it holds a character the line
// reserves, '%' doubled (a single one starts a field code).
std::string execArgument(std::string_view argument) {
  const bool quoted =
      argument.empty() || argument.find_first_of(" \t\"'\\><~|&;$*?#()`") != std::string::npos;
  std::string out = quoted ? "\"" : "";
  for (char c : argument) {
    if (c == '%')
      out += '%';
    else if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\'))
      out += '\\';
    out += c;
  }
  return quoted ? out + "\"" : out;
}

// A value as a desktop entry's string: backslashes doubled, tabs written
// "\t" and a leading blank "\s".
std::string escapeValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == ' ' && out.empty())
      out += "\\s";
    else
      out += c;
  }
  return out;
}

std::string unescapeValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
    case 's':
      out += ' ';
      break;
    case 'n':
      out += '\n';
      break;
    case 't':
      out += '\t';
      break;
    case 'r':
      out += '\r';
      break;
    case '\\':
      out += '\\';
      break;
    default: // not an escape: both characters stay
      out += '\\';
      out += value[i];
    }
  }
  return out;
}

// The arguments of an Exec line (unescaped); empty when a quote is left
// open. Field codes (%f, %U, ...) stand for nothing here.
std::vector<std::string> splitExec(std::string_view line) {
  std::vector<std::string> arguments;
  std::string current;
  bool started = false; // an argument is being read
  bool kept = false;    // ... and is kept even when empty (it had quotes)
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (started && (kept || !current.empty()))
        arguments.push_back(current);
      current.clear();
      started = kept = false;
      ++i;
      continue;
    }
    started = true;
    if (c == '"') {
      kept = true;
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size() &&
            std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos)
          ++i;
        else if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%')
          ++i;
        current += line[i];
      }
      if (i == line.size())
        return {};
      ++i;
    } else if (c == '%') {
      if (i + 1 < line.size() && line[i + 1] == '%')
        current += '%';
      i += 2;
    } else {
      current += c;
      ++i;
    }
  }
  if (started && (kept || !current.empty()))
    arguments.push_back(current);
  return arguments;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

} // namespace

std::string autostart_entry_text(std::u16string_view name, const std::vector<std::u16string> &arguments) {
  std::string exec;
  for (const std::u16string &argument : arguments) {
    std::string text = utf16_to_utf8(argument);
    if (hasControl(text))
      return {};
    exec += (exec.empty() ? "" : " ") + execArgument(text);
  }
  const std::string title = utf16_to_utf8(name);
  if (exec.empty() || hasControl(title))
    return {};
  return "[Desktop Entry]\nType=Application\nName=" + escapeValue(title) + "\nExec=" + escapeValue(exec) +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::optional<AutostartEntry> autostart_entry_read(std::string_view text) {
  std::u16string checked;
  if (!utf8_to_utf16_strict(text, checked))
    return std::nullopt;
  bool inGroup = false, sawGroup = false, sawExec = false, sawHidden = false;
  AutostartEntry entry;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#')
      continue;
    if (line.front() == '[') {
      inGroup = line == "[" + std::string(kGroup) + "]";
      sawGroup = sawGroup || inGroup;
      continue;
    }
    std::size_t equals = line.find('=');
    if (!inGroup || equals == std::string_view::npos)
      continue;
    // The first of a key counts.
    std::string_view key = trim(line.substr(0, equals));
    std::string_view value = trim(line.substr(equals + 1));
    if (key == "Exec" && !sawExec) {
      sawExec = true;
      for (std::string &argument : splitExec(unescapeValue(value)))
        entry.arguments.push_back(utf8_to_utf16(argument));
    } else if (key == "Hidden" && !sawHidden) {
      sawHidden = true;
      entry.hidden = value == "true";
    }
  }
  if (!sawGroup)
    return std::nullopt;
  return entry;
}

} // namespace platform
