// The content service's reply ("content"): product groups, their products
// with current versions, and localized texts by key and language. Two
// readers exist: the second format (ServiceContent2), which the product
// list uses, and the first (ServiceContent), a subset with strict integers.
// Texts are kept exactly as the service sent them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavro/common/translation_dictionary.h"
#include "tavro/common/version.h"
#include "tavro/common/xml_object_reader.h"

namespace manager {

// A product of the first format.
class ServiceContentProduct {
public:
  // The product's code as the services use it.
  const std::u16string &getLabel() const { return label_; }
  bool isNew() const { return isNew_; }
  const Version &getVersion() const { return version_; }
  const std::u16string &getFile() const { return file_; }
  const std::u16string &getOs() const { return os_; }
  // Text key ("name", "url_shop", "url_test", ...) and language -> text.
  const TranslationDictionary &getTexts() const { return texts_; }

protected:
  template <typename Product> friend struct ContentReader;
  std::u16string label_;
  bool isNew_ = false;
  Version version_;
  std::u16string file_;
  std::u16string os_;
  TranslationDictionary texts_;
};

// A product of the second format: where its installation lies in the
// registry, too.
class ServiceContentProduct2 : public ServiceContentProduct {
public:
  // The product's key below "Software\TAVRO\" (empty when not given).
  const std::u16string &getType() const { return type_; }
  // A voice's sub-key below that key.
  const std::u16string &getSapiId() const { return idsapi_; }

  // Whether the product is on this computer: -1 without a type; 1 when its
  // key opens and the file it names opens (a voice, whose label starts
  // with "VOICE": the sub-key's "VoiceData"; otherwise "exe-path", or
  // "install_dir" when "exe-path" cannot be read); 0 otherwise. Never
  // fails.
  int probeInstalled() const;

private:
  template <typename Product> friend struct ContentReader;
  std::int32_t sg_ = 10;
  std::u16string type_;
  std::u16string idsapi_;
};

// A product group: its label ("VR_GROUP_APPLICATIONS", "VR_GROUP_" +
// language + "_VOICES", ...), its products and its texts.
template <typename Product> class ServiceContentGroup {
public:
  const std::u16string &getLabel() const { return label_; }
  const std::vector<std::shared_ptr<Product>> &getProducts() const { return products_; }
  const TranslationDictionary &getTexts() const { return texts_; }

private:
  template <typename P> friend struct ContentReader;
  std::u16string label_;
  std::vector<std::shared_ptr<Product>> products_;
  TranslationDictionary texts_;
};

using ServiceContentProductGroup = ServiceContentGroup<ServiceContentProduct>;
using ServiceContentProductGroup2 = ServiceContentGroup<ServiceContentProduct2>;

// A whole reply: the groups, and every product of every group in document
// order (the same objects as the groups hold).
template <typename Product> class ServiceContentDocument {
public:
  const std::vector<std::shared_ptr<Product>> &getProducts() const { return products_; }
  const std::vector<std::shared_ptr<ServiceContentGroup<Product>>> &getGroups() const { return groups_; }

private:
  template <typename P> friend struct ContentReader;
  std::vector<std::shared_ptr<Product>> products_;
  std::vector<std::shared_ptr<ServiceContentGroup<Product>>> groups_;
};

class ServiceContent : public ServiceContentDocument<ServiceContentProduct> {};
class ServiceContent2 : public ServiceContentDocument<ServiceContentProduct2> {};

using ServiceContentPtr = std::shared_ptr<ServiceContent>;
using ServiceContent2Ptr = std::shared_ptr<ServiceContent2>;

// Read a "content" document whose root is the reader's current level.
// Throw, and return nothing, on: a missing "protocol", "label", "version",
// "file", "os" or "lang" (XmlObjectException "PropertyNotFound"), a missing
// "descs" or "products" ("ChildEnterFailure"), a bad version
// (FormatException), a language the process's locale table does not know
// (LocaleException) and, in the first format only, an "id" or "new" that is
// not an integer (boost::bad_lexical_cast). Anything unknown is ignored.
ServiceContent2Ptr readServiceContent2(XmlObjectReader &reader);
ServiceContentPtr readServiceContent(XmlObjectReader &reader);

} // namespace manager
