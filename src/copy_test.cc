/*
 * Runs copy_file against the in-memory system and judges it by the outcome, the bytes left behind
 * and the requests recorded. A test puts files and scripted failures into the fake, copies "src"
 * to "dst" and reads the fake back. The fake is one shared object, so it is reset before each test
 * and each table case, or one case's requests would count in the next.
 */
#include "copy.h"

#include <gtest/gtest.h>

#include <ostream>

#include "platform-fake.h"

namespace copia {

// How a failing expectation shows an outcome and a request, in place of
// their bytes; GoogleTest finds these beside the types.
void PrintTo(Outcome outcome, std::ostream* out) {
  switch (outcome) {
    case Outcome::kCopied:
      *out << "kCopied";
      return;
    case Outcome::kSourceNotOpened:
      *out << "kSourceNotOpened";
      return;
    case Outcome::kTargetNotOpened:
      *out << "kTargetNotOpened";
      return;
    case Outcome::kReadFailed:
      *out << "kReadFailed";
      return;
    case Outcome::kWriteFailed:
      *out << "kWriteFailed";
      return;
  }
  *out << "Outcome(" << static_cast<int>(outcome) << ")";
}

void PrintTo(const FakeSystem::Request& request, std::ostream* out) {
  *out << '{' << request.call << ' ' << request.name << ' ' << request.size << '}';
}

namespace {

using Contents = FakeSystem::Contents;
using Request = FakeSystem::Request;

// The i / 256 term makes neighbouring blocks differ. Without it the bytes would repeat every 256,
// and a block written twice or out of order could pass unnoticed. With it, bytes 0, 256 and 512
// are 0, 1 and 2.
Contents pattern(std::size_t size) {
  Contents bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 256);
  return bytes;
}

// size must not exceed the number of bytes, or the end iterator would lie outside the vector.
Contents prefix(const Contents& bytes, std::size_t size) {
  return Contents(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

class CopyTest : public testing::Test {
 protected:
  void SetUp() override { reset_fake_system(); }
  // Stays valid across resets, which assign to the same object.
  FakeSystem& system = fake_system();
};

// A good copy over an existing target: the target is emptied first, each
// block is written when the read after it brings the next byte, the last one
// after the source is closed, and an empty source writes nothing.
TEST_F(CopyTest, CopiesEveryByteWithOneRequestPerBlock) {
  struct Case {
    std::size_t source_size;
    std::vector<Request> requests;  // each {call, file, bytes asked or given}
  };
  // At 513 bytes the first read brings 512, which are only held. The second brings 1, and putting
  // it finds the buffer full, so 512 go out. The third brings 0 and ends the loop; the last byte
  // follows once the source is closed. Read entries show the 512 asked for, not the count
  // obtained.
  const Case cases[] = {
      {/*source_size=*/0,
       {{"empty", "dst", 0}, {"read", "src", 512}, {"close", "src", 0}, {"close", "dst", 0}}},
      {/*source_size=*/1,
       {{"empty", "dst", 0},
        {"read", "src", 512},
        {"read", "src", 512},
        {"close", "src", 0},
        {"write", "dst", 1},
        {"close", "dst", 0}}},
      {/*source_size=*/512,
       {{"empty", "dst", 0},
        {"read", "src", 512},
        {"read", "src", 512},
        {"close", "src", 0},
        {"write", "dst", 512},
        {"close", "dst", 0}}},
      {/*source_size=*/513,
       {{"empty", "dst", 0},
        {"read", "src", 512},
        {"read", "src", 512},
        {"write", "dst", 512},
        {"read", "src", 512},
        {"close", "src", 0},
        {"write", "dst", 1},
        {"close", "dst", 0}}},
      {/*source_size=*/1024,
       {{"empty", "dst", 0},
        {"read", "src", 512},
        {"read", "src", 512},
        {"write", "dst", 512},
        {"read", "src", 512},
        {"close", "src", 0},
        {"write", "dst", 512},
        {"close", "dst", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_size);
    reset_fake_system();
    system.create("src", pattern(c.source_size));
    system.create("dst", pattern(c.source_size + 700));  // longer: must be cut

    EXPECT_EQ(copy_file("src", "dst"), Outcome::kCopied);
    // The fake's writes append, so a target that was not emptied would still show its old bytes in
    // front.
    EXPECT_EQ(system.contents("dst"), pattern(c.source_size));
    EXPECT_EQ(system.requests, c.requests);
  }
}

TEST_F(CopyTest, CreatesAMissingTargetAndLeavesItUnemptied) {
  system.create("src", pattern(3));
  system.empty_fails = true;  // a created file needs no emptying
  EXPECT_EQ(copy_file("src", "dst"), Outcome::kCopied);
  EXPECT_EQ(system.contents("dst"), pattern(3));
  // An "empty" request would come before the first read, so a read in front rules it out.
  EXPECT_EQ(system.requests.front(), (Request{"read", "src", 512}));
}

TEST_F(CopyTest, OpenFailuresLeaveBothFilesAlone) {
  struct Case {
    const char* what;
    bool source_exists;
    bool target_same_as_source;
    bool open_for_writing_fails;
    bool empty_fails;
    Outcome outcome;
  };
  // {what, source_exists, target_same_as_source, open_for_writing_fails,
  //  empty_fails, outcome}
  const Case cases[] = {
      {"source missing", false, false, false, false, Outcome::kSourceNotOpened},
      {"target refused", true, false, true, false, Outcome::kTargetNotOpened},
      {"target is the source", true, true, false, false, Outcome::kTargetNotOpened},
      {"target cannot be emptied", true, false, false, true, Outcome::kTargetNotOpened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_fake_system();
    if (c.source_exists) system.create("src", pattern(600));
    if (c.target_same_as_source) {
      // Both names now lead to one file, so emptying "dst" would destroy the source.
      system.link("src", "dst");
    } else {
      system.create("dst", pattern(100));
    }
    system.open_for_writing_fails = c.open_for_writing_fails;
    system.empty_fails = c.empty_fails;

    EXPECT_EQ(copy_file("src", "dst"), c.outcome);
    if (c.source_exists) {
      EXPECT_EQ(system.contents("src"), pattern(600));
    }
    EXPECT_EQ(system.contents("dst"), pattern(c.target_same_as_source ? 600 : 100));
    EXPECT_EQ(system.names.count("src"), c.source_exists ? 1u : 0u);
    // The list need not be empty: files that were opened are closed on the way out, and the last
    // case also asks for the emptying.
    for (const Request& request : system.requests) EXPECT_NE(request.call, "read");
  }
}

TEST_F(CopyTest, FailuresDuringTheCopyAreReportedAndKeepWhatWasWritten) {
  struct Case {
    const char* what;
    // 0 scripts no failure, since requests are counted from 1.
    int failing_read;
    int failing_write;
    const char* failing_close;
    Outcome outcome;
    // Writes lag one block behind reads. When read 3 fails, reads 1 and 2 have brought 1024 bytes
    // but only 512 are written; closing the target writes the other 512, so 1024 are kept after 2
    // writes. If that second write fails too, 512 are kept and the read error is still the
    // outcome.
    std::size_t bytes_kept;
    int reads;
    int writes;
  };
  // A source of three blocks and a bit: reads 1 to 4 bring data, read 5 the end.
  // {what, failing_read, failing_write, failing_close, outcome, bytes_kept,
  //  reads, writes}
  const Case cases[] = {
      {"first read", 1, 0, "", Outcome::kReadFailed, 0, 1, 0},
      {"third read: the two blocks before it are kept", 3, 0, "", Outcome::kReadFailed, 1024, 3, 2},
      {"read, then the last write", 3, 2, "", Outcome::kReadFailed, 512, 3, 2},
      {"first write: reading and writing stop", 0, 1, "", Outcome::kWriteFailed, 0, 2, 1},
      {"last write", 0, 4, "", Outcome::kWriteFailed, 1536, 5, 4},
      {"closing the target", 0, 0, "dst", Outcome::kWriteFailed, 1600, 5, 4},
      {"closing the source changes nothing", 0, 0, "src", Outcome::kCopied, 1600, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_fake_system();
    system.create("src", pattern(1600));
    system.failing_read = c.failing_read;
    system.failing_write = c.failing_write;
    system.failing_close = c.failing_close;

    EXPECT_EQ(copy_file("src", "dst"), c.outcome);
    EXPECT_EQ(system.contents("dst"), prefix(pattern(1600), c.bytes_kept));
    int reads = 0;
    int writes = 0;
    for (const Request& request : system.requests) {
      reads += request.call == "read";
      writes += request.call == "write";
    }
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(writes, c.writes);
    // The target is closed last, after the source and after any write of held bytes.
    EXPECT_EQ(system.requests.back(), (Request{"close", "dst", 0}));
  }
}

}  // namespace
}  // namespace copia
