/*
 * Splits paths into components, rebuilds text from them for system calls, lists directories and
 * creates directory trees. Parsing and joining work on text alone: "." and ".." stay as ordinary
 * components and no link is resolved. The status queries ask the file system anew at each call and
 * keep no result. YRCPathIterator builds each entry's path with the same parent and join
 * operations, and create_directory hands its text to mkdirp.
 */
#include "core/filelog/path.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

YRCPath::YRCPath() = default;

YRCPath::YRCPath(const char* text) {
  Parse(text);
}

YRCPath::YRCPath(const std::string& text) {
  Parse(text.c_str());
}

YRCPath::YRCPath(const YRCPath&) = default;
YRCPath::YRCPath(YRCPath&&) = default;
YRCPath& YRCPath::operator=(const YRCPath&) = default;
YRCPath& YRCPath::operator=(YRCPath&&) = default;
YRCPath::~YRCPath() = default;

// "/a//b/" gives the absolute flag and the components "a" and "b". Null and "" both give an empty
// relative path.
void YRCPath::Parse(const char* text) {
  components_.clear();
  absolute_ = false;
  if (!text)
    return;
  absolute_ = text[0] == '/';
  const char* p = text;
  while (*p) {
    const char* slash = strchr(p, '/');
    const size_t len = slash ? static_cast<size_t>(slash - p) : strlen(p);
    if (len > 0)
      components_.emplace_back(p, len);
    if (!slash)
      break;
    p = slash + 1;
  }
}

// The root has no components and comes out as "/", while an empty relative path comes out as "".
std::string YRCPath::str(int type) const {
  std::string out;
  if (absolute_)
    out.push_back('/');
  for (size_t i = 0; i < components_.size(); ++i) {
    if (i > 0)
      out.push_back('/');
    out += components_[i];
  }
  return out;
}

std::string YRCPath::filename() const {
  return components_.empty() ? std::string() : components_.back();
}

// Takes what follows the last dot: "a.tar.gz" gives "gz", ".conf" gives "conf", and a name without
// a dot or ending in one gives "".
std::string YRCPath::extension() const {
  const std::string name = filename();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos)
    return std::string();
  return name.substr(dot + 1);
}

// The root is its own parent, and the empty relative path yields "..". A single component such as
// "a" yields the empty path.
YRCPath YRCPath::parent_path() const {
  YRCPath parent(*this);
  if (parent.components_.empty()) {
    if (!parent.absolute_)
      parent.components_.push_back("..");
    return parent;
  }
  parent.components_.pop_back();
  return parent;
}

// The left side decides whether the result is absolute, so "a" joined with "/b" is "a/b".
YRCPath YRCPath::operator/(const YRCPath& other) const {
  YRCPath joined(*this);
  joined.components_.insert(joined.components_.end(), other.components_.begin(),
                            other.components_.end());
  return joined;
}

bool YRCPath::exists() const {
  struct stat st;
  return stat(str().c_str(), &st) == 0;
}

bool YRCPath::is_directory() const {
  struct stat st;
  return stat(str().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool YRCPath::is_file() const {
  struct stat st;
  return stat(str().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A failed query also returns 0, so the result alone does not tell a missing file from an empty
// one.
off_t YRCPath::file_size() const {
  struct stat st;
  if (stat(str().c_str(), &st) != 0)
    return 0;
  return st.st_size;
}

time_t YRCPath::last_modified_time() const {
  struct stat st;
  if (stat(str().c_str(), &st) != 0)
    return 0;
  return st.st_mtime;
}

bool YRCPath::is_symlink() const {
  struct stat st;
  return lstat(str().c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// unlink acts on the entry itself, so a symbolic link is removed and its target stays.
bool YRCPath::remove_file() const {
  return unlink(str().c_str()) == 0;
}

bool YRCPath::create_directory() const {
  return mkdirp(str().c_str(), 0700) == 0;
}

void YRCPathIterator::DirCloser::operator()(DIR* dir) const {
  if (dir)
    closedir(dir);
}

YRCPathIterator::YRCPathIterator() = default;

// A directory that cannot be opened gives an iterator that is not valid, the same state as after
// the last entry.
YRCPathIterator::YRCPathIterator(const YRCPath& directory) {
  DIR* dir = opendir(directory.str().c_str());
  if (!dir)
    return;
  dir_.reset(dir, DirCloser());
  // The first step replaces the last component, so start below the
  // directory.
  path_ = directory / YRCPath(".");
  Advance();
}

YRCPathIterator::YRCPathIterator(const YRCPathIterator&) = default;
YRCPathIterator& YRCPathIterator::operator=(const YRCPathIterator&) = default;
YRCPathIterator::~YRCPathIterator() = default;

// Moves this iterator as well as returning a copy. Copies read from one directory stream, so an
// entry consumed through one is not delivered to another.
YRCPathIterator YRCPathIterator::next() {
  Advance();
  return *this;
}

void YRCPathIterator::Advance() {
  if (!dir_)
    return;
  while (struct dirent* entry = readdir(dir_.get())) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
      continue;
    // Dropping the previous name first keeps the path at one level: "logs/." becomes "logs/a",
    // then "logs/b".
    path_ = path_.parent_path() / YRCPath(entry->d_name);
    return;
  }
  // End of the listing: close the handle for every copy.
  dir_.reset();
  path_ = YRCPath();
}

namespace {

// Collapses runs of "/" into one and drops a trailing "/" (but keeps "/").
std::string path_normalize(const char* path) {
  std::string out;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' && !out.empty() && out.back() == '/')
      continue;
    out.push_back(*p);
  }
  while (out.size() > 1 && out.back() == '/')
    out.pop_back();
  return out;
}

int mkdirp_normalized(const std::string& path, mode_t mode) {
  if (path.empty())
    return -1;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return 0;
    errno = ENOTDIR;
    return -1;
  }
  const size_t slash = path.rfind('/');
  // For "a/b/c" the calls go down to "a", which has no slash, and directories are then made from
  // the top. A slash at index 0 means the parent is the root, which needs no creation.
  if (slash != std::string::npos && slash > 0) {
    if (mkdirp_normalized(path.substr(0, slash), mode) != 0)
      return -1;
  }
  if (mkdir(path.c_str(), mode) == 0)
    return 0;
  // Another thread or process may have created the directory after the stat above, which still
  // counts as success.
  if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return 0;
  return -1;
}

}  // namespace

int mkdirp(const char* path, mode_t mode) {
  if (!path)
    return -1;
  return mkdirp_normalized(path_normalize(path), mode);
}
