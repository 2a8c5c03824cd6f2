/*
 * Tests the platform-independent parts of the tunnel device: strict dotted-IPv4 checking, the
 * 4-byte family header chosen from the IP version nibble, and open_tunnel_device.
 * open_tunnel_device is driven through an injected factory that returns an in-memory device, and
 * the tests check its single log line and the error chains for bad addresses and failed creation.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "device/tun_device.hpp"
#include "log/logging.hpp"
#include "memory_tun_device.hpp"

namespace dev = quillvane::engine::device;
namespace qlog = quillvane::engine::log;
using quillvane::Error;

// Only four decimal parts from 0 to 255 pass, with no leading zeros, signs, exponents, surrounding
// spaces or suffix; IPv6 text fails.
TEST(DottedIpv4, AcceptsOnlyFourDecimalParts) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"10.8.0.2", true},     {"0.0.0.0", true},       {"255.255.255.255", true},
               {"10.8.0.1/x", false},  {"10.8.0", false},       {"10.8.0.2.1", false},
               {"256.1.1.1", false},   {"010.8.0.1", false},    {"10.8.0.", false},
               {"fd00::1", false},     {"", false},             {" 10.8.0.1", false},
               {"10.8.0.1 ", false},   {"1e1.0.0.1", false},    {"-1.0.0.1", false}};
  for (const auto& c : cases) EXPECT_EQ(dev::is_dotted_ipv4(c.text), c.ok) << c.text;
}

// A version nibble of 6 gives 30 and any other nibble gives 2. The header holds the family as four
// big-endian bytes, so 30 is written as 00 00 00 1E.
TEST(FamilyHeader, ChosenFromTheVersionNibble) {
  EXPECT_EQ(dev::family_for_packet(0x60), 30u);
  EXPECT_EQ(dev::family_for_packet(0x6F), 30u);
  EXPECT_EQ(dev::family_for_packet(0x45), 2u);
  EXPECT_EQ(dev::family_for_packet(0x00), 2u);
  EXPECT_EQ(dev::family_for_packet(0xF0), 2u);
  std::uint8_t bytes[4];
  dev::put_family_header(bytes, 30);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{0, 0, 0, 0x1E}));
}

class OpenTunnelDevice : public ::testing::Test {
 protected:
  asio::io_context io;
  int calls = 0;
  std::string fake_name = "utun4";
  // Counts its calls, so a test can show that address checks happen before any creation.
  dev::TunFactory factory = [this](const asio::any_io_executor& ex, const dev::TunSettings&)
      -> quillvane::Result<std::unique_ptr<dev::TunDevice>> {
    ++calls;
    return std::unique_ptr<dev::TunDevice>(
        std::make_unique<quillvane::engine::testing::MemoryTunDevice>(ex, fake_name));
  };
};

TEST_F(OpenTunnelDevice, LogsTheUtunLine) {
  qlog::ScopedCapture capture;
  auto d = dev::open_tunnel_device(io.get_executor(), {"10.8.0.2", "10.8.0.1", 1300}, factory);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->name(), "utun4");
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0],
            (qlog::Record{qlog::Level::Info, "quillvane_macos", "utun 接口已创建: utun4（10.8.0.2 → 10.8.0.1）"}));
}

TEST_F(OpenTunnelDevice, UnreadableNameShowsAsUtunQuestionMark) {
  qlog::ScopedCapture capture;
  fake_name = "utun?";
  auto d = dev::open_tunnel_device(io.get_executor(), {"10.8.0.2", "10.8.0.1", 1300}, factory);
  ASSERT_TRUE(d);
  EXPECT_EQ(capture.messages().at(0), "utun 接口已创建: utun?（10.8.0.2 → 10.8.0.1）");
}

// Bad address text is rejected before the factory runs. The chain starts with the sudo hint and
// ends with the invalid-IPv4 note, and nothing is logged.
TEST_F(OpenTunnelDevice, NonIpv4TextsStopBeforeCreation) {
  for (auto [local, peer] : {std::pair{"10.8.0.2", "10.8.0.1/x"}, std::pair{"fd00::2", "10.8.0.1"}}) {
    qlog::ScopedCapture capture;
    auto d = dev::open_tunnel_device(io.get_executor(), {local, peer, 1300}, factory);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().chain().front(), "创建 utun 设备失败（请用 sudo 运行）");
    EXPECT_NE(d.error().chain().back().find("无效的 IPv4 地址"), std::string::npos);
    EXPECT_TRUE(capture.records().empty());
  }
  EXPECT_EQ(calls, 0);
}

// The factory's error is kept under the sudo hint: the hint comes first, then the factory's own
// context, then its cause, three entries in all.
TEST_F(OpenTunnelDevice, CreationFailureCarriesTheSudoHint) {
  dev::TunFactory failing = [](const asio::any_io_executor&, const dev::TunSettings&)
      -> quillvane::Result<std::unique_ptr<dev::TunDevice>> {
    return Error(std::make_error_code(std::errc::operation_not_permitted)).context("TUNSETIFF");
  };
  auto d = dev::open_tunnel_device(io.get_executor(), {"10.8.0.2", "10.8.0.1", 1300}, failing);
  ASSERT_FALSE(d);
  ASSERT_EQ(d.error().chain().size(), 3u);
  EXPECT_EQ(d.error().chain()[0], "创建 utun 设备失败（请用 sudo 运行）");
  EXPECT_EQ(d.error().chain()[1], "TUNSETIFF");
}
