// The Linux installer against a local HTTPS feed. A throwaway certificate
// authority is made for the run and handed to the installer as its trusted
// bundle; the signing keys are made with minisign, so no secret is kept.

#include "updates/installer_linux.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/json.hpp"
#include "platform/installed_layout.hpp"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that the feed
// server inherits the test's environment.
extern char** environ;

namespace updates {
namespace {

namespace fs = std::filesystem;

// A file that is missing or can't be opened reads as an empty string, so the comparisons below
// fail with a plain mismatch instead of an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is flushed and closed at the end of the statement, so the text is on disk
// before the next line runs. The parent folder must already exist, because a failed open is not
// reported.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The parentheses run the command in a subshell, so the redirection silences a whole `a && b && c`
// chain and not just its last part. The answer is 0 only when the chain succeeded.
int shell(const std::string& command) {
  return std::system(("( " + command + " ) >/dev/null 2>&1").c_str());
}

// The base64 of a public-key file, as the application configuration holds it.
std::string key_base64(const fs::path& pub) {
  // `-w0` turns off line wrapping. The key reader skips no whitespace, so a wrapped value would be
  // refused as invalid Base64.
  FILE* pipe = ::popen(("base64 -w0 " + pub.string()).c_str(), "r");
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  return out;
}

// The certificates, keys, packages and server are made once and shared by the suite, while each
// test gets an installed copy of its own. Tests therefore may change `root_` freely but must leave
// the signed packages in `served` as they are.
class LinuxInstallerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps runs at the same time apart: process 4321 works in
    // `kelvara-installer-4321`. A folder left by an earlier process with the same id is removed
    // first.
    work_ = new fs::path(fs::temp_directory_path() /
                         ("kelvara-installer-" + std::to_string(::getpid())));
    fs::remove_all(*work_);
    fs::create_directories(*work_ / "served");
    const std::string w = work_->string();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The authority signs itself, then signs the server's request. The address goes into
    // subjectAltName because the feed is reached by IP, and clients match an IP host against that
    // extension rather than rely on the CN.
    ASSERT_EQ(shell("cd " + w + " && openssl req -x509 " + ec +
                    " -keyout ca.key -out ca.pem -days 2 -subj /CN=kelvara-test-ca && "
                    "openssl req " +
                    ec +
                    " -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 && "
                    "printf 'subjectAltName=IP:127.0.0.1' > ext && "
                    "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                    "-out srv.pem -days 2 -extfile ext"),
              0);
    // `-W` makes keys without a password, so neither this step nor the later signing stops at a
    // prompt. The second pair exists to produce a well-formed signature by a key the installer
    // isn't given.
    ASSERT_EQ(shell("cd " + w +
                    " && minisign -G -W -p trusted.pub -s trusted.sec && "
                    "minisign -G -W -p other.pub -s other.sec"),
              0);
    ASSERT_EQ(shell("python3 " KELVARA_SOURCE_DIR "/tests/updates/make_packages.py " + w +
                    "/served 0.2.14"),
              0);
    // The three hostile archives get valid signatures from the trusted key, so their refusal must
    // come from unpacking and not from the signature check. `tampered.tar.gz` gets none, since its
    // case reuses the signature of the good package.
    for (const char* name : {"good", "dotdot", "absolute", "link-out"}) {
      sign(std::string(name) + ".tar.gz", "trusted", "timestamp:1 file:" + std::string(name));
    }
    // The separate output name keeps this from overwriting `good.tar.gz.minisig`, which the other
    // tests need.
    sign("good.tar.gz", "other", "by another key", "good-other.minisig");

    // The server's standard output becomes this pipe, and its first line is the port it listens
    // on. Waiting for that line also keeps the tests from connecting before the server has
    // reported itself.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = KELVARA_SOURCE_DIR "/tests/updates/feed_server.py";
    const std::string served = w + "/served", cert = w + "/srv.pem", key = w + "/srv.key";
    const char* argv[] = {"python3",    script.c_str(), served.c_str(),
                          cert.c_str(), key.c_str(),    nullptr};
    ASSERT_EQ(
        ::posix_spawnp(&server_, "python3", &actions, nullptr, const_cast<char**>(argv), environ),
        0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Reading one byte at a time stops exactly at the line break or at end of file. At most 31
    // bytes are stored, so the zeroed last byte still terminates the text for atoi.
    char line[32] = {};
    for (std::size_t at = 0; at + 1 < sizeof line; ++at) {
      if (::read(out[0], line + at, 1) != 1 || line[at] == '\n') break;
    }
    ::close(out[0]);
    // Output that is empty or not a number gives 0, which the next check turns into a setup
    // failure.
    port_ = std::atoi(line);
    ASSERT_GT(port_, 0);
  }

  static void TearDownTestSuite() {
    // The server id stays 0 when setup failed before the spawn, and kill with 0 would signal the
    // test's own process group. Waiting after the signal reaps the child before its files are
    // removed.
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    fs::remove_all(*work_);
    delete work_;
  }

  // Without `out`, the signature lands beside the package as `<package>.minisig`. The comment is
  // put between single quotes for the shell, so it must not contain one itself.
  static void sign(const std::string& package, const std::string& key, const std::string& comment,
                   const std::string& out = "") {
    const std::string served = (*work_ / "served").string();
    const std::string target = served + "/" + (out.empty() ? package + ".minisig" : out);
    ASSERT_EQ(shell("minisign -S -s " + work_->string() + "/" + key + ".sec -m " + served + "/" +
                    package + " -x " + target + " -t '" + comment + "'"),
              0);
  }

  static std::string url(const std::string& name) {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

  // Serves a feed record under `name` and answers its address.
  static std::string feed(const std::string& name, const std::string& version,
                          const std::string& package_url, const std::string& signature) {
    // The record is written into the folder the server was given. Reusing a name replaces the
    // earlier record, so a feed must be consumed before the next one is written under that name.
    common::Json record = {{"version", version},
                           {"notes", "Faster answers."},
                           {"url", package_url},
                           {"signature", signature}};
    write_file(*work_ / "served" / name, record.dump());
    return url(name);
  }

  static std::string signature_of(const std::string& file) {
    return read_file(*work_ / "served" / file);
  }

  void SetUp() override {
    // Each copy sits alone in a numbered parent such as `installed-1/kelvara`. Anything an install
    // leaves beside it then shows up as an extra entry in that parent.
    root_ = *work_ / ("installed-" + std::to_string(++installs_)) / "kelvara";
    fs::create_directories(root_ / "bin");
    write_file(root_ / "bin" / "kelvara", "#!/bin/sh\necho 0.2.13 > \"$KELVARA_RESTART_MARKER\"\n");
    fs::permissions(root_ / "bin" / "kelvara", fs::perms::owner_all);
    write_file(root_ / platform::kInstallMarker, R"({"version":"0.2.13"})");
  }

  // The running version is fixed at 0.2.13, so a feed offering 0.2.14 counts as newer. The default
  // package cap is 1 MiB, and a test passes a smaller one to provoke the size refusal.
  std::unique_ptr<Installer> installer(const std::string& feed_url,
                                       std::size_t max_package = std::size_t{1} << 20) {
    InstallerSettings settings;
    settings.section.public_key = key_base64(*work_ / "trusted.pub");
    settings.section.trusted_bundle = *work_ / "ca.pem";
    settings.feed_url = feed_url;
    settings.request_limit = std::chrono::seconds(20);
    settings.running_version = "0.2.13";
    LinuxInstallerOptions options;
    options.installed_root = root_;
    options.max_package_bytes = max_package;
    return make_linux_installer(settings, options);
  }

  // Checks three things: the version record is byte for byte the old one, the program still
  // carries the old version, and no staging or backup folder remains next to the copy.
  void expect_untouched() {
    EXPECT_EQ(read_file(root_ / platform::kInstallMarker), R"({"version":"0.2.13"})");
    EXPECT_NE(read_file(root_ / "bin" / "kelvara").find("0.2.13"), std::string::npos);
    for (const auto& item : fs::directory_iterator(root_.parent_path())) {
      EXPECT_EQ(item.path().filename(), "kelvara") << "left behind: " << item.path();
    }
  }

  // Allocated in SetUpTestSuite and deleted in TearDownTestSuite, so it is valid only between the
  // two.
  static inline fs::path* work_ = nullptr;
  static inline pid_t server_ = 0;
  static inline int port_ = 0;
  static inline int installs_ = 0;
  fs::path root_;
};

TEST_F(LinuxInstallerTest, GoodUpdateInstallsAndTheNewVersionStarts) {
  auto updater = installer(
      feed("good.json", "0.2.14", url("good.tar.gz"), signature_of("good.tar.gz.minisig")));
  auto found = updater->check();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.2.14");
  EXPECT_EQ((*found)->notes, "Faster answers.");
  // The release from check is passed on to both download and install, as each step relies on what
  // the one before it answered.
  auto bytes = updater->download(**found);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto installed = updater->install(**found, *bytes);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(*installed, root_ / "bin" / "kelvara");
  EXPECT_EQ(read_file(root_ / platform::kInstallMarker), R"({"version":"0.2.14"})");
  // Shows that a link in the package arrives as a link and not as a copy of what it points to.
  EXPECT_TRUE(fs::is_symlink(root_ / "share" / "kelvara" / "docs"));
  for (const auto& item : fs::directory_iterator(root_.parent_path())) {
    EXPECT_EQ(item.path().filename(), "kelvara") << "left behind: " << item.path();
  }

  // The restart replaces the process with the program the install answered.
  const fs::path marker = root_.parent_path() / "started";
  // A successful restart never returns, so it runs in a child to keep the test process alive. If
  // it does return, `_exit` ends the child at once, without running the rest of the tests or the
  // suite's cleanup a second time.
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("KELVARA_RESTART_MARKER", marker.c_str(), 1);
    (void)restart_installed(*installed);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The script ends with 0. A status of 127 would mean that restart_installed came back without
  // starting anything.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(marker), "0.2.14\n");
}

TEST(RestartInstalled, AProgramThatCannotStartIsAnsweredNotSwallowed) {
  const fs::path missing = fs::temp_directory_path() / "kelvara-no-such-copy" / "bin" / "kelvara";
  const auto restarted = restart_installed(missing);
  ASSERT_FALSE(restarted.ok());
  EXPECT_EQ(restarted.error(), missing.string() + ": No such file or directory");
}

TEST_F(LinuxInstallerTest, NoReleaseNewerThanTheRunningOne) {
  // Covers an equal version, a lower patch and a lower minor. 0.1.99 catches a comparison that
  // looks at the last number alone, since 99 is greater than 13. In each case the check succeeds
  // and answers no release.
  for (const char* version : {"0.2.13", "0.2.12", "0.1.99"}) {
    auto found = installer(feed("old.json", version, url("good.tar.gz"),
                                signature_of("good.tar.gz.minisig")))
                     ->check();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_FALSE(found->has_value()) << version;
  }
}

TEST_F(LinuxInstallerTest, RefusalsLeaveTheInstalledCopyUntouched) {
  std::string good_signature = signature_of("good.tar.gz.minisig");
  std::string edited = good_signature;
  // Both texts are 11 characters long, so only one digit of the trusted comment changes. The
  // package signature still holds, and the refusal has to come from the global signature over the
  // comment.
  edited.replace(edited.find("timestamp:1"), 11, "timestamp:2");
  struct Case {
    std::string name;
    std::string package_url;
    std::string signature;
    std::string expected;  // part of the error text
    std::size_t cap = std::size_t{1} << 20;
  };
  const std::vector<Case> cases = {
      {"tampered package", url("tampered.tar.gz"), good_signature, "does not match its signature"},
      {"another key", url("good.tar.gz"), signature_of("good-other.minisig"),
       "key Kelvara does not trust"},
      {"edited trusted comment", url("good.tar.gz"), edited, "trusted comment was changed"},
      {"plain-HTTP package", "http://127.0.0.1:" + std::to_string(port_) + "/good.tar.gz",
       good_signature, "not HTTPS"},
      {"redirect to HTTP", url("redirect/good.tar.gz"), good_signature, "redirected"},
      {"over the size cap", url("good.tar.gz"), good_signature, "larger than Kelvara accepts", 64},
      {"entry with ../", url("dotdot.tar.gz"), signature_of("dotdot.tar.gz.minisig"),
       "not safe to install"},
      {"absolute entry", url("absolute.tar.gz"), signature_of("absolute.tar.gz.minisig"),
       "not safe to install"},
      {"link leaving the folder", url("link-out.tar.gz"), signature_of("link-out.tar.gz.minisig"),
       "not safe to install"},
  };
  // A refusal may come from check, download or install, depending on the case. The first error is
  // kept and compared with the expected text, so a case refused for the wrong reason fails too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto updater = installer(feed("case.json", "0.2.14", c.package_url, c.signature), c.cap);
    std::string error;
    auto found = updater->check();
    if (!found.ok()) {
      error = found.error();
    } else {
      // The offered version is newer than the running one, so an empty answer here would mean the
      // case never reached the refusal it is meant to test.
      ASSERT_TRUE(found->has_value());
      auto bytes = updater->download(**found);
      if (!bytes.ok()) {
        error = bytes.error();
      } else {
        auto installed = updater->install(**found, *bytes);
        ASSERT_FALSE(installed.ok());
        error = installed.error();
      }
    }
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    expect_untouched();
  }
  // Looks outside the installed copy as well, at an absolute path and in the suite's work folder,
  // because expect_untouched inspects only the copy and its parent.
  EXPECT_FALSE(fs::exists("/tmp/kelvara-absolute"));
  EXPECT_FALSE(fs::exists(root_.parent_path().parent_path() / "escaped"));
}

TEST_F(LinuxInstallerTest, ABuildFolderCopyIsNotInstalled) {
  InstallerSettings settings;
  settings.feed_url = url("good.json");
  // Default options name no installed root. The bytes and the empty signature are invalid too, so
  // the expected message shows that the missing installation is reported ahead of either.
  auto updater = make_linux_installer(settings, LinuxInstallerOptions{});
  auto installed = updater->install(Release{"0.2.14", {}, url("good.tar.gz"), ""}, "bytes");
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "This copy of Kelvara was not installed from a package.");
}

}  // namespace
}  // namespace updates
