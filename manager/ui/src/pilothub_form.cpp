// The main window's frame: creation, the page and its resources, hit
// testing of the margin and the caption, the page's events, the prompt
// boxes, panel selection and the full refresh.
#include "tavro/ui/pilothub_form.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <cstdlib>
#include <string_view>

#include "form_markup.h"
#include "tavro/app/environment.h"
#include "tavro/app/resource_bitmap.h"
#include "tavro/common/message_loop.h"
#include "tavro/common/resource_manager.h"
#include "tavro/platform/text.h"
#include "tavro/products/server_communicator.h"
#include "tavro/ui/sibling_programs.h"

namespace manager {

namespace form {

// Page text is UTF-8, so the UTF-16 markup is converted first; a null element makes the call do
// nothing.
void setMarkup(const htmlayout::Element &element, const std::u16string &markup,
               htmlayout::SetHtmlWhere where) {
  if (element)
    htmlayout::Element(element).setHtml(platform::utf16_to_utf8(markup), where);
}

// Always takes the child at index 1, because removing it moves the next row into that slot; the
// loop ends when index 1 is empty, so a table with zero or one children is left alone.
void removeRowsAfterHeader(const htmlayout::Element &table) {
  if (!table)
    return;
  while (htmlayout::Element row = table.child(1))
    row.remove();
}

// The first mask adds STATE_CHECKED when checked and the second clears it otherwise, so each call
// touches only that bit.
void setChecked(const htmlayout::Element &element, bool checked) {
  if (element)
    // Laid out again when next drawn or measured, not at each box: a full
    // refresh sets dozens.
    htmlayout::Element(element).setState(checked ? htmlayout::STATE_CHECKED : 0,
                                         checked ? 0 : htmlayout::STATE_CHECKED, false);
}

} // namespace form

namespace {

using htmlayout::Element;
using htmlayout::Rect;

// The page and the resource types of the resource libraries.
constexpr std::uint32_t kRtHtml = 23;
constexpr std::uint32_t kRtGroupIcon = 14;

// Half-open test: left and top are inside, right and bottom are not. Rect{0, 0, 10, 10} holds (9,
// 9) but not (10, 0).
bool contains(const Rect &r, const QPoint &p) {
  return r.left <= p.x() && p.x() < r.right && r.top <= p.y() && p.y() < r.bottom;
}

// The tab button of a panel, or null for another number.
const char16_t *panelButton(int panel) {
  // Maps each of the three panel numbers to the id of its tab button in the page.
  switch (panel) {
  case PilothubForm::kVoicesPanel:
    return u"voicesPanelButton";
  case PilothubForm::kSettingsPanel:
    return u"settingsPanelButton";
  case PilothubForm::kUpdatesPanel:
    return u"updatesPanelButton";
  default:
    return nullptr;
  }
}

// Only the exact value "1" turns it on; "true", "01" or an unset variable all give the normal
// screen media.
bool highContrast() {
  const char *value = std::getenv("TAVRO_HIGH_CONTRAST");
  return value != nullptr && std::string_view(value) == "1";
}

} // namespace

PilothubForm::PilothubForm(std::u16string profileKey)
    : htmlayout::Window(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                                     Qt::WindowMinimizeButtonHint),
      UIForm(std::move(profileKey)) {
  // The page paints the window with per-pixel alpha: its margin is clear.
  setAttribute(Qt::WA_TranslucentBackground);
  // The cursor watch runs hit testing again on its own, because while the window lets input
  // through it gets no mouse events.
  cursorWatch_.elapsed.connect([this] { onCursorWatchTimer(); });
  // Bound to the key, not the form: an expiry after the window went does
  // nothing.
  progressTimer_.elapsed.connect([key = this->profileKey()] { onDownloadProgressTimer(key); });
}

// Timers and the message hook stop, and the page drops this form as host and handler, so nothing
// calls into the form once it is gone.
PilothubForm::~PilothubForm() {
  cursorWatch_.stop();
  progressTimer_.stop();
  preTranslateConnection_.disconnect();
  page().setHost(nullptr);
  page().detachEventHandler(this);
}

// page() is not const, hence the cast; a missing id yields a null element, which callers test.
htmlayout::Element PilothubForm::byId(std::u16string_view id) const {
  return const_cast<PilothubForm *>(this)->page().findById(id);
}

std::u16string PilothubForm::tr(const std::u16string &phrase) const {
  return translate(phrase, profileKey());
}

// Order matters: the page gets its size, host and handler before loadPage, so that resource
// requests (onLoadData) and behavior events during loading already reach this form.
void PilothubForm::createWindow() {
  IApplicationServices *services = form::services();
  IResourceManager *resources = services != nullptr ? services->getResourceManager(profileKey()) : nullptr;
  if (resources != nullptr) {
    ModuleHandle module = resources->getLibraryModule();
    ResourceBitmap icon;
    if (module && icon.load(u"TavroIcon", ResourceId(kRtGroupIcon), module.get()))
      setWindowIcon(QIcon(QPixmap::fromImage(icon.image)));
  }

  setFixedSize(kClientWidth, kClientHeight);
  // Falls back to the primary screen when the widget has no screen yet; with neither, the window
  // keeps its position.
  QScreen *screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    QRect area = screen->availableGeometry();
    // Centers in the available area; if the window is larger than the area the offset goes
    // negative, and the max below pins it to the area's left or top edge instead.
    int x = area.left() + (area.width() - kClientWidth) / 2;
    int y = area.top() + (area.height() - kClientHeight) / 2;
    move(std::max(x, area.left()), std::max(y, area.top()));
  }
  // The whole client area, including the clear margin, used by hitTest to tell the margin from
  // outside.
  clientRect_ = Rect{0, 0, kClientWidth, kClientHeight};
  setWindowTitle(QString::fromStdU16String(tr(u"Common.TavroPilothub")));

  page().setViewSize(kClientWidth, kClientHeight);
  page().setHost(this);
  page().attachEventHandler(this);
  loadPage();

  if (MessageLoop *loop = MessageLoop::getMain())
    preTranslateConnection_ =
        loop->connectPreTranslateMessage([this](Message &m) { return preTranslateMessage(m); });

  ServerCommunicator *server = services != nullptr ? services->getServerCommunicator(profileKey()) : nullptr;
  if (server != nullptr) {
    int mode = 0, result = 0;
    ServiceUpdatePtr reply;
    server->getLastCheckResult(mode, result, reply);
    // Reads the last check first and starts a quiet check only when that check did not end with
    // updates offered.
    if (result != ServerCommunicator::kUpdatesOffered)
      server->checkForUpdates(ServerCommunicator::kNonInvasive);
  }
}

bool PilothubForm::preTranslateMessage(Message &) { return true; }

// The media type is set before loading so the page's media rules pick the matching styles; a
// missing module, resource or empty resource leaves the page as it was.
void PilothubForm::loadPage() {
  page().setMediaType(highContrast() ? u"contrast-screen" : u"screen");
  IApplicationServices *services = form::services();
  IResourceManager *resources = services != nullptr ? services->getResourceManager(profileKey()) : nullptr;
  ModuleHandle module = resources != nullptr ? resources->getLibraryModule() : nullptr;
  MemoryView bytes;
  if (!module || !module->find(ResourceId(kRtHtml), ResourceId(u"PilothubForm"), bytes) || bytes.size() == 0)
    return;
  page().loadHtml(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

bool PilothubForm::parseResourceUrl(std::u16string_view url, std::u16string &name, std::u16string &type) {
  return manager::parseResourceUrl(url, name, type);
}

// Urls that do not parse as resource urls go to the base host. Translations are answered from tr()
// as UTF-8; "HTML" maps to the numeric page type and any other type name is used as a named
// resource type.
htmlayout::LoadResult PilothubForm::onLoadData(htmlayout::Page &page, std::u16string_view url) {
  std::u16string name, type;
  if (!parseResourceUrl(url, name, type))
    return CHTMLayoutHost::onLoadData(page, url);
  if (type == u"TRANSLATION") {
    page.dataReady(url, platform::utf16_to_utf8(tr(name)));
    return htmlayout::LOAD_OK;
  }
  IApplicationServices *services = form::services();
  IResourceManager *resources = services != nullptr ? services->getResourceManager(profileKey()) : nullptr;
  if (resources == nullptr)
    return htmlayout::LOAD_DISCARD;
  ResourceId resourceType = type == u"HTML" ? ResourceId(kRtHtml) : ResourceId(type);
  MemoryView bytes;
  try {
    bytes = resources->loadResource(resourceType, ResourceId(name));
  } catch (const ResourceException &) {
    // A missing picture leaves a clear one in its place.
    try {
      // Falls back to a single clear picture; only when that too is missing is the request
      // dropped.
      bytes = resources->loadResource(ResourceId(u"IMAGE"), ResourceId(u"TRANSP_PX"));
    } catch (const ResourceException &) {
      return htmlayout::LOAD_DISCARD;
    }
  }
  page.dataReady(url, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
  return htmlayout::LOAD_OK;
}

// Without a native window the form counts as taking input.
bool PilothubForm::isClickThrough() const {
  const QWindow *handle = windowHandle();
  return handle != nullptr && (handle->flags() & Qt::WindowTransparentForInput);
}

// The window's own input flag: the widget's flags would re-create (and hide)
// the window.
void PilothubForm::setClickThrough(bool on) {
  if (QWindow *handle = windowHandle())
    handle->setFlag(Qt::WindowTransparentForInput, on);
}

// Three zones: inside kContentRect input is taken and the point is client or caption; in the clear
// margin of clientRect_ the window lets input through and the cursor watch polls; beyond both,
// input is taken again. After destroyWindow every point is nowhere.
int PilothubForm::hitTest(const QPoint &screenPoint) {
  if (destroyed_)
    return kHitNowhere;
  QPoint point = mapFromGlobal(screenPoint);
  Rect link;
  if (Element container = byId(u"tavroComLinkContainer"))
    link = container.location(htmlayout::CONTENT_BOX);

  if (contains(kContentRect, point)) {
    if (isClickThrough()) {
      setClickThrough(false);
      cursorWatch_.stop();
    }
    // With a box open only the box is clickable; the rest of the content drags the window.
    if (!openModalBox_.empty()) {
      Element box = byId(openModalBox_);
      return box && contains(box.location(htmlayout::BORDER_BOX), point) ? kHitClient : kHitCaption;
    }
    // Outside the interactive area and the link container, the content acts as caption and drags
    // the window.
    return contains(kInteractiveRect, point) || contains(link, point) ? kHitClient : kHitCaption;
  }
  if (contains(clientRect_, point)) {
    if (!isClickThrough()) {
      setClickThrough(true);
      cursorWatch_.startPeriodic(kCursorWatchPeriod);
    }
    return kHitNowhere;
  }
  if (isClickThrough()) {
    setClickThrough(false);
    cursorWatch_.stop();
  }
  return kHitNowhere;
}

// Polling lets the form notice the cursor coming back into the content while it gets no mouse
// events, and turn input back on.
void PilothubForm::onCursorWatchTimer() { hitTest(QCursor::pos()); }

// Caption presses start a system move with the left button; presses that hit nowhere are dropped,
// not passed to the page.
void PilothubForm::mousePressEvent(QMouseEvent *event) {
  int hit = hitTest(event->globalPosition().toPoint());
  if (hit == kHitCaption) {
    if (event->button() == Qt::LeftButton && windowHandle() != nullptr)
      windowHandle()->startSystemMove();
    return;
  }
  if (hit == kHitClient)
    htmlayout::Window::mousePressEvent(event);
}

// Leaving the client area is told to the page so its hover states clear.
void PilothubForm::mouseMoveEvent(QMouseEvent *event) {
  if (hitTest(event->globalPosition().toPoint()) == kHitClient)
    htmlayout::Window::mouseMoveEvent(event);
  else
    page().mouseLeave();
}

void PilothubForm::mouseReleaseEvent(QMouseEvent *event) {
  if (hitTest(event->globalPosition().toPoint()) == kHitClient)
    htmlayout::Window::mouseReleaseEvent(event);
}

// The system's close is the window's end, as the close button's.
void PilothubForm::closeEvent(QCloseEvent *event) {
  event->accept();
  destroyWindow();
}

// Runs once: destroyed_ guards repeats from the close button and closeEvent. The window is hidden,
// not deleted, and notifyClosed tells the owner.
void PilothubForm::destroyWindow() {
  if (destroyed_)
    return;
  destroyed_ = true;
  cursorWatch_.stop();
  progressTimer_.stop();
  preTranslateConnection_.disconnect();
  hide();
  notifyClosed();
}

// Returning false lets the page go on with its own handling of clicks and state changes.
bool PilothubForm::onBehaviorEvent(const htmlayout::BehaviorEvent &event) {
  switch (event.cmd) {
  case htmlayout::BUTTON_CLICK: {
    std::optional<std::u16string> id = event.target.attribute(u"id");
    if (!id)
      return false;
    if (*id == u"voiceStatus")
      onVoiceStatusClicked();
    else if (*id == u"changeUILanguage")
      onChangeLanguageClicked();
    else if (*id == u"activateTavroLectino")
      launchLectino();
    else if (*id == u"activateTavroReader")
      launchReader();
    else if (*id == u"minimizeButton")
      showMinimized();
    else if (*id == u"closeButton")
      destroyWindow();
    else if (*id == u"updatesStatusBar")
      onUpdatesStatusBarClicked();
    else if (*id == u"downloadSelectedUpdates")
      downloadSelectedUpdates();
    else if (*id == u"yesForWantAutoUpdateChange")
      confirmAutoUpdatesChange();
    else if (*id == u"yesForWantTrayIconChange")
      confirmTrayIconChange();
    else if (*id == u"noForWantAutoUpdateChange" || *id == u"noForWantTrayIconChange") {
      refreshSettings();
      hideModalBox();
    }
    // Every click refreshes the voices, except close, after which the window is gone.
    if (*id != u"closeButton")
      refreshVoices();
    return false;
  }
  case htmlayout::BUTTON_STATE_CHANGED: {
    std::optional<std::u16string> id = event.target.attribute(u"id");
    bool checked = (event.target.state() & htmlayout::STATE_CHECKED) != 0;
    // A state change on an element without an id recomputes the download total.
    if (!id)
      refreshDownloadTotal();
    else if (*id == u"wantAutoUpdates")
      onAutoUpdatesToggled(checked);
    else if (*id == u"wantTrayIcon")
      onTrayIconToggled(checked);
    return false;
  }
  // The command value combines the link click with the sinking phase, so the form sees the click
  // before the page's own handling.
  case htmlayout::HYPERLINK_CLICK | htmlayout::SINKING:
    // Handled in every case: the page never follows a link itself.
    if (event.target.attribute(u"target") == u"_blank")
      openHyperlink(event.target);
    return true;
  default:
    return false;
  }
}

// Links without href are ignored. An href starting with "tr:" in any case is a phrase:
// "TR:Links.Help" opens the translation of "Links.Help".
void PilothubForm::openHyperlink(const htmlayout::Element &link) {
  std::optional<std::u16string> href = link.attribute(u"href");
  if (!href)
    return;
  std::u16string url = *href;
  if (platform::starts_with_nocase(url, u"tr:"))
    url = tr(url.substr(3));
  DiagnosticMode::show(url.c_str(), 1);
  if (IApplicationServices *services = form::services())
    services->openLink(url, true);
}

// The activation is posted, not sent: the tab switches when the page handles it later. Unknown
// panel numbers or a missing button do nothing.
void PilothubForm::selectPanel(int panel) {
  const char16_t *id = panelButton(panel);
  if (id == nullptr)
    return;
  if (Element button = byId(id))
    page().postEvent(button, htmlayout::ACTIVATE_CHILD, button, 0);
}

// The box is remembered by its own id, which hit testing looks up.
void PilothubForm::showModalBox(const std::u16string &boxId) {
  // Ids match case-insensitively, and openModalBox_ then takes the element's own spelling so byId
  // finds it: asked for "WantTrayIcon" with an element "wantTrayIcon", it stores "wantTrayIcon".
  // Every other child of the overlay is hidden.
  openModalBox_ = boxId;
  Element overlay = byId(u"modalOverlay");
  if (!overlay)
    return;
  overlay.setStyleAttribute(u"visibility", u"visible");
  for (unsigned i = 0, n = overlay.childCount(); i < n; ++i) {
    Element box = overlay.child(i);
    std::optional<std::u16string> id = box.attribute(u"id");
    if (id && platform::equal_nocase(*id, boxId)) {
      box.setStyleAttribute(u"display", u"block");
      box.setStyleAttribute(u"visibility", u"visible");
      openModalBox_ = *id;
    } else {
      box.setStyleAttribute(u"display", u"none");
    }
  }
}

// The page kit, as CSS, lets a child made visible show inside a hidden
// parent: the open box's own visibility goes with the overlay's.
void PilothubForm::hideModalBox() {
  if (Element overlay = byId(u"modalOverlay"))
    overlay.setStyleAttribute(u"visibility", u"hidden");
  // An empty visibility removes the inline value, returning the box to its stylesheet.
  if (Element box = openModalBox_.empty() ? Element() : byId(openModalBox_))
    box.setStyleAttribute(u"visibility", u"");
  openModalBox_.clear();
}

// An empty "disabled" attribute disables the button of a sibling program that is not installed;
// nullopt removes the attribute for one that is.
void PilothubForm::refreshSiblingButtons() {
  struct Sibling {
    const char16_t *id;
    bool installed;
  };
  for (const Sibling &s : {Sibling{u"activateTavroLectino", isLectinoInstalled()},
                           Sibling{u"activateTavroReader", isReaderInstalled()}}) {
    if (Element button = byId(s.id))
      button.setAttribute(u"disabled", s.installed ? std::nullopt : std::optional<std::u16string_view>(u""));
  }
}

// The update selection is read before the updates list is rebuilt and restored after it, so the
// download total counts the restored choice; the single root update then lays out all the checkbox
// changes deferred by setChecked.
void PilothubForm::refreshAll() {
  refreshSiblingButtons();
  refreshVoices();
  refreshSettings();
  refreshLanguageOption();
  Selection selection;
  readUpdateSelection(selection);
  refreshUpdates();
  restoreUpdateSelection(selection);
  refreshDownloadTotal();
  if (Element root = page().root())
    root.update();
}

// An open box is closed first, since loading replaces the overlay; after the refresh the settings
// panel is selected.
void PilothubForm::reload() {
  if (!openModalBox_.empty())
    hideModalBox();
  loadPage();
  activeSubPanel_.clear();
  refreshAll();
  selectPanel(kSettingsPanel);
}

} // namespace manager
