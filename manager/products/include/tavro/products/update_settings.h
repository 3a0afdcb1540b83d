// The settings of a profile's update service conversation, each with the
// product's value; tests shorten the waits and move the folders.
#pragma once

#include <chrono>
#include <string>

#include "tavro/products/file_download_task.h"

namespace manager {

struct UpdateSettings {
  // The folder in which the private folder "TavroCenter-<uid>" holds the
  // update contracts and downloads; "" for the system's temporary folder.
  std::string tempFolder;
  // The launcher of downloaded packages; "" for "runwarden" in the program's
  // folder.
  std::string launcherPath;
  // The folder of the content cache "content.xml"; "" for the application
  // data folder.
  std::string contentCacheFolder;
  TransferLimits limits;
  // An interrupted download is tried again after retryWait, each further
  // wait doubled (a refused range at once); retryTries attempts in a row
  // without progress (a file made longer under the record it had) fail it.
  std::chrono::milliseconds retryWait{2000};
  int retryTries = 5;
  // How long a fetched content waits before it is announced.
  std::chrono::milliseconds contentDelay{10000};
};

} // namespace manager
