// SPDX-License-Identifier: MIT
// The files a conversion makes besides its output: the temporary file that
// becomes the output, scratch files of rows, and the registry the stop
// handlers clean up from. In every build, Windows included.
#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

#include "Cleanup.h"
#include "ExclusiveFile.h"
#include "Platform.h"
#include "Spill.h"
#include "TempFile.h"
#include "TestFiles.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;
using tgatest::Bytes;
using tgahost::Status;
using tgahost::TempFile;

// The order in which directory_iterator yields entries is unspecified, so the names are sorted; a
// test can then compare a whole folder with one literal list, and a leftover file fails it just as
// a missing one does.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(tgatest::utf8(entry.path().filename()));
  std::sort(found.begin(), found.end());
  return found;
}

Status writeText(TempFile& file, const std::string& text) { return file.write(text.data(), text.size()); }

std::string textOf(const fs::path& path) {
  const Bytes bytes = tgatest::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// gtest builds a new fixture for every test, so each test starts with a ScratchDir of its own; the
// checks that the folder is empty, or holds exactly certain names, depend on that.
class TempFileTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return tgatest::utf8(dir.path() / tgahost::pathFromUtf8(name)); }
  tgatest::ScratchDir dir;
};

TEST_F(TempFileTest, TheTemporaryFileIsShortHiddenUnpredictableAndGoneUnlessCommitted) {
  std::set<std::string> seen;
  // Three shapes of output name: a short one, one of 204 bytes, and one of 48 bytes with two-byte
  // UTF-8 characters at bytes 40 to 43, where shortening by bytes could split a character.
  for (const std::string& name : {std::string("out.png"), std::string(200, 'x') + ".tga",
                                  std::string(40, 'a') + "\xC3\xA9\xC3\xA9" + ".png"}) {
    std::unique_ptr<TempFile> file;
    ASSERT_TRUE(TempFile::create(at(name), false, file).ok());
    const std::string leaf = tgatest::utf8(tgahost::pathFromUtf8(file->path()).filename());
    EXPECT_EQ(leaf.front(), '.');
    EXPECT_EQ(leaf.substr(leaf.size() - 5), ".part");
    // The limit counts bytes. The 204-byte output name cannot fit in it, so the temporary's name
    // has to stay short however long the output's is.
    EXPECT_LE(leaf.size(), 50u) << leaf;
    EXPECT_EQ(tgahost::pathFromUtf8(file->path()).parent_path(), dir.path());
    EXPECT_TRUE(fs::is_regular_file(tgahost::pathFromUtf8(file->path())));
    // insert gives false in second for a name already in the set, so a leaf repeated between
    // rounds fails here.
    EXPECT_TRUE(seen.insert(leaf).second);
    ASSERT_TRUE(writeText(*file, "partial").ok());
    // Destroying the object without a commit is what must delete the file, and it has to happen
    // before the folder is looked at. The text written above makes this a file with content, not
    // just an empty one.
    file.reset();
    EXPECT_TRUE(fs::is_empty(dir.path())) << "not committed: nothing is left";
  }
  // The same output twice at once: two names.
  std::unique_ptr<TempFile> first, second;
  // Both objects stay alive together, so the second create meets the first one's file still in the
  // folder.
  ASSERT_TRUE(TempFile::create(at("same.png"), false, first).ok());
  ASSERT_TRUE(TempFile::create(at("same.png"), false, second).ok());
  EXPECT_NE(first->path(), second->path());
}

TEST_F(TempFileTest, CommitReplacesTheOutputOrWithNoClobberRefusesOneThatAppeared) {
  tgatest::writeFile(at("out.tga"), Bytes{'o', 'l', 'd'});
  std::unique_ptr<TempFile> file;
  ASSERT_TRUE(TempFile::create(at("out.tga"), false, file).ok());
  // The new content is far longer than the three old bytes, and the whole text is compared
  // afterwards, so a partial write or a remainder of the old file would show.
  ASSERT_TRUE(writeText(*file, std::string(100000, 'n')).ok());
  ASSERT_TRUE(file->commit().ok());
  file.reset();
  EXPECT_EQ(textOf(tgahost::pathFromUtf8(at("out.tga"))), std::string(100000, 'n'));
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.tga"});

  // The second argument is the no-clobber choice: false lets the commit replace an existing
  // output, true refuses one. Here the output exists already, so create itself refuses, before any
  // data is written.
  Status status = TempFile::create(at("out.tga"), true, file);
  EXPECT_EQ(status.message(), at("out.tga") + ": already exists (not replaced)");

  // Another writer creates the output while the conversion runs.
  ASSERT_TRUE(TempFile::create(at("late.tga"), true, file).ok());
  ASSERT_TRUE(writeText(*file, "mine").ok());
  // The rival file appears only after create has found the name free, which leaves commit as the
  // one step that can still notice it.
  tgatest::writeFile(at("late.tga"), Bytes{'t', 'h', 'e', 'i', 'r', 's'});
  status = file->commit();
  EXPECT_EQ(status.message(), at("late.tga") + ": already exists (not replaced)");
  file.reset();
  EXPECT_EQ(textOf(tgahost::pathFromUtf8(at("late.tga"))), "theirs");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"late.tga", "out.tga"}));
}

TEST_F(TempFileTest, FailuresNameTheOutputAndSayWhy) {
  std::unique_ptr<TempFile> file;
  Status status = TempFile::create(at("no-such-folder/out.png"), false, file);
  EXPECT_EQ(status.message(), at("no-such-folder/out.png") + ": cannot create (no such folder)");
  // A folder now carries the output's own name, so the parent exists and only the kind of the
  // target can cause the refusal.
  fs::create_directories(tgahost::pathFromUtf8(at("folder.png")));
  status = TempFile::create(at("folder.png"), false, file);
  EXPECT_EQ(status.message(), at("folder.png") + ": cannot create (is a folder)");
}

#if !defined(_WIN32)
// An output that is a link to something other than a regular file (a FIFO
// nobody reads, a device), or a link swapped for another once it was
// followed, is refused at once, nothing made and nothing waited for.
TEST_F(TempFileTest, ALinkIsFollowedOnlyToTheRegularFileItsOpenReached) {
  // Opening a FIFO for writing normally blocks until someone reads it, so a create that opened it
  // that way would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  struct Case {
    const char* target;
    const char* why;
  };
  const Case cases[] = {
      {"fifo", "cannot replace it (not a regular file)"},
      {"/dev/null", "cannot replace it (not a regular file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string link = at("link.tga");
    // Removes the link and not what it points to. In the first round there is nothing to remove,
    // which is no error; in the second, create_symlink would throw if the old link were still
    // there.
    fs::remove(link);
    fs::create_symlink(c.target[0] == '/' ? std::string(c.target) : at(c.target), link);
    std::unique_ptr<TempFile> file;
    const Status status = TempFile::create(link, false, file);
    EXPECT_EQ(status.message(), link + ": " + c.why);
    EXPECT_EQ(file, nullptr);
  }
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"fifo", "link.tga"}));

  // The target replaced by another file between the follow and the commit:
  // the new file is not the one the open reached, and stays as it is.
  tgatest::writeFile(at("target.tga"), Bytes{'t'});
  fs::remove(at("link.tga"));
  fs::create_symlink(at("target.tga"), at("link.tga"));
  std::unique_ptr<TempFile> file;
  // The link is followed here, and commit later compares what it finds with the file reached now.
  ASSERT_TRUE(TempFile::create(at("link.tga"), false, file).ok());
  ASSERT_TRUE(writeText(*file, "image").ok());
  tgatest::writeFile(at("other"), Bytes{'o'});
  // The rename puts a different file under the same name. Rewriting target.tga in place could have
  // kept the same file, and nothing would have been swapped.
  fs::rename(at("other"), at("target.tga"));
  const Status status = file->commit();
  EXPECT_EQ(status.message(),
            at("link.tga") + ": the file the symbolic link leads to was replaced meanwhile; nothing was written");
  file.reset();
  EXPECT_EQ(textOf(at("target.tga")), "o");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"fifo", "link.tga", "target.tga"}));
}
#endif

TEST_F(TempFileTest, ScratchRowsComeBackInAnyOrderAndLeaveNoFile) {
  {
    // The inner block ends the spill's life before the folder is checked for leftovers.
    tgahost::RowSpill spill;
    ASSERT_TRUE(spill.create(tgatest::utf8(dir.path()), 3).ok());
    for (int y = 0; y < 50; ++y) {
      // The first and last bytes identify the row: row 49 is 49, 7, 206. A row read from the wrong
      // offset would not match its y.
      const std::uint8_t row[3] = {static_cast<std::uint8_t>(y), 7, static_cast<std::uint8_t>(255 - y)};
      ASSERT_TRUE(spill.put(y, row).ok());
    }
    for (int y = 49; y >= 0; --y) {
      std::uint8_t row[3] = {};
      ASSERT_TRUE(spill.get(y, row).ok());
      EXPECT_EQ(row[0], y);
      EXPECT_EQ(row[2], 255 - y);
    }
    std::uint8_t past[3];
    EXPECT_FALSE(spill.get(50, past).ok()) << "a row never written";
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  tgahost::ScratchFile missing;
  EXPECT_FALSE(missing.create(at("no-such-folder")).ok());
}

TEST_F(TempFileTest, TheHandlersRemoveWhatIsRegisteredAndNothingElse) {
  tgatest::writeFile(at("registered"), Bytes{1});
  tgatest::writeFile(at("released"), Bytes{2});
  // This registration lasts until the test ends, so its name is still listed when the clean-up
  // runs; the one in the braces below has already been given up, and its file must survive.
  tgahost::TemporaryRegistration registered(at("registered"));
  { tgahost::TemporaryRegistration released(at("released")); }
  tgahost::removeRegisteredTemporaries();
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"released"});

  // A full registry says so, and takes names again once slots are free.
  std::vector<int> slots;
  // The same name is registered again and again until a negative slot reports a full table. The
  // initial 0 is never used, since the condition assigns slot first.
  for (int slot = 0; (slot = tgahost::registerTemporary(at("x"))) >= 0;) slots.push_back(slot);
  EXPECT_GE(slots.size(), 64u);
  tgahost::unregisterTemporary(slots.back());
  const int again = tgahost::registerTemporary(at("x"));
  // Every other slot is taken, so the one just freed is the only one that can be handed out.
  EXPECT_EQ(again, slots.back());
  slots.back() = again;
  // The registry belongs to the whole process, so slots left taken here would starve later tests.
  for (const int slot : slots) tgahost::unregisterTemporary(slot);
}

// Every temporary file is made by createExclusive: the outputs' (Kept) and
// the scratch files.
void closeCreated(tgahost::ExclusiveFile& file) {
#if defined(_WIN32)
  CloseHandle(static_cast<HANDLE>(file.handle));
#else
  ::close(file.fd);
#endif
}

using Kind = tgahost::ExclusiveRequest::Kind;

// The leaf is the prefix, the random letters and the suffix in that order: ".k.", 7 and ".part"
// give 15 characters.
tgahost::ExclusiveRequest requestFor(Kind kind, const std::string& folder, const std::string& prefix,
                                     std::size_t letters, const std::string& suffix) {
  tgahost::ExclusiveRequest request;
  request.kind = kind;
  request.folder = folder;
  request.prefix = prefix;
  request.randomLetters = letters;
  request.suffix = suffix;
  return request;
}

TEST_F(TempFileTest, AKeptFileIsRegisteredBeforeItExistsPrivateAndNotInherited) {
  const tgahost::ExclusiveRequest request = requestFor(Kind::Kept, tgatest::utf8(dir.path()), ".k.", 7, ".part");
  // Counts are compared with this starting value, not with zero, because the registry is shared by
  // the process.
  const int before = tgahost::registeredTemporaries();
  tgahost::TemporaryRegistration registration;
  tgahost::ExclusiveFile file;
  int error = 0;
  ASSERT_EQ(tgahost::createExclusive(request, registration, file, error), tgahost::ExclusiveOutcome::Created);
  EXPECT_TRUE(registration.registered());
  EXPECT_EQ(tgahost::registeredTemporaries(), before + 1);
  EXPECT_EQ(file.leaf.size(), 3u + 7u + 5u) << file.leaf;
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(file.leaf.rfind(".k.", 0), 0u);
  EXPECT_EQ(tgahost::pathFromUtf8(file.path), dir.path() / tgahost::pathFromUtf8(file.leaf));
#if !defined(_WIN32)
  EXPECT_NE(::fcntl(file.fd, F_GETFD) & FD_CLOEXEC, 0) << "a child process would inherit it";
  struct stat info {};
  ASSERT_EQ(::fstat(file.fd, &info), 0);
  EXPECT_EQ(info.st_mode & 0777u, 0600u);
#endif
  // Closed before the removal, since Windows can refuse to delete a file that is still open.
  closeCreated(file);
  // What a handler removes is this file.
  tgahost::removeRegisteredTemporaries();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Names already taken, by files or by links planted at them (to a file of
// someone else's, or to where one would be made), are drawn again and never
// followed; when every name is taken nothing is made and nothing stays
// registered. One random letter: 62 names.
TEST_F(TempFileTest, TakenNamesAreDrawnAgainAndLinksAtThemNeverFollowed) {
  // This must list every letter createExclusive can draw; with one missing, a name would stay free
  // and NoFreeName would not come back.
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  tgatest::writeFile(at("victim"), Bytes{'v'});
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const std::string name = std::string("t") + letters[i] + ".part";
#if !defined(_WIN32)
    // Outside Windows the 62 names split into 21 links to victim, 21 links to nothing and 20 plain
    // files.
    if (i % 3 == 0) {
      fs::create_symlink(dir.path() / "victim", dir.path() / name);
      continue;
    }
    if (i % 3 == 1) {
      // A dangling link: an open that followed it would create its target, such as made-tb.part
      // for the letter b, and the new name would show in the listing.
      fs::create_symlink(dir.path() / ("made-" + name), dir.path() / name);
      continue;
    }
#endif
    tgatest::writeFile(at(name), Bytes{'o'});
  }
  const std::vector<std::string> planted = namesIn(dir.path());
  for (const Kind kind : {Kind::Kept, Kind::Scratch}) {
    const tgahost::ExclusiveRequest request = requestFor(kind, tgatest::utf8(dir.path()), "t", 1, ".part");
    const int before = tgahost::registeredTemporaries();
    tgahost::TemporaryRegistration registration;
    tgahost::ExclusiveFile file;
    int error = 0;
    const tgahost::ExclusiveOutcome outcome = tgahost::createExclusive(request, registration, file, error);
    // A kept file needs a name, so it must fail here. A scratch file may succeed where the system
    // can make one without a name, and then there is nothing to register either.
    if (kind == Kind::Kept) {
      EXPECT_EQ(outcome, tgahost::ExclusiveOutcome::NoFreeName);
    } else if (outcome == tgahost::ExclusiveOutcome::Created) {
      closeCreated(file);  // nameless (O_TMPFILE): no name was needed
    } else {
      EXPECT_EQ(outcome, tgahost::ExclusiveOutcome::NoFreeName);
    }
    EXPECT_FALSE(registration.registered());
    EXPECT_EQ(tgahost::registeredTemporaries(), before);
    EXPECT_EQ(namesIn(dir.path()), planted) << "nothing made through a link, nothing removed";
    // An open through one of the links that truncated or wrote would have changed this content.
    EXPECT_EQ(textOf(dir.path() / "victim"), "v");
  }
}

TEST_F(TempFileTest, AFolderThatIsNotThereFailsWithTheSystemsReasonAndLeavesNothingRegistered) {
  for (const Kind kind : {Kind::Kept, Kind::Scratch}) {
    const tgahost::ExclusiveRequest request = requestFor(kind, at("no-such-folder"), ".x.", 10, "");
    const int before = tgahost::registeredTemporaries();
    tgahost::TemporaryRegistration registration;
    tgahost::ExclusiveFile file;
    int error = 0;
    EXPECT_EQ(tgahost::createExclusive(request, registration, file, error), tgahost::ExclusiveOutcome::Failed);
#if defined(_WIN32)
    // On Windows the error arrives as the negated system code, elsewhere as the plain errno value.
    EXPECT_TRUE(error == -static_cast<int>(ERROR_PATH_NOT_FOUND) || error == -static_cast<int>(ERROR_FILE_NOT_FOUND))
        << error;
#else
    EXPECT_EQ(error, ENOENT);
#endif
    EXPECT_FALSE(registration.registered());
    EXPECT_EQ(tgahost::registeredTemporaries(), before);
  }
  // The missing folder must not be created on demand either.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace tooltest
