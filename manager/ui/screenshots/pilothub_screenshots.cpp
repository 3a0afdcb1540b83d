// Pictures of the main window for people to look at: each panel, the
// updates panel offering, downloading and failed, and a prompt box, each in
// the media "screen" and "contrast-screen", as PNG files in the folder
// given. The window runs as in the tests (pilothub_scenario.h): a temporary
// registry with two voices, voices to buy in the content, the update
// service played by the fault server. Each picture must show dark and light
// pixels, and the two media of a state must differ.
//
//   pilothub_screenshots OUT_DIR
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tavro/platform/program.h"
#include "tavro/platform/text.h"
#include "tavro/testsupport/picture_folder.h"
#include "tavro/testsupport/pilothub_scenario.h"

namespace {

using namespace manager;
using namespace testsupport::pilothub;

struct State {
  const char *name;
  std::function<void(UiScenario &)> prepare; // before the window opens
  std::function<void(UiScenario &)> show;    // with the window open
  const char *scope = nullptr;               // the element whose widgets show, when not the page
};

void installVoices(UiScenario &s) {
  UiScenario::importRegistry("[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\brena22]\n\"Version\"=\"1.6.39\"\n"
                             "[HKLM\\Software\\Tavro\\TAVRO 2 Voice\\marek22]\n\"Version\"=\"1.6.2\"\n");
  s.writeContent({{"VOICE_EWA", true, "Ewa", "https://shop.example/ewa", "https://listen.example/ewa"},
                  {"VOICE_KLAUS", false, "Klaus", "https://shop.example/klaus", ""}});
}

void offerUpdates(UiScenario &s) {
  s.server.serve("/brena.exe", std::string(300000, 'b'));
  s.server.serve("/klaus.exe", std::string(1200000, 'k'));
  s.server.serve("/update", updateReply({{"VOICE_BRENA", "1.6.40", s.server.url("/brena.exe")},
                                         {"VOICE_KLAUS", "1.6.7", s.server.url("/klaus.exe")}},
                                        "New voices are ready for you."));
}

void showPanel(UiScenario &s, int panel) {
  s.form().selectPanel(panel);
  s.settle();
}

const State kStates[] = {
    {"voices", installVoices, [](UiScenario &s) { showPanel(s, PilothubForm::kVoicesPanel); }},
    {"voices_none", [](UiScenario &) {}, [](UiScenario &s) { showPanel(s, PilothubForm::kVoicesPanel); }},
    {"settings", installVoices, [](UiScenario &s) { showPanel(s, PilothubForm::kSettingsPanel); }},
    {"updates_offered",
     [](UiScenario &s) {
       installVoices(s);
       offerUpdates(s);
     },
     [](UiScenario &s) { showPanel(s, PilothubForm::kUpdatesPanel); }},
    {"updates_downloading",
     [](UiScenario &s) {
       installVoices(s);
       offerUpdates(s);
       testsupport::FaultRoute stalled;
       stalled.body = std::string(1200000, 'k');
       stalled.stall_at = 500000;
       s.server.route("/klaus.exe", stalled);
     },
     [](UiScenario &s) {
       showPanel(s, PilothubForm::kUpdatesPanel);
       s.click("downloadSelectedUpdates");
       // Drawn once the first package is in and the second stalls.
       auto shown = [&] { return u8(s.byId("downloadProgressPercentage").innerText()); };
       if (s.runUntil([&] { return shown().ends_with("%") && shown() != "0%"; }) !=
           UiScenario::kPredicateHeld)
         throw std::runtime_error("no download progress");
     }},
    {"updates_message",
     [](UiScenario &s) {
       installVoices(s);
       s.server.serve("/update", updateReply({}, "",
                                             "<popupmessages><message title=\"Sale\" text=\"Voices at half "
                                             "price this week.\" linkname=\"See the offer\" "
                                             "link=\"https://shop.example/sale\"/></popupmessages>"));
     },
     [](UiScenario &s) { showPanel(s, PilothubForm::kUpdatesPanel); }},
    {"updates_failed",
     [](UiScenario &s) {
       installVoices(s);
       testsupport::FaultRoute failing;
       failing.status = 500;
       s.server.route("/update", failing);
     },
     [](UiScenario &s) { showPanel(s, PilothubForm::kUpdatesPanel); }},
    {"prompt", installVoices,
     [](UiScenario &s) {
       showPanel(s, PilothubForm::kSettingsPanel);
       s.click("wantAutoUpdates");
     },
     "modalOverlay"},
};

// Whether the picture has both dark and light pixels.
bool darkAndLight(const QImage &image) {
  bool dark = false, light = false;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      QRgb p = image.pixel(x, y);
      if (qAlpha(p) < 200)
        continue;
      int luma = (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000;
      dark = dark || luma < 64;
      light = light || luma > 192;
    }
  return dark && light;
}

// The page's lines of text beside its picture, one a line: "LEFT TOP RIGHT
// BOTTOM<tab>TEXT" in the picture's pixels (the page fills the window).
std::string linesText(PilothubForm &form) {
  std::string text;
  for (const htmlayout::TextLine &line : form.page().textLines())
    text += std::to_string(line.box.left) + " " + std::to_string(line.box.top) + " " +
            std::to_string(line.box.right) + " " + std::to_string(line.box.bottom) + "\t" +
            QString::fromStdU16String(line.text).toStdString() + "\n";
  return text;
}

bool hasClass(const htmlayout::Element &e, std::u16string_view name) {
  std::u16string classes = u" " + e.attribute(u"class").value_or(u"") + u" ";
  return classes.find(u" " + std::u16string(name) + u" ") != std::u16string::npos;
}

// A page's widgets: buttons, options, tabs, the language list and the lists.
bool isWidget(const htmlayout::Element &e) {
  std::u16string tag = e.tagName();
  return tag == u"button" || tag == u"option" || hasClass(e, u"tab") || hasClass(e, u"list") ||
         e.attribute(u"type") == u"select";
}

bool meets(const htmlayout::Rect &a, const htmlayout::Rect &b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

htmlayout::Rect clipped(htmlayout::Rect r, const htmlayout::Rect &clip) {
  r.left = std::max(r.left, clip.left), r.top = std::max(r.top, clip.top);
  r.right = std::min(r.right, clip.right), r.bottom = std::min(r.bottom, clip.bottom);
  return r;
}

// The page's widgets beside its picture (for the check that every text fits
// its widget and no two widgets overlap), one a line: "LEFT TOP RIGHT
// BOTTOM<tab>LEFT TOP RIGHT BOTTOM<tab>NAME", the widget's border box and
// the box of the lines of text drawn in it. Only widgets that show text are
// listed (hidden ones show none), within `scope` (the element a modal
// prompt covers the page with, or the page), cut to a list that hides its
// overflow.
std::string widgetsText(PilothubForm &form, const char *scope) {
  std::string out;
  std::vector<htmlayout::TextLine> lines = form.page().textLines();
  htmlayout::Element top = form.page().root();
  if (scope != nullptr)
    top = top.findById(QString(scope).toStdU16String());
  const htmlayout::Rect everything{-(1 << 20), -(1 << 20), 1 << 20, 1 << 20};
  std::vector<std::pair<htmlayout::Element, htmlayout::Rect>> stack{{top, everything}};
  while (!stack.empty()) {
    auto [e, clip] = stack.back();
    stack.pop_back();
    htmlayout::Rect box = clipped(e.location(htmlayout::BORDER_BOX), clip);
    if (box.right <= box.left || box.bottom <= box.top)
      continue;
    if (isWidget(e)) {
      std::u16string inner = e.innerText();
      htmlayout::Rect text{};
      bool any = false;
      for (const htmlayout::TextLine &line : lines) {
        htmlayout::Rect shown = clipped(line.box, clip);
        if (line.text.empty() || !meets(shown, box) || inner.find(line.text) == std::u16string::npos)
          continue;
        text = any ? htmlayout::Rect{std::min(text.left, shown.left), std::min(text.top, shown.top),
                                     std::max(text.right, shown.right), std::max(text.bottom, shown.bottom)}
                   : shown;
        any = true;
      }
      std::u16string id =
          e.attribute(u"id").value_or(e.tagName() + u" " + e.attribute(u"class").value_or(u""));
      if (any)
        out += std::to_string(box.left) + " " + std::to_string(box.top) + " " + std::to_string(box.right) +
               " " + std::to_string(box.bottom) + "\t" + std::to_string(text.left) + " " +
               std::to_string(text.top) + " " + std::to_string(text.right) + " " +
               std::to_string(text.bottom) + "\t" + QString::fromStdU16String(id).toStdString() + "\n";
    }
    if (hasClass(e, u"list"))
      clip = box;
    for (unsigned i = e.childCount(); i > 0; --i)
      stack.emplace_back(e.child(i - 1), clip);
  }
  return out;
}

int differingPixels(const QImage &a, const QImage &b) {
  int n = 0;
  for (int y = 0; y < a.height() && y < b.height(); ++y)
    for (int x = 0; x < a.width() && x < b.width(); ++x)
      n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

constexpr char kUsage[] = "usage: pilothub_screenshots OUT_DIR\n";

// Every picture is staged first, and put in place only when every state was
// drawn: a failure leaves the folder as it was.
int run(int argc, char **argv) {
  std::vector<std::string> words;
  if (int status = platform::read_fixed_words(argc, argv, 1, kUsage, words); status >= 0)
    return status;
  // The display's own platform (xvfb-run's), not the tests' offscreen one.
  QApplication application(argc, argv);
  testsupport::PictureFolder pictures(words[0]);
  int faults = 0;
  for (const State &state : kStates) {
    try {
      UiScenario scenario(TAVRO_UI_TEST_RESOURCES);
      state.prepare(scenario);
      scenario.start();
      PilothubForm &form = scenario.openForm();
      state.show(scenario);
      QImage shown[2];
      const char *media[2] = {"screen", "contrast"};
      for (int m = 0; m < 2; ++m) {
        form.page().setMediaType(m == 0 ? u"screen" : u"contrast-screen");
        shown[m] = form.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        std::string file = "pilothub_" + std::string(state.name) + "_" + media[m] + ".png";
        if (!darkAndLight(shown[m]))
          throw std::runtime_error(file + " has no dark text on light or light on dark");
        pictures.addPicture(file, shown[m]);
        pictures.add(file + ".lines", linesText(form));
        pictures.add(file + ".widgets", widgetsText(form, state.scope));
      }
      if (differingPixels(shown[0], shown[1]) < 1000)
        throw std::runtime_error(std::string(state.name) + ": the two media look the same");
    } catch (const testsupport::PictureFolder::Unwritable &e) {
      // Not a fault of the state's: the run cannot end well.
      std::fprintf(stderr, "pilothub_screenshots: %s\n", platform::escape_controls(e.what()).c_str());
      return 1;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "pilothub_screenshots: %s: %s\n", state.name,
                   platform::escape_controls(e.what()).c_str());
      ++faults;
    }
  }
  if (faults > 0)
    return 1;
  try {
    pictures.commit();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "pilothub_screenshots: %s\n", platform::escape_controls(e.what()).c_str());
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  platform::start_writer("pilothub_screenshots");
  return platform::finish_program(run(argc, argv));
}
