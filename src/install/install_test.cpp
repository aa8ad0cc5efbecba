/*
 * Runs the status, install and JSON functions against temporary folders, with HOME swapped by
 * ScopedHome. make_resources supplies a small connector to copy, and snapshot compares whole
 * trees, either copy against source or before against after a refusal. run_unprivileged moves an
 * install into a child process, where file modes also bind a test started as root.
 */
#include "install/install.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "install/layout.hpp"
#include "install/test_support.hpp"

namespace install {
namespace {

using namespace install::testing;

// The same text as the constant in install.cpp, which has internal linkage and can't be reached
// from here; the two have to change together.
constexpr const char* kNoDefaultLibrary =
    "Couldn't find your Ableton User Library where Live usually keeps it. In Live, open "
    "Preferences → Library to see where yours is.";

// Spelled out instead of calling default_user_library, so a changed layout there shows up as a
// failing test.
fs::path library_under(const fs::path& home) {
  return home / "Music" / "Ableton" / "User Library";
}

// A connector among the resources: a few files in two levels, a marker file.
fs::path make_resources(const fs::path& root) {
  const fs::path resources = root / "resources";
  // The folder has to carry the name connector::folder() gives, or connector_source would pass
  // over it and take the source tree's connector.
  write_file(resources / "Kelvara" / "__init__.py", "init v2\n");
  write_file(resources / "Kelvara" / "kelvara" / "version.py", "WIRE_VERSION = 16\n");
  write_file(resources / "Kelvara" / "kelvara" / "surface.py", "surface v2\n");
  return resources;
}

TEST(ConnectorStatus, LooksOnlyAtTheDefaultLibraryOfHome) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& home)> prepare;
    bool home_set;
    bool library_found;
    bool installed;
  };
  const auto marker = [](const fs::path& home) {
    return library_under(home) / "Remote Scripts" / "Kelvara" / "kelvara" / "version.py";
  };
  // Each row gets one step further along the lookup: HOME, the library, the marker, and last the
  // marker's kind, where a folder of the right name must not count as installed.
  const Case cases[] = {
      {"no HOME", [](const fs::path&) {}, false, false, false},
      {"no default library", [](const fs::path& home) { fs::create_directories(home / "Music"); },
       true, false, false},
      {"library without the connector",
       [](const fs::path& home) { fs::create_directories(library_under(home) / "Remote Scripts"); },
       true, true, false},
      {"marker present as a file", [&](const fs::path& home) { write_file(marker(home), "16\n"); },
       true, true, true},
      {"marker present as a folder",
       [&](const fs::path& home) { fs::create_directories(marker(home)); }, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder home;
    c.prepare(home.path());
    // Declared after `home`, so it is destroyed first, before the folder that HOME names.
    ScopedHome scoped(c.home_set ? std::optional<std::string>(home.path().string()) : std::nullopt);
    const ConnectorStatus status = connector_status();
    EXPECT_EQ(status.folder, "Kelvara");
    EXPECT_EQ(status.installed, c.installed);
    EXPECT_EQ(status.user_library.has_value(), c.library_found);
    if (c.library_found) {
      EXPECT_EQ(*status.user_library, library_under(home.path()).string());
    }
  }
}

TEST(ConnectorStatus, WritesItsKeysInOrderWithNullForNoLibrary) {
  ScopedHome no_home(std::nullopt);
  EXPECT_EQ(common::dump_compact(to_json(connector_status())),
            R"({"folder":"Kelvara","installed":false,"user_library":null})");
  EXPECT_EQ(common::dump_compact(to_json(InstallReport{"/a/Remote Scripts/Kelvara"})),
            R"({"destination":"/a/Remote Scripts/Kelvara"})");
}

TEST(ConnectorStatus, AnEmptyOrRelativeHomeIsNoHome) {
  TempFolder work;
  // This library really exists at "home" under the working folder set below, so only the
  // absolute-path check keeps the relative HOME from finding it.
  fs::create_directories(library_under(work.path() / "home"));
  const fs::path before = fs::current_path();
  fs::current_path(work.path());
  for (const char* home : {"", "home"}) {
    ScopedHome scoped{std::string(home)};
    EXPECT_FALSE(connector_status().user_library.has_value()) << home;
    EXPECT_EQ(install_connector(std::nullopt, std::nullopt).error(), kNoDefaultLibrary) << home;
  }
  // The working folder belongs to the whole process, so it is put back before `work` goes away and
  // before other tests run.
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(library_under(work.path() / "home") / "Remote Scripts"));
}

TEST(InstallConnector, IntoTheDefaultOrAChosenLibrary) {
  TempFolder root;
  const fs::path resources = make_resources(root.path());
  const fs::path home = root.path() / "home";
  fs::create_directories(library_under(home));
  const fs::path chosen = root.path() / "My Library";
  fs::create_directories(chosen);
  ScopedHome scoped(home.string());

  auto to_default = install_connector(resources, std::nullopt);
  ASSERT_TRUE(to_default.ok()) << to_default.error();
  const fs::path default_destination = library_under(home) / "Remote Scripts" / "Kelvara";
  EXPECT_EQ(to_default->destination, default_destination.string());
  // Equal snapshots mean nothing is missing and nothing extra was written, which checking single
  // files would not show.
  EXPECT_EQ(snapshot(default_destination), snapshot(resources / "Kelvara"));
  EXPECT_TRUE(connector_status().installed);

  // Spaces, a line break and a no-break space around the path are not part of it.
  auto to_chosen = install_connector(resources, " \n\u00a0" + chosen.string() + " \t\n");
  // The error text is streamed only on failure, when the Result does hold an error.
  ASSERT_TRUE(to_chosen.ok()) << to_chosen.error();
  EXPECT_EQ(to_chosen->destination, (chosen / "Remote Scripts" / "Kelvara").string());
  EXPECT_EQ(snapshot(chosen / "Remote Scripts" / "Kelvara"), snapshot(resources / "Kelvara"));
}

TEST(InstallConnector, WithoutResourcesCopiesTheSourceTreesConnector) {
  TempFolder library;
  auto report = install_connector(std::nullopt, library.path().string());
  ASSERT_TRUE(report.ok()) << report.error();
  const fs::path destination = library.path() / "Remote Scripts" / "Kelvara";
  EXPECT_EQ(read_file(marker_in(destination)),
            read_file(fs::path(KELVARA_SOURCE_DIR) / "remote-script/Kelvara/kelvara/version.py"));
  // The source tree may hold compiled files from a local run; mirror skips the kept names, so none
  // may turn up in the copy.
  for (const auto& [path, kind] : snapshot(destination)) {
    EXPECT_EQ(path.find("__pycache__"), std::string::npos) << path;
  }
  // Resources without a connector folder fall back to the source tree too.
  TempFolder empty_resources;
  // This install goes over the one just made, so it also covers copying onto existing files.
  EXPECT_TRUE(install_connector(empty_resources.path(), library.path().string()).ok());
}

TEST(InstallConnector, RefusesALibraryItCannotUseAndWritesNothing) {
  TempFolder root;
  const fs::path resources = make_resources(root.path());
  write_file(root.path() / "a file", "x");
  const std::string file = (root.path() / "a file").string();
  const std::string missing = (root.path() / "nowhere").string();
  struct Case {
    std::optional<std::string> given;
    std::string error;
  };
  // The rows with only white space end up as an empty path after trimming, hence the text with
  // nothing before its full stop. The relative path to a missing folder fails the folder check
  // first, while "." and ".." pass it and fail as relative.
  const Case cases[] = {
      {std::nullopt, kNoDefaultLibrary},
      {"", "There's no folder at ."},
      {"  \n ", "There's no folder at ."},
      {"Music/Ableton/User Library", "There's no folder at Music/Ableton/User Library."},
      // An existing folder named relative to wherever Kelvara was started.
      {".", "Choose the folder of your User Library."},
      {" ..\n", "Choose the folder of your User Library."},
      {" " + missing + "\n", "There's no folder at " + missing + "."},
      {file, "There's no folder at " + file + "."},
  };
  // Only the row without a path depends on this: chosen_library looks at HOME only when no library
  // is given.
  ScopedHome no_home(std::nullopt);
  const auto before = snapshot(root.path());
  for (const auto& c : cases) {
    auto installed = install_connector(resources, c.given);
    ASSERT_FALSE(installed.ok()) << c.given.value_or("(null)");
    EXPECT_EQ(installed.error(), c.error);
  }
  // Compared once after all rows, so a write by any of them would show.
  EXPECT_EQ(snapshot(root.path()), before);
}

// The source has a folder named "kelvara" where the library has a file. prune leaves it, because
// the source has that name too, and open_inside replaces links but not files, so the install ends
// with the system's error.
TEST(InstallConnector, AFileWhereTheConnectorHasAFolderFailsTheInstall) {
  TempFolder root;
  const fs::path resources = make_resources(root.path());
  write_file(root.path() / "lib" / "Remote Scripts" / "Kelvara" / "kelvara", "not a folder");
  auto installed = install_connector(resources, (root.path() / "lib").string());
  ASSERT_FALSE(installed.ok());
  // rfind with position 0 can match only at the start, which makes this a "starts with" check that
  // leaves the system's wording open.
  EXPECT_EQ(installed.error().rfind("Couldn't install the connector: ", 0), 0u)
      << installed.error();
}

TEST(InstallConnector, RefusesALinkBetweenTheLibraryAndTheConnectorFolder) {
  TempFolder root;
  const fs::path resources = make_resources(root.path());
  const fs::path library = root.path() / "lib";
  fs::create_directories(library);
  const fs::path elsewhere = root.path() / "elsewhere";
  // The source has no foreign.txt, so following the link would make prune delete it, and the
  // snapshot comparison would notice.
  write_file(elsewhere / "Kelvara" / "foreign.txt", "someone else's");
  struct Case {
    const char* name;
    fs::path link_target;
  };
  const Case cases[] = {
      {"a link to a folder outside the library", elsewhere},
      {"a link to a folder inside the library", library / "Other Scripts"},
  };
  // With a Kelvara folder behind this link as well, the whole path could be opened if links were
  // followed; the refusal is all that stops the install.
  fs::create_directories(library / "Other Scripts" / "Kelvara");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the link itself and not its target; in the first round there is nothing to remove,
    // which is not an error.
    fs::remove(library / "Remote Scripts");
    fs::create_directory_symlink(c.link_target, library / "Remote Scripts");
    const auto before = snapshot(root.path());
    auto installed = install_connector(resources, library.string());
    ASSERT_FALSE(installed.ok());
    // This is the text of ELOOP, which open_inside gives for a link it may not replace.
    EXPECT_EQ(installed.error(),
              "Couldn't install the connector: Too many levels of symbolic links");
    EXPECT_EQ(snapshot(root.path()), before) << "nothing written or removed through the link";
  }
}

// Runs `install` in a child process without root's right to ignore file
// modes (tests may run as root), and answers the text it gave.
std::string run_unprivileged(const std::function<std::string()>& install) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    // The group is changed first, because after setuid has given up root the process may no longer
    // change its group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const std::string text = install();
    const bool written =
        write(pipe_ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // _exit ends the child without running the exit handlers or flushing the buffered output it
    // inherited from the test process.
    _exit(written ? 0 : 3);
  }
  // The parent's copy of the write end has to be closed, or the read loop below would never see
  // the end of the data.
  close(pipe_ends[1]);
  std::string text;
  char buffer[512];
  ssize_t got;
  // Reads until the child closes its end, retrying when a signal interrupts. Reading comes before
  // waitpid, so a child with more text than the pipe holds can't block forever.
  while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // The child exits with 2 when it can't give up root and with 3 when the text was not fully
  // written.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

TEST(InstallConnector, AReadOnlyLibraryGivesTheSystemsError) {
  TempFolder root;
  // Others may pass through this folder but not write to it, so the child can reach the library
  // under its new user.
  fs::permissions(root.path(), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  const fs::path resources = make_resources(root.path());
  const fs::path library = root.path() / "lib";
  fs::create_directories(library);
  // Read and search for everyone, write for nobody (0555): the library can be opened, but making
  // "Remote Scripts" in it fails.
  fs::permissions(library, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
  const std::string text = run_unprivileged([&] {
    std::error_code error;
    // If a folder further up is closed to the child, the install would answer that there is no
    // folder, which says nothing about a read-only library; the test is skipped instead.
    if (!fs::is_directory(library, error)) return std::string("unreachable");
    auto installed = install_connector(resources, library.string());
    return installed.ok() ? std::string("installed") : installed.error();
  });
  if (text == "unreachable") GTEST_SKIP() << "the temporary folder is private to root here";
  EXPECT_EQ(text, "Couldn't install the connector: Permission denied");
  EXPECT_FALSE(fs::exists(library / "Remote Scripts"));
}

}  // namespace
}  // namespace install
