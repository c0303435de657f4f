// Standard output and standard error of a POSIX program: UTF-8 as it is.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/vdu.h"

class PosixOutput final : public CliOutput {
 public:
  PosixOutput() {
    // A closed pipe is told by the write's error and an exit code, not by
    // a signal that ends the program before it can say so.
    std::signal(SIGPIPE, SIG_IGN);
  }
  void Out(const std::string& utf8) override {
    if (!Write(stdout, utf8)) failed_ = true;
  }
  void Err(const std::string& utf8) override { Write(stderr, utf8); }
  bool Failed() const override { return failed_; }

 private:
  static bool Write(std::FILE* stream, const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written;
  }
  bool failed_ = false;
};

inline std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}
