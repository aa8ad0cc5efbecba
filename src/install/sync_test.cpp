/*
 * Runs sync_dir on real folders under a temporary root and compares whole trees by their
 * snapshots. The tests share one starting layout: a source, a destination that does not exist yet,
 * and a folder outside both that must stay as it was. Together they pin that an install replaces
 * everything but caches and logs, acts on links in the destination rather than through them, and
 * refuses a bad source before the destination appears.
 */
#include "install/sync.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "install/test_support.hpp"

namespace install {
namespace {

using namespace install::testing;

// The paths are built from root, so root has to stay the first member. The constructor leaves the
// destination uncreated, which lets the refusal tests take its absence as proof that nothing was
// written.
struct Folders {
  TempFolder root;
  fs::path source = root.path() / "source";
  fs::path destination = root.path() / "lib" / "Remote Scripts" / "Kelvara";
  // Outside the destination: a link planted there must not reach it.
  fs::path outside = root.path() / "outside";

  Folders() {
    write_file(source / "__init__.py", "init v2");
    write_file(source / "kelvara" / "version.py", "16");
    write_file(source / "kelvara" / "surface.py", "surface v2");
    write_file(outside / "precious.txt", "keep me");
  }
};

TEST(SyncDir, ReinstallMakesAnExactCopyButKeepsCachesAndLogs) {
  Folders f;
  // The destination has a __pycache__ of its own, so this file would show up in the expected map
  // if caches were merged from the source.
  write_file(f.source / "__pycache__" / "source-only.pyc", "never copied");
  write_file(f.destination / "__init__.py", "init v1");
  write_file(f.destination / "old.py", "gone in v2");
  write_file(f.destination / "retired" / "inner" / "x.py", "gone with its folder");
  write_file(f.destination / "__pycache__" / "surface.cpython-37.pyc", "cache");
  write_file(f.destination / "logs" / "connector.log", "log");
  write_file(f.destination / "kelvara" / "__pycache__" / "osc.pyc", "nested cache");
  // A plain file, not a folder, and one level down: what is kept goes by the name, at that depth
  // too.
  write_file(f.destination / "kelvara" / "logs", "a file named logs");

  ASSERT_TRUE(sync_dir(f.source, f.destination).ok());
  const std::map<std::string, std::string> expected{
      {"__init__.py", "file:init v2"},
      {"__pycache__", "dir"},
      {"__pycache__/surface.cpython-37.pyc", "file:cache"},
      {"logs", "dir"},
      {"logs/connector.log", "file:log"},
      {"kelvara", "dir"},
      {"kelvara/__pycache__", "dir"},
      {"kelvara/__pycache__/osc.pyc", "file:nested cache"},
      {"kelvara/logs", "file:a file named logs"},
      {"kelvara/surface.py", "file:surface v2"},
      {"kelvara/version.py", "file:16"},
  };
  // Comparing the full map catches leftovers as well as gaps: old.py or anything under retired
  // would be an extra key and fail here.
  EXPECT_EQ(snapshot(f.destination), expected);
}

TEST(SyncDir, CopiesPermissionBits) {
  Folders f;
  // Read and execute without write is not what a newly created file gets by default, so a copy of
  // the contents alone would fail.
  fs::permissions(f.source / "kelvara" / "surface.py",
                  fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_TRUE(sync_dir(f.source, f.destination).ok());
  EXPECT_EQ(fs::status(f.destination / "kelvara" / "surface.py").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_exec);
}

TEST(SyncDir, NeverWritesOrDeletesThroughALinkInTheDestination) {
  struct Case {
    const char* name;
    // Runs before sync_dir and has to create the parent folders itself, since the destination does
    // not exist at that point.
    std::function<void(const Folders&)> plant;
  };
  const Case cases[] = {
      {"a link in place of a file",
       [](const Folders& f) {
         fs::create_directories(f.destination / "kelvara");
         // Opening surface.py for writing would follow the link and overwrite precious.txt.
         fs::create_symlink(f.outside / "precious.txt", f.destination / "kelvara" / "surface.py");
       }},
      {"a dangling link in place of a file",
       [](const Folders& f) {
         fs::create_directories(f.destination);
         // fs::exists follows links and reports false here, yet a write to this path would create
         // nothing.txt in the outside folder.
         fs::create_symlink(f.outside / "nothing.txt", f.destination / "__init__.py");
       }},
      {"a link in place of a folder",
       [](const Folders& f) {
         fs::create_directories(f.destination);
         // The path kelvara/version.py would resolve into the outside folder if the link were
         // taken for a folder.
         fs::create_symlink(f.outside, f.destination / "kelvara");
       }},
      {"the connector folder itself a link",
       [](const Folders& f) {
         fs::create_directories(f.destination.parent_path());
         // Just the parent is created, because the link itself must take the destination's name.
         fs::create_symlink(f.outside, f.destination);
       }},
      {"a link to a folder that the source lacks",
       [](const Folders& f) {
         fs::create_directories(f.destination);
         // Clearing away extra must remove the link and leave the contents of its target.
         fs::create_symlink(f.outside, f.destination / "extra");
       }},
      {"a link inside a folder that the source lacks",
       [](const Folders& f) {
         fs::create_directories(f.destination / "retired");
         // The link sits below a folder that is removed whole, so the recursive removal must not
         // descend through it.
         fs::create_symlink(f.outside, f.destination / "retired" / "to-outside");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    c.plant(f);
    const auto outside_before = snapshot(f.outside);
    ASSERT_TRUE(sync_dir(f.source, f.destination).ok());
    EXPECT_EQ(snapshot(f.destination), snapshot(f.source));
    // If the destination were still a link, the snapshot above would walk through it and could
    // match on files written outside; this comparison catches that.
    EXPECT_EQ(snapshot(f.outside), outside_before);
  }
}

TEST(SyncDir, RefusesASourceHoldingALinkBeforeWritingAnything) {
  for (const char* planted : {"kelvara/linked.py", "kelvara/linked-folder"}) {
    SCOPED_TRACE(planted);
    Folders f;
    fs::create_symlink(f.outside / "precious.txt", f.source / planted);
    auto synced = sync_dir(f.source, f.destination);
    ASSERT_FALSE(synced.ok());
    // The message gives the path of the link inside the source, not the target it points to.
    EXPECT_EQ(synced.error(),
              "connector source holds a symbolic link at " + (f.source / planted).string());
    // The source also holds ordinary files, so a copy that met the link halfway would have left a
    // destination behind.
    EXPECT_FALSE(fs::exists(f.destination));
  }
}

TEST(SyncDir, AMissingSourceIsNamed) {
  Folders f;
  auto synced = sync_dir(f.root.path() / "none", f.destination);
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error(), "connector source not found at " + (f.root.path() / "none").string());
  EXPECT_FALSE(fs::exists(f.destination));
}

}  // namespace
}  // namespace install
