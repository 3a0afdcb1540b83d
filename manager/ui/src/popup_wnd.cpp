// The notification popup: its messages, window, fading and notices.
#include "tavro/ui/popup_wnd.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>

#include "popup_internal.h"
#include "tavro/app/application_services.h"
#include "tavro/app/resource_bitmap.h"
#include "tavro/common/resource_manager.h"
#include "tavro/gui/screens.h"
#include "tavro/ui/hyperlink.h"
#include "tavro/ui/tray_target_window.h"
#include "tavro/ui/window_timers.h"

namespace manager {
namespace {

// The strip is the right-hand column of kStripWidth pixels that holds the close button and the
// logo.
const QColor kBackground(246, 246, 246);
const QColor kStrip(196, 193, 193);
const QColor kFrame(221, 221, 220);
constexpr int kStripWidth = 21;
constexpr int kTextLeft = 52;
constexpr int kTextTop = 16;
constexpr int kTextRight = 300;
constexpr int kGap = 12;
constexpr int kMinimumHeight = 100;

// The single popup, created on the first showPopup and destroyed by a post routine before the
// application ends.
std::unique_ptr<PopupWnd> g_popup;
std::optional<bool> g_alphaSupport;

// A test override in g_alphaSupport wins; otherwise the platform name is read once and cached for
// the process.
bool desktopShowsAlpha() {
  if (g_alphaSupport)
    return *g_alphaSupport;
  // The desktops whose windows take an opacity; without a compositor the
  // window is simply shown opaque. Elsewhere (Wayland, no display) it is
  // left alone.
  static const bool supported = [] {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("xcb") || name == QLatin1String("windows") || name == QLatin1String("cocoa");
  }();
  return supported;
}

// The picture of the default profile's library; null when it lacks it.
QImage libraryImage(const char16_t *name, const char16_t *type) {
  // Returns a null image when services, the resource manager, the module or the picture itself is
  // absent, so callers test isNull before drawing.
  IApplicationServices *services = Singleton<IApplicationServices>::getInstance();
  IResourceManager *resources = services != nullptr ? services->getResourceManager(u"") : nullptr;
  ModuleHandle module = resources != nullptr ? resources->getLibraryModule() : nullptr;
  ResourceBitmap bitmap;
  if (module == nullptr || !bitmap.load(name, type, module.get()))
    return QImage();
  return bitmap.image;
}

// The rectangle a text takes from (left, top): wrapped at right (at word
// boundaries, inside a word too long for a line) or on one line. An empty
// text takes none.
QRect measure(const QFont &font, int left, int top, int right, const std::u16string &text, bool wrap) {
  if (text.empty())
    return QRect(left, top, 0, 0);
  QTextLayout layout(QString::fromStdU16String(text), font);
  QTextOption option;
  option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout.setTextOption(option);
  qreal width = 0;
  qreal height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Without wrapping the line gets a width of 1 << 20 pixels, so the whole text stays on one
    // line.
    line.setLineWidth(wrap ? right - left : 1 << 20);
    line.setPosition(QPointF(0, height));
    height += line.height();
    width = std::max(width, line.naturalTextWidth());
  }
  layout.endLayout();
  // Line widths and heights are fractional, so both are rounded up to whole pixels to keep the
  // control from clipping the text.
  return QRect(left, top, static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

// A text control: the service's words as plain text, black on the popup.
QLabel *makeTextControl(QWidget *parent, const QRect &r, const std::u16string &text, const QFont &font) {
  auto *label = new QLabel(parent);
  // Plain text format keeps the service's words from being read as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  label->setText(QString::fromStdU16String(text));
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(p);
  label->setGeometry(r);
  label->show();
  return label;
}

// Client rectangles end past their last pixel, as the layout counts them.
int rightOf(const QRect &r) { return r.x() + r.width(); }
// Unlike QRect::bottom(), which stops one pixel short: QRect(52, 16, 100, 20) gives rightOf 152
// where right() gives 151.
int bottomOf(const QRect &r) { return r.y() + r.height(); }

} // namespace

// The popup's window: it paints through the popup and passes it the
// mouse.
class PopupWindow : public QWidget {
public:
  // A tool-tip window that stays on top and takes no focus, so showing it does not pull focus from
  // the user's window.
  explicit PopupWindow(PopupWnd &popup)
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus),
        popup_(popup) {
    setObjectName(QStringLiteral("TPH_Popup"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 150, 150);
  }

protected:
  // Painting and both mouse buttons are handed to the PopupWnd that owns this window; other
  // buttons are ignored.
  void paintEvent(QPaintEvent *event) override { popup_.paint(*this, event->rect()); }
  void mousePressEvent(QMouseEvent *event) override {
    if (event->button() == Qt::LeftButton)
      popup_.onLButtonDown(event->position().toPoint());
    else if (event->button() == Qt::RightButton)
      popup_.onRButtonDown();
  }

private:
  PopupWnd &popup_;
};

void overrideLayeredAlphaSupport(std::optional<bool> supported) { g_alphaSupport = supported; }

void setLayeredAlpha(QWidget *window, int alpha) {
  if (window == nullptr || !desktopShowsAlpha())
    return;
  // Clamps to 0..255 and maps to an opacity fraction: 204 gives 0.8. Does nothing when the desktop
  // does not show see-through windows.
  window->setWindowOpacity(std::clamp(alpha, 0, 255) / 255.0);
}

PopupWnd *PopupWnd::instance() { return g_popup.get(); }

void PopupWnd::destroyInstance() { g_popup.reset(); }

void PopupWnd::showPopup(const std::u16string &title, const std::u16string &text,
                         const std::u16string &linkName, const std::u16string &link, std::int32_t iconKind,
                         QObject *notify) {
  // The post routine is registered only once, with the first popup.
  if (!g_popup) {
    g_popup.reset(new PopupWnd());
    // Windows must go while the application still lives.
    qAddPostRoutine(&PopupWnd::destroyInstance);
  }
  PopupWnd &popup = *g_popup;
  // A message already going is told at once; one still on screen waits
  // beneath the new one.
  if (popup.shown_ && !popup.isShowing())
    popup.finishShown();
  auto data = std::make_shared<PopupData_struct>();
  data->title = title;
  data->text = text;
  data->linkName = linkName;
  data->link = link;
  data->iconKind = iconKind;
  data->notifyWindow = notify;
  // show() always displays the back of the stack, which is this message.
  popup.messageStack_.push_back(std::move(data));
  popup.show();
}

// Every waiting message except the one on screen is dropped with a timed-out notice; the shown one
// stays so its own finish sends its notice.
void PopupWnd::closePopup() {
  if (!g_popup)
    return;
  PopupWnd &popup = *g_popup;
  std::deque<std::shared_ptr<PopupData_struct>> waiting;
  waiting.swap(popup.messageStack_);
  for (const std::shared_ptr<PopupData_struct> &message : waiting) {
    if (message == popup.shown_)
      popup.messageStack_.push_back(message);
    else
      popup.notify(message, kTimedOut);
  }
  if (popup.isShowing())
    popup.startHiding();
}

PopupWnd::~PopupWnd() {
  // No notices go out: the program is ending.
  delete window_.data();
}

// A message counts as showing until its hide countdown starts; during the countdown the window is
// already hidden.
bool PopupWnd::isShowing() const { return shown_ != nullptr && !isTimerRunning(kHideTimer); }

bool PopupWnd::isTimerRunning(std::uint32_t id) const { return timers_ != nullptr && timers_->isRunning(id); }

bool PopupWnd::stepTimer(std::uint32_t id) { return timers_ != nullptr && timers_->step(id); }

QWidget *PopupWnd::window() const { return window_.data(); }

void PopupWnd::notify(const std::shared_ptr<PopupData_struct> &message, std::intptr_t code) {
  postWindowMessage(message->notifyWindow.data(), kNotifyMessage, 0, code);
}

void PopupWnd::finishShown() {
  // Moving out of shown_ makes isShowing false before the notice goes out.
  std::shared_ptr<PopupData_struct> message = std::move(shown_);
  if (timers_ != nullptr)
    timers_->stopAll();
  auto it = std::find(messageStack_.begin(), messageStack_.end(), message);
  if (it != messageStack_.end())
    messageStack_.erase(it);
  // A clicked message already sent its clicked notice, so the timed-out one is skipped.
  if (!clicked_)
    notify(message, kTimedOut);
}

// Needs a non-empty stack. Each message gets a fresh window, which starts clear and fades in.
void PopupWnd::show() {
  shown_ = messageStack_.back();
  iconKind_ = shown_->iconKind;
  createWindow();
  timers_->stop(kHideTimer);
  alpha_ = 0;
  setLayeredAlpha(window_, 0);
  timers_->start(kFadeInTimer, kFadeInPeriod);
  window_->show();
}

void PopupWnd::createWindow() {
  if (window_) {
    // The old window may be where this call comes from (a timer tick): it
    // goes once the call is over, its timers at once.
    timers_->stopAll();
    window_->hide();
    window_->deleteLater();
    window_ = nullptr;
    timers_ = nullptr;
    title_ = text_ = nullptr;
    link_ = nullptr;
  }
  const PopupData_struct &m = *shown_;
  // Icon kinds 3 and 4 use the error picture; every other kind uses the information picture.
  icon_ = libraryImage(m.iconKind == 3 || m.iconKind == 4 ? u"ERROR_TIP" : u"INFO_TIP", u"IMAGE");
  logo_ = libraryImage(u"PP_LOGO", u"POPUP");
  close_ = libraryImage(u"PP_CLOSE_HL", u"POPUP");

  window_ = new PopupWindow(*this);
  timers_ = new WindowTimers(window_, [this](std::uint32_t id) { onTimer(id); });
  clicked_ = false;
  closeRect_ = QRect();
  // The fonts are made once and kept across windows.
  if (!normalFont_) {
    // The dialog font: the desktop's interface font at 8 points.
    QFont font = QApplication::font();
    font.setPointSize(8);
    font.setWeight(QFont::Normal);
    normalFont_ = std::make_unique<QFont>(font);
    font.setWeight(QFont::Bold);
    boldFont_ = std::make_unique<QFont>(font);
  }

  // Title and text start at kTextLeft and wrap at kTextRight, the text placed kGap below the
  // title.
  QRect title = measure(*boldFont_, kTextLeft, kTextTop, kTextRight, m.title, true);
  title_ = makeTextControl(window_, title, m.title, *boldFont_);
  QRect text = measure(*boldFont_, kTextLeft, bottomOf(title) + kGap, kTextRight, m.text, true);
  text_ = makeTextControl(window_, text, m.text, *normalFont_);
  const int right = std::max(rightOf(title), rightOf(text));
  QRect last = text;
  if (!m.link.empty()) {
    QRect name = measure(*boldFont_, 0, 0, 0, m.linkName, false);
    // The link sits kGap below the text, its right edge lined up with the wider of title and text.
    last = QRect(right - name.width(), bottomOf(text) + kGap, name.width(), name.height());
    link_ = new CHyperLink(window_, kLinkId, m.linkName, m.link, *normalFont_,
                           [this](std::uint32_t id, std::uint32_t code) {
                             // CHyperLink::click sends its id with code 0, so only that call
                             // counts as a click on the popup.
                             if (id == kLinkId && code == 0)
                               onClick();
                           });
    link_->setGeometry(last);
    link_->show();
  }

  const QRect work = platform::primary_work_area(platform::screen_areas());
  // Worked example: right 300 and a work area of 1920 by 1040 give width 329 and x = 1920 - 329 -
  // 13 = 1578, the bottom touching the work area; the height never goes below kMinimumHeight.
  const int width = right + 29;
  const int height = std::max(bottomOf(last) + 8, kMinimumHeight);
  window_->setGeometry(rightOf(work) - width - 13, bottomOf(work) - height, width, height);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(0, 0, width, height), 2.5, 2.5);
  // The mask cuts the window to the same rounded outline that paint draws.
  window_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void PopupWnd::paint(QWidget &window, const QRect &updateRect) {
  QPainter p(&window);
  p.fillRect(updateRect, kBackground);
  const int clientRight = window.width();
  const int clientBottom = window.height();
  p.fillRect(QRect(rightOf(updateRect) - kStripWidth, updateRect.y(), kStripWidth, updateRect.height()),
             kStrip);
  if (!icon_.isNull())
    p.drawImage(QPoint(8, 8), icon_, QRect(0, 0, 32, 32));
  if (!logo_.isNull())
    p.drawImage(QPoint((kStripWidth - logo_.width()) / 2 + clientRight - kStripWidth,
                       clientBottom - logo_.height() - 8),
                logo_);
  // closeRect_ is set only while painting, so until the first paint it is null and a left click
  // counts as a click on the message.
  if (!close_.isNull()) {
    // Centered in the strip: a 9-pixel-wide picture in a 329-pixel window gives x = (21 - 9) / 2 +
    // 329 - 21 = 314.
    closeRect_ = QRect((kStripWidth - close_.width()) / 2 + clientRight - kStripWidth, 8, close_.width(),
                       close_.height());
    p.drawImage(closeRect_.topLeft(), close_);
  } else {
    // No picture for the close button: a plain cross in its place.
    closeRect_ = QRect((kStripWidth - 9) / 2 + clientRight - kStripWidth, 8, 9, 9);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.drawLine(closeRect_.topLeft(), closeRect_.bottomRight());
    p.drawLine(closeRect_.topRight(), closeRect_.bottomLeft());
  }
  p.setPen(QPen(kFrame, 1));
  p.setBrush(Qt::NoBrush);
  // The half-pixel offset puts the 1-pixel frame on whole pixels at the window's edge.
  p.drawRoundedRect(QRectF(0.5, 0.5, clientRight - 1, clientBottom - 1), 2.5, 2.5);
}

void PopupWnd::onLButtonDown(QPoint point) {
  // The close button's edges count as the button.
  const bool onClose = point.x() >= closeRect_.x() && point.x() <= rightOf(closeRect_) &&
                       point.y() >= closeRect_.y() && point.y() <= bottomOf(closeRect_) &&
                       !closeRect_.isNull();
  if (onClose) {
    if (isShowing())
      startHiding();
    return;
  }
  onClick();
}

// A right click closes without a clicked notice, so the message ends as timed out.
void PopupWnd::onRButtonDown() {
  if (isShowing())
    startHiding();
}

// Clicks while hiding are ignored, so a message is never reported clicked twice.
void PopupWnd::onClick() {
  if (!isShowing())
    return;
  clicked_ = true;
  notify(shown_, kClicked);
  startHiding();
}

void PopupWnd::startHiding() {
  timers_->stop(kFadeInTimer);
  timers_->stop(kDisplayTimer);
  // The countdown starts from full alpha and falls by kAlphaStep each tick.
  alpha_ = 255;
  timers_->start(kHideTimer, kHidePeriod);
  // Hidden at once; the countdown only times the notice.
  window_->hide();
}

void PopupWnd::onTimer(std::uint32_t id) {
  // Each tick first applies the current alpha, then advances it for the next tick.
  alpha_ = std::clamp(alpha_, 0, 255);
  setLayeredAlpha(window_, alpha_);
  switch (id) {
  case kFadeInTimer:
    // Fading in stops at 80 percent: alpha 204 gives 20400 / 255 = 80, alpha 203 gives 79 and
    // keeps rising.
    if (alpha_ * 100 / 255 >= 80) {
      timers_->stop(kFadeInTimer);
      timers_->start(kDisplayTimer, kDisplayPeriod);
    } else {
      alpha_ += kAlphaStep;
    }
    break;
  case kDisplayTimer:
    timers_->stop(kDisplayTimer);
    if (isShowing())
      startHiding();
    break;
  case kHideTimer:
    // The countdown ends once alpha is at or below kAlphaStep.
    if (alpha_ > kAlphaStep) {
      alpha_ -= kAlphaStep;
      break;
    }
    // finishShown may notify while this timer's window is still live; show() then replaces that
    // window through deleteLater.
    finishShown();
    // The message beneath shows again.
    if (!messageStack_.empty())
      show();
    break;
  default:
    break;
  }
}

} // namespace manager
