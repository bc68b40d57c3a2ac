// What a fleet's monitoring reads: the metrics text and the events that a
// round of checks raises.
#include <gtest/gtest.h>

#include "brennickd/ops/events.h"
#include "brennickd/ops/health.h"
#include "brennickd/ops/metrics.h"

namespace {

// True only where the line stands whole: after a newline, or at the very start of the text, and
// followed by a newline. So "brennickd_healthy 0" does not match a longer sample such as
// "brennickd_healthy 01".
bool Has(const std::string& text, const std::string& line)
{
    return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

TEST(Metrics, CountsByLaneStateAndCodeWithEverySeriesFromTheStart)
{
    // The start time given here comes back as brennickd_start_time_seconds 1700000000.
    Metrics m(1700000000);
    // A null lane is counted under the label "(default)". The key and the card-like trace id must
    // never reach the text.
    m.Finished({{"state", "approved"}, {"lane", nullptr}, {"key", "k1"}, {"trace_id", "4111111111111111"}});
    m.Finished({{"state", "declined"}, {"lane", "2"}, {"rc", "51"}});
    // A code holding a quote and a newline counts as rc="other". That is why lane 2 shows two
    // declines but only one rc="51".
    m.Finished({{"state", "declined"}, {"lane", "2"}, {"rc", "5\"1\n"}});   // never a label of its own
    m.Finished({{"state", "running"}, {"lane", "2"}});                      // not final: not counted
    // Closed and Settled add the "closed" state on lane 2 and one settled unknown on the default
    // lane.
    m.Closed("2");
    m.Settled("");
    MetricsView v;
    m.Fill(&v);
    v.version = "1.0\"x\\y";
    v.now = 1700000100;
    // Age of the last approval: now 1700000100 minus 1700000040 gives 60 seconds.
    v.lastApproval = {{"", 1700000040}};
    v.unknownOpen = 2;
    // One failed check is enough to make brennickd_healthy 0.
    v.checks = {{"settings", true, ""}, {"exchange", false, "the exchange folder /x is not there"}};
    v.simulator = true;
    const std::string text = RenderMetrics(v);

    EXPECT_TRUE(Has(text, "brennickd_operations_finished_total{lane=\"(default)\",state=\"approved\"} 1")) << text;
    // A series that nothing has counted is still rendered, at 0.
    EXPECT_TRUE(Has(text, "brennickd_operations_finished_total{lane=\"(default)\",state=\"unknown\"} 0"));
    EXPECT_TRUE(Has(text, "brennickd_operations_finished_total{lane=\"2\",state=\"declined\"} 2"));
    EXPECT_TRUE(Has(text, "brennickd_operations_finished_total{lane=\"2\",state=\"closed\"} 1"));
    EXPECT_TRUE(Has(text, "brennickd_operations_declined_total{lane=\"2\",rc=\"51\"} 1"));
    EXPECT_TRUE(Has(text, "brennickd_operations_declined_total{lane=\"2\",rc=\"other\"} 1"));
    EXPECT_TRUE(Has(text, "brennickd_unknown_settled_total{lane=\"(default)\"} 1"));
    EXPECT_TRUE(Has(text, "brennickd_last_approval_age_seconds{lane=\"(default)\"} 60"));
    EXPECT_TRUE(Has(text, "brennickd_unknown_open 2"));
    EXPECT_TRUE(Has(text, "brennickd_healthy 0"));
    EXPECT_TRUE(Has(text, "brennickd_check_ok{check=\"exchange\"} 0"));
    EXPECT_TRUE(Has(text, "brennickd_simulator 1"));
    EXPECT_TRUE(Has(text, "brennickd_start_time_seconds 1700000000"));
    // The version label is escaped: the quote becomes \" and the backslash becomes \\.
    EXPECT_TRUE(Has(text, "brennickd_build_info{version=\"1.0\\\"x\\\\y\"} 1")) << text;
    // The certificate's end only where HTTPS is served.
    EXPECT_EQ(text.find("brennickd_tls_certificate_expiry_seconds"), std::string::npos);
    // With TLS on, a certificate already past its end shows a negative number of seconds.
    v.tls = true;
    v.tlsExpiresIn = -5;
    EXPECT_TRUE(Has(RenderMetrics(v), "brennickd_tls_certificate_expiry_seconds -5"));
    // Each family once, announced before its samples; nothing of a key or card.
    EXPECT_EQ(text.find("k1"), std::string::npos);
    EXPECT_EQ(text.find("4111"), std::string::npos);
    // For each family, HELP comes before TYPE, TYPE comes before the first sample, and TYPE
    // appears only once.
    for (const char* family : {"brennickd_operations_finished_total", "brennickd_healthy", "brennickd_build_info"}) {
        std::size_t help = text.find(std::string("# HELP ") + family + " ");
        std::size_t type = text.find(std::string("# TYPE ") + family + " ");
        ASSERT_NE(help, std::string::npos) << family;
        EXPECT_LT(help, type);
        EXPECT_LT(type, text.find(std::string("\n") + family, type + 1));
        EXPECT_EQ(text.find(std::string("# TYPE ") + family + " ", type + 1), std::string::npos) << family;
    }
}

// Only the exchange check varies here. The library path is what HealthEvents compares for a change
// of kind.
HealthReport Report(bool ok, const std::string& library)
{
    HealthReport r;
    r.checks = {{"settings", true, ""}, {"exchange", ok, ok ? "" : "the exchange folder /x is not there"}};
    r.settings.library = library;
    return r;
}

TEST(Metrics, HealthTellsItsTurnsOnceAndTheLibraryItsChangeOfKind)
{
    const HealthReport good = Report(true, "/usr/lib/libpay.so"), bad = Report(false, "/usr/lib/libpay.so");
    // A null earlier report stands for the first round: a good start raises nothing, and a bad one
    // raises kHealthBad as "check: reason".
    EXPECT_TRUE(HealthEvents(nullptr, good).empty());
    auto first = HealthEvents(nullptr, bad);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first, Event::kHealthBad);
    EXPECT_EQ(first[0].second, "exchange: the exchange folder /x is not there");
    // Events come only on a turn, good to bad or back, never while the state stays the same.
    EXPECT_EQ(HealthEvents(&good, bad).size(), 1u);
    EXPECT_TRUE(HealthEvents(&bad, bad).empty());
    auto back = HealthEvents(&bad, good);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].first, Event::kHealthGood);

    const HealthReport simulator = Report(true, "/usr/lib/brennick/libpaysim.so");
    // Moving to or from the simulator library raises kLibraryChanged; moving between two other
    // libraries raises nothing.
    auto toSimulator = HealthEvents(&good, simulator);
    ASSERT_EQ(toSimulator.size(), 1u);
    EXPECT_EQ(toSimulator[0].first, Event::kLibraryChanged);
    EXPECT_NE(toSimulator[0].second.find("no money moves"), std::string::npos);
    EXPECT_EQ(HealthEvents(&simulator, good).size(), 1u);
    EXPECT_TRUE(HealthEvents(&good, Report(true, "/opt/other/libpay.so")).empty());

    // Stable ids: each its own, journald's of 32 hex digits.
    for (int i = 0; i < kEventCount; ++i) {
        EXPECT_EQ(std::string(InfoAt(i).messageId).size(), 32u);
        for (int j = 0; j < i; ++j) {
            EXPECT_NE(InfoAt(i).eventId, InfoAt(j).eventId);
            EXPECT_STRNE(InfoAt(i).messageId, InfoAt(j).messageId);
        }
    }
}

}  // namespace
