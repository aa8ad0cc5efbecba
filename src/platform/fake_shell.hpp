/*
 * Window setters log the call first, then either fail as told or change the fake's state, so a
 * test can see refused requests as well as their lack of effect. Shell calls record what succeeded
 * in public fields, while emitted events and posted tasks go into private lists behind a mutex.
 * Posted tasks do not run by themselves: the test drives them with run_posted(). The public fields
 * are outside the mutex, so a test should touch them only while no other thread is using the fake.
 */
#pragma once

// An in-memory shell for tests: records what the application asks of the
// window, the menu and the page, and can be told to fail.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.hpp"

namespace platform {

class FakeWindow final : public Window {
 public:
  Rect rect{100, 100, 380, 480};
  bool on_top = true;
  std::vector<std::string> calls;      // "size 300x200", "top 1", "center", "move 10,20"
  // Holds one name at a time and keeps failing that call until the test resets it.
  std::optional<std::string> fail_on;  // a call name ("size", "top", "center", "rect", "move")

  common::Status<std::string> set_size(std::uint32_t width, std::uint32_t height) override {
    // Logged before the failure check, so a refused set_size(300, 200) still leaves "size 300x200"
    // in calls while rect keeps its old size.
    calls.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
    if (fail_on == "size") return common::err("size refused");
    rect.width = width;
    rect.height = height;
    return common::ok_unit;
  }
  common::Status<std::string> set_always_on_top(bool value) override {
    calls.push_back(std::string("top ") + (value ? "1" : "0"));
    if (fail_on == "top") return common::err("level refused");
    on_top = value;
    return common::ok_unit;
  }
  common::Status<std::string> center() override {
    calls.push_back("center");
    if (fail_on == "center") return common::err("center refused");
    // The position in rect is left as it was; a test checks centering through calls.
    return common::ok_unit;
  }
  common::Result<Rect, std::string> outer_rect() override {
    // Reading the rectangle adds nothing to calls; the answer reflects the last size and position
    // that were accepted.
    if (fail_on == "rect") return common::err("rect unreadable");
    return rect;
  }
  common::Status<std::string> set_outer_position(Point at) override {
    calls.push_back("move " + std::to_string(at.x) + "," + std::to_string(at.y));
    if (fail_on == "move") return common::err("move refused");
    rect.x = at.x;
    rect.y = at.y;
    return common::ok_unit;
  }
};

class FakeShell final : public Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  FakeWindow main_window;
  bool has_main = true;
  // Unset makes monitors() fail, whereas an empty vector is a successful answer with no monitors
  // in it.
  std::optional<std::vector<Rect>> monitor_list = std::vector<Rect>{{0, 0, 1920, 1080}};
  std::optional<Menu> default_menu_value;  // standard_menu("Kelvara") when unset
  bool fail_set_menu = false;
  std::optional<std::string> emit_error;
  std::optional<std::filesystem::path> resources;

  std::optional<Menu> installed_menu;
  // Kept so that a test can invoke it as if the user had chosen a menu item.
  MenuHandler menu_handler;
  std::vector<Point> menu_opened_at;
  std::size_t quit_ready_calls = 0;
  std::size_t quit_waiting_calls = 0;
  std::size_t key_fence_passed_calls = 0;
  std::size_t pointer_press_seen_calls = 0;

  Window* window(std::string_view label) override {
    // The pointer is to a member of this shell, so it must not outlive the shell.
    return has_main && label == "main" ? &main_window : nullptr;
  }
  std::optional<std::filesystem::path> resource_folder() override { return resources; }
  common::Result<std::vector<Rect>, std::string> monitors() override {
    if (!monitor_list) return common::err("no monitor list");
    return *monitor_list;
  }
  common::Status<std::string> emit(std::string_view event, std::string payload_json) override {
    // A failed emit records no event, unlike the window calls, which are logged even when refused.
    if (emit_error) return common::err(*emit_error);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
    return common::ok_unit;
  }
  common::Result<Menu, std::string> default_menu() override {
    return default_menu_value ? *default_menu_value : standard_menu("Kelvara");
  }
  common::Status<std::string> set_menu(Menu menu, MenuHandler handler) override {
    // On refusal the previously installed menu and handler both stay in place.
    if (fail_set_menu) return common::err("menu refused");
    installed_menu = std::move(menu);
    menu_handler = std::move(handler);
    return common::ok_unit;
  }
  common::Status<std::string> open_menu(Point at) override {
    // Needs an earlier successful set_menu(); a refused opening is not recorded.
    if (!installed_menu) return common::err("no menu has been set");
    menu_opened_at.push_back(at);
    return common::ok_unit;
  }
  void quit_ready() override { ++quit_ready_calls; }
  void quit_waiting() override { ++quit_waiting_calls; }
  void key_fence_passed() override { ++key_fence_passed_calls; }
  void pointer_press_seen() override { ++pointer_press_seen_calls; }
  void post_to_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }

  // Runs what was posted to the "main thread" so far; answers how many ran.
  std::size_t run_posted() {
    // The tasks are swapped out under the lock and run without it, because a task may itself call
    // emit() or post_to_main(), which take the same non-recursive mutex. Work posted meanwhile
    // waits for the next call: if the first of two tasks posts a third, this returns 2 and the
    // third stays queued.
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
    return tasks.size();
  }
  // Returns a copy made under the lock, so the caller can walk it while other threads go on
  // emitting.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Guards events_ and posted_ only.
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::function<void()>> posted_;
};

}  // namespace platform
