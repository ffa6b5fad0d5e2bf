// The layers of the source tree, checked on its #include lines: each layer
// uses only the layers below it (base, net, core, platform/ios), and inside
// core/ the data classes, buffers and file log (core/include, core/basic,
// core/filelog) never reach the shared services (core/common), which never
// reach the modules; a module uses no other module, only the engine uses
// them all. Every target sees the whole source root, so only this test keeps
// the rule.

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

namespace fs = std::filesystem;

// Where a file of the tree lies, as far as the layering goes.
struct Unit {
  int rank;            // 0 base, 1 net, 2 core below the services,
                       // 3 core/common, 4 modules, 5 engine, 6 platform/ios
  std::string module;  // the module's folder name, for rank 4
};

// The unit of a path relative to the top of the tree; none for files outside
// the library (tests, benchmarks, examples).
std::optional<Unit> UnitOf(const std::string& path) {
  auto under = [&](const char* folder) {
    const std::string prefix = std::string(folder) + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
  };
  // The public engine's definitions forward to the engine's implementation,
  // so they sit at the engine's level although the header is a data class's
  // neighbour.
  if (path == "core/include/im_engine.cc")
    return Unit{5, "engine"};
  if (under("base"))
    return Unit{0, ""};
  if (under("net"))
    return Unit{1, ""};
  if (under("core/basic") || under("core/filelog") || under("core/include"))
    return Unit{2, ""};
  if (under("core/common"))
    return Unit{3, ""};
  if (under("core/module")) {
    const size_t start = sizeof("core/module/") - 1;
    const size_t slash = path.find('/', start);
    if (slash == std::string::npos)
      return Unit{4, ""};
    const std::string module = path.substr(start, slash - start);
    return module == "engine" ? Unit{5, module} : Unit{4, module};
  }
  if (under("core"))
    return Unit{3, ""};  // anything else in core counts as a service
  if (under("platform/ios"))
    return Unit{6, ""};
  return std::nullopt;
}

bool IsLibraryPath(const std::string& path) {
  return UnitOf(path).has_value();
}

// Whether the library file |from| may include the file |to| (both relative
// to the top of the tree).
bool MayInclude(const std::string& from, const std::string& to) {
  const std::optional<Unit> a = UnitOf(from);
  const std::optional<Unit> b = UnitOf(to);
  if (!a)
    return true;  // tests and tools may use anything
  if (!b)
    return false;  // the library never uses tests, benchmarks or examples
  if (a->rank == 4 && b->rank == 4)
    return a->module == b->module;
  return b->rank <= a->rank;
}

// Reads `#include "x"`, `#include <x>` and their #import forms, blanks
// allowed around the hash.
bool ParseDirective(const std::string& text, char* quote, std::string* named) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos || text[i] != '#')
    return false;
  i = text.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos)
    return false;
  bool found = false;
  for (const char* word : {"include", "import"}) {
    const size_t length = strlen(word);
    if (text.compare(i, length, word) == 0) {
      i += length;
      found = true;
      break;
    }
  }
  if (!found)
    return false;
  i = text.find_first_not_of(" \t", i);
  if (i == std::string::npos || (text[i] != '"' && text[i] != '<'))
    return false;
  *quote = text[i];
  const size_t end = text.find(*quote == '"' ? '"' : '>', i + 1);
  if (end == std::string::npos || end == i + 1)
    return false;
  *named = text.substr(i + 1, end - i - 1);
  return true;
}

struct IncludeLine {
  std::string file;  // relative to the top
  int line;
  std::string target;  // relative to the top
};

// Every #include and #import of the library's files that names a file of the
// tree: quoted names are looked up beside the including file first, then at
// the top (the include root of every target); names in angle brackets at the
// top only. Names of files outside the tree (system and package headers) are
// not listed.
std::vector<IncludeLine> ReadIncludes(const fs::path& root) {
  std::vector<IncludeLine> result;
  for (auto it = fs::recursive_directory_iterator(root);
       it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (it->is_directory() && ((it.depth() == 0 && name == "build") ||
                               (!name.empty() && name[0] == '.'))) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = path.extension().string();
    if (!it->is_regular_file() ||
        (ext != ".h" && ext != ".cc" && ext != ".mm" && ext != ".m")) {
      continue;
    }
    const std::string relative = fs::relative(path, root).generic_string();
    if (!IsLibraryPath(relative))
      continue;
    std::ifstream in(path);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
      char quote = 0;
      std::string named;
      if (!ParseDirective(text, &quote, &named))
        continue;
      std::vector<fs::path> candidates;
      if (quote == '"')
        candidates.push_back(path.parent_path() / named);
      candidates.push_back(root / named);
      for (const fs::path& candidate : candidates) {
        if (fs::is_regular_file(candidate)) {
          result.push_back({relative, line,
                            fs::relative(fs::weakly_canonical(candidate), root)
                                .generic_string()});
          break;
        }
      }
    }
  }
  return result;
}

std::vector<std::string> Violations(const std::vector<IncludeLine>& includes) {
  std::vector<std::string> found;
  for (const IncludeLine& include : includes) {
    if (!MayInclude(include.file, include.target)) {
      found.push_back(include.file + ":" + std::to_string(include.line) +
                      " includes " + include.target);
    }
  }
  return found;
}

TEST(IncludeLayeringTest, WhoMayUseWhom) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  const Case kCases[] = {
      {"base/bind.h", "base/callback.h", true},
      {"base/threading/thread.cc", "net/base/io_buffer.h", false},
      {"net/base/ip_address.cc", "base/logging.h", true},
      {"net/base/ip_address.cc", "core/basic/yr_buffer.h", false},
      {"core/basic/json/json.cc", "net/base/ip_address.h", true},
      {"core/basic/yr_buffer.cc", "core/include/im_message.h", true},
      {"core/filelog/appender.cc", "core/basic/time_helper.h", true},
      {"core/basic/json/json.cc", "core/common/log/logger.h", false},
      {"core/filelog/appender.cc", "core/common/util/common_util.h", false},
      {"core/include/im_message.h", "core/common/ticket.h", false},
      {"core/common/log/logger.cc", "core/filelog/file_log.h", true},
      {"core/common/log/logger.cc", "core/module/login/login.h", false},
      {"core/module/login/login.cc", "core/common/log/logger.h", true},
      {"core/module/login/codec/login_codec.cc", "core/module/login/login.h",
       true},
      {"core/module/login/login.cc", "core/module/message/message.h", false},
      {"core/module/login/login.cc", "core/module/engine/engine.h", false},
      {"core/module/engine/engine.cc", "core/module/message/message.h", true},
      {"core/module/engine/engine.cc", "platform/ios/jov_manager.h", false},
      {"platform/ios/jov_manager.mm", "core/module/engine/engine.h", true},
      {"base/logging.cc", "tests/support/helper.h", false},
      {"core/common/log/logger.cc", "bench/side_by_side.h", false},
      {"tests/core/basic/json_unittest.cc", "core/common/log/logger.h", true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.allowed, MayInclude(c.from, c.to)) << c.from << " -> " << c.to;
  }
}

// A small tree on disk with one include of each kind that matters.
class IncludeScanTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/jov_layering_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const std::string& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }

  fs::path root_;
};

TEST_F(IncludeScanTest, FindsIncludesThatGoUp) {
  Write("base/a.h", "#pragma once\n");
  Write("base/dir/b.h", "#pragma once\n");
  Write("net/n.h", "#include \"base/a.h\"\n");
  Write("core/common/s.h", "#pragma once\n");
  Write("core/basic/same_dir.h", "#pragma once\n");
  Write("core/basic/x.cc",
        "// #include \"core/common/s.h\" in a comment does not count\n"
        "#include <stdio.h>\n"
        "#include \"zlib.h\"\n"
        "#include \"same_dir.h\"\n"
        "  #  include \"core/common/s.h\"\n"
        "#include <net/n.h>\n");
  Write("base/dir/y.mm", "#import \"b.h\"\n#import \"net/n.h\"\n");
  Write("tests/t.cc", "#include \"core/common/s.h\"\n");
  Write("build/asan/generated.h", "#include \"core/common/s.h\"\n");

  const std::vector<IncludeLine> includes = ReadIncludes(root_);
  std::vector<std::string> listed;
  for (const IncludeLine& include : includes) {
    listed.push_back(include.file + ":" + std::to_string(include.line) + " " +
                     include.target);
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ((std::vector<std::string>{
                "base/dir/y.mm:1 base/dir/b.h",
                "base/dir/y.mm:2 net/n.h",
                "core/basic/x.cc:4 core/basic/same_dir.h",
                "core/basic/x.cc:5 core/common/s.h",
                "core/basic/x.cc:6 net/n.h",
                "net/n.h:1 base/a.h",
            }),
            listed);
  std::vector<std::string> violations = Violations(includes);
  std::sort(violations.begin(), violations.end());
  EXPECT_EQ((std::vector<std::string>{
                "base/dir/y.mm:2 includes net/n.h",
                "core/basic/x.cc:5 includes core/common/s.h",
            }),
            violations);
}

// The top of the tree comes in JOV_SOURCE_DIR (ctest sets it).
TEST(IncludeLayeringTest, TheSourceTreeKeepsItsLayers) {
  const char* root = getenv("JOV_SOURCE_DIR");
  ASSERT_TRUE(root && *root) << "JOV_SOURCE_DIR names no source tree";
  const std::vector<IncludeLine> includes = ReadIncludes(root);
  // The scan found the tree (the runtime alone includes its own headers
  // hundreds of times).
  ASSERT_GT(includes.size(), 500u);
  std::string report;
  for (const std::string& violation : Violations(includes))
    report += "  " + violation + "\n";
  EXPECT_TRUE(report.empty()) << "includes that go up a layer:\n" << report;
}

}  // namespace
