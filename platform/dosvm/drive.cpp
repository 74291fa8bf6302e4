/*
 * Turns DOS paths into host paths below root_ and DOS handles into host file descriptors. The
 * calls that take a path pass it through resolve first, which works on the text before it looks at
 * the host's directories. Opened descriptors go into a fixed table whose slot number gives the
 * handle, together with the PSP that owns them. A slot with a negative fd is free, and the drive
 * closes what is still open when it is destroyed.
 */
#include "platform/dosvm/drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "platform/dosvm/errors.h"

namespace dosvm {
namespace {


std::string upper(const std::string& s) {
  std::string out = s;
  // The cast matters: toupper is undefined for the negative values that a signed char gives to
  // bytes above 0x7F.
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool valid_name(const std::string& name) {
  for (unsigned char c : name) {
    // The control-character test has to come first, because strchr would also find a NUL byte at
    // the end of the list.
    if (c < 0x20 || std::strchr("\"*+,:;<=>?[]|", c) != nullptr) return false;
  }
  return true;
}

// The entry of dir whose name is name in DOS's upper case; the upper-case
// name itself when there is none (a file about to be created).
std::string host_entry(const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  // When host names differ just in case, the first one the directory yields wins. A directory that
  // cannot be opened yields no entries, so the name itself is returned.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string found = e.path().filename().string();
    if (upper(found) == name) return found;
  }
  return name;
}

}  // namespace

Drive::~Drive() {
  for (Open& o : open_) {
    if (o.fd >= 0) ::close(o.fd);
  }
}

int Drive::resolve(const std::string& path, std::filesystem::path& host,
                   std::string* dos_name) const {
  std::string rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (std::toupper(static_cast<unsigned char>(rest[0])) != 'C') return kErrPathNotFound;
    rest = rest.substr(2);
  }
  std::vector<std::string> parts;
  std::string part;
  // Runs one step past the end so that the last part is handled like one followed by a separator.
  // "C:\DOS\..\GAME.COM" pushes DOS, pops it, pushes GAME.COM and comes out as "C:\GAME.COM".
  // There is no current directory: a path without a leading separator also starts at the root.
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != '\\' && rest[i] != '/') {
      part.push_back(rest[i]);
      continue;
    }
    if (part == "..") {
      if (parts.empty()) return kErrPathNotFound;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      if (!valid_name(part)) return kErrPathNotFound;
      parts.push_back(upper(part));
    }
    part.clear();
  }
  // The root itself names no file.
  if (parts.empty()) return kErrPathNotFound;
  host = root_;
  std::string name = "C:";
  for (size_t i = 0; i < parts.size(); ++i) {
    host /= host_entry(host, parts[i]);
    name += "\\" + parts[i];
    std::error_code ec;
    // The parts before the last must be existing directories; the last may be missing, which
    // create depends on.
    if (i + 1 < parts.size() && !std::filesystem::is_directory(host, ec)) return kErrPathNotFound;
  }
  if (dos_name) *dos_name = name;
  return 0;
}

int Drive::read_file(const std::string& path, size_t max, std::vector<uint8_t>& out,
                     std::string& dos_name) const {
  std::filesystem::path host;
  if (int err = resolve(path, host, &dos_name)) return err;
  int fd = ::open(host.c_str(), O_RDONLY);
  if (fd < 0) return kErrFileNotFound;
  struct stat st {};
  // Checks the opened descriptor rather than the path, so type and size belong to the very file
  // that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kErrFileNotFound;
  }
  if (size_t(st.st_size) > max) {
    ::close(fd);
    return kErrNoMemory;
  }
  out.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  // If the reads come up short, out keeps just the bytes obtained and no zero padding.
  out.resize(got);
  return 0;
}

// Takes over fd: it lands in the lowest free slot, or is closed here when the table is full. Slot
// 2 gives handle 7, and the 15 slots give handles 5 to 19.
int Drive::add(int fd, uint16_t owner, uint16_t& handle) {
  for (size_t i = 0; i < open_.size(); ++i) {
    if (open_[i].fd < 0) {
      open_[i] = Open{fd, owner};
      handle = uint16_t(kFirstFileHandle + i);
      return 0;
    }
  }
  ::close(fd);
  return kErrTooManyFiles;
}

Drive::Open* Drive::find(uint16_t handle) {
  // The lower bound is tested first, as the subtraction would go negative for the standard
  // handles.
  if (handle < kFirstFileHandle || size_t(handle - kFirstFileHandle) >= open_.size()) return nullptr;
  Open* o = &open_[handle - kFirstFileHandle];
  return o->fd >= 0 ? o : nullptr;
}

int Drive::create(const std::string& path, uint16_t owner, uint16_t& handle) {
  std::filesystem::path host;
  if (int err = resolve(path, host, nullptr)) return err;
  // O_NOFOLLOW makes a symbolic link as the last part fail, which comes back as error 5.
  int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (fd < 0) return kErrAccessDenied;
  return add(fd, owner, handle);
}

int Drive::open(const std::string& path, uint8_t mode, uint16_t owner, uint16_t& handle) {
  static constexpr int kModes[] = {O_RDONLY, O_WRONLY, O_RDWR};
  // The low three bits hold the access mode, which also indexes kModes; the higher bits are
  // ignored. Mode 0x42 opens for reading and writing.
  if ((mode & 7) > 2) return kErrBadAccess;
  std::filesystem::path host;
  if (int err = resolve(path, host, nullptr)) return err;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(host, ec)) return kErrFileNotFound;
  int fd = ::open(host.c_str(), kModes[mode & 7] | O_NOFOLLOW);
  if (fd < 0) return kErrAccessDenied;
  return add(fd, owner, handle);
}

int Drive::close(uint16_t handle) {
  Open* o = find(handle);
  if (!o) return kErrBadHandle;
  ::close(o->fd);
  *o = Open{};
  return 0;
}

int Drive::write(uint16_t handle, const uint8_t* data, uint16_t size, uint16_t& written) {
  Open* o = find(handle);
  if (!o) return kErrBadHandle;
  written = 0;
  if (size == 0) {
    // DOS cuts the file at the current position on a write of nothing.
    off_t at = lseek(o->fd, 0, SEEK_CUR);
    if (at < 0 || ftruncate(o->fd, at) != 0) return kErrAccessDenied;
    return 0;
  }
  // The host may accept fewer bytes than asked, so the rest is offered again until everything is
  // written or a write fails.
  while (written < size) {
    ssize_t n = ::write(o->fd, data + written, size - written);
    if (n <= 0) return kErrAccessDenied;
    written = uint16_t(written + n);
  }
  return 0;
}

int Drive::remove(const std::string& path) {
  std::filesystem::path host;
  if (int err = resolve(path, host, nullptr)) return err;
  std::error_code ec;
  // Looks at the entry itself and not at a link's target, so a symbolic link, like a directory, is
  // refused with error 5.
  auto st = std::filesystem::symlink_status(host, ec);
  if (ec || !std::filesystem::exists(st)) return kErrFileNotFound;
  if (!std::filesystem::is_regular_file(st)) return kErrAccessDenied;
  return ::unlink(host.c_str()) == 0 ? 0 : kErrAccessDenied;
}

void Drive::close_owned(uint16_t owner) {
  for (Open& o : open_) {
    if (o.fd >= 0 && o.owner == owner) {
      ::close(o.fd);
      o = Open{};
    }
  }
}

}  // namespace dosvm
