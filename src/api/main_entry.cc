#include "api/main_entry.h"

#include <cstdio>

#include <httplib.h>

namespace th::api {

int main_entry(int argc, char** argv) {
  httplib::Server server;
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok","service":"tarnhollow"})", "application/json");
  });
  if (!server.listen("127.0.0.1", 8722)) {
    std::fprintf(stderr, "could not listen on 127.0.0.1:8722\n");
    return 1;
  }
  return 0;
}

}  // namespace th::api
