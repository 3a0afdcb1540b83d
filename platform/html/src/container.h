// The litehtml document container on Qt: fonts and text through QFont and
// QPainter, images (with their alpha) decoded by QImage from the data the
// page loads, backgrounds, borders, list markers and clipping.
#pragma once

#include <litehtml.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QPainter;

namespace htmlayout::detail {

// What the container needs of its page.
struct ContainerSite {
  // The data of a URL, asked of the page's host; nothing when there is none.
  std::function<std::optional<std::string>(const std::string &url)> load;
  // A style sheet imported by @import, already made fit for the page's medium.
  std::function<std::string(const std::string &url)> importStyleSheet;
  std::function<void()> requestUpdate;
};

class QtContainer final : public litehtml::document_container {
public:
  explicit QtContainer(ContainerSite site);
  ~QtContainer();

  void setViewSize(int width, int height);
  // Forgets the decoded image of a URL whose data changed.
  void forgetImage(const std::string &url);
  void forgetImages();
  // Draws the document: `painter` is used for the clip calls that name none.
  void draw(const litehtml::document::ptr &document, QPainter &painter, const litehtml::position &clip);
  const std::string &cursor() const { return cursor_; }

  litehtml::uint_ptr create_font(const litehtml::tchar_t *faceName, int size, int weight,
                                 litehtml::font_style italic, unsigned int decoration,
                                 litehtml::font_metrics *fm) override;
  void delete_font(litehtml::uint_ptr hFont) override;
  int text_width(const litehtml::tchar_t *text, litehtml::uint_ptr hFont) override;
  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t *text, litehtml::uint_ptr hFont,
                 litehtml::web_color color, const litehtml::position &pos) override;
  int pt_to_px(int pt) const override;
  int get_default_font_size() const override;
  const litehtml::tchar_t *get_default_font_name() const override;
  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker &marker) override;
  void load_image(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl,
                  bool redraw_on_ready) override;
  void get_image_size(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl,
                      litehtml::size &sz) override;
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint &bg) override;
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders &borders,
                    const litehtml::position &draw_pos, bool root) override;
  void set_caption(const litehtml::tchar_t *caption) override;
  void set_base_url(const litehtml::tchar_t *base_url) override;
  void link(const std::shared_ptr<litehtml::document> &doc, const litehtml::element::ptr &el) override;
  void on_anchor_click(const litehtml::tchar_t *url, const litehtml::element::ptr &el) override;
  void set_cursor(const litehtml::tchar_t *cursor) override;
  void transform_text(litehtml::tstring &text, litehtml::text_transform tt) override;
  void import_css(litehtml::tstring &text, const litehtml::tstring &url, litehtml::tstring &baseurl) override;
  void set_clip(const litehtml::position &pos, const litehtml::border_radiuses &bdr_radius, bool valid_x,
                bool valid_y) override;
  void del_clip() override;
  void get_client_rect(litehtml::position &client) const override;
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t *tag_name,
                                                    const litehtml::string_map &attributes,
                                                    const std::shared_ptr<litehtml::document> &doc) override;
  void get_media_features(litehtml::media_features &media) const override;
  void get_language(litehtml::tstring &language, litehtml::tstring &culture) const override;

private:
  struct Font {
    QFont font;
    QFontMetrics metrics;
    // Widths of the words measured so far: every layout measures every word
    // again, and shaping one costs far more than finding it here.
    std::unordered_map<std::string, int> widths;
  };
  const Font *font(litehtml::uint_ptr handle) const;
  const QImage *image(const std::string &url);

  ContainerSite site_;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::unique_ptr<Font>> fonts_; // handle - 1 is the index
  std::map<std::string, QImage> images_;     // a null image when the data is not a picture
  QPainter *painter_ = nullptr;
  int clipDepth_ = 0;
  std::string cursor_ = "auto";
};

} // namespace htmlayout::detail
