// tavro-bench-ui: how long the main window takes to load its page and
// rebuild every block (PilothubForm::reload: the page, the voices, the
// settings and the updates), and that with the page laid out and drawn,
// with 100 voices to list (the content service's voices to buy) and 30
// offered packages. The window runs on the build's resource libraries
// with the update service played by the fault server. Aim: under 30 ms.
// Then what one state change costs until the page is laid out again: a
// focus change (the Tab key) and a click (press and release on a panel's
// tab, the voices and the updates tab in turn).
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <string>
#include <vector>

#include "tavro/html/htmlayout.h"
#include "tavro/testsupport/pilothub_scenario.h"
#include "tavro/tools/clock.h"
#include "timing.h"

namespace {

using namespace manager;
using namespace testsupport::pilothub;

constexpr int kVoices = 100;
constexpr int kPackages = 30;
constexpr double kAimMs = 30.0;

std::string number(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

} // namespace

int main() {
  bench::pin_to_one_core();
  UiScenario scenario(TAVRO_RESOURCES_DIR);
  std::vector<ContentVoice> voices;
  for (int i = 0; i < kVoices; ++i)
    voices.push_back({"VOICE_BENCH" + number(i), i % 3 == 0, "Voice " + number(i),
                      "https://shop.example/" + number(i),
                      i % 2 == 0 ? "https://listen.example/" + number(i) : ""});
  scenario.writeContent(voices);
  std::vector<Offer> offers;
  scenario.server.serve("/package", std::string(4096, 'p'));
  for (int i = 0; i < kPackages; ++i)
    offers.push_back({"PACKAGE_" + number(i), "1.6.0." + std::to_string(i), scenario.server.url("/package")});
  scenario.server.serve("/update", updateReply(offers, "New voices and programs are ready."));
  scenario.start();
  PilothubForm &form = scenario.openForm();
  // The content is announced a moment after the start: wait for its rows.
  auto voiceRows = [&] { return static_cast<int>(form.page().findById(u"voiceList").childCount()) - 1; };
  scenario.runUntil([&] { return voiceRows() >= kVoices; });
  int rows = voiceRows();
  int packages = static_cast<int>(form.updateRowIds().size());
  std::printf("main window: %d voice list rows, %d offered packages\n", rows, packages);
  if (rows < kVoices || packages != kPackages) {
    std::printf("the window does not show what was offered\n");
    return 1;
  }

  QImage canvas(PilothubForm::kClientWidth, PilothubForm::kClientHeight, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> reloads, drawn;
  bench::run_rounds([&](bool measured) {
    tools::Clock clock;
    form.reload();
    double reloaded = clock.seconds();
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    form.page().paint(painter, form.rect());
    painter.end();
    double all = clock.seconds();
    if (measured) {
      reloads.push_back(reloaded);
      drawn.push_back(all);
    }
  });
  tools::Spread reload = tools::spread(reloads), total = tools::spread(drawn);
  std::printf("load + refreshAll:               %s\n", bench::shown(reload, 1000, "ms").c_str());
  std::printf("load + refreshAll, laid out, drawn: %s\n", bench::shown(total, 1000, "ms").c_str());
  std::printf("aim: load + refreshAll under %.0f ms: %s\n", kAimMs,
              reload.median * 1000 < kAimMs ? "met" : "NOT met");

  htmlayout::Page &page = form.page();
  std::vector<double> focusChanges, clicks;
  bench::run_rounds([&](bool measured) {
    tools::Clock clock;
    page.keyPress(Qt::Key_Tab, false);
    (void)page.contentHeight();
    if (measured)
      focusChanges.push_back(clock.seconds());
  });
  const char16_t *tabs[] = {u"updatesPanelButton", u"voicesPanelButton"};
  int clicked = 0;
  bench::run_rounds([&](bool measured) {
    htmlayout::Rect box = page.findById(tabs[clicked++ % 2]).location(htmlayout::BORDER_BOX);
    QPoint centre((box.left + box.right) / 2, (box.top + box.bottom) / 2);
    tools::Clock clock;
    page.mousePress(centre);
    page.mouseRelease(centre);
    page.runPostedEvents();
    (void)page.contentHeight();
    if (measured)
      clicks.push_back(clock.seconds());
  });
  std::printf("focus change, laid out:          %s\n",
              bench::shown(tools::spread(focusChanges), 1000, "ms").c_str());
  std::printf("click on a panel's tab, laid out: %s\n",
              bench::shown(tools::spread(clicks), 1000, "ms").c_str());
  return 0;
}
