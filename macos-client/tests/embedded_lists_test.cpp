/*
 * Checks that each list compiled into the program matches its file in the QV_TEST_DATA_DIR
 * directory byte for byte and begins with a payload header. It also checks that the China CIDR
 * list holds both kinds of block, with every IPv4 block ahead of every IPv6 block.
 */
#include "lists/embedded_lists.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace qe = quillvane::engine;

namespace {
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // Binary mode and the rdbuf copy keep every byte, line endings included. A missing file gives an
  // empty string, which the test rejects.
  s << in.rdbuf();
  return s.str();
}
}  // namespace

// The build embeds each list byte for byte as it was in the data directory.
TEST(EmbeddedLists, AreTheListFilesByteForByte) {
  const std::string dir = QV_TEST_DATA_DIR;
  struct {
    const char* file;
    std::string_view embedded;
  } lists[] = {{"direct-domains.txt", qe::direct_domains_list()},
               {"proxy-domains.txt", qe::proxy_domains_list()},
               {"cn-cidr.txt", qe::cn_cidr_list()}};
  for (const auto& l : lists) {
    const std::string want = read_file(dir + "/" + l.file);
    ASSERT_FALSE(want.empty()) << l.file;
    EXPECT_EQ(l.embedded.size(), want.size()) << l.file;
    EXPECT_TRUE(l.embedded == want) << l.file;
    EXPECT_TRUE(l.embedded.starts_with("payload:\n")) << l.file;
  }
}

TEST(EmbeddedLists, CnCidrListHasIpv4BlocksBeforeIpv6) {
  std::size_t v4 = 0, v6 = 0;
  bool v4_after_v6 = false;
  qe::payload_list::for_each_entry(qe::cn_cidr_list(), [&](std::string_view e) {
    // A colon marks an IPv6 entry; every entry without one counts as IPv4.
    if (e.find(':') != std::string_view::npos) {
      ++v6;
    } else {
      ++v4;
      // Latches true once any IPv4 entry follows an IPv6 one.
      v4_after_v6 |= v6 > 0;
    }
  });
  EXPECT_GT(v4, 0u);
  EXPECT_GT(v6, 0u);
  EXPECT_FALSE(v4_after_v6);
}
