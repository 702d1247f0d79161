// Sidecar overhead against the Firestore emulator: a 1,000-document query through the
// sidecar versus the same runQuery sent straight to the emulator, then requests per second
// for /health and a small query with 8 concurrent clients. Needs FIRESTORE_EMULATOR_HOST and
// FIREBASE_AUTH_EMULATOR_HOST (bench/sidecar/run.sh sets them).
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sidecar/firestore.hpp"
#include "sidecar/firestore_values.hpp"
#include "sidecar/query_stream.hpp"
#include "sidecar/transport.hpp"
#include "sidecar/server.hpp"

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Throughput {
  double per_second;
  int failures;
};

Throughput hammer(int port, int clients, double seconds, const std::function<httplib::Result(httplib::Client &)> &call) {
  std::atomic<long> done{0};
  std::atomic<int> failures{0};
  auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      while (Clock::now() < end) {
        auto r = call(c);
        if (!r || r->status != 200) ++failures;
        ++done;
      }
    });
  }
  for (auto &t : threads) t.join();
  return {static_cast<double>(done) / (ms_since(start) / 1000.0), failures.load()};
}

} // namespace

int main(int argc, char **argv) {
  const char *fs_host = std::getenv("FIRESTORE_EMULATOR_HOST");
  if (!fs_host || !*fs_host) {
    std::fprintf(stderr, "FIRESTORE_EMULATOR_HOST is not set; run bench/sidecar/run.sh\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  const std::string project = "demo-bench-" + std::to_string(::getpid());

  std::ofstream null_log("/dev/null");
  sidecar::ServerOptions options;
  options.port = 0;
  options.access_log = &null_log; // the line is still formatted and written, as in production
  options.error_log = &null_log;
  sidecar::Server server(options);
  if (!server.bind()) return 1;
  std::thread serving([&] { server.run(); });
  const int port = server.port();
  httplib::Client sc("127.0.0.1", port);
  while (!sc.Get("/health")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  json credential = {{"project_id", project}, {"client_email", "bench@example.com"}, {"private_key", "unused"}, {"private_key_id", "k"}};
  sc.Post("/register-project", credential.dump(), "application/json");

  // 1,000 documents of mixed kinds, written through the sidecar by 8 writers.
  {
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
      writers.emplace_back([&, w] {
        httplib::Client c("127.0.0.1", port);
        for (int i = w; i < 1000; i += 8) {
          json doc = {{"n", i},
                      {"big", 9007199254740993LL + i},
                      {"name", "document number " + std::to_string(i)},
                      {"score", i * 0.5},
                      {"active", i % 2 == 0},
                      {"created", {{"_seconds", 1700000000 + i}, {"_nanoseconds", 0}}},
                      {"place", {{"latitude", 45.0}, {"longitude", 7.5}}},
                      {"tags", json::array({"a", "b", "c"})},
                      {"meta", {{"owner", "user" + std::to_string(i % 10)}, {"level", i % 5}}}};
          auto r = c.Put("/documents/bench/doc" + std::to_string(i), doc.dump(), "application/json");
          if (!r || r->status != 200) std::fprintf(stderr, "seeding failed at %d\n", i);
        }
      });
    }
    for (auto &t : writers) t.join();
  }

  // The same structured query both ways.
  const std::string fs_root = std::string(fs_host);
  httplib::Client direct("http://" + fs_root);
  direct.set_keep_alive(true);
  direct.set_tcp_nodelay(true);
  sc.set_tcp_nodelay(true);
  direct.set_read_timeout(60, 0);
  sc.set_keep_alive(true);
  sc.set_read_timeout(60, 0);
  json options_body = {{"conditions", json::array()}, {"limit", 1000}};
  json structured = {{"structuredQuery", sidecar::firestore::structured_query(
                                             "bench", options_body, "projects/" + project + "/databases/(default)/documents", true)}};
  const std::string direct_path = "/v1/projects/" + project + "/databases/(default)/documents:runQuery";
  const httplib::Headers owner = {{"Authorization", "Bearer owner"}};

  std::vector<double> via_sidecar, straight;
  for (int round = -2; round < rounds; ++round) { // two warm-up rounds
    // Alternate which goes first, so neither profits from the other's warm caches.
    httplib::Result a{nullptr, httplib::Error::Unknown}, b{nullptr, httplib::Error::Unknown};
    double t_sidecar = 0, t_direct = 0;
    auto via = [&] {
      auto t0 = Clock::now();
      a = sc.Post("/query/bench", options_body.dump(), "application/json");
      t_sidecar = ms_since(t0);
    };
    auto straight_call = [&] {
      auto t1 = Clock::now();
      b = direct.Post(direct_path, owner, structured.dump(), "application/json");
      t_direct = ms_since(t1);
    };
    if (round % 2) {
      via();
      straight_call();
    } else {
      straight_call();
      via();
    }
    if (!a || !b || a->status != 200 || b->status != 200) {
      std::fprintf(stderr, "query failed\n");
      return 1;
    }
    if (round == -2) {
      size_t n = json::parse(a->body)["documents"].size();
      std::printf("documents per query: %zu (sidecar answer %zu bytes, emulator answer %zu bytes)\n", n, a->body.size(),
                  b->body.size());
    }
    if (round >= 0) {
      via_sidecar.push_back(t_sidecar);
      straight.push_back(t_direct);
    }
  }
  if (std::getenv("BENCH_DETAIL")) {
    auto transport = sidecar::make_curl_transport();
    std::vector<double> t_curl, t_stream;
    for (int i = 0; i < rounds; ++i) {
      auto t0 = Clock::now();
      auto r = transport->send({"POST", "http://" + fs_root + direct_path, {{"Authorization", "Bearer owner"}, {"Content-Type", "application/json"}}, structured.dump()});
      t_curl.push_back(ms_since(t0));
      auto t1 = Clock::now();
      auto s = sidecar::stream_query_answer(r.body, "projects/" + project + "/databases/(default)/documents");
      t_stream.push_back(ms_since(t1));
    }
    std::printf("detail: curl transport %.1f ms, streaming conversion %.1f ms\n", median(t_curl), median(t_stream));
  }
  double ms_sidecar = median(via_sidecar), ms_direct = median(straight);
  std::printf("1000-document query, median of %d: sidecar %.1f ms, emulator directly %.1f ms, ratio %.3f (+%.1f%%)\n", rounds,
              ms_sidecar, ms_direct, ms_sidecar / ms_direct, (ms_sidecar / ms_direct - 1) * 100);
  // On a busy machine the best round shows the sidecar's own cost with the least noise.
  double best_sidecar = *std::min_element(via_sidecar.begin(), via_sidecar.end());
  double best_direct = *std::min_element(straight.begin(), straight.end());
  std::printf("1000-document query, best of %d: sidecar %.1f ms, emulator directly %.1f ms, ratio %.3f (+%.1f%%)\n", rounds,
              best_sidecar, best_direct, best_sidecar / best_direct, (best_sidecar / best_direct - 1) * 100);

  auto health = hammer(port, 8, seconds, [](httplib::Client &c) { return c.Get("/health"); });
  std::printf("GET /health, 8 clients: %.0f requests/s (%d failed)\n", health.per_second, health.failures);
  const std::string small = json{{"conditions", json::array({{{"field", "n"}, {"operator", "=="}, {"value", 5}}})}, {"limit", 10}}.dump();
  auto query = hammer(port, 8, seconds, [&](httplib::Client &c) { return c.Post("/query/bench", small, "application/json"); });
  std::printf("POST /query (one condition, limit 10), 8 clients: %.0f requests/s (%d failed)\n", query.per_second, query.failures);

  server.stop();
  serving.join();
  return 0;
}
