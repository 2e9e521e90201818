// The polkit action as the build generates it for installation: an
// administrator's answer is kept for a while only in the active local session,
// where the person who gave it still sits; a remote or inactive session is
// asked again for every drive.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace velkora::testing {
namespace {

// The text between <tag> and </tag>; empty when the tag is missing.
std::string Element(const std::string& xml, const std::string& tag) {
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  const size_t start = xml.find(open);
  if (start == std::string::npos) return {};
  const size_t end = xml.find(close, start);
  if (end == std::string::npos) return {};
  return xml.substr(start + open.size(), end - start - open.size());
}

TEST(PolkitAction, OnlyTheActiveLocalSessionKeepsTheAuthorisation) {
  std::ifstream file(VELKORA_POLICY_PATH);
  ASSERT_TRUE(file) << VELKORA_POLICY_PATH;
  std::stringstream text;
  text << file.rdbuf();
  const std::string defaults = Element(text.str(), "defaults");
  const std::map<std::string, std::string> expected = {
      {"allow_any", "auth_admin"}, {"allow_inactive", "auth_admin"}, {"allow_active", "auth_admin_keep"}};
  for (const auto& [session, answer] : expected) EXPECT_EQ(Element(defaults, session), answer) << session;
  EXPECT_NE(text.str().find("org.freedesktop.policykit.exec.path\">" VELKORA_HELPER_INSTALLED_PATH "<"),
            std::string::npos);
}

}  // namespace
}  // namespace velkora::testing
