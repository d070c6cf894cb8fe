// The output rule: what a name holds decides whether an output replaces it
// through a temporary, writes through it, or is refused; and temporaries
// that nothing placed beforehand can stand in for.
#include "platform/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "platform/error.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Reads to the end of the file, byte for byte. A name that cannot be opened gives an empty string,
// and on a FIFO the call lasts until the writers have closed it.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// The stream is a temporary, so it is flushed and closed by the end of the statement and the text
// can be read back at once.
void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
// Follows links, so it gives the mode of the file a link leads to. 0 stands for a name that cannot
// be examined.
mode_t ModeOf(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
// The names in the folder, sorted.
std::set<std::string> Names(const fs::path& dir) {
  // Lists everything directly in the folder, so comparing with an exact set also shows that no
  // temporary was left behind.
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class OutputFileTest : public testing::Test {
 protected:
  OutputFileTest() {
    // mkdtemp overwrites the six X characters in place, hence the writable string. The folder's
    // name is known once it has returned.
    std::string tmpl = (fs::temp_directory_path() / "vellora-output-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
  }
  ~OutputFileTest() override {
    // The error code form is used because a destructor must not throw; a folder that cannot be
    // removed is left.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

TEST_F(OutputFileTest, RegularFilesAndNewNamesAreReplacedWholeKeepingTheMode) {
  // The umask belongs to the whole process, so it is fixed here for a known result and put back
  // below. With 022 a new file asked for as 0666 becomes 0644.
  const mode_t mask = ::umask(022);
  // A new name takes the umask; an existing file keeps its own mode, even
  // one the umask would not give.
  WriteWholeFile((dir / "NEW.CSV").string(), "new\n");
  EXPECT_EQ(Read(dir / "NEW.CSV"), "new\n");
  EXPECT_EQ(ModeOf(dir / "NEW.CSV"), 0644u);
  Put(dir / "OLD.CSV", "old text that is longer\n");
  // Write permission for others is a bit that 022 takes away: 0602 would become 0600 if the mode
  // went through the umask.
  fs::permissions(dir / "OLD.CSV", fs::perms(0602));
  WriteWholeFile((dir / "OLD.CSV").string(), "short\n");
  EXPECT_EQ(Read(dir / "OLD.CSV"), "short\n");
  EXPECT_EQ(ModeOf(dir / "OLD.CSV"), 0602u);
  // A mode asked for a new file is given exactly.
  OutputFile::Options o;
  o.newFileMode = 0600;
  WriteWholeFile((dir / "SNAP.TAR").string(), "x", o);
  EXPECT_EQ(ModeOf(dir / "SNAP.TAR"), 0600u);
  ::umask(mask);
  EXPECT_EQ(Names(dir), (std::set<std::string>{"NEW.CSV", "OLD.CSV", "SNAP.TAR"}));
}

TEST_F(OutputFileTest, AnOutputNotCommittedLeavesTheOldFileAndNoTemporary) {
  Put(dir / "OLD.CSV", "old\n");
  {
    // The inner block matters: leaving it without Commit runs the destructor, which has to clean
    // up.
    OutputFile out((dir / "OLD.CSV").string());
    EXPECT_EQ(out.way(), OutputFile::Way::kReplace);
    out.Write("half of the new");
    EXPECT_EQ(Read(dir / "OLD.CSV"), "old\n");
  }
  EXPECT_EQ(Read(dir / "OLD.CSV"), "old\n");
  EXPECT_EQ(Names(dir), std::set<std::string>{"OLD.CSV"});
}

// Before Publish the text goes to a temporary and the name still shows the old report. Afterwards
// the name shows what was written so far, and later writes land in that same file.
TEST_F(OutputFileTest, APublishedOutputStandsAtItsNameAndIsWrittenOnThere) {
  Put(dir / "REPORT.DOC", "an older report\n");
  fs::permissions(dir / "REPORT.DOC", fs::perms(0640));
  OutputFile out((dir / "REPORT.DOC").string());
  out.Write("line 1\n");
  EXPECT_EQ(Read(dir / "REPORT.DOC"), "an older report\n");
  out.Publish();
  // Read while the output is still open, so Publish must have handed over the text already
  // written.
  EXPECT_EQ(Read(dir / "REPORT.DOC"), "line 1\n");
  EXPECT_EQ(ModeOf(dir / "REPORT.DOC"), 0640u);
  out.Write("line 2\n");
  out.Publish();  // a second time: nothing more to do
  out.Commit();
  EXPECT_EQ(Read(dir / "REPORT.DOC"), "line 1\nline 2\n");
  EXPECT_EQ(Names(dir), std::set<std::string>{"REPORT.DOC"});
}

TEST_F(OutputFileTest, AnAppendingOutputGoesAfterTheFileOrIsTakenBackWhole) {
  Put(dir / "JOBS.TXT", "job 1\n");
  OutputFile::Options append;
  append.append = true;
  {
    OutputFile out((dir / "JOBS.TXT").string(), append);
    EXPECT_EQ(out.way(), OutputFile::Way::kAppend);
    // These 13 bytes may reach the file itself, as appending uses no replacement; the destructor
    // has to cut it back to its first 6.
    out.Write("half of job 2");
  }  // not committed: taken back
  EXPECT_EQ(Read(dir / "JOBS.TXT"), "job 1\n");
  WriteWholeFile((dir / "JOBS.TXT").string(), "job 2\n", append);
  EXPECT_EQ(Read(dir / "JOBS.TXT"), "job 1\njob 2\n");
  // A new name is made whole, as any output.
  WriteWholeFile((dir / "NEW.TXT").string(), "job 1\n", append);
  EXPECT_EQ(Read(dir / "NEW.TXT"), "job 1\n");
  EXPECT_EQ(Names(dir), (std::set<std::string>{"JOBS.TXT", "NEW.TXT"}));
}

TEST_F(OutputFileTest, ALinkIsFollowedToItsTargetWhichIsReplacedAndTheLinkKept) {
  fs::create_directory(dir / "elsewhere");
  Put(dir / "elsewhere" / "real.csv", "old\n");
  fs::permissions(dir / "elsewhere" / "real.csv", fs::perms(0640));
  // A chain: a relative link to an absolute link to the file.
  fs::create_symlink(dir / "elsewhere" / "real.csv", dir / "abs-link");
  // A relative target counts from the folder holding the link, not from the working directory.
  fs::create_symlink("abs-link", dir / "out.csv");
  OutputFile out((dir / "out.csv").string());
  EXPECT_EQ(out.target(), (dir / "elsewhere" / "real.csv").string());
  out.Write("new\n");
  out.Commit();
  EXPECT_TRUE(fs::is_symlink(dir / "out.csv"));
  EXPECT_TRUE(fs::is_symlink(dir / "abs-link"));
  EXPECT_EQ(Read(dir / "elsewhere" / "real.csv"), "new\n");
  EXPECT_EQ(ModeOf(dir / "elsewhere" / "real.csv"), 0640u);
  // A link to nothing makes its target.
  fs::create_symlink("made.csv", dir / "dangling");
  WriteWholeFile((dir / "dangling").string(), "made\n");
  EXPECT_EQ(Read(dir / "made.csv"), "made\n");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  // A loop of links is refused.
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  // The refusal comes from the constructor, before anything could be written.
  EXPECT_THROW(OutputFile((dir / "loop-a").string()), PlatformError);
}

TEST_F(OutputFileTest, TheProgramsOwnNameIsReplacedItselfNeverFollowed) {
  Put(dir / "victim", "not ours\n");
  fs::create_symlink(dir / "victim", dir / "MUSIC.SET");
  OutputFile::Options own;
  // With ownName the link itself gives way to a regular file, where the default would have written
  // to victim.
  own.ownName = true;
  WriteWholeFile((dir / "MUSIC.SET").string(), "marker\n", own);
  EXPECT_FALSE(fs::is_symlink(dir / "MUSIC.SET"));
  EXPECT_EQ(Read(dir / "MUSIC.SET"), "marker\n");
  EXPECT_EQ(Read(dir / "victim"), "not ours\n");
}

TEST_F(OutputFileTest, AFifoIsWrittenDirectlyInOrderAndStaysAFifo) {
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO waits for the other end, so the reader needs its own thread. It also has to
  // drain the pipe meanwhile: the 20000 lines come to 208890 bytes, more than the 65536 a Linux
  // pipe holds by default.
  auto reader = std::async(std::launch::async, [&] { return Read(fifo); });
  std::string expected;
  {
    OutputFile out(fifo.string());
    EXPECT_EQ(out.way(), OutputFile::Way::kDirect);
    for (int i = 0; i < 20000; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      out.Write(line);
      expected += line;
    }
    out.Commit();
  }
  // The reader finishes at end of file, which comes once the writing end is closed. The output
  // must therefore be out of scope here, or this would wait forever.
  EXPECT_EQ(reader.get(), expected);
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Names(dir), std::set<std::string>{"pipe"});
}

TEST_F(OutputFileTest, ASocketIsWrittenThroughAConnection) {
  const fs::path path = dir / "sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening starts before the writer runs, so a connection made before the thread reaches accept
  // waits in the queue.
  ASSERT_EQ(::listen(listener, 1), 0);
  auto reader = std::async(std::launch::async, [&] {
    const int c = ::accept(listener, nullptr, nullptr);
    std::string got;
    char b[256];
    // Ends when the other side closes the connection, so WriteWholeFile must have closed it by the
    // time it returns.
    for (ssize_t n; (n = ::read(c, b, sizeof b)) > 0;) got.append(b, size_t(n));
    ::close(c);
    return got;
  });
  WriteWholeFile(path.string(), "to the socket\n");
  EXPECT_EQ(reader.get(), "to the socket\n");
  ::close(listener);
}

TEST_F(OutputFileTest, DescriptorNamesAreWrittenThroughTheOpenDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Both names lead to the same pipe. The second round uses fds[1] again, so finishing the first
  // output must leave that descriptor open.
  for (const std::string& name :
       {"/dev/fd/" + std::to_string(fds[1]), "/proc/self/fd/" + std::to_string(fds[1])}) {
    SCOPED_TRACE(name);
    OutputFile out(name);
    EXPECT_EQ(out.way(), OutputFile::Way::kDirect);
    out.Write("abc");
    out.Commit();
    char b[8] = {};
    // The output still exists here, so Commit itself must have delivered the bytes. Three bytes
    // fit in the pipe, so no reading thread is needed.
    ASSERT_EQ(::read(fds[0], b, 3), 3);
    EXPECT_EQ(std::string(b, 3), "abc");
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(OutputFileTest, DevNullIsWrittenAndStaysACharacterDevice) {
  WriteWholeFile("/dev/null", "nothing\n");
  struct stat st;
  // lstat looks at the name itself: a replacement by rename would show up as a regular file.
  ASSERT_EQ(::lstat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(OutputFileTest, DirectoriesAndBlockDevicesAreRefusedTouchingNothing) {
  fs::create_directory(dir / "folder");
  Put(dir / "folder" / "inside", "kept\n");
  std::vector<fs::path> refused = {dir / "folder"};
  // Making a device node takes privileges, so the block device joins the list only where mknod
  // succeeds; otherwise the folder is tested alone.
  if (::geteuid() == 0 && ::mknod((dir / "block").c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0)
    refused.push_back(dir / "block");
  for (const fs::path& p : refused) {
    SCOPED_TRACE(p.string());
    try {
      OutputFile out(p.string());
      ADD_FAILURE() << "not refused";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.code(), err::kPathFileAccess);
      // The message must name the path and go on to say what kind of thing stands there.
      EXPECT_NE(e.detail().find(p.string() + ": a "), std::string::npos) << e.detail();
    }
  }
  EXPECT_EQ(Read(dir / "folder" / "inside"), "kept\n");
  EXPECT_EQ(Names(dir / "folder"), std::set<std::string>{"inside"});
}

// The target itself is never made: its name serves just as the stem for the temporaries.
TEST_F(OutputFileTest, TemporariesAreNewFilesUnderNamesNoOneCanForesee) {
  const std::string target = (dir / "MUSICX01.NDX").string();
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string temp;
    const int fd = CreateTemporaryBeside(target, temp, O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    // Ten further characters must follow it.
    EXPECT_EQ(temp.rfind(TemporaryPrefix(target), 0), 0u) << temp;
    EXPECT_EQ(temp.size(), TemporaryPrefix(target).size() + 10);
    seen.insert(temp);
  }
  EXPECT_EQ(seen.size(), 20u);
  // A stopped program's are swept; names that only look alike stay.
  Put(dir / "MUSICX01.NDX.tmp1234_0", "older kind");
  Put(dir / "MUSICX01.NDX.tmpNOTMINE", "someone's");
  // The count covers the 20 files of the loop and neither of the two lookalikes.
  EXPECT_EQ(RemoveTemporariesBeside(target), 20);
  EXPECT_EQ(Names(dir),
            (std::set<std::string>{"MUSICX01.NDX.tmp1234_0", "MUSICX01.NDX.tmpNOTMINE"}));
  // A folder that does not exist is reported, not made.
  std::string temp;
  EXPECT_EQ(CreateTemporaryBeside((dir / "none" / "X").string(), temp, O_WRONLY, 0600), -1);
  // Callers learn the reason from errno, so it must still be intact when the call returns -1.
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(OutputFileTest, AFailedDirectWriteIsRaised) {
  // On Linux a write to this device fails as if the disk were full.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  OutputFile full("/dev/full");
  try {
    // One byte is enough: a direct output must raise the failure from Write, not hold the text
    // back until Commit.
    full.Write("x");
    ADD_FAILURE() << "no failure raised";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), err::kDiskFull);
  }
}

}  // namespace
}  // namespace vellora
