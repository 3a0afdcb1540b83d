// tavro-drawimages: draws the pictures of the manager's resource libraries
// (status signs, language badges, the window's shadow, the logo and icon)
// as PNG files into the folder it is given. Shapes only, no text: the
// pictures do not depend on the fonts of the machine that builds them.
// usage: tavro-drawimages FOLDER (every picture written whole before the
// first takes its place)
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tavro/platform/program.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/picture_folder.h"

namespace {

// One output file: its name, its pixel size, and a function that draws it at that size on an
// already transparent image.
struct Picture {
  const char *file;
  int width;
  int height;
  std::function<void(QPainter &, int, int)> draw;
};

// Inset by half a pixel and shrunk by one, so the 1-pixel outline falls wholly inside the image;
// the outline is a darker shade of the fill.
void circle(QPainter &p, int w, int h, QColor fill) {
  p.setPen(QPen(fill.darker(130), 1.0));
  p.setBrush(fill);
  p.drawEllipse(QRectF(0.5, 0.5, w - 1.0, h - 1.0));
}

// Round caps and joins keep short strokes from ending in hard corners at these small sizes.
QPen stroke(QColor colour, double width) {
  return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The stroke is an eighth of the width: 3 px at 24 px. The tick's points are fractions of the
// size, so it scales with the picture.
void okSign(QPainter &p, int w, int h) {
  circle(p, w, h, QColor(0x2e, 0x9e, 0x44));
  p.setPen(stroke(Qt::white, w / 8.0));
  p.drawPolyline(
      QPolygonF({QPointF(w * 0.27, h * 0.52), QPointF(w * 0.44, h * 0.70), QPointF(w * 0.74, h * 0.33)}));
}

void warningSign(QPainter &p, int w, int h) {
  p.setPen(stroke(QColor(0xb0, 0x78, 0x08), 1.0));
  p.setBrush(QColor(0xf0, 0xaa, 0x1e));
  // The apex is at the top centre, 1 px down, and the base sits 2 px above the bottom, so the
  // 1-pixel outline is not clipped.
  p.drawPolygon(QPolygonF({QPointF(w / 2.0, 1), QPointF(w - 1.0, h - 2.0), QPointF(1, h - 2.0)}));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x30, 0x24, 0x10));
  // The mark's bar spans 32% to 66% of the height and its dot 72% to 84%, leaving a gap between
  // them.
  p.drawRoundedRect(QRectF(w * 0.45, h * 0.32, w * 0.10, h * 0.34), 1, 1);
  p.drawEllipse(QRectF(w * 0.44, h * 0.72, w * 0.12, h * 0.12));
}

void abortSign(QPainter &p, int w, int h) {
  circle(p, w, h, QColor(0xc8, 0x32, 0x3a));
  // The two diagonals run from 32% to 68% on both axes, a symmetric cross inside the disc.
  p.setPen(stroke(Qt::white, w / 8.0));
  p.drawLine(QPointF(w * 0.32, h * 0.32), QPointF(w * 0.68, h * 0.68));
  p.drawLine(QPointF(w * 0.68, h * 0.32), QPointF(w * 0.32, h * 0.68));
}

void hourGlass(QPainter &p, int w, int h) {
  QColor frame(0x3c, 0x4a, 0x5c);
  // The end bars use a tenth of the width (2.4 px at 24), thicker than the 1.2 px outline of the
  // glass below.
  p.setPen(stroke(frame, w / 10.0));
  p.drawLine(QPointF(w * 0.2, h * 0.1), QPointF(w * 0.8, h * 0.1));
  p.drawLine(QPointF(w * 0.2, h * 0.9), QPointF(w * 0.8, h * 0.9));
  p.setPen(stroke(frame, 1.2));
  p.setBrush(QColor(0xe4, 0xec, 0xf4));
  // The glass outline narrows to a waist at half height, between 47% and 53% of the width.
  p.drawPolygon(
      QPolygonF({QPointF(w * 0.27, h * 0.14), QPointF(w * 0.73, h * 0.14), QPointF(w * 0.53, h * 0.5),
                 QPointF(w * 0.73, h * 0.86), QPointF(w * 0.27, h * 0.86), QPointF(w * 0.47, h * 0.5)}));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xe0, 0xa0, 0x30));
  // The sand is an upper triangle pointing down to just above the waist and a lower heap on the
  // bottom, both inside the glass outline.
  p.drawPolygon(
      QPolygonF({QPointF(w * 0.36, h * 0.28), QPointF(w * 0.64, h * 0.28), QPointF(w * 0.5, h * 0.46)}));
  p.drawPolygon(
      QPolygonF({QPointF(w * 0.5, h * 0.66), QPointF(w * 0.68, h * 0.84), QPointF(w * 0.32, h * 0.84)}));
}

void downloadSymbol(QPainter &p, int w, int h) {
  circle(p, w, h, QColor(0x2a, 0x6f, 0xb0));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // The shaft overlaps the top of the arrowhead (it ends at 54% while the head begins at 50%), so
  // no seam shows between them.
  p.drawRect(QRectF(w * 0.42, h * 0.2, w * 0.16, h * 0.34));
  p.drawPolygon(
      QPolygonF({QPointF(w * 0.26, h * 0.5), QPointF(w * 0.74, h * 0.5), QPointF(w * 0.5, h * 0.8)}));
}

void packageSymbol(QPainter &p, int w, int h) {
  QColor box(0xb9, 0x84, 0x46);
  p.setPen(stroke(box.darker(150), 1.0));
  p.setBrush(box.lighter(115));
  // The box's three faces share the edge from (0.5, 0.48) to (0.5, 0.92). The top face is lighter,
  // the left face plain and the right darker, giving a shaded cube.
  p.drawPolygon(QPolygonF({QPointF(w * 0.1, h * 0.3), QPointF(w * 0.5, h * 0.12), QPointF(w * 0.9, h * 0.3),
                           QPointF(w * 0.5, h * 0.48)}));
  p.setBrush(box);
  p.drawPolygon(QPolygonF({QPointF(w * 0.1, h * 0.3), QPointF(w * 0.5, h * 0.48), QPointF(w * 0.5, h * 0.92),
                           QPointF(w * 0.1, h * 0.74)}));
  p.setBrush(box.darker(115));
  p.drawPolygon(QPolygonF({QPointF(w * 0.9, h * 0.3), QPointF(w * 0.5, h * 0.48), QPointF(w * 0.5, h * 0.92),
                           QPointF(w * 0.9, h * 0.74)}));
}

void infoSign(QPainter &p, int w, int h) {
  circle(p, w, h, QColor(0x2a, 0x6f, 0xb0));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(w * 0.43, h * 0.2, w * 0.14, h * 0.14));
  p.drawRoundedRect(QRectF(w * 0.44, h * 0.42, w * 0.12, h * 0.38), 1, 1);
}

// The suite's mark: a rounded square with the bars of a sound wave.
void logo(QPainter &p, int w, int h) {
  // The gradient runs vertically from the top edge to the bottom.
  QLinearGradient fill(0, 0, 0, h);
  fill.setColorAt(0, QColor(0x2b, 0xb3, 0xa9));
  fill.setColorAt(1, QColor(0x17, 0x6d, 0x8c));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  // The corner radius is 20% of each side: 9.6 px on the 48 px logo.
  p.drawRoundedRect(QRectF(0, 0, w, h), w * 0.2, h * 0.2);
  p.setBrush(Qt::white);
  const double bars[] = {0.25, 0.5, 0.8, 0.55, 0.35};
  // The width is split into seven slots, with bars in slots 1 to 5 so one empty slot stays on each
  // side. Each bar is 64% of a slot, offset by 18%, which centres it (18 + 64 + 18 = 100). At 48
  // px a slot is about 6.86 px and a bar about 4.39 px wide.
  double step = w / 7.0;
  for (int i = 0; i < 5; ++i) {
    // Bar heights are 62% of the picture scaled by `bars`, and the rectangle is centred
    // vertically.
    double height = h * 0.62 * bars[i];
    p.drawRoundedRect(QRectF(step * (i + 1) + step * 0.18, (h - height) / 2, step * 0.64, height), step * 0.3,
                      step * 0.3);
  }
}

// The main window's shadow, in its transparent margin around the panel
// (20, 19)-(693, 466).
void shadow(QPainter &p, int, int) {
  p.setPen(Qt::NoPen);
  // Draws 12 rounded rectangles from the largest and faintest (i = 12, alpha 6) to the smallest (i
  // = 1, alpha 28). The translucent fills pile up, so the shadow darkens toward the panel.
  for (int i = 12; i >= 1; --i) {
    p.setBrush(QColor(0, 0, 0, 6 + (12 - i) * 2));
    // Each layer is shifted 2 px right and 4 px down of the panel. For i = 12 it spans (10,
    // 11)-(703, 478), which stays inside the 712×485 image; for i = 1 it spans (21, 22)-(692,
    // 467).
    p.drawRoundedRect(QRectF(20 - i + 2, 19 - i + 4, 673 + 2 * i - 4, 447 + 2 * i - 4), 8 + i, 8 + i);
  }
}

// The glyphs in the normal colours, and in high contrast: a black tick for
// the yellow of a checked box, white glyphs for the black frame buttons.
const QColor kGlyph(0x34, 0x49, 0x5e), kTick(0x1c, 0x6a, 0x86), kContrastTick(0, 0, 0),
    kContrastGlyph(0xff, 0xff, 0xff);

std::function<void(QPainter &, int, int)> checkMark(QColor colour) {
  return [colour](QPainter &p, int w, int h) {
    // The tick uses a sixth of the width, 2.5 px on the 15 px box.
    p.setPen(stroke(colour, w / 6.0));
    p.drawPolyline(
        QPolygonF({QPointF(w * 0.2, h * 0.5), QPointF(w * 0.42, h * 0.72), QPointF(w * 0.8, h * 0.26)}));
  };
}

std::function<void(QPainter &, int, int)> closeGlyph(QColor colour) {
  return [colour](QPainter &p, int w, int h) {
    // A fixed 2 px stroke rather than one scaled to the size, unlike the status signs.
    p.setPen(stroke(colour, 2.0));
    p.drawLine(QPointF(w * 0.25, h * 0.25), QPointF(w * 0.75, h * 0.75));
    p.drawLine(QPointF(w * 0.75, h * 0.25), QPointF(w * 0.25, h * 0.75));
  };
}

std::function<void(QPainter &, int, int)> minimizeGlyph(QColor colour) {
  return [colour](QPainter &p, int w, int h) {
    p.setPen(stroke(colour, 2.0));
    p.drawLine(QPointF(w * 0.25, h * 0.72), QPointF(w * 0.75, h * 0.72));
  };
}

// Fills the whole image with one translucent colour at alpha 150 of 255.
void overlay(QPainter &p, int w, int h) { p.fillRect(QRect(0, 0, w, h), QColor(16, 24, 32, 150)); }

// A language badge: the colours of the language's flag in bands.
struct Bands {
  bool vertical;
  std::vector<QColor> colours;
};

std::function<void(QPainter &, int, int)> badge(Bands bands,
                                                std::function<void(QPainter &, int, int)> extra = {}) {
  // Clips to a rounded rectangle of radius 2, so the bands and the extra drawing follow the
  // badge's corners.
  return [bands, extra](QPainter &p, int w, int h) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, w, h), 2, 2);
    p.setClipPath(shape);
    // Band edges are computed in doubles. With seven horizontal bands on 15 px each band is about
    // 2.14 px, and the extra 0.5 px overlap hides antialiasing seams.
    double n = static_cast<double>(bands.colours.size());
    for (std::size_t i = 0; i < bands.colours.size(); ++i) {
      QRectF band =
          bands.vertical ? QRectF(w * i / n, 0, w / n + 0.5, h) : QRectF(0, h * i / n, w, h / n + 0.5);
      p.fillRect(band, bands.colours[i]);
    }
    if (extra)
      extra(p, w, h);
    // Clipping is turned off so the half-pixel-inset border, in translucent black, is drawn over
    // the bands.
    p.setClipping(false);
    p.setPen(QPen(QColor(0, 0, 0, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1.0, h - 1.0), 2, 2);
  };
}

const QColor kRed(0xce, 0x20, 0x28), kWhite(0xff, 0xff, 0xff), kBlue(0x1f, 0x3c, 0x88),
    kGreen(0x00, 0x92, 0x46), kYellow(0xfc, 0xd1, 0x16), kBlack(0x20, 0x20, 0x20), kNavy(0x01, 0x21, 0x69);

// Draws a union cross into the rectangle (x, y, w, h). First the field and diagonals 30% of h
// thick, then a white upright cross, then a narrower red cross on top.
void unionCross(QPainter &p, double x, double y, double w, double h) {
  p.fillRect(QRectF(x, y, w, h), kNavy);
  p.setPen(QPen(kWhite, h * 0.3));
  p.drawLine(QPointF(x, y), QPointF(x + w, y + h));
  p.drawLine(QPointF(x + w, y), QPointF(x, y + h));
  p.fillRect(QRectF(x + w * 0.4, y, w * 0.2, h), kWhite);
  p.fillRect(QRectF(x, y + h * 0.35, w, h * 0.3), kWhite);
  p.fillRect(QRectF(x + w * 0.45, y, w * 0.1, h), kRed);
  p.fillRect(QRectF(x, y + h * 0.42, w, h * 0.16), kRed);
}

// The canton covers 45% of the width and the top four of the seven bands (4/7 of the height).
void usCanton(QPainter &p, int w, int h) { p.fillRect(QRectF(0, 0, w * 0.45, h * 4 / 7.0), kBlue); }

void ukCross(QPainter &p, int w, int h) { unionCross(p, 0, 0, w, h); }

void auCanton(QPainter &p, int w, int h) {
  // The cross fills only the top-left quarter here; the dots below use fixed radii in pixels.
  unionCross(p, 0, 0, w / 2.0, h / 2.0);
  p.setPen(Qt::NoPen);
  p.setBrush(kWhite);
  p.drawEllipse(QPointF(w * 0.27, h * 0.77), 1.6, 1.6);
  p.drawEllipse(QPointF(w * 0.75, h * 0.3), 1.2, 1.2);
  p.drawEllipse(QPointF(w * 0.82, h * 0.68), 1.2, 1.2);
}

void dragon(QPainter &p, int w, int h) {
  p.setPen(Qt::NoPen);
  p.setBrush(kRed);
  p.drawEllipse(QRectF(w * 0.3, h * 0.25, w * 0.4, h * 0.5));
}

// Two flags split along the diagonal: a language of two countries.
std::function<void(QPainter &, int, int)> split(std::function<void(QPainter &, int, int)> first,
                                                std::function<void(QPainter &, int, int)> second) {
  return [first, second](QPainter &p, int w, int h) {
    // The first flag is drawn whole, then the second is drawn under a clip added through a path
    // with corners at top-right, bottom-right and bottom-left.
    first(p, w, h);
    QPainterPath lower;
    lower.moveTo(w, 0);
    lower.lineTo(w, h);
    lower.lineTo(0, h);
    lower.closeSubpath();
    // `save` and `restore` around the second flag's drawing return the painter's clip and other
    // state to how the first flag left them.
    p.save();
    p.setClipPath(lower, Qt::IntersectClip);
    second(p, w, h);
    p.restore();
  };
}

std::vector<Picture> pictures() {
  // These badges are kept in variables because each appears both alone and inside a `split`.
  auto us = badge({false, {kRed, kWhite, kRed, kWhite, kRed, kWhite, kRed}}, usCanton);
  auto uk = badge({false, {kNavy}}, ukCross);
  auto es = badge({false, {kRed, kYellow, kYellow, kRed}});
  auto cy = badge({false, {kWhite, kGreen}}, dragon);
  // Language badges are 22×15 px.
  const int bw = 22, bh = 15;
  return {
      {"OkSign.png", 24, 24, okSign},
      {"WarningSign.png", 24, 24, warningSign},
      {"AbortSign.png", 24, 24, abortSign},
      {"HourGlass.png", 24, 24, hourGlass},
      {"DownloadFromInternetSymbol.png", 24, 24, downloadSymbol},
      {"PackageSymbol.png", 24, 24, packageSymbol},
      {"INFOSIGN.png", 32, 32, infoSign},
      {"TRANSP_PX.png", 1, 1, [](QPainter &, int, int) {}},
      {"CheckMark.png", 15, 15, checkMark(kTick)},
      {"CloseGlyph.png", 16, 16, closeGlyph(kGlyph)},
      {"MinimizeGlyph.png", 16, 16, minimizeGlyph(kGlyph)},
      {"CheckMarkContrast.png", 15, 15, checkMark(kContrastTick)},
      {"CloseGlyphContrast.png", 16, 16, closeGlyph(kContrastGlyph)},
      {"MinimizeGlyphContrast.png", 16, 16, minimizeGlyph(kContrastGlyph)},
      {"Overlay.png", 8, 8, overlay},
      {"Shadow.png", 712, 485, shadow},
      {"Logo.png", 48, 48, logo},
      {"TavroIcon.png", 64, 64, logo},
      {"FLAG-US.png", bw, bh, us},
      {"FLAG-UK.png", bw, bh, uk},
      {"FLAG-AU.png", bw, bh, badge({false, {kNavy}}, auCanton)},
      {"FLAG-PL.png", bw, bh, badge({false, {kWhite, kRed}})},
      {"FLAG-RO.png", bw, bh, badge({true, {kBlue, kYellow, kRed}})},
      {"FLAG-ES.png", bw, bh, es},
      {"FLAG-ES_US.png", bw, bh, split(es, us)},
      {"FLAG-DE.png", bw, bh, badge({false, {kBlack, kRed, kYellow}})},
      {"FLAG-FR.png", bw, bh, badge({true, {kBlue, kWhite, kRed}})},
      {"FLAG-IT.png", bw, bh, badge({true, {kGreen, kWhite, kRed}})},
      {"FLAG-CY.png", bw, bh, cy},
      {"FLAG-ENCY.png", bw, bh, split(uk, cy)},
  };
}

// Printed by the word reader when the arguments do not fit.
constexpr char kUsage[] = "usage: tavro-drawimages FOLDER\n";

// Every picture is staged first: a failure leaves the folder as it was.
int run(int argc, char **argv) {
  std::vector<std::string> words;
  // Asks for exactly one word. A status of zero or more means the program should stop with it;
  // otherwise `words[0]` holds the folder.
  if (int status = platform::read_fixed_words(argc, argv, 1, kUsage, words); status >= 0)
    return status;
  try {
    // Pictures are only staged here and placed by `commit`. An exception skips `commit`, so a
    // failure partway leaves the folder untouched.
    testsupport::PictureFolder folder(words[0]);
    for (const Picture &picture : pictures()) {
      QImage image(picture.width, picture.height, QImage::Format_ARGB32_Premultiplied);
      // A new `QImage` holds uninitialised pixels; filling it with transparency makes undrawn
      // areas clear, which is also all `TRANSP_PX` consists of.
      image.fill(Qt::transparent);
      {
        // The inner scope destroys the painter, which ends painting, before the image is handed to
        // the folder.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        picture.draw(painter, picture.width, picture.height);
      }
      folder.addPicture(picture.file, image);
    }
    folder.commit();
  } catch (const std::exception &e) {
    // Control characters in the exception text are escaped before it reaches the terminal.
    std::fprintf(stderr, "tavro-drawimages: %s\n", platform::escape_controls(e.what()).c_str());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  platform::start_writer("tavro-drawimages");
  return platform::finish_program(run(argc, argv));
}
