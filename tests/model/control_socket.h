// The Unix socket through which a test changes a drive model while it plays
// (tcmu-drive ctl, drive-model ctl): one line in and one answer line out per
// connection. Not the drive link: nothing of the program under test uses it.
#pragma once

#include <functional>
#include <string>

namespace model {

// A listening socket at `path` (replacing a stale one); -1 when it cannot be made.
int ListenControl(const std::string& path);
// Answers connections on `listener` with `answer` of their line until
// `stopped` says so; looks at it at least every 200 ms.
void ServeControl(int listener, const std::function<bool()>& stopped,
                  const std::function<std::string(const std::string&)>& answer);
// Sends `line` to the socket at `path` and prints the answer on standard
// output: exit code 0 when it begins with "ok", 1 otherwise, 2 when the socket
// cannot be reached (`program` names the sender in the message).
int SendControl(const std::string& path, const std::string& line, const char* program);

}  // namespace model
