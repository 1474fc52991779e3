// The service menu: shows the platform and the system service's state and switches the system
// service on or off, handing the web server over between the service and the background worker
// (they must not run at the same time): switching on stops the worker first, switching off starts
// it again.
//
// Choices are read with a line scanner over the shared reader (one line at a time, at most 64 KiB
// with its line feed) and must be exactly "1", "2" or "3" after trimming.
//
// Thread safety: none; made, shown and dropped on the panel's thread for one visit.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "menu/line_reader.h"
#include "service/platform_detector.h"
#include "service/service_manager.h"
#include "utils/error.h"

namespace tarnwick::menu {

// The longest line the service menu accepts, counting its line feed.
inline constexpr size_t kServiceMenuMaxLine = 64 * 1024;

// Line-scanner reading over a LineReader: a line without its line feed, a last line without one
// included; nothing at the end of input, after a read error or for an over-long line (which is
// read and dropped whole).
class LineScanner {
 public:
  explicit LineScanner(LineReader& reader, size_t max_line = kServiceMenuMaxLine)
      : reader_(reader), max_line_(max_line) {}
  std::optional<std::string> Scan();
  LineReader& reader() { return reader_; }

 private:
  LineReader& reader_;
  size_t max_line_;
};

class ServiceMenu {
 public:
  explicit ServiceMenu(LineReader& reader = StdinReader()) : scanner_(reader) {}

  // Initialises and loops until choice 3. Fails with "初始化服务管理器失败: ..." (nothing drawn)
  // or, when no choice can be read, with "读取用户输入失败".
  Status Show();

 private:
  Status initializeServiceManager();
  Status enableServer();
  Status disableServer();

  std::unique_ptr<service::ServiceManager> serviceManager_;
  std::shared_ptr<service::PlatformDetector> detector_;
  LineScanner scanner_;
};

}  // namespace tarnwick::menu
