// The manager's services as the products' tests need them: published while
// the object lives, with one resource manager per known profile key whose
// interface language and phrases the test sets.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "tavro/app/application_services.h"
#include "tavro/common/resource_manager.h"

namespace productstest {

using namespace manager;

// A profile's resources: the interface language, and phrases (any other
// phrase translates to itself).
class TestResources : public IResourceManager {
public:
  // The language is fixed for the object's life, and the phrase map starts empty, so until
  // setPhrase is called every phrase translates to itself.
  explicit TestResources(std::uint16_t language) : language_(language) {}
  std::u16string getName() const override { return u"Tavro"; }
  std::uint16_t getLanguage() const override { return language_; }
  ModuleHandle getNeutralModule() const override { return nullptr; }
  ModuleHandle getLibraryModule() const override { return nullptr; }
  // Any pair of ids throws, so a caller that loads a resource from a test profile always gets
  // ResourceException.
  MemoryView loadResource(const ResourceId &, const ResourceId &) const override {
    throw ResourceException("Resource not found.");
  }
  TranslationDictionary &getDictionary() override { return dictionary_; }
  // Looks the phrase up under the shared lock; a phrase never set comes back unchanged, so
  // translate(u"X") gives u"X".
  std::u16string translate(const std::u16string &phrase) const override {
    std::lock_guard<std::mutex> lock(*phraseLock_);
    auto it = phrases_.find(phrase);
    return it != phrases_.end() ? it->second : phrase;
  }
  // A second call for the same phrase overwrites the earlier text.
  void setPhrase(const std::u16string &phrase, const std::u16string &text) {
    std::lock_guard<std::mutex> lock(*phraseLock_);
    phrases_[phrase] = text;
  }

private:
  std::uint16_t language_;
  // std::mutex can be neither copied nor moved, and TestResources is moved into the map by
  // insert_or_assign; holding the mutex through a shared_ptr keeps the class movable, and every
  // copy shares the one lock.
  std::shared_ptr<std::mutex> phraseLock_ = std::make_shared<std::mutex>();
  std::map<std::u16string, std::u16string> phrases_;
  TranslationDictionary dictionary_;
};

class TestServices : public IApplicationServices {
public:
  // Adds the profile of vendor and integration with that interface
  // language.
  void addProfile(const std::u16string &vendor, const std::u16string &integration, std::uint16_t language) {
    // An existing profile with the same key is replaced whole, which drops the phrases set on it
    // before.
    resources_.insert_or_assign(makeProfileKey(vendor, integration), TestResources(language));
  }

  // The phrase's text in the profile's resources.
  void setPhrase(const std::u16string &profileKey, const std::u16string &phrase, const std::u16string &text) {
    // at() throws std::out_of_range for a key no addProfile made, so a profile must be added
    // before its phrases are set.
    resources_.at(profileKey).setPhrase(phrase, text);
  }

  // The pointer is into the map's node, which std::map keeps in place when other profiles are
  // added; an unknown key gives nullptr.
  IResourceManager *getResourceManager(const std::u16string &profileKey) override {
    auto it = resources_.find(profileKey);
    return it != resources_.end() ? &it->second : nullptr;
  }

  // Every other service is absent: the getters give nullptr or 0 and the commands do nothing.
  ApplicationConfiguration *getConfiguration() override { return nullptr; }
  MessageLoop *getMessageLoop() override { return nullptr; }
  IInvokable *getInvoker() override { return nullptr; }
  LocaleTable *getLocaleTable() override { return nullptr; }
  TaskTracker *getTaskTracker() override { return nullptr; }
  ITrayManager *getTrayManager(const std::u16string &) override { return nullptr; }
  ProductList *getProductList(const std::u16string &) override { return nullptr; }
  ServerCommunicator *getServerCommunicator(const std::u16string &) override { return nullptr; }
  IUIManager *getUIManager(const std::u16string &) override { return nullptr; }
  IUIManager *getFormManager(const std::u16string &) override { return nullptr; }
  std::int32_t getProfileKind(const std::u16string &) override { return 0; }
  std::int32_t getDefaultProfileKind() override { return 0; }
  void setLanguage(std::uint16_t) override {}
  void refreshProducts(const std::u16string &) override {}
  void openLink(const std::u16string &, bool) override {}
  void requestShutdown(std::int32_t) override {}
  void setUpdateChecksEnabled(bool) override {}
  void restartUpdateTimer() override {}

private:
  std::map<std::u16string, TestResources> resources_;
};

} // namespace productstest
