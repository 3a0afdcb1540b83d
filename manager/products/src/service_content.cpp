// The content reply's two readers and the installation probe of a product.
#include "tavro/products/service_content.h"

#include <type_traits>

#include "reply_values.h"
#include "tavro/platform/file.h"
#include "tavro/platform/registry.h"
#include "tavro/platform/text.h"

namespace manager {

// Reads either format; the second has lenient integers and the registry
// fields.
template <typename Product> struct ContentReader {
  static constexpr bool kSecondFormat = std::is_same_v<Product, ServiceContentProduct2>;
  using Group = ServiceContentGroup<Product>;

  static std::int32_t integer(const std::u16string &text) {
    return kSecondFormat ? lenientInteger(text) : strictInteger(text);
  }

  // Every child of "descs" is a text key; each of its "transl" children
  // gives the key's text in one language (the first text of a pair stays).
  static void readTexts(XmlObjectReader &reader, TranslationDictionary &texts) {
    reader.enterRequiredChild(u"descs");
    while (reader.enterNextChild()) {
      const std::u16string key = reader.nodeName();
      while (reader.enterChild(u"transl")) {
        std::uint16_t language = languageIdOf(reader.readProperty(u"lang"));
        texts.add(key, language, reader.readPropertyOr(u"Value", u""));
        reader.leave();
      }
      reader.leave();
    }
    reader.leave();
  }

  static std::shared_ptr<Product> readProduct(XmlObjectReader &reader) {
    auto product = std::make_shared<Product>();
    integer(reader.readPropertyOr(u"id", u"-1"));
    product->label_ = reader.readProperty(u"label");
    product->isNew_ = integer(reader.readPropertyOr(u"new", u"0")) != 0;
    if constexpr (kSecondFormat) {
      product->type_ = reader.readPropertyOr(u"type", u"");
      product->idsapi_ = reader.readPropertyOr(u"idsapi", u"");
    }
    product->version_.parse(reader.readProperty(u"version"));
    product->file_ = reader.readProperty(u"file");
    product->os_ = reader.readProperty(u"os");
    if constexpr (kSecondFormat)
      product->sg_ = lenientInteger(reader.readPropertyOr(u"sg", u"10"));
    readTexts(reader, product->texts_);
    return product;
  }

  template <typename Document> static std::shared_ptr<Document> read(XmlObjectReader &reader) {
    auto document = std::make_shared<Document>();
    reader.readProperty(u"protocol");
    while (reader.enterChild(u"prodgroup")) {
      auto group = std::make_shared<Group>();
      std::u16string id;
      if (reader.tryReadProperty(u"id", id))
        integer(id);
      group->label_ = reader.readProperty(u"label");
      readTexts(reader, group->texts_);
      reader.enterRequiredChild(u"products");
      while (reader.enterChild(u"prod")) {
        std::shared_ptr<Product> product = readProduct(reader);
        group->products_.push_back(product);
        document->products_.push_back(std::move(product));
        reader.leave();
      }
      reader.leave();
      document->groups_.push_back(std::move(group));
      reader.leave();
    }
    return document;
  }
};

ServiceContent2Ptr readServiceContent2(XmlObjectReader &reader) {
  return ContentReader<ServiceContentProduct2>::read<ServiceContent2>(reader);
}

ServiceContentPtr readServiceContent(XmlObjectReader &reader) {
  return ContentReader<ServiceContentProduct>::read<ServiceContent>(reader);
}

namespace {

// An open key, closed when it goes.
class OpenKey {
public:
  OpenKey(platform::RegKey *parent, const std::u16string &path, std::uint32_t access) {
    if (platform::reg_open_key(parent, path.c_str(), access, &key_) != 0)
      key_ = nullptr;
  }
  ~OpenKey() {
    if (key_ != nullptr)
      platform::reg_close_key(key_);
  }
  OpenKey(const OpenKey &) = delete;
  OpenKey &operator=(const OpenKey &) = delete;
  platform::RegKey *get() const { return key_; }

private:
  platform::RegKey *key_ = nullptr;
};

// A string value (REG_SZ or REG_EXPAND_SZ, not expanded) of at most 259
// characters with its terminator; false when there is none such.
bool readPathValue(platform::RegKey *key, const char16_t *name, std::u16string &out) {
  char16_t buffer[260];
  std::uint32_t size = sizeof buffer;
  std::uint32_t type = 0;
  if (platform::reg_query_value(key, name, &type, buffer, &size) != 0)
    return false;
  if (type != platform::kRegSz && type != platform::kRegExpandSz)
    return false;
  std::u16string_view data(buffer, size / sizeof(char16_t));
  std::size_t end = data.find(u'\0');
  if (end == std::u16string_view::npos)
    return false;
  out.assign(data.substr(0, end));
  return true;
}

// Whether the path names a regular file that opens for reading (a pipe or
// device is refused without opening it).
bool fileOpens(const std::u16string &path) {
  platform::File *file = platform::file_open_regular(platform::utf16_to_utf8(path).c_str());
  if (file == nullptr)
    return false;
  platform::file_close(file);
  return true;
}

} // namespace

int ServiceContentProduct2::probeInstalled() const {
  if (type_.empty())
    return -1;
  // The product keys lie in the 32-bit view, where the installers write them.
  OpenKey product(platform::kHkeyLocalMachine, u"Software\\TAVRO\\" + type_,
                  platform::kKeyRead | platform::kKeyWow64_32Key);
  if (product.get() == nullptr)
    return 0;
  std::u16string path;
  if (label_.starts_with(u"VOICE")) {
    OpenKey voice(product.get(), idsapi_, platform::kKeyRead);
    if (voice.get() == nullptr || !readPathValue(voice.get(), u"VoiceData", path))
      return 0;
    return fileOpens(path) ? 1 : 0;
  }
  if (!readPathValue(product.get(), u"exe-path", path) && !readPathValue(product.get(), u"install_dir", path))
    return 0;
  return fileOpens(path) ? 1 : 0;
}

} // namespace manager
