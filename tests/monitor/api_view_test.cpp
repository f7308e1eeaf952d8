// What the API answers, without a server: access rules, absent readings, hostile pool text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "monitor/api_view.h"

namespace {

tarn::GpuStats sample_gpu(int gpu) {
  tarn::GpuStats g;
  g.gpu = gpu;
  g.name = "test device";
  g.url = "ws://pool.test/";
  g.connection = "connected";
  g.shares.accepted = 7;
  g.have_job = true;
  g.job_id = "j1";
  g.difficulty = "1000";
  return g;
}

TEST(ApiView, TokenFirstThenMethodThenPath) {
  tarn::StatsBoard board({0});
  tarn::ApiContext ctx;
  ctx.board = &board;
  ctx.token = "s3cret";
  struct Case {
    const char* method;
    const char* path;
    const char* auth;
    int status;
  };
  const Case cases[] = {
      {"GET", "/summary", "Bearer s3cret", 200},
      {"GET", "/metrics", "Bearer s3cret", 200},
      {"GET", "/summary", nullptr, 401},
      {"GET", "/summary", "Bearer s3cre", 401},
      {"GET", "/summary", "Bearer s3cretX", 401},
      {"GET", "/summary", "s3cret", 401},
      {"GET", "/nothing", nullptr, 401},  // nothing is told about paths without the token
      {"POST", "/summary", "Bearer s3cret", 405},
      {"DELETE", "/nothing", "Bearer s3cret", 405},
      {"GET", "/summary/", "Bearer s3cret", 404},
      {"GET", "/", "Bearer s3cret", 404},
  };
  for (const Case& c : cases) {
    const tarn::ApiReply r = tarn::api_answer(ctx, c.method, c.path, c.auth);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << (c.auth ? c.auth : "-");
    EXPECT_EQ(r.challenge, c.status == 401);
  }
  ctx.token.clear();
  EXPECT_EQ(tarn::api_answer(ctx, "GET", "/summary", nullptr).status, 200);
}

TEST(ApiView, ReadingsTheDriverDidNotGiveAreAbsentNotZero) {
  tarn::GpuStats with = sample_gpu(0), without = sample_gpu(1);
  with.telemetry.temperature_c = 0;  // a real zero is still a reading
  with.telemetry.power_w = 151.5;
  without.have_job = false;
  tarn::ApiContext ctx;
  const auto doc = nlohmann::json::parse(tarn::summary_json(ctx, {with, without}, 1.0));
  EXPECT_EQ(doc["gpus"][0]["telemetry"], (nlohmann::json{{"temperature_c", 0}, {"power_w", 151.5}}));
  EXPECT_FALSE(doc["gpus"][1].contains("telemetry"));
  EXPECT_TRUE(doc["gpus"][1]["job"].is_null());
  EXPECT_EQ(doc["total"]["shares"]["accepted"], 14);

  const std::string m = tarn::metrics_text(ctx, {with, without}, 1.0);
  EXPECT_NE(m.find("tarn_gpu_temperature_celsius{gpu=\"0\"} 0\n"), std::string::npos) << m;
  EXPECT_EQ(m.find("tarn_gpu_temperature_celsius{gpu=\"1\"}"), std::string::npos) << m;
  EXPECT_NE(m.find("tarn_gpu_power_watts{gpu=\"0\"} 151.5\n"), std::string::npos) << m;
  // No GPU with a fan reading: the whole family is left out, HELP and TYPE included.
  EXPECT_EQ(m.find("tarn_gpu_fan_speed_ratio"), std::string::npos) << m;
  EXPECT_EQ(m.find("tarn_job_difficulty{gpu=\"1\"}"), std::string::npos) << m;
}

// Every share count differs, so each lands under its own name; the top-level URL is the one a
// worker is connected to, not the configured list.
TEST(ApiView, EachCountUnderItsOwnNameAndThePoolInUse) {
  tarn::GpuStats away = sample_gpu(0), on_b = sample_gpu(1);
  away.url = "ws://a.test/";
  away.connection = "connecting";
  on_b.url = "ws://b.test/";
  on_b.shares = tarn::ShareCounters{11, 5, 1, 2, 3, 0, 0};
  tarn::ApiContext ctx;
  ctx.url = "ws://a.test/,ws://b.test/";
  const auto doc = nlohmann::json::parse(tarn::summary_json(ctx, {away, on_b}, 1.0));
  EXPECT_EQ(doc["pool"]["url"].get<std::string>(), "ws://b.test/");
  EXPECT_EQ(doc["pool"]["state"], "partly connected");
  EXPECT_EQ(doc["gpus"][1]["shares"], (nlohmann::json{{"submitted", 11}, {"accepted", 5},
                                                      {"rejected", 1}, {"stale_skipped", 2},
                                                      {"throttled", 3}}));

  const std::string m = tarn::metrics_text(ctx, {away, on_b}, 1.0);
  for (const char* line :
       {"tarn_shares_total{gpu=\"1\",result=\"accepted\"} 5\n",
        "tarn_shares_total{gpu=\"1\",result=\"rejected\"} 1\n",
        "tarn_shares_total{gpu=\"1\",result=\"stale\"} 2\n",
        "tarn_shares_total{gpu=\"1\",result=\"throttled\"} 3\n",
        "tarn_shares_submitted_total{gpu=\"1\"} 11\n"})
    EXPECT_NE(m.find(line), std::string::npos) << line << m;
}

TEST(ApiView, PoolTextThatIsNotUtf8StillGivesValidJson) {
  tarn::GpuStats g = sample_gpu(0);
  g.job_id = std::string("j\xff\xfe\"\n\x01", 6);
  tarn::ApiContext ctx;
  const std::string text = tarn::summary_json(ctx, {g}, 1.0);
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << text;
  EXPECT_EQ(doc["gpus"][0]["job"]["id"], "j\xEF\xBF\xBD\xEF\xBF\xBD\"\n\x01");
}

// The pool side of each GPU, for alerts: the URL in use without its credentials and safe as a
// label, the backup flag and counters, and the ages read on the API's clock (never negative, absent
// before a worker has published).
TEST(ApiView, ThePoolSideOfEachGpu) {
  constexpr std::int64_t kS = 1000000000;
  constexpr std::int64_t kNow = 1700000000 * kS;
  tarn::GpuStats primary = sample_gpu(0), backup = sample_gpu(1), unpublished;
  unpublished.gpu = 2;
  primary.last_job_ns = kNow - 5 * kS;
  primary.last_accepted_ns = kNow - 90 * kS;
  primary.temp_limit = 85;
  backup.url = "wss://rig:s3cret@backup.test:8443/m\"x\xff";
  backup.url_index = 1;
  backup.backup = true;
  backup.reconnects = 4;
  backup.failovers = 1;
  backup.last_job_ns = kNow + 3 * kS;  // the clock was stepped back since
  backup.last_accepted_ns = kNow - 1000 * kS;
  backup.watchdog_trips = 2;
  tarn::ApiContext ctx;
  ctx.now_ns = [] { return kNow; };
  ctx.url = "ws://u:p@a.test/,ws://b.test/";

  const std::string m = tarn::metrics_text(ctx, {primary, backup, unpublished}, 1.0);
  struct Line {
    const char* text;
    bool present;
  };
  const Line lines[] = {
      {"tarn_pool_info{gpu=\"0\",url=\"ws://pool.test/\",index=\"0\"} 1\n", true},
      {"tarn_pool_info{gpu=\"1\",url=\"wss://backup.test:8443/m\\\"x%FF\",index=\"1\"} 1\n", true},
      {"tarn_pool_info{gpu=\"2\"", false},
      {"tarn_pool_backup{gpu=\"0\"} 0\n", true},
      {"tarn_pool_backup{gpu=\"1\"} 1\n", true},
      {"tarn_pool_reconnects_total{gpu=\"1\"} 4\n", true},
      {"tarn_pool_failovers_total{gpu=\"1\"} 1\n", true},
      {"tarn_pool_seconds_since_job{gpu=\"0\"} 5\n", true},
      {"tarn_pool_seconds_since_job{gpu=\"1\"} 0\n", true},
      {"tarn_pool_seconds_since_job{gpu=\"2\"}", false},
      {"tarn_pool_seconds_since_accepted_share{gpu=\"1\"} 1000\n", true},
      {"tarn_watchdog_trips_total{gpu=\"1\"} 2\n", true},
      {"tarn_temperature_limit_celsius{gpu=\"0\"} 85\n", true},
      {"tarn_temperature_limit_celsius{gpu=\"1\"}", false},  // no limit is not a limit of 0
      {"s3cret", false},
  };
  for (const Line& l : lines) EXPECT_EQ(m.find(l.text) != std::string::npos, l.present) << l.text << m;

  const std::string text = tarn::summary_json(ctx, {primary, backup, unpublished}, 1.0);
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  const auto doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["gpus"][1]["pool"],
            (nlohmann::json{{"url", "wss://backup.test:8443/m\"x\xEF\xBF\xBD"},
                            {"state", "connected"},
                            {"url_index", 1},
                            {"backup", true},
                            {"reconnects", 4},
                            {"failovers", 1},
                            {"seconds_since_job", 0},
                            {"seconds_since_accepted_share", 1000}}));
  EXPECT_EQ(doc["gpus"][1]["watchdog_trips"], 2);
  EXPECT_EQ(doc["gpus"][0]["pool"]["seconds_since_accepted_share"], 90);
  EXPECT_TRUE(doc["gpus"][2]["pool"]["seconds_since_job"].is_null());
  // With no GPU connected the configured list is shown, each entry without its credentials.
  EXPECT_EQ(nlohmann::json::parse(tarn::summary_json(ctx, {unpublished}, 1.0))["pool"]["url"],
            "ws://a.test/,ws://b.test/");
}

}  // namespace
