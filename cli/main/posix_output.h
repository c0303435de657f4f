// Standard output and standard error of a POSIX program: UTF-8 as it is.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/vdu.h"

class PosixOutput final : public CliOutput {
 public:
  void Out(const std::string& utf8) override { Write(stdout, utf8); }
  void Err(const std::string& utf8) override { Write(stderr, utf8); }

 private:
  static void Write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  }
};

inline std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}
