// The floor server of bench/http_health.sh as a process of its own: the bare single-loop server of
// bench/support/floor_server.h answering GET /api/health with the bytes the application answered
// (its status, fields and body, saved by the script), and 404 to anything else. Prints its port
// on a line of its own, then serves until it is ended.
// usage: bench_health_floor HEAD_FILE BODY_FILE
//   HEAD_FILE: the answer's status line and fields as curl -D saves them; BODY_FILE: its body.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "bench/support/floor_server.h"

namespace {

namespace http = boost::beast::http;
using Answer = vokmar::bench::FloorServer::Answer;

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The saved answer: its status from the status line, every field but the framing ones (the floor
// sets its own Content-Length and keep-alive as the application does).
Answer saved_answer(const std::string& head, std::string body) {
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  const auto space = line.find(' ');
  const unsigned status = space == std::string::npos ? 200 : static_cast<unsigned>(std::stoi(line.substr(space + 1)));
  Answer a{static_cast<http::status>(status), 11};
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (boost::beast::iequals(name, "content-length") || boost::beast::iequals(name, "connection") ||
        boost::beast::iequals(name, "transfer-encoding"))
      continue;
    a.insert(name, value);
  }
  a.body() = std::move(body);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " HEAD_FILE BODY_FILE\n";
    return 2;
  }
  Answer health = saved_answer(slurp(argv[1]), slurp(argv[2]));
  Answer missing{http::status::not_found, 11};
  missing.set(http::field::content_type, "application/json");
  missing.body() = R"({"detail":"Not Found"})";
  // Blocked before the loop's thread starts, which inherits the mask: the signal is taken below.
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGINT);
  pthread_sigmask(SIG_BLOCK, &wanted, nullptr);
  vokmar::bench::FloorServer server({{"/api/health", health}}, missing);
  std::cout << server.port() << std::endl;
  int signal = 0;
  sigwait(&wanted, &signal);
  return 0;
}
