/*
 * Checks that an empty or slash-only tracking base gives way to the loopback address with the
 * current port, and that a real one is returned unchanged.
 */
#include "vokmar/config/local_server.h"

#include <gtest/gtest.h>

namespace vokmar {
namespace {

TEST(LocalServer, TheTrackingBaseIsTheServerItselfUntilOneIsSet) {
  // The port is shared by the whole process, so it is restored at the end.
  const unsigned short before = listening_port();
  set_listening_port(41234);
  Settings s;
  EXPECT_EQ(effective_tracking_base_url(s), "http://127.0.0.1:41234");
  s.tracking_base_url = "//";
  EXPECT_EQ(effective_tracking_base_url(s), "http://127.0.0.1:41234");
  s.tracking_base_url = "https://t.example/";
  EXPECT_EQ(effective_tracking_base_url(s), "https://t.example/");
  set_listening_port(before);
}

}  // namespace
}  // namespace vokmar
