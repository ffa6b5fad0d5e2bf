#ifndef CORE_FILELOG_PATH_H_
#define CORE_FILELOG_PATH_H_

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

// A path value: components split at "/" with empty pieces dropped (so a//b/
// and a/b are the same path) and an absolute flag from a leading "/".
class YRCPath {
 public:
  // The only form used: components separated by "/".
  static constexpr int kNativeFormat = 1;

  YRCPath();
  YRCPath(const char* text);         // NOLINT(runtime/explicit)
  YRCPath(const std::string& text);  // NOLINT(runtime/explicit)
  YRCPath(const YRCPath&);
  YRCPath(YRCPath&&);
  YRCPath& operator=(const YRCPath&);
  YRCPath& operator=(YRCPath&&);
  ~YRCPath();

  std::string str(int type = kNativeFormat) const;
  bool empty() const { return components_.empty(); }
  int type() const { return type_; }
  bool is_absolute() const { return absolute_; }
  const std::vector<std::string>& components() const { return components_; }

  std::string filename() const;
  std::string extension() const;
  YRCPath parent_path() const;
  YRCPath operator/(const YRCPath& other) const;

  // File status queries; these follow symbolic links.
  bool exists() const;
  bool is_directory() const;
  bool is_file() const;
  off_t file_size() const;
  time_t last_modified_time() const;

  // Status of the entry itself, never of what a symbolic link names.
  bool is_symlink() const;

  bool remove_file() const;
  // Creates the directory and its missing parents, private to the user.
  bool create_directory() const;

 private:
  void Parse(const char* text);

  int type_ = kNativeFormat;
  bool absolute_ = false;
  std::vector<std::string> components_;
};

// Lists one directory. Copies share the directory handle, which is closed
// when the listing reaches its end; "." and ".." are skipped.
class YRCPathIterator {
 public:
  YRCPathIterator();
  explicit YRCPathIterator(const YRCPath& directory);
  YRCPathIterator(const YRCPathIterator&);
  YRCPathIterator& operator=(const YRCPathIterator&);
  ~YRCPathIterator();

  bool valid() const { return dir_ != nullptr; }
  // Full path of the current entry: directory / entry name.
  const YRCPath& path() const { return path_; }
  // Moves to the following entry and returns an iterator on it.
  YRCPathIterator next();

 private:
  struct DirCloser {
    void operator()(DIR* dir) const;
  };

  void Advance();

  YRCPath path_;
  std::shared_ptr<DIR> dir_;
};

// Creates |path| and its missing parents with |mode|; an existing directory
// counts as success. 0 on success, -1 on failure (or a null path).
int mkdirp(const char* path, mode_t mode);

#endif  // CORE_FILELOG_PATH_H_
