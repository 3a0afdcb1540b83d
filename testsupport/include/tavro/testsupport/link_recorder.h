// The desktop's link opener as the tests play it: a URL handler that keeps
// the links it is given (from any thread), so nothing real opens. In the
// library tavro_test_links (Qt), which tests that use it link.
#pragma once

#include <QObject>
#include <QUrl>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class LinkRecorder : public QObject {
  Q_OBJECT
public:
  // Handles the schemes while it lives.
  explicit LinkRecorder(std::vector<const char *> schemes);
  ~LinkRecorder() override;

  std::vector<std::string> links();

public slots:
  void open(const QUrl &url);

private:
  std::vector<const char *> schemes_;
  std::mutex lock_;
  std::vector<std::string> links_;
};

} // namespace testsupport
