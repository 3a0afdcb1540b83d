// The update service's reply: the offered installer packages with an
// optional message and popup ("update"), or the service's refusal
// ("error"). Texts are kept exactly as the service sent them; whoever shows
// them escapes them there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavro/common/version.h"
#include "tavro/common/xml_object_reader.h"

namespace manager {

class ServiceUpdate;
class TrayBaloon;

// One offered installer package.
class ServiceUpdateProduct {
public:
  // The product's update code (the "label" of its "prod" element).
  const std::u16string &getId() const { return id_; }
  const Version &getVersion() const { return version_; }
  const std::u16string &getFileUrl() const { return fileUrl_; }
  bool isDemo() const { return demo_; }
  // 0 until the update check sizes the package; -1 when that failed.
  std::int64_t getSize() const { return size_; }
  void setSize(std::int64_t size) { size_ = size; }

private:
  friend std::shared_ptr<ServiceUpdate> readServiceUpdate(XmlObjectReader &reader);
  std::u16string id_;
  Version version_;
  std::u16string fileUrl_;
  bool demo_ = false;
  std::int64_t size_ = 0;
};

using ServiceUpdateProductPtr = std::shared_ptr<ServiceUpdateProduct>;

class ServiceUpdate {
public:
  bool isError() const { return isError_; }
  // An error reply's fields; std::logic_error (no text) on an update reply.
  const std::u16string &getErrorMessage() const;
  std::int32_t getErrorCode() const;

  // The update reply's message; std::logic_error (no text) on an error
  // reply.
  const std::u16string &getMessage() const;
  // As getMessage; with convertBreaks every "<br/>" of the stored message
  // becomes a line feed first (the stored message keeps the change).
  std::u16string getMessageText(bool convertBreaks);

  const std::vector<ServiceUpdateProductPtr> &getProducts() const { return products_; }
  // The first offered product with exactly that id, or null.
  ServiceUpdateProductPtr findProduct(const std::u16string &id) const;
  // Not an error reply, and at least one product offered.
  bool hasOfferedProducts() const { return !isError_ && !products_.empty(); }

  // The "products" element's vendor and integration; empty when absent.
  const std::u16string &getVendor() const { return vendor_; }
  const std::u16string &getIntegration() const { return integration_; }
  bool hasVendorAndIntegration() const { return !vendor_.empty() && !integration_.empty(); }

  // Copies the popup's fields into the outputs given (null: skipped); true
  // when the popup has a title.
  bool getPopupMessage(std::u16string *title, std::u16string *text, std::u16string *linkName,
                       std::u16string *link) const;
  // A new information message of the popup's fields, shown for 15 seconds,
  // when the popup has a title, a text and a link; else null.
  std::shared_ptr<TrayBaloon> makePopupBalloon() const;

private:
  friend std::shared_ptr<ServiceUpdate> readServiceUpdate(XmlObjectReader &reader);
  bool isError_ = false;
  std::int32_t errorCode_ = 0;
  std::u16string errorMessage_;
  std::u16string message_;
  std::u16string popupTitle_;
  std::u16string popupText_;
  std::u16string popupLinkName_;
  std::u16string popupLink_;
  std::vector<ServiceUpdateProductPtr> products_;
  std::u16string vendor_;
  std::u16string integration_;
};

using ServiceUpdatePtr = std::shared_ptr<ServiceUpdate>;

// Reads an "update" or "error" document whose root is the reader's current
// level. Throws, and returns nothing, on: a missing required property
// (XmlObjectException "PropertyNotFound" with its name), a missing
// "products" ("ChildEnterFailure"), a non-integer "errno", "demo" or "id"
// (boost::bad_lexical_cast), a bad "version" (FormatException). Unknown
// attributes, elements and text are ignored.
ServiceUpdatePtr readServiceUpdate(XmlObjectReader &reader);

} // namespace manager
