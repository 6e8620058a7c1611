// The default picture's route when the resource is there and when it is missing; the other
// routes are exercised against the real executable in the integration tests.
#include "vokmar/signatures/routes.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>

#include "tests/support/http_client.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_dir.h"
#include "vokmar/signatures/service.h"

namespace vokmar::signatures {
namespace {

using testing::http_get;
using testing::RunningServer;

// Runs the route through a real server, so status, headers and body are checked as a client
// receives them.
TEST(DefaultSignatureImageRoute, ServesTheResourceOr404) {
  testing::TempDir dir("default-image");
  http::Application app;
  app.mount(router(), "/api/signature", "signature");
  // Declared after app, the server is destroyed before the application it serves.
  RunningServer server(app);

  override_default_signature_image_path_for_testing(dir.path() / "picture.png");
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the request is sent.
  std::ofstream(dir.path() / "picture.png", std::ios::binary) << "\x89PNG-bytes";
  auto r = http_get(server.port(), "/api/signature/default-image");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "\x89PNG-bytes");
  EXPECT_EQ(r.header("Content-Type"), "image/png");
  // One byte for \x89 and nine for "PNG-bytes".
  EXPECT_EQ(r.header("Content-Length"), "10");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");

  for (const bool as_directory : {false, true}) {
    SCOPED_TRACE(as_directory ? "a directory in its place" : "missing");
    // Clears what the previous step left, first the picture, so the second round can put a
    // directory under the same name.
    std::filesystem::remove_all(dir.path() / "picture.png");
    if (as_directory) std::filesystem::create_directory(dir.path() / "picture.png");
    r = http_get(server.port(), "/api/signature/default-image");
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(boost::json::parse(r.body).at("detail"), DEFAULT_IMAGE_NOT_FOUND);
  }
  // The override is shared by the whole process and would otherwise still point into the removed
  // temporary directory.
  override_default_signature_image_path_for_testing(std::nullopt);
}

TEST(SignatureRouteTexts, UnsupportedTypeNamesTheTypesSorted) {
  // Pins the order and the punctuation, since the function copies the array's order.
  EXPECT_EQ(unsupported_image_type_detail(), "Tipo di immagine non supportato. Ammessi: image/gif, image/jpeg, image/png.");
}

}  // namespace
}  // namespace vokmar::signatures
