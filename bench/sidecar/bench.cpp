// Sidecar against its floor, the Firestore emulator: the shipped `server` executable is
// started as the application starts it, a collection of 10,000 documents of 20 fields is
// seeded straight into the emulator, and the same structured query is sent through the
// sidecar and straight to the emulator, the two alternating (which goes first alternates
// too). Reports medians and best rounds for 10,000 and 1,000 documents, the sidecar's
// resident memory idle, after eight successive 10,000-document answers and at the end, the
// machine's load, and requests per second for /health and a small query with 8 clients.
// Then the sidecar's own cost: the emulator's answer, recorded, is sent back at once by a
// local server to a second sidecar and, alternating, fetched straight from that server.
// Needs FIRESTORE_EMULATOR_HOST (bench/sidecar/run.sh starts the emulators and runs this in
// a network namespace of its own, since the sidecar's port is fixed).
//   sidecar_bench <server> [rounds] [seconds-per-throughput-run]
#include <fcntl.h>
#include <sys/resource.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sidecar/firestore.hpp"
#include "sidecar/firestore_values.hpp"
#include "sidecar/query_stream.hpp"
#include "sidecar/server.hpp"

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDocuments = 10000;
constexpr int kFields = 20;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// VmRSS or VmHWM of a process in MiB.
double memory_mib(pid_t pid, const std::string &key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1) / 1024.0;
  }
  return -1;
}

// Twenty fields of mixed kinds, as the page form: texts short and long, numbers, integers
// (every fourth document's beyond 2^53), booleans, timestamps, lists, maps, geopoints,
// references and nulls.
json document(int i) {
  json d = json::object();
  for (int f = 0; f < kFields; ++f) {
    std::string name = "field_" + std::to_string(f);
    switch (f % 10) {
    case 0: d[name] = "name " + std::to_string(i); break;
    case 1: d[name] = i * 7.25; break;
    case 2: d[name] = i % 2 == 0; break;
    case 3: d[name] = {{"_seconds", 1700000000 + i}, {"_nanoseconds", (i % 1000) * 1000}}; break;
    case 4: d[name] = json::array({i, "tag" + std::to_string(i % 5), i % 3}); break;
    case 5: d[name] = {{"city", "Town " + std::to_string(i)}, {"zip", std::to_string(10000 + i)}, {"nested", {{"a", i}}}}; break;
    case 6: d[name] = {{"latitude", (i % 90) + 0.5}, {"longitude", (i % 180) + 0.25}}; break;
    case 7: d[name] = {{"_path", "users/u" + std::to_string(i)}}; break;
    case 8: d[name] = i % 4 == 0 ? json(9007199254740993LL + i) : json(i); break;
    default:
      d[name] = f == 19 && i % 7 == 0 ? json(nullptr)
                                      : json("A longer description text for document number " + std::to_string(i) +
                                             " that needs a tooltip");
    }
  }
  return d;
}

// CPU time of every thread of a process so far, in ms.
double process_cpu_ms(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double on_cpu = 0;
    if (in >> on_cpu) ns += on_cpu;
  }
  return ns / 1e6;
}

double own_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval &t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The median of the differences of paired rounds, which the load of the moment affects
// less than the difference of the two medians.
double paired(const std::vector<double> &a, const std::vector<double> &b) {
  std::vector<double> d;
  for (std::size_t i = 0; i < a.size(); ++i) d.push_back(a[i] - b[i]);
  return median(d);
}

pid_t start_server(const std::string &binary, const char *firestore_host) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (firestore_host) setenv("FIRESTORE_EMULATOR_HOST", firestore_host, 1);
    execl(binary.c_str(), "server", static_cast<char *>(nullptr));
    _exit(127);
  }
  return pid;
}

bool wait_for_health(httplib::Client &c) {
  for (int i = 0; !c.Get("/health"); ++i) {
    if (i > 500) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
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

// One query's times, round by round, through the sidecar and straight to the emulator.
struct Pair {
  std::vector<double> sidecar, direct;
};

} // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it comes, also into a file
  const char *fs_host = std::getenv("FIRESTORE_EMULATOR_HOST");
  if (argc < 2 || !fs_host || !*fs_host) {
    std::fprintf(stderr, "usage: sidecar_bench <server> [rounds] [seconds]; FIRESTORE_EMULATOR_HOST must be set (bench/sidecar/run.sh)\n");
    return 2;
  }
  const std::string server_binary = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const double seconds = argc > 3 ? std::atof(argv[3]) : 3.0;
  const std::string project = "demo-bench-" + std::to_string(::getpid());
  const std::string documents_name = "projects/" + project + "/databases/(default)/documents";
  const int port = sidecar::kDefaultPort;
  std::printf("load average at start: %s\n", load_average().c_str());

  pid_t server = start_server(server_binary, nullptr);
  struct Stop {
    pid_t pid;
    void now() {
      if (pid <= 0) return;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = 0;
    }
    ~Stop() { now(); }
  } stop_server{server};

  httplib::Client sc("127.0.0.1", port);
  sc.set_keep_alive(true);
  sc.set_tcp_nodelay(true);
  sc.set_read_timeout(120, 0);
  if (!wait_for_health(sc)) {
    std::fprintf(stderr, "the sidecar did not come up\n");
    return 1;
  }
  json credential = {{"project_id", project}, {"client_email", "bench@example.com"}, {"private_key", "unused"}, {"private_key_id", "k"}};
  sc.Post("/register-project", credential.dump(), "application/json");

  // Seeded straight into the emulator, 500 writes a commit, so the sidecar's memory shows
  // only what answering costs.
  httplib::Client direct("http://" + std::string(fs_host));
  direct.set_keep_alive(true);
  direct.set_tcp_nodelay(true);
  direct.set_read_timeout(120, 0);
  const httplib::Headers owner = {{"Authorization", "Bearer owner"}};
  const std::string commit_path = "/v1/" + documents_name + ":commit";
  for (int from = 0; from < kDocuments; from += 500) {
    json writes = json::array();
    for (int i = from; i < std::min(from + 500, kDocuments); ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "doc%05d", i);
      writes.push_back({{"update", {{"name", documents_name + "/bench/" + id},
                                    {"fields", sidecar::to_firestore_fields(document(i), documents_name)["fields"]}}}});
    }
    auto r = direct.Post(commit_path, owner, json{{"writes", writes}}.dump(), "application/json");
    if (!r || r->status != 200) {
      std::fprintf(stderr, "seeding failed at %d: %s\n", from, r ? r->body.substr(0, 200).c_str() : "no answer");
      return 1;
    }
  }
  const double idle_mib = memory_mib(server, "VmRSS");

  const std::string direct_path = "/v1/" + documents_name + ":runQuery";
  auto curl = sidecar::make_curl_transport();
  const std::string sidecar_query_url = "http://127.0.0.1:" + std::to_string(port) + "/query/bench";
  const std::string emulator_query_url = "http://" + std::string(fs_host) + direct_path;
  const std::vector<std::pair<std::string, std::string>> json_type = {{"Content-Type", "application/json"}};
  const std::vector<std::pair<std::string, std::string>> owner_json = {{"Content-Type", "application/json"},
                                                                        {"Authorization", "Bearer owner"}};
  auto measure = [&](int limit, int count, bool check) {
    json options_body = {{"conditions", json::array()}, {"limit", limit}};
    const std::string via_text = options_body.dump();
    const std::string straight_text =
        json{{"structuredQuery", sidecar::firestore::structured_query("bench", options_body, documents_name, true)}}.dump();
    Pair pair;
    const std::string load_before = load_average();
    for (int round = -1; round < count; ++round) { // one warm-up round
      double t_sidecar = 0, t_direct = 0;
      // Fetched through libcurl; after the warm-up round (whose answers are checked) only
      // counted, so that neither side pays for the client's own memory.
      sidecar::HttpResponse a, b;
      std::size_t a_bytes = 0, b_bytes = 0;
      auto fetch = [&](const sidecar::HttpRequest &request, sidecar::HttpResponse &response, std::size_t &bytes) {
        if (round < 0) {
          response = curl->send(request);
          bytes = response.body.size();
        } else {
          response = curl->send_streamed(request, [&](std::string_view piece) { bytes += piece.size(); });
        }
      };
      auto via = [&] {
        auto t0 = Clock::now();
        fetch({"POST", sidecar_query_url, json_type, via_text}, a, a_bytes);
        t_sidecar = ms_since(t0);
      };
      auto straight = [&] {
        auto t0 = Clock::now();
        fetch({"POST", emulator_query_url, owner_json, straight_text}, b, b_bytes);
        t_direct = ms_since(t0);
      };
      if (round % 2) {
        via();
        straight();
      } else {
        straight();
        via();
      }
      if (a.status != 200 || b.status != 200) {
        std::fprintf(stderr, "query failed\n");
        std::exit(1);
      }
      if (check && round == -1) {
        json answer = json::parse(a.body);
        std::printf("%d-document query: %zu documents, %zu listed big integers; sidecar answer %.1f MiB, emulator answer %.1f MiB\n",
                    limit, answer["documents"].size(), answer.value("bigIntegers", json::array()).size(),
                    a_bytes / 1048576.0, b_bytes / 1048576.0);
      }
      if (round >= 0) {
        pair.sidecar.push_back(t_sidecar);
        pair.direct.push_back(t_direct);
      }
    }
    double ms_s = median(pair.sidecar), ms_d = median(pair.direct);
    double best_s = *std::min_element(pair.sidecar.begin(), pair.sidecar.end());
    double best_d = *std::min_element(pair.direct.begin(), pair.direct.end());
    std::printf("%d-document query, %d rounds, load %s -> %s\n", limit, count, load_before.c_str(), load_average().c_str());
    std::printf("  median: sidecar %.1f ms, emulator directly %.1f ms, ratio %.3f; paired difference %+.1f ms\n", ms_s, ms_d,
                ms_s / ms_d, paired(pair.sidecar, pair.direct));
    std::printf("  best:   sidecar %.1f ms, emulator directly %.1f ms, ratio %.3f\n", best_s, best_d, best_s / best_d);
  };

  // Eight successive large answers, then what the sidecar still holds.
  for (int i = 0; i < 8; ++i) {
    auto r = sc.Post("/query/bench", json{{"conditions", json::array()}, {"limit", kDocuments}}.dump(), "application/json");
    if (!r || r->status != 200) {
      std::fprintf(stderr, "query failed\n");
      return 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("sidecar RSS: idle %.1f MiB, after eight %d-document answers %.1f MiB (peak %.1f MiB)\n", idle_mib, kDocuments,
              memory_mib(server, "VmRSS"), memory_mib(server, "VmHWM"));

  measure(kDocuments, rounds, true);
  if (std::getenv("BENCH_DETAIL")) {
    json options_body = {{"conditions", json::array()}, {"limit", kDocuments}};
    // How the emulator sends its answer: the conversion overlaps the transfer only as far
    // as the answer arrives in pieces over time.
    auto transport = sidecar::make_curl_transport();
    std::vector<double> first, last;
    for (int i = 0; i < rounds; ++i) {
      auto t0 = Clock::now();
      double first_ms = -1;
      transport->send_streamed({"POST", "http://" + std::string(fs_host) + direct_path,
                                {{"Authorization", "Bearer owner"}, {"Content-Type", "application/json"}},
                                json{{"structuredQuery", sidecar::firestore::structured_query("bench", options_body, documents_name, true)}}.dump()},
                               [&](std::string_view) {
                                 if (first_ms < 0) first_ms = ms_since(t0);
                               });
      first.push_back(first_ms);
      last.push_back(ms_since(t0));
    }
    std::printf("detail: emulator answer through curl: first byte after %.1f ms, last after %.1f ms (medians)\n", median(first), median(last));
  }
  measure(1000, rounds * 2, false);

  auto health = hammer(port, 8, seconds, [](httplib::Client &c) { return c.Get("/health"); });
  std::printf("GET /health, 8 clients: %.0f requests/s (%d failed)\n", health.per_second, health.failures);
  const std::string small = json{{"conditions", json::array({{{"field", "field_0"}, {"operator", "=="}, {"value", "name 5"}}})}, {"limit", 10}}.dump();
  auto query = hammer(port, 8, seconds, [&](httplib::Client &c) { return c.Post("/query/bench", small, "application/json"); });
  std::printf("POST /query (one condition, limit 10), 8 clients: %.0f requests/s (%d failed)\n", query.per_second, query.failures);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("sidecar RSS at the end: %.1f MiB (peak %.1f MiB)\n", memory_mib(server, "VmRSS"), memory_mib(server, "VmHWM"));

  // The sidecar's own cost. The emulator takes a second or more to find 10,000 documents,
  // and its time swings by more than the sidecar's share; so its answer is recorded once
  // and a local server here sends it back at once, to a second sidecar and straight to this
  // process in turn. The floor is that direct fetch of the same bytes.
  {
    json options_body = {{"conditions", json::array()}, {"limit", kDocuments}};
    const std::string query_text =
        json{{"structuredQuery", sidecar::firestore::structured_query("bench", options_body, documents_name, true)}}.dump();
    auto recorded = direct.Post(direct_path, owner, query_text, "application/json");
    if (!recorded || recorded->status != 200) {
      std::fprintf(stderr, "recording the answer failed\n");
      return 1;
    }
    const std::string answer = recorded->body;
    stop_server.now();

    httplib::Server replay;
    // Sent from the recorded text itself, uncompressed as the emulator sends it (with the
    // charset parameter httplib compresses nothing).
    replay.Post(R"(.*)", [&](const httplib::Request &, httplib::Response &res) {
      res.set_content_provider(answer.size(), "application/json; charset=utf-8", [&](size_t offset, size_t length, httplib::DataSink &sink) {
        return sink.write(answer.data() + offset, std::min(length, answer.size() - offset));
      });
    });
    const int replay_port = replay.bind_to_any_port("127.0.0.1");
    std::thread replay_thread([&] { replay.listen_after_bind(); });
    const std::string replay_host = "127.0.0.1:" + std::to_string(replay_port);
    stop_server.pid = start_server(server_binary, replay_host.c_str());
    httplib::Client rc("127.0.0.1", port);
    if (!wait_for_health(rc)) {
      std::fprintf(stderr, "the second sidecar did not come up\n");
      return 1;
    }
    rc.Post("/register-project", credential.dump(), "application/json");
    // Both sides are fetched through libcurl and only counted, so that neither pays for the
    // client's own memory.
    const std::string sidecar_url = "http://127.0.0.1:" + std::to_string(port) + "/query/bench";
    const std::string replay_url = "http://" + replay_host + direct_path;

    const std::string via_text = options_body.dump();
    std::vector<double> wall_s, wall_d, cpu_s, cpu_d;
    std::size_t out_bytes = 0;
    const int count = rounds * 2;
    const std::string load_before = load_average();
    for (int round = -1; round < count; ++round) { // one warm-up round
      double ts = 0, td = 0, cs = 0, cd = 0;
      auto via = [&] {
        const double c0 = process_cpu_ms(stop_server.pid);
        auto t0 = Clock::now();
        std::size_t bytes = 0;
        auto r = curl->send_streamed({"POST", sidecar_url, json_type, via_text}, [&](std::string_view piece) { bytes += piece.size(); });
        ts = ms_since(t0);
        cs = process_cpu_ms(stop_server.pid) - c0;
        if (r.status != 200) {
          std::fprintf(stderr, "replayed query failed\n");
          std::exit(1);
        }
        out_bytes = bytes;
      };
      auto floor = [&] {
        const double c0 = own_cpu_ms();
        auto t0 = Clock::now();
        std::size_t bytes = 0;
        auto r = curl->send_streamed({"POST", replay_url, json_type, query_text}, [&](std::string_view piece) { bytes += piece.size(); });
        td = ms_since(t0);
        cd = own_cpu_ms() - c0;
        if (r.status != 200 || bytes != answer.size()) {
          std::fprintf(stderr, "replay failed\n");
          std::exit(1);
        }
      };
      if (round % 2) {
        via();
        floor();
      } else {
        floor();
        via();
      }
      if (round < 0) continue;
      wall_s.push_back(ts);
      wall_d.push_back(td);
      cpu_s.push_back(cs);
      cpu_d.push_back(cd);
    }
    std::printf("replayed %.1f MiB answer (%.1f MiB out), %d rounds, load %s -> %s\n", answer.size() / 1048576.0,
                out_bytes / 1048576.0, count, load_before.c_str(), load_average().c_str());
    std::printf("  median: sidecar %.1f ms (its CPU %.1f ms), direct fetch %.1f ms (CPU of server and client %.1f ms), "
                "ratio %.3f; paired difference %+.1f ms\n",
                median(wall_s), median(cpu_s), median(wall_d), median(cpu_d), median(wall_s) / median(wall_d),
                paired(wall_s, wall_d));

    // The conversion alone, on the answer already in memory, in the pieces curl hands over.
    std::vector<double> t;
    for (int i = 0; i < count; ++i) {
      auto t0 = Clock::now();
      sidecar::QueryAnswerWriter writer(documents_name);
      for (std::size_t at = 0; at < answer.size(); at += 16384) writer.feed(std::string_view(answer).substr(at, 16384));
      std::string text = writer.finish();
      t.push_back(ms_since(t0));
      sidecar::keep_answer_buffer(std::move(text)); // as the server does once it has sent an answer
    }
    std::printf("  converting it alone in 16 KiB pieces: median %.1f ms (%.0f MB/s)\n", median(t), answer.size() / 1000.0 / median(t));
    stop_server.now();
    replay.stop();
    replay_thread.join();
  }
  std::printf("load average at the end: %s\n", load_average().c_str());
  return 0;
}
