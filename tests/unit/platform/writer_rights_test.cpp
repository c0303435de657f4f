// The rights of the Windows writer lock, checked here because Wine does not
// enforce them: only SYSTEM and the Administrators group may make, open or
// hold it, and its namespace admits only callers in the Administrators group.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/writer_lock_rights.h"

namespace {

struct Ace {
  std::string type, flags, rights, trustee;
};

// The access entries of an SDDL DACL, and its flags ("P": protected).
bool ParseDacl(const std::string& sddl, std::string* flags, std::vector<Ace>* aces) {
  static const std::regex dacl(R"(^D:([A-Z]*)((?:\([^()]*\))*)$)");
  std::smatch match;
  if (!std::regex_match(sddl, match, dacl)) return false;
  *flags = match[1];
  static const std::regex ace(R"(\(([A-Z]+);([A-Z]*);([A-Z0-9x]*);;;([A-Z]{2}|S-[0-9-]+)\))");
  const std::string entries = match[2];
  std::size_t covered = 0;
  for (auto it = std::sregex_iterator(entries.begin(), entries.end(), ace);
       it != std::sregex_iterator(); ++it) {
    aces->push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4]});
    covered += it->length();
  }
  return covered == entries.size();
}

TEST(WriterRightsTest, OnlySystemAndAdministratorsAreGrantedAnything) {
  std::string flags;
  std::vector<Ace> aces;
  ASSERT_TRUE(ParseDacl(writer_rights::kDescriptor, &flags, &aces)) << writer_rights::kDescriptor;
  // Protected: nothing inherited from the namespace's parent widens it.
  EXPECT_NE(flags.find('P'), std::string::npos);
  std::set<std::string> trustees;
  for (const Ace& a : aces) {
    EXPECT_EQ(a.type, "A") << a.trustee;  // allow entries only
    EXPECT_EQ(a.flags, "") << a.trustee;  // none inherited onward
    trustees.insert(a.trustee);
  }
  EXPECT_EQ(trustees, (std::set<std::string>{"SY", "BA"}));
}

TEST(WriterRightsTest, TheNamespaceIsBoundedToTheAdministratorsGroup) {
  EXPECT_STREQ(writer_rights::kBoundarySid, "S-1-5-32-544");
}

TEST(WriterRightsTest, ADrivesLockNamesNoFurtherNamespace) {
  const struct {
    bool privateNamespace;
    const char* prefix;
  } cases[] = {{true, "VantoraDriveUtility\\"}, {false, "Global\\"}};
  for (const auto& c : cases) {
    const std::string name = writer_rights::LockName("\\\\.\\E:", c.privateNamespace);
    EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
    // One backslash: the namespace's; the drive path's own are replaced.
    EXPECT_EQ(name.find('\\'), name.rfind('\\')) << name;
    EXPECT_NE(name.find("E:"), std::string::npos) << name;
  }
}

}  // namespace
