// Where the drive operations report to the user: string numbers, which each
// front end renders in its own way (the dialog's status log and log box, the
// command line's output).
#pragma once

#include <cstdint>

class StatusSink {
 public:
  virtual ~StatusSink() = default;
  // Adds the text of string `id` as the newest entry.
  virtual void Append(std::uint32_t id) = 0;
  // Drops every entry appended and not yet shown.
  virtual void Reset() = 0;
};
