#pragma once
// A fake xdg-open for the widgets that open a web address (logo, label): a
// folder put first on PATH holding an xdg-open script that writes its
// arguments (each followed by a zero byte) to "args", sleeps
// $FAKE_XDG_SLEEP seconds and then writes "finished".
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quadrel::test {

class FakeXdgOpen {
public:
  FakeXdgOpen() {
    char templ[] = "/tmp/zorvane-xdg-XXXXXX";
    dir = mkdtemp(templ);
    std::ofstream(dir + "/xdg-open")
        << "#!/bin/sh\n"
           "d=$(dirname \"$0\")\n"
           "printf '%s\\0' \"$@\" > \"$d/args.tmp\" && mv \"$d/args.tmp\" \"$d/args\"\n"
           "sleep \"${FAKE_XDG_SLEEP:-0}\"\n"
           ": > \"$d/finished\"\n";
    chmod((dir + "/xdg-open").c_str(), 0755);
    const char* old = getenv("PATH");
    oldPath = old ? old : "";
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
  }
  ~FakeXdgOpen() {
    setenv("PATH", oldPath.c_str(), 1);
    for (const char* f : {"/xdg-open", "/args", "/finished"})
      unlink((dir + f).c_str());
    rmdir(dir.c_str());
  }
  FakeXdgOpen(const FakeXdgOpen&) = delete;
  FakeXdgOpen& operator=(const FakeXdgOpen&) = delete;

  bool exists(const char* name) const {
    struct stat st;
    return stat((dir + "/" + name).c_str(), &st) == 0;
  }
  std::vector<std::string> args() const {
    std::ifstream in(dir + "/args", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    std::vector<std::string> r;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i] == 0) {
        r.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    return r;
  }
  void reset() {
    unlink((dir + "/args").c_str());
    unlink((dir + "/finished").c_str());
  }
  std::string dir, oldPath;
};

} // namespace quadrel::test
