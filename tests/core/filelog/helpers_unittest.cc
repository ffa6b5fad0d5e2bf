/*
 * Exercises the small pieces the log writer stands on: path parsing and directory listing,
 * memory-mapped files, locks and wake-ups, thread-local storage, and the tick counter. Tests that
 * touch the disk each work in their own TempDir and largely check the outcome with plain file
 * helpers, so a mapping or path class is not judged only by its own answers. Some state is global:
 * g_cleanups and g_fake_tick are set at the start of the test that uses them, and the replaced
 * tick source is put back before that test ends.
 */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "core/filelog/lock.h"
#include "core/filelog/mmap_file.h"
#include "core/filelog/path.h"
#include "core/filelog/platform_hooks.h"
#include "core/filelog/tick_count.h"
#include "gtest/gtest.h"
#include "tests/core/filelog/filelog_test_util.h"

namespace {

using filelog_test::EntryExists;
using filelog_test::FileMode;
using filelog_test::ReadFile;
using filelog_test::TempDir;
using filelog_test::WriteFile;

TEST(YRCPathTest, ParsingAndText) {
  struct Case {
    const char* text;
    bool absolute;
    size_t components;
    const char* str;
    const char* filename;
    const char* extension;
  };
  // Repeated and trailing slashes vanish from the text, and the extension is what follows the last
  // dot, without the dot: "archive.tar.gz" gives "gz".
  const Case cases[] = {
      {"/var//log/", true, 2, "/var/log", "log", ""},
      {"a//b/", false, 2, "a/b", "b", ""},
      {"dir/x.vorrel", false, 2, "dir/x.vorrel", "x.vorrel", "vorrel"},
      {"archive.tar.gz", false, 1, "archive.tar.gz", "archive.tar.gz", "gz"},
      {"/", true, 0, "/", "", ""},
      {"", false, 0, "", "", ""},
      {"name.vorrel.bak", false, 1, "name.vorrel.bak", "name.vorrel.bak",
       "bak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const YRCPath path(c.text);
    EXPECT_EQ(c.absolute, path.is_absolute());
    EXPECT_EQ(c.components, path.components().size());
    EXPECT_EQ(c.str, path.str());
    EXPECT_EQ(c.filename, path.filename());
    EXPECT_EQ(c.extension, path.extension());
    // Emptiness goes by components, not by text: "/" is absolute and prints as "/", yet counts as
    // empty.
    EXPECT_EQ(c.components == 0, path.empty());
  }
}

// Code that climbs parents needs its own stopping point: the root returns itself, a single
// relative name gives an empty path, and an empty path turns into "..".
TEST(YRCPathTest, ParentAndJoin) {
  EXPECT_EQ("/var", YRCPath("/var/log").parent_path().str());
  EXPECT_EQ("", YRCPath("one").parent_path().str());
  EXPECT_TRUE(YRCPath("one").parent_path().empty());
  EXPECT_EQ("..", YRCPath("").parent_path().str());
  EXPECT_EQ("/", YRCPath("/").parent_path().str());
  EXPECT_EQ("/a/b/c", (YRCPath("/a") / YRCPath("b//c/")).str());
}

TEST(YRCPathTest, FileQueriesAndRemoval) {
  TempDir dir;
  const std::string file = dir.Join("f.txt");
  ASSERT_TRUE(WriteFile(file, "12345"));
  // A fixed past time lets last_modified_time() be compared exactly; a freshly written file would
  // carry the current time.
  ASSERT_TRUE(filelog_test::SetMtime(file, 1000000));
  const YRCPath path(file);
  EXPECT_TRUE(path.exists());
  EXPECT_TRUE(path.is_file());
  EXPECT_FALSE(path.is_directory());
  EXPECT_EQ(5, path.file_size());
  EXPECT_EQ(1000000, path.last_modified_time());
  EXPECT_TRUE(YRCPath(dir.path()).is_directory());

  // Size and time of a missing file are 0, not an error value, so only exists() tells it from an
  // empty file.
  const YRCPath missing(dir.Join("missing"));
  EXPECT_FALSE(missing.exists());
  EXPECT_EQ(0, missing.file_size());
  EXPECT_EQ(0, missing.last_modified_time());
  EXPECT_FALSE(missing.remove_file());

  // The link points at a regular file, so is_symlink() has to look at the entry itself and not at
  // its target.
  ASSERT_EQ(0, symlink(file.c_str(), dir.Join("link").c_str()));
  EXPECT_TRUE(YRCPath(dir.Join("link")).is_symlink());
  EXPECT_FALSE(path.is_symlink());

  EXPECT_TRUE(path.remove_file());
  EXPECT_FALSE(path.exists());
}

TEST(YRCPathTest, MkdirpCreatesMissingParentsPrivately) {
  TempDir dir;
  // Only "a" exists beforehand, with mode 0755. The directories mkdirp() makes are "b" and "c",
  // and those are the ones checked for 0700.
  ASSERT_EQ(0, mkdir(dir.Join("a").c_str(), 0755));
  const std::string deep = dir.Join("a//b/c/");
  EXPECT_EQ(0, mkdirp(deep.c_str(), 0700));
  EXPECT_TRUE(YRCPath(dir.Join("a/b/c")).is_directory());
  EXPECT_EQ(0700u, FileMode(dir.Join("a/b")));
  EXPECT_EQ(0700u, FileMode(dir.Join("a/b/c")));
  // Existing directories count as success.
  EXPECT_EQ(0, mkdirp(dir.Join("a/b/c").c_str(), 0700));
  EXPECT_EQ(-1, mkdirp(nullptr, 0700));
  // A regular file in the way is a failure.
  ASSERT_TRUE(WriteFile(dir.Join("file"), "x"));
  EXPECT_EQ(-1, mkdirp(dir.Join("file/sub").c_str(), 0700));
  // create_directory() makes missing parents too: "x" does not exist yet and also comes out as
  // 0700.
  EXPECT_TRUE(YRCPath(dir.Join("x/y")).create_directory());
  EXPECT_EQ(0700u, FileMode(dir.Join("x")));
}

TEST(YRCPathIteratorTest, ListsEveryEntryButDotAndDotDot) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.Join("one"), "1"));
  ASSERT_TRUE(WriteFile(dir.Join("two.vorrel"), "2"));
  ASSERT_EQ(0, mkdir(dir.Join("sub").c_str(), 0700));
  // The target does not exist, so an iterator that followed links to examine entries would lose
  // this one.
  ASSERT_EQ(0, symlink("/nonexistent", dir.Join("dangling").c_str()));

  // A set, because the order in which a directory lists its entries is unspecified.
  std::set<std::string> seen;
  YRCPathIterator it{YRCPath(dir.path())};
  while (it.valid()) {
    seen.insert(it.path().str());
    it = it.next();
  }
  EXPECT_EQ((std::set<std::string>{dir.Join("one"), dir.Join("two.vorrel"),
                                   dir.Join("sub"), dir.Join("dangling")}),
            seen);

  // An empty directory and a missing one look the same to the caller: the iterator starts out
  // invalid.
  YRCPathIterator empty{YRCPath(dir.Join("sub"))};
  EXPECT_FALSE(empty.valid());
  YRCPathIterator missing{YRCPath(dir.Join("missing"))};
  EXPECT_FALSE(missing.valid());
}

TEST(YRCMMapFileTest, RefusesEmptyPathOrSize) {
  TempDir dir;
  YRCMMapFile file;
  EXPECT_FALSE(yrf_open_mmap_file(nullptr, 100, file));
  EXPECT_FALSE(yrf_open_mmap_file("", 100, file));
  EXPECT_FALSE(yrf_open_mmap_file(dir.Join("m").c_str(), 0, file));
  // The refusal has to come before anything is created, so a zero size leaves no file behind.
  EXPECT_FALSE(EntryExists(dir.Join("m")));
  EXPECT_FALSE(yrf_is_mmap_file_open_success(file));
}

TEST(YRCMMapFileTest, CreatesZeroedPrivateFileAndMapsIt) {
  TempDir dir;
  const std::string path = dir.Join("crash.mmap2");
  YRCMMapFile file;
  ASSERT_TRUE(yrf_open_mmap_file(path.c_str(), 8192, file));
  EXPECT_TRUE(yrf_is_mmap_file_open_success(file));
  EXPECT_EQ(0600u, FileMode(path));
  EXPECT_EQ(8192u, file.size());
  // Zeroes matter here because a log buffer laid over a zeroed area finds no block in it.
  for (size_t i = 0; i < 8192; ++i)
    ASSERT_EQ(0, file.data()[i]);
  memcpy(file.data() + 100, "persist", 7);
  yrf_close_mmap_file(file);
  EXPECT_FALSE(file.is_open());

  std::string content;
  // Read back through ordinary file access, which shows that stores into the mapping reached the
  // file and its full length.
  ASSERT_TRUE(ReadFile(path, &content));
  ASSERT_EQ(8192u, content.size());
  EXPECT_EQ("persist", content.substr(100, 7));

  // An existing file of the right size is mapped as it is.
  ASSERT_TRUE(yrf_open_mmap_file(path.c_str(), 8192, file));
  EXPECT_EQ(0, memcmp(file.data() + 100, "persist", 7));
}

// A crash file of another size is brought to the size asked for, keeping its
// leading bytes, so the whole mapping is backed by the file.
TEST(YRCMMapFileTest, ResizesExistingFileOfWrongSize) {
  struct Case {
    const char* name;
    size_t existing;
  };
  // Against the requested 8192 bytes, 1000 must grow, 20000 must be cut, and 0 must grow from
  // nothing.
  const Case cases[] = {{"shorter", 1000}, {"longer", 20000}, {"empty", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Join("crash.mmap2");
    std::string old(c.existing, 'k');
    // The empty case has no room for the marker.
    if (c.existing >= 5)
      memcpy(old.data(), "HEAD!", 5);
    ASSERT_TRUE(WriteFile(path, old));

    YRCMMapFile file;
    ASSERT_TRUE(yrf_open_mmap_file(path.c_str(), 8192, file));
    EXPECT_EQ(8192u, file.size());
    // For 1000 existing bytes all 1000 must survive; for 20000 only the first 8192 can.
    const size_t kept = std::min<size_t>(old.size(), 8192);
    EXPECT_EQ(old.substr(0, kept), std::string(file.data(), kept));
    // Every byte of the mapping is backed by the file.
    memset(file.data(), 'w', 8192);
    yrf_close_mmap_file(file);

    std::string content;
    ASSERT_TRUE(ReadFile(path, &content));
    EXPECT_EQ(std::string(8192, 'w'), content);
  }
}

// Growing from 100 to 4096 bytes must add zeroes, so that nothing behind the old content can pass
// for log data.
TEST(YRCMMapFileTest, ResizedTailIsZero) {
  TempDir dir;
  const std::string path = dir.Join("crash.mmap2");
  ASSERT_TRUE(WriteFile(path, std::string(100, 'k')));
  YRCMMapFile file;
  ASSERT_TRUE(yrf_open_mmap_file(path.c_str(), 4096, file));
  for (size_t i = 0; i < 100; ++i)
    ASSERT_EQ('k', file.data()[i]);
  for (size_t i = 100; i < 4096; ++i)
    ASSERT_EQ(0, file.data()[i]);
}

// The log directory is not trusted: a link or another kind of entry in place
// of the crash file is neither followed nor replaced.
TEST(YRCMMapFileTest, NeverFollowsOrReplacesLinksAndOtherEntries) {
  TempDir dir;
  const std::string victim = dir.Join("victim");
  ASSERT_TRUE(WriteFile(victim, std::string(50, 'v')));
  const std::string link = dir.Join("crash.mmap2");
  ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
  YRCMMapFile file;
  EXPECT_FALSE(yrf_open_mmap_file(link.c_str(), 4096, file));
  EXPECT_TRUE(filelog_test::EntryExists(link));
  // lstat() describes the link itself, where stat() would follow it and report on the victim.
  struct stat st;
  ASSERT_EQ(0, lstat(link.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::string content;
  ASSERT_TRUE(ReadFile(victim, &content));
  // Following the link would have resized the victim from 50 to 4096 bytes.
  EXPECT_EQ(std::string(50, 'v'), content);

  const std::string dangling = dir.Join("dangling.mmap2");
  // A plain creating open would go through this link and make its target, so the target's absence
  // is the proof.
  ASSERT_EQ(0, symlink(dir.Join("made_by_link").c_str(), dangling.c_str()));
  EXPECT_FALSE(yrf_open_mmap_file(dangling.c_str(), 4096, file));
  EXPECT_FALSE(EntryExists(dir.Join("made_by_link")));

  ASSERT_EQ(0, mkdir(dir.Join("adir").c_str(), 0700));
  EXPECT_FALSE(yrf_open_mmap_file(dir.Join("adir").c_str(), 4096, file));
}

// Bytes mapped past the end never reach the file, and touching a page wholly beyond it raises
// SIGBUS. open() therefore fails when 4096 bytes are asked of a 100-byte file; unlike
// yrf_open_mmap_file() it does not grow the file.
TEST(YRCMMapFileTest, OpenNeverMapsPastTheEndOfTheFile) {
  TempDir dir;
  const std::string path = dir.Join("short");
  ASSERT_TRUE(WriteFile(path, std::string(100, 's')));
  YRCMMapFileParams params;
  params.path = YRCPath(path);
  params.flags = YRCMMapFileParams::kReadWrite;
  params.length = 4096;
  YRCMMapFile file;
  file.open(params);
  EXPECT_FALSE(file.is_open());
  EXPECT_TRUE(file.error());

  // A length of -1 maps the whole file, whatever its size.
  params.length = -1;
  YRCMMapFile whole;
  whole.open(params);
  ASSERT_TRUE(whole.is_open());
  EXPECT_EQ(100u, whole.size());

  params.flags = YRCMMapFileParams::kReadOnly;
  YRCMMapFile read_only;
  read_only.open(params);
  ASSERT_TRUE(read_only.is_open());
  EXPECT_EQ('s', read_only.data()[99]);

  // The read-only flag and the length of -1 still apply; this time the failure comes from the path
  // alone.
  params.path = YRCPath(dir.Join("missing"));
  YRCMMapFile missing;
  missing.open(params);
  EXPECT_FALSE(missing.is_open());
  EXPECT_TRUE(missing.error());
}

// A kept wake-up makes wait() return early but still with false, the same value a timeout gives. A
// lost one would show as the test sitting out the long timeout.
TEST(YRCConditionTest, KeptWakeUpEndsTheNextWaitAtOnce) {
  YRCCondition cond;
  cond.notifyAll(true);
  EXPECT_FALSE(cond.wait(300000));
  // Only once.
  EXPECT_FALSE(cond.wait(10));
}

TEST(YRCConditionTest, PlainWakeUpWithNobodyWaitingIsLost) {
  YRCCondition cond;
  cond.notifyAll(false);
  EXPECT_FALSE(cond.wait(50));  // runs into its timeout
}

TEST(YRCConditionTest, WakesAWaitingThread) {
  YRCCondition cond;
  std::atomic<bool> result{false};
  // Set after the result is stored, so the notifying loop stops only once the waiter has its
  // answer.
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    // The timeout is far longer than the notifying should take, so true means a wake-up and not an
    // expiry.
    result = cond.wait(600000);
    done = true;
  });
  // Keep notifying until the waiter has seen one; the first may come before
  // it waits.
  while (!done) {
    cond.notifyAll(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waiter.join();
  EXPECT_TRUE(result);
}

TEST(YRCMutexTest, PlainAndRecursive) {
  YRCMutex plain;
  EXPECT_FALSE(plain.recursive());
  plain.lock();
  // On a mutex this thread already holds, try_lock() must return false and not block.
  EXPECT_FALSE(plain.try_lock());
  plain.unlock();

  YRCMutex recursive(true);
  recursive.lock();
  EXPECT_TRUE(recursive.try_lock());
  // The successful try_lock() took a second hold, so two unlocks are needed.
  recursive.unlock();
  recursive.unlock();
}

// Sums the stored values instead of counting calls, so the total tells whose value was cleaned up:
// 5 is the worker's alone, while 6 would include the main thread's 1.
std::atomic<int> g_cleanups{0};
void CountCleanup(void* value) {
  g_cleanups += static_cast<int>(reinterpret_cast<intptr_t>(value));
}

TEST(YRCThreadLocalStoreTest, ValuesArePerThreadAndCleanedUp) {
  g_cleanups = 0;
  YRCThreadLocalStore store(&CountCleanup);
  store.set(reinterpret_cast<void*>(1));
  // Starts as 99 so that a null read by the new thread differs from a read that never happened.
  void* other = reinterpret_cast<void*>(99);
  std::thread t([&] {
    other = store.get();
    store.set(reinterpret_cast<void*>(5));
  });
  // The cleanup runs as the worker exits, so the sum may be checked only after the join.
  t.join();
  EXPECT_EQ(nullptr, other);
  EXPECT_EQ(5, g_cleanups.load());
  EXPECT_EQ(reinterpret_cast<void*>(1), store.get());
  store.set(nullptr);
}

// The nesting depth lives in the store's slot for the current thread: the outer scope makes it 1,
// the inner one 2, and another thread starts again at 1.
TEST(YRCScopeRecursionLimitTest, CountsNestingOnEachThread) {
  YRCThreadLocalStore store;
  {
    YRCScopeRecursionLimit outer(&store);
    EXPECT_EQ(1, outer.Get());
    {
      YRCScopeRecursionLimit inner(&store);
      EXPECT_EQ(2, inner.Get());
      intptr_t on_other = -1;
      std::thread t([&] {
        YRCScopeRecursionLimit there(&store);
        on_other = there.Get();
      });
      t.join();
      EXPECT_EQ(1, on_other);
    }
    EXPECT_EQ(1, outer.Get());
  }
  // With both scopes left the depth is back to 0, which reads as a null slot.
  EXPECT_EQ(nullptr, store.get());
}

// Time stands still until a test changes this value, so tick differences are exact.
uint64_t g_fake_tick = 0;
uint64_t FakeTick() {
  return g_fake_tick;
}

TEST(YRCTickCountTest, DifferencesFollowTheTickSource) {
  g_fake_tick = 5000000;
  yrf_set_tick_count_func(&FakeTick);
  EXPECT_EQ(5000000u, yrf_gettickcount());
  YRCTickCount first(true);
  g_fake_tick += 1500;
  YRCTickCount second(true);
  // Differences are signed: 5001500 - 5000000 gives 1500, and the reverse gives -1500.
  EXPECT_EQ(1500, static_cast<int64_t>(second - first));
  EXPECT_EQ(-1500, static_cast<int64_t>(first - second));
  // Null puts the built-in source back, which the checks below and later tests in this process
  // depend on.
  yrf_set_tick_count_func(nullptr);

  // Without the true argument the object does not read the tick source and holds 0.
  EXPECT_EQ(0, YRCTickCount().Get());
  // Counted from program load plus 2000000000: far from zero.
  const YRCTickCount now(true);
  EXPECT_GE(now.Get(), 2000000000);
  const uint64_t a = yrf_gettickcount();
  const uint64_t b = yrf_gettickcount();
  // Equality is allowed, since both calls may fall within the same tick.
  EXPECT_LE(a, b);
}

}  // namespace
