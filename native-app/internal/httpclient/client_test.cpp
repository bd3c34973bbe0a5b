#include "httpclient/client.h"

#include <gtest/gtest.h>

#include "httpclient/test_server.h"

namespace quillory::httpclient {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Reply;

constexpr std::size_t Limit = 1 << 20;

Reply Route(LoopbackServer* self, const std::string& path) {
  if (path == "/ok") return {200, "hello"};
  if (path == "/missing") return {404, "no"};
  if (path == "/big") return {200, std::string(2 * Limit, 'x')};
  if (path == "/exact") return {200, std::string(Limit, 'y')};
  if (path == "/slow") return {200, "late", {}, 3s};
  // Stalls at each phase of an exchange, each far longer than the client's limit.
  if (path == "/never") return {200, "never sent", {}, 1h};
  if (path == "/head-only") return {200, "never sent", {}, 0ms, 1h};
  if (path == "/drip") return {200, std::string(60, 'd'), {}, 0ms, 0ms, 1s};
  if (path == "/to-never") return {302, "", {{"Location", self->URL("/never")}}};
  // Two hops, each within the limit, together beyond it.
  if (path == "/slow-hop") return {302, "", {{"Location", self->URL("/slow-end")}}, 1s};
  if (path == "/slow-end") return {200, "too late", {}, 1s};
  if (path == "/to-file") return {302, "", {{"Location", "file:///etc/hostname"}}};
  if (path == "/to-ftp") return {302, "", {{"Location", "ftp://127.0.0.1/x"}}};
  // /hop/N redirects N times before answering; /loop/N never stops.
  for (const std::string prefix : {"/hop/", "/loop/"}) {
    if (!path.starts_with(prefix)) continue;
    const int n = std::stoi(path.substr(prefix.size()));
    if (prefix == "/hop/" && n == 0) return {200, "arrived"};
    const int next = prefix == "/hop/" ? n - 1 : n + 1;
    return {302, "", {{"Location", self->URL(prefix + std::to_string(next))}}};
  }
  return {500, ""};
}

constexpr std::chrono::milliseconds TimeLimit = 1500ms;

class ClientTest : public ::testing::Test {
 protected:
  LoopbackServer server{[this](const std::string& p) { return Route(&server, p); }};
  std::shared_ptr<Client> client = NewClient({.timeout = TimeLimit});
};

TEST_F(ClientTest, AnswersStatusAndBodyOfTheLastResponse) {
  const struct {
    std::string path;
    int status;
    std::size_t size;
    std::string prefix;
  } cases[] =
      {
          {"/ok", 200, 5, "hello"},      {"/missing", 404, 2, "no"},
          {"/hop/3", 200, 7, "arrived"}, {"/hop/10", 200, 7, "arrived"},
          {"/big", 200, Limit, "xxx"},  // cut at the limit without an error
          {"/exact", 200, Limit, "yyy"},
      };
  for (const auto& c : cases) {
    auto r = client->Get(base::Context::Background(), server.URL(c.path), Limit);
    ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error().Text();
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->body.size(), c.size) << c.path;
    EXPECT_TRUE(base::AsText(r->body).starts_with(c.prefix)) << c.path;
  }
}

TEST_F(ClientTest, SendsAPlainGet) {
  ASSERT_TRUE(client->Get(base::Context::Background(), server.URL("/ok"), Limit));
  const auto heads = server.Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET /ok HTTP/1.1\r\n")) << heads[0];
  EXPECT_EQ(heads[0].find("Content-Length"), std::string::npos) << heads[0];
}

TEST_F(ClientTest, FailuresAreErrors) {
  const auto cancelled = base::Context::Background().WithCancel();
  cancelled.Cancel();
  const struct {
    std::string url;
    base::Context ctx;
    std::string want;  // part of the error text, where both platforms agree on it
  } cases[] = {
      {server.URL("/loop/0"), base::Context::Background(), "redirects"},
      {server.URL("/to-file"), base::Context::Background(), ""},
      {server.URL("/to-ftp"), base::Context::Background(), ""},
      {server.URL("/slow"), base::Context::Background(), "time"},
      {server.URL("/ok"), cancelled, "cancelled"},
      {"http://", base::Context::Background(), ""},
      {"file:///etc/hostname", base::Context::Background(), ""},
  };
  for (const auto& c : cases) {
    auto r = client->Get(c.ctx, c.url, Limit);
    ASSERT_FALSE(r.has_value()) << c.url << " answered " << r->status;
    EXPECT_TRUE(r.error().Text().starts_with("httpclient: ")) << r.error().Text();
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << r.error().Text();
  }
  EXPECT_LE(server.Hits("/loop/11"), 1);
  EXPECT_EQ(server.Hits("/loop/12"), 0);
}

// The limit bounds the whole exchange whichever phase the server stalls in, a redirect's target
// included. The server would hold each of these far longer, so the time taken is the behaviour
// under test; the margin of a second is generous on purpose.
TEST_F(ClientTest, StalledServerEndsTheExchangeWithinTheLimit) {
  for (const std::string path : {"/never", "/head-only", "/drip", "/to-never", "/slow-hop"}) {
    const auto start = std::chrono::steady_clock::now();
    auto r = client->Get(base::Context::Background(), server.URL(path), Limit);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.has_value()) << path << " answered " << r->status;
    EXPECT_NE(r.error().Text().find("time"), std::string::npos) << path << ": " << r.error().Text();
    EXPECT_LT(took, TimeLimit + 1s) << path;
  }
  EXPECT_EQ(server.Hits("/never"), 2);  // asked for directly and through the redirect
  EXPECT_EQ(server.Hits("/slow-end"), 1);
}

}  // namespace
}  // namespace quillory::httpclient
