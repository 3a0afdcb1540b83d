// The update contract: per profile, which offered packages the user
// approved, which are downloaded and where their files lie. It is written
// to and read from its own XML file ("UpdateContract" with one "Product"
// per entry), so approved and downloaded packages survive a restart.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tavro/common/version.h"
#include "tavro/common/xml_object_reader.h"

namespace manager {

class ServiceUpdateProduct;

class UpdateContractProduct {
public:
  UpdateContractProduct(bool approved, bool downloaded, std::u16string name, const Version &version,
                        std::u16string sourceUrl, std::u16string destinationFilePath);

  bool isApprovedForDownload() const { return approved_; }
  void setApprovedForDownload(bool approved) { approved_ = approved; }
  bool isDownloaded() const { return downloaded_; }
  void setDownloaded(bool downloaded) { downloaded_ = downloaded; }
  // The offered product's id.
  const std::u16string &getName() const { return name_; }
  const Version &getVersion() const { return version_; }
  // The package's download URL.
  const std::u16string &getSourceUrl() const { return sourceUrl_; }
  // The downloaded file; empty until a download has one.
  const std::u16string &getDestinationFilePath() const { return destinationFilePath_; }
  void setDestinationFilePath(const std::u16string &path) { destinationFilePath_ = path; }

private:
  bool approved_;
  bool downloaded_;
  std::u16string name_;
  Version version_;
  std::u16string sourceUrl_;
  std::u16string destinationFilePath_;
};

using UpdateContractProductPtr = std::shared_ptr<UpdateContractProduct>;

// The entries in insertion order. addOffer keeps one entry per name; a file
// may hold several of one name, which are all kept (lookups find the first).
class UpdateContract {
public:
  using Entries = std::vector<UpdateContractProductPtr>;

  // The first entry with exactly that name, or null.
  UpdateContractProductPtr findProduct(const std::u16string &name) const;
  bool contains(const std::u16string &name) const { return findProduct(name) != nullptr; }

  // The entry for an offer: an entry of that name whose version is not
  // older than the offer only takes the approval; an older one is replaced
  // by a fresh entry (not downloaded, no file), as is a missing one.
  UpdateContractProductPtr addOffer(const ServiceUpdateProduct &offer, bool approved);

  // Removes every element holding this very entry.
  void remove(const UpdateContractProductPtr &entry);

  const Entries &entries() const { return entries_; }
  Entries::const_iterator begin() const { return entries_.begin(); }
  Entries::const_iterator end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

private:
  friend std::shared_ptr<UpdateContract> readUpdateContract(XmlObjectReader &reader);
  Entries entries_;
};

using UpdateContractPtr = std::shared_ptr<UpdateContract>;

// The contract as a new tree: each entry a "Product" with the properties
// "IsApprovedForDownload" and "IsDownloaded" ("True"/"False"),
// "ProductName", "ProductVersion" (all four parts), "SourceUrl" and
// "DestinationFilePath".
XmlObjectPtr writeUpdateContract(const UpdateContract &contract);

// Reads the contract whose root is the reader's current level (its name is
// not checked). Throws, and returns nothing, on: a missing property
// (XmlObjectException "PropertyNotFound" with its name), a bool other than
// true/1/yes/false/0/no in any case (std::runtime_error "Unrecognizable
// bool value."), a bad version (FormatException), anything else in a
// "Product" or at the root ("PartialRead"). A three-part version reads as
// x.y.z.0.
UpdateContractPtr readUpdateContract(XmlObjectReader &reader);

} // namespace manager
