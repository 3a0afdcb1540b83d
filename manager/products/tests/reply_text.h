// The service records and the readers' exceptions as short texts, so that a
// table row can state a whole expected record or failure; and the sample
// documents of tests/data.
#pragma once

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <sstream>
#include <string>

#include "tavro/common/locale_table.h"
#include "tavro/common/xml_object.h"
#include "tavro/platform/text.h"
#include "tavro/products/service_bulletin.h"
#include "tavro/products/service_content.h"
#include "tavro/products/service_update.h"
#include "tavro/products/update_contract.h"
#include "tavro/testsupport/files.h"

namespace replytest {

using namespace manager;

// Expected texts are UTF-8, so every UTF-16 value is converted here before it is written or
// compared.
inline std::string u8(const std::u16string &text) { return platform::utf16_to_utf8(text); }

// The bytes of tests/data/<name>.
inline std::string sampleBytes(const std::string &name) {
  return testsupport::read_file(std::string(TAVRO_TEST_SOURCE_DIR) + "/data/" + name);
}

// The sample parsed; on a parse failure, null with the parser's message.
inline XmlObjectPtr parseSample(const std::string &name, std::string *failure = nullptr) {
  std::string bytes = sampleBytes(name);
  std::shared_ptr<XmlParseResult> result;
  XmlObjectPtr root =
      parseXmlObject(MemoryView(bytes.data(), static_cast<std::uint32_t>(bytes.size())), &result);
  // The message is read only when parsing failed and the caller asked for it; this relies on the
  // parser setting result whenever it returns null.
  if (!root && failure != nullptr)
    *failure = "parse: " + u8(result->message);
  return root;
}

// Every text as key@language=text, in key and language order.
inline std::string describe(const TranslationDictionary &texts) {
  std::string out;
  // Phrases form the outer loop and languages the inner one. Only pairs that tryTranslate finds
  // are printed, so a phrase with text in one language of three gives a single entry, and an empty
  // dictionary gives "{}".
  for (const auto &[name, id] : texts.phrases())
    for (std::uint16_t language : texts.languages()) {
      std::u16string text;
      if (texts.tryTranslate(name, language, text))
        out += (out.empty() ? "" : "; ") + u8(name) + "@" + std::to_string(language) + "=" + u8(text);
    }
  return "{" + out + "}";
}

inline std::string describe(const ServiceUpdate &update) {
  std::ostringstream s;
  // An error reply prints only its code and message; its products, message and popup are not read.
  if (update.isError()) {
    s << "error " << update.getErrorCode() << " " << u8(update.getErrorMessage()) << "\n";
    return s.str();
  }
  s << "update vendor=" << u8(update.getVendor()) << " integration=" << u8(update.getIntegration()) << "\n";
  for (const ServiceUpdateProductPtr &p : update.getProducts())
    s << "prod " << u8(p->getId()) << " " << u8(p->getVersion().toString(4)) << " " << u8(p->getFileUrl())
      << " demo=" << p->isDemo() << " size=" << p->getSize() << "\n";
  s << "message=" << u8(update.getMessage()) << "\n";
  std::u16string title, text, linkName, link;
  // getPopupMessage fills the four texts through pointers and returns whether there is a popup.
  // "(none)" marks a missing popup, and any texts it set are still printed.
  bool popup = update.getPopupMessage(&title, &text, &linkName, &link);
  s << "popup" << (popup ? "" : "(none)") << "=" << u8(title) << "|" << u8(text) << "|" << u8(linkName) << "|"
    << u8(link) << "\n";
  return s.str();
}

// Both content versions expose the same label, version, file and os getters on their products, so
// one template prints them for either.
template <typename Product> void describeProductFields(std::ostringstream &s, const Product &p) {
  s << "  prod " << u8(p.getLabel()) << " new=" << p.isNew() << " " << u8(p.getVersion().toString(4))
    << " file=" << u8(p.getFile()) << " os=" << u8(p.getOs());
}

inline std::string describe(const ServiceContent2 &content) {
  std::ostringstream s;
  for (const auto &group : content.getGroups()) {
    s << "group " << u8(group->getLabel()) << " " << describe(group->getTexts()) << "\n";
    for (const auto &p : group->getProducts()) {
      describeProductFields(s, *p);
      // Only ServiceContent2 products carry a type and a SAPI id, so these are added after the
      // shared fields.
      s << " type=" << u8(p->getType()) << " idsapi=" << u8(p->getSapiId()) << " " << describe(p->getTexts())
        << "\n";
    }
  }
  return s.str();
}

// The older content prints the same lines without type and idsapi.
inline std::string describe(const ServiceContent &content) {
  std::ostringstream s;
  for (const auto &group : content.getGroups()) {
    s << "group " << u8(group->getLabel()) << " " << describe(group->getTexts()) << "\n";
    for (const auto &p : group->getProducts()) {
      describeProductFields(s, *p);
      s << " " << describe(p->getTexts()) << "\n";
    }
  }
  return s.str();
}

inline std::string describe(const ServiceBulletin &bulletin) {
  std::ostringstream s;
  for (const ServiceBulletinMessagePtr &m : bulletin.messages)
    s << m->getType() << " " << m->getLanguageId() << " " << u8(m->getTitle()) << "|" << u8(m->getText())
      << "|" << u8(m->getUrl()) << "\n";
  return s.str();
}

inline std::string describe(const UpdateContract &contract) {
  std::ostringstream s;
  for (const UpdateContractProductPtr &e : contract)
    s << u8(e->getName()) << " " << u8(e->getVersion().toString(4))
      << " approved=" << e->isApprovedForDownload() << " downloaded=" << e->isDownloaded() << " "
      << u8(e->getSourceUrl()) << " -> " << u8(e->getDestinationFilePath()) << "\n";
  return s.str();
}

// The call's result, or the exception it threw as "Type detail".
template <typename Call> std::string outcome(Call &&call) {
  // The specific exception types are tried before the std::runtime_error and std::logic_error
  // fallbacks, so any of them derived from those keeps its own label. Any other exception escapes
  // and fails the test.
  try {
    return call();
  } catch (const XmlObjectException &e) {
    // The object code is always printed, followed by a space and the detail only when the detail
    // is non-empty.
    return "XmlObjectException " + e.objectCode() + (e.detail().empty() ? "" : " " + u8(e.detail()));
  } catch (const boost::bad_lexical_cast &) {
    return "bad_lexical_cast";
  } catch (const FormatException &) {
    return "FormatException";
  } catch (const LocaleException &) {
    return "LocaleException";
  } catch (const std::runtime_error &e) {
    return std::string("runtime_error ") + e.what();
  } catch (const std::logic_error &e) {
    return std::string("logic_error ") + e.what();
  }
}

} // namespace replytest
