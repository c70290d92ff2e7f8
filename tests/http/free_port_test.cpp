// Ports for servers the tests start lie outside the kernel's ephemeral range, where a client's
// own connection attempt could take them while nothing listens.
#include <gtest/gtest.h>

#include "support/http_client.h"

namespace cm {
namespace {

TEST(FreeLoopbackPortTest, OutsideTheEphemeralRange) {
  const test::EphemeralPorts ephemeral = test::KernelEphemeralPorts();
  ASSERT_LE(ephemeral.first, ephemeral.last);
  for (int i = 0; i < 50; ++i) {
    const unsigned short port = test::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(port < ephemeral.first || port > ephemeral.last) << port;
  }
}

}  // namespace
}  // namespace cm
