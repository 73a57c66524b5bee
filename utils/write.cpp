// SPDX-License-Identifier: Apache-2.0
// Key files go where their paths lead, and to nobody the old file did not already trust. Each
// path's file is opened exactly as it was checked (write_place.cpp), and what happens next is
// decided from that descriptor: a regular file that this user owns, whose group, mode and ACL a
// new file can carry exactly, is replaced whole (written and synced beside it, renamed over it,
// the directory synced), so the path holds its old content or all of the new one whatever
// happens; anything else is written in place through the descriptor.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <quorvane/utils/file_descriptor.hpp>
#include <quorvane/utils/system_error.hpp>
#include <quorvane/utils/utils_internal.hpp>
#include <quorvane/utils/write_internal.hpp>
#include <quorvane/utils/write_lock.hpp>
#include <quorvane/utils/write_place.hpp>
#include <quorvane/utils/write_temporary.hpp>

namespace quorvane::utils {

namespace {

constexpr int kAttempts = 8;

using detail::FileDescriptor;
using detail::OpenAtRetrying;

using detail::AclOf;
using detail::AppendOnly;
using detail::FsyncRetrying;
using detail::Holds;
using detail::Identity;
using detail::MakeTemporary;
using detail::MatchOwnership;
using detail::Opened;
using detail::OpenLocked;
using detail::Place;
using detail::TemporaryName;
using detail::TemporaryNameFor;
constexpr auto identityOf = detail::IdentityOf;

[[nodiscard]] Result<void> writeAll(int fd, std::span<const std::uint8_t> data,
                                    const std::filesystem::path& shown,
                                    const detail::WriteFunction& write) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("write", shown, errno));
    }
    // A file that accepts nothing is full; never report a short file as written.
    if (n == 0) return std::unexpected(SystemError("write", shown, ENOSPC));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Whether `size` bytes written from the start of a regular file would pass RLIMIT_FSIZE.
bool beyondSizeLimit(std::size_t size) noexcept {
  struct rlimit limit{};
  return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         size > limit.rlim_cur;
}

// Where each file replaced so far went: a path given twice expects, the second time, the file
// put there the first.
using Replacements = std::vector<std::pair<Identity, Identity>>;

// Takes back a file that this run's open created, while it is still at its name.
void discardCreated(const Opened& opened) noexcept {
  if (opened.created && Holds(opened.place, opened.st)) {
    ::unlinkat(opened.place.dir.get(), opened.place.name.c_str(), 0);
  }
}

// One file on its way: opened, and when it is to be replaced, written and synced in a temporary
// beside it; not yet at its path.
class Staged {
 public:
  Staged(FileWrite file, Opened opened) : file_(std::move(file)), opened_(std::move(opened)) {}
  Staged(Staged&& other) noexcept
      : file_(std::move(other.file_)),
        opened_(std::move(other.opened_)),
        temporary_(std::move(other.temporary_)),
        directory_(std::move(other.directory_)),
        named_(std::exchange(other.named_, {})),
        self_(other.self_),
        replace_(other.replace_) {}
  Staged& operator=(Staged&& other) noexcept {
    Release();
    file_ = std::move(other.file_);
    opened_ = std::move(other.opened_);
    temporary_ = std::move(other.temporary_);
    directory_ = std::move(other.directory_);
    named_ = std::exchange(other.named_, {});
    self_ = other.self_;
    replace_ = other.replace_;
    return *this;
  }
  ~Staged() { Release(); }

  [[nodiscard]] const FileWrite& file() const noexcept { return file_; }
  [[nodiscard]] bool replaces() const noexcept { return replace_; }
  [[nodiscard]] const Place& place() const noexcept { return opened_.place; }
  [[nodiscard]] int temporary() const noexcept { return temporary_.get(); }
  // The file's directory opened for reading, to be synced; invalid where it may not be read.
  [[nodiscard]] int directory() const noexcept { return directory_.get(); }

  // Picks replacement or writing in place; for a replacement, writes and syncs the temporary.
  [[nodiscard]] Result<void> Prepare(const detail::WriteFunction& write);
  // Puts the content at its path. False when the path no longer holds the file opened.
  [[nodiscard]] Result<bool> Commit(const detail::WriteFunction& write, Replacements& replaced);
  // Takes back a file this run created, when nothing was put in it.
  void Discard() noexcept;
  // Closes what is still open; in place, a failed close is a failed write.
  [[nodiscard]] Result<void> Close();
  // Lets go of everything: the temporary's name (emptied first, so that no copy of the key
  // stays where the name cannot be removed), the descriptors and with them the lock.
  void Release() noexcept;

 private:
  // Empties the temporary, then takes its name away and closes it.
  void dropTemporary() noexcept;
  // Truncates the file opened and writes the content into it.
  [[nodiscard]] Result<bool> writeInPlace(const detail::WriteFunction& write);

  FileWrite file_;
  Opened opened_;
  FileDescriptor temporary_;
  FileDescriptor directory_;
  // The temporary's name in the file's directory, while it has one.
  std::optional<TemporaryName> named_;
  std::array<char, 32> self_{};  // the unnamed temporary's name in /proc, for linkat
  bool replace_ = false;
};

Result<void> Staged::Prepare(const detail::WriteFunction& write) {
  // Beyond RLIMIT_FSIZE the kernel stops the process in the middle of a write (SIGXFSZ).
  if (S_ISREG(opened_.st.st_mode) && beyondSizeLimit(file_.data.size())) {
    return std::unexpected(SystemError("write", file_.path, EFBIG));
  }
  // A file that must not be written in place is refused where it cannot be replaced.
  const Result<void> inPlace =
      opened_.fresh ? Result<void>(std::unexpected(SystemError("open", file_.path, EACCES)))
                    : Result<void>();
  if (!S_ISREG(opened_.st.st_mode) || !opened_.place.known || opened_.st.st_uid != ::geteuid()) {
    return inPlace;
  }
  // A file with an ACL is rewritten in place, unless this run made it: its ACL is then the one
  // that the directory gives every new file, the temporary's too.
  const auto oldAcl = AclOf(opened_.fd.get());
  if (!oldAcl || (!oldAcl->empty() && !opened_.created && !opened_.fresh)) return inPlace;
  // Opened now, before any file is put in place, so that a success is always synced; a
  // directory that may not be read cannot be synced (nor its flags read).
  directory_ = FileDescriptor(OpenAtRetrying(place().dir.get(), ".", O_RDONLY | O_DIRECTORY));
  if (!directory_.valid() && errno != EACCES) {
    return std::unexpected(SystemError("open", file_.path, errno));
  }
  if (directory_.valid() && AppendOnly(directory_.get())) return inPlace;
  const mode_t mode = opened_.fresh ? file_.mode : 0600;
  if (const int reason = MakeTemporary(place(), mode, temporary_, named_); reason != 0) {
    // A directory that takes no new file may still hold a key file that can be written.
    if (reason == EACCES || reason == EPERM || reason == EROFS) return inPlace;
    return std::unexpected(SystemError("open", file_.path, reason));
  }
  // A fresh file keeps the mode and group it was made with; any other takes the old file's.
  if (!opened_.fresh) {
    auto matched = MatchOwnership(temporary_.get(), opened_.st, *oldAcl, file_.path);
    if (!matched) return std::unexpected(std::move(matched.error()));
    if (!*matched) {
      dropTemporary();
      return {};
    }
  }
  std::snprintf(self_.data(), self_.size(), "/proc/self/fd/%d", temporary_.get());
  replace_ = true;
  if (auto written = writeAll(temporary_.get(), file_.data, file_.path, write); !written) {
    return written;
  }
  if (FsyncRetrying(temporary_.get()) != 0) {
    return std::unexpected(SystemError("sync", file_.path, errno));
  }
  return {};
}

Result<bool> Staged::writeInPlace(const detail::WriteFunction& write) {
  const int fd = opened_.fd.get();
  const bool regular = S_ISREG(opened_.st.st_mode);
  if (regular && ::ftruncate(fd, 0) != 0) {
    return std::unexpected(SystemError("truncate", file_.path, errno));
  }
  if (auto written = writeAll(fd, file_.data, file_.path, write); !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (regular && FsyncRetrying(fd) != 0) {
    return std::unexpected(SystemError("sync", file_.path, errno));
  }
  return true;
}

Result<bool> Staged::Commit(const detail::WriteFunction& write, Replacements& replaced) {
  if (!replace_) return writeInPlace(write);
  const Identity opened = identityOf(opened_.st);
  Identity expected = opened;
  for (const auto& [from, to] : replaced) {
    if (from == expected) expected = to;
  }
  const int dir = place().dir.get();
  struct stat now{};
  // Another name of the file opened (a hard link) still holds it after the first was replaced.
  if (::fstatat(dir, place().name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      (identityOf(now) != expected && identityOf(now) != opened)) {
    return false;
  }
  if (!named_) {
    for (int attempt = 0; attempt < kAttempts && !named_; ++attempt) {
      const auto candidate = TemporaryNameFor(place().name);
      if (::linkat(AT_FDCWD, self_.data(), dir, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named_ = candidate;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (!named_) return std::unexpected(SystemError("rename", file_.path, errno));
  }
  if (::renameat(dir, named_->c_str(), dir, place().name.c_str()) != 0) {
    // A file mounted over the name stays where it is, and is written there as any open would.
    if (errno == EBUSY && !opened_.fresh) {
      dropTemporary();
      replace_ = false;
      return writeInPlace(write);
    }
    return std::unexpected(SystemError("rename", file_.path, errno));
  }
  named_.reset();
  struct stat put{};
  if (::fstat(temporary_.get(), &put) == 0) replaced.emplace_back(identityOf(now), identityOf(put));
  return true;
}

void Staged::Discard() noexcept {
  discardCreated(opened_);
}

void Staged::dropTemporary() noexcept {
  if (named_) {
    if (temporary_.valid()) {
      // Best effort: the name goes next whether or not the key could be cut from the file.
      [[maybe_unused]] const int cut = ::ftruncate(temporary_.get(), 0);
    }
    ::unlinkat(place().dir.get(), named_->c_str(), 0);
    named_.reset();
  }
  temporary_ = FileDescriptor();
}

void Staged::Release() noexcept {
  dropTemporary();
  directory_ = FileDescriptor();
  opened_.fd = FileDescriptor();
}

Result<void> Staged::Close() {
  const bool inPlace = !replace_ && opened_.fd.valid();
  if (opened_.fd.valid() && opened_.fd.Close() != 0 && inPlace) {
    return std::unexpected(SystemError("close", file_.path, errno));
  }
  if (temporary_.valid() && temporary_.Close() != 0) {
    return std::unexpected(SystemError("close", file_.path, errno));
  }
  return {};
}

// Staging allocates: memory running out there takes back what this run created, then goes on
// up as the exception it is.
[[nodiscard]] Result<Staged> stage(const FileWrite& file, bool first,
                                   const detail::WriteFunction& write) {
  auto opened = first ? OpenLocked(file) : detail::OpenChecked(file);
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::optional<Staged> staged;
  try {
    FileWrite copy = file;
    staged.emplace(std::move(copy), std::move(*opened));
  } catch (...) {
    discardCreated(*opened);
    throw;
  }
  try {
    if (auto prepared = staged->Prepare(write); !prepared) {
      staged->Discard();
      return std::unexpected(std::move(prepared.error()));
    }
  } catch (...) {
    staged->Discard();
    throw;
  }
  // The new file takes the lock too, so that a writer who opens it once it is in place waits.
  if (first && staged->replaces()) {
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    (void)::fcntl(staged->temporary(), F_OFD_SETLK, &lock);
  }
  return std::move(*staged);
}

// Makes the renames durable: each directory that received a file is synced once. Allocates
// nothing until it fails: it runs after files were put in place.
[[nodiscard]] Result<void> syncDirectories(std::span<const Staged> staged) {
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (!staged[i].replaces()) continue;
    const Identity id = identityOf(staged[i].place().dirStat);
    const auto same = [&](const Staged& before) {
      return before.replaces() && identityOf(before.place().dirStat) == id;
    };
    if (std::ranges::any_of(staged.first(i), same)) continue;
    // EINVAL: a file system without directory sync.
    const int dir = staged[i].directory();
    if (dir >= 0 && FsyncRetrying(dir) != 0 && errno != EINVAL) {
      return std::unexpected(SystemError("sync", staged[i].file().path, errno));
    }
  }
  return {};
}

}  // namespace

namespace detail {

Result<void> WriteFilesWith(std::span<const FileWrite> files, const WriteFunction& write) {
  // Every file is opened, and written and synced beside its path where it is to be replaced,
  // before the first one is put in place: a failure or a kill up to there leaves every path as
  // it was. Past the first rename nothing allocates but a failure's message, so that a file put
  // in place is never reported as failed.
  std::vector<Staged> staged;
  Replacements replaced;
  std::optional<Error> failed;
  std::size_t placed = 0;   // how many files are in place
  std::size_t current = 0;  // the file being worked on
  // The files put in place before a failure stay there, durably; those not put in place that
  // this call created go again.
  const auto undo = [&]() noexcept {
    for (std::size_t j = placed; j < staged.size(); ++j)
      staged[j].Discard();
    // The first failure is the one the caller hears of.
    if (auto synced = syncDirectories(std::span(staged).first(placed)); !synced) {
      // The failure that got here is the one to report.
    }
  };
  try {
    staged.reserve(files.size());
    replaced.reserve(files.size());
    for (; current < files.size(); ++current) {
      auto one = stage(files[current], staged.empty(), write);
      if (!one) {
        failed = std::move(one.error());
        break;
      }
      staged.push_back(std::move(*one));
    }
    for (current = 0; current < staged.size(); ++current) {
      auto committed = staged[current].Commit(write, replaced);
      // Someone else put another file at the path meanwhile: start that file again from its
      // open.
      for (int attempt = 1; committed && !*committed && attempt < kAttempts; ++attempt) {
        staged[current].Release();
        auto again = stage(staged[current].file(), current == 0, write);
        if (!again) {
          undo();
          return std::unexpected(std::move(again.error()));
        }
        staged[current] = std::move(*again);
        committed = staged[current].Commit(write, replaced);
      }
      if (!committed || !*committed) {
        undo();
        if (!committed) return std::unexpected(std::move(committed.error()));
        return std::unexpected(SystemError("rename", staged[current].file().path, EAGAIN));
      }
      placed = current + 1;
    }
  } catch (const std::bad_alloc&) {
    undo();
    const std::size_t at = std::min(current, files.size() - 1);
    return Fail(ErrorKind::OutOfMemory, SystemError("write", files[at].path, ENOMEM).message());
  }
  // The renames follow one another closely; the directories are synced after the last.
  if (auto synced = syncDirectories(staged); !synced) return synced;
  for (auto& one : staged) {
    if (auto closed = one.Close(); !closed) return closed;
  }
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

}  // namespace detail

Result<void> WriteFiles(std::span<const FileWrite> files) {
  return detail::WriteFilesWith(files, ::write);
}

Result<void> WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                       mode_t mode) {
  const FileWrite file{path, data, mode};
  return WriteFiles({&file, 1});
}

}  // namespace quorvane::utils
