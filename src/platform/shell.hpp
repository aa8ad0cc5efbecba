#pragma once

// What the application needs of the desktop shell: the window by label, the
// monitors, events to the page, the application menu and a way back onto the
// main thread. The GTK implementation lives in src/window/gtk; tests use a fake.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/geometry.hpp"
#include "platform/menu.hpp"

namespace platform {

// One native window. Sizes given to the shell are logical pixels; rectangles
// read back are physical pixels of the screen space.
class Window {
 public:
  virtual ~Window() = default;
  virtual common::Status<std::string> set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual common::Status<std::string> set_always_on_top(bool on_top) = 0;
  // Centres the window on the monitor it is on.
  virtual common::Status<std::string> center() = 0;
  // Outer position and outer size (frame included).
  virtual common::Result<Rect, std::string> outer_rect() = 0;
  virtual common::Status<std::string> set_outer_position(Point top_left) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // The window with this label, or nullptr when there is none.
  virtual Window* window(std::string_view label) = 0;

  // Monitor rectangles in the order the desktop lists them.
  virtual common::Result<std::vector<Rect>, std::string> monitors() = 0;

  // Sends an event to the page; `payload_json` is JSON text made by the JSON
  // writer. Safe to call from any thread.
  virtual common::Status<std::string> emit(std::string_view event, std::string payload_json) = 0;

  // The shell's default application menu, freshly built.
  virtual common::Result<Menu, std::string> default_menu() = 0;
  // Makes `menu` the application's menu; `handler` gets every menu event.
  virtual common::Status<std::string> set_menu(Menu menu, MenuHandler handler) = 0;
  // Opens the application menu as a pop-up with its top-left corner at `at`,
  // logical pixels from the top-left of the main window's page. Where a menu
  // bar always shows the menu, the shell may do nothing and answer ok.
  virtual common::Status<std::string> open_menu(Point at) = 0;

  // Runs `task` on the main thread soon. Safe to call from any thread.
  virtual void post_to_main(std::function<void()> task) = 0;

  // The page has saved what it must after the quit event: the shell goes on
  // with the quit now rather than at the end of its wait. Main thread.
  virtual void quit_ready() {}
  // The page is still taking keys typed before the quit: the shell's wait for
  // it starts again (up to its bound). Main thread.
  virtual void quit_waiting() {}
  // The page saw the fence key the shell put behind the keys typed before it
  // (outside a quit too: a click waits for it). Main thread.
  virtual void key_fence_passed() {}
  // The page saw a press of a pointer button: keys typed right after it wait
  // for that. Main thread.
  virtual void pointer_press_seen() {}

  // The folder the application's resources were installed in, or nothing
  // when it runs from a build folder.
  virtual std::optional<std::filesystem::path> resource_folder() { return std::nullopt; }
};

}  // namespace platform
