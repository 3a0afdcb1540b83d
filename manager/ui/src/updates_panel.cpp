// The updates panel: the status bar, the list of offered packages with the
// total of the checked ones, the download progress (or why the downloads
// failed) and the reply's message, all following the profile's update
// service conversation.
#include <string>

#include "download_progress.h"
#include "form_markup.h"
#include "tavro/app/environment.h"
#include "tavro/common/text.h"
#include "tavro/platform/text.h"
#include "tavro/products/server_communicator.h"
#include "tavro/ui/pilothub_form.h"

namespace manager {
namespace {

using form::escaped;
using htmlayout::Element;

// Status icon kinds and their pictures.
enum : int { kIconNone = 0, kIconOk, kIconWarning, kIconAbort, kIconHourGlass, kIconDownload, kIconPackage };

// Gives the image name for a status icon kind. kIconNone and any unlisted kind give null, and then
// the status block gets no picture.
const char16_t *statusImage(int kind) {
  switch (kind) {
  case kIconOk:
    return u"OkSign";
  case kIconWarning:
    return u"WarningSign";
  case kIconAbort:
    return u"AbortSign";
  case kIconHourGlass:
    return u"HourGlass";
  case kIconDownload:
    return u"DownloadFromInternetSymbol";
  case kIconPackage:
    return u"PackageSymbol";
  default:
    return nullptr;
  }
}

// The digits and sign are ASCII, so widening each char gives the UTF-16 text: -12 becomes u"-12".
std::u16string decimal(std::int64_t value) {
  std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// The check box of an update row: the check box button of its first cell
// (the first child three times over would be the button's own first child).
Element rowCheckBox(const Element &row) {
  // Only the direct children of the row's first cell are searched. A row without a check box
  // button yields an empty element.
  Element cell = row.child(0);
  for (unsigned i = 0, n = cell.childCount(); i < n; ++i) {
    Element child = cell.child(i);
    std::optional<std::u16string> type = child.attribute(u"type");
    if (child.tagName() == u"button" && type && platform::equal_nocase(*type, u"checkbox"))
      return child;
  }
  return {};
}

bool isRowChecked(const Element &row) {
  Element box = rowCheckBox(row);
  // A row without a check box counts as unchecked.
  return box && (box.state() & htmlayout::STATE_CHECKED) != 0;
}

// The downloaded byte count at the last progress refresh of any main window
// of the process: the speed is the difference to it.
std::int64_t previousDownloaded = 0;

} // namespace

// Replaces the block's content with an optional picture, the escaped text and a new-window link.
// The link is added only when linkUrl is not empty. An id that names no element changes nothing.
void PilothubForm::setStatusBlock(const std::u16string &id, int iconKind, const std::u16string &text,
                                  const std::u16string &linkText, const std::u16string &linkUrl) {
  Element block = byId(id);
  if (!block)
    return;
  std::u16string markup;
  if (const char16_t *image = statusImage(iconKind))
    markup += u"<img src=\"" + form::imageUrl(image) + u"\" />";
  markup += u"<div>" + escaped(text);
  if (!linkUrl.empty())
    markup += u"<br/><a href=\"" + escaped(linkUrl) + u"\" target=\"_blank\">" + escaped(linkText) + u"</a>";
  markup += u"</div>";
  form::setMarkup(block, markup, htmlayout::SET_HTML_REPLACE_CONTENT);
}

void PilothubForm::setActiveSubPanel(const std::u16string &id) {
  if (id == activeSubPanel_)
    return;
  // The old panel loses its class attribute, which is removed rather than set empty.
  if (!activeSubPanel_.empty())
    if (Element old = byId(activeSubPanel_))
      old.setAttribute(u"class", std::nullopt);
  // An empty id, or one that names no element, leaves no panel active and activeSubPanel_ empty.
  // The next call with any id then acts again.
  Element next = id.empty() ? Element() : byId(id);
  if (next) {
    next.setAttribute(u"class", u"active");
    activeSubPanel_ = id;
  } else {
    activeSubPanel_.clear();
  }
}

void PilothubForm::refreshInfoMessage(const ServiceUpdate &reply) {
  Element block = byId(u"infoMessageBlock");
  if (!block)
    return;
  const std::u16string &message = reply.getMessage();
  // An empty message hides the block and leaves its old content in place.
  if (message.empty()) {
    block.setStyleAttribute(u"visibility", u"hidden");
    return;
  }
  block.setStyleAttribute(u"visibility", u"visible");
  form::setMarkup(block, u" ", htmlayout::SET_HTML_REPLACE_CONTENT);
  form::setMarkup(block,
                  u"<div id=\"infoMessageImage\"><img src=\"" + form::imageUrl(u"INFOSIGN") +
                      u"\" /></div>\n<div id=\"infoMessageText\">" + escaped(message) + u"</div>",
                  htmlayout::SET_HTML_REPLACE_CONTENT);
}

// Rebuilds the rows below the header, each one checked. updateRowIds_ receives the offer ids in
// row order, so table child i+1 belongs to updateRowIds_[i]. Reading and restoring the selection
// rely on this.
void PilothubForm::refreshUpdateList(const ServiceUpdate &reply) {
  Element table = byId(u"productUpdateList");
  form::removeRowsAfterHeader(table);
  updateRowIds_.clear();
  IApplicationServices *services = form::services();
  // The product list is looked up with an empty key, not with this form's profileKey().
  ProductList *products = services != nullptr ? services->getProductList(u"") : nullptr;
  std::u16string rows;
  for (const ServiceUpdateProductPtr &offer : reply.getProducts()) {
    std::u16string code = offer->getId();
    // An offer at or above the second-generation version is looked up under its id with "2"
    // appended. For example, id "abc" becomes "abc2".
    if (offer->getVersion() >= getSecondGenerationVersion())
      code += u"2";
    const TavroProduct *product = products != nullptr ? products->findContentProduct(code) : nullptr;
    std::u16string name = product != nullptr ? product->getDisplayName() : offer->getId();
    // Without a local product, the row is named by the offer's id. The installed column shows "-"
    // for that case and for a product that is not installed.
    std::u16string installed = product == nullptr || product->getState() == kProductNotInstalled
                                   ? std::u16string(u"-")
                                   : product->getVersion().toString(3);
    rows += u"<tr><td><button type=\"checkbox\" checked /></td><td>" + escaped(name) + u"</td><td>" +
            escaped(formatByteSize(offer->getSize())) + u"</td><td>" + escaped(installed) + u"</td><td>" +
            escaped(offer->getVersion().toString(3)) + u"</td></tr>";
    updateRowIds_.push_back(offer->getId());
  }
  // All rows are appended after the header in one markup call. A reply with no products adds none.
  if (!rows.empty())
    form::setMarkup(table, rows, htmlayout::SET_HTML_APPEND_AFTER_LAST);
}

void PilothubForm::refreshUpdates() {
  IApplicationServices *services = form::services();
  // Without a server communicator, only the total is refreshed, from whatever rows the table still
  // holds.
  ServerCommunicator *server = services != nullptr ? services->getServerCommunicator(profileKey()) : nullptr;
  if (server == nullptr) {
    refreshDownloadTotal();
    return;
  }
  int checkState = server->getCheckState();
  int downloadState = server->getDownloadState();
  int mode = 0, result = 0;
  ServiceUpdatePtr reply;
  server->getLastCheckResult(mode, result, reply);
  // merge is set only while nothing is approved. The offered products are then merged after the
  // status has been shown.
  bool merge = false;
  // Each status: the bar's icon and text (with a link when the reply names
  // one), the sub-panel shown and what a click on the bar does.
  auto show = [&](int icon, const std::u16string &text, const std::u16string &subPanel, std::int32_t action,
                  const std::u16string &linkName = u"", const std::u16string &link = u"") {
    setStatusBlock(u"updatesStatusBar", icon, text, linkName, link);
    setActiveSubPanel(subPanel);
    statusBarAction_ = action;
  };

  // The download state is decided first. The check state and last result matter only while nothing
  // is approved.
  switch (downloadState) {
  case ServerCommunicator::kNothingApproved:
    merge = true;
    if (checkState == ServerCommunicator::kNoCheck) {
      show(kIconNone, tr(u"PilothubForm.UpdateStatus.ClickToCheckUpdates"), u"", kActionCheck);
    } else if (checkState == ServerCommunicator::kChecking) {
      show(kIconHourGlass, tr(u"PilothubForm.UpdateStatus.CheckingForTheUpdates"), u"", kActionNone);
    } else if (checkState == ServerCommunicator::kChecked || checkState == ServerCommunicator::kCheckFailed) {
      switch (result) {
      case ServerCommunicator::kUpdatesOffered:
        show(kIconDownload, tr(u"PilothubForm.UpdateStatus.UpdatesAvailable"), u"updatesAvailableSubPanel",
             kActionCheck);
        // The stored reply and the list change only for a reply that is not an error. Otherwise
        // the previous rows and storedReply_ stay.
        if (reply && !reply->isError()) {
          storedReply_ = reply;
          refreshInfoMessage(*reply);
          refreshUpdateList(*reply);
        }
        break;
      case ServerCommunicator::kNoUpdates: {
        std::u16string title, text, linkName, link;
        // The reply's popup text and link replace the default "unavailable" text when the reply
        // has one.
        if (reply && !reply->isError() && reply->getPopupMessage(&title, &text, &linkName, &link))
          show(kIconOk, text, u"", kActionCheck, linkName, link);
        else
          show(kIconOk, tr(u"PilothubForm.UpdateStatus.UpdatesUnavailable"), u"", kActionCheck);
        break;
      }
      case ServerCommunicator::kErrorReply:
        // An error reply's own message is shown. Without one, the bar gets an empty text.
        show(kIconAbort, reply && reply->isError() ? reply->getErrorMessage() : std::u16string(), u"",
             kActionCheck);
        break;
      case ServerCommunicator::kTransferFailed:
        show(kIconAbort, tr(u"PilothubForm.UpdateStatus.UpdateFailedDueToConnectionProblems"), u"",
             kActionCheck);
        break;
      case ServerCommunicator::kUnusableReply:
        show(kIconAbort, tr(u"PilothubForm.UpdateStatus.UpdateFailed"), u"", kActionCheck);
        break;
      // Any other result leaves the bar as it was.
      default:
        break;
      }
    }
    break;
  case ServerCommunicator::kDownloading:
    // A download failure takes precedence over progress, so the download sub-panel is not made
    // active.
    if (const DownloadFailure failure = server->getDownloadFailure(); failure != DownloadFailure::kNone) {
      // Shown as a failed check is, with a new check as the way back (it
      // queues the failed downloads again).
      show(kIconAbort, tr(downloadFailurePhrase(failure)), u"", kActionCheck);
      break;
    }
    show(kIconDownload, tr(u"PilothubForm.UpdateStatus.Downloading"), u"updatesDownloadSubPanel",
         kActionNone);
    // Progress is refreshed at once. It then keeps re-arming its own timer while the download
    // sub-panel is active.
    refreshDownloadProgress();
    break;
  case ServerCommunicator::kAllDownloaded:
    // Once everything is downloaded, a click on the bar starts the install.
    show(kIconPackage, tr(u"PilothubForm.UpdateStatus.ClickToExecuteAgreement"), u"", kActionInstall);
    break;
  case ServerCommunicator::kInstalling:
    show(kIconPackage, tr(u"PilothubForm.UpdateStatus.ExecutingBinaries"), u"", kActionNone);
    break;
  default:
    break;
  }
  // Merging runs after the status has been built from the last check result.
  if (merge)
    server->mergeOfferedProducts();
  // The total runs in every state. It reads the table as it now stands, including rows just
  // rebuilt.
  refreshDownloadTotal();
}

// Pairs ids with rows by position: row 0 is the header, so row i+1 goes with updateRowIds_[i]. The
// loop stops at the first missing row.
void PilothubForm::readUpdateSelection(Selection &selection) {
  Element table = byId(u"productUpdateList");
  if (!table)
    return;
  for (std::size_t i = 0; i < updateRowIds_.size(); ++i) {
    Element row = table.child(static_cast<unsigned>(i + 1));
    if (!row)
      break;
    selection.emplace(updateRowIds_[i], isRowChecked(row));
  }
}

// An id absent from the selection is checked, and a present one gets its stored state. Rows new
// since the selection was read therefore start checked.
void PilothubForm::restoreUpdateSelection(const Selection &selection) {
  Element table = byId(u"productUpdateList");
  if (!table)
    return;
  for (std::size_t i = 0; i < updateRowIds_.size(); ++i) {
    Element row = table.child(static_cast<unsigned>(i + 1));
    if (!row)
      break;
    auto found = selection.find(updateRowIds_[i]);
    form::setChecked(rowCheckBox(row), found == selection.end() || found->second);
  }
}

// Sums the sizes of checked offers found in storedReply_. A checked id missing from that reply
// still enables the button but adds nothing. The download button is disabled exactly when no row
// is checked.
void PilothubForm::refreshDownloadTotal() {
  Selection selection;
  readUpdateSelection(selection);
  bool anyChecked = false;
  std::int64_t total = 0;
  for (const auto &[id, checked] : selection) {
    if (!checked)
      continue;
    anyChecked = true;
    if (storedReply_)
      if (ServiceUpdateProductPtr offer = storedReply_->findProduct(id))
        total += offer->getSize();
  }
  form::setMarkup(byId(u"totalDownloadSizeValueLabel"), escaped(formatByteSize(total)),
                  htmlayout::SET_HTML_REPLACE_CONTENT);
  if (Element button = byId(u"downloadSelectedUpdates"))
    button.setState(anyChecked ? 0 : htmlayout::STATE_DISABLED, anyChecked ? htmlayout::STATE_DISABLED : 0,
                    false);
}

// Every listed row goes to the server, checked and unchecked alike.
void PilothubForm::downloadSelectedUpdates() {
  Selection selection;
  readUpdateSelection(selection);
  IApplicationServices *services = form::services();
  if (ServerCommunicator *server =
          services != nullptr ? services->getServerCommunicator(profileKey()) : nullptr)
    server->approveSelected(selection);
}

// kActionNone, and any other action, does nothing on click.
void PilothubForm::onUpdatesStatusBarClicked() {
  IApplicationServices *services = form::services();
  ServerCommunicator *server = services != nullptr ? services->getServerCommunicator(profileKey()) : nullptr;
  if (server == nullptr)
    return;
  if (statusBarAction_ == kActionCheck)
    server->checkForUpdates(ServerCommunicator::kInvasive);
  else if (statusBarAction_ == kActionInstall)
    server->installDownloaded(true);
}

void PilothubForm::refreshDownloadProgress() {
  // The one-shot timer is stopped here and not re-armed, so the refresh chain ends when another
  // sub-panel becomes active.
  if (activeSubPanel_ != u"updatesDownloadSubPanel") {
    progressTimer_.stop();
    return;
  }
  std::int64_t downloaded = 0, total = 0;
  IApplicationServices *services = form::services();
  ServerCommunicator *server = services != nullptr ? services->getServerCommunicator(profileKey()) : nullptr;
  if (server != nullptr && server->getDownloadManager())
    server->getDownloadManager()->getProgressTotals(downloaded, total);
  // A zero or negative total counts as 1 byte so the division is defined. For example, 0 of 0
  // shows 0%.
  if (total <= 0)
    total = 1;
  // Truncated to a whole percent: 1023 of 2048 is 49.95, shown as 49%.
  auto percent =
      static_cast<std::int64_t>(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
  std::u16string percentText = decimal(percent) + u"%";
  if (Element bar = byId(u"downloadProgressBar"))
    bar.setStyleAttribute(u"width", percentText);
  form::setMarkup(byId(u"downloadProgressPercentage"), escaped(percentText),
                  htmlayout::SET_HTML_REPLACE_CONTENT);
  // A count below the last one is a new batch: no speed for it.
  std::u16string speed;
  // The first refresh after a zero count shows no speed, and neither does a count below the last
  // one. The base is file-wide, so another window's refresh in between moves it. Example: last
  // 1000, now 3048 gives the speed of 2048 bytes.
  if (previousDownloaded != 0 && downloaded >= previousDownloaded)
    speed = u"(" + formatByteSize(downloaded - previousDownloaded) + u"/s)  ";
  previousDownloaded = downloaded;
  form::setMarkup(byId(u"downloadProgressDetails"),
                  escaped(speed + formatByteSize(downloaded) + u"/" + formatByteSize(total)),
                  htmlayout::SET_HTML_REPLACE_CONTENT);
  // Re-armed once per refresh, so ticks continue only while this method keeps reaching this point.
  progressTimer_.startOnce(kProgressPeriod);
}

// Finds the profile's form manager and its current main form by key, then refreshes that form.
// Nothing happens when the manager is not a UIManager or has no main form.
void PilothubForm::onDownloadProgressTimer(const std::u16string &profileKey) {
  IApplicationServices *services = form::services();
  auto *manager =
      dynamic_cast<UIManager *>(services != nullptr ? services->getFormManager(profileKey) : nullptr);
  if (PilothubForm *form = manager != nullptr ? manager->getPilothubForm() : nullptr)
    form->refreshDownloadProgress();
}

} // namespace manager
