// The Qt document container.
#include "container.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace htmlayout::detail {
namespace {

// Sizes past these are clamped: a style sheet must not make Qt allocate
// glyph caches or picture copies of any size it names.
constexpr int kMaxFontPixels = 512;
// Backgrounds whose scaled tile is wider or taller than this are drawn once, stretched, instead of
// being scaled into a pixmap and repeated.
constexpr int kMaxTileSide = 4096;
// Words whose widths a font keeps; past this it starts again.
constexpr std::size_t kMaxWidthsPerFont = 4096;

// The hdc litehtml hands back is the address that draw() passed to document->draw, so casting it
// back recovers that same painter.
QPainter *painterOf(litehtml::uint_ptr hdc) { return reinterpret_cast<QPainter *>(hdc); }

QColor colorOf(const litehtml::web_color &c) { return QColor(c.red, c.green, c.blue, c.alpha); }

// Negative sizes become zero, so a box with width -5 gives an empty QRect at x rather than an
// inverted one.
QRect rectOf(const litehtml::position &p) {
  return QRect(p.x, p.y, std::max(p.width, 0), std::max(p.height, 0));
}

// True if any of the eight radius components is non-zero; callers use it to skip building a
// rounded path when all corners are square.
bool hasRadius(const litehtml::border_radiuses &r) {
  return r.top_left_x || r.top_left_y || r.top_right_x || r.top_right_y || r.bottom_right_x ||
         r.bottom_right_y || r.bottom_left_x || r.bottom_left_y;
}

// A rectangle with its rounded corners.
QPainterPath roundedPath(const QRectF &r, const litehtml::border_radiuses &radius) {
  // Each radius is limited to zero through half the side, so two corners on one edge cannot
  // overlap; a 40-wide box with a 30 radius gets 20.
  auto clampX = [&](int v) { return std::min<qreal>(std::max(v, 0), r.width() / 2); };
  auto clampY = [&](int v) { return std::min<qreal>(std::max(v, 0), r.height() / 2); };
  qreal tlx = clampX(radius.top_left_x), tly = clampY(radius.top_left_y);
  qreal trx = clampX(radius.top_right_x), try_ = clampY(radius.top_right_y);
  qreal brx = clampX(radius.bottom_right_x), bry = clampY(radius.bottom_right_y);
  qreal blx = clampX(radius.bottom_left_x), bly = clampY(radius.bottom_left_y);
  QPainterPath path;
  // The outline runs clockwise from the end of the top-left curve, and each corner is a quadratic
  // curve with the rectangle's corner as its control point.
  path.moveTo(r.left() + tlx, r.top());
  path.lineTo(r.right() - trx, r.top());
  path.quadTo(r.right(), r.top(), r.right(), r.top() + try_);
  path.lineTo(r.right(), r.bottom() - bry);
  path.quadTo(r.right(), r.bottom(), r.right() - brx, r.bottom());
  path.lineTo(r.left() + blx, r.bottom());
  path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bly);
  path.lineTo(r.left(), r.top() + tly);
  path.quadTo(r.left(), r.top(), r.left() + tlx, r.top());
  path.closeSubpath();
  return path;
}

// The font families installed, in lower case, read once.
const QSet<QString> &installedFamilies() {
  // The local static is built on first use only, and the names are lowered so lookups ignore case.
  static const QSet<QString> families = [] {
    QSet<QString> out;
    for (const QString &family : QFontDatabase::families())
      out.insert(family.toLower());
    return out;
  }();
  return families;
}

// The installed family a CSS family name stands for, or an empty name. A
// name no font has is dropped here: Qt would ask fontconfig for a stand-in
// at each new size, which costs far more than the layout.
QString familyName(QString name) {
  // One pair of matching quotes is stripped, so 'Open Sans' becomes Open Sans. The three generic
  // names map to DejaVu families, and any other name is kept in its own case only when its
  // lower-case form is installed.
  name = name.trimmed();
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
    name = name.mid(1, name.size() - 2);
  QString generic = name.toLower();
  if (generic == "sans-serif")
    return QStringLiteral("DejaVu Sans");
  if (generic == "serif")
    return QStringLiteral("DejaVu Serif");
  if (generic == "monospace")
    return QStringLiteral("DejaVu Sans Mono");
  return installedFamilies().contains(generic) ? name : QString();
}

// Every style other than dotted and dashed, double included, comes back solid, which is why
// draw_borders tests for double separately.
Qt::PenStyle penStyleOf(litehtml::border_style style) {
  switch (style) {
  case litehtml::border_style_dotted:
    return Qt::DotLine;
  case litehtml::border_style_dashed:
    return Qt::DashLine;
  default:
    return Qt::SolidLine;
  }
}

} // namespace

QtContainer::QtContainer(ContainerSite site) : site_(std::move(site)) {}
QtContainer::~QtContainer() = default;

// The size is not applied here: it is what get_client_rect and get_media_features report on the
// next layout.
void QtContainer::setViewSize(int width, int height) {
  width_ = width;
  height_ = height;
}

// The next image() call for this URL loads and decodes its data again through the site.
void QtContainer::forgetImage(const std::string &url) { images_.erase(url); }
void QtContainer::forgetImages() { images_.clear(); }

// painter_ is set only for the length of this call, so clip calls made outside a draw do nothing.
// Clips litehtml leaves pushed are popped afterwards, which keeps the painter's save and restore
// stack balanced for the caller.
void QtContainer::draw(const litehtml::document::ptr &document, QPainter &painter,
                       const litehtml::position &clip) {
  painter_ = &painter;
  clipDepth_ = 0;
  document->draw(reinterpret_cast<litehtml::uint_ptr>(&painter), 0, 0, &clip);
  while (clipDepth_ > 0)
    del_clip();
  painter_ = nullptr;
}

// Handles are indices plus one, so 0 and anything past the end give null, and so does the emptied
// slot of a deleted font.
const QtContainer::Font *QtContainer::font(litehtml::uint_ptr handle) const {
  if (handle == 0 || handle > fonts_.size())
    return nullptr;
  return fonts_[handle - 1].get();
}

// Each URL is decoded at most once while cached: a missing or undecodable picture is stored as a
// null image, so it is not asked of the site again, and it reads as null here. Pointers into the
// map stay valid until that entry is forgotten.
const QImage *QtContainer::image(const std::string &url) {
  auto found = images_.find(url);
  if (found == images_.end()) {
    QImage decoded;
    if (std::optional<std::string> data = site_.load(url)) {
      decoded =
          QImage::fromData(reinterpret_cast<const uchar *>(data->data()), static_cast<int>(data->size()));
      if (!decoded.isNull())
        decoded = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    found = images_.emplace(url, std::move(decoded)).first;
  }
  return found->second.isNull() ? nullptr : &found->second;
}

// Each comma-separated CSS name is kept only when familyName resolves it, and DejaVu Sans is
// appended as the last choice, so the list is never empty. Size is clamped to 1 through 512 pixels
// and weight to 1 through 1000.
litehtml::uint_ptr QtContainer::create_font(const litehtml::tchar_t *faceName, int size, int weight,
                                            litehtml::font_style italic, unsigned int decoration,
                                            litehtml::font_metrics *fm) {
  QStringList families;
  for (const QString &name : QString::fromUtf8(faceName ? faceName : "").split(',', Qt::SkipEmptyParts))
    if (QString family = familyName(name); !family.isEmpty())
      families << family;
  families << QStringLiteral("DejaVu Sans");
  QFont qfont;
  qfont.setFamilies(families);
  qfont.setPixelSize(std::clamp(size, 1, kMaxFontPixels));
  qfont.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
  qfont.setItalic(italic == litehtml::fontStyleItalic);
  qfont.setUnderline((decoration & litehtml::font_decoration_underline) != 0);
  qfont.setStrikeOut((decoration & litehtml::font_decoration_linethrough) != 0);
  qfont.setOverline((decoration & litehtml::font_decoration_overline) != 0);
  // Metrics are measured once here and reused by text_width and draw_text. draw_spaces is set
  // whenever a line decoration is on.
  auto entry = std::make_unique<Font>(Font{qfont, QFontMetrics(qfont), {}});
  if (fm != nullptr) {
    fm->ascent = entry->metrics.ascent();
    fm->descent = entry->metrics.descent();
    fm->height = entry->metrics.height();
    fm->x_height = entry->metrics.xHeight();
    fm->draw_spaces = qfont.underline() || qfont.strikeOut() || qfont.overline();
  }
  fonts_.push_back(std::move(entry));
  // The size after the push is the new index plus one, so the first font gets handle 1 and handle
  // 0 is never issued. Slots are never reused.
  return fonts_.size();
}

// Only the slot is emptied and the vector keeps its length, so every other handle keeps its index.
// The font's width cache goes with it.
void QtContainer::delete_font(litehtml::uint_ptr hFont) {
  if (hFont != 0 && hFont <= fonts_.size())
    fonts_[hFont - 1].reset();
}

// Widths are cached per font by the exact UTF-8 text. When 4096 entries are held, the whole cache
// is emptied rather than one entry dropped, so the 4097th distinct word starts a fresh cache.
int QtContainer::text_width(const litehtml::tchar_t *text, litehtml::uint_ptr hFont) {
  if (hFont == 0 || hFont > fonts_.size() || !fonts_[hFont - 1] || text == nullptr)
    return 0;
  Font &f = *fonts_[hFont - 1];
  std::string key(text);
  auto known = f.widths.find(key);
  if (known != f.widths.end())
    return known->second;
  if (f.widths.size() >= kMaxWidthsPerFont)
    f.widths.clear();
  int width = f.metrics.horizontalAdvance(QString::fromUtf8(text));
  f.widths.emplace(std::move(key), width);
  return width;
}

// litehtml gives the top of the text box, while QPainter::drawText takes a baseline, hence the
// ascent added to y.
void QtContainer::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t *text, litehtml::uint_ptr hFont,
                            litehtml::web_color color, const litehtml::position &pos) {
  QPainter *p = painterOf(hdc);
  const Font *f = font(hFont);
  if (p == nullptr || f == nullptr || text == nullptr)
    return;
  p->setFont(f->font);
  p->setPen(colorOf(color));
  p->drawText(pos.x, pos.y + f->metrics.ascent(), QString::fromUtf8(text));
}

// A 96 dpi screen: 12pt gives 16px, and integer division truncates, so 10pt gives 13.
int QtContainer::pt_to_px(int pt) const { return pt * 96 / 72; }
int QtContainer::get_default_font_size() const { return 12; }
const litehtml::tchar_t *QtContainer::get_default_font_name() const { return "DejaVu Sans"; }

// An image marker is stretched into the marker box, and nothing is drawn when the image fails. A
// numbered marker is right-aligned in a box 200 wide ending at the marker's right edge and three
// marker heights tall, centred on it: a marker at top 50, 10 high, gets a box from 40 to 70.
void QtContainer::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker &marker) {
  QPainter *p = painterOf(hdc);
  if (p == nullptr)
    return;
  QRect r = rectOf(marker.pos);
  if (!marker.image.empty()) {
    if (const QImage *img = image(marker.image))
      p->drawImage(r, *img);
    return;
  }
  QColor c = colorOf(marker.color);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  switch (marker.marker_type) {
  case litehtml::list_style_type_none:
    break;
  case litehtml::list_style_type_circle:
    p->setPen(c);
    p->setBrush(Qt::NoBrush);
    p->drawEllipse(r);
    break;
  case litehtml::list_style_type_disc:
    p->setPen(Qt::NoPen);
    p->setBrush(c);
    p->drawEllipse(r);
    break;
  case litehtml::list_style_type_square:
    p->fillRect(r, c);
    break;
  default:
    if (const Font *f = font(marker.font)) {
      p->setFont(f->font);
      p->setPen(c);
      QRect box(r.right() - 200, r.top() - r.height(), 200, r.height() * 3);
      p->drawText(box, Qt::AlignRight | Qt::AlignVCenter, QString::number(marker.index) + '.');
    }
    break;
  }
  p->restore();
}

// Loading is synchronous, so the picture is decoded into the cache at once and the redraw flag has
// nothing to wait for.
void QtContainer::load_image(const litehtml::tchar_t *src, const litehtml::tchar_t *, bool) {
  if (src != nullptr && *src != '\0')
    image(src);
}

// An empty source, or one that does not decode, reports 0 by 0.
void QtContainer::get_image_size(const litehtml::tchar_t *src, const litehtml::tchar_t *,
                                 litehtml::size &sz) {
  const QImage *img = src != nullptr && *src != '\0' ? image(src) : nullptr;
  sz.width = img != nullptr ? img->width() : 0;
  sz.height = img != nullptr ? img->height() : 0;
}

// The painting is clipped to the clip box and then to the rounded border box when there are radii.
// The colour is filled only when it is not fully transparent. A zero image size means the
// picture's own size.
void QtContainer::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint &bg) {
  QPainter *p = painterOf(hdc);
  if (p == nullptr)
    return;
  p->save();
  QRect clip = rectOf(bg.clip_box);
  p->setClipRect(clip, Qt::IntersectClip);
  if (hasRadius(bg.border_radius)) {
    p->setRenderHint(QPainter::Antialiasing);
    p->setClipPath(roundedPath(QRectF(rectOf(bg.border_box)), bg.border_radius), Qt::IntersectClip);
  }
  if (bg.color.alpha != 0)
    p->fillRect(clip, colorOf(bg.color));
  const QImage *img = bg.image.empty() ? nullptr : image(bg.image);
  if (img != nullptr) {
    int w = bg.image_size.width > 0 ? bg.image_size.width : img->width();
    int h = bg.image_size.height > 0 ? bg.image_size.height : img->height();
    QRect tile(bg.position_x, bg.position_y, w, h);
    // No-repeat, or a tile past kMaxTileSide on either side, is drawn once, stretched into the
    // tile rectangle.
    bool tiles = bg.repeat != litehtml::background_repeat_no_repeat && w <= kMaxTileSide && h <= kMaxTileSide;
    if (!tiles) {
      p->drawImage(tile, *img);
    } else {
      // The picture is scaled once to the tile size, and the area to cover shrinks to one tile row
      // or column for repeat-x or repeat-y.
      QPixmap pixmap = QPixmap::fromImage(img->scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
      QRect area = clip;
      if (bg.repeat == litehtml::background_repeat_repeat_x)
        area = QRect(clip.left(), tile.top(), clip.width(), h);
      else if (bg.repeat == litehtml::background_repeat_repeat_y)
        area = QRect(tile.left(), clip.top(), w, clip.height());
      // The offset is where in the tile the area's corner falls. C++ % keeps the dividend's sign,
      // so it is wrapped up: area left 0, tile left 30, width 100 gives -30, then 70.
      QPoint offset((area.left() - tile.left()) % w, (area.top() - tile.top()) % h);
      if (offset.x() < 0)
        offset.rx() += w;
      if (offset.y() < 0)
        offset.ry() += h;
      p->drawTiledPixmap(area, pixmap, offset);
    }
  }
  p->restore();
}

// Uniform, visible, solid sides with rounded corners are filled as one ring: the outer rounded
// path minus the inner one, whose radii are reduced by the side widths. Other cases draw each side
// alone.
void QtContainer::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders &borders,
                               const litehtml::position &draw_pos, bool) {
  QPainter *p = painterOf(hdc);
  if (p == nullptr)
    return;
  auto shown = [](const litehtml::border &b) {
    return b.width > 0 && b.style != litehtml::border_style_none &&
           b.style != litehtml::border_style_hidden && b.color.alpha != 0;
  };
  const litehtml::border *sides[] = {&borders.top, &borders.right, &borders.bottom, &borders.left};
  QRectF outer(draw_pos.x, draw_pos.y, draw_pos.width, draw_pos.height);
  QRectF inner =
      outer.adjusted(borders.left.width, borders.top.width, -borders.right.width, -borders.bottom.width);
  p->save();

  // Four equal solid sides with round corners: one ring.
  bool uniform = std::all_of(std::begin(sides), std::end(sides), [&](const litehtml::border *b) {
    // Colours are compared as QColor, so alpha counts too.
    return b->width == borders.top.width && b->style == borders.top.style &&
           colorOf(b->color) == colorOf(borders.top.color);
  });
  if (uniform && shown(borders.top) && hasRadius(borders.radius) &&
      penStyleOf(borders.top.style) == Qt::SolidLine) {
    p->setRenderHint(QPainter::Antialiasing);
    litehtml::border_radiuses innerRadius = borders.radius;
    litehtml::margins widths;
    widths.left = borders.left.width;
    widths.right = borders.right.width;
    widths.top = borders.top.width;
    widths.bottom = borders.bottom.width;
    innerRadius -= widths;
    QPainterPath ring = roundedPath(outer, borders.radius);
    // When the borders fill the whole box, nothing is subtracted and the ring is the filled
    // rounded box.
    if (inner.width() > 0 && inner.height() > 0)
      ring = ring.subtracted(roundedPath(inner, innerRadius));
    p->fillPath(ring, colorOf(borders.top.color));
    p->restore();
    return;
  }

  // Otherwise each side as a trapezoid (solid) or a line along its middle.
  const QPointF corners[] = {outer.topLeft(), outer.topRight(), outer.bottomRight(), outer.bottomLeft()};
  const QPointF innerCorners[] = {inner.topLeft(), inner.topRight(), inner.bottomRight(), inner.bottomLeft()};
  for (int s = 0; s < 4; ++s) {
    const litehtml::border &b = *sides[s];
    if (!shown(b))
      continue;
    QPointF a = corners[s], z = corners[(s + 1) % 4];
    QPointF ia = innerCorners[s], iz = innerCorners[(s + 1) % 4];
    Qt::PenStyle style = penStyleOf(b.style);
    if (style == Qt::SolidLine && b.style != litehtml::border_style_double) {
      QPolygonF poly;
      poly << a << z << iz << ia;
      p->setPen(Qt::NoPen);
      p->setBrush(colorOf(b.color));
      p->drawPolygon(poly);
      continue;
    }
    QPen pen(colorOf(b.color));
    QPointF mida = (a + ia) / 2, midz = (z + iz) / 2;
    if (b.style == litehtml::border_style_double) {
      // Two lines, each a third of the width, centred at one sixth and five sixths of the depth: a
      // 9-wide side gets 3-wide lines covering 0 to 3 and 6 to 9.
      qreal third = std::max<qreal>(1, b.width / 3.0);
      pen.setWidthF(third);
      p->setPen(pen);
      QPointF shift = (ia - a) / 3.0, shiftz = (iz - z) / 3.0;
      p->drawLine(a + shift / 2, z + shiftz / 2);
      p->drawLine(ia - shift / 2, iz - shiftz / 2);
      continue;
    }
    // Dotted and dashed sides are one line along the middle of the side, with flat caps so it does
    // not run past the corners.
    pen.setWidth(b.width);
    pen.setStyle(style);
    pen.setCapStyle(Qt::FlatCap);
    p->setPen(pen);
    p->drawLine(mida, midz);
  }
  p->restore();
}

void QtContainer::set_caption(const litehtml::tchar_t *) {}
void QtContainer::set_base_url(const litehtml::tchar_t *) {}
void QtContainer::link(const std::shared_ptr<litehtml::document> &, const litehtml::element::ptr &) {}
// Links never navigate; the page turns clicks into hyperlink events.
void QtContainer::on_anchor_click(const litehtml::tchar_t *, const litehtml::element::ptr &) {}

// A null cursor is stored as auto; the value is read back through cursor().
void QtContainer::set_cursor(const litehtml::tchar_t *cursor) {
  cursor_ = cursor != nullptr ? cursor : "auto";
}

// The text goes through QString so case mapping covers non-ASCII letters. Capitalize raises a
// letter only at the start or after whitespace. Other transforms return without re-encoding.
void QtContainer::transform_text(litehtml::tstring &text, litehtml::text_transform tt) {
  QString t = QString::fromStdString(text);
  switch (tt) {
  case litehtml::text_transform_uppercase:
    t = t.toUpper();
    break;
  case litehtml::text_transform_lowercase:
    t = t.toLower();
    break;
  case litehtml::text_transform_capitalize:
    for (qsizetype i = 0; i < t.size(); ++i)
      if (t[i].isLetter() && (i == 0 || t[i - 1].isSpace()))
        t[i] = t[i].toUpper();
    break;
  default:
    return;
  }
  text = t.toStdString();
}

// The page supplies the sheet text through the site; the base URL is left as given.
void QtContainer::import_css(litehtml::tstring &text, const litehtml::tstring &url, litehtml::tstring &) {
  text = site_.importStyleSheet(url);
}

// Each call saves the painter and counts one level, to be undone by del_clip. An axis that is not
// valid is widened to plus and minus 2^24, so only the other axis clips. Radii are applied only
// when both axes are valid.
void QtContainer::set_clip(const litehtml::position &pos, const litehtml::border_radiuses &bdr_radius,
                           bool valid_x, bool valid_y) {
  if (painter_ == nullptr)
    return;
  constexpr int kFar = 1 << 24;
  QRect r = rectOf(pos);
  if (!valid_x)
    r.setLeft(-kFar), r.setRight(kFar);
  if (!valid_y)
    r.setTop(-kFar), r.setBottom(kFar);
  painter_->save();
  ++clipDepth_;
  painter_->setClipRect(r, Qt::IntersectClip);
  if (valid_x && valid_y && hasRadius(bdr_radius))
    painter_->setClipPath(roundedPath(QRectF(r), bdr_radius), Qt::IntersectClip);
}

// Unmatched calls are ignored, so restore never runs more often than save did.
void QtContainer::del_clip() {
  if (painter_ == nullptr || clipDepth_ == 0)
    return;
  --clipDepth_;
  painter_->restore();
}

void QtContainer::get_client_rect(litehtml::position &client) const { client = {0, 0, width_, height_}; }

// Returning null lets litehtml create its own element for every tag.
std::shared_ptr<litehtml::element> QtContainer::create_element(const litehtml::tchar_t *,
                                                               const litehtml::string_map &,
                                                               const std::shared_ptr<litehtml::document> &) {
  return nullptr;
}

// The page's medium is chosen by rewriting its style sheets, so litehtml
// always renders for a colour screen of the view's size.
void QtContainer::get_media_features(litehtml::media_features &media) const {
  // 8 bits per colour component and a resolution of 96, the same density pt_to_px assumes.
  media.type = litehtml::media_type_screen;
  media.width = width_;
  media.height = height_;
  media.device_width = width_;
  media.device_height = height_;
  media.color = 8;
  media.monochrome = 0;
  media.color_index = 256;
  media.resolution = 96;
}

void QtContainer::get_language(litehtml::tstring &language, litehtml::tstring &culture) const {
  language = "en";
  culture.clear();
}

} // namespace htmlayout::detail
