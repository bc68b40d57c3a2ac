// brennickd: a local payment service for browser-based registers. Each
// operation a page asks for is one run of Brennick, started with checked
// values only; the answers are kept by idempotency key.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "brennickd/api/router.h"
#include "brennickd/http/listener.h"
#include "brennickd/ops/certificate.h"
#include "brennickd/ops/checks.h"
#include "brennickd/ops/commands.h"
#include "brennickd/ops/events.h"
#include "brennickd/ops/log.h"
#include "brennickd/ops/metrics.h"
#include "brennickd/ops/options.h"
#include "brennickd/ops/service_settings.h"
#include "brennickd/ops/state_lock.h"
#include "brennickd/core/json_read.h"
#include "brennickd/core/last_operation.h"
#include "brennickd/runner/brennick_run.h"
#include "brennickd/runner/journal_search.h"
#include "brennickd/runner/run_threads.h"
#include "brennickd/runner/worker.h"
#include "brennickd/store/operation_store.h"
#include "export/card_mask.h"
#include "paylib/settings.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/secret.h"
#include "platform/service.h"

#ifndef BRENNICK_VERSION
#define BRENNICK_VERSION "0.0.0"
#endif

namespace {

const char* const kServiceName = "brennickd";
Options g_options;
std::vector<std::string> g_args;
boost::asio::io_context* g_io = nullptr;
std::function<void()> g_stop;
std::function<void()> g_reload;

// SIGHUP: the configuration and the tokens read again; running payments and
// the requests that wait for them go on as they are.
void Reload(api::SettingsHolder& holder)
{
    platform::NotifyServiceManager("RELOADING=1");
    Options fresh;
    api::ServiceSettings settings;
    std::string message;
    if (!LoadOptions(g_args, DefaultConfig(), &fresh, &message) || !ReadServiceSettings(fresh, &settings, &message)) {
        LogLine("reload refused, the settings in use are kept: " + message);
        platform::NotifyServiceManager("READY=1");
        return;
    }
    // A listener's scheme is its start's: a page that paired over https
    // must not find plain http behind the same address, nor the reverse.
    if (fresh.tlsCert.empty() != g_options.tlsCert.empty()) {
        LogLine("reload refused, the settings in use are kept: HTTPS is turned on or off at a start only");
        platform::NotifyServiceManager("READY=1");
        return;
    }
    holder.Set(settings);
    if (settings.tls) LogLine("reloaded the TLS certificate " + fresh.tlsCert);
    LogLine("reloaded: " + std::to_string(fresh.allowedOrigins.size()) + " origins, " +
            (settings.secrets.pay.empty() ? "no pay token" : "a pay token"));
    if (fresh.address != g_options.address || fresh.port != g_options.port ||
        fresh.stateFolder != g_options.stateFolder)
        LogLine("the address and the state folder change at the next start only");
    platform::NotifyServiceManager("READY=1");
}

std::string Masked(std::string text)
{
    // A key or a trace id is the register's text: it may hold a card number.
    MaskCardNumbers(text.data(), text.size());
    return text;
}

// What a run leaves: its answer recorded (and any unknown key it settles)
// before anybody hears it; what needs a person is said before it too.
void RunAndFinish(store::OperationStore* store, const api::SettingsHolder* settings, Metrics* metrics,
                  const std::string& brennick, const OperationInfo& op, const std::vector<std::string>& switches)
{
    nlohmann::json answer = runner::RunBrennick(brennick, op, switches);
    store::LastQuestion question;
    question.clockAllowanceSeconds = settings->Get()->terminalClockSeconds;
    if (core::IsLastOperation(op.operation)) {
        const std::string since = store->OldestUnknownStart(op.lane);
        if (!since.empty()) {
            LaneJournal journal =
                ReadLaneJournal(g_journalFolder, op.lane, since, core::Text(answer, "rrn"));
            question.journalRuns = std::move(journal.runs);
            question.journalRrns = std::move(journal.rrnHolders);
        }
    }
    store->Finish(op.key, answer, question, [&op, metrics](const store::Finished& done) {
        metrics->Finished(done.answer);
        const std::string state = core::Text(done.answer, "state");
        if (!done.proof.key.empty()) {
            LogEvent(Event::kSettled, "settled " + Described(done.proof.settled) + " as " +
                                          core::Text(done.proof.answer, "state") + " from the last operation " +
                                          Masked(op.key));
            metrics->Settled(done.proof.settled.lane);
        } else if (state == "unknown") {
            LogEvent(Event::kUnknown, "unknown " + Described(op) + ": nobody knows how the payment ended");
        }
        if (state == "not-started")
            LogEvent(Event::kNotStarted, "not started " + Described(op) + ": " + Masked(core::Text(done.answer, "text")));
    });
}

int RunService()
{
    const Options& options = g_options;
    api::ServiceSettings settings;
    std::string reason;
    if (!ReadServiceSettings(options, &settings, &reason)) return Fail(reason);
    // The same settings as Brennick's own: where its journal lies.
    if (ReadInstallationSettings() != 0) return Fail(g_errorText);
    std::string brennick = options.brennick;
    if (brennick.empty())
        brennick = platform::OwnFolder() + platform::kPathSeparator +
                   (platform::kPathSeparator == '\\' ? "Brennick.exe" : "brennick");
    // What it needs to pay is there before it says it listens.
    HealthReport first;
    first.checks = CheckInstallation(brennick, &first.settings);
    for (const Check& c : first.checks)
        if (!c.ok) return Fail(c.problem);
    // A Windows service has no standard error: its lines go to its state
    // folder unless the administrator named another file.
    std::string logFile = options.logFile;
    if (logFile.empty() && options.runAsService && platform::kPathSeparator == '\\')
        logFile = options.stateFolder + (options.stateFolder.back() == '\\' ? "" : "\\") + "brennickd.log";
    if (!logFile.empty() && !LogToFile(logFile))
        return Fail("--log-file " + logFile + ": the file cannot be opened for appending");
    if (platform::OthersMayWrite(options.stateFolder))
        return Fail("the state folder " + options.stateFolder + " may be written by anybody: chmod o-w " +
                    options.stateFolder);
    if (!HoldStateFolder(options.stateFolder, &reason)) return Fail(reason);
    // What anybody may write, anybody may have changed: a paired token
    // added, an answer rewritten.
    for (const char* name : {"brennickd-tokens.json", store::kDatabaseName, "brennickd-state.sqlite-wal",
                             "brennickd-state.sqlite-shm", "brennickd.lock"}) {
        const std::string path = options.stateFolder + platform::kPathSeparator + name;
        if (platform::OthersMayWrite(path))
            return Fail("the state file " + path + " may be written by anybody: chmod o-w " + path +
                        " (and check what it holds)");
    }
    // Kept beyond the end of this function where runs outlive the stop: a
    // run thread never writes to a store that is gone.
    auto tokens = std::make_unique<TokenBook>();
    if (!tokens->Open(options.stateFolder, &reason)) return Fail(reason);
    auto store = std::make_unique<store::OperationStore>();
    if (!store->Open(options.stateFolder, &reason)) return Fail(reason);
    auto runs = std::make_unique<runner::RunThreads>();
    auto healthOwned = std::make_unique<HealthCache>();
    HealthCache& health = *healthOwned;
    health.Set(first);
    auto holderOwned = std::make_unique<api::SettingsHolder>(settings);
    api::SettingsHolder& holder = *holderOwned;

    // Kept like the store: a run that outlives the stop still counts.
    auto metricsOwned = std::make_unique<Metrics>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    Metrics* metrics = metricsOwned.get();
    runner::WorkerSettings work;
    work.metrics = metrics;
    work.brennick = brennick;
    work.journalFolder = g_journalFolder;
    work.keepDays = options.keepDays;
    runner::Worker worker(store.get(), &health, work);

    auto ioOwned = std::make_unique<boost::asio::io_context>();
    boost::asio::io_context& io = *ioOwned;
    auto ctxOwned = std::make_unique<api::Context>();
    api::Context& ctx = *ctxOwned;
    ctx.address = options.address;
    ctx.brennick = brennick;
    ctx.tlsCert = options.tlsCert;
    ctx.settings = &holder;
    ctx.store = store.get();
    ctx.tokens = tokens.get();
    ctx.health = &health;
    ctx.metrics = metrics;
    store::OperationStore* storePtr = store.get();
    runner::RunThreads* runsPtr = runs.get();
    const api::SettingsHolder* holderPtr = &holder;
    ctx.startRun = [storePtr, runsPtr, holderPtr, metrics, brennick](const OperationInfo& op,
                                                                     const std::vector<std::string>& switches) {
        return runsPtr->Spawn([storePtr, holderPtr, metrics, brennick, op, switches] {
            RunAndFinish(storePtr, holderPtr, metrics, brennick, op, switches);
        });
    };
    ctx.searchSoon = [&worker](const std::string& key) { worker.SearchSoon(key); };
    ctx.checkSoon = [&worker] { worker.CheckSoon(); };
    ctx.after = [&io](int seconds, std::function<void()> work) {
        auto timer = std::make_shared<boost::asio::steady_timer>(io, std::chrono::seconds(seconds));
        timer->async_wait([timer, work = std::move(work)](const boost::system::error_code& ec) {
            if (!ec) work();
        });
    };
    auto routerOwned = std::make_unique<api::Router>(ctx);
    api::Router& router = *routerOwned;

    g_io = &io;
    http_io::ListenSettings listen{options.address, options.port, options.maxConnections, options.readTimeoutSeconds,
                                   nullptr, ""};
    if (!options.tlsCert.empty()) {
        listen.tls = [&holder] { return holder.Get()->tls; };
        listen.caFile = options.tlsCa;
    }
    boost::asio::ip::tcp::endpoint bound;
    std::string message;
    if (!http_io::Listen(io, listen, &router, &bound, &message)) return Fail(message);
    ctx.port = bound.port();

    // A stop ends the service once no payment runs any more, or once the
    // stop timeout has passed: what still runs then is found again in the
    // journal at the next start.
    std::thread stopper;
    std::atomic<bool> stopping{false};
    g_stop = [&] {
        if (stopping.exchange(true)) return;
        store->BeginStop();
        // Whoever stops or upgrades the service waits with it: they are told
        // why (the log, and systemctl status) and for how many payments.
        std::size_t running = store->Running();
        std::string waiting =
            running == 0 ? std::string("stopping: no operation runs")
                         : "stopping: waiting for " + std::to_string(running) + " running operation" +
                               (running == 1 ? "" : "s") + " to end, at most " +
                               std::to_string(g_options.stopTimeoutSeconds) + " s; no new operations";
        platform::NotifyServiceManager(("STOPPING=1\nSTATUS=" + waiting).c_str());
        LogLine(waiting);
        stopper = std::thread([&io, runsPtr, storePtr] {
            bool idle = runsPtr->WaitIdle(std::chrono::seconds(g_options.stopTimeoutSeconds));
            // Answers of the last runs still leave before the end.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::size_t left = storePtr->Running();
            LogLine(idle ? "stopped"
                         : "stopped with " + std::to_string(left) +
                               " still running: their keys are found again in the journal at the next start");
            io.stop();
        });
    };
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([](const boost::system::error_code& ec, int) {
        if (!ec && g_stop) g_stop();
    });
    boost::asio::signal_set reload(io);
    if (platform::ReloadSignal() != 0) reload.add(platform::ReloadSignal());
    std::function<void()> awaitReload = [&] {
        reload.async_wait([&](const boost::system::error_code& ec, int) {
            if (ec) return;
            Reload(holder);
            awaitReload();
        });
    };
    awaitReload();
    g_reload = [&holder] { Reload(holder); };

    std::printf("brennickd listening on %s:%u\n", bound.address().to_string().c_str(),
                static_cast<unsigned>(bound.port()));
    std::fflush(stdout);
    LogLine(std::string("started ") + BRENNICK_VERSION + " on " + bound.address().to_string() + ":" +
            std::to_string(bound.port()) + ", Brennick " + brennick + ", configuration " +
            (options.configRead.empty() ? "none (" + DefaultConfig() + " is not there)" : options.configRead));
    long long expires = 0;
    if (!options.tlsCert.empty())
        LogLine("HTTPS (TLS 1.2 and 1.3) with the certificate " + options.tlsCert +
                (http_io::CertificateExpiresIn(options.tlsCert, &expires)
                     ? ", valid for " + std::to_string(expires / 86400) + " more days"
                     : std::string()));
    else if (!bound.address().is_loopback())
        LogWarning("listening on " + bound.address().to_string() +
                   " beyond loopback without TLS (--insecure-http): tokens and answers travel in clear");
    // It listens and its checks passed: a "brennickd pair" right after the
    // start finds it. Cut-off keys and expiry are the worker's from now on.
    platform::NotifyServiceManager("READY=1");
    worker.Start();
    std::thread second([&io] { io.run(); });
    io.run();
    second.join();
    if (stopper.joinable()) stopper.join();
    worker.Stop();
    g_stop = nullptr;
    g_reload = nullptr;
    g_io = nullptr;
    if (runs->Active() > 0) {
        // A run outlived the stop timeout: its thread still records its
        // answer and hands it to a request's session, so what it reaches
        // stays until the process ends.
        ctx.searchSoon = nullptr;
        ctx.checkSoon = nullptr;
        for (void* kept : {static_cast<void*>(runs.release()), static_cast<void*>(store.release()),
                           static_cast<void*>(tokens.release()), static_cast<void*>(healthOwned.release()),
                           static_cast<void*>(holderOwned.release()), static_cast<void*>(ioOwned.release()),
                           static_cast<void*>(ctxOwned.release()), static_cast<void*>(routerOwned.release()),
                           static_cast<void*>(metricsOwned.release())})
            (void)kept;
    }
    return 0;
}

void StopService()
{
    if (g_io != nullptr) boost::asio::post(*g_io, [] {
            if (g_stop) g_stop();
        });
}

void ReloadService()
{
    if (g_io != nullptr) boost::asio::post(*g_io, [] {
            if (g_reload) g_reload();
        });
}

}  // namespace

int main(int argc, char** argv)
{
    // A payment's answer must not depend on whoever reads the log.
    platform::IgnoreBrokenPipes();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string message;
    g_args = args;
    if (!LoadOptions(args, DefaultConfig(), &g_options, &message)) {
        std::fprintf(stderr, "brennickd: %s\n%s", message.c_str(), kUsage);
        return 2;
    }
    if (!g_options.makeToken.empty()) return MakeToken(g_options);
    if (g_options.command == "certificate") {
        CertificateRequest request{g_options.certificateFolder, g_options.certificateNames,
                                   g_options.certificateAddresses, g_options.certificateDays};
        if (request.folder.empty()) request.folder = platform::ServiceSettingsFolder() + platform::kPathSeparator + "tls";
        return CertificateCommand(request);
    }
    if (!g_options.command.empty()) return AskRunningService(g_options);
    if (g_options.startService && !g_options.installService)
        return platform::StartRegisteredService(kServiceName, &message) ? 0 : Fail(message);
    if (g_options.reload) return platform::AskServiceToReload(kServiceName, &message) ? 0 : Fail(message);
    if (g_options.installService) {
        std::string line;
        if (!ServiceArguments(args, &line, &message)) return Fail(message);
        std::string account = g_options.account == "LocalSystem" ? "" : g_options.account;
        // Only what is given changes on a registered service.
        bool argumentsGiven = line != "--service";
        bool accountGiven = std::find(args.begin(), args.end(), "--account") != args.end();
        return platform::RegisterService(kServiceName, argumentsGiven ? line : "", account, accountGiven,
                                         g_options.keepRegistered, g_options.startService, &message)
                   ? 0
                   : Fail(message);
    }
    if (g_options.uninstallService) return platform::RemoveService(kServiceName, &message) ? 0 : Fail(message);
    if (g_options.runAsService)
        return platform::RunAsServiceProcess(kServiceName, RunService, StopService, ReloadService);
    return RunService();
}
