// The road of docs/trying-it.md, run from the page itself so that the page cannot drift: its
// fenced blocks are read in order and run by one bash against the real executable, the account
// service stand-in and the SMTP sink. Only the three ports and the sink's folder are replaced by
// free ones; the block that starts the server with scripts/run.sh is replaced by the executable
// of this build, started on a temporary data directory with the settings file the page wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/app_process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vokmar::testing {
namespace {

namespace fs = std::filesystem;

struct Block {
  std::string kind;  // the words after "```sh": "" (a command to run), "stand-in", "sink", "server", "install"
  std::string text;
};

// The blocks of the page fenced as "```sh ...", in order.
std::vector<Block> shell_blocks(const std::string& page) {
  std::vector<Block> out;
  std::istringstream in(page);
  std::string line;
  Block* open = nullptr;
  while (std::getline(in, line)) {
    if (open) {
      if (line == "```")
        open = nullptr;
      else
        open->text += line + "\n";
    } else if (line == "```sh" || line.rfind("```sh ", 0) == 0) {
      out.push_back({line.size() > 5 ? line.substr(6) : "", ""});
      open = &out.back();
    }
  }
  return out;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

TEST(TryingIt, ThePagesRoadSendsEachMailAndCountsAnOpen) {
  TempDir dir("trying-it");
  const fs::path root = VOKMAR_SOURCE_ROOT;
  const std::vector<Block> blocks = shell_blocks(read_text(root / "docs" / "trying-it.md"));
  ASSERT_GE(blocks.size(), 8u);

  const std::string server_port = std::to_string(free_port()), stand_in_port = std::to_string(free_port()),
                    sink_port = std::to_string(free_port());
  const fs::path sink = dir.path() / "sink", xdg = dir.path() / "xdg";
  // The page runs from the checkout root: its scripts are at hand the same way here.
  fs::create_symlink(root / "scripts", dir.path() / "scripts");

  std::string script =
      "set -euo pipefail -m\n"
      "export PATH=" + fs::path(python3()).parent_path().string() + ":$PATH\n"
      "unset VOKMAR_DEV_BUILD STATIC_DIR CORS_ORIGINS\n"
      "stop_all() { for job in $(jobs -p); do kill -- -$job 2>/dev/null || true; done; }\n"
      "trap stop_all EXIT\n"
      // Waits until something answers on the port, or fails when the job it belongs to ended.
      "wait_port() { until (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null; do kill -0 $2 || { cat $3; exit 1; }; "
      "sleep 0.1; done; }\n";
  bool ran_server = false;
  for (Block b : blocks) {
    replace_all(b.text, "127.0.0.1:8000", "127.0.0.1:" + server_port);
    replace_all(b.text, "127.0.0.1:8765", "127.0.0.1:" + stand_in_port);
    replace_all(b.text, "--port 8765", "--port " + stand_in_port);
    replace_all(b.text, "127.0.0.1:8025", "127.0.0.1:" + sink_port);
    replace_all(b.text, "--port 8025", "--port " + sink_port);
    replace_all(b.text, "\"smtp_port\": 8025", "\"smtp_port\": " + sink_port);
    replace_all(b.text, "/tmp/vokmar-sink", sink.string());
    if (b.kind.empty()) {
      script += b.text;
    } else if (b.kind == "stand-in" || b.kind == "sink") {
      ASSERT_EQ(std::count(b.text.begin(), b.text.end(), '\n'), 1) << b.text;
      b.text.pop_back();
      const std::string port = b.kind == "sink" ? sink_port : stand_in_port;
      script += b.text + " > " + b.kind + ".log 2>&1 &\nwait_port " + port + " $! " + b.kind + ".log\n";
    } else if (b.kind == "server") {
      ASSERT_EQ(b.text, "./scripts/run.sh\n");
      ran_server = true;
      script += "mkdir -p " + (xdg / "vokmar").string() + " && cp .env " + (xdg / "vokmar" / ".env").string() +
                "\nXDG_DATA_HOME=" + xdg.string() + " VOKMAR_PORT=" + server_port + " " + VOKMAR_BIN_DIR +
                "/vokmar-packaged-consumer > server.log 2>&1 &\nwait_port " + server_port + " $! server.log\n";
    } else {
      ASSERT_EQ(b.kind, "install") << b.text;  // installing is the test command's business
    }
  }
  ASSERT_TRUE(ran_server);
  {
    std::ofstream(dir.path() / "road.sh") << script;
  }

  const CommandResult road =
      run_command("cd " + dir.path().string() + " && timeout -k 10 600 bash road.sh 2>&1");
  const std::string logs = road.output + "\n--- server:\n" + read_text(dir.path() / "server.log") +
                           "\n--- stand-in:\n" + read_text(dir.path() / "stand-in.log");
  ASSERT_EQ(road.status, 0) << logs;
  // One mail a prospect in the sink, the pixel fetched, and the open counted.
  EXPECT_EQ(files_in(sink / "new"), 2u) << logs;
  EXPECT_NE(road.output.find("Subject: Una mail di prova scritta senza modello"), std::string::npos) << logs;
  EXPECT_NE(road.output.find("\n200\n"), std::string::npos) << logs;
  EXPECT_NE(road.output.find("\"opened\":1"), std::string::npos) << logs;
}

}  // namespace
}  // namespace vokmar::testing
