/*
 * Answers the platform calls from one FakeSystem in memory. A File holds an index into open_files,
 * whose entry gives the name for the record and for scripted failures, the number of the file
 * behind it, and the read position. Reads, writes and emptyings are recorded before they can fail;
 * opens are not recorded.
 */
#include "platform-fake.h"

#include "platform.h"

namespace copia {
namespace {

struct OpenFile {
  std::string name;
  int file;
  std::size_t position;
};

FakeSystem system;
std::vector<OpenFile> open_files;

// A File that is not open holds -1, which becomes a huge index here, so at() throws.
OpenFile& open_file(const File& file) {
  return open_files.at(static_cast<std::size_t>(file.native()));
}

File open(const std::string& name) {
  open_files.push_back({name, system.names.at(name), 0});
  return File(static_cast<File::Native>(open_files.size() - 1));
}

// Callers record their request first, so the third read counts itself and gets 3.
int count_of(const std::string& call) {
  int count = 0;
  for (const FakeSystem::Request& request : system.requests) count += request.call == call;
  return count;
}

}  // namespace

FakeSystem& fake_system() { return system; }

// No File may stay open across a reset: its index would lead to nothing or to another file.
void reset_fake_system() {
  system = FakeSystem();
  open_files.clear();
}

bool File::close() {
  const std::string name = open_file(*this).name;
  // Cleared even when the close is to fail, so that the destructor does not close and record it
  // again.
  native_ = kNone;
  system.requests.push_back({"close", name, 0});
  return name != system.failing_close;
}

File open_for_reading(const char* name) {
  if (system.names.count(name) == 0) return File();
  return open(name);
}

OpenedTarget open_for_writing(const char* name) {
  if (system.open_for_writing_fails) return {File(), false};
  const bool created = system.names.count(name) == 0;
  if (created) system.create(name, {});
  return {open(name), created};
}

bool same_file(const File& source, const File& target) {
  return open_file(source).file == open_file(target).file;
}

bool make_empty(File& file) {
  system.requests.push_back({"empty", open_file(file).name, 0});
  if (system.empty_fails) return false;
  system.files.at(open_file(file).file).clear();
  return true;
}

std::optional<std::size_t> read_block(File& file, unsigned char* buffer, std::size_t size) {
  OpenFile& source = open_file(file);
  system.requests.push_back({"read", source.name, size});
  if (count_of("read") == system.failing_read) return std::nullopt;
  const FakeSystem::Contents& contents = system.files.at(source.file);
  std::size_t count = 0;
  while (count < size && source.position < contents.size()) {
    buffer[count++] = contents[source.position++];
  }
  return count;
}

bool write_block(File& file, const unsigned char* bytes, std::size_t size) {
  OpenFile& target = open_file(file);
  system.requests.push_back({"write", target.name, size});
  if (count_of("write") == system.failing_write) return false;
  system.files.at(target.file).insert(system.files.at(target.file).end(), bytes, bytes + size);
  return true;
}

void report_write_signals_as_errors() {}

}  // namespace copia
