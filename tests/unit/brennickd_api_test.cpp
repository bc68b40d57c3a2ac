// The API without a socket: the router, the operations' handlers and the
// store together, each request as a page or a script would send it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "brennickd/api/router.h"
#include "brennickd/auth/tokens.h"
#include "brennickd/ops/health.h"
#include "brennickd/store/operation_store.h"
#include "support/scratch.h"

namespace {

// The admin secret configured in SetUp. Request sends it as the Bearer token on every call.
const char kToken[] = "test-token-0123456789abcdef";
// A purchase body that several tests reuse under different idempotency keys.
const char kSale[] = R"({"operation":"purchase","amount":221,"currency":643,"trace_id":"INV-1"})";

// Fixture that builds the router over a token book, an operation store and a health cache in a
// scratch folder named after the test. Runs and timers are replaced by recorders, so a test
// decides when a run ends and when a wait expires.
class Api : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own folder, so stored operations and tokens never carry over between
        // tests.
        folder_ = ScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::string reason;
        ASSERT_TRUE(tokens_.Open(folder_.string(), &reason)) << reason;
        ASSERT_TRUE(store_.Open(folder_.string(), &reason)) << reason;
        api::ServiceSettings s;
        s.secrets.admin = kToken;
        s.allowedOrigins = {"https://pos.example"};
        // One allowed origin and a one-second wait are configured.
        s.waitSeconds = 1;
        settings_.emplace(s);
        ctx_.address = "127.0.0.1";
        ctx_.port = 8439;
        ctx_.brennick = "brennick";
        // ctx_ keeps pointers to settings_, store_, tokens_ and health_, so all of them must stay
        // in place while router_ lives.
        ctx_.settings = &*settings_;
        ctx_.store = &store_;
        ctx_.tokens = &tokens_;
        ctx_.health = &health_;
        // The run is the test's: it ends when the test finishes it.
        ctx_.startRun = [this](const OperationInfo& op, const std::vector<std::string>&) {
            started_.push_back(op);
            return true;
        };
        // The delayed work is queued instead of timed. Calling a queued entry stands for its wait
        // running out.
        ctx_.after = [this](int, std::function<void()> work) { later_.push_back(std::move(work)); };
        // The router is emplaced only after ctx_ is filled.
        router_.emplace(ctx_);
    }

    // Collects every answer to one request. A shared pointer keeps it alive for callbacks that
    // fire after Send returns.
    struct Heard {
        std::vector<api::ApiResponse> answers;
    };

    api::ApiRequest Request(const std::string& method, const std::string& target, const std::string& body = "",
                            const std::string& key = "")
    {
        api::ApiRequest r;
        r.method = method;
        r.target = target;
        r.body = body;
        // Host comes first; HostsOriginsAndPreflights rewrites headers[0] relying on that. The
        // Idempotency-Key header is added only for a non-empty key.
        r.headers = {{"Host", "127.0.0.1:8439"}, {"Authorization", std::string("Bearer ") + kToken}};
        if (!key.empty()) r.headers.emplace_back("Idempotency-Key", key);
        return r;
    }

    std::shared_ptr<Heard> Send(const api::ApiRequest& request)
    {
        auto heard = std::make_shared<Heard>();
        router_->Handle(request, [heard](api::ApiResponse r) { heard->answers.push_back(std::move(r)); });
        return heard;
    }

    // Stores a final answer for the operation with rc "00" and no lane. The tests below show this
    // also wakes requests still waiting on that key.
    void Finish(const OperationInfo& op, const char* state)
    {
        nlohmann::json answer = {{"key", op.key}, {"state", state}, {"rc", "00"}, {"run", op.run},
                                 {"started", op.started}, {"lane", nullptr}, {"trace_id", op.traceId}};
        store_.Finish(op.key, answer);
    }

    std::filesystem::path folder_;
    TokenBook tokens_;
    store::OperationStore store_;
    HealthCache health_;
    std::optional<api::SettingsHolder> settings_;
    api::Context ctx_;
    std::optional<api::Router> router_;
    std::vector<OperationInfo> started_;
    std::vector<std::function<void()>> later_;
};

TEST_F(Api, ARetryDuringAStopHearsHowItsPaymentWent)
{
    auto first = Send(Request("POST", "/v1/operations", kSale, "K"));
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_TRUE(first->answers.empty());   // it waits for the run
    // After the stop begins, a request with a key already known still waits for its run. A new key
    // is refused at once with 503.
    store_.BeginStop();
    // The page reloads and resumes its key while the service stops.
    auto retry = Send(Request("POST", "/v1/operations", kSale, "K"));
    EXPECT_TRUE(retry->answers.empty());
    auto fresh = Send(Request("POST", "/v1/operations", kSale, "N"));
    ASSERT_EQ(fresh->answers.size(), 1u);
    EXPECT_EQ(fresh->answers[0].status, 503);
    Finish(started_[0], "approved");
    // Both the original request and the retry get the same single answer once the run finishes.
    for (auto* heard : {first.get(), retry.get()}) {
        ASSERT_EQ(heard->answers.size(), 1u);
        EXPECT_EQ(heard->answers[0].status, 200);
        EXPECT_EQ(heard->answers[0].body["state"], "approved");
    }
    // And once more after the end: the stored answer, still no new run.
    auto after = Send(Request("POST", "/v1/operations", kSale, "K"));
    ASSERT_EQ(after->answers.size(), 1u);
    EXPECT_EQ(after->answers[0].body["state"], "approved");
    EXPECT_EQ(started_.size(), 1u);
}

TEST_F(Api, AWaitEndsInRunningAndTheAnswerIsAskedForLater)
{
    auto first = Send(Request("POST", "/v1/operations", kSale, "W"));
    ASSERT_EQ(later_.size(), 1u);
    // Running the queued wait makes the request answer 202 "running" with Retry-After 2. A later
    // Finish adds no second answer.
    later_[0]();
    ASSERT_EQ(first->answers.size(), 1u);
    EXPECT_EQ(first->answers[0].status, 202);
    EXPECT_EQ(first->answers[0].body["state"], "running");
    EXPECT_EQ(first->answers[0].Header("Retry-After"), "2");
    Finish(started_.at(0), "declined");
    EXPECT_EQ(first->answers.size(), 1u);   // one answer per request
    auto got = Send(Request("GET", "/v1/operations/W"));
    EXPECT_EQ(got->answers.at(0).body["state"], "declined");
}

TEST_F(Api, MistypedFieldsAreRefusedAndAFaultInsideIsAnAnswerNotAnEnd)
{
    // A scope that is not a string, a body that is not an object, and the scope "root" are all
    // refused. Each refusal names the scope field.
    for (const char* body : {R"({"scope":5})", "[1]", "5", R"({"scope":"root"})"}) {
        auto r = Send(Request("POST", "/v1/pairing-codes", body));
        ASSERT_EQ(r->answers.size(), 1u) << body;
        EXPECT_EQ(r->answers[0].status, 400) << body;
        EXPECT_EQ(r->answers[0].body["field"], "scope") << body;
    }
    // An empty body is accepted and creates a code.
    EXPECT_EQ(Send(Request("POST", "/v1/pairing-codes", ""))->answers.at(0).status, 201);
    for (const char* body : {R"({"operation":[5]})", R"({"operation":"purchase","amount":"x"})", "{", "null"}) {
        auto r = Send(Request("POST", "/v1/operations", body, "B"));
        EXPECT_EQ(r->answers.at(0).status, 400) << body;
    }
    // A zero amount is well-formed but not acceptable. Given as 0 or as the string "000", it
    // answers 422 rather than 400.
    for (const char* zero : {R"({"operation":"purchase","amount":0})", R"({"operation":"refund","amount":"000"})"}) {
        auto r = Send(Request("POST", "/v1/operations", zero, "Z"))->answers.at(0);
        EXPECT_EQ(r.status, 422) << zero;
        EXPECT_EQ(r.body["field"], "amount") << zero;
    }
    EXPECT_TRUE(started_.empty());
    // A handler that throws must still produce one 500 answer with a string error.
    ctx_.checkSoon = [] { throw std::runtime_error("planted"); };
    auto r = Send(Request("GET", "/v1/status"));
    ASSERT_EQ(r->answers.size(), 1u);
    EXPECT_EQ(r->answers[0].status, 500);
    EXPECT_TRUE(r->answers[0].body["error"].is_string());
}

TEST_F(Api, AnExpiredKeyIsGoneAndNeverRunsAgain)
{
    Send(Request("POST", "/v1/operations", kSale, "E"));
    Finish(started_.at(0), "approved");
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    // Expiring at 100 days from now with a 90-day limit drops the one finished operation.
    EXPECT_EQ(store_.Expire(now + 100 * 86400, 90).dropped, 1u);
    auto again = Send(Request("POST", "/v1/operations", kSale, "E"));
    // A dropped key answers 410 to both a retry and a read. It never starts a run again.
    EXPECT_EQ(again->answers.at(0).status, 410);
    EXPECT_EQ(Send(Request("GET", "/v1/operations/E"))->answers.at(0).status, 410);
    EXPECT_EQ(started_.size(), 1u);
}

TEST_F(Api, AnUnknownPaymentIsClosedByAPersonAndNeverRunsAfterwards)
{
    Send(Request("POST", "/v1/operations", kSale, "U"));
    ASSERT_EQ(started_.size(), 1u);
    Finish(started_[0], "unknown");
    Send(Request("POST", "/v1/operations", kSale, "A"));
    ASSERT_EQ(started_.size(), 2u);
    Finish(started_[1], "approved");
    const char* close = R"({"as":"not-charged","reason":"the terminal shows no sale"})";
    // A final answer stands; a close without a reason or of a key nobody
    // has is refused.
    auto approved = Send(Request("POST", "/v1/operations/A/close", close))->answers.at(0);
    EXPECT_EQ(approved.status, 409);
    EXPECT_EQ(approved.body["state"], "approved");
    // A close without a reason is refused with 400. A close of an unknown key gets 404.
    EXPECT_EQ(Send(Request("POST", "/v1/operations/U/close", R"({"as":"approved"})"))->answers.at(0).status, 400);
    EXPECT_EQ(Send(Request("POST", "/v1/operations/none/close", close))->answers.at(0).status, 404);

    auto closed = Send(Request("POST", "/v1/operations/U/close", close))->answers.at(0);
    ASSERT_EQ(closed.status, 200);
    EXPECT_EQ(closed.body["state"], "closed");
    EXPECT_EQ(closed.body["closed_as"], "not-charged");
    // The closer is reported as "admin", the role of the token every request carries.
    EXPECT_EQ(closed.body["closed_by"], "admin");
    // Once closed, the key answers so and a retry runs nothing; a second
    // close changes nothing.
    EXPECT_EQ(Send(Request("GET", "/v1/operations/U"))->answers.at(0).body["state"], "closed");
    EXPECT_EQ(Send(Request("POST", "/v1/operations", kSale, "U"))->answers.at(0).body["closed_as"], "not-charged");
    EXPECT_EQ(Send(Request("POST", "/v1/operations/U/close", R"({"as":"approved","reason":"r"})"))->answers.at(0).status,
              409);
    EXPECT_EQ(started_.size(), 2u);
}

TEST_F(Api, HostsOriginsAndPreflights)
{
    api::ApiRequest r = Request("GET", "/v1/status");
    // A Host that does not match the service's address and port is refused with 421.
    r.headers[0].second = "evil.example:8439";
    EXPECT_EQ(Send(r)->answers.at(0).status, 421);

    r = Request("OPTIONS", "/v1/operations");
    r.headers.emplace_back("Origin", "https://pos.example");
    auto pre = Send(r)->answers.at(0);
    EXPECT_EQ(pre.status, 204);
    EXPECT_EQ(pre.Header("Access-Control-Allow-Origin"), "https://pos.example");
    EXPECT_EQ(pre.Header("Access-Control-Allow-Private-Network"), "true");

    // An origin that only begins with the allowed one gets no CORS headers, so origins must match
    // exactly.
    r.headers.back().second = "https://pos.example.evil";
    pre = Send(r)->answers.at(0);
    EXPECT_EQ(pre.Header("Access-Control-Allow-Origin"), "");
    EXPECT_EQ(pre.Header("Access-Control-Allow-Methods"), "");

    // An error is readable by an allowed page too.
    r = Request("GET", "/v1/operations/none");
    r.headers.emplace_back("Origin", "https://pos.example");
    auto missing = Send(r)->answers.at(0);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.Header("Access-Control-Allow-Origin"), "https://pos.example");
}

}  // namespace
