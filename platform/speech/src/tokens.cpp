// Voice tokens: data keys over registry keys, and the list of voices.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tavro/platform/errors.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"
#include "tavro/speech/host.h"

namespace speech {
namespace {

using namespace platform;

// Queries twice: first for the type and size with no buffer, then for the data. A missing value or
// one that is not a string returns empty with found false. The size is halved, dropping an odd
// byte, and trailing NULs are stripped, so a stored "abc" plus terminators gives "abc". An empty
// string still sets found.
std::u16string readText(RegKey *key, const char16_t *name, bool &found) {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  found = false;
  if (reg_query_value(key, name, &type, nullptr, &size) != 0 || (type != kRegSz && type != kRegExpandSz))
    return {};
  std::u16string buf(size / 2 + 1, u'\0');
  if (reg_query_value(key, name, &type, buf.data(), &size) != 0)
    return {};
  buf.resize(size / 2);
  while (!buf.empty() && buf.back() == 0)
    buf.pop_back();
  found = true;
  return buf;
}

// Returns a terminated copy in task memory that the caller frees with CoTaskMemFree, or null if
// allocation fails.
char16_t *taskCopy(const std::u16string &text) {
  auto *block = static_cast<char16_t *>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (block != nullptr) {
    std::memcpy(block, text.data(), text.size() * sizeof(char16_t));
    block[text.size()] = 0;
  }
  return block;
}

// A data key (and, for a token, its id) over an open registry key.
class RegistryDataKey final : public ISpObjectToken {
public:
  // Takes over the open key, which the destructor closes. The count starts at 1, so the creator
  // holds the first reference.
  RegistryDataKey(RegKey *key, std::u16string id) : key_(key), id_(std::move(id)) {}

  HRESULT QueryInterface(const GUID &iid, void **out) override {
    if (out == nullptr)
      return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ISpDataKey || iid == IID_ISpObjectToken) {
      *out = static_cast<ISpObjectToken *>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++refs_; }
  // The destructor is private, so only the last Release ends the object.
  std::uint32_t Release() override {
    std::uint32_t n = --refs_;
    if (n == 0)
      delete this;
    return n;
  }
  HRESULT GetStringValue(const char16_t *name, char16_t **value) override {
    if (value == nullptr)
      return E_POINTER;
    bool found = false;
    // A null name reads the key's default value.
    std::u16string text = readText(key_, name != nullptr ? name : u"", found);
    if (!found)
      return static_cast<HRESULT>(0x80045001u); // SPERR_NOT_FOUND
    *value = taskCopy(text);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // The subkey is opened read-only and its id extends this one with a backslash and the subkey
  // name. The new object starts at one reference, which the caller owns.
  HRESULT OpenKey(const char16_t *subKey, ISpDataKey **key) override {
    if (key == nullptr || subKey == nullptr)
      return E_POINTER;
    RegKey *sub = nullptr;
    if (reg_open_key(key_, subKey, kKeyRead, &sub) != 0)
      return static_cast<HRESULT>(0x80045001u);
    *key = new RegistryDataKey(sub, id_ + u"\\" + subKey);
    return S_OK;
  }
  HRESULT GetId(char16_t **id) override {
    if (id == nullptr)
      return E_POINTER;
    *id = taskCopy(id_);
    return *id != nullptr ? S_OK : E_OUTOFMEMORY;
  }

private:
  ~RegistryDataKey() { reg_close_key(key_); }
  RegKey *key_;
  std::u16string id_;
  std::atomic<std::uint32_t> refs_{1};
};

} // namespace

HRESULT openVoiceToken(const std::string &tokenName, ISpObjectToken **token) {
  if (token == nullptr)
    return E_POINTER;
  *token = nullptr;
  RegKey *key = nullptr;
  std::string path = std::string(kVoiceTokensKey) + "\\" + tokenName;
  // An empty token name is rejected before any key is opened.
  if (tokenName.empty() || reg_open_key(kHkeyLocalMachine, path.c_str(), kKeyRead, &key) != 0)
    return E_INVALIDARG;
  *token = new RegistryDataKey(key, utf8_to_utf16("HKEY_LOCAL_MACHINE\\" + path));
  return S_OK;
}

// Enumerates token subkeys by index until enumeration fails. A missing Tokens key gives an empty
// list. The display name comes from Attributes\Name, falling back to the token key's default
// value. A token whose key cannot be opened is still listed, with its name only.
std::vector<VoiceInfo> listVoices() {
  std::vector<VoiceInfo> voices;
  RegKey *tokens = nullptr;
  if (reg_open_key(kHkeyLocalMachine, kVoiceTokensKey, kKeyRead, &tokens) != 0)
    return voices;
  for (std::uint32_t i = 0;; ++i) {
    char16_t name[256];
    std::uint32_t size = 256;
    if (reg_enum_key(tokens, i, name, &size) != 0)
      break;
    VoiceInfo info;
    info.tokenName = utf16_to_utf8(std::u16string_view(name, size));
    RegKey *token = nullptr;
    if (reg_open_key(tokens, name, kKeyRead, &token) == 0) {
      bool found = false;
      RegKey *attributes = nullptr;
      if (reg_open_key(token, u"Attributes", kKeyRead, &attributes) == 0) {
        info.displayName = utf16_to_utf8(readText(attributes, u"Name", found));
        reg_close_key(attributes);
      }
      if (!found)
        info.displayName = utf16_to_utf8(readText(token, u"", found));
      reg_close_key(token);
    }
    voices.push_back(std::move(info));
  }
  reg_close_key(tokens);
  return voices;
}

// Returns an empty string when nothing blocks reading the voices, and otherwise a sentence naming
// the folder and the reason. The folder is TAVRO_REGISTRY_DIR when set and non-empty, and the
// built-in path otherwise.
std::string voiceRegistryProblem() {
  const char *named = std::getenv("TAVRO_REGISTRY_DIR");
  bool fromEnvironment = named != nullptr && named[0] != 0;
  std::string folder = fromEnvironment ? named : "/var/lib/tavro/registry";
  std::string where = "the registry folder " + folder;
  if (fromEnvironment) {
    std::error_code ignored;
    where += folder[0] == '/' ? " (TAVRO_REGISTRY_DIR)"
                              : " (TAVRO_REGISTRY_DIR, relative to " +
                                    std::filesystem::current_path(ignored).string() + ")";
  }
  struct stat st {};
  // A missing default folder is reported as no voice installed, while a missing folder named by
  // the variable is reported as missing.
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return fromEnvironment ? where + " does not exist"
                             : "no voice is installed (" + where + " does not exist)";
    return where + " cannot be read: " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode))
    return where + " is not a folder";
  RegKey *tokens = nullptr;
  std::uint32_t error = reg_open_key(kHkeyLocalMachine, kVoiceTokensKey, kKeyRead, &tokens);
  if (error == 0) {
    reg_close_key(tokens);
    return {};
  }
  // A missing Tokens key is no problem here; listVoices then simply returns no voices.
  if (error == kErrorFileNotFound)
    return {};
  if (error == kErrorBadDb)
    return where + " holds a damaged registry (a file that is no registry hive)";
  // A hive file refused for its owner is named with that reason, not as a
  // file the user may not read.
  std::string refusal =
      error == kErrorAccessDenied ? reg_hive_owner_refusal(kHkeyLocalMachine) : std::string();
  return where + " cannot be read: " + (refusal.empty() ? system_error_reason(error) : refusal);
}

namespace {

// Whether want is one of the words (separated by spaces) of display.
bool hasWord(std::u16string_view display, std::u16string_view want) {
  // Splits on single spaces; runs of spaces make empty words, which end > i skips. For example,
  // "Clear  Voice" with want "voice" returns true.
  std::size_t i = 0;
  while (i < display.size()) {
    std::size_t end = display.find(u' ', i);
    if (end == std::u16string_view::npos)
      end = display.size();
    if (end > i && equal_nocase(display.substr(i, end - i), want))
      return true;
    i = end + 1;
  }
  return false;
}

} // namespace

// Matches in three tiers, each case-insensitive. A token-name match returns that voice alone.
// Otherwise, every exact display-name match is returned. Only when there are none does it return
// every voice whose display name contains the wanted word.
std::vector<VoiceInfo> findVoices(const std::string &name) {
  const std::u16string want = utf8_to_utf16(name);
  const std::vector<VoiceInfo> voices = listVoices();
  for (const VoiceInfo &v : voices)
    if (equal_nocase(utf8_to_utf16(v.tokenName), want))
      return {v};
  std::vector<VoiceInfo> found;
  for (const VoiceInfo &v : voices)
    if (equal_nocase(utf8_to_utf16(v.displayName), want))
      found.push_back(v);
  if (!found.empty())
    return found;
  for (const VoiceInfo &v : voices)
    if (hasWord(utf8_to_utf16(v.displayName), want))
      found.push_back(v);
  return found;
}

// An empty name picks the first listed voice. Several matches yield no choice and a problem
// listing each token name with its display name.
VoiceChoice chooseVoice(const std::string &name) {
  if (name.empty()) {
    std::vector<VoiceInfo> voices = listVoices();
    if (voices.empty())
      return {std::nullopt, "no voice is installed"};
    return {voices.front(), {}};
  }
  std::vector<VoiceInfo> found = findVoices(name);
  if (found.empty())
    return {std::nullopt, "no voice named " + name};
  if (found.size() == 1)
    return {found.front(), {}};
  std::string problem = "several voices are named " + name + ":";
  for (std::size_t i = 0; i < found.size(); ++i)
    problem += (i == 0 ? " " : ", ") + found[i].tokenName + " (" + found[i].displayName + ")";
  return {std::nullopt, problem + "; name one by its token name"};
}

HRESULT displayTokenUI(ISpObjectToken *token, const std::u16string &type, void *parentWindow) {
  return com_guard([&]() -> HRESULT {
    if (token == nullptr)
      return E_INVALIDARG;
    // An empty type means the EngineProperties UI.
    std::u16string ui = type.empty() ? u"EngineProperties" : type;
    ComRef<ISpDataKey> key;
    // A missing UI subkey, or a CLSID that is missing or does not parse, both give
    // REGDB_E_CLASSNOTREG.
    if (FAILED(token->OpenKey((u"UI\\" + ui).c_str(), key.put())) || !key)
      return REGDB_E_CLASSNOTREG;
    char16_t *text = nullptr;
    GUID clsid{};
    bool found = SUCCEEDED(key->GetStringValue(u"CLSID", &text)) && text != nullptr &&
                 guid_from_string(std::u16string_view(text), clsid);
    CoTaskMemFree(text);
    key.reset();
    if (!found)
      return REGDB_E_CLASSNOTREG;
    ComRef<ISpTokenUI> tokenUI;
    HRESULT hr = com_create_instance(clsid, nullptr, IID_ISpTokenUI, tokenUI.put_void());
    if (FAILED(hr))
      return hr;
    return tokenUI->DisplayUI(parentWindow, u"", ui.c_str(), nullptr, 0, token, nullptr);
  });
}

} // namespace speech
