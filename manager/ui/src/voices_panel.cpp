// The voices panel: the status line about the installed voices and the
// table of the profile's voices and of those offered to buy.
#include <algorithm>
#include <functional>
#include <vector>

#include "form_markup.h"
#include "tavro/products/product_list.h"
#include "tavro/ui/pilothub_form.h"

namespace manager {
namespace {

using form::escaped;

// The product kind that the voice lists are filtered on.
constexpr std::int32_t kVoiceKind = 2;

// Orders by ascending update code. Installed voices use it, and so does each half of the offers.
bool byUpdateCode(const TavroProduct *a, const TavroProduct *b) {
  return a->getUpdateCode() < b->getUpdateCode();
}

// The rows of one group, its heading row first when it has a row at all.
// Every text and link is escaped, so nothing a product or the content
// service names becomes markup.
void appendVoiceRows(std::u16string &markup, const std::vector<TavroProduct *> &products,
                     const std::u16string &heading,
                     const std::function<bool(const TavroProduct &)> &predicate,
                     const std::u16string &profileKey) {
  // The heading is written before the group's first matching row only. An empty heading or a group
  // with no rows writes none.
  bool first = true;
  for (const TavroProduct *product : products) {
    if (product->getKind() != kVoiceKind || !predicate(*product))
      continue;
    if (first && !heading.empty())
      markup += u"<tr><td colspan=\"6\" class=\"voice-group\">" + escaped(translate(heading, profileKey)) +
                u"<hr /></td></tr>";
    first = false;
    // A product that is not installed gets a buy row: new marker, listen link, an empty cell and a
    // shop link. Any other product gets only its three-part version.
    bool toBuy = product->getState() == kProductNotInstalled;
    markup += u"<tr voice=\"" + escaped(product->getUpdateCode()) + u"\"";
    if (toBuy)
      markup += u" class=\"tobuy\"";
    markup += u"><td><div class=\"voice-name\">";
    // A flag appears only when the product has a language code. The image name is "FLAG-" followed
    // by that code.
    if (!product->getLanguageCode().empty())
      markup += u"<img class=\"flag\" src=\"" +
                escaped(form::imageUrl(u"FLAG-" + product->getLanguageCode())) + u"\" />";
    markup += escaped(product->getDisplayName()) + u"</div></td>";
    if (toBuy) {
      markup += product->isNew() ? u"<td class=\"new-voice\">NEW!</td>" : u"<td></td>";
      std::u16string listen = product->getTestUrl();
      if (!listen.empty())
        markup += u"<td><a class=\"buynow-link\" href=\"" + escaped(listen) + u"\" target=\"_blank\">" +
                  escaped(translate(u"PilothubForm.Listen", profileKey)) + u"</a></td>";
      else
        markup += u"<td></td>";
      markup += u"<td></td>";
      std::u16string shop = product->getShopUrl();
      if (!shop.empty())
        markup += u"<td><a class=\"buynow-link\" href=\"" + escaped(shop) + u"\" target=\"_blank\">" +
                  escaped(translate(u"Common.BuyNow", profileKey)) + u"</a></td>";
      else
        markup += u"<td></td>";
    } else {
      markup += u"<td>" + escaped(product->getVersion().toString(3)) + u"</td>";
    }
    markup += u"</tr>";
  }
}

} // namespace

void PilothubForm::refreshVoices() {
  IApplicationServices *services = form::services();
  ProductList *list = services != nullptr ? services->getProductList(profileKey()) : nullptr;

  // voices holds the profile's own products of the voice kind. offered holds every content
  // product, and appendVoiceRows filters it by kind again.
  std::vector<TavroProduct *> voices;
  std::vector<TavroProduct *> offered;
  if (list != nullptr) {
    for (TavroProduct *product : list->getProducts())
      if (product->getKind() == kVoiceKind)
        voices.push_back(product);
    offered = list->getContentProducts();
  }
  std::sort(voices.begin(), voices.end(), byUpdateCode);
  // New voices first, each part by update code.
  std::sort(offered.begin(), offered.end(), [](const TavroProduct *a, const TavroProduct *b) {
    if (a->isNew() != b->isNew())
      return a->isNew();
    return byUpdateCode(a, b);
  });

  std::u16string status;
  if (voices.empty()) {
    status = u"<img src=\"" + form::imageUrl(u"WarningSign") + u"\" /><div>" +
             escaped(tr(u"PilothubForm.VoiceStatus.NoVoices")) + u"<br />" +
             escaped(tr(u"PilothubForm.VoiceStatus.VisitTavroCom")) + u"</div>";
    // With no voices, a click on the status line opens the voices link. Otherwise a click does
    // nothing.
    voiceStatusAction_ = kActionOpenVoicesLink;
  } else {
    status = u"<img src=\"" + form::imageUrl(u"OkSign") + u"\" /><div>" +
             escaped(tr(u"PilothubForm.VoiceStatus.VoicesInstalled")) + u"</div>";
    voiceStatusAction_ = kActionNone;
  }
  form::setMarkup(byId(u"voiceStatus"), status, htmlayout::SET_HTML_REPLACE_CONTENT);

  htmlayout::Element table = byId(u"voiceList");
  form::removeRowsAfterHeader(table);
  std::u16string rows;
  appendVoiceRows(
      rows, voices, u"PilothubForm.VoiceList.Installed", [](const TavroProduct &) { return true; },
      profileKey());
  // An offered voice is listed only when it is not installed and has a shop URL.
  appendVoiceRows(
      rows, offered, u"PilothubForm.VoiceList.ToBuy",
      [](const TavroProduct &p) { return p.getState() == kProductNotInstalled && !p.getShopUrl().empty(); },
      profileKey());
  if (!rows.empty())
    form::setMarkup(table, rows, htmlayout::SET_HTML_APPEND_AFTER_LAST);
}

// The link opens only in the no-voices state set by refreshVoices.
void PilothubForm::onVoiceStatusClicked() {
  if (voiceStatusAction_ != kActionOpenVoicesLink)
    return;
  if (IApplicationServices *services = form::services())
    services->openLink(tr(u"Links.Tavro.Voices"), true);
}

} // namespace manager
