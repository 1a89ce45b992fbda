#ifndef COPIA_PLATFORM_FAKE_H_
#define COPIA_PLATFORM_FAKE_H_

// An in-memory operating system for the copy's tests: files by name, with
// hard links, scripted failures and a record of every request made.

#include <map>
#include <string>
#include <vector>

namespace copia {

struct FakeSystem {
  using Contents = std::vector<unsigned char>;

  // One request the copy made, e.g. {"read", "a", 512} or {"close", "b", 0}.
  struct Request {
    std::string call;
    std::string name;
    std::size_t size;
    bool operator==(const Request& other) const {
      return call == other.call && name == other.name && size == other.size;
    }
  };

  // Names lead to files; two names may lead to the same file.
  std::map<std::string, int> names;
  std::vector<Contents> files;

  // Failures to script: the number (from 1) of the read or write request that
  // fails, and the calls that fail outright.
  int failing_read = 0;
  int failing_write = 0;
  bool open_for_writing_fails = false;
  bool empty_fails = false;
  std::string failing_close;  // the name whose close fails

  std::vector<Request> requests;

  void create(const std::string& name, Contents contents) {
    names[name] = static_cast<int>(files.size());
    files.push_back(std::move(contents));
  }
  void link(const std::string& existing, const std::string& name) {
    names[name] = names.at(existing);
  }
  const Contents& contents(const std::string& name) const { return files.at(names.at(name)); }
};

// The fake every platform call works on; a fresh one for each test.
FakeSystem& fake_system();
void reset_fake_system();

}  // namespace copia

#endif  // COPIA_PLATFORM_FAKE_H_
