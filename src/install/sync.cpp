#include "install/sync.hpp"

#include <system_error>
#include <vector>

#include "install/layout.hpp"

namespace install {
namespace {

namespace fs = std::filesystem;

using Listing = common::Result<std::vector<fs::path>, std::string>;
using Kind = common::Result<fs::file_type, std::string>;

// The folder's entries, listed before anything in it changes.
Listing list(const fs::path& folder) {
  std::error_code error;
  std::vector<fs::path> paths;
  fs::directory_iterator entries(folder, error);
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    paths.push_back(entries->path());
  }
  if (error) return common::err(error.message());
  return paths;
}

// The entry's own kind, a link counting as a link; not_found when absent.
Kind own_kind(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (status.type() == fs::file_type::not_found) return fs::file_type::not_found;
  if (error) return common::err(error.message());
  return status.type();
}

bool is_kept(const fs::path& path) {
  return is_kept_name(path.filename().native());
}

common::Status<std::string> refuse_links(const fs::path& source) {
  auto entries = list(source);
  if (!entries.ok()) return common::err(entries.error());
  for (const fs::path& entry : *entries) {
    if (is_kept(entry)) continue;
    auto kind = own_kind(entry);
    if (!kind.ok()) return common::err(kind.error());
    if (*kind == fs::file_type::symlink) {
      return common::err("connector source holds a symbolic link at " + display_text(entry));
    }
    if (*kind == fs::file_type::directory) {
      if (auto inner = refuse_links(entry); !inner.ok()) return inner;
    }
  }
  return common::ok_unit;
}

common::Status<std::string> remove_entry(const fs::path& path, fs::file_type kind) {
  std::error_code error;
  // remove_all never follows links inside the folder; remove takes a link itself.
  if (kind == fs::file_type::directory) {
    fs::remove_all(path, error);
  } else {
    fs::remove(path, error);
  }
  if (error) return common::err(error.message());
  return common::ok_unit;
}

// Creates the folder (and missing parents); a link in its place is replaced.
common::Status<std::string> make_folder(const fs::path& folder) {
  auto kind = own_kind(folder);
  if (!kind.ok()) return common::err(kind.error());
  if (*kind == fs::file_type::symlink) {
    if (auto removed = remove_entry(folder, *kind); !removed.ok()) return removed;
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return common::err(error.message());
  return common::ok_unit;
}

common::Status<std::string> prune(const fs::path& source, const fs::path& destination) {
  auto entries = list(destination);
  if (!entries.ok()) return common::err(entries.error());
  for (const fs::path& entry : *entries) {
    if (is_kept(entry)) continue;
    auto wanted = own_kind(source / entry.filename());
    if (!wanted.ok()) return common::err(wanted.error());
    if (*wanted != fs::file_type::not_found) continue;
    auto kind = own_kind(entry);
    if (!kind.ok()) return common::err(kind.error());
    if (auto removed = remove_entry(entry, *kind); !removed.ok()) return removed;
  }
  return common::ok_unit;
}

common::Status<std::string> mirror(const fs::path& source, const fs::path& destination) {
  if (auto made = make_folder(destination); !made.ok()) return made;
  if (auto pruned = prune(source, destination); !pruned.ok()) return pruned;
  auto entries = list(source);
  if (!entries.ok()) return common::err(entries.error());
  for (const fs::path& entry : *entries) {
    if (is_kept(entry)) continue;
    const fs::path target = destination / entry.filename();
    auto kind = own_kind(entry);
    if (!kind.ok()) return common::err(kind.error());
    if (*kind == fs::file_type::directory) {
      if (auto inner = mirror(entry, target); !inner.ok()) return inner;
      continue;
    }
    // Copying onto a link would write wherever it points: take the link away first.
    auto existing = own_kind(target);
    if (!existing.ok()) return common::err(existing.error());
    if (*existing == fs::file_type::symlink) {
      if (auto removed = remove_entry(target, *existing); !removed.ok()) return removed;
    }
    std::error_code error;
    fs::copy_file(entry, target, fs::copy_options::overwrite_existing, error);
    if (error) return common::err(error.message());
  }
  return common::ok_unit;
}

}  // namespace

common::Status<std::string> sync_dir(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  if (!fs::is_directory(source, error)) {
    return common::err("connector source not found at " + display_text(source));
  }
  if (auto refused = refuse_links(source); !refused.ok()) return refused;
  return mirror(source, destination);
}

}  // namespace install
